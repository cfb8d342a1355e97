// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/job/prepare_vcd.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DPMs/vcd/dpm_vcd_avtrack.h"
#include "DPMs/vcd/dpm_vcd_datatrack.h"
#include "burn/job/burn_job.h"
#include "burn/job/job_log.h"
#include "burn/job/prepare_copy.h"
#include "burn/job/sessions.h"
#include "device/medium_profile.h"
#include "quillion/MU.h"
#include "tree/fs_list.h"
#include "tree/fs_node.h"

namespace quillion::burn {
namespace {

// The session at once mode pairs with 2336-byte blocks, and the cut mode with 2332-byte blocks
// track at once.
constexpr std::int16_t kModeMode2 = 9, kModeMode2Cut = 13;
// The session's format byte, the Mode 2 data format.
constexpr std::uint8_t kXASession = 0x20;
// The blocks a track's run-out takes after it, and the pregap placed before each movie.
constexpr std::uint32_t kRunOut = 2;
constexpr std::uint32_t kPregap = 150;
constexpr std::uint16_t kMaxMovies = 98;
constexpr double kPalFrameRate = 25.0;
// Media profiles at or below this count as CD for the track at once adjustment.
constexpr std::uint16_t kLastCdProfile = 0x0F;

EngineStatus fail(const BurnJob& job, const std::string& why) {
  logFormat(job.shared, "\r?? %s\r", why.c_str());
  return kErrPrepareFailed;
}

// Reads the node's user data as its video record; a null node gives null.
const VideoNodeInfo* movieRecord(FS_Node* node) {
  return node ? static_cast<const VideoNodeInfo*>(node->UsrData()) : nullptr;
}

// A movie the track can be made of: a scanned program stream with packs, none too long.
const char* movieProblem(const MU_MPEG_Info* info) {
  if (!info || info->tag != kMU_InfoTag) return "is no MPEG program stream";
  if (info->stopped) return "holds a pack too long for a Video CD sector";
  if (info->audioPacks + info->videoPacks == 0) return "holds no packs";
  return nullptr;
}

}  // namespace

// Movies are placed before track 1 is built, because track 1's file system needs their addresses.
// Their placement starts from track 1's predicted size, and the data track is then made from the
// finished movie table.
EngineStatus prepareVCDSessions(BurnJob& job, std::uint16_t& /*nextTrackNumber*/) {
  const bool videoCD = job.kind() == kBP_KindVCDMovie;
  const bool sao = job.options.sao;
  FS_List* list = job.options.trackList;
  const std::uint32_t n = list ? list->SizeOfList() : 0;
  if (n == 0) return fail(job, "The Video CD layout has no movies");
  if (n > kMaxMovies) return fail(job, "A Video CD holds at most 98 movies");
  const auto count = static_cast<std::uint16_t>(n);

  // Running address: the end of track 1 plus its run-out. If the prediction is 1000 sectors, s is
  // 1002 and movie 1 starts at 1152. With 3000 blocks it ends at 4152, and s becomes 4154.
  std::uint32_t s = DPM_VCD_DataTrack::DataTrackSectors(count, true, videoCD) + kRunOut;
  Session& session = appendNewSession(job, kXASession);
  const std::int16_t mode = sao ? kModeMode2 : kModeMode2Cut;
  const std::uint16_t blockSize = sao ? 2336 : 2332;
  std::vector<MPEG_TrackInfo> movies(n);
  std::vector<Track> tracks;
  for (std::uint32_t k = 0; k < n; ++k) {
    FS_Node* node = list->NodeAtIdx(k);
    const std::string path = node ? node->GetFullPathName() : std::string();
    const VideoNodeInfo* record = movieRecord(node);
    // Track 1 is the data track, so movie k becomes track k + 2.
    const auto number = static_cast<std::uint16_t>(k + 2);
    auto producer = record ? std::make_unique<DPM_VCD_AVTrack>(sao, path.c_str(), number,
                                                               &record->info, &record->scannedFile)
                           : nullptr;
    // The scan the track is made from: the layout's, or the track's own of a movie that moved
    // since the layout's scan.
    const MU_MPEG_Info* info = producer ? &producer->Info() : nullptr;
    if (producer && producer->ScannedAgain())
      logFormat(job.shared, "\r%s changed since it was scanned: scanned again\r", path.c_str());
    // A node without a record has no producer, so its info is null and it is reported as no
    // program stream. Past this check, producer is never null.
    if (const char* why = movieProblem(info)) {
      logFormat(job.shared, "\r?? The movie %s %s\r", path.c_str(), why);
      return kErrPrepareFailed;
    }
    std::uint16_t size = blockSize;
    // The producer reports its block count; 0 means the movie cannot be made.
    const std::uint32_t blocks = producer->PrepareAll(&size, nullptr, nullptr);
    if (blocks == 0) return fail(job, "The movie track cannot be made: " + path);
    // Recorders refuse a cue sheet with a track shorter than four seconds.
    if (blocks < kMU_ShortestTrackSectors)
      return fail(job, "The movie " + path +
                           " is shorter than the four seconds a CD track lasts: remove it from "
                           "the layout, or make it longer");
    Track track;
    track.number = number;
    track.mode = mode;
    track.blockSize = blockSize;
    track.data = true;
    track.start = s + kPregap;
    track.blocks = blocks;
    track.producer = std::move(producer);

    // The movie table entry handed to the data track; PAL is set only for a frame rate of exactly
    // 25.
    MPEG_TrackInfo& m = movies[k];
    m.startLBA = track.start;
    m.blocks = blocks;
    m.pal = info->frameRate == kPalFrameRate ? 1 : 0;
    m.duration = info->duration;
    std::snprintf(m.title, sizeof m.title, "%s", node->Title().c_str());
    m.iFrameTable = info->iFrameTable;
    // The next movie starts after this one's run-out and the next pregap.
    s = track.start + blocks + kRunOut;
    logFormat(job.shared, "\r%2u: %6u ~ %6u [%6u], %s", unsigned{number}, track.start,
              track.start + blocks, blocks, videoCD ? "Video CD movie" : "Super Video CD movie");
    tracks.push_back(std::move(track));
  }
  // With at least one movie, this is the address after the last movie's run-out.
  session.leadOut = s;

  const bool menu = job.options.createMenu4VCD;
  // The data track gets the list's title, the movie table and the lead-out address for its file
  // system.
  auto data = std::make_unique<DPM_VCD_DataTrack>(list->GetTitle().c_str(), sao, count,
                                                  movies.data(), s, videoCD, menu);
  std::uint16_t size = blockSize;
  const std::uint32_t dataBlocks = data->PrepareAll(&size, nullptr, nullptr);
  if (dataBlocks == 0) {
    // The producer's own reason when it gives one, else a general message.
    const std::string why = data->Problem().empty() ? "The Video CD's first track cannot be made"
                                                    : data->Problem();
    return fail(job, why);
  }
  // Track 1 is put ahead of the movies so that the tracks stay in disc order.
  Track first;
  first.number = 1;
  first.mode = mode;
  first.blockSize = blockSize;
  first.data = true;
  first.start = 0;
  first.blocks = dataBlocks;
  first.producer = std::move(data);
  session.tracks.push_back(std::move(first));
  for (Track& t : tracks) session.tracks.push_back(std::move(t));
  // The blocks the producers deliver; a session written at once to a drive adds its gaps when
  // its cue sheet is built, and an image file holds the tracks alone.
  session.blocks = 0;
  for (const Track& t : session.tracks) session.blocks += t.blocks;

  // Track at once to a CD moves the track ends for the drive's run-out and pregaps. Only the first
  // writer's media profile decides this.
  if (!sao && job.writerRecords[0].mediaProfile <= kLastCdProfile) adjustToTAOCDCopy(job);
  return kNoErr;
}

}  // namespace quillion::burn
