// SPDX-License-Identifier: GPL-2.0-or-later
// The table of loaded encoder frameworks and the calls that reach them. The exports fill one
// process-wide table once; tests fill their own from chosen folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jentle.h"

namespace quillion::jentle {

using DefaultsFn = const char* (*)(mpeg_v_settings*, std::int32_t, std::int32_t);
using ChkSettingsFn = std::int32_t (*)(mpeg_get_rc, const mpeg_v_settings*, std::int32_t,
                                       std::int32_t);
using CheckSettingsFn = std::int32_t (*)(const mpeg_v_settings*);
using CheckFirstFn = std::int32_t (*)(mpeg_get_rc, const mpeg_v_settings*);
using CheckNextFn = std::int32_t (*)();
using GetLastErrStringFn = const char* (*)();
using PerformanceFn = std::int32_t (*)(mpeg_v_settings*, std::int32_t, std::int32_t,
                                       std::int32_t);
// A framework's New answers its own instance, or -1 (refuse, stop) or 0 (not here).
using NewFn = void* (*)(mpeg_get_rc, const mpeg_v_settings*, std::int32_t, std::int32_t,
                        std::int32_t, std::int32_t);
using FreeFn = void (*)(void*);
using InitFn = std::int32_t (*)(void*, bufstream*, std::int32_t);
using DoneFn = std::int32_t (*)(void*, std::int32_t);
using PutFrameFn = std::int32_t (*)(void*, const void*, std::int32_t, std::int32_t, std::int32_t,
                                    std::uint32_t, std::int32_t);
using PutFn = std::int32_t (*)(void*, const void*, std::uint32_t);
using GetMaxBitrateFn = std::int32_t (*)(void*, double*);
using PutFrameVFn = std::int32_t (*)(void*, const void* const*, const std::int32_t*,
                                     std::int32_t, std::int32_t, std::uint32_t, std::int32_t);

// One loaded framework; an empty slot has a null bundle and null entry points.
struct video_encoder_lib {
  void* bundle;
  char description[255];
  char framework_name[256];  // the file loaded, e.g. "Jentle.004.so"
  DefaultsFn defaults;
  ChkSettingsFn chkSettings;
  CheckSettingsFn checkSettings;
  CheckFirstFn checkFirst;
  CheckNextFn checkNext;
  GetLastErrStringFn getLastErrString;
  PerformanceFn performance;
  NewFn create;
  FreeFn release;
  InitFn init;
  DoneFn done;
  PutFrameFn putFrame;
  PutFn put;
  GetMaxBitrateFn getMaxBitrate;
  PutFrameVFn putFrameV;
};

// The fifteen names bound, in the slot's order.
extern const char* const kEntryPointNames[15];

constexpr int kSlots = 5;
constexpr int kHardwareLevelName = 100;
constexpr const char* kHardwareDescription = "Aspex Accelera Hardware Encoder";
constexpr const char* kSoftwareDescription = "Sevrin optimized Software Encoder";

struct EncoderTable {
  video_encoder_lib slots[kSlots];
  std::int32_t count;
};

// Loads "Jentle.<suffix>" from the first of `folders` that holds a loadable one into the
// slot, binding every name it offers (a missing one stays null). False leaves the slot empty.
bool loadEncoderFramework(video_encoder_lib& slot, const char* suffix, const char* description,
                          const std::vector<std::string>& folders);

// Clears the table, then loads the hardware framework and the software one for `level`.
void fillEncoderTable(EncoderTable& table, int level, const std::vector<std::string>& folders);

// The software framework's suffix for a processor level: three digits, "004" for level 4.
std::string softwareSuffix(int level);

// The first slot, or null when nothing loaded.
const video_encoder_lib* settingsSlot(const EncoderTable& table);

video_encoder_handle* newEncoder(const EncoderTable& table, mpeg_get_rc getRc,
                                 const mpeg_v_settings* settings, std::int32_t a, std::int32_t b,
                                 std::int32_t c, std::int32_t d);

}  // namespace quillion::jentle

// What mpegOutVideoNew hands out: the slot that made the instance, the framework's
// instance, and the free function that releases this record.
struct video_encoder_handle {
  const quillion::jentle::video_encoder_lib* lib;
  void* instance;
  mpeg_free_fn release;
};

namespace quillion::jentle {
// Calls the owning slot's Free with the instance, then releases the handle with its own
// stored free function.
void freeEncoder(video_encoder_handle* handle);
}  // namespace quillion::jentle
