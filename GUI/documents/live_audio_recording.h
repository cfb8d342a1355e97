// SPDX-License-Identifier: GPL-2.0-or-later
// What a live recording does without widgets: the room left on the disc and on the disk, the
// processing of one IO cycle into a block of 16-bit stereo samples with its peaks, the level
// meters' lit cells, the AIFF header written at the end, and the writer that takes blocks off
// the IO thread through a wait-free ring and writes them on a thread of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

#include "audiodevice/spsc_ring.h"
#include "audiobackend/audio_backend.h"

namespace quillion::live {

inline constexpr std::uint32_t kBlockFrames = 512;
inline constexpr std::uint32_t kFramesPerSecond = 44'100;
inline constexpr std::uint32_t kCDFramesPerSecond = 75;  // CD blocks of 1/75 s
inline constexpr std::int64_t kDiscFrames = 351'000;     // 78 minutes: a CD when none is known
inline constexpr std::int64_t kMinRoomFrames = 750;      // 10 seconds
inline constexpr std::uint64_t kCDBlockBytes = 2'352;
inline constexpr std::uint64_t kSpareBlocks = 200;
inline constexpr std::size_t kAiffHeaderBytes = 54;

// The disc room for a new recording, from the CD frames the layout and the recording's own
// pause and run-out take as a burn counts them, and the CD frames the disc holds.
struct DiscRoom {
  bool refused = false;          // less than 10 s left, or none
  std::int64_t restFrames = 0;   // CD frames left
  std::uint32_t maxSeconds = 0;  // the recording's limit
};
DiscRoom discRoom(std::int64_t usedFrames, std::int64_t discFrames = kDiscFrames);

// How many seconds of recording fit in `freeBytes` of disk, 200 blocks kept spare.
std::uint32_t freeSpaceSeconds(std::uint64_t freeBytes);

// The header of an AIFF file of `fileSize` bytes holding 16-bit stereo at 44,100 Hz.
std::array<std::uint8_t, kAiffHeaderBytes> aiffHeader(std::uint64_t fileSize);

// One sample after gain: above 1.0 is 32,767, below -1.0 is -32,768, else cut toward zero.
std::int16_t toSample(double value);

// One processed cycle.
struct RecordBlock {
  std::array<std::int16_t, kBlockFrames * 2> samples{};  // left, right
  std::uint32_t frames = 0;                               // frames the cycle delivered
  std::int16_t peakLeft = 0, peakRight = 0;               // largest magnitudes
};

// Takes the frames the first buffer delivered (at most 512; interleaved float): a mono input
// fills both sides, channels past the second are dropped. `afterGain` receives the frames
// as floats after gain, for the monitor.
void processRecordBlock(const audio::AudioBuffer& in, double gainLeft, double gainRight,
                        float* afterGain, RecordBlock& out);

// The cells lit in a meter of `columns` cells for a peak; a meter without columns lights none.
int litCells(std::int16_t peak, int columns);

// The step of a recording's file that failed, with the system's reason (an errno).
enum class WriteStep { kSound, kHeader, kFlush, kClose };
struct WriteFailure {
  WriteStep step = WriteStep::kSound;
  int error = 0;
};
// The disk (or the user's share of it) had no room left: the one failure that is the take
// outgrowing its room, not a fault of the file.
bool outOfRoom(const WriteFailure& failure);

// The calls a recording's file is written and finished with: the system's, or a test's that
// fail as a full or failing disk does.
struct FileCalls {
  ssize_t (*write)(int, const void*, std::size_t) = ::write;
  ssize_t (*pwrite)(int, const void*, std::size_t, off_t) = ::pwrite;
  int (*fsync)(int) = ::fsync;
  int (*close)(int) = ::close;
};

// Writes a recording: room for the header first, then the blocks handed over by the IO
// thread, big-endian; at the end the header, one sync, and the file closed.
class RecordingWriter {
 public:
  // Null (with errno set) when the file cannot be opened or its header room not written.
  static std::unique_ptr<RecordingWriter> open(const std::filesystem::path& path,
                                               FileCalls calls = {});
  ~RecordingWriter();  // finish() unless done
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;

  // On the IO thread: never waits, never allocates. False when the ring is full (the disk
  // does not keep up) and the block was not taken.
  bool push(const RecordBlock& block);
  // A write failed (the disk is full, or the file went away): nothing more is written.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // Writes what is queued, then the header; answers the file's size, or 0 on a failure.
  std::uint64_t finish();
  // Once finish() has answered 0: the first step that failed.
  const WriteFailure& failure() const { return failure_; }

 private:
  RecordingWriter(int fd, FileCalls calls);
  void fail(WriteStep step, int error);
  void run();
  bool writeAll(const std::uint8_t* bytes, std::size_t n);
  void writeQueued();

  int fd_;
  FileCalls calls_;
  WriteFailure failure_;  // written before failed_ is set, by the thread that sets it
  // Six seconds of blocks between the IO thread and the writer.
  SpscRing<RecordBlock> ring_{512};
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  bool finished_ = false;
  std::uint64_t size_ = kAiffHeaderBytes;
  std::thread thread_;
};

}  // namespace quillion::live
