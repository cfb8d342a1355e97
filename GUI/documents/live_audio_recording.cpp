// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/live_audio_recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace quillion::live {

namespace {

// Writes big-endian, as AIFF requires: 0x0001F400 becomes 00 01 F4 00.
void putU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Writes big-endian, high byte first.
void putU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Copies exactly four characters and no terminator.
void putTag(std::uint8_t* p, const char* tag) {
  std::copy(tag, tag + 4, p);
}

// The writer thread sleeps this long between drains of the ring.
constexpr auto kWriterIdle = std::chrono::milliseconds(10);

}  // namespace

// Negative use counts as zero. With 351,000 frames on the disc and 300,000 used, 51,000 are left
// and the limit is 680 s. With 350,500 used, only 500 are left, which is under 750, so the
// recording is refused and maxSeconds stays 0.
DiscRoom discRoom(std::int64_t usedFrames, std::int64_t discFrames) {
  DiscRoom room;
  const std::int64_t used = std::max<std::int64_t>(usedFrames, 0);
  room.restFrames = std::max<std::int64_t>(discFrames - used, 0);
  // used > discFrames - 1 means the disc is already full.
  room.refused = used > discFrames - 1 || room.restFrames < kMinRoomFrames;
  if (!room.refused) room.maxSeconds = static_cast<std::uint32_t>(room.restFrames / kCDFramesPerSecond);
  return room;
}

// One 2,352-byte CD block holds 1/75 s of 16-bit stereo at 44,100 Hz. For 104,857,600 bytes:
// 44,582 blocks, minus 200 spare is 44,382, divided by 75 is 591 s.
std::uint32_t freeSpaceSeconds(std::uint64_t freeBytes) {
  const std::uint64_t blocks = freeBytes / kCDBlockBytes;
  if (blocks <= kSpareBlocks) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>((blocks - kSpareBlocks) / kCDFramesPerSecond, UINT32_MAX));
}

// The size is clamped to 32 bits. For a 4,054-byte file, the FORM size is 4,046 (the 8-byte FORM
// header is left out), the frame count is (4,054 - 54) / 4 = 1,000, and the SSND size is 4,008.
std::array<std::uint8_t, kAiffHeaderBytes> aiffHeader(std::uint64_t fileSize) {
  std::array<std::uint8_t, kAiffHeaderBytes> h{};
  const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(fileSize, UINT32_MAX));
  putTag(&h[0], "FORM");
  putU32(&h[4], size - 8);
  putTag(&h[8], "AIFF");
  putTag(&h[12], "COMM");
  // COMM is 18 bytes: channels 2, frame count 4, bits 2, rate 10.
  putU32(&h[16], 18);
  putU16(&h[20], 2);
  putU32(&h[22], (size - static_cast<std::uint32_t>(kAiffHeaderBytes)) / 4);
  putU16(&h[26], 16);
  // 44,100 as an 80-bit extended number: exponent 16383 + 15, mantissa 0xAC44 << 48.
  const std::uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
  std::copy(rate, rate + 10, &h[28]);
  putTag(&h[38], "SSND");
  putU32(&h[42], size - 46);
  // The SSND offset and block size are both zero, so the sound starts right after the header.
  putU32(&h[46], 0);
  putU32(&h[50], 0);
  return h;
}

// Exactly -1.0 gives -32,767, not -32,768, and 0.5 truncates to 16,383.
std::int16_t toSample(double value) {
  if (value > 1.0) return 32'767;
  if (value < -1.0) return -32'768;
  return static_cast<std::int16_t>(std::trunc(value * 32'767.0));
}

void processRecordBlock(const audio::AudioBuffer& in, double gainLeft, double gainRight,
                        float* afterGain, RecordBlock& out) {
  out.frames = 0;
  out.peakLeft = out.peakRight = 0;
  const std::uint32_t channels = in.mNumberChannels;
  if (channels == 0 || !in.mData) return;
  // Samples are 4-byte floats: 4,096 bytes of mono is 1,024 frames, capped at 512; 4,096 bytes of
  // stereo is 512.
  const std::uint32_t frames = std::min(in.mDataByteSize / channels / 4, kBlockFrames);
  const auto* samples = static_cast<const float*>(in.mData);
  // At least two positions are visited, so a mono input carries its one sample from position 0
  // into the right side.
  const std::uint32_t positions = std::max<std::uint32_t>(2, channels);
  int peakL = 0, peakR = 0;
  for (std::uint32_t f = 0; f < frames; ++f) {
    float current = 0, left = 0, right = 0;
    for (std::uint32_t pos = 0; pos < positions; ++pos) {
      if (pos < channels) current = samples[f * channels + pos];
      if (pos == 0) left = current;
      if (pos == 1) right = current;
    }
    const double l = left * gainLeft, r = right * gainRight;
    afterGain[2 * f] = static_cast<float>(l);
    afterGain[2 * f + 1] = static_cast<float>(r);
    const std::int16_t sl = toSample(l), sr = toSample(r);
    out.samples[2 * f] = sl;
    out.samples[2 * f + 1] = sr;
    // The peaks come from the clipped samples; abs(-32,768) is 32,768, which is why they are
    // capped below.
    peakL = std::max(peakL, std::abs(int{sl}));
    peakR = std::max(peakR, std::abs(int{sr}));
  }
  out.frames = frames;
  out.peakLeft = static_cast<std::int16_t>(std::min(peakL, 32'767));
  out.peakRight = static_cast<std::int16_t>(std::min(peakR, 32'767));
}

// The peak is rounded to the nearest step. With 20 columns the step is 1,638: a peak of 32,767
// gives 33,586 / 1,638 = 20, a peak of 800 gives 0, and a peak of 900 gives 1.
int litCells(std::int16_t peak, int columns) {
  if (columns < 1) return 0;
  const int step = std::max(32'767 / columns, 1);
  return std::min((std::abs(int{peak}) + step / 2) / step, columns);
}

std::unique_ptr<RecordingWriter> RecordingWriter::open(const std::filesystem::path& path,
                                                       FileCalls calls) {
  // An existing file is truncated.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // Zeroed room is written for the header, which finish later writes at offset 0. If that fails,
  // errno is kept across close, and finished_ stops the destructor's finish from joining or
  // closing again.
  std::unique_ptr<RecordingWriter> w(new RecordingWriter(fd, calls));
  const std::array<std::uint8_t, kAiffHeaderBytes> room{};
  if (!w->writeAll(room.data(), room.size())) {
    const int err = errno;
    w->finished_ = true;
    ::close(w->fd_);
    errno = err;
    return nullptr;
  }
  // The thread starts only once the header room is written. It uses the raw pointer, which stays
  // valid because finish joins the thread before the writer goes.
  w->thread_ = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

RecordingWriter::RecordingWriter(int fd, FileCalls calls) : fd_(fd), calls_(calls) {}

RecordingWriter::~RecordingWriter() {
  (void)finish();
}

// Copies one block; false when the ring is full.
bool RecordingWriter::push(const RecordBlock& block) {
  return ring_.push(&block, 1) == 1;
}

// Partial writes continue from where they stopped, and EINTR retries.
bool RecordingWriter::writeAll(const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t w = calls_.write(fd_, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    // A write that takes nothing is a disk with no room for it.
    if (w == 0) errno = ENOSPC;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void RecordingWriter::writeQueued() {
  RecordBlock block;
  std::array<std::uint8_t, kBlockFrames * 4> bytes;
  while (ring_.pop(&block, 1) == 1) {
    if (failed()) continue;  // drained so the IO thread is never held up
    for (std::uint32_t i = 0; i < block.frames * 2; ++i) {
      const auto v = static_cast<std::uint16_t>(block.samples[i]);
      bytes[2 * i] = static_cast<std::uint8_t>(v >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(v);
    }
    // Each frame is two 16-bit samples, 4 bytes.
    const std::size_t n = std::size_t{block.frames} * 4;
    if (!writeAll(bytes.data(), n))
      fail(WriteStep::kSound, errno);
    else
      size_ += n;
  }
}

void RecordingWriter::run() {
  // The IO thread does not wake this one (that could block it); the writer looks again
  // after a short sleep when the ring was empty.
  while (!stop_.load(std::memory_order_acquire)) {
    writeQueued();
    std::this_thread::sleep_for(kWriterIdle);
  }
  // A last drain after stop, so blocks pushed before finish set stop_ still reach the file; the
  // acquire load pairs with finish's release store.
  writeQueued();
}

// A second call answers the same as the first. Order: stop, join, header, sync, close.
std::uint64_t RecordingWriter::finish() {
  if (finished_) return failed() ? 0 : size_;
  finished_ = true;
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  // size_ counts the header bytes and all sound written.
  const auto header = aiffHeader(size_);
  if (!failed()) {
    const ssize_t w = calls_.pwrite(fd_, header.data(), header.size(), 0);
    // A short pwrite counts as a full disk.
    if (w != static_cast<ssize_t>(header.size())) fail(WriteStep::kHeader, w < 0 ? errno : ENOSPC);
  }
  // Sync and close still run after a failure, but fail keeps the first failure recorded.
  if (calls_.fsync(fd_) != 0) fail(WriteStep::kFlush, errno);
  if (calls_.close(fd_) != 0) fail(WriteStep::kClose, errno);
  return failed() ? 0 : size_;
}

void RecordingWriter::fail(WriteStep step, int error) {
  if (failed()) return;  // the first failure is the one that says why
  // failure_ is written before the release store, so a reader that sees failed() through an
  // acquire load also sees why.
  failure_ = {step, error};
  failed_.store(true, std::memory_order_release);
}

bool outOfRoom(const WriteFailure& failure) {
  // EDQUOT is the user's disk quota running out.
  return failure.error == ENOSPC || failure.error == EDQUOT;
}

}  // namespace quillion::live
