// SPDX-License-Identifier: GPL-2.0-or-later
// Reading one fork of a file. The data fork is the file itself (for a symbolic link taken
// as itself, the text of the link, as its catalog size says); the resource fork is the
// user attribute that holds it and is read whole, since attributes are small.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file/catalog_info.h"
#include "platform/file/file_ref.h"
#include "platform/file/read_proof.h"
#include "quillion/status.h"

namespace quillion {

enum class ForkKind { data, resource };

enum class SeekFrom : std::uint8_t { start = 0, current = 1, end = 2 };

class Fork {
 public:
  // How a data fork is opened: never through a link at the end of its path, and without
  // waiting on a special file that would block a reader.
  static constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

  Fork(const Fork&) = delete;
  Fork& operator=(const Fork&) = delete;
  ~Fork();

  // kErrFileAccess when the fork cannot be opened. A special file (device, pipe, socket)
  // has no data fork that could be read without blocking or harm: refused too.
  [[nodiscard]] static EngineStatus open(const FileRef& ref, ForkKind kind,
                                         std::unique_ptr<Fork>& out);

  // The data fork of a plain file, with the entry's state as its descriptor tells it
  // (readEntryState): the file is examined and opened in one walk of its path.
  // kErrFileAccess when it cannot be opened or is no plain file (a symbolic link at the end
  // of the path included); nothing is opened then, and `error`, when asked for, holds the
  // system's reason (errno) it could not be opened, or 0 for an entry that is no plain file.
  [[nodiscard]] static EngineStatus openFile(const FileRef& ref, std::unique_ptr<Fork>& out,
                                             CatalogInfo& state, FolderCursor& folder,
                                             int* error = nullptr);
  // The state of the file whose data fork this is, as its descriptor tells it now
  // (readEntryState). kErrFileAccess for a fork held in memory (a resource fork, a link's
  // text), which cannot change under its reader.
  [[nodiscard]] EngineStatus examine(CatalogInfo& state) const;
  // The resource fork of the file whose data fork this is (opened by openFile), read
  // through the same descriptor. kErrFileAccess when it cannot be read.
  [[nodiscard]] EngineStatus resourceFork(std::unique_ptr<Fork>& out) const;
  // Its size now; 0 when the file has none.
  [[nodiscard]] EngineStatus resourceForkSize(std::uint64_t& size) const;
  // The digest (read_proof.h's ByteDigest) of the data fork's first `bytes` bytes, read again
  // from the file system (the file the descriptor is open on, never the pages its read left in
  // memory: read_proof.h's readFromFileSystem, which says what came of it); the position
  // stays. It is read through the descriptor the fork holds, its own (Opening::own): asked
  // once its fork has been read, when nothing else reads through it, it opens none other. A
  // fork held in memory has no file system to be read from again: refused. `job` as
  // readFromFileSystem takes it, `stop` as digestFile does.
  [[nodiscard]] FileSystemRead digestAgain(std::uint64_t bytes, std::uint64_t& digest,
                                           FileSystemKinds* job = nullptr,
                                           const std::atomic<bool>* stop = nullptr) const;
  // The step the file system of the data fork's file keeps its times to (read_proof.h's
  // timeResolutionNs), asked through the descriptor; `state` as examine() gave it. A fork held
  // in memory has no file system: its stamps prove nothing.
  [[nodiscard]] std::int64_t timeResolution(const CatalogInfo& state,
                                            FileSystemKinds* job = nullptr) const;

  // Reads until `length` bytes are read, the end of the fork or an error; returns the
  // count. A short count before the end means the fork could not be read further.
  std::size_t read(void* buffer, std::size_t length);

  // The new position, or -1 when it would lie before the start (the position is kept).
  std::int64_t seek(std::int64_t offset, SeekFrom from);

  std::uint64_t size() const;
  std::int64_t position() const { return position_; }

 private:
  friend class ForkBatch;  // opens and examines files as openFile does

  // The entry's state through its open descriptor; false unless it is a plain file.
  static bool examinePlain(int fd, CatalogInfo& state);

  Fork() = default;
  int fd_ = -1;                       // the data fork of a regular file
  std::vector<std::uint8_t> memory_;  // a resource fork or a link's text
  std::int64_t position_ = 0;
};

// For tests: while set, examine() fails on every fork, as it does once a file's mount is gone
// from under its open descriptor (a FUSE daemon ended, a share's handle gone stale). Set while
// no file is being read.
void emulateUnreachableFilesForTesting(bool unreachable);

// emulateUnreachableFilesForTesting(true) for as long as it lives.
using UnreachableFilesForTesting = EmulatedForTesting<emulateUnreachableFilesForTesting>;

}  // namespace quillion
