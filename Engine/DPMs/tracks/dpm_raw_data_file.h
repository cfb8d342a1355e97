// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_RawDataFile: the blocks of a track stored in a file (a bin image's track, a raw data
// file), or read from a block device node. From a source of raw 2352-byte sectors it can hand
// out 2048, 2332 or 2336 bytes of each sector, taken from byte 16. From a source of 2048-byte
// sectors (user data alone, as a bin's MODE1/2048 and MODE2/2048 tracks hold it) it hands out
// those 2048 bytes, or for Mode 2 Form 1 written at once 2336 bytes: the data behind the
// subheader of a data sector.
//
// Data the file no longer holds is handed out as zeros so that later blocks stay in place,
// and recorded in MissingData(), so the job cannot end as a good copy. So is a file not proven
// unchanged between the track's first block and its last (DPM_ReadWatch: written over while
// it was read). The track reads the file opened when it was laid out, never its path again;
// one written over in place since, that then holds less than the track takes, or more when
// the track took it to its end, is recorded as changed (DPM_PreparedFile).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "DPMs/base/prepared_file.h"
#include "DPMs/base/read_watch.h"

class DPM_RawDataFile : public DPM_Base {
 public:
  // blocks 0: as many as the file holds after `startOffset`, the last one completed with
  // zeros. A device node ("/dev/...") is read only from offset 0 and for a given count.
  // `sourceBlockSize`: 2352 for raw sectors, 2048 for user data sectors, else the blocks are
  // stored as they are handed out.
  DPM_RawDataFile(const std::string& path, std::uint32_t blockSize, std::uint32_t blocks,
                  std::uint64_t startOffset, std::uint32_t sourceBlockSize);
  ~DPM_RawDataFile() override;

  // 0 when nothing could be opened or the source's sectors do not hold blocks of that size;
  // takes a non-zero requested block size.
  std::uint32_t PrepareAll(std::uint16_t* blockSize, DPM_ProgressProc progress,
                           void* userData) override;
  // kErrOutOfMemory without a buffer, kErrProducerNoSource without an open source.
  EngineStatus NextBlocks(void* buffer, std::uint32_t bufferBytes, std::uint32_t maxBlocks,
                          std::uint32_t* gotBlocks) override;
  // Both wait for a proof of the file still being read (ReadProofPending()).
  const std::vector<DPM_MissingData>& MissingData() const override;
  const std::vector<std::string>& ReadNotes() const override;
  bool ReadProofPending() const override;
  void GiveUpReadProofs() override;
  // The file when it no longer holds what the track takes from it, as it did when opened, or
  // when it has grown past a track laid out to its end.
  void CheckFiles(DPM_FileCheck& check) const override;
  // A copy written track at once may end a track earlier or carry it on over the gap after
  // it: the source is then read on from where the track's bytes ended.
  void SetTotalBlocks(std::uint32_t blocks) override;
  // The size of the plain file the track reads, as it was when opened; nothing for a device or
  // when nothing could be opened.
  std::optional<std::uint64_t> openedFileBytes() const {
    return plainFile_ ? std::optional<std::uint64_t>(openedBytes_) : std::nullopt;
  }

 private:
  // Bytes of source per block handed out.
  std::uint32_t unit() const;
  // Whether the source's sectors hold blocks of the size asked for.
  bool servable() const;
  // The track was laid out to the end of the file as it was when opened.
  bool takesFileToItsEnd() const;
  // A track that took its file to its end when it was laid out, whose file was written over
  // by a larger one since: the track cuts it.
  bool grewSincePrepared() const;

  std::string path_;
  int fd_ = -1;
  std::uint64_t position_ = 0;       // next byte to read
  std::uint64_t startOffset_ = 0;    // where the track's bytes begin
  std::uint64_t expectedBytes_ = 0;  // what the track should find in the source
  std::uint64_t openedBytes_ = 0;    // the file's size when it was opened (not a device)
  bool plainFile_ = false;           // a plain file was opened (openedBytes_ says its size)
  std::uint64_t consumed_ = 0;       // of those, passed over (read or not)
  std::uint64_t readBytes_ = 0;
  std::uint32_t owed_ = 0;
  std::uint32_t delivered_ = 0;
  std::uint32_t sourceBlockSize_ = 0;
  DPM_PreparedFile prepared_;
  // The file had grown past a track that took it to its end, once its last byte was taken.
  bool grew_ = false;
  // Settled when first asked for once the track's last block is out (MissingData()), from the
  // thread that calls NextBlocks: mutable for that.
  mutable std::vector<DPM_MissingData> missing_;
  mutable DPM_ReadWatch watch_;  // from the track's first block to its last byte taken
  mutable std::vector<std::string> readNotes_;
  mutable bool proofOwed_ = false;  // the track is out, its watch's verdict not yet recorded
  // The watch's verdict, recorded once it is in.
  void settleProof() const;
};
