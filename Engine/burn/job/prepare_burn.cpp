// SPDX-License-Identifier: GPL-2.0-or-later
// BP_PrepareBurn: the job's checks, the options a destination forces, the log line, then
// the sessions and producers, and the size the destination needs.
#include "burn/job/burn_job.h"
#include "burn/job/job_code.h"
#include "burn/job/job_log.h"
#include "device/medium_profile.h"
#include "quillion/drive_ref.h"

namespace quillion::burn {
namespace {

constexpr std::uint16_t kUserDataBlockBytes = 2048;

EngineStatus checkJob(const BurnJob& job) {
  if (job.kind() != kBP_KindQuickErase) {
    if (EngineStatus s = checkRouteAndKind(job); s != kNoErr) return s;
  }
  if (!job.options.threadCreator) return kErrJobNotRunnable;
  if (job.dstCount == 0 || job.dstCount > job.numDrives()) return kErrJobNotRunnable;
  return kNoErr;
}

void forceOptions(BurnJob& job) {
  JobOptions& o = job.options;
  if (job.firstDestination() == kBP_NativeImageWriter) {
    o.sao = true;
    if (job.kind() == kBP_KindDeviceCopy) o.closeDisc = true;
  }
  BP_WriterRTInfo& first = job.writerRecords[0];
  const MediumProfile& profile = profileOf(first.mediaProfile);
  if (job.kind() == kBP_KindQuickErase && profile.randomWritable) {
    o.sao = false;
    o.closeDisc = false;
    job.shared.appCacheSize = 1024;
    first.actualBurnSpeed = 0xFFFF;  // the drive's fastest
  }
  if (!profile.sessionAtOnce) o.sao = false;
}

void logLayoutLine(const BurnJob& job) {
  std::string line;
  if (const char* name = kindLogName(job.kind())) line = std::string("\r < Layout > : ") + name;
  line += job.dstCount == 1 ? "(1->1)" : "(1->N)";
  logText(job.shared, line);
}

// A track that is no 2048-byte block of user data (an audio track, raw Mode 2) is a CD's alone.
bool cdTrackOnly(const Track& t) {
  return !t.data || t.blockSize != kUserDataBlockBytes;
}

const char* trackKindName(const Track& t) {
  return t.data ? "raw Mode 2" : "audio";
}

// The first track of the job that only a CD takes; null when there is none.
const Track* firstCdOnlyTrack(const BurnJob& job) {
  for (const Session& s : job.sessions) {
    for (const Track& t : s.tracks) {
      if (cdTrackOnly(t)) return &t;
    }
  }
  return nullptr;
}

// An ISO image is the 2048-byte blocks of one data track. Any other layout would be written as
// a file that is no ISO image (one audio track's samples) or fail at its second track, so it
// is refused before anything is written.
EngineStatus checkIsoImage(BurnJob& job) {
  if (job.firstDestination() != kBP_ISOImageWriter) return kNoErr;
  unsigned tracks = 0, audio = 0;
  for (const Session& s : job.sessions) {
    for (const Track& t : s.tracks) {
      ++tracks;
      if (!t.data) ++audio;
    }
  }
  if (tracks == 0) return kNoErr;  // nothing to write: the run says so
  const Track& first = job.sessions.front().tracks.front();
  if (tracks == 1 && !cdTrackOnly(first)) return kNoErr;
  if (tracks == 1 && first.data) {
    // The block size the source gives the track (the cue's MODE2/2352), not the one it
    // would be written in, which the user never chose.
    const unsigned sourceBytes = first.sourceBlockBytes ? first.sourceBlockBytes : first.blockSize;
    return refuseJob(job, kErrIsoImageTracks,
                     "An ISO image holds one data track of 2048-byte blocks; track %u of this "
                     "job is raw Mode 2, whose %u-byte blocks are no 2048-byte blocks: it is not "
                     "written",
                     unsigned{first.number}, sourceBytes);
  }
  return refuseJob(job, kErrIsoImageTracks,
                   "An ISO image holds one data track of 2048-byte blocks; this job has %u "
                   "track(s), %u of them audio, in %u session(s): it is not written",
                   tracks, audio, static_cast<unsigned>(job.sessions.size()));
}

// A DVD or BD takes 2048-byte blocks of user data alone: a drive refuses every block of an
// audio or raw Mode 2 track, and by then the track is reserved and the write-once disc spent.
// Such a job is refused while the disc is untouched, naming the medium and the track.
EngineStatus checkMediaTakeTracks(const BurnJob& job) {
  const Track* track = firstCdOnlyTrack(job);
  if (!track) return kNoErr;
  for (std::uint16_t i = 0; i < job.dstCount; ++i) {
    const std::uint32_t ref = job.dst[i];
    const MediumProfile& medium = profileOf(job.writerRecords[i].mediaProfile);
    if (!isRealDriveRef(ref) || !medium.userDataBlocksOnly) continue;
    logFormat(job.shared,
              "\r?? The disc in %s (Drive Ref: %u) is a %s, which holds only 2048-byte blocks "
              "of data; track %u is %s, and audio and raw Mode 2 tracks are written only on "
              "CDs: nothing is written\r",
              driveLogName(ref).c_str(), ref, medium.name, unsigned{track->number},
              trackKindName(*track));
    return kErrTrackNotOnMedium;
  }
  return kNoErr;
}

// The blocks the job writes, whatever its destination; the native image's bytes beside them.
void reportSize(const BurnJob& job, std::uint32_t* blocks, std::uint32_t* bytes) {
  if (job.firstDestination() == kBP_NativeImageWriter && bytes) {
    const std::uint64_t total = nativeImageBytes(job);
    bytes[0] = static_cast<std::uint32_t>(total);
    bytes[1] = static_cast<std::uint32_t>(total >> 32);
  }
  if (blocks) *blocks = deviceBlocksNeeded(job);
}

}  // namespace

EngineStatus prepareBurn(BurnJob& job, std::uint32_t* blocks, std::uint32_t* bytes) {
  if (job.started) return kErrJobNotRunnable;
  job.refusal.clear();
  if (EngineStatus s = checkJob(job); s != kNoErr) return s;
  forceOptions(job);
  const LayoutDescription describing(job);
  logLayoutLine(job);
  job.prepared = false;
  job.filesLookedAt = false;
  job.shortSources.clear();
  if (EngineStatus s = prepareSessions(job); s != kNoErr) return s;
  if (EngineStatus s = checkIsoImage(job); s != kNoErr) return s;
  if (EngineStatus s = checkMediaTakeTracks(job); s != kNoErr) return s;
  reportSize(job, blocks, bytes);
  job.preparedDestinations.assign(job.dst.get(), job.dst.get() + job.dstCount);
  job.prepared = true;
  return kNoErr;
}

}  // namespace quillion::burn

EngineStatus BP_PrepareBurn(BP_JobRef ref, std::uint32_t* blocks, std::uint32_t* bytes) {
  auto job = quillion::burn::findJob(ref);
  if (!job) return kErrNoJob;
  std::lock_guard lock(job->mutex);
  quillion::burn::ReadyingLog log(*job);
  try {
    return log.end(quillion::burn::prepareBurn(*job, blocks, bytes));
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}
