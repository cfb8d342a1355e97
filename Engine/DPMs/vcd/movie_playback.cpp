// SPDX-License-Identifier: GPL-2.0-or-later
// Playing a movie for the interface's preview (quillion/VCD.h): one session of the input
// library for the pictures, another for the sound, so that each can be read on its own
// thread at its own pace.
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "DPMs/vcd/mpeg_still.h"
#include "brindle.h"
#include "quillion/VCD.h"
#include "quillion/status.h"

using namespace quillion::vcd;

struct VCD_MoviePictures {
  InputSession session;
  std::int32_t delivered = 0;  // pictures handed out so far
};

struct VCD_MovieSound {
  InputSession session;
  bool started = false;  // the first read positions at sample 0
  bool ended = false;
};

namespace {

// Makes a reader of `moviePath` and opens its session with the library's option bits;
// `take` answers whether the opened movie is one the reader plays (kNoErr, with its facts
// filled in) or the refusal. The reader is made, refused and freed under the library's lock,
// as closing a session is a call into it.
template <typename Reader, typename Facts, typename Take>
std::int16_t openReader(const char* moviePath, Reader** reader, Facts* facts, std::uint32_t options,
                        Take take) {
  if (!reader) return kErrBadArgument;
  *reader = nullptr;
  if (!moviePath || !facts) return kErrBadArgument;
  const std::lock_guard<std::mutex> hold(inputLibraryLock());
  std::unique_ptr<Reader> movie(new (std::nothrow) Reader);
  if (!movie) return kErrOutOfMemory;
  if (!movie->session.openFile(moviePath, options)) return kErrFileAccess;
  const std::int16_t taken = take(*movie->session.info, *facts);
  if (taken == kNoErr) *reader = movie.release();
  return taken;
}

// The sample heard with the first picture. The input library numbers the samples from the
// sound's own first frame, which may come before the first picture: the preview starts both
// together.
std::uint64_t sampleAtFirstPicture(const mpeg_in_info& in) {
  if (!in.video_available || in.frame_count <= 0 || in.sample_rate == 0 ||
      in.first_time_stamp <= in.first_audio_time)
    return 0;
  const auto ticks = static_cast<double>(in.first_time_stamp - in.first_audio_time);
  return static_cast<std::uint64_t>(std::llround(ticks * in.sample_rate / 27000000.0));
}

template <typename Reader>
void closeReader(Reader* reader) {
  if (!reader) return;
  const std::lock_guard<std::mutex> hold(inputLibraryLock());
  delete reader;
}

}  // namespace

std::int16_t VCD_OpenMoviePictures(const char* moviePath, VCD_MoviePictures** pictures,
                                   VCD_MovieFacts* facts) {
  return openReader(moviePath, pictures, facts, kDecodePictures,
                    [](const mpeg_in_info& in, VCD_MovieFacts& out) -> std::int16_t {
                      if (!in.video_available || in.frame_count <= 0) return kErrFileAccess;
                      out = {static_cast<int>(in.width), static_cast<int>(in.height), in.frame_rate,
                             in.frame_count};
                      return kNoErr;
                    });
}

std::int16_t VCD_NextMoviePicture(VCD_MoviePictures* pictures, VCD_Picture* picture) {
  if (!picture) return kErrBadArgument;
  *picture = {};
  if (!pictures) return kErrBadArgument;
  const std::lock_guard<std::mutex> hold(inputLibraryLock());
  mpeg_in_info& in = *pictures->session.info;
  if (pictures->delivered >= in.frame_count) return kNoErr;
  // The seek delivers picture 0 itself; every later one comes from a next-frame call.
  const std::int32_t result =
      pictures->delivered == 0 ? mpegInSeekFrame(&in, 0) : mpegInGetNextFrame(&in);
  if (result == kNoMoreFrames || result == -1) {
    pictures->delivered = in.frame_count;
    return kNoErr;
  }
  if (result != 0 || !in.frame_buffer || in.stride < in.width * 4) return kErrFileAccess;
  ++pictures->delivered;
  *picture = {static_cast<int>(in.width), static_cast<int>(in.height), static_cast<int>(in.stride),
              in.frame_buffer};
  return kNoErr;
}

void VCD_CloseMoviePictures(VCD_MoviePictures* pictures) {
  closeReader(pictures);
}

std::int16_t VCD_OpenMovieSound(const char* moviePath, VCD_MovieSound** sound,
                                VCD_SoundFacts* facts) {
  return openReader(moviePath, sound, facts, kDecodePictures | kDecodeSound,
                    [](const mpeg_in_info& in, VCD_SoundFacts& out) -> std::int16_t {
                      const std::uint32_t channels =
                          in.bits_per_sample == 16 && in.bytes_per_sample_frame >= 2
                              ? in.bytes_per_sample_frame / 2
                              : 0;
                      if (!in.audio_available || in.sample_rate == 0 || channels == 0)
                        return kErrNoAudioStream;
                      out = {in.sample_rate, channels};
                      return kNoErr;
                    });
}

std::int32_t VCD_ReadMovieSound(VCD_MovieSound* sound, std::int16_t* samples, std::int32_t frames) {
  if (!sound || !samples || frames < 0) return -1;
  if (sound->ended || frames == 0) return 0;
  const std::lock_guard<std::mutex> hold(inputLibraryLock());
  mpeg_in_info& in = *sound->session.info;
  auto* out = reinterpret_cast<std::uint8_t*>(samples);
  std::int32_t got = 0;
  if (sound->started) {
    got = mpegInGetNextSample(&in, out, frames);
  } else {
    const std::uint64_t first = sampleAtFirstPicture(in);
    got = mpegInSeekSample64(&in, out, static_cast<std::uint32_t>(first),
                             static_cast<std::uint32_t>(first >> 32), frames);
  }
  sound->started = true;
  if (got < 0) {
    sound->ended = true;
    return -1;
  }
  // The library answers a short delivery at the end, then nothing more.
  if (got == 0) sound->ended = true;
  return got;
}

void VCD_CloseMovieSound(VCD_MovieSound* sound) {
  closeReader(sound);
}
