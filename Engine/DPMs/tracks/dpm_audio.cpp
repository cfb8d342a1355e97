// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/tracks/dpm_audio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "DPMs/audio/mp3_reader.h"
#include "platform/file/read_proof.h"

namespace {
constexpr std::uint64_t kAudioTrackRate = 44'100;
constexpr std::uint64_t kAudioTrackFrameBytes = 4;
}  // namespace

DPM_Audio_Base::DPM_Audio_Base(std::string path, float gain) : path_(std::move(path)), gain_(gain) {
  blockSize = kBlockBytes;
  openStatus_ = DPM_Audio_Base::Init();
}

DPM_Audio_Base::~DPM_Audio_Base() {
  DPM_Audio_Base::Term();
}

EngineStatus DPM_Audio_Base::Init() {
  if (path_.empty()) return openStatus_ = kErrProducerNoPath;
  if (reader_ == nullptr) {
    // The reader keeps a descriptor of its own on this opening. On a mount whose pages may
    // have to be fetched again, the preparation's look at the file's start fetches that alone:
    // the track's read and the read that proves it are then all the file is fetched whole,
    // whether or not memory keeps the pages of the look until the track is written.
    // A plain MP3's listing of its frames reads it whole, though: from its file system, its
    // pages dropped first, so that the track's own read, from there too, is proven by it.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    listedFromFileSystem_ =
        quillion::fetchOnlyWhatIsRead(fd) && quillion::nextReadsFromFileSystem(fd);
    reader_ = fd >= 0 ? initAudioOpen(fd, path_.c_str()) : initAudio(path_.c_str());
    if (fd >= 0) ::close(fd);
  }
  return openStatus_ = isValidAudioFile(reader_) ? EngineStatus{kNoErr} : reader_->openStatus();
}

void DPM_Audio_Base::Term() {
  termAudio(reader_);
  reader_ = nullptr;
}

std::uint32_t DPM_Audio_Base::PrepareAll(std::uint16_t* size, DPM_ProgressProc, void*) {
  if (size == nullptr) return 0;
  *size = kBlockBytes;
  if (!isValidAudioFile(reader_)) return 0;
  // The file the track is prepared from is the one its reader holds open, whatever stands at
  // its path by now: a file renamed over it since it was opened is a change to be told.
  preparedFrom_ = stampOf(reader_->descriptor());
  prepared_.take(reader_->descriptor());
  const std::uint64_t frames = GetMP3FrameCount(reader_);
  const std::uint64_t rate = GetMP3TrackRate(reader_);
  if (rate == 0) return 0;
  const std::uint64_t cdFrames = rate == kAudioTrackRate ? frames : frames * kAudioTrackRate / rate;
  const std::uint64_t blocks = std::max<std::uint64_t>(
      (cdFrames * kAudioTrackFrameBytes + kBlockBytes - 1) / kBlockBytes, kMinimumBlocks);
  totalBlocks = static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks, 0xFFFFFFFFu));
  owed_ = totalBlocks;
  soundBytes_ = cdFrames * kAudioTrackFrameBytes;
  decodedBytes_ = 0;
  missing_.clear();
  readNotes_.clear();
  proofOwed_ = false;
  soundGoesOn_ = false;
  return totalBlocks;
}

void DPM_Audio_Base::applyGain(std::uint8_t* pcm, std::size_t bytes) const {
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    std::int16_t sample = 0;
    std::memcpy(&sample, pcm + i, 2);
    const float scaled = std::trunc(static_cast<float>(sample) * gain_);
    const float clipped = std::clamp(scaled, -32768.0f, 32767.0f);
    sample = static_cast<std::int16_t>(clipped);
    std::memcpy(pcm + i, &sample, 2);
  }
}

void DPM_Audio_Base::recordMissing() {
  if (!missing_.empty()) return;
  // Written over since the track was laid out for it: the sound it no longer gives was
  // replaced, not lost.
  if (prepared_.moved()) {
    recordChanged();
    return;
  }
  DPM_MissingData m;
  m.path = path_;
  m.kind = DPM_MissingKind::kAudio;
  m.expectedBytes = soundBytes_;
  m.readBytes = decodedBytes_;
  missing_.push_back(std::move(m));
  prepared_.fellShort(SourceDescriptor(), watch_.holdsWhatWasTaken());
}

EngineStatus DPM_Audio_Base::NextBlocks(void* buffer, std::uint32_t bufferBytes,
                                        std::uint32_t maxBlocks, std::uint32_t* gotBlocks) {
  if (gotBlocks == nullptr) return kErrBadArgument;
  *gotBlocks = 0;
  const std::uint32_t n = std::min({owed_, maxBlocks, bufferBytes / kBlockBytes});
  if (n == 0) return kNoErr;
  if (buffer == nullptr) return kErrBadArgument;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t have = 0;
  if (missing_.empty() && decodedBytes_ == 0 && owed_ == totalBlocks) startWatch();
  // Once the file has failed it is not asked again: what it might give later would no longer
  // be in its place.
  const bool failed = !missing_.empty();
  // Once the whole sound measured is decoded the file is not asked again: its read is over.
  if (!failed && decodedBytes_ < soundBytes_) {
    std::int32_t bytes = 0;
    const EngineStatus s = GetNextCDDABlock(reader_, n, out, &bytes, false);
    have = bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
    if (gain_ != 1.0f) applyGain(out, have);
    decodedBytes_ += have;
    if (s != kNoErr) recordMissing();
    // Proven as it stood when its last byte was taken: a change after that reaches no block.
    // Whether its sound goes on is asked first, so that the bytes that takes are watched too.
    if (decodedBytes_ >= soundBytes_ && missing_.empty()) {
      soundGoesOn_ = reader_ != nullptr && reader_->soundGoesOn();
      watch_.end();
    }
  }
  // What the file gave ends in a part block; the source's end, or its failure, in silence up
  // to the prepared length.
  std::uint32_t got = n;
  if (have > 0 && missing_.empty())
    got = static_cast<std::uint32_t>((have + kBlockBytes - 1) / kBlockBytes);
  std::memset(out + have, 0, std::size_t{got} * kBlockBytes - have);
  owed_ -= got;
  *gotBlocks = got;
  // The whole track handed out from a file that moved meanwhile holds some of its sound as it
  // was and some as it became.
  // A file whose sound goes on past the track's end was written over by a longer one since the
  // track was laid out for it: the track holds its start, cut.
  if (owed_ == 0 && missing_.empty()) {
    proofOwed_ = true;
    // A proof still being read off this thread is told once it is in (MissingData()).
    if (!watch_.proving()) settleProof();
  }
  return kNoErr;
}

void DPM_Audio_Base::recordChanged() const {
  DPM_MissingData m =
      prepared_.changedRecord(reader_ != nullptr ? reader_->descriptor() : -1, path_,
                              DPM_MissingKind::kAudio);
  m.expectedBytes = soundBytes_;
  missing_.push_back(std::move(m));
}

void DPM_Audio_Base::settleProof() const {
  if (!std::exchange(proofOwed_, false)) return;
  if (std::optional<DPM_MissingData> m = watch_.finish(DPM_MissingKind::kAudio, readNotes_)) {
    m->expectedBytes = soundBytes_;
    missing_.push_back(std::move(*m));
  } else if (soundGoesOn_) {
    recordChanged();
  }
}

const std::vector<DPM_MissingData>& DPM_Audio_Base::MissingData() const {
  settleProof();
  for (DPM_MissingData& m : missing_) prepared_.tellRewritten(SourceDescriptor(), m);
  return missing_;
}

const std::vector<std::string>& DPM_Audio_Base::ReadNotes() const {
  settleProof();
  return readNotes_;
}

bool DPM_Audio_Base::ReadProofPending() const {
  return watch_.proving();
}

void DPM_Audio_Base::GiveUpReadProofs() {
  watch_.giveUp();
}

int DPM_Audio_Base::SourceDescriptor() const {
  return reader_ != nullptr ? reader_->descriptor() : -1;
}

void DPM_Audio_Base::startWatch() {
  // The file the track was prepared from, as the reader holds it open: whatever stands at its
  // path now is not the track's.
  if (reader_ == nullptr) {
    watch_.start(path_);
    return;
  }
  const int fd = reader_->descriptor();
  prepared_.movedSince(fd);
  // The track's read is the file's whole read: read ahead again.
  quillion::fetchAheadAgain(fd);
  // The sound is decoded afresh from here on, every byte the decoder takes handed to the
  // watch: a file too large to be digested now is proven by them when its dates move.
  // One whose listing read it whole from its file system, read so again now, is proven by
  // that listing: fetched twice in all.
  const std::optional<std::uint64_t> listed =
      listedFromFileSystem_ ? reader_->listedDigest() : std::nullopt;
  const bool fresh = listed && quillion::nextReadsFromFileSystem(fd);
  watch_.start(fd, path_, DPM_ReadWatch::Reads::kEveryByte);
  if (fresh) watch_.readBefore(*listed);
  const bool seen = reader_->decodeAfreshSeen(
      [this](std::uint64_t offset, const void* data, std::size_t bytes) {
        watch_.read(offset, data, bytes);
      });
  // The decoder as it was reads unseen (the file cannot be opened again): what the attempt
  // handed on proves nothing of it.
  if (!seen) {
    watch_.start(fd, path_);
    return;
  }
  // The track's room was measured in the file's own sample frames at its own rate: a file
  // written over since by one of another format, whatever its size, decodes to sound of
  // another length, which no track laid out for the old one holds. Its sound is not asked
  // for: the track is silence, and the file is named as changed.
  if (!reader_->formatAsOpened()) recordChanged();
}

std::optional<DPM_Audio_Base::FileStamp> DPM_Audio_Base::stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stampOf(st);
}

std::optional<DPM_Audio_Base::FileStamp> DPM_Audio_Base::stampOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return stampOf(st);
}

std::optional<DPM_Audio_Base::FileStamp> DPM_Audio_Base::stampOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::uint64_t DPM_Audio_Base::SourceFrames() const {
  return GetMP3FrameCount(reader_);
}

std::uint32_t DPM_Audio_Base::SourceRate() const {
  return GetMP3TrackRate(reader_);
}

void DPM_Audio_Base::CheckFiles(DPM_FileCheck& check) const {
  if (!preparedFrom_) return;
  const std::optional<FileStamp> now = stampOf(path_);
  if (now == preparedFrom_) return;
  DPM_MissingData m;
  m.path = path_;
  m.kind = DPM_MissingKind::kAudio;
  m.expectedBytes = preparedFrom_->bytes;
  if (!now) {
    DPM_TellWhatIsThere(m);
    check.gone.push_back(std::move(m));
    return;
  }
  // Written to, or replaced: its sound is measured again, whatever its size.
  m.changed = true;
  m.currentBytes = now->bytes;
  check.resized.push_back(std::move(m));
}
