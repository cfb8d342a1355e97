// SPDX-License-Identifier: GPL-2.0-or-later
// The record of the partial files that replacements began where their file system keeps no
// attribute to mark them by (FAT, exFAT, some network shares). Kept with the application's
// state, in $XDG_STATE_HOME/quillion/partial-files (~/.local/state when the variable is unset or
// not absolute), which survives a writer that was killed or lost with the machine: the next
// replacement of the same file tells the leftover by it, on any file system. Each entry names a
// file by its absolute path and the device and inode it was made with: a file put under that
// name since, or the same file on a device mounted again, is not the one recorded. The record
// is written whole beside itself and renamed, one writer at a time across processes (a lock
// file beside it), so that no writer's entry is lost to another's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillion {

struct PartialFileEntry {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string path;  // absolute
  bool operator==(const PartialFileEntry&) const = default;
};

// The record's path; empty when there is no home to keep it in.
std::string partialFileRecordPath();

// Adds the entry; false when the record could not be written (the state folder is not to be
// made or written): the file then goes unrecorded.
[[nodiscard]] bool recordPartialFile(const PartialFileEntry& entry);

// Takes the entries out: files removed, renamed into place or kept aside, and those recorded
// that are gone or are other files now. Nothing is written when none of them is recorded.
void forgetPartialFiles(const std::vector<PartialFileEntry>& entries);

// The entries recorded for files in the folder `folder` (absolute, without a slash at its end).
std::vector<PartialFileEntry> recordedPartialFilesIn(const std::string& folder);

}  // namespace quillion
