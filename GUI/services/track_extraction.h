// SPDX-License-Identifier: GPL-2.0-or-later
// Copying one track of the disc in a drive to a file: an audio track as a WAVE file, a data
// track as an image of its sectors, Mode 2 sectors of form 1 reduced to their 2048 bytes of
// user data. Runs on a worker; it touches no widget and reports through its callback. A read
// the drive fails is reported with the block it stopped at, never filled in with silence. The
// copy is written beside the chosen file and takes its place only when it is whole: one that
// fails or is cancelled leaves no file of its own behind, and a file of that name as it was.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "quillion/GU.h"
#include "quillion/MMC.h"
#include "quillion/status.h"
#include "services/track_image.h"

namespace quillion {

struct TrackExtractionRequest {
  std::uint32_t ref = 0;
  std::uint16_t track = 0;
  bool audio = false;
  std::filesystem::path path;
};

enum class TrackExtractionOutcome {
  Done,
  Cancelled,    // the partial copy was removed
  NotStarted,   // the drive gave no block of the track; the copy was removed
  ReadFailed,   // the drive failed a read at `blocksDone`; the copy was removed
  WriteFailed,  // the copy could not be written whole; it was removed
};

struct TrackExtractionResult {
  TrackExtractionOutcome outcome = TrackExtractionOutcome::NotStarted;
  EngineStatus status = kNoErr;  // the drive's status of a failed read
  MMC_SenseData sense{};         // and what it said of it; zero when it said nothing
  std::uint32_t blockSize = 0;   // as read from the drive
  std::uint32_t blocksDone = 0;
  std::uint32_t blocksTotal = 0;
  // The system's error of a failed write (ENOSPC when the destination filled up), else 0.
  int writeError = 0;
  // A data track that is not an image a volume can be mounted from: Mode 2 form 2 blocks, or
  // a later track without a partition map or volume header. Written as read.
  bool invalidImage = false;
  // A copy that took the place of a file: that file's attributes it could not keep, and why.
  std::vector<GU_UnkeptAttribute> unkeptAttributes;
};

// Blocks done and the total, after each pass. Called on the extracting thread.
using TrackExtractionProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

[[nodiscard]] TrackExtractionResult extractTrackToFile(const TrackExtractionRequest& request,
                                                       const std::atomic<bool>& cancel,
                                                       const TrackExtractionProgress& progress);

}  // namespace quillion
