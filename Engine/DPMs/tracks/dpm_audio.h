// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_Audio_Base: an audio track decoded from an audio file, in 2352-byte CD-DA blocks, at
// least 300 blocks (4 seconds) long, with an optional gain that clips at full scale.
//
// A file that cannot be decoded on, or that ends before the sound it was measured at (cut
// short while the track is written), leaves the rest of its track silent, so that the tracks
// after it stay where the cue sheet put them, and is recorded in MissingData(): the job must
// not end as if the whole sound were on the disc. So is a file not proven unchanged between
// the track's first block and its last (DPM_ReadWatch: written over while it was read); the
// decoder reads through our own reading, so a file of any size is proven by the bytes it took.
// The track decodes the file it was prepared from, held open since, never its path again: a
// file renamed over it is not the track's. One written over in place since, whose sound then
// ends before the track's or goes on past it, is recorded as changed (DPM_PreparedFile); so is
// one found at the track's first block in another format than it was prepared in (its rate,
// channels, samples or where they begin), whatever its size, its track then silence.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "DPMs/base/prepared_file.h"
#include "DPMs/base/read_watch.h"

class MP3Reader;

class DPM_Audio_Base : public DPM_Base {
 public:
  static constexpr std::uint32_t kBlockBytes = 2352;
  static constexpr std::uint32_t kMinimumBlocks = 300;

  // Opens the file at once (see Init).
  DPM_Audio_Base(std::string path, float gain);
  ~DPM_Audio_Base() override;

  // kErrProducerNoPath for an empty path, else the reader's opening status.
  EngineStatus Init() override;
  void Term() override;
  // 0 without a block-size pointer or when the file could not be opened (OpenStatus() says
  // why): a track is never made of silence in place of a file that cannot be read.
  std::uint32_t PrepareAll(std::uint16_t* blockSize, DPM_ProgressProc progress,
                           void* userData) override;
  // kErrBadArgument without a count pointer, or without a buffer for blocks still owed.
  // Sound the file no longer gives comes out as silence (see above), with status kNoErr.
  EngineStatus NextBlocks(void* buffer, std::uint32_t bufferBytes, std::uint32_t maxBlocks,
                          std::uint32_t* gotBlocks) override;
  // Both wait for a proof of the file still being read (ReadProofPending()).
  const std::vector<DPM_MissingData>& MissingData() const override;
  const std::vector<std::string>& ReadNotes() const override;
  bool ReadProofPending() const override;
  void GiveUpReadProofs() override;
  // The file gone, or written to since the track was prepared: the track must be laid out
  // again with the sound the file holds now before its first block.
  void CheckFiles(DPM_FileCheck& check) const override;

  EngineStatus OpenStatus() const { return openStatus_; }
  const std::string& Path() const { return path_; }
  // The file the track was prepared from, as its reader holds it open; -1 when none is.
  int SourceDescriptor() const;
  // The file's sound as the track was prepared with it: sample frames at their own rate.
  std::uint64_t SourceFrames() const;
  std::uint32_t SourceRate() const;

 private:
  void applyGain(std::uint8_t* pcm, std::size_t bytes) const;
  // The file gave no more of its sound: the record, once.
  void recordMissing();
  // The file was written over since the track was prepared, its sound no longer the one laid
  // out: the record.
  void recordChanged() const;
  // The track's first block: the file is watched from here to its last.
  void startWatch();

  std::string path_;
  float gain_ = 1.0f;
  MP3Reader* reader_ = nullptr;
  // The reader's first reads, its listing among them, came from the file's file system on a
  // mount whose pages may be fetched again.
  bool listedFromFileSystem_ = false;
  EngineStatus openStatus_ = kNoErr;
  std::uint32_t owed_ = 0;
  std::uint64_t soundBytes_ = 0;    // of CD audio the file was measured at
  std::uint64_t decodedBytes_ = 0;  // of those, handed out so far
  // Settled when first asked for once the track's last block is out (MissingData()), from the
  // thread that calls NextBlocks: mutable for that.
  mutable std::vector<DPM_MissingData> missing_;
  mutable DPM_ReadWatch watch_;  // from the track's first block to its file's last byte taken
  mutable std::vector<std::string> readNotes_;
  mutable bool proofOwed_ = false;  // the track is out, its watch's verdict not yet recorded
  // Its file gave sound past what it was measured at once the track's last byte was taken.
  bool soundGoesOn_ = false;
  // The watch's verdict, recorded once it is in.
  void settleProof() const;
  // The file the track was prepared from, as it stood then.
  struct FileStamp {
    std::uint64_t device = 0, inode = 0, bytes = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  // Nothing for a file that is gone or no plain file: the entry at `path` now, the file open
  // at `fd`, or the one `st` describes.
  static std::optional<FileStamp> stampOf(const std::string& path);
  static std::optional<FileStamp> stampOf(int fd);
  static std::optional<FileStamp> stampOf(const struct stat& st);
  std::optional<FileStamp> preparedFrom_;
  // The open file as the track was prepared from it, looked at again at its first block.
  DPM_PreparedFile prepared_;
};
