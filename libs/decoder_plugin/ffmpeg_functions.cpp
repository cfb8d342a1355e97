// SPDX-License-Identifier: GPL-2.0-or-later
#include "ffmpeg_functions.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "quillion_mpeg/bound_functions.h"

namespace quillion::decoder {
namespace {

FfmpegFunctions bound;
std::atomic<bool> complete{false};

const FfmpegFunctions* load() {
  // By the major versions of the headers, within which FFmpeg keeps its functions and
  // structures compatible; each after the libraries it needs.
  const std::array<std::string, 4> names = {
      "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
      "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR),
      "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR),
      "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)};
  std::vector<void*> handles;
  if (!loading::openLibraries(names, handles)) return nullptr;
  bool all = true;
#define QUILLION_PLUGIN_FFMPEG_BIND(name) \
  all = loading::bindSymbol(handles, #name, &bound.name) && all;
  QUILLION_PLUGIN_FFMPEG_FUNCTIONS(QUILLION_PLUGIN_FFMPEG_BIND)
#undef QUILLION_PLUGIN_FFMPEG_BIND
  if (!all) return nullptr;
  complete.store(true, std::memory_order_release);
  return &bound;
}

}  // namespace

const FfmpegFunctions* ffmpeg() {
  static const FfmpegFunctions* const once = load();
  return once;
}

const FfmpegFunctions& ff() {
  return bound;
}

bool ffmpegLoaded() {
  return complete.load(std::memory_order_acquire);
}

}  // namespace quillion::decoder
