// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/job/failed_files.h"

#include <algorithm>
#include <new>

#include "burn/job/burn_job.h"
#include "burn/job/job_log.h"
#include "burn/job/sessions.h"
#include "tree/fs_tree.h"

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

namespace {

DPM_FileCheck lookAtFiles(const BurnJob& job) {
  DPM_FileCheck check;
  for (const Session& session : job.sessions) {
    for (const Track& track : session.tracks)
      if (track.producer) track.producer->CheckFiles(check);
  }
  return check;
}

// A byte count as "%llu" takes it.
unsigned long long bytes(std::uint64_t count) {
  return count;
}

EngineStatus refuseGone(BurnJob& job, const std::vector<DPM_MissingData>& gone) {
  // A source that several tracks read is named once, with the most any of them reads.
  std::vector<DPM_MissingData> cut;
  std::size_t missing = 0;
  for (const DPM_MissingData& file : gone) {
    if (!file.changed) {
      ++missing;
      logFormat(job.shared, "\r?? File missing: %s\r", file.path.c_str());
      continue;
    }
    const auto same = std::ranges::find(cut, file.path, &DPM_MissingData::path);
    if (same == cut.end()) {
      cut.push_back(file);
    } else {
      same->expectedBytes = std::max(same->expectedBytes, file.expectedBytes);
    }
  }
  for (const DPM_MissingData& file : cut)
    logFormat(job.shared,
              "\r?? Source cut short since the job was prepared: %s (%llu bytes to "
              "read, %llu bytes now)\r",
              file.path.c_str(), bytes(file.expectedBytes), bytes(file.currentBytes));
  if (missing != 0)
    logFormat(job.shared, "\r?? %zu file(s) of the layout missing: nothing was written\r", missing);
  if (!cut.empty())
    logFormat(job.shared, "\r?? %zu source(s) cut short: nothing was written\r", cut.size());
  job.failedFiles.add(gone);
  return kErrFileAccess;
}

// The files of the layout measured again, each named in the log, and the job prepared with
// their sizes now. A file the tree cannot measure again is refused as it would be written
// cut or with zeros.
EngineStatus layOutAgain(BurnJob& job, const std::vector<DPM_MissingData>& resized) {
  std::vector<DPM_MissingData> unmeasured;
  for (const DPM_MissingData& file : resized) {
    // An audio track's file is measured by its track's preparation, which names it when it
    // holds less sound than the layout had.
    if (file.kind == DPM_MissingKind::kAudio) {
      logFormat(job.shared,
                "\r?? Audio file changed since the job was prepared, measured again: %s\r",
                file.path.c_str());
      continue;
    }
    logFormat(job.shared,
              "\r?? File changed since it was added, laid out with its size now: %s (%s fork, "
              "%llu bytes when added, %llu bytes now)\r",
              file.path.c_str(), file.resourceFork ? "resource" : "data", bytes(file.expectedBytes),
              bytes(file.currentBytes));
    FS_Tree* tree = job.options.dataTree;
    if (tree == nullptr || tree->Remeasure(file.node) != kNoErr) unmeasured.push_back(file);
  }
  if (!unmeasured.empty()) {
    for (const DPM_MissingData& file : unmeasured)
      logFormat(job.shared,
                "\r?? File changed and cannot be measured again, nothing was written: %s\r",
                file.path.c_str());
    job.failedFiles.add(unmeasured);
    return kErrFileAccess;
  }
  return prepareBurn(job, nullptr, nullptr);
}

}  // namespace

EngineStatus checkFilesBeforeTheRun(BurnJob& job) {
  // A job refused for files that are back by the next try is not refused for them again.
  job.failedFiles.clear();
  DPM_FileCheck check = lookAtFiles(job);
  if (check.gone.empty() && !check.resized.empty()) {
    if (const EngineStatus s = layOutAgain(job, check.resized); s != kNoErr) return s;
    // The producers are new. A file that changes again from here on is one that changed
    // while the job read it, which the run records.
    check = lookAtFiles(job);
  }
  if (!check.gone.empty()) return refuseGone(job, check.gone);
  return kNoErr;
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
