/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The video encoder settings record and the constants shared by Jentle and the encoder
 * frameworks it loads. Plain C. */
#ifndef QUILLION_JENTLE_SETTINGS_H
#define QUILLION_JENTLE_SETTINGS_H

#include <stdint.h>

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

#ifdef __cplusplus
}
#endif

#endif /* QUILLION_JENTLE_SETTINGS_H */
