// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/tracks/dpm_image_file_track.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DPMs/tracks/sector_cut.h"
#include "image/cd_image_file.h"

namespace {
constexpr std::uint32_t kMode2SubHeaderBytes = 8;
}  // namespace

DPM_ImageFileTrack::DPM_ImageFileTrack(CDImageFile* image, std::uint16_t track)
    : image_(image), track_(track) {}

void DPM_ImageFileTrack::SetFilterTo2048(bool) {
  filter2048_ = true;
  filter2332_ = false;
  blockSize = 2048;
}

void DPM_ImageFileTrack::SetFilterTo2332(bool) {
  filter2332_ = true;
  filter2048_ = false;
  blockSize = 2332;
}

std::uint32_t DPM_ImageFileTrack::PrepareAll(std::uint16_t* size, DPM_ProgressProc, void*) {
  if (image_ == nullptr) return 0;
  WLTTRACK info;
  if (image_->GetTrackInfo(track_, &info) != kNoErr || info.blockSize == 0) return 0;
  laidOut_ = info;
  storedBlockSize_ = info.blockSize;
  dataOffset_ = info.dataOffset;
  present_ = static_cast<std::uint32_t>(info.dataLength / info.blockSize);
  totalBlocks = present_;
  if (!filter2048_ && !filter2332_) blockSize = storedBlockSize_;
  // A filter cuts what the stored block holds; it cannot make a block larger.
  if (blockSize > storedBlockSize_ ||
      (filter2048_ && kMode2SubHeaderBytes + 2048 > storedBlockSize_)) {
    return 0;
  }
  if (size != nullptr) *size = static_cast<std::uint16_t>(blockSize);
  delivered_ = 0;
  readBlocks_ = 0;
  opened_ = false;
  prepared_.take(image_->ReadDescriptor());
  missing_.clear();
  readNotes_.clear();
  proofOwed_ = false;
  readEnded_ = false;
  otherSizeAtEnd_ = false;
  return totalBlocks;
}

// The image's size and table gave the copy its layout: written over since by one of another
// size, or of its size with another table for this track, it would be written as neither
// image, so it is no more to be written than one cut short. Its table is read again only once
// its stamps have moved.
void DPM_ImageFileTrack::CheckFiles(DPM_FileCheck& check) const {
  WLTTRACK info;
  std::uint64_t now = 0;
  if (image_ == nullptr || delivered_ != 0 || image_->GetTrackInfo(track_, &info) != kNoErr ||
      !image_->SizeNow(now))
    return;
  const std::uint64_t end = info.dataOffset + std::uint64_t{present_} * storedBlockSize_;
  const std::uint64_t then = prepared_.bytesThen();
  const int fd = image_->ReadDescriptor();
  if (now >= end && then != 0 &&
      (now != then || (prepared_.movedNow(fd) && !tableStands()))) {
    DPM_MissingData m = prepared_.changedRecord(fd, image_->Path(), DPM_MissingKind::kFileData);
    m.expectedBytes = std::uint64_t{present_} * storedBlockSize_;
    check.gone.push_back(std::move(m));
    return;
  }
  if (now >= end) return;
  DPM_MissingData m;
  m.path = image_->Path();
  m.expectedBytes = end;
  m.changed = true;
  m.currentBytes = now;
  check.gone.push_back(std::move(m));
}

// The blocks as stored are handed to the watch too, so that the bytes the track took can
// prove the image unchanged when its dates move during the read.
std::uint32_t DPM_ImageFileTrack::readFromImage(std::uint8_t* out, std::uint32_t blocks) {
  const std::uint64_t at = dataOffset_ + std::uint64_t{readBlocks_} * storedBlockSize_;
  if (storedBlockSize_ == blockSize) {
    const std::uint32_t read = image_->ReadData(out, blocks);
    watch_.read(at, out, std::size_t{read} * storedBlockSize_);
    return read;
  }
  std::vector<std::uint8_t> sector(storedBlockSize_);
  const std::uint32_t offset = filter2048_ ? kMode2SubHeaderBytes : 0;
  std::uint32_t read = 0;
  while (read < blocks && image_->ReadData(sector.data(), 1) == 1) {
    watch_.read(at + std::uint64_t{read} * storedBlockSize_, sector.data(), storedBlockSize_);
    std::memcpy(out + std::size_t{read} * blockSize, sector.data() + offset, blockSize);
    ++read;
  }
  return read;
}

EngineStatus DPM_ImageFileTrack::NextBlocks(void* buffer, std::uint32_t bufferBytes,
                                            std::uint32_t maxBlocks, std::uint32_t* gotBlocks) {
  if (image_ == nullptr || buffer == nullptr || maxBlocks == 0 || gotBlocks == nullptr) {
    return kErrBadArgument;
  }
  *gotBlocks = 0;
  if (storedBlockSize_ == 0) return kErrProducerNoSource;
  if (!opened_) {
    std::uint32_t stored = 0;
    if (image_->OpenTrack(track_, &stored) != present_ || stored != storedBlockSize_) {
      return kErrSourceRead;
    }
    opened_ = true;
    // The image opened when the copy was laid out, whatever stands at its path now. Every
    // stored block the track takes goes to the watch, in one run.
    prepared_.movedSince(image_->ReadDescriptor());
    watch_.start(image_->ReadDescriptor(), image_->Path(), DPM_ReadWatch::Reads::kEveryByte);
  }
  const std::uint32_t n = std::min({maxBlocks, totalBlocks - delivered_, bufferBytes / blockSize});
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint32_t fromImage = delivered_ < present_ ? std::min(n, present_ - delivered_) : 0;
  // Once the image has fallen short it is not read again: what it might give later would no
  // longer be in its place.
  const std::uint32_t read = missing_.empty() ? readFromImage(out, fromImage) : 0;
  readBlocks_ += read;
  if (read < fromImage && missing_.empty()) {
    // Written over by a shorter one since the copy was laid out, the image lost nothing: it
    // was replaced.
    DPM_MissingData m = prepared_.moved()
                            ? prepared_.changedRecord(image_->ReadDescriptor(), image_->Path(),
                                                      DPM_MissingKind::kFileData)
                            : DPM_MissingData{};
    m.path = image_->Path();
    m.expectedBytes = std::uint64_t{present_} * storedBlockSize_;
    if (!m.changedWhileRead) m.readBytes = std::uint64_t{readBlocks_} * storedBlockSize_;
    missing_.push_back(std::move(m));
    prepared_.fellShort(image_->ReadDescriptor(), watch_.holdsWhatWasTaken());
  }
  // Blocks beyond what the image gave, or holds (the total was raised), are zeros.
  std::memset(out + std::size_t{read} * blockSize, 0, std::size_t{n - read} * blockSize);
  delivered_ += n;
  *gotBlocks = n;
  // Proven as it stood when its last block was taken: a change after that reaches no block.
  if (readBlocks_ >= present_ && missing_.empty() && !readEnded_) {
    readEnded_ = true;
    watch_.end();
    // The watch began at the first block; a file written over between the copy's layout and
    // then is told by its size, which the image's blocks and table were laid out from.
    struct stat st {};
    otherSizeAtEnd_ = (::fstat(image_->ReadDescriptor(), &st) == 0 &&
                       static_cast<std::uint64_t>(st.st_size) != prepared_.bytesThen()) ||
                      (prepared_.moved() && !tableStands());
  }
  if (delivered_ == totalBlocks && missing_.empty()) {
    proofOwed_ = true;
    // A proof still being read off this thread is told once it is in (MissingData()).
    if (!watch_.proving()) settleProof();
  }
  return kNoErr;
}

bool DPM_ImageFileTrack::tableStands() const {
  // Read again through what the track holds open, whatever stands at its path now.
  CDImageFile again(false);
  const std::string held = "/proc/self/fd/" + std::to_string(image_->ReadDescriptor());
  WLTTRACK now;
  if (again.Open(held.c_str(), false) != kNoErr || again.GetTrackInfo(track_, &now) != kNoErr)
    return false;
  return now.trackType == laidOut_.trackType && now.blockSize == laidOut_.blockSize &&
         now.startBlock == laidOut_.startBlock && now.pregap == laidOut_.pregap &&
         now.dataOffset == laidOut_.dataOffset && now.dataLength == laidOut_.dataLength;
}

void DPM_ImageFileTrack::settleProof() const {
  if (!std::exchange(proofOwed_, false)) return;
  if (std::optional<DPM_MissingData> m = watch_.finish(DPM_MissingKind::kFileData, readNotes_)) {
    m->expectedBytes = std::uint64_t{present_} * storedBlockSize_;
    missing_.push_back(std::move(*m));
  } else if (otherSizeAtEnd_) {
    DPM_MissingData changed = prepared_.changedRecord(image_->ReadDescriptor(), image_->Path(),
                                                      DPM_MissingKind::kFileData);
    changed.expectedBytes = std::uint64_t{present_} * storedBlockSize_;
    missing_.push_back(std::move(changed));
  }
}

const std::vector<DPM_MissingData>& DPM_ImageFileTrack::MissingData() const {
  settleProof();
  if (image_ != nullptr)
    for (DPM_MissingData& m : missing_) prepared_.tellRewritten(image_->ReadDescriptor(), m);
  return missing_;
}

const std::vector<std::string>& DPM_ImageFileTrack::ReadNotes() const {
  settleProof();
  return readNotes_;
}

bool DPM_ImageFileTrack::ReadProofPending() const {
  return watch_.proving();
}

void DPM_ImageFileTrack::GiveUpReadProofs() {
  watch_.giveUp();
}
