// SPDX-License-Identifier: GPL-2.0-or-later
// DPM_Audio_Base: an audio track decoded from an audio file, in 2352-byte CD-DA blocks, at
// least 300 blocks (4 seconds) long, with an optional gain that clips at full scale.
//
// A file that cannot be decoded on, or that ends before the sound it was measured at (cut
// short while the track is written), leaves the rest of its track silent, so that the tracks
// after it stay where the cue sheet put them, and is recorded in MissingData(): the job must
// not end as if the whole sound were on the disc.
#pragma once

#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"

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
  const std::vector<DPM_MissingData>& MissingData() const override { return missing_; }

  EngineStatus OpenStatus() const { return openStatus_; }

 private:
  void applyGain(std::uint8_t* pcm, std::size_t bytes) const;
  // The file gave no more of its sound: the record, once.
  void recordMissing();

  std::string path_;
  float gain_ = 1.0f;
  MP3Reader* reader_ = nullptr;
  EngineStatus openStatus_ = kNoErr;
  std::uint32_t owed_ = 0;
  std::uint64_t soundBytes_ = 0;    // of CD audio the file was measured at
  std::uint64_t decodedBytes_ = 0;  // of those, handed out so far
  std::vector<DPM_MissingData> missing_;
};
