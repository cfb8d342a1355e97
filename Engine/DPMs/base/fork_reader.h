// SPDX-License-Identifier: GPL-2.0-or-later
// Streams the forks that a file-location table lists, in table order (each file's resource
// fork, then its data fork), into whole blocks: every fork fills exactly the blocks it was
// allotted, with zeros after its last byte, whatever has become of the file since. Each
// file is looked at before its forks are read, empty ones too: one that is gone or no
// longer a plain file, or that grew since the table was made, is recorded once, so no file
// reaches the disc cut without a word; one of the sizes laid out is written as it is now,
// whatever its date. A file with blocks to fill is opened when it is looked at, and examined
// through that descriptor: one walk of its path serves the look and both forks; when its data
// fork has been read, the descriptor is asked again, and a file whose size moved meanwhile,
// or whose bytes read again from its file system are not the bytes read, is recorded as
// changed while it was read (its bytes on the disc are part what it held and part what it
// came to hold); one whose file system will not let it be read again, or that cannot be asked
// at all by then (its mount gone), is recorded as not read again, neither proven whole nor
// known to have changed. The bytes are
// read again only where its stamps cannot prove it unchanged (platform/file/read_proof.h):
// for a file of a file system not this machine's own (a FUSE daemon's, a network share's),
// whose stamps never can, on threads of their own (DPM_ProofQueue) through the descriptor
// the read held, while the reader goes on to the next files, and the file recorded in its
// place in table order once that proof is in (missing() and notes() wait for it);
// a file whose dates moved while its bytes stayed is named in a note, and is no failure. An
// entry laid out as a file that is now
// a symbolic link is followed, as the layout's file references follow links. Small files
// without a resource fork to read are looked at and read a batch at a time, ahead of their
// turn, straight into their places in the buffer being filled; every other file is read
// into its place in its turn. Either way file data reach the buffer in one copy, from the
// kernel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DPMs/base/dpm_base.h"
#include "quillion/status.h"
#include "tree/file_loc_table.h"

class DPM_ProofQueue;
class FS_FileWrapper;

namespace quillion {
class ByteDigest;
class FolderCursor;
class FileSystemKinds;
class Fork;
class ForkBatch;
struct CatalogInfo;
}  // namespace quillion

class DPM_ForkReader {
 public:
  DPM_ForkReader();
  DPM_ForkReader(const DPM_ForkReader&) = delete;
  DPM_ForkReader& operator=(const DPM_ForkReader&) = delete;
  ~DPM_ForkReader();

  // Fills `bytes` bytes, continuing where the previous call stopped. kNoErr with
  // gotBytes == bytes; kErrProducerTableEnd when the table ran out first (gotBytes then
  // says how much was written).
  [[nodiscard]] EngineStatus fill(const FS_FileLocTable& table, std::uint8_t* buffer,
                                  std::uint32_t bytes, std::uint32_t& gotBytes);
  // Back to the first fork of the table; the missing-data records are kept.
  void rewind();
  void clear();  // rewind and forget the records

  // Both wait for the proofs of files still being read again on a thread of their own.
  const std::vector<DPM_MissingData>& missing() const;
  // Burn-log lines of files read whole whose dates moved during their read, kept as missing()
  // is.
  const std::vector<std::string>& notes() const;
  // A proof of a file whose read has ended is still being read on a thread of its own:
  // missing() and notes() would wait for it.
  [[nodiscard]] bool proving() const;
  // A file's read has failed (missing() holds a record of it, DPM_ReadFailed): what the reading
  // wrote is not every file whole, whatever the proofs still out find. Does not wait for them.
  [[nodiscard]] bool readFailedSoFar() const;
  // The reading was stopped for good: returns at once, whatever the proofs still being read
  // are doing; they are told to stop and let go of (DPM_ProofQueue::giveUp), each closing its
  // file when its read returns, and those not yet begun are let go unrun. Every file and folder
  // the reader holds open is closed. What the proofs would find is heard by nobody: nothing is
  // recorded of them (neither proven whole nor known to have changed), and missing() stays as
  // it was.
  void giveUp();

  // The files of `table` that are no longer as it lays them out, each looked at once (a file
  // with blocks to fill is opened, as its reading will open it, and its resource fork asked
  // for where the table writes one; any other entry is looked at by one stat), appended in
  // table order: to `gone` a file that is gone or is no longer a plain file, as the reading
  // would record it, or one that is there but cannot be opened (`openError` says why); to
  // `resized` one whose forks have other sizes now. A file of the sizes laid out is left to
  // the reading, which writes what it holds. Where the kernel offers an io_uring ring, the
  // opens of many files are tried at once, each file opened then looked at by one stat, on a
  // few threads for a long table.
  // A thread takes at least `entriesPerThread` entries.
  static constexpr std::size_t kQuickLookEntriesPerThread = 4096;
  // A stop asked for in `check` ends the look at its next pause, every so many entries, with
  // `check.stopped` set.
  static constexpr std::size_t kEntriesBetweenStopChecks = 256;
  static void checkFiles(const FS_FileLocTable& table, DPM_FileCheck& check,
                         std::size_t entriesPerThread = kQuickLookEntriesPerThread);

 private:
  struct Fork {
    FS_Node* node = nullptr;
    bool resource = false;
    std::uint64_t allotted = 0;  // bytes of the fork's blocks
    std::uint64_t expected = 0;  // bytes of data the fork should hold
    std::uint64_t produced = 0;
    std::uint64_t placed = 0;  // bytes read ahead into the fork's place, not yet counted
    // What is read while data is still to come: the entry's open file or its resource
    // fork, or a wrapper opened by path (a symbolic link taken as itself).
    quillion::Fork* source = nullptr;
    std::unique_ptr<quillion::Fork> resourceBytes;
    std::unique_ptr<FS_FileWrapper> wrapper;
    bool active = false;
  };

  struct ReadAhead;
  // What is left of the buffer being filled, from where the next fork begins.
  struct Window {
    std::uint8_t* at = nullptr;
    std::uint32_t room = 0;
  };

  bool startNextFork(const FS_FileLocTable& table);
  bool takeReadAhead(const FS_FileLocTable& table, quillion::CatalogInfo& now);
  void readAhead(const FS_FileLocTable& table);
  void checkEntry(const FS_FileLocTable& table, const FS_FileLoc& entry);
  static bool stillAFile(const FS_Node& node, bool found, const quillion::CatalogInfo& now);
  static DPM_MissingData goneRecord(FS_Node& node);
  static bool grewSince(const FS_FileLocTable& table, const FS_Node& node,
                        const quillion::CatalogInfo& now);
  static bool resizedRecord(const FS_FileLocTable& table, FS_Node& node, quillion::CatalogInfo& now,
                            DPM_MissingData& out);
  // The entry as it is now; `file` opened when it has blocks to fill and can be; `openError`
  // the system's reason when it is there but cannot be opened.
  static bool lookAt(const FS_FileLocTable& table, const FS_FileLoc& entry,
                     quillion::CatalogInfo& now, quillion::FolderCursor& folder,
                     std::unique_ptr<quillion::Fork>& file, int& openError);
  // `error` (may be null) gets the system's reason when it could not be looked at.
  static bool lookAtPath(const FS_Node& node, quillion::CatalogInfo& now,
                         quillion::FolderCursor* folder, int* error = nullptr);
  // One entry of checkFiles looked at alone, recorded when it is not as laid out.
  static void checkFile(const FS_FileLocTable& table, const FS_FileLoc& entry,
                        quillion::FolderCursor& folder, DPM_FileCheck& check);
  // `asLaidOut` holds a flag per table entry (chars: threads may set neighbours at once).
  static void quickLook(const FS_FileLocTable& table, quillion::ForkBatch& batch, std::size_t begin,
                        std::size_t end, std::vector<char>& asLaidOut,
                        const std::atomic<bool>* stop);
  static bool openedAsLaidOut(const FS_FileLocTable& table, const FS_Node& node,
                              quillion::FolderCursor& folder);
  // The current entry's data fork has been read whole: recorded when the file's contents
  // moved meanwhile, noted when only its dates did.
  void checkReadEnded(const Fork& fork);
  // A file whose stamps could not prove it, and what reading it again came to.
  struct ReadAgain;
  // The current entry's file, now as `now`, read again on the proofs' thread; false when no
  // thread could be had.
  bool proveOffThread(const Fork& fork, const quillion::CatalogInfo& now);
  // Records what `r` says at `missingAt` in missing_ and `notesAt` in notes_; false when it
  // says the file was read whole.
  bool recordReadAgain(const ReadAgain& r, std::size_t missingAt, std::size_t notesAt) const;
  // Waits for the proofs still being read, and records what each says in its place.
  void settleProofs() const;
  static bool attributesAsLaidOut(const FS_Node& node, const quillion::CatalogInfo& now);
  static bool resourceForkKnown(const FS_FileLocTable& table, const FS_Node& node,
                                quillion::CatalogInfo& now);
  void open(Fork& fork);
  void closeSource(Fork& fork);
  void recordShortfall(const Fork& fork);
  void forgetWindow();

  std::size_t next_ = 0;        // the table entry to take next
  bool resourceDone_ = false;   // the current entry's resource fork has been handed out
  bool entryRecorded_ = false;  // the current entry's file was recorded when looked at
  Fork fork_;
  // The current entry's file, open from its look until its data fork has been read, and its
  // state when it was opened, against which it is looked at again when that read has ended.
  std::unique_ptr<quillion::Fork> file_;
  std::unique_ptr<quillion::CatalogInfo> opened_;  // made with the reader
  bool watching_ = false;                          // opened_ holds the current entry's state
  bool stampsProve_ = false;  // the current entry's stamps can prove it unchanged over its read
  // The current entry's file system is not this machine's own: its stamps prove nothing.
  bool remote_ = false;
  std::unique_ptr<quillion::ByteDigest> digest_;  // of the current entry's data read so far
  int openError_ = 0;         // why the current entry could not be opened, when it is there
  std::uint64_t placed_ = 0;  // the current entry's data read ahead into its place
  Window window_;
  std::unique_ptr<quillion::FolderCursor> folder_;
  std::unique_ptr<ReadAhead> ahead_;  // made at the first look
  // The kinds of the file systems the files come from, asked once for each pass over the
  // table: once a file for tmpfs, Btrfs or an overlay was one statfs too many per file.
  // Made with the reader; shared with the proofs read off its thread, which may outlive it.
  std::shared_ptr<quillion::FileSystemKinds> fileSystems_;
  // Settled from the thread that calls fill() once the proofs are in: mutable for that.
  mutable std::vector<DPM_MissingData> missing_;
  mutable std::vector<std::string> notes_;
  // Files whose proofs were queued, in table order, not yet recorded; made with the first.
  mutable std::vector<std::shared_ptr<ReadAgain>> proving_;
  std::unique_ptr<DPM_ProofQueue> proofs_;
};
