// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/verifier.h"

#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "quillion/FS.h"
#include "quillion/FSFileLocList.h"
#include "quillion/GDT.h"
#include "quillion/clock.h"

namespace quillion::burn {
namespace {

// Verification reads and compares in 2048-byte blocks; verifyBlocksFor() rounds up, so 5000 bytes
// take (5000 + 2047) / 2048 = 3 blocks.
constexpr std::uint32_t kVerifyBlockBytes = 2048;
constexpr auto kVerifyRetryPause = std::chrono::milliseconds(300);
constexpr char kResourceForkAttribute[] = "user.com.apple.ResourceFork";

struct VerifyFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::uint64_t verifyBlocksFor(std::uint64_t bytes) {
  return (bytes + kVerifyBlockBytes - 1) / kVerifyBlockBytes;
}

// The resource fork of `path`, kept in an extended attribute; false when it cannot be read.
bool readResourceForkBytes(const char* path, std::string& out) {
  // The first call, with no buffer, asks only the size; if the attribute changes before the second
  // call, got differs from size and the read counts as failed.
  const ssize_t size = ::getxattr(path, kResourceForkAttribute, nullptr, 0);
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  // An empty attribute is read as an empty fork without a second call.
  if (size == 0) return true;
  const ssize_t got = ::getxattr(path, kResourceForkAttribute, out.data(), out.size());
  return got == size;
}

}  // namespace

Verifier::Verifier(BP_RuntimeSharedData* shared) : shared_(shared) {}

Verifier::~Verifier() {
  cancel();
  join();
}

void Verifier::start() {
  // run() leaves outcome_ at a final value, which this check then refuses, so a verifier starts at
  // most once.
  if (thread_.joinable() || outcome_ != VerifyOutcome::Running) return;
  if (shared_ == nullptr || shared_->numDrives == 0 || shared_->writers[0].deviceRef == 0) {
    // Nothing to read back from: the verification cannot say the disc is good.
    outcome_ = VerifyOutcome::Failed;
    return;
  }
  // Copied on the calling thread before the worker starts, so run() reads these members rather
  // than the shared record's fields.
  type_ = shared_->verifyType;
  ref_ = shared_->writers[0].deviceRef;
  useRead12_ = GDT_MediumTraitsOfProfile(shared_->writers[0].mediaProfile).dvdOrBd;
  shared_->blocksRead = 0;
  thread_ = std::thread([this] { run(); });
}

void Verifier::join() {
  if (thread_.joinable()) thread_.join();
}

// The counters come straight from the shared record; only the file title, which the worker
// rewrites, is taken under fileMutex_.
VerifyProgress Verifier::progress() const {
  VerifyProgress p;
  p.outcome = outcome();
  if (shared_) {
    p.done = shared_->blocksRead;
    p.total = shared_->totalBlocks;
  }
  std::lock_guard lock(fileMutex_);
  p.currentFile = currentFile_;
  return p;
}

void Verifier::setCurrentFile(std::uint32_t index, const char* title) {
  // Files are numbered from 1 in list order; detailed() passes 0 and no title once all have
  // matched.
  shared_->writers[0].currentProcessNodeRef = index;
  std::lock_guard lock(fileMutex_);
  currentFile_ = title ? title : "";
}

void Verifier::run() {
  disc_.assign(std::size_t{kQuickRun} * kVerifyBlockBytes, '\0');
  VerifyOutcome result = VerifyOutcome::Failed;
  // A verify type other than quick or detailed ends as Failed.
  if (type_ == kVerifyQuick)
    result = quick();
  else if (type_ == kVerifyDetailed)
    result = detailed();
  // Under endMutex_, a cancel() either lands before this, and the run ends Cancelled even when it
  // had passed, or sees the final outcome and returns false.
  std::lock_guard lock(endMutex_);
  if (cancel_) result = VerifyOutcome::Cancelled;
  BP_WriterRTInfo& first = shared_->writers[0];
  // verifyResult is 0 only for a pass; failure and cancellation both give 1.
  first.verifyResult = result == VerifyOutcome::Passed ? 0 : 1;
  // On a pass the progress is filled to the total, covering allocated blocks that no file's forks
  // count.
  if (result == VerifyOutcome::Passed) shared_->blocksRead = shared_->totalBlocks.load();
  outcome_ = result;
}

bool Verifier::cancel() {
  std::lock_guard lock(endMutex_);
  cancel_ = true;
  return outcome_ == VerifyOutcome::Running;
}

// Up to `tries` reads, with a pause before each retry; three tries mean at most two pauses. A
// false return from the pause, which is given cancel_, ends the attempts.
bool Verifier::readBlocks(std::uint32_t lba, std::uint32_t blocks, int tries) {
  for (int i = 0; i < tries; ++i) {
    if (cancel_) return false;
    if (i > 0 && !engineClock().sleepFor(kVerifyRetryPause, &cancel_)) return false;
    if (GDT_Get2048DataBlocks(ref_, disc_.data(), lba, blocks, useRead12_) == kNoErr) return true;
  }
  return false;
}

bool Verifier::waitForDrive() {
  // A drive that has just closed its session may need minutes before it reads again; the
  // runs that follow find out whether it does.
  const BP_WriterRTInfo& first = shared_->writers[0];
  // The probe reads the session's first run, clamped: 0 blocks to verify gives 1, and more than
  // kDetailedRun gives kDetailedRun.
  const std::uint32_t blocks = std::clamp<std::uint32_t>(first.totalVerifyBlks, 1, kDetailedRun);
  (void)readBlocks(first.startVerifyLBA, blocks, kReadTries);
  return !cancel_;
}

VerifyOutcome Verifier::quick() {
  const BP_WriterRTInfo& first = shared_->writers[0];
  const std::uint32_t total = first.totalVerifyBlks;
  // Published before the zero check, so progress shows an empty total for an empty session.
  shared_->totalBlocks = total;
  if (total == 0) return VerifyOutcome::Failed;
  if (!waitForDrive()) return VerifyOutcome::Cancelled;
  std::uint32_t lba = first.startVerifyLBA;
  for (std::uint32_t left = total; left > 0;) {
    // Runs of at most kQuickRun blocks, the size of the read buffer; the last run takes what is
    // left.
    const std::uint32_t n = std::min(left, kQuickRun);
    if (!readBlocks(lba, n, kReadTries))
      return cancel_ ? VerifyOutcome::Cancelled : VerifyOutcome::Failed;
    shared_->blocksRead += n;
    lba += n;
    left -= n;
  }
  return VerifyOutcome::Passed;
}

VerifyOutcome Verifier::compareFork(std::uint64_t size,
                                    const std::function<std::size_t(char*, std::size_t)>& read,
                                    std::uint32_t lba, std::uint32_t blocks) {
  // A file that grew since the burn cannot match what was written.
  if (verifyBlocksFor(size) > blocks) return VerifyOutcome::Failed;
  std::string file(std::size_t{kDetailedRun} * kVerifyBlockBytes, '\0');
  std::uint64_t left = size;
  while (left > 0) {
    if (cancel_) return VerifyOutcome::Cancelled;
    // Blocks covering the bytes left, capped at kDetailedRun: with 5000 bytes left, n is 3.
    const auto n =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(verifyBlocksFor(left), kDetailedRun));
    // One try per run: only the probe and the quick pass retry.
    if (!readBlocks(lba, n, 1)) return cancel_ ? VerifyOutcome::Cancelled : VerifyOutcome::Failed;
    // Only the fork's own bytes are compared, not the padding of its last block: for 5000 bytes,
    // want is 5000 of the 6144 read.
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(left, std::uint64_t{n} * kVerifyBlockBytes));
    // A short read, as from a file that shrank since the burn, fails the fork.
    if (read(file.data(), want) != want) return VerifyOutcome::Failed;
    if (std::memcmp(file.data(), disc_.data(), want) != 0) return VerifyOutcome::Failed;
    shared_->blocksRead += n;
    lba += n;
    left -= want;
  }
  // The fork's blocks beyond its bytes count as done, so each fork counts its whole size.
  shared_->blocksRead += static_cast<std::uint32_t>(blocks - verifyBlocksFor(size));
  return VerifyOutcome::Passed;
}

VerifyOutcome Verifier::detailed() {
  FS_FileLocList* list = shared_->fileLocList;
  // The list's block must be a whole multiple of 2048 bytes; a 4096-byte block gives unit 2, so
  // each list block is read as two.
  if (list == nullptr || list->blockSize < kVerifyBlockBytes ||
      list->blockSize % kVerifyBlockBytes != 0)
    return VerifyOutcome::Failed;
  const std::uint32_t unit = list->blockSize / kVerifyBlockBytes;
  // The total counts every allocated block in 2048-byte units, not only the files' blocks.
  shared_->totalBlocks = unit * list->allocatedBlocks;
  if (!waitForDrive()) return VerifyOutcome::Cancelled;
  const FS_FileLocListEntry* entries = FS_FileLocListEntries(list);
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const FS_FileLocListEntry& e = entries[i];
    const char* path = GetFullPathNameNode(e.node);
    setCurrentFile(i + 1, GetTitleNode(e.node));
    if (e.dataBlocks > 0) {
      std::unique_ptr<std::FILE, VerifyFileCloser> file(path ? std::fopen(path, "rb") : nullptr);
      std::error_code ec;
      // The size is the file's now, so a file changed since the burn fails in compareFork() or at
      // the comparison.
      const std::uint64_t size = path ? std::filesystem::file_size(path, ec) : 0;
      if (!file || ec) return VerifyOutcome::Failed;
      const auto read = [&file](char* to, std::size_t n) {
        return std::fread(to, 1, n, file.get());
      };
      const VerifyOutcome fork = compareFork(size, read, e.dataLBA, e.dataBlocks * unit);
      if (fork != VerifyOutcome::Passed) return fork;
    }
    if (e.rsrcBlocks > 0) {
      std::string bytes;
      if (!path || !readResourceForkBytes(path, bytes)) return VerifyOutcome::Failed;
      std::size_t at = 0;
      // Hands out the attribute's bytes in order, fewer than asked once it nears the end.
      const auto read = [&bytes, &at](char* to, std::size_t n) {
        const std::size_t k = std::min(n, bytes.size() - at);
        std::memcpy(to, bytes.data() + at, k);
        at += k;
        return k;
      };
      const VerifyOutcome fork = compareFork(bytes.size(), read, e.rsrcLBA, e.rsrcBlocks * unit);
      if (fork != VerifyOutcome::Passed) return fork;
    }
  }
  setCurrentFile(0, nullptr);
  return VerifyOutcome::Passed;
}

std::string verificationLogLine(std::uint32_t verifyType, VerifyOutcome outcome) {
  // Any type other than detailed is logged as Quick, and any outcome other than a pass or a cancel
  // as Failed.
  const std::string kind = verifyType == kVerifyDetailed ? "Detailed" : "Quick";
  const char* verdict = outcome == VerifyOutcome::Passed      ? "Successful"
                        : outcome == VerifyOutcome::Cancelled ? "Cancelled"
                                                              : "Failed";
  return kind + " Verification " + verdict + "!\r\r";
}

}  // namespace quillion::burn
