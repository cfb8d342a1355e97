// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/movie_sizing.h"

#include <algorithm>

namespace quillion::burn {

namespace {

const VideoNodeInfo* recordOf(FS_Node* node) {
  return node ? static_cast<const VideoNodeInfo*>(UsrData(node)) : nullptr;
}

const MU_MPEG_Info* factsOf(FS_Node* node) {
  const VideoNodeInfo* record = recordOf(node);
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

bool movieScanStands(const VideoNodeInfo& record, const char* path) {
  const MU_ScannedFile now = MU_FileAt(path);
  const bool lookedAt = now.device != 0 || now.inode != 0;
  return !lookedAt || MU_FileUnmoved(record.scannedFile, now);
}

MovieScans::~MovieScans() {
  for (Scan& scan : scans_) MU_ReleaseInfo(&scan.info);
}

MovieScanReport scanMovieList(FS_List* list, MovieScanState& state) {
  MovieScanReport report;
  report.totals = movieTotals(list);
  std::uint64_t done = 0;
  const std::uint32_t n = list ? SizeOfList(list) : 0;
  for (std::uint32_t i = 0; i < n && !state.cancel.load(); ++i) {
    FS_Node* node = NodeAtIndex(list, i);
    const VideoNodeInfo* record = recordOf(node);
    if (!record) continue;
    const MU_MPEG_Info* info = &record->info;
    const bool stands = movieScanStands(*record, GetFullPathNameNode(node));
    if (info->stopped && stands) {
      report.invalid = true;
      report.invalidMovies.emplace_back(GetFullPathNameNode(node));
      continue;
    }
    if (movieFullyScanned(*info) && stands) {
      judgeLength(node, *info, report);
      continue;
    }
    MU_Handle* handle = MU_Init(GetFullPathNameNode(node));
    if (!handle) continue;  // a file gone is the file check's business
    state.currentRow.store(static_cast<int>(i));
    MovieScanContext context{&state, done};
    MU_MPEG_Info scan{};
    // The file as the scan begins: one that moves while it is scanned is scanned again later.
    MU_ScannedFile file = MU_FileNow(handle);
    const bool parsed = MU_FullParse(handle, &scan, MUProgressCB, &context);
    // What the scan read: the packs its movie's track must hold.
    file.packsDigested = MU_ScannedPacksDigest(handle, &file.packsDigest) ? 1 : 0;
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
    report.scans->add(node, scan, file);
  }
  report.cancelled = state.cancel.load();
  return report;
}

}  // namespace quillion::burn
