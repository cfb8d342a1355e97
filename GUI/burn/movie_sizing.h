// SPDX-License-Identifier: GPL-2.0-or-later
// Sizing a movie list before its Video CD or Super Video CD is offered. No burn job sizes
// movies: the list's file sizes are added up, every movie not yet fully scanned is scanned
// (counting its packs and collecting its I-frame table), and the total is held against the
// image file's limit and folder or against the disc's free blocks. A movie with a pack too
// long for a sector, or too short to make a CD track, refuses the burn. The scans are made into records of their own on a
// worker and handed to the main thread, which puts them into the layout.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillion/FS.h"
#include "quillion/MU.h"

namespace quillion::burn {

// Above this many bytes still to scan, the scan shows its progress and can be cancelled.
inline constexpr std::uint64_t kMovieWaitSheetBytes = 500'000;
// An image of movies needs this much room beside them, and may not pass the limit with it.
inline constexpr std::uint64_t kMovieImageSpareBytes = 20'971'520;
inline constexpr std::uint64_t kMovieImageLimitBytes = 734'003'200;
// A disc needs the movies' blocks and this much more.
inline constexpr std::uint64_t kMovieDiscSpareBytes = 10'485'760;

struct MovieTotals {
  std::uint64_t total = 0;      // bytes of every movie with a record
  std::uint64_t unscanned = 0;  // bytes of the movies without a full scan
  std::uint32_t neededBlocks = 0;
};

// A record whose three pack counts are all 0 has not been fully scanned yet, unless its scan
// stopped at a pack too long (then it needs no second scan to be refused).
bool movieFullyScanned(const MU_MPEG_Info& info);
// Whether the movie's full scan still describes the file at `path`: one moved since (another
// renamed over it, or written to, even at its size) is scanned again. A file that cannot be
// looked at now is left to the file check.
bool movieScanStands(const VideoNodeInfo& record, const char* path);
MovieTotals movieTotals(FS_List* list);
constexpr bool movieScanNeedsWaitSheet(std::uint64_t unscanned) {
  return unscanned > kMovieWaitSheetBytes;
}
constexpr bool movieImageTooBig(std::uint64_t total) {
  return total + kMovieImageSpareBytes > kMovieImageLimitBytes;
}
constexpr bool movieImageHasRoom(std::uint64_t freeBytes, std::uint64_t total) {
  return freeBytes > total + kMovieImageSpareBytes;
}

// Shared by the scanning worker and the main thread that shows it.
struct MovieScanState {
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> scannedBytes{0};  // of the unscanned total
  std::atomic<int> currentRow{-1};             // the movie being scanned
};

// What MUProgressCB is handed: where to count and the cancel flag; `base` is the bytes
// scanned before the current file.
struct MovieScanContext {
  MovieScanState* state = nullptr;
  std::uint64_t base = 0;
};

// The scanner's progress: the bytes done so far, or a stop when the scan was cancelled.
void MUProgressCB(MU_Handle* handle, std::uint64_t fileSize, std::uint64_t position, void* context,
                  char* stop);

// Full scans of some movies of a list, each owning its I-frame table until it is taken.
class MovieScans {
 public:
  MovieScans() = default;
  ~MovieScans();
  MovieScans(const MovieScans&) = delete;
  MovieScans& operator=(const MovieScans&) = delete;
  struct Scan {
    FS_Node* node = nullptr;
    MU_MPEG_Info info{};
    MU_ScannedFile file{};  // the file the scan read
  };
  void add(FS_Node* node, const MU_MPEG_Info& info, const MU_ScannedFile& file) {
    scans_.push_back({node, info, file});
  }
  std::vector<Scan>& items() { return scans_; }

 private:
  std::vector<Scan> scans_;
};

struct MovieScanReport {
  MovieTotals totals;
  bool cancelled = false;
  bool invalid = false;  // a movie met a pack too long for a sector
  // The paths of the movies with a pack too long for a sector, and of those whose track
  // would last less than a CD track must (kMU_ShortestTrackSectors), in list order.
  std::vector<std::string> invalidMovies;
  std::vector<std::string> shortMovies;
  std::shared_ptr<MovieScans> scans = std::make_shared<MovieScans>();
};

// Runs on a worker: reads the list and its records, writes nothing of them.
MovieScanReport scanMovieList(FS_List* list, MovieScanState& state);

}  // namespace quillion::burn
