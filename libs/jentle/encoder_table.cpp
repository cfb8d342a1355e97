// SPDX-License-Identifier: GPL-2.0-or-later
#include "encoder_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework_loader.h"

namespace quillion::jentle {

const char* const kEntryPointNames[15] = {
    "mpegOutVideoDefaults",      "mpegOutVideoChkSettings",      "mpegOutVideoCheckSettings",
    "mpegOutVideoCheckFirst",    "mpegOutVideoCheckNext",        "mpegOutVideoGetLastErrString",
    "mpegOutVideoPerformance",   "mpegOutVideoNew",              "mpegOutVideoFree",
    "mpegOutVideoInit",          "mpegOutVideoDone",             "mpegOutVideoPutFrame",
    "mpegOutVideoPut",           "mpegOutVideoGetMaxBitrate",    "mpegOutVideoPutFrameV"};

namespace {

constexpr const char* kFrameworkName = "Jentle";

// Copies what fits and always terminates.
template <std::size_t N>
void copyBounded(char (&to)[N], const char* from) {
  const std::size_t n = from ? ::strnlen(from, N - 1) : 0;
  if (n) std::memcpy(to, from, n);
  to[n] = '\0';
}

template <typename Fn>
void bind(Fn& entry, bundle_lib& lib, const char* name) {
  entry = reinterpret_cast<Fn>(bundle_lib_symbol(&lib, name));
}

}  // namespace

bool loadEncoderFramework(video_encoder_lib& slot, const char* suffix, const char* description,
                          const std::vector<std::string>& folders) {
  slot = video_encoder_lib{};
  bundle_lib lib;
  (void)bundle_lib_init(&lib);
  if (!quillion::mpeg::loadFrameworkFrom(&lib, kFrameworkName, suffix, folders)) return false;
  const char* const* name = kEntryPointNames;
  bind(slot.defaults, lib, *name++);
  bind(slot.chkSettings, lib, *name++);
  bind(slot.checkSettings, lib, *name++);
  bind(slot.checkFirst, lib, *name++);
  bind(slot.checkNext, lib, *name++);
  bind(slot.getLastErrString, lib, *name++);
  bind(slot.performance, lib, *name++);
  bind(slot.create, lib, *name++);
  bind(slot.release, lib, *name++);
  bind(slot.init, lib, *name++);
  bind(slot.done, lib, *name++);
  bind(slot.putFrame, lib, *name++);
  bind(slot.put, lib, *name++);
  bind(slot.getMaxBitrate, lib, *name++);
  bind(slot.putFrameV, lib, *name++);
  // The framework stays loaded for the life of the process.
  slot.bundle = lib.bundle;
  copyBounded(slot.description, description);
  copyBounded(slot.framework_name, lib.name);
  return true;
}

std::string softwareSuffix(int level) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%03d", level);
  return suffix;
}

void fillEncoderTable(EncoderTable& table, int level, const std::vector<std::string>& folders) {
  table = EncoderTable{};
  int next = 0;
  if (loadEncoderFramework(table.slots[next], softwareSuffix(kHardwareLevelName).c_str(),
                           kHardwareDescription, folders))
    ++next;
  if (loadEncoderFramework(table.slots[next], softwareSuffix(level).c_str(),
                           kSoftwareDescription, folders))
    ++next;
  table.count = next;
}

const video_encoder_lib* settingsSlot(const EncoderTable& table) {
  return table.count > 0 ? &table.slots[0] : nullptr;
}

video_encoder_handle* newEncoder(const EncoderTable& table, mpeg_get_rc getRc,
                                 const mpeg_v_settings* settings, std::int32_t a, std::int32_t b,
                                 std::int32_t c, std::int32_t d) {
  mpeg_malloc_fn allocate = std::malloc;
  mpeg_free_fn release = std::free;
  mpeg_printf_fn info = nullptr;
  if (getRc) {
    if (auto* fn = reinterpret_cast<mpeg_malloc_fn>(getRc("malloc"))) allocate = fn;
    if (auto* fn = reinterpret_cast<mpeg_free_fn>(getRc("free"))) release = fn;
    info = reinterpret_cast<mpeg_printf_fn>(getRc("inf_printf"));
  }
  for (std::int32_t i = 0; i < table.count && i < kSlots; ++i) {
    const video_encoder_lib& slot = table.slots[i];
    if (!slot.create) continue;  // a framework without New makes no instances
    void* instance = slot.create(getRc, settings, a, b, c, d);
    if (instance == reinterpret_cast<void*>(std::intptr_t{-1})) return nullptr;
    if (!instance) continue;
    auto* handle = static_cast<video_encoder_handle*>(allocate(sizeof(video_encoder_handle)));
    if (!handle) {
      // Nobody could ever free the instance otherwise.
      if (slot.release) slot.release(instance);
      return nullptr;
    }
    handle->lib = &slot;
    handle->instance = instance;
    handle->release = release;
    if (info) {
      char line[600];
      std::snprintf(line, sizeof line, "Using library: %s (%s)", slot.description,
                    slot.framework_name);
      info("%s", line);
    }
    return handle;
  }
  return nullptr;
}

void freeEncoder(video_encoder_handle* handle) {
  if (!handle) return;
  if (handle->lib && handle->lib->release) handle->lib->release(handle->instance);
  handle->release(handle);
}

}  // namespace quillion::jentle
