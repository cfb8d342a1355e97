// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/tracks/dpm_raw_data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "DPMs/tracks/sector_cut.h"

namespace {

constexpr std::uint32_t kRawSector = 2352;
constexpr std::uint32_t kUserDataSector = 2048;
constexpr std::uint32_t kRawUserDataAt = 16;

// Reads until `length` bytes, the end of the file or an error; answers the count.
std::size_t readFully(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

DPM_RawDataFile::DPM_RawDataFile(const std::string& path, std::uint32_t size, std::uint32_t blocks,
                                 std::uint64_t startOffset, std::uint32_t sourceBlockSize)
    : path_(path), position_(startOffset), startOffset_(startOffset),
      sourceBlockSize_(sourceBlockSize) {
  blockSize = size;
  totalBlocks = blocks;
  const bool deviceNode = path.rfind("/dev/", 0) == 0;
  // A device's size is not in its catalog entry, so its blocks must be given.
  if (deviceNode && (startOffset != 0 || blocks == 0)) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  const bool usable =
      ::fstat(fd, &st) == 0 && (deviceNode ? S_ISBLK(st.st_mode) : S_ISREG(st.st_mode));
  if (!usable) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  if (!deviceNode) {
    plainFile_ = true;
    openedBytes_ = static_cast<std::uint64_t>(st.st_size);
    prepared_.take(fd_);
  }
  if (blocks == 0 && !deviceNode && unit() != 0) {
    const std::uint64_t size64 = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t bytes = size64 > startOffset ? size64 - startOffset : 0;
    const std::uint64_t count = (bytes + unit() - 1) / unit();
    totalBlocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFu));
    expectedBytes_ = std::min<std::uint64_t>(bytes, std::uint64_t{totalBlocks} * unit());
  } else {
    expectedBytes_ = std::uint64_t{totalBlocks} * unit();
  }
}

DPM_RawDataFile::~DPM_RawDataFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint32_t DPM_RawDataFile::unit() const {
  if (sourceBlockSize_ == kRawSector || sourceBlockSize_ == kUserDataSector)
    return sourceBlockSize_;
  return blockSize;
}

bool DPM_RawDataFile::servable() const {
  if (blockSize == 0) return false;
  if (sourceBlockSize_ == kRawSector) return blockSize <= kRawSector;
  // Sectors of user data alone hold no more than a block of it, or a Form 1 block's share.
  if (sourceBlockSize_ == kUserDataSector)
    return blockSize == kUserDataSector || blockSize == quillion::kForm1HostBytes;
  return true;
}

std::uint32_t DPM_RawDataFile::PrepareAll(std::uint16_t* size, DPM_ProgressProc, void*) {
  if (fd_ < 0) return 0;
  if (size != nullptr) {
    if (*size != 0) {
      blockSize = *size;
    } else {
      *size = static_cast<std::uint16_t>(blockSize);
    }
  }
  if (!servable()) return 0;
  owed_ = totalBlocks;
  return totalBlocks;
}

void DPM_RawDataFile::SetTotalBlocks(std::uint32_t blocks) {
  const std::uint64_t bytes = std::uint64_t{blocks} * unit();
  expectedBytes_ = blocks > totalBlocks ? bytes : std::min(expectedBytes_, bytes);
  totalBlocks = blocks;
  owed_ = blocks > delivered_ ? blocks - delivered_ : 0;
}

// Only what the file held when it was opened counts: a track that was to read past its end
// (a last part block) is completed with zeros as it always was. A track that takes the file to
// its end was laid out by the file's size then: grown since, the file would be written cut, so
// it is no more to be written than one cut short.
void DPM_RawDataFile::CheckFiles(DPM_FileCheck& check) const {
  struct stat st {};
  if (fd_ < 0 || openedBytes_ == 0 || ::fstat(fd_, &st) != 0) return;
  const std::uint64_t toRead = expectedBytes_ > consumed_ ? expectedBytes_ - consumed_ : 0;
  const std::uint64_t end = std::min(openedBytes_, position_ + toRead);
  const auto now = static_cast<std::uint64_t>(st.st_size);
  if (takesFileToItsEnd() && now > openedBytes_) {
    DPM_MissingData m = prepared_.changedRecord(fd_, path_, DPM_MissingKind::kFileData);
    m.expectedBytes = expectedBytes_;
    check.gone.push_back(std::move(m));
    return;
  }
  if (now >= end) return;
  DPM_MissingData m;
  m.path = path_;
  m.expectedBytes = end;
  m.changed = true;
  m.currentBytes = now;
  check.gone.push_back(std::move(m));
}

bool DPM_RawDataFile::takesFileToItsEnd() const {
  return openedBytes_ != 0 && startOffset_ + expectedBytes_ >= openedBytes_;
}

bool DPM_RawDataFile::grewSincePrepared() const {
  struct stat st {};
  return takesFileToItsEnd() && prepared_.moved() && ::fstat(fd_, &st) == 0 &&
         static_cast<std::uint64_t>(st.st_size) > openedBytes_;
}

EngineStatus DPM_RawDataFile::NextBlocks(void* buffer, std::uint32_t bufferBytes,
                                         std::uint32_t maxBlocks, std::uint32_t* gotBlocks) {
  if (gotBlocks != nullptr) *gotBlocks = 0;
  if (buffer == nullptr || gotBlocks == nullptr) return kErrOutOfMemory;
  if (fd_ < 0) return kErrProducerNoSource;
  const std::uint32_t u = unit();
  if (u == 0) return kErrProducerNoSource;
  // A block handed out may be larger than the source's share of it (Form 1 made whole).
  const std::uint32_t n = std::min({owed_, maxBlocks, bufferBytes / std::max(u, blockSize)});
  if (n == 0) return kNoErr;
  auto* out = static_cast<std::uint8_t*>(buffer);
  if (delivered_ == 0) {
    // The file opened when the track was laid out, whatever stands at its path now. Every
    // byte the track takes goes to the watch, in one run.
    prepared_.movedSince(fd_);
    grew_ = false;
    watch_.start(fd_, path_, DPM_ReadWatch::Reads::kEveryByte);
  }
  const std::size_t want = std::size_t{n} * u;
  // Bytes past what the track should hold are not the track's: a larger file is cut.
  const std::size_t allowed = static_cast<std::size_t>(
      std::min<std::uint64_t>(want, expectedBytes_ > consumed_ ? expectedBytes_ - consumed_ : 0));
  const std::size_t got = readFully(fd_, position_, out, allowed);
  watch_.read(position_, out, got);
  std::memset(out + got, 0, want - got);
  // Past an unreadable stretch too, so that every later block stays in its place.
  position_ += allowed;
  consumed_ += allowed;
  readBytes_ += got;
  if (got < allowed && missing_.empty()) {
    // Written over by a shorter one since the track was laid out, the file lost nothing: it
    // was replaced.
    DPM_MissingData m = prepared_.moved()
                            ? prepared_.changedRecord(fd_, path_, DPM_MissingKind::kFileData)
                            : DPM_MissingData{};
    m.path = path_;
    m.expectedBytes = expectedBytes_;
    if (!m.changedWhileRead) m.readBytes = readBytes_;
    missing_.push_back(m);
    prepared_.fellShort(fd_, watch_.holdsWhatWasTaken());
  }
  if (u == kUserDataSector && blockSize == quillion::kForm1HostBytes) {
    quillion::widenToForm1(out, n);
  } else if (u != blockSize) {
    quillion::cutSectors(out, n, u, kRawUserDataAt, blockSize);
  }
  owed_ -= n;
  delivered_ += n;
  *gotBlocks = n;
  // Proven as it stood when its last byte was taken: a change after that reaches no block;
  // so is whether it had grown past a track that took it to its end.
  if (consumed_ >= expectedBytes_ && missing_.empty()) {
    grew_ = grewSincePrepared();
    watch_.end();
  }
  if (owed_ == 0 && missing_.empty()) {
    proofOwed_ = true;
    // A proof still being read off this thread is told once it is in (MissingData()).
    if (!watch_.proving()) settleProof();
  }
  return kNoErr;
}

void DPM_RawDataFile::settleProof() const {
  if (!std::exchange(proofOwed_, false)) return;
  if (std::optional<DPM_MissingData> m = watch_.finish(DPM_MissingKind::kFileData, readNotes_)) {
    m->expectedBytes = expectedBytes_;
    missing_.push_back(std::move(*m));
  } else if (grew_) {
    DPM_MissingData changed = prepared_.changedRecord(fd_, path_, DPM_MissingKind::kFileData);
    changed.expectedBytes = expectedBytes_;
    missing_.push_back(std::move(changed));
  }
}

const std::vector<DPM_MissingData>& DPM_RawDataFile::MissingData() const {
  settleProof();
  for (DPM_MissingData& m : missing_) prepared_.tellRewritten(fd_, m);
  return missing_;
}

const std::vector<std::string>& DPM_RawDataFile::ReadNotes() const {
  settleProof();
  return readNotes_;
}

bool DPM_RawDataFile::ReadProofPending() const {
  return watch_.proving();
}

void DPM_RawDataFile::GiveUpReadProofs() {
  watch_.giveUp();
}
