// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/job/failed_files.h"

#include <algorithm>
#include <new>
#include <utility>

#include "burn/job/burn_job.h"
#include "burn/job/job_log.h"
#include "burn/job/sessions.h"
#include "tree/fs_tree.h"

namespace quillion::burn {

void FailedFiles::add(const std::vector<DPM_MissingData>& records) {
  std::lock_guard lock(mutex_);
  for (const DPM_MissingData& record : records) {
    // Both forks of one file may have fallen short: the file is named once.
    if (!known_.insert(record.path).second) continue;
    std::string reason = record.notReadAgain   ? DPM_NotReadAgainText(record)
                         : record.nowType != 0 ? DPM_NotPlainFileText(record.nowType)
                                               : DPM_OpenErrorText(record.openError);
    if (!record.blockedFolder.empty())
      reason = "its folder " + record.blockedFolder + " cannot be read: " + reason;
    files_.push_back({record.path, std::move(reason)});
  }
}

void FailedFiles::add(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (known_.insert(path).second) files_.push_back({path, {}});
}

void FailedFiles::clear() {
  std::lock_guard lock(mutex_);
  files_.clear();
  known_.clear();
}

std::vector<std::string> FailedFiles::paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  paths.reserve(files_.size());
  for (const BP_FailedFile& file : files_) paths.push_back(file.path);
  return paths;
}

std::vector<BP_FailedFile> FailedFiles::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

namespace {

// Files measured again between two questions whether the preparation is to stop.
constexpr std::size_t kFilesBetweenStopChecks = 256;

// What a look takes in: every file of the layout, or the sources of its tracks alone, each a
// file or two, not the files of its data tracks' trees.
enum class Look { kEveryFile, kTrackSources };

// Every file opened and measured takes seconds for a long layout: a stop asked for meanwhile
// ends the look at its next pause, `stopped` set.
DPM_FileCheck lookAtFiles(const BurnJob& job, Look look = Look::kEveryFile) {
  DPM_FileCheck check;
  check.stop = &job.shared.bStop;
  for (const Session& session : job.sessions) {
    for (const Track& track : session.tracks) {
      if (check.stopAsked()) return check;
      // A data layout's track, its file system's tree (a data disc format given).
      if (look == Look::kTrackSources && track.dataDiscFormat != 0) continue;
      if (track.producer) track.producer->CheckFiles(check);
    }
  }
  (void)check.stopAsked();
  return check;
}

// A byte count as "%llu" takes it.
unsigned long long bytes(std::uint64_t count) {
  return count;
}

EngineStatus refuseGone(BurnJob& job, const std::vector<DPM_MissingData>& gone) {
  // A source that several tracks read is named once, with the most any of them reads.
  std::vector<DPM_MissingData> cut;
  std::vector<DPM_MissingData> rewritten;
  std::size_t missing = 0;
  std::size_t unreadable = 0;
  std::size_t movies = 0;
  std::size_t notPlain = 0;
  // A folder that may not be entered is named once, with why, for all its files.
  std::vector<std::string> blocked;
  for (const DPM_MissingData& file : gone) {
    if (!file.blockedFolder.empty()) {
      ++unreadable;
      if (std::ranges::find(blocked, file.blockedFolder) != blocked.end()) continue;
      blocked.push_back(file.blockedFolder);
      const auto below =
          std::ranges::count(gone, file.blockedFolder, &DPM_MissingData::blockedFolder);
      logFormat(job.shared,
                "\r?? Folder cannot be read: %s (%s): %zu file(s) of the layout in it\r",
                file.blockedFolder.c_str(), DPM_OpenErrorText(file.openError).c_str(),
                static_cast<std::size_t>(below));
      continue;
    }
    if (file.openError != 0) {
      ++unreadable;
      logFormat(job.shared, "\r?? File cannot be read: %s (%s)\r", file.path.c_str(),
                DPM_OpenErrorText(file.openError).c_str());
      continue;
    }
    if (file.nowType != 0) {
      ++notPlain;
      logFormat(job.shared, "\r?? File replaced by something else: %s (%s)\r", file.path.c_str(),
                DPM_NotPlainFileText(file.nowType).c_str());
      continue;
    }
    if (file.changedWhileRead) {
      if (std::ranges::find(rewritten, file.path, &DPM_MissingData::path) == rewritten.end())
        rewritten.push_back(file);
      continue;
    }
    if (!file.changed) {
      ++missing;
      logFormat(job.shared, "\r?? File missing: %s\r", file.path.c_str());
      continue;
    }
    if (file.kind == DPM_MissingKind::kMovie) {
      ++movies;
      logFormat(job.shared,
                "\r?? Movie changed since it was added: %s (%llu bytes when it was added, %llu "
                "bytes now)\r",
                file.path.c_str(), bytes(file.expectedBytes), bytes(file.currentBytes));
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
  for (const DPM_MissingData& file : rewritten)
    logFormat(job.shared,
              "\r?? Source changed since the job was prepared: %s (%llu bytes when it was "
              "prepared, %llu bytes now)\r",
              file.path.c_str(), bytes(file.readBytes), bytes(file.currentBytes));
  if (missing != 0)
    logFormat(job.shared, "\r?? %zu file(s) of the layout missing: nothing was written\r", missing);
  if (notPlain != 0)
    logFormat(job.shared,
              "\r?? %zu file(s) of the layout no longer plain files: nothing was written\r",
              notPlain);
  if (unreadable != 0)
    logFormat(job.shared, "\r?? %zu file(s) of the layout cannot be read: nothing was written\r",
              unreadable);
  if (!cut.empty())
    logFormat(job.shared, "\r?? %zu source(s) cut short: nothing was written\r", cut.size());
  if (!rewritten.empty())
    logFormat(job.shared,
              "\r?? %zu source(s) changed since the job was prepared: nothing was written\r",
              rewritten.size());
  if (movies != 0)
    logFormat(job.shared, "\r?? %zu movie(s) changed since they were added: nothing was written\r",
              movies);
  job.failedFiles.add(gone);
  return kErrFileAccess;
}

// The files of the layout measured again, each named in the log, and the job prepared with
// their sizes now. A file the tree cannot measure again is refused as it would be written
// cut or with zeros.
EngineStatus layOutAgain(BurnJob& job, const std::vector<DPM_MissingData>& resized) {
  std::vector<DPM_MissingData> unmeasured;
  std::size_t measured = 0;
  for (const DPM_MissingData& file : resized) {
    if (measured++ % kFilesBetweenStopChecks == 0 && job.shared.bStop)
      return stopPreparation(job.shared);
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
  if (job.shared.bStop) return stopPreparation(job.shared);
  return prepareBurn(job, nullptr, nullptr);
}

}  // namespace

EngineStatus checkFilesBeforeTheRun(BurnJob& job) {
  // A job refused for files that are back by the next try is not refused for them again.
  job.failedFiles.clear();
  DPM_FileCheck check = lookAtFiles(job);
  if (check.stopped) return stopPreparation(job.shared);
  if (check.gone.empty() && !check.resized.empty()) {
    if (const EngineStatus s = layOutAgain(job, check.resized); s != kNoErr) return s;
    // The producers are new. A file that changes again from here on is one that changed
    // while the job read it, which the run records.
    check = lookAtFiles(job);
    if (check.stopped) return stopPreparation(job.shared);
  }
  if (!check.gone.empty()) return refuseGone(job, check.gone);
  return kNoErr;
}

EngineStatus checkTrackSourcesAgain(BurnJob& job) {
  job.failedFiles.clear();
  const DPM_FileCheck check = lookAtFiles(job, Look::kTrackSources);
  if (check.stopped) return stopPreparation(job.shared);
  if (!check.gone.empty()) return refuseGone(job, check.gone);
  return kNoErr;
}

}  // namespace quillion::burn

namespace {

// What `take` reads of the job's record of failed files, into `out`.
template <typename Out, typename Take>
EngineStatus readFailedFiles(BP_JobRef ref, Out* out, Take take) {
  const auto job = quillion::burn::findJob(ref);
  if (!job) return kErrNoJob;
  if (!out) return kErrBadArgument;
  try {
    *out = take(job->failedFiles);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kNoErr;
}

}  // namespace

EngineStatus BP_GetFailedFileReasons(BP_JobRef ref, std::vector<BP_FailedFile>* files) {
  return readFailedFiles(ref, files, [](const auto& record) { return record.files(); });
}

EngineStatus BP_GetFailedFiles(BP_JobRef ref, std::vector<std::string>* paths) {
  return readFailedFiles(ref, paths, [](const auto& record) { return record.paths(); });
}
