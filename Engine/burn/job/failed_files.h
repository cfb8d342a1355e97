// SPDX-License-Identifier: GPL-2.0-or-later
// The files of a layout that a job could not write as they were laid out: gone or not to be
// opened before its first write, which refuses the job, or, while it ran, written as zeros
// where their data could not be read, grown since they were measured, or changed while they
// were read, or not read again to prove them unchanged (their reason says so); and the file
// its image would have been written over (a copy's source, a file of the layout), which
// refuses its preparation. Each goes to the burn log as it is found, and
// BP_GetFailedFiles hands their paths to the interface, BP_GetFailedFileReasons their paths
// with why, where the system said.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "quillion/BP.h"
#include "quillion/status.h"

namespace quillion::burn {

class BurnJob;

// Each file once, in the order it was found. Added to by BP_Burn and the reader thread, read
// by the interface whenever it asks.
class FailedFiles {
 public:
  void add(const std::vector<DPM_MissingData>& records);
  void add(const std::string& path);
  void clear();
  std::vector<std::string> paths() const;
  // Each path with why it could not be opened, or with nothing.
  std::vector<BP_FailedFile> files() const;

 private:
  mutable std::mutex mutex_;
  std::vector<BP_FailedFile> files_;
  std::set<std::string> known_;
};

// Looks at every file the job's producers are still to read, the record emptied first; call
// before the threads start, with the job's lock held. Files of the layout that are there
// with other sizes than laid out (edited since they were added) are measured again, each
// named in the log, and the job is prepared again, so that the run writes them whole as
// they are now. Files that are gone, and sources that no longer hold what their tracks
// take, or that were written over since the layout their tracks take was made from them (an
// image grown, or of another size or table), and files there that cannot be opened for
// reading (the log saying why), are each
// named in the log and recorded, and the answer is kErrFileAccess: the job must be refused
// before it writes, since a run would put zeros in their place. A stop asked for (bStop)
// ends the look, and the measuring again, at its next pause, every few hundred files, with
// kErrCancelled.
[[nodiscard]] EngineStatus checkFilesBeforeTheRun(BurnJob& job);

// The look BP_Burn takes when BP_ReadyToBurn has just looked at every file: the sources of the
// job's tracks alone (audio files, movies, a copy's source), a few system calls each, not the
// files of its data tracks' trees, which would double the wait before the first write. A
// source gone, cut short, or written over since the preparation by one of another size or
// table refuses the job (kErrFileAccess) as checkFilesBeforeTheRun does, nothing written; one
// only written to (an audio file, which that look would measure again) is left to the run's
// own reading, the layout the one readied, which the user may have been asked about.
[[nodiscard]] EngineStatus checkTrackSourcesAgain(BurnJob& job);

}  // namespace quillion::burn
