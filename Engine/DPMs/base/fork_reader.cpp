// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/fork_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "DPMs/base/proof_queue.h"
#include "platform/file/catalog_info.h"
#include "platform/file/folder_access.h"
#include "platform/file/fork.h"
#include "platform/file/fork_batch.h"
#include "platform/file/read_proof.h"
#include "platform/file/xattr.h"
#include "tree/fs_file_wrapper.h"
#include "tree/fs_node.h"

namespace {

// Read ahead: files of at most this many bytes, found among at most this many table entries
// from the one whose turn it is.
constexpr std::uint64_t kReadAheadFileBytes = 64 * 1024;
constexpr std::size_t kReadAheadScan = 4 * quillion::ForkBatch::kMaxFiles;

// A file worth reading ahead: a plain data fork of a few blocks and no resource fork to read.
// Everything else (links taken as themselves, empty files, imported items) is looked at in
// its turn.
bool readsAhead(const FS_FileLoc& entry) {
  const FS_Node* node = entry.node;
  return node != nullptr && !node->IsISO9660ImportItem() && node->IsValid() &&
         !node->fsRef.empty() && !node->HasFlag(kFSNodeSymbolic) && entry.rsrcBlocks == 0 &&
         entry.dataBlocks > 0 && node->dataActualSize <= kReadAheadFileBytes;
}

// The bytes of data a fork of `size` bytes puts into its `blocks` blocks.
std::uint64_t bytesToRead(std::uint64_t size, std::uint32_t blocks, std::uint32_t blockSize) {
  return std::min(size, std::uint64_t{blocks} * blockSize);
}

}  // namespace

struct DPM_ForkReader::ReadAgain {
  FS_Node* node = nullptr;
  std::uint64_t expected = 0;  // the bytes of its data fork read for the disc
  quillion::CatalogInfo opened, now;
  std::uint64_t digest = 0;  // of the bytes read for the disc
  // Read again off the reader's thread: the file held open since its look, let go once read.
  std::unique_ptr<quillion::Fork> file;
  std::size_t missingAt = 0, notesAt = 0;  // where its record goes, in table order
  quillion::FileSystemRead read = quillion::FileSystemRead::fewer;
  std::uint64_t again = 0;  // the digest of the bytes read again, when they came whole
};

struct DPM_ForkReader::ReadAhead {
  quillion::ForkBatch batch;
  std::array<quillion::ForkBatch::Item, quillion::ForkBatch::kMaxFiles> items;
  std::array<std::size_t, quillion::ForkBatch::kMaxFiles> entries{};  // their table places
  std::size_t count = 0;
  std::size_t taken = 0;      // the items whose turn has come
  std::size_t scannedTo = 0;  // the table place after the last one the batch looked over
  quillion::CatalogDate began;  // when the batch's reads began

  // The items point into a buffer that is only the reader's during one fill.
  void forget() { count = taken = scannedTo = 0; }
};

DPM_ForkReader::DPM_ForkReader()
    : opened_(std::make_unique<quillion::CatalogInfo>()),
      digest_(std::make_unique<quillion::ByteDigest>()),
      folder_(std::make_unique<quillion::FolderCursor>()),
      fileSystems_(std::make_shared<quillion::FileSystemKinds>()) {}
// The proofs still being read are let go of with the queue, each holding its file and a share
// of the file-system kinds.
DPM_ForkReader::~DPM_ForkReader() = default;

void DPM_ForkReader::rewind() {
  // Recorded before the kinds of the file systems they read are forgotten.
  settleProofs();
  next_ = 0;
  resourceDone_ = false;
  entryRecorded_ = false;
  fork_ = Fork();
  file_.reset();
  watching_ = false;
  openError_ = 0;
  placed_ = 0;
  folder_->close();
  if (ahead_) ahead_->forget();
  fileSystems_->forget();
}

void DPM_ForkReader::clear() {
  rewind();
  missing_.clear();
  notes_.clear();
}

// The table is walked by position rather than emptied, so that it still describes the
// whole data area afterwards (the verify pass asks for it after the burn).
bool DPM_ForkReader::startNextFork(const FS_FileLocTable& table) {
  while (next_ < table.entries.size()) {
    const FS_FileLoc& entry = table.entries[next_];
    std::uint32_t blocks = 0;
    bool resource = false;
    if (!resourceDone_) {
      resourceDone_ = true;
      checkEntry(table, entry);
      blocks = entry.rsrcBlocks;
      resource = true;
    } else {
      resourceDone_ = false;
      ++next_;
      blocks = entry.dataBlocks;
    }
    if (blocks == 0 || entry.node == nullptr) {
      if (!resource) {
        file_.reset();
        watching_ = false;
      }
      continue;
    }
    fork_ = Fork();
    fork_.node = entry.node;
    fork_.resource = resource;
    fork_.allotted = std::uint64_t{blocks} * table.blockSize;
    const std::uint64_t size = resource ? entry.node->rsrcActualSize : entry.node->dataActualSize;
    fork_.expected = bytesToRead(size, blocks, table.blockSize);
    fork_.active = true;
    open(fork_);
    return true;
  }
  return false;
}

// The file opened when the entry was looked at serves both forks. Without it a symbolic link
// taken as itself is opened by path (its text is its data fork), the node's own record
// standing in for the catalog information read at layout; a file that could not be opened
// then is not tried again under a path that may name something else by now.
void DPM_ForkReader::open(Fork& fork) {
  if (fork.expected == 0) return;
  if (!fork.resource && placed_ > 0) {
    // Read ahead into the place the fork begins at, whole (by the batch's plan).
    fork.placed = std::min(placed_, fork.expected);
    placed_ = 0;
    return;
  }
  if (file_) {
    if (!fork.resource) {
      fork.source = file_.get();
    } else if (file_->resourceFork(fork.resourceBytes) == kNoErr) {
      fork.source = fork.resourceBytes.get();
    }
    if (fork.source == nullptr) recordShortfall(fork);
    return;
  }
  if (!fork.node->HasFlag(kFSNodeSymbolic)) {
    recordShortfall(fork);
    return;
  }
  quillion::CatalogInfo known;
  known.dataLogicalSize = fork.node->dataActualSize;
  known.rsrcLogicalSize = fork.node->rsrcActualSize;
  auto file = std::make_unique<FS_FileWrapper>(&fork.node->fsRef, &known);
  if (!file->IsValid() || file->Open(kFSReadPermission, !fork.resource) != kNoErr) {
    recordShortfall(fork);
    return;
  }
  fork.wrapper = std::move(file);
}

void DPM_ForkReader::closeSource(Fork& fork) {
  fork.source = nullptr;
  fork.resourceBytes.reset();
  fork.wrapper.reset();
  if (!fork.resource) {
    file_.reset();
    watching_ = false;
  }
}

// Read whole through the descriptor opened at the look: the file is asked again through it.
// A size other than at the look means its bytes changed under the read. Stamps that stood
// still prove it unchanged where they are fine enough to and the file cannot change where
// this kernel does not see it; otherwise (a date moved, be it by a chmod, a touch or an edit
// whose date was set back, a file changed just before its read on a file system that keeps
// coarse times, or any file of a FUSE or network mount) the file the descriptor is open on is
// read again from its file system, never from the pages its read left in memory, and the
// bytes read must be the bytes it holds; a file system that will not let it be read so leaves
// it unproven, recorded as not read again rather than as changed, as is a file that cannot
// be asked at all by then. Its name may have moved on to another file meanwhile: the one read
// is the one asked.
void DPM_ForkReader::checkReadEnded(const Fork& fork) {
  if (fork.resource || !watching_ || file_ == nullptr || fork.source != file_.get() ||
      entryRecorded_)
    return;
  quillion::CatalogInfo now;
  if (file_->examine(now) != kNoErr) {
    // Its mount gone from under the descriptor, or its handle stale: nothing can be asked of
    // the file read, so nothing proves what was read whole, though nothing says it changed.
    // What was read was written: no zeros stand in for it. Gone from its path as well, or
    // its path not to be looked at either, the record says so by the system's reason.
    DPM_MissingData m = goneRecord(*fork.node);
    m.readBytes = m.currentBytes = fork.produced;
    m.notReadAgain = true;
    m.unproven = DPM_Unproven::kNotLookedAt;
    if (int error = 0; !lookAtPath(*fork.node, now, nullptr, &error))
      m.openError = error == 0 || error == ENOTDIR ? ENOENT : error;
    missing_.push_back(std::move(m));
    entryRecorded_ = true;
    return;
  }
  const quillion::ReadVerdict verdict = quillion::judgeRead(*opened_, now, stampsProve_);
  if (verdict == quillion::ReadVerdict::unchanged) return;
  // Its bytes to be read again from a file system whose every byte may cross a network: off
  // this thread, so that the drives are not kept waiting for a proof.
  if (verdict == quillion::ReadVerdict::compareBytes && remote_ && proveOffThread(fork, now))
    return;
  ReadAgain r;
  r.node = fork.node;
  r.expected = fork.expected;
  r.opened = *opened_;
  r.now = now;
  r.digest = digest_->value();
  r.read = verdict == quillion::ReadVerdict::compareBytes
               ? file_->digestAgain(fork.expected, r.again, fileSystems_.get())
               : quillion::FileSystemRead::fewer;
  if (recordReadAgain(r, missing_.size(), notes_.size())) entryRecorded_ = true;
}

bool DPM_ForkReader::proveOffThread(const Fork& fork, const quillion::CatalogInfo& now) {
  if (!proofs_) proofs_ = std::make_unique<DPM_ProofQueue>();
  auto r = std::make_shared<ReadAgain>();
  r->node = fork.node;
  r->expected = fork.expected;
  r->opened = *opened_;
  r->now = now;
  r->digest = digest_->value();
  r->missingAt = missing_.size();
  r->notesAt = notes_.size();
  // The proof holds the file from here on: the reader lets go of it as of any file read whole.
  r->file = std::move(file_);
  const bool queued = proofs_->add(
      [r, kinds = fileSystems_](const std::atomic<bool>& stop) {
        r->read = r->file->digestAgain(r->expected, r->again, kinds.get(), &stop);
        r->file.reset();
      },
      fork.expected);
  if (!queued) {
    file_ = std::move(r->file);
    return false;
  }
  proving_.push_back(std::move(r));
  return true;
}

bool DPM_ForkReader::recordReadAgain(const ReadAgain& r, std::size_t missingAt,
                                     std::size_t notesAt) const {
  if (r.read == quillion::FileSystemRead::whole && r.again == r.digest) {
    // Said as it happened: its path may lead to another file by now, or to none.
    if (!quillion::sameContents(r.opened, r.now))
      notes_.insert(notes_.begin() + static_cast<std::ptrdiff_t>(notesAt),
                    DPM_DatesMovedOrPathLeftLogLine(r.node->GetFullPathName(), r.opened.device,
                                                    r.opened.nodeID));
    return false;
  }
  DPM_MissingData m = goneRecord(*r.node);
  // Not read again is no change: nothing says the file moved, only nothing proves it did not.
  if (r.read == quillion::FileSystemRead::refused) {
    m.notReadAgain = true;
  } else {
    m.changedWhileRead = true;
  }
  m.expectedBytes = r.expected;
  m.readBytes = r.opened.dataLogicalSize;
  m.currentBytes = r.now.dataLogicalSize;
  missing_.insert(missing_.begin() + static_cast<std::ptrdiff_t>(missingAt), std::move(m));
  return true;
}

void DPM_ForkReader::settleProofs() const {
  if (proving_.empty()) return;
  proofs_->wait();
  // Each in the place its file holds in the table: after those recorded before its proof was
  // queued, and those of earlier proofs recorded here.
  std::size_t missingAdded = 0, notesAdded = 0;
  for (const std::shared_ptr<ReadAgain>& r : proving_) {
    const std::size_t notesBefore = notes_.size();
    if (recordReadAgain(*r, r->missingAt + missingAdded, r->notesAt + notesAdded)) ++missingAdded;
    notesAdded += notes_.size() - notesBefore;
  }
  proving_.clear();
}

void DPM_ForkReader::giveUp() {
  if (proofs_) proofs_->giveUp();
  proving_.clear();
  if (fork_.active) closeSource(fork_);
  file_.reset();
  watching_ = false;
  folder_->close();
}

const std::vector<DPM_MissingData>& DPM_ForkReader::missing() const {
  settleProofs();
  return missing_;
}

const std::vector<std::string>& DPM_ForkReader::notes() const {
  settleProofs();
  return notes_;
}

bool DPM_ForkReader::readFailedSoFar() const {
  return std::ranges::any_of(missing_, DPM_ReadFailed);
}

bool DPM_ForkReader::proving() const {
  return proofs_ && proofs_->busy();
}

// Setting, replacing or removing an attribute moves the entry's change time, and a kernel
// that has been asked for that time (as the layout did) makes the next one differ from it.
// While it stands, the resource fork is the one the layout measured and the fork's size
// need not be asked for again: most files have none, and the question is a call apiece.
// (Kernels before 6.13 keep change times to the clock tick, as they do content times:
// there a change in the tick the layout looked in can pass unseen, as a same-size rewrite
// of the data can.)
bool DPM_ForkReader::attributesAsLaidOut(const FS_Node& node, const quillion::CatalogInfo& now) {
  const quillion::CatalogDate laidOut = node.AttributeModDate();
  return node.fileMode != 0 && (laidOut.seconds != 0 || laidOut.nanoseconds != 0) &&
         now.attributeModDate.seconds == laidOut.seconds &&
         now.attributeModDate.nanoseconds == laidOut.nanoseconds;
}

// True when the entry's resource fork needs no asking: the table records none, or the
// layout's measure still stands (then put into `now`).
bool DPM_ForkReader::resourceForkKnown(const FS_FileLocTable& table, const FS_Node& node,
                                       quillion::CatalogInfo& now) {
  if (!table.rsrcIncluded) return true;
  if (!attributesAsLaidOut(node, now)) return false;
  now.rsrcLogicalSize = node.rsrcActualSize;
  return true;
}

namespace {

// Where an entry laid out as a file and now a symbolic link leads, as a reference made from
// its path would lead (links followed to the end).
bool followLink(const FS_Node& node, quillion::FileRef& target) {
  return quillion::FileRef::make(node.fsRef.path(), quillion::LinkMode::follow, target) == kNoErr &&
         target != node.fsRef;
}

}  // namespace

// The entry's path looked at by one stat: a link taken as itself as the link, any other entry
// as what its path leads to.
bool DPM_ForkReader::lookAtPath(const FS_Node& node, quillion::CatalogInfo& now,
                                quillion::FolderCursor* folder, int* error) {
  const auto asked = [error](EngineStatus s) {
    if (error) *error = s == kNoErr ? 0 : errno;
    return s == kNoErr;
  };
  if (!asked(folder != nullptr ? quillion::readEntryState(node.fsRef, now, *folder)
                               : quillion::readEntryState(node.fsRef, now)))
    return false;
  quillion::FileRef target;
  if (!now.symbolicLink || node.HasFlag(kFSNodeSymbolic) || !followLink(node, target)) return true;
  return asked(quillion::readEntryState(target, now));
}

// The entry as it is now. One with blocks to fill is opened and examined through the
// descriptor; when that fails, the path is looked at as for an entry without blocks, so
// that a file that is there but cannot be opened is told from one that is gone.
bool DPM_ForkReader::lookAt(const FS_FileLocTable& table, const FS_FileLoc& entry,
                            quillion::CatalogInfo& now, quillion::FolderCursor& folder,
                            std::unique_ptr<quillion::Fork>& file, int& openError) {
  openError = 0;
  const FS_Node& node = *entry.node;
  if (!node.IsValid() || node.fsRef.empty()) return false;
  const bool toRead = entry.dataBlocks > 0 || entry.rsrcBlocks > 0;
  if (toRead && !node.HasFlag(kFSNodeSymbolic)) {
    EngineStatus opened = quillion::Fork::openFile(node.fsRef, file, now, folder, &openError);
    quillion::FileRef target;
    // O_NOFOLLOW refuses a link at the end of the path with ELOOP.
    if (opened != kNoErr && openError == ELOOP && followLink(node, target))
      opened = quillion::Fork::openFile(target, file, now, folder, &openError);
    if (opened == kNoErr) {
      if (resourceForkKnown(table, node, now) ||
          file->resourceForkSize(now.rsrcLogicalSize) == kNoErr)
        return true;
      openError = errno;
      file.reset();
      return false;
    }
  }
  if (!lookAtPath(node, now, nullptr)) {
    openError = 0;
    return false;
  }
  // Something is there that could not be opened: a file one may not read, or no file.
  if (!S_ISREG(now.mode) || node.HasFlag(kFSNodeSymbolic)) openError = 0;
  return !table.rsrcIncluded || quillion::xattrSize(node.fsRef.path(), quillion::kResourceForkXattr,
                                                    now.rsrcLogicalSize) == kNoErr;
}

// The files from the current entry on that are worth it and whose blocks lie whole in what
// is left of the buffer, opened, examined and read at once, each straight into the place
// its data fork will take in the stream: the forks follow one another without a gap, each
// filling exactly its blocks, so that place is known before any of them is read.
void DPM_ForkReader::readAhead(const FS_FileLocTable& table) {
  ReadAhead& ahead = *ahead_;
  ahead.count = ahead.taken = 0;
  std::uint64_t offset = 0;  // from the window's start to the entry's first fork
  std::size_t place = next_;
  const std::size_t end = std::min(table.entries.size(), next_ + kReadAheadScan);
  for (; place < end && ahead.count < ahead.items.size(); ++place) {
    const FS_FileLoc& entry = table.entries[place];
    if (entry.node == nullptr) continue;  // streams nothing (startNextFork)
    const std::uint64_t forks =
        (std::uint64_t{entry.rsrcBlocks} + entry.dataBlocks) * table.blockSize;
    if (offset + forks > window_.room) break;
    if (readsAhead(entry)) {
      ahead.entries[ahead.count] = place;
      quillion::ForkBatch::Item& item = ahead.items[ahead.count++];
      item.ref = &entry.node->fsRef;
      // Named from the folder of the batch's first file, held open, as most of a batch's
      // files lie in it; the others by their whole paths.
      item.folder = ahead.count == 1 ? folder_->folderOf(*item.ref, item.name)
                                     : folder_->heldFolderOf(*item.ref, item.name);
      item.bytes = bytesToRead(entry.node->dataActualSize, entry.dataBlocks, table.blockSize);
      item.into = window_.at + offset;  // no resource fork before it
      // A file touched since the layout is read again in its turn, as it is then.
      item.expectedSize = entry.node->dataActualSize;
      item.expectedModDate = entry.node->ContentModDate();
    }
    offset += forks;
  }
  // The current entry counts as looked over even when it lies beyond the window: the next
  // one plans again.
  ahead.scannedTo = std::max(place, next_ + 1);
  // One file alone is read as cheaply in its turn.
  if (ahead.count < 2) ahead.count = 0;
  ahead.began = quillion::readStartTime();
  // A file of a file system not this machine's own is not read ahead: its stamps cannot prove
  // it, so it would be read again in its turn, where it is held open to be proven, and be
  // fetched three times in all. The file's own file system decides, asked through what the
  // batch opened: a share mounted over one file, or over a folder, inside a local tree
  // lies on another device than the folder that names it.
  quillion::FileSystemKinds* kinds = fileSystems_.get();
  ahead.batch.run(
      std::span(ahead.items.data(), ahead.count), [kinds](int fd, const struct stat& st) {
        quillion::CatalogInfo state;
        state.device = st.st_dev;
        return quillion::timeResolutionNs(state, fd, kinds) != quillion::kStampsProveNothingNs;
      });
}

// The current entry as the batch found it, when it was read ahead into the place the stream
// has reached, came back whole, and its resource fork is known without asking (the batch
// reads no attributes); otherwise the entry is looked at in its turn, and read over
// whatever part of it the batch put there.
bool DPM_ForkReader::takeReadAhead(const FS_FileLocTable& table, quillion::CatalogInfo& now) {
  if (!ahead_) ahead_ = std::make_unique<ReadAhead>();
  ReadAhead& ahead = *ahead_;
  if (!ahead.batch.available()) return false;
  if (next_ >= ahead.scannedTo) readAhead(table);
  while (ahead.taken < ahead.count && ahead.entries[ahead.taken] < next_) ++ahead.taken;
  if (ahead.taken == ahead.count || ahead.entries[ahead.taken] != next_) return false;
  const quillion::ForkBatch::Item& item = ahead.items[ahead.taken++];
  if (!item.ready || item.into != window_.at) return false;
  now = item.state;
  // Changed so shortly before the batch that a write during it could have left its stamps
  // as they were: read in its turn, where its bytes can be read again after.
  // The batch's descriptor is closed by now, and its path may lead elsewhere: a file system not
  // yet asked through a descriptor of its own is asked when the entry is read in its turn.
  const std::optional<std::int64_t> step = quillion::knownTimeResolutionNs(now, fileSystems_.get());
  if (!step || !quillion::stampsCanProve(now, ahead.began, *step)) return false;
  if (!resourceForkKnown(table, *table.entries[next_].node, now)) return false;
  placed_ = item.bytes;
  return true;
}

bool DPM_ForkReader::grewSince(const FS_FileLocTable& table, const FS_Node& node,
                               const quillion::CatalogInfo& now) {
  return now.dataLogicalSize > node.dataActualSize ||
         (table.rsrcIncluded && now.rsrcLogicalSize > node.rsrcActualSize);
}

// A link taken as itself is read as what it is now; any other entry must still be a plain
// file to be read as one.
bool DPM_ForkReader::stillAFile(const FS_Node& node, bool found, const quillion::CatalogInfo& now) {
  return found && (node.HasFlag(kFSNodeSymbolic) || S_ISREG(now.mode));
}

// The path is made only for a record: kept in the node, it would cost every file of a
// layout its length again.
DPM_MissingData DPM_ForkReader::goneRecord(FS_Node& node) {
  DPM_MissingData m;
  m.node = &node;
  m.path = node.GetFullPathName();
  m.expectedBytes = node.dataActualSize;
  return m;
}

// A file of a layout whose forks are not the sizes laid out; `now` holds its data fork's.
// A resource fork is asked for only when the file's attributes changed since the layout.
bool DPM_ForkReader::resizedRecord(const FS_FileLocTable& table, FS_Node& node,
                                   quillion::CatalogInfo& now, DPM_MissingData& out) {
  if (node.HasFlag(kFSNodeSymbolic)) return false;  // read as what it is now, whatever size
  bool resource = false;
  std::uint64_t laidOut = node.dataActualSize;
  std::uint64_t current = now.dataLogicalSize;
  if (current == laidOut && !resourceForkKnown(table, node, now) &&
      quillion::xattrSize(node.fsRef.path(), quillion::kResourceForkXattr, now.rsrcLogicalSize) ==
          kNoErr) {
    resource = true;
    laidOut = node.rsrcActualSize;
    current = now.rsrcLogicalSize;
  }
  if (current == laidOut) return false;
  out = goneRecord(node);
  out.resourceFork = resource;
  out.expectedBytes = laidOut;
  out.changed = true;
  out.currentBytes = current;
  return true;
}

namespace {

// An entry the check opens: one with blocks to fill that is read from a file of its own.
bool opensAtCheck(const FS_FileLoc& entry) {
  const FS_Node* node = entry.node;
  return node != nullptr && !node->IsISO9660ImportItem() && node->IsValid() &&
         !node->fsRef.empty() && !node->HasFlag(kFSNodeSymbolic) &&
         (entry.dataBlocks > 0 || entry.rsrcBlocks > 0);
}

// The check's quick looks are shared among at most this many threads.
constexpr std::size_t kQuickLookThreads = 4;

}  // namespace

// An entry whose open went through, looked at by one stat: as the table lays it out when it
// is a plain file of the size laid out whose resource fork needs no asking. Reads the node
// and changes nothing, so that several threads may look at once.
bool DPM_ForkReader::openedAsLaidOut(const FS_FileLocTable& table, const FS_Node& node,
                                     quillion::FolderCursor& folder) {
  quillion::CatalogInfo now;
  return quillion::readEntryState(node.fsRef, now, folder) == kNoErr && S_ISREG(now.mode) &&
         now.dataLogicalSize == node.dataActualSize && resourceForkKnown(table, node, now);
}

// The entries [begin, end) whose files are as the table lays them out, marked in `asLaidOut`:
// their opens tried a batch at a time, the first of a batch named from its folder and the
// others from it too where they lie in it (most do: the table lists the files folder by
// folder). Without a ring nothing is marked.
void DPM_ForkReader::quickLook(const FS_FileLocTable& table, quillion::ForkBatch& batch,
                               std::size_t begin, std::size_t end, std::vector<char>& asLaidOut,
                               const std::atomic<bool>* stop) {
  if (!batch.available()) return;
  quillion::FolderCursor folder;
  std::array<quillion::ForkBatch::Opening, quillion::ForkBatch::kMaxFiles> opens;
  std::array<std::size_t, quillion::ForkBatch::kMaxFiles> places{};  // their table places
  for (std::size_t place = begin; place < end;) {
    // Entries left unmarked are looked at one by one, which asks about the stop in turn.
    if (stop != nullptr && stop->load()) return;
    std::size_t count = 0;
    for (; place < end && count < opens.size(); ++place) {
      if (!opensAtCheck(table.entries[place])) continue;
      quillion::ForkBatch::Opening& open = opens[count];
      open.ref = &table.entries[place].node->fsRef;
      open.folder = count == 0 ? folder.folderOf(*open.ref, open.name)
                               : folder.heldFolderOf(*open.ref, open.name);
      places[count++] = place;
    }
    if (!batch.tryOpening(std::span(opens.data(), count))) return;
    for (std::size_t k = 0; k < count; ++k) {
      const FS_Node& node = *table.entries[places[k]].node;
      if (opens[k].error == 0 && openedAsLaidOut(table, node, folder)) asLaidOut[places[k]] = 1;
    }
  }
}

// Most files are as laid out, and for them a quick look says so: their opens are tried many
// at once, on a few threads for a long table. Every other entry gets the look of its own,
// which says why it is not, in table order.
void DPM_ForkReader::checkFiles(const FS_FileLocTable& table, DPM_FileCheck& check,
                                std::size_t entriesPerThread) {
  const std::size_t entries = table.entries.size();
  std::vector<char> asLaidOut(entries, 0);
  const std::size_t threads = std::clamp<std::size_t>(
      entries / std::max<std::size_t>(entriesPerThread, 1), 1, kQuickLookThreads);
  const std::size_t share = (entries + threads - 1) / threads;
  // A ring apiece, made here and let go only once every thread has ended: a ring's memory
  // is mapped by the kernel, and one let go while another thread maps its own could be given
  // the same addresses, which a race detector takes for the other thread's.
  const std::unique_ptr<quillion::ForkBatch[]> batches(new quillion::ForkBatch[threads]);
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t from = t * share;
    const std::size_t to = std::min(entries, from + share);
    quillion::ForkBatch& batch = batches[t];
    try {
      helpers.emplace_back([&table, &batch, from, to, &asLaidOut, stop = check.stop] {
        quickLook(table, batch, from, to, asLaidOut, stop);
      });
    } catch (const std::system_error&) {
      quickLook(table, batch, from, to, asLaidOut, check.stop);  // no thread to be had: here
    }
  }
  quickLook(table, batches[0], 0, std::min(entries, share), asLaidOut, check.stop);
  for (std::thread& helper : helpers) helper.join();

  quillion::FolderCursor folder;
  for (std::size_t place = 0; place < entries; ++place) {
    if (place % kEntriesBetweenStopChecks == 0 && check.stopAsked()) return;
    if (asLaidOut[place] == 0) checkFile(table, table.entries[place], folder, check);
  }
}

void DPM_ForkReader::checkFile(const FS_FileLocTable& table, const FS_FileLoc& entry,
                               quillion::FolderCursor& folder, DPM_FileCheck& check) {
  FS_Node* node = entry.node;
  if (node == nullptr || node->IsISO9660ImportItem()) return;
  quillion::CatalogInfo now;
  bool found = false;
  int openError = 0;
  if (entry.dataBlocks > 0 || entry.rsrcBlocks > 0) {
    std::unique_ptr<quillion::Fork> file;  // opened as the reading will open it, then let go
    found = lookAt(table, entry, now, folder, file, openError);
  } else {
    found = node->IsValid() && !node->fsRef.empty() && lookAtPath(*node, now, &folder);
  }
  DPM_MissingData resized;
  if (openError != 0 || !stillAFile(*node, found, now)) {
    DPM_MissingData m = goneRecord(*node);
    m.openError = openError;
    if (m.openError == 0) DPM_TellWhatIsThere(m);
    check.gone.push_back(std::move(m));
  } else if (resizedRecord(table, *node, now, resized)) {
    check.resized.push_back(std::move(resized));
  }
}

void DPM_ForkReader::checkEntry(const FS_FileLocTable& table, const FS_FileLoc& entry) {
  entryRecorded_ = false;
  file_.reset();
  watching_ = false;
  openError_ = 0;
  placed_ = 0;
  FS_Node* node = entry.node;
  if (node == nullptr || node->IsISO9660ImportItem()) return;
  quillion::CatalogInfo now;
  const quillion::CatalogDate began = quillion::readStartTime();
  const bool found =
      takeReadAhead(table, now) || lookAt(table, entry, now, *folder_, file_, openError_);
  if (file_) {
    *opened_ = now;
    watching_ = true;
    *digest_ = quillion::ByteDigest();
    const std::int64_t step = file_->timeResolution(now, fileSystems_.get());
    stampsProve_ = quillion::stampsCanProve(now, began, step);
    remote_ = step == quillion::kStampsProveNothingNs;
  }
  const bool plain = stillAFile(*node, found, now);
  // What decides is whether the bytes laid out can be read whole: a file of the sizes laid
  // out is written as it is, whatever its date says. One that shrank comes out short with
  // zeros after it and is recorded when its read falls short; one that grew is recorded here.
  if (plain && !grewSince(table, *node, now)) return;
  DPM_MissingData m = goneRecord(*node);
  m.openError = openError_;
  if (plain) {
    m.changed = true;
    m.readBytes = node->dataActualSize;
    m.currentBytes = now.dataLogicalSize;
  } else if (m.openError == 0) {
    m.nowType = quillion::notPlainFileType(m.path);
  }
  missing_.push_back(std::move(m));
  entryRecorded_ = true;
}

void DPM_ForkReader::recordShortfall(const Fork& fork) {
  if (entryRecorded_) return;  // the file's own record says it already
  DPM_MissingData m;
  m.node = fork.node;
  m.path = fork.node->GetFullPathName();
  m.resourceFork = fork.resource;
  m.expectedBytes = fork.expected;
  m.readBytes = fork.produced;
  if (fork.produced == 0) m.openError = openError_;
  missing_.push_back(std::move(m));
}

EngineStatus DPM_ForkReader::fill(const FS_FileLocTable& table, std::uint8_t* buffer,
                                  std::uint32_t bytes, std::uint32_t& gotBytes) {
  std::uint32_t filled = 0;
  while (filled < bytes) {
    window_ = Window{buffer + filled, bytes - filled};
    if (!fork_.active && !startNextFork(table)) {
      forgetWindow();
      gotBytes = filled;
      return kErrProducerTableEnd;
    }
    std::uint8_t* at = buffer + filled;
    std::uint32_t room = bytes - filled;
    if (fork_.placed > 0) {
      // Already here, whole: a batch reads only forks that lie whole in the window.
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, fork_.placed));
      fork_.placed = 0;
      fork_.produced += n;
      filled += n;
      at += n;
      room -= n;
    }
    const bool open = fork_.source != nullptr || fork_.wrapper != nullptr;
    if (open && fork_.produced < fork_.expected) {
      const auto want = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(room, fork_.expected - fork_.produced));
      const auto got = static_cast<std::uint32_t>(
          fork_.source != nullptr ? fork_.source->read(at, want) : fork_.wrapper->Read(at, want));
      // What the disc gets of a watched file, to be held against the file read again when
      // its stamps cannot prove it unchanged.
      if (watching_ && fork_.source == file_.get() && !fork_.resource) digest_->add(at, got);
      fork_.produced += got;
      filled += got;
      at += got;
      room -= got;
      if (got < want) recordShortfall(fork_);
      if (got == want && fork_.produced == fork_.expected) checkReadEnded(fork_);
      if (got < want || fork_.produced == fork_.expected) closeSource(fork_);
    }
    const auto zeros =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(room, fork_.allotted - fork_.produced));
    std::memset(at, 0, zeros);
    fork_.produced += zeros;
    filled += zeros;
    if (fork_.produced == fork_.allotted) {
      fork_ = Fork();
      // The last fork of the table is in: no folder of its files is held open after it.
      if (next_ >= table.entries.size()) folder_->close();
    }
  }
  forgetWindow();
  gotBytes = filled;
  return kNoErr;
}

void DPM_ForkReader::forgetWindow() {
  window_ = Window{};
  if (ahead_) ahead_->forget();
}
