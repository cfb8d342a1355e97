// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/movie_sizing.h"

#include <algorithm>

namespace quillion::burn {

namespace {

const MU_MPEG_Info* factsOf(FS_Node* node) {
  const auto* record = node ? static_cast<const VideoNodeInfo*>(UsrData(node)) : nullptr;
  return record ? &record->info : nullptr;
}

// A movie whose track would be shorter than a CD track is listed; a recorder refuses it.
void judgeLength(FS_Node* node, const MU_MPEG_Info& scan, MovieScanReport& report) {
  if (MU_TrackSectors(scan) < kMU_ShortestTrackSectors)
    report.shortMovies.emplace_back(GetFullPathNameNode(node));
}

}  // namespace

bool movieFullyScanned(const MU_MPEG_Info& info) {
  return info.audioPacks != 0 || info.videoPacks != 0 || info.unknownPacks != 0 || info.stopped;
}

MovieTotals movieTotals(FS_List* list) {
  MovieTotals t;
  const std::uint32_t n = list ? SizeOfList(list) : 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const MU_MPEG_Info* info = factsOf(NodeAtIndex(list, i));
    if (!info) continue;
    t.total += info->fileSize;
    if (!movieFullyScanned(*info)) t.unscanned += info->fileSize;
  }
  t.neededBlocks = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((t.total + kMovieDiscSpareBytes) / 2048, UINT32_MAX));
  return t;
}

void MUProgressCB(MU_Handle*, std::uint64_t, std::uint64_t position, void* context, char* stop) {
  auto* c = static_cast<MovieScanContext*>(context);
  if (!c || !c->state) return;
  if (c->state->cancel.load()) {
    *stop = 1;
    return;
  }
  c->state->scannedBytes.store(c->base + position);
}

MovieScans::~MovieScans() {
  for (auto& [node, info] : scans_) MU_ReleaseInfo(&info);
}

MovieScanReport scanMovieList(FS_List* list, MovieScanState& state) {
  MovieScanReport report;
  report.totals = movieTotals(list);
  std::uint64_t done = 0;
  const std::uint32_t n = list ? SizeOfList(list) : 0;
  for (std::uint32_t i = 0; i < n && !state.cancel.load(); ++i) {
    FS_Node* node = NodeAtIndex(list, i);
    const MU_MPEG_Info* info = factsOf(node);
    if (!info) continue;
    if (info->stopped) {
      report.invalid = true;
      report.invalidMovies.emplace_back(GetFullPathNameNode(node));
      continue;
    }
    if (movieFullyScanned(*info)) {
      judgeLength(node, *info, report);
      continue;
    }
    MU_Handle* handle = MU_Init(GetFullPathNameNode(node));
    if (!handle) continue;  // a file gone is the file check's business
    state.currentRow.store(static_cast<int>(i));
    MovieScanContext context{&state, done};
    MU_MPEG_Info scan{};
    const bool parsed = MU_FullParse(handle, &scan, MUProgressCB, &context);
    MU_Term(handle);
    if (state.cancel.load()) {
      MU_ReleaseInfo(&scan);
      break;
    }
    done += info->fileSize;
    state.scannedBytes.store(done);
    if (!parsed) {
      MU_ReleaseInfo(&scan);
      continue;
    }
    if (scan.stopped) {
      report.invalid = true;
      report.invalidMovies.emplace_back(GetFullPathNameNode(node));
    } else {
      judgeLength(node, scan, report);
    }
    report.scans->add(node, scan);
  }
  report.cancelled = state.cancel.load();
  return report;
}

}  // namespace quillion::burn
