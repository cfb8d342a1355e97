/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A stand-in video encoder framework for the loader tests. Built several times:
 * PROBE_IDENTITY tells the builds apart in every answer, PROBE_NEW chooses what New answers
 * (-1 refuse, 0 not here, 1 an instance), PROBE_PARTIAL leaves out all but Defaults, New and
 * Free. Every answer encodes the identity and the arguments received, and the instance calls
 * check that they were handed this framework's own instance. */
#include <stdint.h>
#include <stdio.h>

#ifndef PROBE_PARTIAL
/* Defaults to the full build, so only a nonzero PROBE_PARTIAL takes the `#if !PROBE_PARTIAL` block
   out. */
#define PROBE_PARTIAL 0
#endif

/* Default visibility keeps these symbols in the dynamic symbol table when the build hides symbols
   by default, so a loader can look each one up by name. */
#define PROBE_EXPORT __attribute__((visibility("default")))
/* Two levels are needed: the outer macro expands PROBE_IDENTITY to its number first, and only then
   does `#` turn it into text. One level would give the text "PROBE_IDENTITY". */
#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)

/* The instance calls never read `identity`. They compare the pointer they get with `&self`. */
struct probe_instance {
  int identity;
};

/* This is the only instance New ever returns, so every build's instance has its own address. */
static struct probe_instance self = {PROBE_IDENTITY};
/* The recorded calls are read back through the `probe_` getters. Each New call overwrites the
   settings pointer and the four arguments; only the count adds up. */
static int new_calls;
static int freed;
static int32_t new_args[4];
static const void* new_settings;

PROBE_EXPORT int probe_new_calls(void) { return new_calls; }
PROBE_EXPORT int probe_freed(void) { return freed; }
PROBE_EXPORT const void* probe_new_settings(void) { return new_settings; }
/* `i` is used as given and is meant to be 0 to 3, one per recorded argument a, b, c, d. */
PROBE_EXPORT int32_t probe_new_arg(int i) { return new_args[i]; }

/* Identity 2 with value 31 gives 2031. Any pointer other than `&self` gives -1, whatever the
   value. */
static int32_t answer(const void* instance, int32_t value) {
  return instance == &self ? 1000 * PROBE_IDENTITY + value : -1;
}

/* The title sits in one static buffer, so each call overwrites the text of the last one. snprintf
   cuts the text at 63 characters. */
PROBE_EXPORT const char* mpegOutVideoDefaults(void* settings, int32_t preset, int32_t pal) {
  static char title[64];
  snprintf(title, sizeof title, "probe %d preset %d pal %d %s", PROBE_IDENTITY, (int)preset,
           (int)pal, settings ? "settings" : "null");
  return title;
}

PROBE_EXPORT void* mpegOutVideoNew(void* get_rc, const void* settings, int32_t a, int32_t b,
                                   int32_t c, int32_t d) {
  (void)get_rc;
  ++new_calls;
  new_settings = settings;
  new_args[0] = a;
  new_args[1] = b;
  new_args[2] = c;
  new_args[3] = d;
  /* Casting -1 to a pointer gives a value that is neither null nor `&self`. A caller can therefore
     tell a refusal from "not here" and from a real instance. */
  if (PROBE_NEW == -1) return (void*)(intptr_t)-1;
  if (PROBE_NEW == 0) return 0;
  return &self;
}

PROBE_EXPORT void mpegOutVideoFree(void* instance) {
  /* Only frees of this framework's own instance are counted. Any other pointer is ignored. */
  if (instance == &self) ++freed;
}

#if !PROBE_PARTIAL
PROBE_EXPORT int32_t mpegOutVideoChkSettings(void* get_rc, const void* settings, int32_t options,
                                             int32_t extra) {
  (void)get_rc;
  /* With identity 3, options 2 and extra 1 the answer is 3000 + 100 + 20 + 1 = 3121. Null settings
     give -1. */
  return settings ? 1000 * PROBE_IDENTITY + 100 + 10 * options + extra : -1;
}
PROBE_EXPORT int32_t mpegOutVideoCheckSettings(const void* settings) {
  return settings ? 1000 * PROBE_IDENTITY + 200 : -1;
}
PROBE_EXPORT int32_t mpegOutVideoCheckFirst(void* get_rc, const void* settings) {
  (void)get_rc;
  return settings ? 1000 * PROBE_IDENTITY + 300 : -1;
}
PROBE_EXPORT int32_t mpegOutVideoCheckNext(void) { return 1000 * PROBE_IDENTITY + 400; }
PROBE_EXPORT const char* mpegOutVideoGetLastErrString(void) {
  return "probe " STRINGIFY(PROBE_IDENTITY);
}
PROBE_EXPORT int32_t mpegOutVideoPerformance(void* settings, int32_t speed, int32_t quality,
                                             int32_t reserved) {
  return settings ? 1000 * PROBE_IDENTITY + 500 + 10 * speed + quality + reserved : -1;
}
PROBE_EXPORT int32_t mpegOutVideoInit(void* instance, void* output, int32_t options) {
  /* A non-null output with options 4 answers 14. A null output answers 19, whatever the options. */
  return answer(instance, output ? 10 + options : 19);
}
PROBE_EXPORT int32_t mpegOutVideoDone(void* instance, int32_t abort) {
  return answer(instance, 20 + abort);
}
PROBE_EXPORT int32_t mpegOutVideoPutFrame(void* instance, const void* pixels, int32_t line_bytes,
                                          int32_t width, int32_t height, uint32_t fourcc,
                                          int32_t options) {
  /* All four must hold: row stride exactly four bytes per pixel, a positive height, and the one
     fourcc the check accepts. Width 720 needs line_bytes 2880. A frame that fails answers 39. */
  const int fits = pixels && line_bytes == 4 * width && height > 0 && fourcc == 0x41524742u;
  return answer(instance, fits ? 30 + options : 39);
}
PROBE_EXPORT int32_t mpegOutVideoPut(void* instance, const void* picture, uint32_t byte_count) {
  /* Only the last decimal digit of the byte count shows: 1234 bytes gives 44. A null picture gives
     49. */
  return answer(instance, picture ? 40 + (int32_t)(byte_count % 10) : 49);
}
PROBE_EXPORT int32_t mpegOutVideoGetMaxBitrate(void* instance, double* bits_per_second) {
  /* The rate is written even when the instance is foreign, and that call still answers -1. */
  if (bits_per_second) *bits_per_second = 1e6 * PROBE_IDENTITY;
  return answer(instance, 50);
}
PROBE_EXPORT int32_t mpegOutVideoPutFrameV(void* instance, const void* const* planes,
                                           const int32_t* line_bytes, int32_t width,
                                           int32_t height, uint32_t fourcc, int32_t options) {
  (void)width;
  (void)height;
  (void)fourcc;
  /* Width, height and fourcc are not checked. Only non-null planes and line_bytes choose 60 +
     options over 69. */
  return answer(instance, planes && line_bytes ? 60 + options : 69);
}
#endif
