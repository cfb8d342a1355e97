// SPDX-License-Identifier: GPL-2.0-or-later
#include "ffmpeg_functions.h"

#include <array>
#include <string>
#include <vector>

#include "quillion_mpeg/bound_functions.h"

namespace quillion::decoder {
namespace {

FfmpegFunctions bound;

const FfmpegFunctions* load() {
  // Each after the libraries it needs.
  const std::array<std::string, 4> names = {
      loading::ffmpegLibrary("avutil", LIBAVUTIL_VERSION_MAJOR),
      loading::ffmpegLibrary("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
      loading::ffmpegLibrary("swscale", LIBSWSCALE_VERSION_MAJOR),
      loading::ffmpegLibrary("avcodec", LIBAVCODEC_VERSION_MAJOR)};
  std::vector<void*> handles;
  if (!loading::openLibraries(names, handles)) return nullptr;
  bool all = true;
#define QUILLION_PLUGIN_FFMPEG_BIND(name) \
  all = loading::bindSymbol(handles, #name, &bound.name) && all;
  QUILLION_PLUGIN_FFMPEG_FUNCTIONS(QUILLION_PLUGIN_FFMPEG_BIND)
#undef QUILLION_PLUGIN_FFMPEG_BIND
  return all ? &bound : nullptr;
}

}  // namespace

const FfmpegFunctions* ffmpeg() {
  static const FfmpegFunctions* const once = load();
  return once;
}

const FfmpegFunctions& ff() {
  return bound;
}

}  // namespace quillion::decoder
