/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Jentle: the MPEG video encoder library. It holds no encoder of its own: at the first call
 * of any export it picks the processor level and loads up to two encoder frameworks, the
 * hardware one ("Jentle.100") and the software one built for that level ("Jentle.%03d"),
 * then forwards every call. Settings calls go to the first framework that loaded; instance
 * calls go to the framework whose New made the instance. With no framework, or one that
 * lacks the function reached, a call answers its family's failure value (null, or 2)
 * without a message. The frameworks share this header: its record and function forms are
 * theirs too. */
#ifndef QUILLION_JENTLE_H
#define QUILLION_JENTLE_H

#include <stdint.h>

#include "quillion_mpeg/mpeg_services.h"

#ifdef __cplusplus
extern "C" {
#endif

struct bufstream;

/* The video encoder settings, 877 bytes, packed: they open the combined settings record of
 * a whole job, whose checker reads fields at fixed offsets (0, 52, 64, 88, 821). */
#pragma pack(push, 1)
typedef struct mpeg_v_settings {
  int32_t video_type;       /* 0: 0 MPEG-1, 1 Video CD, 2 MPEG-2, 3 Super Video CD */
  int32_t width;            /* 4: coded picture width */
  int32_t height;           /* 8: coded picture height */
  int32_t aspect_ratio;     /* 12: aspect_ratio_information of the sequence header */
  int32_t gop_size;         /* 16: pictures per group; 1 for intra pictures only */
  int32_t b_frames;         /* 20: B pictures between anchors */
  int32_t closed_gop;       /* 24 */
  int32_t progressive;      /* 28: progressive sequence and frames (MPEG-2) */
  int32_t intra_dc_precision; /* 32: 0 to 3 (8 to 11 bits, MPEG-2) */
  int32_t qscale_type;      /* 36: 0 linear, 1 non-linear (MPEG-2) */
  int32_t speed;            /* 40: set by mpegOutVideoPerformance */
  int32_t quality;          /* 44: set by mpegOutVideoPerformance */
  int32_t reserved48;       /* 48 */
  int32_t frame_rate_code;  /* 52: 1 to 8 as in the sequence header */
  int32_t vbv_buffer_size;  /* 56: units of 16 kbit */
  int32_t reserved60;       /* 60 */
  double bit_rate;          /* 64: bits per second */
  double min_bit_rate;      /* 72: bits per second, 0 for none */
  int32_t reserved80[2];    /* 80 */
  int32_t rate_mode;        /* 88: 1 constant bit rate, otherwise variable up to max_bit_rate */
  uint8_t reserved92[729];  /* 92 */
  double max_bit_rate;      /* 821: bits per second */
  uint8_t reserved829[48];  /* 829 */
} mpeg_v_settings;
#pragma pack(pop)

/* Presets of mpegOutVideoDefaults. */
#define MPEG_V_PRESET_VCD_STILL 0
#define MPEG_V_PRESET_SVCD_STILL 2

/* Option bits of mpegOutVideoChkSettings. */
#define MPEG_V_CHECK_GENERIC_ONLY 1
#define MPEG_V_CHECK_REPORT_ALL 2

/* The pixel form mpegOutVideoPutFrame takes: 32-bit pixels, bytes B, G, R, A in memory. */
#define MPEG_V_FOURCC_BGRA 0x41524742u
/* Planar 4:2:0, Y then Cb then Cr (mpegOutVideoPut, mpegOutVideoPutFrameV). */
#define MPEG_V_FOURCC_I420 0x30323449u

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
