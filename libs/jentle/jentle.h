/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Jentle: the MPEG video encoder library. It holds no encoder of its own: at the first call
 * of any export it picks the processor level and loads up to two encoder frameworks, the
 * hardware one ("Jentle.100") and the software one built for that level ("Jentle.%03d"),
 * then forwards every call. Settings calls go to the first framework that loaded; instance
 * calls go to the framework whose New made the instance. With no framework, or one that
 * lacks the function reached, a call answers its family's failure value (null, or 2)
 * without a message. The frameworks take the same arguments (jentle_settings.h holds the
 * record); their New answers their own instance, -1 to refuse or 0 for "not here". */
#ifndef QUILLION_JENTLE_H
#define QUILLION_JENTLE_H

#include <stdint.h>

#include "jentle_settings.h"
#include "quillion_mpeg/mpeg_services.h"

#ifdef __cplusplus
extern "C" {
#endif

struct bufstream;

typedef struct video_encoder_handle video_encoder_handle;

QUILLION_MPEG_EXPORT const char* mpegOutVideoDefaults(mpeg_v_settings* settings, int32_t preset,
                                                      int32_t pal);
QUILLION_MPEG_EXPORT int32_t mpegOutVideoChkSettings(mpeg_get_rc get_rc,
                                                     const mpeg_v_settings* settings,
                                                     int32_t options, int32_t extra);
QUILLION_MPEG_EXPORT int32_t mpegOutVideoCheckSettings(const mpeg_v_settings* settings);
QUILLION_MPEG_EXPORT int32_t mpegOutVideoCheckFirst(mpeg_get_rc get_rc,
                                                    const mpeg_v_settings* settings);
QUILLION_MPEG_EXPORT int32_t mpegOutVideoCheckNext(void);
QUILLION_MPEG_EXPORT const char* mpegOutVideoGetLastErrString(void);
/* Writes the speed and quality asked for into the settings. */
QUILLION_MPEG_EXPORT int32_t mpegOutVideoPerformance(mpeg_v_settings* settings, int32_t speed,
                                                     int32_t quality, int32_t reserved);
/* The four trailing values are reserved. Null when no framework makes an instance. */
QUILLION_MPEG_EXPORT video_encoder_handle* mpegOutVideoNew(mpeg_get_rc get_rc,
                                                           const mpeg_v_settings* settings,
                                                           int32_t reserved1, int32_t reserved2,
                                                           int32_t reserved3, int32_t reserved4);
QUILLION_MPEG_EXPORT void mpegOutVideoFree(video_encoder_handle* handle);
/* Binds the output stream; every picture is announced on it (0x1B3, 0x1B8, 0x100 before the
 * headers, 0xF0001 with eight words once the picture is confirmed, 0xF0080 at the end). */
QUILLION_MPEG_EXPORT int32_t mpegOutVideoInit(video_encoder_handle* handle,
                                              struct bufstream* output, int32_t options);
/* Writes the pictures still held and the sequence end (unless abort) and lets go of the
 * stream. */
QUILLION_MPEG_EXPORT int32_t mpegOutVideoDone(video_encoder_handle* handle, int32_t abort);
QUILLION_MPEG_EXPORT int32_t mpegOutVideoPutFrame(video_encoder_handle* handle,
                                                  const void* pixels, int32_t line_bytes,
                                                  int32_t width, int32_t height, uint32_t fourcc,
                                                  int32_t options);
/* One picture of the settings' size, planar 4:2:0, `byte_count` bytes. */
QUILLION_MPEG_EXPORT int32_t mpegOutVideoPut(video_encoder_handle* handle, const void* picture,
                                             uint32_t byte_count);
/* The highest bit rate the instance writes, bits per second. */
QUILLION_MPEG_EXPORT int32_t mpegOutVideoGetMaxBitrate(video_encoder_handle* handle,
                                                       double* bits_per_second);
/* One picture as three planes with their line bytes (I420) or one (BGRA). */
QUILLION_MPEG_EXPORT int32_t mpegOutVideoPutFrameV(video_encoder_handle* handle,
                                                   const void* const* planes,
                                                   const int32_t* line_bytes, int32_t width,
                                                   int32_t height, uint32_t fourcc,
                                                   int32_t options);

#ifdef __cplusplus
}
#endif

#endif /* QUILLION_JENTLE_H */
