// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/audio/ffmpeg_library.h"

#include <array>
#include <span>
#include <string>
#include <vector>

#include "quillion_mpeg/bound_functions.h"

namespace quillion::ffmpeg {
namespace {

// The decoding libraries first.
constexpr std::size_t kDecodingLibraries = 3;
// The order is relied on: open() slices this array by index, the first kDecodingLibraries names
// (avutil, swresample, avcodec) being the decoding set and the rest the demuxing set, so
// reordering moves a library between the two stages.
std::array<std::string, 5> libraryNames() {
  return {loading::ffmpegLibrary("avutil", LIBAVUTIL_VERSION_MAJOR),
          loading::ffmpegLibrary("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
          loading::ffmpegLibrary("avcodec", LIBAVCODEC_VERSION_MAJOR),
          loading::ffmpegLibrary("avformat", LIBAVFORMAT_VERSION_MAJOR),
          loading::ffmpegLibrary("swscale", LIBSWSCALE_VERSION_MAJOR)};
}

// The one table both loaders fill; ff() returns it unchecked, so its rows stay null until the
// matching loader has bound them.
Library loaded;

// Opens the libraries from `first` up to `end`; false when one is missing.
bool open(std::size_t first, std::size_t end, std::vector<void*>& handles) {
  const std::array<std::string, 5> names = libraryNames();
  return loading::openLibraries(std::span(names).subspan(first, end - first), handles);
}

const Library* loadDecoding() {
  std::vector<void*> handles;
  if (!open(0, kDecodingLibraries, handles)) return nullptr;
  bool all = true;
// The call comes before `&& all`, so a missing symbol does not stop the remaining rows from being
// bound.
#define QUILLION_FFMPEG_BIND(name) all = loading::bindSymbol(handles, #name, &loaded.name) && all;
  QUILLION_FFMPEG_DECODING_FUNCTIONS(QUILLION_FFMPEG_BIND)
  return all ? &loaded : nullptr;
}

const Library* loadDemuxing() {
  // Going through the once-only decodingLibrary() means the decoding libraries are opened and
  // bound a single time, even when library() is called first.
  if (decodingLibrary() == nullptr) return nullptr;
  std::vector<void*> handles;
  if (!open(kDecodingLibraries, libraryNames().size(), handles)) return nullptr;
  bool all = true;
  QUILLION_FFMPEG_DEMUXING_FUNCTIONS(QUILLION_FFMPEG_BIND)
#undef QUILLION_FFMPEG_BIND
  return all ? &loaded : nullptr;
}

}  // namespace

const Library* decodingLibrary() {
  // A function-local static is initialised once, even with threads racing; a null result is kept
  // too and never retried.
  static const Library* const once = loadDecoding();
  return once;
}

const Library* library() {
  static const Library* const once = loadDemuxing();
  return once;
}

const Library& ff() {
  return loaded;
}

}  // namespace quillion::ffmpeg
