// SPDX-License-Identifier: GPL-2.0-or-later
// BP_Burn: the last options the destination forces, the cache, and the threads asked of the
// interface's thread creator.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "burn/cue/cue_sheet_builder.h"
#include "burn/job/failed_files.h"
#include "burn/job/job_log.h"
#include "burn/job/own_source.h"
#include "burn/job/prepare_copy.h"
#include "burn/run/erase_run.h"
#include "burn/run/run_common.h"
#include "burn/job/sessions.h"
#include "device/medium_profile.h"
#include "platform/file/replacement_file.h"
#include "quillion/GDT.h"

namespace quillion::burn {
namespace {

constexpr std::uint32_t kCacheBlockBytes = 524'288;
constexpr std::uint32_t kSmallestCacheKB = 8'192;
constexpr std::uint32_t kLayoutCacheKB = 36'864;
constexpr std::uint32_t kLargestCacheKB = 81'920;

// The cache: the wish, or the job rounded up to whole megabytes when it is much smaller;
// a fixed 8 MB for the native image; at most 36 MB unless a drive is copied.
std::uint32_t cacheSizeKB(const BurnJob& job) {
  std::uint32_t size = job.shared.appCacheSize;
  const std::uint32_t blocks = deviceBlocksNeeded(job);
  if (blocks < size / 2) size = ((blocks + 511) >> 9) << 10;
  const bool copyFromDrive = job.kind() == kBP_KindDeviceCopy && isRealDriveRef(job.options.srcDevice);
  if (job.firstDestination() == kBP_NativeImageWriter) {
    size = kSmallestCacheKB;
  } else if (!copyFromDrive) {
    size = std::min(size, kLayoutCacheKB);
  }
  return std::clamp(size, kSmallestCacheKB, kLargestCacheKB);
}

// The job has one image path, so an image is its only destination; drives may be several,
// each once, each holding a medium it can write (one named after preparation may be no
// drive). The list must be the one the sessions were prepared for, since where a session
// starts depends on the destination.
bool destinationsCanRun(const BurnJob& job) {
  const std::span<const std::uint32_t> list(job.dst.get(), job.dstCount);
  if (!std::ranges::equal(list, job.preparedDestinations)) return false;
  if (list.size() == 1 && isImageWriterRef(list[0])) return true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!isRealDriveRef(list[i])) return false;
    if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list[i]) !=
        list.begin() + static_cast<std::ptrdiff_t>(i))
      return false;
    if (!profileOf(job.writerRecords[i].mediaProfile).writable()) return false;
  }
  return true;
}

struct DiscRoom {
  std::uint32_t freeBlocks = 0;
  bool closed = false;
};

// The free blocks the disc in `ref` states, and whether it is closed; empty when the drive
// cannot say.
std::optional<DiscRoom> roomOf(std::uint32_t ref) {
  GDT_DiscInfo* info = nullptr;
  MMC_SenseData sense{};
  if (GDT_GetDiscInfo(ref, &info, &sense) != kNoErr || !info) return std::nullopt;
  const DiscRoom room{info->freeBlocks, info->discState == kGDT_DiscClosed};
  std::free(info);
  return room;
}

// Every drive's disc has room for the job, unless the user asked to write past what the disc
// states: a job that does not fit would fill the disc and fail at its end, the disc spent.
// The interface checks this before it offers a burn; a caller that did not is refused here,
// before anything is written.
EngineStatus checkRoom(BurnJob& job) {
  if (job.options.overburn) return kNoErr;
  const std::uint32_t needed = deviceBlocksNeeded(job);
  for (std::uint16_t i = 0; i < job.dstCount; ++i) {
    const std::uint32_t ref = job.dst[i];
    if (!isRealDriveRef(ref)) continue;
    // A medium formatted for each track as it comes states what a format could still add,
    // not the room the track gets: the format decides that.
    if (profileOf(job.writerRecords[i].mediaProfile).trackFormat != 0) continue;
    const std::optional<DiscRoom> room = roomOf(ref);
    if (!room || room->freeBlocks >= needed) continue;
    // A closed disc has no free blocks because it takes nothing more: no smaller layout
    // would go onto it.
    if (room->closed) {
      logFormat(job.shared,
                "\r?? The disc in %s (Drive Ref: %u) is closed: it takes no more data\r",
                driveLogName(ref).c_str(), ref);
      return kErrNoWritableAddress;
    }
    logFormat(job.shared,
              "\r?? Not enough space: the job needs %u blocks, the disc in %s (Drive Ref: %u) "
              "has %u free\r",
              needed, driveLogName(ref).c_str(), ref, room->freeBlocks);
    return kErrNoRoom;
  }
  return kNoErr;
}

// An earlier job to the same image that was killed, or ended with the machine, left its
// partial image beside the path, as large as what it had written. Those no running job holds
// are removed, each named in the log, before the room for the image is looked at. A file
// under such a name that its file system gives no mark to tell, and that the record of
// partial files does not name, may be one too, or the user's: it stays, named, so that the
// room it takes is not lost without a word.
void removeImageLeftovers(BurnJob& job) {
  if (!isImageWriterRef(job.firstDestination()) || !job.dstImagePath) return;
  const ReplacementFile::LeftoverSweep sweep = ReplacementFile::sweepLeftovers(*job.dstImagePath);
  for (const ReplacementFile::Leftover& left : sweep.removed)
    logFormat(job.shared,
              "\r?? Removed %s (%llu bytes), the unfinished image of an earlier job that ended "
              "before it could remove it\r",
              left.path.c_str(), static_cast<unsigned long long>(left.bytes));
  for (const ReplacementFile::Leftover& left : sweep.named)
    logFormat(job.shared,
              "\r?? Left %s (%llu bytes) as it is: it is named as the unfinished image of an "
              "earlier job, but nothing shows that a job made it\r",
              left.path.c_str(), static_cast<unsigned long long>(left.bytes));
}

// The image file's folder has room for the whole image beside a file already at its path,
// which stays until the image is whole: without it the run would read and write most of the
// image and fail at the end, with nothing to show for it. Refused before anything is read.
// A folder whose room the system cannot tell is left to the writer.
EngineStatus checkImageRoom(BurnJob& job) {
  if (!isImageWriterRef(job.firstDestination()) || !job.dstImagePath) return kNoErr;
  const std::string& path = *job.dstImagePath;
  const std::uint64_t needed = imageFileBytes(job);
  const std::optional<std::uint64_t> free = ReplacementFile::roomFor(path);
  if (!free || *free >= needed) return kNoErr;
  std::error_code ec;
  const bool replaces = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  return refuseJob(job, kErrNoRoom,
                   "Not enough space for the image %s: it needs %llu bytes, and its folder has "
                   "%llu free%s; nothing is written",
                   path.c_str(), static_cast<unsigned long long>(needed),
                   static_cast<unsigned long long>(*free),
                   replaces ? " beside the file already there, which stays until the new image "
                              "is whole"
                            : "");
}

// Session at once to a CD recorder, from cue sheets; image files take the tracks alone.
bool sessionAtOnceOnCD(const BurnJob& job) {
  const std::uint32_t first = job.firstDestination();
  return job.options.sao && !isImageWriterRef(first) &&
         burnedAsCd(job.writerRecords[0].mediaProfile);
}

// Everything but the threads; call with the job's lock held.
EngineStatus setUpRun(BurnJob& job) {
  JobOptions& o = job.options;
  // Settings may have changed since the job was prepared.
  if (!o.threadCreator || job.dstCount == 0 || job.dstCount > job.numDrives())
    return kErrJobNotRunnable;
  if (!destinationsCanRun(job)) return kErrJobNotRunnable;
  // A refusal of an earlier start is no reason for this one.
  job.refusal.clear();
  // A file edited since it was added is laid out again with its size now, which prepares the
  // job again: before the options below, which the preparation would set back. One gone
  // since the layout was made would go out as zeros: nothing is written then. The next start
  // lays the job out again, since a producer may have left such a file out.
  // Looked at once, when the job was readied just before: every file opened twice would
  // double the wait before the first write of a large layout. The sources of its tracks, a
  // few, are looked at again: one changed while the user was asked about the job would
  // otherwise spend a disc that can still be left blank.
  const bool readied = std::exchange(job.filesLookedAt, false);
  if (const EngineStatus s = readied ? checkTrackSourcesAgain(job) : checkFilesBeforeTheRun(job);
      s != kNoErr) {
    job.prepared = false;
    return s;
  }
  if (!profileOf(job.writerRecords[0].mediaProfile).sessionAtOnce) o.sao = false;
  // A copy to a CD, or to a native image that keeps it, takes its source's CD-Text along.
  if (o.sao && job.firstDestination() != kBP_ISOImageWriter &&
      burnedAsCd(job.writerRecords[0].mediaProfile))
    fetchSourceCDText(job);
  if (o.sao && job.firstDestination() == kBP_NativeImageWriter && job.dstImagePath &&
      !job.dstImagePath->empty()) {
    // The native image takes each track at its own address.
    o.writeImageTrackByTrack = true;
    o.sao = false;
  }
  if (const EngineStatus s = checkRoom(job); s != kNoErr) return s;
  // Looked at when the run is to start, not when the job is sized: a sizing writes nothing.
  if (const EngineStatus s = refuseImageThatCannotBeMade(job); s != kNoErr) return s;
  removeImageLeftovers(job);
  if (const EngineStatus s = checkImageRoom(job); s != kNoErr) return s;
  // Session at once: the cue sheets, and the gaps they describe among the blocks to read.
  if (sessionAtOnceOnCD(job)) {
    if (const EngineStatus s = buildCueSheets(job); s != kNoErr) return s;
  }

  std::uint32_t total = 0;
  for (const Session& s : job.sessions) total += s.blocks;
  job.shared.totalBlocks = total;
  if (total == 0) return kErrPrepareFailed;

  const std::uint32_t sizeKB = cacheSizeKB(job);
  job.shared.appCacheSize = sizeKB;
  auto cache =
      std::make_unique<MCacheMgr>(sizeKB * 1024, kCacheBlockBytes, job.dst.get(), job.dstCount);
  if (const EngineStatus s = cache->Initialize(); s != kNoErr) return s;
  job.cache = std::move(cache);

  job.plan.options = o;
  job.plan.dstImagePath = job.dstImagePath.value_or(std::string());
  job.plan.destinations.assign(job.dst.get(), job.dst.get() + job.dstCount);
  job.plan.cdText = job.cdText;
  job.shared.numWriters = job.dstCount;
  job.prepared = true;
  return kNoErr;
}

// A writer whose thread could not be started ends before it began.
void writerNotStarted(BurnJob& job, std::uint16_t index) {
  BP_WriterRTInfo& record = job.writerRecords[index];
  record.errorCode = kErrJobNotRunnable;
  logFormat(job.shared, "\r?? No thread for the writer of Drive Ref: %u\r",
            job.plan.destinations[index]);
  finishWriter(job, record, job.plan.destinations[index]);
}

// Asks for the reader, then a writer per destination. Without a reader nothing can run:
// the record then shows every part ended, with the status.
EngineStatus startThreads(BurnJob& job, BP_JobRef ref) {
  const BP_ThreadCreatorProc create = job.plan.options.threadCreator;
  BP_RuntimeSharedData& shared = job.shared;
  if (create(kBP_ReaderThread, runReadInThread, &shared, ref) == 0) {
    logText(shared, "\r?? No thread for the reader\r");
    job.readerRan = true;
    shared.readErrorCode = kErrJobNotRunnable;
    shared.bReadDone = true;
    for (std::uint16_t i = 0; i < job.plan.destinations.size(); ++i) writerNotStarted(job, i);
    return kErrJobNotRunnable;
  }
  for (std::uint16_t i = 0; i < job.plan.destinations.size(); ++i) {
    const std::uint32_t destination = job.plan.destinations[i];
    const Handle32 argument = writerArguments().insert(
        std::make_shared<WriterArgument>(WriterArgument{ref, destination, i}));
    job.writerRecords[i].phase = kBP_PhaseWaiting;
    if (argument == kNoHandle ||
        create(kBP_WriterThread, runWriteInThread, &shared, argument) == 0) {
      writerArguments().erase(argument);
      writerNotStarted(job, i);
    }
  }
  return kNoErr;
}

// A job not started yet, prepared when it was not: call with the job's lock held. A job
// whose preparation failed never runs: the sessions made before the failure would be
// written as if they were the whole layout.
EngineStatus preparedToRun(BurnJob& job) {
  if (job.started) return kErrJobNotRunnable;
  if (!job.prepared) return prepareBurn(job, nullptr, nullptr);
  return kNoErr;
}

// Everything BP_Burn does before it asks for threads; call with the job's lock held.
EngineStatus setUpToStart(BurnJob& job) {
  if (const EngineStatus s = preparedToRun(job); s != kNoErr) return s;
  return job.kind() == kBP_KindQuickErase ? setUpEraseRun(job) : setUpRun(job);
}

// BP_ReadyToBurn; call with the job's lock held.
EngineStatus readyToBurn(BurnJob& job) {
  if (const EngineStatus s = preparedToRun(job); s != kNoErr) return s;
  if (job.kind() == kBP_KindQuickErase) return kNoErr;
  // As BP_Burn looks before its first write; it then finds the files as they are here.
  if (const EngineStatus s = checkFilesBeforeTheRun(job); s != kNoErr) {
    job.prepared = false;
    return s;
  }
  job.filesLookedAt = true;
  return kNoErr;
}

}  // namespace
}  // namespace quillion::burn

EngineStatus BP_Burn(BP_JobRef ref) {
  using namespace quillion::burn;
  auto job = findJob(ref);
  if (!job) return kErrNoJob;
  {
    std::lock_guard lock(job->mutex);
    ReadyingLog log(*job);
    try {
      if (const EngineStatus s = log.end(setUpToStart(*job)); s != kNoErr) return s;
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    job->started = true;
  }
  // Outside the lock: the creator may be slow, and the threads may begin at once.
  if (job->kind() == kBP_KindQuickErase) return startEraseThreads(*job, ref);
  return startThreads(*job, ref);
}

EngineStatus BP_ReadyToBurn(BP_JobRef ref) {
  using namespace quillion::burn;
  auto job = findJob(ref);
  if (!job) return kErrNoJob;
  std::lock_guard lock(job->mutex);
  ReadyingLog log(*job);
  try {
    return log.end(readyToBurn(*job));
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}
