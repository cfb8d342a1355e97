// SPDX-License-Identifier: GPL-2.0-or-later
// The fifteen exports. The framework table is filled at the first call of any of them
// (std::call_once) rather than by a load-time constructor: dlopen from inside the dynamic
// loader's own initialisation is fragile, and a library that is merely loaded should cost
// nothing. After that the table is only read.
#include <mutex>

#include "cpu_level.h"
#include "encoder_table.h"
#include "framework_loader.h"
#include "jentle.h"

namespace {

using namespace quillion::jentle;

// Returned by every int32_t export when the needed entry point is absent; the pointer-returning
// exports give null instead.
constexpr std::int32_t kFailure = 2;

const EncoderTable& table() {
  // With function-local statics and call_once, concurrent first calls wait until one fill
  // finishes, and the table is filled once for the process.
  static EncoderTable loaded{};
  static std::once_flag once;
  std::call_once(once, [] {
    // The CPU level and the framework folders from the process's search environment are fixed at
    // that first call; later changes to either are not seen.
    fillEncoderTable(loaded, cpuLevel(),
                     quillion::mpeg::frameworkFolders(quillion::mpeg::processSearchEnvironment()));
  });
  return loaded;
}

// The settings slot's entry point, or null.
template <typename Fn>
Fn settingsEntry(Fn video_encoder_lib::*entry) {
  // Settings-level calls all go through the one slot that settingsSlot picks from the table; when
  // it gives none, every such export falls back to kFailure or null.
  const video_encoder_lib* slot = settingsSlot(table());
  // `slot->*entry` reads the chosen function-pointer field, which may itself be null.
  return slot ? slot->*entry : nullptr;
}

// The owning slot's entry point for a handle, or null.
template <typename Fn>
Fn instanceEntry(const video_encoder_handle* handle, Fn video_encoder_lib::*entry) {
  // Instance calls use the library recorded in the handle rather than the settings slot; a null
  // handle or a null library gives null.
  return handle && handle->lib ? handle->lib->*entry : nullptr;
}

}  // namespace

extern "C" {

const char* mpegOutVideoDefaults(mpeg_v_settings* settings, int32_t preset, int32_t pal) {
  auto fn = settingsEntry(&video_encoder_lib::defaults);
  return fn ? fn(settings, preset, pal) : nullptr;
}

int32_t mpegOutVideoChkSettings(mpeg_get_rc get_rc, const mpeg_v_settings* settings,
                                int32_t options, int32_t extra) {
  auto fn = settingsEntry(&video_encoder_lib::chkSettings);
  return fn ? fn(get_rc, settings, options, extra) : kFailure;
}

int32_t mpegOutVideoCheckSettings(const mpeg_v_settings* settings) {
  auto fn = settingsEntry(&video_encoder_lib::checkSettings);
  return fn ? fn(settings) : kFailure;
}

int32_t mpegOutVideoCheckFirst(mpeg_get_rc get_rc, const mpeg_v_settings* settings) {
  auto fn = settingsEntry(&video_encoder_lib::checkFirst);
  return fn ? fn(get_rc, settings) : kFailure;
}

// Takes no settings and calls whatever checkNext the settings slot holds, so it pairs with
// mpegOutVideoCheckFirst only through that slot.
int32_t mpegOutVideoCheckNext(void) {
  auto fn = settingsEntry(&video_encoder_lib::checkNext);
  return fn ? fn() : kFailure;
}

const char* mpegOutVideoGetLastErrString(void) {
  auto fn = settingsEntry(&video_encoder_lib::getLastErrString);
  return fn ? fn() : nullptr;
}

int32_t mpegOutVideoPerformance(mpeg_v_settings* settings, int32_t speed, int32_t quality,
                                int32_t reserved) {
  auto fn = settingsEntry(&video_encoder_lib::performance);
  return fn ? fn(settings, speed, quality, reserved) : kFailure;
}

video_encoder_handle* mpegOutVideoNew(mpeg_get_rc get_rc, const mpeg_v_settings* settings,
                                      int32_t reserved1, int32_t reserved2, int32_t reserved3,
                                      int32_t reserved4) {
  // Passes the whole table, not one entry, so newEncoder decides which slot serves the new
  // encoder.
  return newEncoder(table(), get_rc, settings, reserved1, reserved2, reserved3, reserved4);
}

// Does not call table(), so freeing an encoder never triggers the framework load.
void mpegOutVideoFree(video_encoder_handle* handle) { freeEncoder(handle); }

int32_t mpegOutVideoInit(video_encoder_handle* handle, bufstream* output, int32_t options) {
  auto fn = instanceEntry(handle, &video_encoder_lib::init);
  // Passes the library's own instance, not the handle, to the entry point.
  return fn ? fn(handle->instance, output, options) : kFailure;
}

int32_t mpegOutVideoDone(video_encoder_handle* handle, int32_t abort) {
  auto fn = instanceEntry(handle, &video_encoder_lib::done);
  return fn ? fn(handle->instance, abort) : kFailure;
}

int32_t mpegOutVideoPutFrame(video_encoder_handle* handle, const void* pixels, int32_t line_bytes,
                             int32_t width, int32_t height, uint32_t fourcc, int32_t options) {
  auto fn = instanceEntry(handle, &video_encoder_lib::putFrame);
  return fn ? fn(handle->instance, pixels, line_bytes, width, height, fourcc, options)
            : kFailure;
}

int32_t mpegOutVideoPut(video_encoder_handle* handle, const void* picture, uint32_t byte_count) {
  auto fn = instanceEntry(handle, &video_encoder_lib::put);
  return fn ? fn(handle->instance, picture, byte_count) : kFailure;
}

int32_t mpegOutVideoGetMaxBitrate(video_encoder_handle* handle, double* bits_per_second) {
  auto fn = instanceEntry(handle, &video_encoder_lib::getMaxBitrate);
  return fn ? fn(handle->instance, bits_per_second) : kFailure;
}

int32_t mpegOutVideoPutFrameV(video_encoder_handle* handle, const void* const* planes,
                              const int32_t* line_bytes, int32_t width, int32_t height,
                              uint32_t fourcc, int32_t options) {
  // The planar form takes one pointer and one line length per plane and passes them on unchanged.
  auto fn = instanceEntry(handle, &video_encoder_lib::putFrameV);
  return fn ? fn(handle->instance, planes, line_bytes, width, height, fourcc, options)
            : kFailure;
}

}  // extern "C"
