// SPDX-License-Identifier: GPL-2.0-or-later
// Creating, describing and deleting jobs.
#include "burn/job/burn_job.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/cd_image_file.h"

namespace quillion::burn {

// The header declares writerRecords before shared, so the array exists when shared is built from
// its pointer; reordering those members would hand shared a null pointer.
BurnJob::BurnJob(BP_JobCode jobCode, std::uint16_t drives)
    : code(jobCode),
      driveCount(drives),
      writerRecords(new BP_WriterRTInfo[drives]),
      shared(writerRecords.get()) {
  // BP_RunFinished bounds its walk over the writer records by this count, so it must match the
  // array's size.
  shared.numDrives = drives;
}

// The record points at the list until the job goes.
BurnJob::~BurnJob() {
  // The body runs before any member is destroyed, so the shared record stops pointing at the list
  // before fileLocList frees it.
  shared.fileLocList = nullptr;
}

// Scans only the first numWriters records, capped at driveCount so that a larger numWriters never
// reads past the array; the first record whose deviceRef matches wins.
BP_WriterRTInfo* BurnJob::writerFor(std::uint32_t ref) {
  const std::uint16_t n = shared.numWriters.load();
  for (std::uint16_t i = 0; i < n && i < driveCount; ++i)
    if (writerRecords[i].deviceRef.load() == ref) return &writerRecords[i];
  return nullptr;
}

// A function-local static is built on first use, and that first build is thread-safe; every flat
// call shares this one table.
HandleTable<BurnJob>& jobTable() {
  static HandleTable<BurnJob> table;
  return table;
}

namespace {

// Copies at most N-1 bytes and always ends the field with a terminator: with N = 4, "abcdef"
// becomes "abc", and an absent text gives an empty field.
template <std::size_t N>
void copyText(char (&field)[N], const std::optional<std::string>& text) {
  const std::size_t n = text ? std::min(text->size(), N - 1) : 0;
  if (n) std::memcpy(field, text->data(), n);
  field[n] = '\0';
}

}  // namespace
}  // namespace quillion::burn

using quillion::burn::BurnJob;
using quillion::burn::findJob;
using quillion::burn::jobTable;

// The record's address is taken before the job is moved into the table. It stays valid while the
// table holds the job. When insert gives 0 or allocation throws, the call returns 0 and *shared
// stays null.
BP_JobRef BP_Create(BP_JobCode code, BP_RuntimeSharedData** shared, std::uint16_t driveCount) {
  if (!shared) return 0;
  *shared = nullptr;
  try {
    auto job = std::make_shared<BurnJob>(code, driveCount);
    BP_RuntimeSharedData* record = &job->shared;
    const BP_JobRef ref = jobTable().insert(std::move(job));
    if (ref != 0) *shared = record;
    return ref;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Returns kNoErr even for a reference the table does not hold.
EngineStatus BP_Delete(BP_JobRef ref) {
  // Threads of a running job hold it: they see the stop flag, end, and the last of them
  // frees the job.
  if (auto job = jobTable().erase(ref)) job->shared.bStop = true;
  return kNoErr;
}

// An unknown job is reported before a null output pointer.
EngineStatus BP_GetJobSettings(BP_JobRef ref, BP_JobSettings* out) {
  auto job = findJob(ref);
  if (!job) return kErrNoJob;
  if (!out) return kErrBadArgument;
  std::lock_guard lock(job->mutex);
  const auto& o = job->options;
  BP_JobSettings& s = *out;
  std::memset(&s, 0, sizeof s);  // padding too: callers may compare two copies bytewise
  s.jobCode = job->code;
  s.prepared = job->prepared;
  s.srcDevice = o.srcDevice;
  s.dstCount = job->dstCount;
  // Gives 0 when the job has no destinations.
  s.firstDestination = job->firstDestination();
  quillion::burn::copyText(s.srcImagePath, job->srcImagePath);
  s.srcImageKind = o.srcImageKind;
  s.srcImageBlocks = o.srcImageBlocks;
  quillion::burn::copyText(s.dstImagePath, job->dstImagePath);
  s.dstImageType = o.dstImageType;
  s.writeCDText = o.writeCDText;
  s.cdTextLength = static_cast<std::uint32_t>(job->cdText.size());
  std::memcpy(s.audioCDText, job->audioCDText.data(), sizeof s.audioCDText);
  s.sao = o.sao;
  s.closeDisc = o.closeDisc;
  s.burnProof = o.burnProof;
  s.burnProofType = o.burnProofType;
  s.simulate = o.simulate;
  s.eraseBeforeBurn[0] = o.eraseBeforeBurn[0];
  s.eraseBeforeBurn[1] = o.eraseBeforeBurn[1];
  s.iso9660XA = o.iso9660XA;
  s.appleExtensions = o.appleExtensions;
  s.dataDiscFormat = o.dataDiscFormat;
  s.ejectSrcAfterRead = o.ejectSrcAfterRead;
  s.writeImageTrackByTrack = o.writeImageTrackByTrack;
  s.createMenu4VCD = o.createMenu4VCD;
  s.dvdPlusRWFullErase = o.dvdPlusRWFullErase;
  s.dvdPlusRWEraseBlocks = o.dvdPlusRWEraseBlocks;
  s.dvdPlusRWUsedBlocks = o.dvdPlusRWUsedBlocks;
  s.dataTree = o.dataTree;
  s.trackList = o.trackList;
  s.errorCallback = o.errorCallback;
  s.progressCallback = o.progressCallback;
  s.insertBlankDiscCallback = o.insertBlankDiscCallback;
  s.threadCreator = o.threadCreator;
  return kNoErr;
}

// The copy is made under the job's mutex; a failed allocation while copying becomes
// kErrOutOfMemory.
EngineStatus BP_GetRefusalReason(BP_JobRef ref, std::string* why) {
  auto job = findJob(ref);
  if (!job) return kErrNoJob;
  if (!why) return kErrBadArgument;
  std::lock_guard lock(job->mutex);
  try {
    *why = job->refusal;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kNoErr;
}

// Reads only atomics, without the job's lock. It is true only when stop and read-done are both set
// and every counted writer is done; a null record gives false.
bool BP_RunFinished(const BP_RuntimeSharedData* shared) {
  if (!shared || !shared->bStop.load() || !shared->bReadDone.load()) return false;
  // With 3 writers counted and 2 drives, only records 0 and 1 are checked, so the walk never goes
  // past the records that exist.
  const std::uint16_t writers = std::min(shared->numWriters.load(), shared->numDrives.load());
  for (std::uint16_t i = 0; i < writers; ++i)
    if (!shared->writers[i].bWriteThreadDone.load()) return false;
  return true;
}
