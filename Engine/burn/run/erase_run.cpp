// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/run/erase_run.h"

#include "burn/job/job_log.h"
#include "burn/run/run_common.h"
#include "device/disc_erase.h"
#include "device/medium_profile.h"

namespace quillion::burn {
namespace {

// What a destination's disc is erased with. Media the drive blanks are blanked minimally for
// an erase of a few blocks (a quick erase) and wholly otherwise.
EraseRequest eraseRequestOf(const JobOptions& o) {
  // A quick request needs a nonzero block count no larger than kQuickEraseBlocks, so a count of 0
  // blanks the whole disc, as any larger count does. The immediate flag is set either way, and the
  // count passes on unchanged, zero included.
  EraseRequest r;
  const bool quick = o.dvdPlusRWEraseBlocks != 0 && o.dvdPlusRWEraseBlocks <= kQuickEraseBlocks;
  r.blankByte =
      static_cast<std::uint8_t>((quick ? kBlankMinimal : kBlankWholeDisc) | kBlankImmediate);
  r.overwriteBlocks = o.dvdPlusRWEraseBlocks;
  return r;
}

// The status goes into the record before finishWriter(), which picks the failed or done phase from
// errorCode. The sense is kept and logged only for a failure.
void endEraseWriter(BurnJob& job, BP_WriterRTInfo& record, std::uint32_t ref, EngineStatus status,
                    const MMC_SenseData& sense) {
  record.errorCode = status;
  if (status != kNoErr) {
    record.curSense.store(sense);
    logFormat(job.shared,
              "\r=> Erase thread finished with ERROR!!! @ %sDrive Ref: %u\rError %d%s\r\r",
              logTimeText().c_str(), ref, int{status}, senseSuffix(sense).c_str());
  } else {
    logFormat(job.shared, "\r=> Erase thread finished @ %s   Drive Ref: %u\r\r",
              logTimeText().c_str(), ref);
  }
  finishWriter(job, record, ref);
}

// The drive's current profile chooses how eraseDisc works and its progress fills the record. Every
// outcome, a stop before the start included, ends in endEraseWriter().
void eraseDestination(BurnJob& job, BP_WriterRTInfo& record, std::uint32_t ref, bool first) {
  BP_RuntimeSharedData& shared = job.shared;
  logFormat(shared, "\r=> Erase thread start @ %s   Drive Ref : %u\r", logTimeText().c_str(), ref);
  record.phase = kBP_PhaseWriting;
  const std::uint16_t profile = currentProfile(ref);
  record.mediaProfile = profile;
  EraseObserver observer;
  observer.progress = [&](std::uint32_t done, std::uint32_t total) {
    if (first) shared.totalBlocks = total;  // the shared total has one writer: the first drive
    record.sectorsWritten = done;
  };
  observer.stop = [&] { return shared.bStop.load() || record.bForceQuit.load(); };
  MMC_SenseData sense{};
  EngineStatus status = kNoErr;
  // A run already stopped before this thread began is told as cancelled, and the disc is never
  // touched.
  if (observer.stop()) {
    status = kErrCancelled;
  } else {
    status = eraseDisc(ref, profile, eraseRequestOf(job.plan.options), observer, &sense);
  }
  endEraseWriter(job, record, ref, status, sense);
}

// The handle leaves the table first. With no argument, no job or an index past the writer records,
// the thread ends without finishing any record.
void runEraseInThread(std::uint32_t argument) {
  const std::shared_ptr<WriterArgument> arg = writerArguments().erase(argument);
  if (!arg) return;
  const auto job = findJob(arg->job);
  if (!job || arg->index >= job->numDrives()) return;
  eraseDestination(*job, job->writerRecords[arg->index], arg->destination, arg->index == 0);
}

}  // namespace

// The requested block count stands as the progress total until the first drive reports its own.
EngineStatus setUpEraseRun(BurnJob& job) {
  const JobOptions& o = job.options;
  if (!o.threadCreator || job.dstCount == 0 || job.dstCount > job.numDrives())
    return kErrJobNotRunnable;
  job.plan.options = o;
  job.plan.destinations.assign(job.dst.get(), job.dst.get() + job.dstCount);
  job.shared.totalBlocks = o.dvdPlusRWEraseBlocks;
  job.shared.numWriters = job.dstCount;
  // Nothing is read: the writers erase on their own.
  job.readerRan = true;
  // With reading marked done, finishWriter() drops each writer that ends, so the last one to end
  // stops the job.
  job.shared.bReadDone = true;
  job.prepared = true;
  return kNoErr;
}

// A destination whose handle or thread cannot be made is ended at once with kErrJobNotRunnable.
// The others go on, and the call still answers kNoErr.
EngineStatus startEraseThreads(BurnJob& job, BP_JobRef ref) {
  const BP_ThreadCreatorProc create = job.plan.options.threadCreator;
  for (std::uint16_t i = 0; i < job.plan.destinations.size(); ++i) {
    const std::uint32_t destination = job.plan.destinations[i];
    const Handle32 argument = writerArguments().insert(
        std::make_shared<WriterArgument>(WriterArgument{ref, destination, i}));
    // Set before the thread exists, so a thread that starts at once and moves to writing is not
    // set back to waiting.
    job.writerRecords[i].phase = kBP_PhaseWaiting;
    if (argument == kNoHandle ||
        create(kBP_WriterThread, runEraseInThread, &job.shared, argument) == 0) {
      writerArguments().erase(argument);
      logFormat(job.shared, "\r?? No thread for the erase of Drive Ref: %u\r", destination);
      endEraseWriter(job, job.writerRecords[i], destination, kErrJobNotRunnable, MMC_SenseData{});
    }
  }
  return kNoErr;
}

}  // namespace quillion::burn
