// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/job/failed_files.h"

#include <new>

#include "burn/job/burn_job.h"
#include "burn/job/job_log.h"
#include "burn/job/sessions.h"

namespace quillion::burn {

void FailedFiles::add(const std::vector<DPM_MissingData>& records) {
  std::lock_guard lock(mutex_);
  for (const DPM_MissingData& record : records) {
    // Both forks of one file may have fallen short: the file is named once.
    if (known_.insert(record.path).second) paths_.push_back(record.path);
  }
}

void FailedFiles::clear() {
  std::lock_guard lock(mutex_);
  paths_.clear();
  known_.clear();
}

std::vector<std::string> FailedFiles::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

EngineStatus refuseGoneFiles(BurnJob& job) {
  // A job refused for files that are back by the next try is not refused for them again.
  job.failedFiles.clear();
  std::vector<DPM_MissingData> gone;
  for (const Session& session : job.sessions) {
    for (const Track& track : session.tracks)
      if (track.producer) track.producer->FindGoneFiles(gone);
  }
  if (gone.empty()) return kNoErr;
  for (const DPM_MissingData& file : gone)
    logFormat(job.shared, "\r?? File missing: %s\r", file.path.c_str());
  logFormat(job.shared, "\r?? %zu file(s) of the layout missing: nothing was written\r",
            gone.size());
  job.failedFiles.add(gone);
  return kErrFileAccess;
}

}  // namespace quillion::burn

EngineStatus BP_GetFailedFiles(BP_JobRef ref, std::vector<std::string>* paths) {
  const auto job = quillion::burn::findJob(ref);
  if (!job) return kErrNoJob;
  if (!paths) return kErrBadArgument;
  try {
    *paths = job->failedFiles.paths();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kNoErr;
}
