// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/audio/ffmpeg_library.h"

#include <dlfcn.h>

#include <array>
#include <string>

namespace quillion::ffmpeg {
namespace {

// The libraries by the major versions of the headers: within a major version FFmpeg keeps
// its functions and structures compatible.
std::array<std::string, 5> libraryNames() {
  return {"libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
          "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR),
          "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
          "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR),
          "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR)};
}

template <typename Function>
bool bind(const std::array<void*, 5>& handles, const char* name, Function* function) {
  for (void* handle : handles) {
    if (void* symbol = ::dlsym(handle, name)) {
      *function = reinterpret_cast<Function>(symbol);
      return true;
    }
  }
  return false;
}

// Null when a library or a function is missing. The handles stay open: the functions are
// used until the process ends.
const Library* load() {
  static Library loaded;
  std::array<void*, 5> handles{};
  const std::array<std::string, 5> names = libraryNames();
  for (std::size_t i = 0; i < names.size(); ++i) {
    handles[i] = ::dlopen(names[i].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handles[i] == nullptr) return nullptr;
  }
  bool all = true;
#define QUILLION_FFMPEG_BIND(name) all = bind(handles, #name, &loaded.name) && all;
  QUILLION_FFMPEG_FUNCTIONS(QUILLION_FFMPEG_BIND)
#undef QUILLION_FFMPEG_BIND
  return all ? &loaded : nullptr;
}

}  // namespace

const Library* library() {
  static const Library* const once = load();
  return once;
}

}  // namespace quillion::ffmpeg
