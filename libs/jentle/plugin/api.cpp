// SPDX-License-Identifier: GPL-2.0-or-later
// The fifteen functions the video encoder loader binds by name. The instance handed out by
// New is this framework's own; the loader passes it back unchanged, as the untyped pointer
// its function forms take.
#include <cstdint>
#include <new>

#include "jentle_settings.h"
#include "quillion_mpeg/mpeg_services.h"
#include "picture_encoder.h"
#include "settings.h"
#include "settings_rules.h"

namespace {

using namespace quillion::jentle;
using quillion::mpeg::Services;


void* const kRefused = reinterpret_cast<void*>(std::intptr_t{-1});

std::int32_t putPicture(SoftwareEncoder* handle, const SourcePicture& picture) {
  return handle ? handle->encoder.put(picture) : kFailure;
}

// One picture in a single block: BGRA, or planar 4:2:0 with the chroma lines half as long.
std::int32_t putBlock(SoftwareEncoder* handle, const void* pixels, int32_t line_bytes,
                      int32_t width, int32_t height, uint32_t fourcc) {
  SourcePicture picture;
  picture.planes[0] = static_cast<const std::uint8_t*>(pixels);
  picture.lineBytes[0] = line_bytes;
  picture.width = width;
  picture.height = height;
  picture.fourcc = fourcc;
  if (fourcc == MPEG_V_FOURCC_I420 && pixels && line_bytes > 0 && height > 0) {
    const int chromaLine = (line_bytes + 1) / 2;
    const std::size_t luma = static_cast<std::size_t>(line_bytes) * height;
    const std::size_t chroma = static_cast<std::size_t>(chromaLine) * ((height + 1) / 2);
    picture.planes[1] = picture.planes[0] + luma;
    picture.planes[2] = picture.planes[1] + chroma;
    picture.lineBytes[1] = picture.lineBytes[2] = chromaLine;
  }
  return putPicture(handle, picture);
}

}  // namespace

extern "C" {

QUILLION_MPEG_EXPORT const char* mpegOutVideoDefaults(mpeg_v_settings* settings, int32_t preset,
                                                      int32_t pal) {
  return settings ? applyPreset(*settings, preset, pal != 0) : nullptr;
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoChkSettings(mpeg_get_rc get_rc,
                                                     const mpeg_v_settings* settings,
                                                     int32_t options, int32_t extra) {
  (void)extra;
  return checkSettings(settings, options, Services::resolve(get_rc));
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoCheckSettings(const mpeg_v_settings* settings) {
  return checkSettings(settings, 0, Services::resolve(nullptr));
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoCheckFirst(mpeg_get_rc get_rc,
                                                    const mpeg_v_settings* settings) {
  return checkSettings(settings, 0, Services::resolve(get_rc));
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoCheckNext(void) {
  return quillion::mpeg::rules::noFurtherCheck();
}

QUILLION_MPEG_EXPORT const char* mpegOutVideoGetLastErrString(void) {
  return quillion::mpeg::rules::noLastError();
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoPerformance(mpeg_v_settings* settings, int32_t speed,
                                                     int32_t quality, int32_t reserved) {
  (void)reserved;
  if (!settings) return kFailure;
  settings->speed = speed;
  settings->quality = quality;
  return 0;
}

// Settings the encoder cannot meet are refused (-1), so no other framework is asked.
QUILLION_MPEG_EXPORT void* mpegOutVideoNew(mpeg_get_rc get_rc, const mpeg_v_settings* settings,
                                           int32_t reserved1, int32_t reserved2,
                                           int32_t reserved3, int32_t reserved4) {
  (void)reserved1;
  (void)reserved2;
  (void)reserved3;
  (void)reserved4;
  const Services services = Services::resolve(get_rc);
  const std::int32_t check = checkSettings(settings, 0, services);
  if (!settings || check >= kRangeBase || check == kNullSettings) return kRefused;
  void* block = services.allocate(sizeof(SoftwareEncoder));
  if (!block) {
    services.error("V028:Could not allocate memory for the video encoder");
    return kRefused;
  }
  return new (block) SoftwareEncoder(*settings, services);
}

QUILLION_MPEG_EXPORT void mpegOutVideoFree(void* instance) {
  auto* handle = static_cast<SoftwareEncoder*>(instance);
  if (!handle) return;
  const Services services = handle->services;
  handle->~SoftwareEncoder();
  services.release(handle);
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoInit(void* instance, bufstream* output,
                                              int32_t options) {
  auto* handle = static_cast<SoftwareEncoder*>(instance);
  (void)options;
  return handle ? handle->encoder.init(output) : kFailure;
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoDone(void* instance, int32_t abort) {
  auto* handle = static_cast<SoftwareEncoder*>(instance);
  return handle ? handle->encoder.done(abort != 0) : kFailure;
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoPutFrame(void* instance,
                                                  const void* pixels, int32_t line_bytes,
                                                  int32_t width, int32_t height, uint32_t fourcc,
                                                  int32_t options) {
  auto* handle = static_cast<SoftwareEncoder*>(instance);
  (void)options;
  return putBlock(handle, pixels, line_bytes, width, height, fourcc);
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoPut(void* instance, const void* picture,
                                             uint32_t byte_count) {
  auto* handle = static_cast<SoftwareEncoder*>(instance);
  if (!handle) return kFailure;
  const mpeg_v_settings& s = handle->encoder.settings();
  const std::uint64_t needed = std::uint64_t(s.width) * s.height * 3 / 2;
  if (!picture || byte_count < needed) return kFailure;
  return putBlock(handle, picture, s.width, s.width, s.height, MPEG_V_FOURCC_I420);
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoGetMaxBitrate(void* instance,
                                                       double* bits_per_second) {
  auto* handle = static_cast<SoftwareEncoder*>(instance);
  if (!handle || !bits_per_second) return kFailure;
  *bits_per_second = handle->encoder.maxBitRate();
  return 0;
}

QUILLION_MPEG_EXPORT int32_t mpegOutVideoPutFrameV(void* instance,
                                                   const void* const* planes,
                                                   const int32_t* line_bytes, int32_t width,
                                                   int32_t height, uint32_t fourcc,
                                                   int32_t options) {
  auto* handle = static_cast<SoftwareEncoder*>(instance);
  (void)options;
  if (!planes || !line_bytes) return kFailure;
  SourcePicture picture;
  const int count = fourcc == MPEG_V_FOURCC_I420 ? 3 : 1;
  for (int i = 0; i < count; ++i) {
    picture.planes[i] = static_cast<const std::uint8_t*>(planes[i]);
    picture.lineBytes[i] = line_bytes[i];
  }
  picture.width = width;
  picture.height = height;
  picture.fourcc = fourcc;
  return putPicture(handle, picture);
}

}  // extern "C"
