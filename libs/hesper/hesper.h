/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Hesper: checks the settings of a whole encoding job at once. The video, audio and
 * multiplexer settings are packed one after the other into `mpeg_all_settings`; Hesper's own
 * cross-checks look at them together (does the multiplex type suit the video, do the bit
 * rates fit into the multiplex rate) and, once the checker libraries are loaded, each part
 * goes to the check of the library that owns it. Messages "C000:" to "C014:" go to the
 * caller's "err_printf". Option bit 0 skips the type cross-checks, bit 1 reports every
 * finding instead of stopping at the first. */
#ifndef QUILLION_HESPER_H
#define QUILLION_HESPER_H

#include <stdint.h>

#include "quillion_mpeg/mpeg_services.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packed, host byte order: each part follows the one before it directly. */
typedef struct __attribute__((packed)) mpeg_all_settings {
  uint8_t video[877]; /* mpeg_v_settings of the video encoder */
  uint8_t audio[36];  /* mpeg_a_settings, pcm_a_settings or the AC-3 record, by audio type */
  uint8_t mux[108];   /* mpeg_m_settings */
  uint32_t reserved[2];
  int32_t audio_sample_rate; /* Hz */
} mpeg_all_settings;

#define HESPER_CHECK_NO_TYPES 1
#define HESPER_CHECK_REPORT_ALL 2

/* 0, the first finding's code, or 2 for null settings. `extra` goes to every checker. */
QUILLION_MPEG_EXPORT int32_t mpegChkAllSettings(mpeg_get_rc get_rc,
                                                const mpeg_all_settings* settings, int32_t options,
                                                int32_t extra);
/* The cross-checks alone; 2 for null settings. */
QUILLION_MPEG_EXPORT int32_t mpegChkAllCrossCheck(mpeg_get_rc get_rc,
                                                  const mpeg_all_settings* settings,
                                                  int32_t options);

/* Kept for callers of the older names; they check nothing. */
QUILLION_MPEG_EXPORT int32_t mpegCheckSettings(void);
QUILLION_MPEG_EXPORT int32_t mpegCheckCrossCheck(void);
QUILLION_MPEG_EXPORT int32_t mpegCheckAllSettings(void);
QUILLION_MPEG_EXPORT int32_t mpegCheckAllCrossCheck(void);
QUILLION_MPEG_EXPORT int32_t mpegCheckAllCrossCheckFirst(void);
QUILLION_MPEG_EXPORT int32_t mpegCheckAllCrossCheckNext(void);
QUILLION_MPEG_EXPORT const char* mpegCheckGetLastErrString(void);

#ifdef __cplusplus
}

static_assert(sizeof(mpeg_all_settings) == 1033, "mpeg_all_settings is 1,033 packed bytes");
#endif

#endif /* QUILLION_HESPER_H */
