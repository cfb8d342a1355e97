// SPDX-License-Identifier: GPL-2.0-or-later
// The reader thread: every producer of every session, in order, into the cache.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "burn/job/failed_files.h"
#include "burn/job/job_log.h"
#include "burn/run/run_common.h"
#include "quillion/clock.h"

namespace quillion::burn {
namespace {

class Reader {
 public:
  explicit Reader(BurnJob& job) : job_(job), shared_(job.shared), cache_(*job.cache) {}

  // kNoErr also when the run was stopped: a stop is no failure of the reader's.
  EngineStatus readAll() {
    for (Session& session : job_.sessions) {
      for (const SaoItem& item : readingOrder(session)) {
        if (!item.producer) break;
        DPM_Base& producer = *item.producer;
        for (const std::string& note : producer.LayoutNotes()) logText(shared_, note);
        const EngineStatus s = readTrack(producer, item.blocks);
        // A proof still being read off this thread (a file of a share) is told once it is
        // in: the next track's blocks flow meanwhile, and no drive waits for it.
        proving_.push_back(&producer);
        if (s != kNoErr) {
          tellWithoutProofs();
          return s;
        }
        reportProven();
        if (runStopped(job_)) return dataResult_;
      }
      setCacheReady(job_, true);
    }
    return dataResult_;
  }

  // Every proof still being read, waited for once every block is in the cache: the job's
  // verdict is final only with them. kErrFileAccess when any names a file. A stop ends the
  // wait at the next look, however long the proof it waits for (a large file on a slow share):
  // what it would find is heard by nobody then. So does a read that has failed, which is the
  // verdict whatever they find: the job fails then, not once a share that stalls answers. (The
  // verdicts of proofs are waited for, each naming its file, where no read has failed.)
  EngineStatus awaitProofs() {
    for (;;) {
      reportProven();
      if (proving_.empty() || shared_.bStop) return dataResult_;
      if (readFailed_ || std::ranges::any_of(proving_, &DPM_Base::ReadFailedSoFar)) {
        tellWithoutProofs();
        return dataResult_;
      }
      (void)engineClock().sleepFor(kPollInterval);
    }
  }

  bool proofsPending() const { return !proving_.empty(); }

  // The run was stopped: the proofs of the tracks not yet told are given up, so that no
  // proof's thread holds the run, nor any file it held open: each is let go of, whatever its
  // read is doing. True when any was still being read: its file is then proven neither whole
  // nor changed, and the run is no success, even where every block had been written.
  bool giveUpProofs() {
    bool any = false;
    for (DPM_Base* producer : proving_) {
      any = any || producer->ReadProofPending();
      producer->GiveUpReadProofs();
    }
    proving_.clear();
    return any;
  }

 private:
  // Tells the tracks read so far, in their order, up to the first whose proof is still being
  // read.
  void reportProven() {
    while (!proving_.empty() && !proving_.front()->ReadProofPending()) {
      tell(*proving_.front());
      proving_.erase(proving_.begin());
    }
  }

  // The job has failed: the tracks not yet told are told as far as their reads themselves
  // found, their proofs still out given up (let go of) rather than waited for.
  void tellWithoutProofs() {
    for (DPM_Base* producer : proving_) {
      producer->GiveUpReadProofs();
      tell(*producer);
    }
    proving_.clear();
  }

  void tell(const DPM_Base& producer) {
    for (const std::string& note : producer.ReadNotes()) logText(shared_, note);
    // Zeros that went out where file data could not be read are named however the track
    // ended, and the job must not end as if every file were on it.
    if (reportMissingData(producer) && dataResult_ == kNoErr) dataResult_ = kErrFileAccess;
    readFailed_ = readFailed_ || std::ranges::any_of(producer.MissingData(), DPM_ReadFailed);
  }

  // True when the producer wrote any file otherwise than laid out: each is logged, and
  // recorded for the interface.
  bool reportMissingData(const DPM_Base& producer) {
    const std::vector<DPM_MissingData>& missing = producer.MissingData();
    if (missing.empty()) return false;
    for (const DPM_MissingData& record : missing) logText(shared_, DPM_MissingDataLogLine(record));
    job_.failedFiles.add(missing);
    return true;
  }

  EngineStatus readTrack(DPM_Base& producer, std::uint32_t remaining) {
    const std::uint32_t blockSize = producer.BlockSize();
    while (remaining > 0) {
      CacheBlock block{};
      if (!takeEmptyBlock(block)) return kNoErr;
      if (blockSize == 0 || blockSize > block.bufferSize) return fail(block, kErrSourceRead);
      const std::uint32_t wanted = std::min(block.bufferSize / blockSize, remaining);
      std::uint32_t got = 0;
      const EngineStatus status = producer.NextBlocks(block.buffer, block.bufferSize, wanted, &got);
      if (status != kNoErr || got == 0) {
        MMC_SenseData sense{};
        if (status == kErrCheckCondition && producer.GetCurrentSenseCode(&sense) == kNoErr)
          shared_.readSense.store(sense);
        return fail(block, kErrSourceRead);
      }
      got = std::min(got, wanted);
      if (runStopped(job_)) {
        giveBack(block);
        return kNoErr;
      }
      block.dataLength = blockSize * got;
      block.blockSize = blockSize;
      if (cache_.Push_Data(&block) != kNoErr) return fail(block, kErrSourceRead);
      showCacheUsage(job_, 200);
      shared_.blocksRead += got;
      remaining -= got;
    }
    return kNoErr;
  }

  // False when the run was stopped first.
  bool takeEmptyBlock(CacheBlock& block) {
    for (;;) {
      if (runStopped(job_)) return false;
      const std::uint64_t seen = cache_.ChangeCount(MCacheMgr::Side::room);
      if (cache_.Popup_Empty(&block) == kNoErr) return true;
      // The cache is full: a single writer may start now.
      setCacheReady(job_, true);
      cache_.WaitForChange(MCacheMgr::Side::room, seen, kPollInterval);
    }
  }

  void giveBack(CacheBlock& block) {
    block.dataLength = 0;
    (void)cache_.Push_Data(&block);
  }

  EngineStatus fail(CacheBlock& block, EngineStatus status) {
    giveBack(block);
    shared_.bStop = true;
    return status;
  }

  BurnJob& job_;
  BP_RuntimeSharedData& shared_;
  MCacheMgr& cache_;
  std::vector<DPM_Base*> proving_;  // read, not yet told
  EngineStatus dataResult_ = kNoErr;  // kErrFileAccess once a track told names a file
  bool readFailed_ = false;           // a track told names a file whose read failed
};

}  // namespace

void runReadInThread(std::uint32_t jobRef) {
  const auto job = findJob(jobRef);
  // Deleted before its reader began, there is nothing left to report into; and a job is
  // read once, however often the routine is called.
  if (!job || !job->started || job->readerRan.exchange(true)) return;
  BP_RuntimeSharedData& shared = job->shared;
  shared.bReadDone = false;
  EngineStatus result = kNoErr;
  std::optional<Reader> reader;
  if (!job->cache || shared.totalBlocks == 0) {
    shared.bStop = true;
    result = kErrPrepareFailed;
  } else {
    logFormat(shared, "\r\r=> Read thread start @ %s", logTimeText().c_str());
    result = reader.emplace(*job).readAll();
  }
  if (job->cache) job->cache->Read_Done();
  // Every block is in the cache: the drives write on while the last proofs are read.
  // Writers that ended whole leave the run unstopped (finishWriter()): the proofs are still
  // the verdict's.
  if (reader && !shared.bStop) {
    // Told while it lasts: once the drives have every block, the run waits for these alone.
    shared.bProvingLastFiles = reader->proofsPending();
    const EngineStatus proofs = reader->awaitProofs();
    shared.bProvingLastFiles = false;
    if (result == kNoErr) result = proofs;
  }
  if (reader && shared.bStop && reader->giveUpProofs() && result == kNoErr) result = kErrCancelled;
  std::int32_t none = 0;
  if (result != kNoErr) shared.readErrorCode.compare_exchange_strong(none, result);
  logFormat(shared, "\r\r=> Read thread finished @ %s", logTimeText().c_str());
  shared.bReadDone = true;
  endReading(*job);
  setCacheReady(*job, true);
}

}  // namespace quillion::burn
