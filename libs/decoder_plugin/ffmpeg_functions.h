// SPDX-License-Identifier: GPL-2.0-or-later
// The FFmpeg functions the decoder plug-ins call, bound when a decoder first decodes. The
// plug-ins do not link the FFmpeg libraries: libavcodec brings some ninety more libraries
// with it, whose mapping and relocation take longer than a whole index scan. The input
// library makes its decoders at every open, but a session that only reads the stream's
// facts or builds its index files never decodes, and so never loads them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "quillion_mpeg/ffmpeg_decoding.h"

namespace quillion::decoder {

// Every FFmpeg function the plug-ins call: those the engine calls too, then their own.
#define QUILLION_PLUGIN_FFMPEG_FUNCTIONS(X)    \
  QUILLION_FFMPEG_SHARED_DECODING_FUNCTIONS(X) \
  X(av_parser_close)                           \
  X(av_parser_init)                            \
  X(av_parser_parse2)                          \
  X(avcodec_decode_subtitle2)                  \
  X(avcodec_flush_buffers)                     \
  X(avsubtitle_free)                           \
  X(sws_freeContext)                           \
  X(sws_getCachedContext)                      \
  X(sws_scale)

struct FfmpegFunctions {
#define QUILLION_PLUGIN_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
  QUILLION_PLUGIN_FFMPEG_FUNCTIONS(QUILLION_PLUGIN_FFMPEG_MEMBER)
#undef QUILLION_PLUGIN_FFMPEG_MEMBER
};

// The bound functions, the libraries loaded by the first call on any thread; null when one of
// them or one of the functions cannot be found (and at every later call too).
const FfmpegFunctions* ffmpeg();

// The bound functions, for code holding something they made: ffmpeg() has answered them.
const FfmpegFunctions& ff();

}  // namespace quillion::decoder
