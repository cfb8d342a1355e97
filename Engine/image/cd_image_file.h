// SPDX-License-Identifier: GPL-2.0-or-later
// CDImageFile: writes and reads the native disc image file (a 93,774-byte header describing
// up to 99 sessions and 99 tracks, then the tracks' data and an optional raw CD-Text block),
// and, in ISO mode, writes a plain ISO image: one track's data and nothing else.
//
// Writing: Open(path, true); per session WriteCDTextRawData when it brings CD-Text,
// NewSession, per track NewTrack, WriteData as blocks arrive, CloseTrack; CloseSession; Close.
// The image is written beside its path under a name of its own and takes the path's name at
// Close, whole, header included: until then a file at the path stays exactly as it was. An
// image that is abandoned, or destroyed before Close, leaves nothing behind.
//
// Reading: Open(path, false); CDImageInfo, GetSessionInfo, GetTrackInfo; OpenTrack then
// ReadData; GetCDTextRawData. A header is trusted only after its counts and every offset
// and length in it were checked against the file.
//
// Statuses: -1001 bad argument or calling order, -1371 open or create failed or the header is
// short, -1374 no room for another session or track (99 each, one track in ISO mode), -1375
// not allowed in this mode, -1376 not a native image (wrong magic, or a header that cannot
// describe the file), -1377 a read or write failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/wlt_format.h"
#include "platform/file/replacement_file.h"
#include "quillion/status.h"

class CDImageFile {
 public:
  explicit CDImageFile(bool isoMode);
  ~CDImageFile();
  CDImageFile(const CDImageFile&) = delete;
  CDImageFile& operator=(const CDImageFile&) = delete;

  [[nodiscard]] EngineStatus Open(const char* path, bool forWriting);
  // Writing: stores the header (native mode), flushes, closes and puts the image in its
  // path's place; any failure is -1377, and the path keeps what it held.
  [[nodiscard]] EngineStatus Close();
  // Writing: ends an image that is not to stand. Without `keep` what was written is removed.
  // With it the image is stored as far as it got, header included, and kept: in its path's
  // place when nothing was there, else beside it under its own name, the file at the path as
  // it was; `keptAt` (when given) receives where. Nothing to do when not writing.
  void Abandon(bool keep, std::string* keptAt = nullptr);

  // From the given record: session at once, marker, type, close disc and start block.
  [[nodiscard]] EngineStatus NewSession(const WLTSESSION& session);
  [[nodiscard]] EngineStatus CloseSession();
  // From the given record: type and the word after it, block size, track information record,
  // pregap and start block. Number and data offset are the image's.
  [[nodiscard]] EngineStatus NewTrack(const WLTTRACK& track);
  // Appends blocks x the current track's block size bytes.
  [[nodiscard]] EngineStatus WriteData(const void* buffer, std::uint32_t blocks);
  [[nodiscard]] EngineStatus CloseTrack();
  // Appends a raw CD-Text block at the end of the file (not while a track takes data). An ISO
  // image has no place for it: it is accepted and left out.
  [[nodiscard]] EngineStatus WriteCDTextRawData(const void* buffer, std::uint32_t length);

  EngineStatus CDImageInfo(std::uint16_t* sessions, std::uint16_t* tracks) const;
  // 1-based numbers.
  [[nodiscard]] EngineStatus GetSessionInfo(std::uint16_t number, WLTSESSION* out) const;
  [[nodiscard]] EngineStatus GetTrackInfo(std::uint16_t number, WLTTRACK* out) const;
  // The stored raw CD-Text block; empty when the image has none.
  [[nodiscard]] EngineStatus GetCDTextRawData(std::vector<std::uint8_t>& out) const;
  // Puts the read position at the track's first block; answers its block count (0 for an
  // unknown track or an image open for writing) and its block size.
  std::uint32_t OpenTrack(std::uint16_t number, std::uint32_t* blockSize);
  // Reads whole blocks of the track opened last, never past its end; answers how many (0 on
  // an error).
  std::uint32_t ReadData(void* buffer, std::uint32_t blocks);
  // The system's reason (an errno) for the last write, flush or close the file refused; 0
  // when none was refused since Open.
  int LastWriteError() const { return lastError_; }
  // After a Close that failed: whether the image was written whole and only refused its
  // path's name, and where its file was left when it could not be removed (empty when it was).
  bool NameRefused() const { return replacement_.renameRefused(); }
  // After a Close that put the image in place of a file: the user attributes of that file the
  // image could not be given (the image is whole without them).
  const std::vector<quillion::UnkeptAttribute>& UnkeptAttributes() const {
    return replacement_.unkeptAttributes();
  }
  const std::string& LeftAt() const { return replacement_.leftAt(); }
  // The path Open was last given, to name the file in a log or a report.
  const std::string& Path() const { return path_; }
  // After an Open for reading refused with -1376 because the file ends before what its
  // header, whole and sound, describes (the file was cut short): the bytes the header
  // describes and the bytes the file holds. False after any other Open.
  bool CutShort(std::uint64_t& described, std::uint64_t& held) const;
  // The size of the file open for reading as it is now, which may have changed since Open;
  // false when no file is open or it cannot be examined.
  bool SizeNow(std::uint64_t& bytes) const;
  // The file open for reading, which ReadData reads: -1 when none is. The image's own, not to
  // be closed.
  int ReadDescriptor() const { return mode_ == Mode::Reading ? fd_ : -1; }

 private:
  enum class Mode { Closed, Writing, Reading };

  [[nodiscard]] EngineStatus openForWriting(const char* path);
  [[nodiscard]] EngineStatus openForReading(const char* path);
  [[nodiscard]] EngineStatus writeAt(std::uint64_t offset, const void* data, std::uint64_t length);
  void startWriteBack();
  void closeFile();

  [[nodiscard]] EngineStatus storeHeader();

  const bool isoMode_;
  Mode mode_ = Mode::Closed;
  int fd_ = -1;  // writing: the replacement's
  quillion::ReplacementFile replacement_;
  WltHeader header_;
  std::uint64_t fileEnd_ = 0;    // writing: where the next appended byte goes
  std::uint64_t writtenBack_ = 0;  // writing: the bytes below it are on their way to the disc
  bool trackTakesData_ = false;  // writing: between NewTrack and CloseTrack
  int openSession_ = -1;         // writing: index of the session NewSession began
  // Reading: the track opened last and the read position in it.
  int readTrack_ = -1;
  std::uint64_t readPosition_ = 0;
  int lastError_ = 0;
  std::string path_;
  std::uint64_t cutShortDescribed_ = 0;  // see CutShort; 0 when the file was not cut short
  std::uint64_t cutShortHeld_ = 0;
};
