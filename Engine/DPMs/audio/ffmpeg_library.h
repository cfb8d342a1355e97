// SPDX-License-Identifier: GPL-2.0-or-later
// The FFmpeg libraries, loaded when audio or a picture is first decoded rather than when the
// program starts: they bring a hundred-odd libraries with them (some 0.2 s and 28 MB before
// any work), which a program that only makes data images never needs. The engine therefore
// does not link them; it compiles against their headers and calls them through this table,
// loading the libraries of the major versions it was built with.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "quillion_mpeg/ffmpeg_decoding.h"

namespace quillion::ffmpeg {

// Every FFmpeg function the engine calls, one row each: first those of the decoding
// libraries (libavutil, libswresample, libavcodec; the rows the decoder plug-ins call too,
// then the engine's own), then those of the demuxing and picture
// libraries (libavformat, libswscale), which bring some forty more libraries with them and
// are loaded only when asked for.
#define QUILLION_FFMPEG_DECODING_FUNCTIONS(X)  \
  QUILLION_FFMPEG_SHARED_DECODING_FUNCTIONS(X) \
  X(av_frame_unref)                            \
  X(av_free)                                   \
  X(av_get_exact_bits_per_sample)              \
  X(av_malloc)                                 \
  X(av_packet_get_side_data)                   \
  X(av_packet_new_side_data)                   \
  X(av_rescale_q)                              \
  X(avcodec_find_encoder)                      \
  X(avcodec_parameters_to_context)             \
  X(avcodec_receive_packet)                    \
  X(avcodec_send_frame)                        \
  X(avcodec_version)                           \
  X(swr_get_out_samples)                       \
  X(swr_set_matrix)                            \
  X(swresample_version)
#define QUILLION_FFMPEG_DEMUXING_FUNCTIONS(X) \
  X(av_find_best_stream)                      \
  X(av_probe_input_buffer2)                   \
  X(av_read_frame)                            \
  X(av_stream_get_side_data)                  \
  X(avformat_alloc_context)                   \
  X(avformat_close_input)                     \
  X(avformat_find_stream_info)                \
  X(avformat_open_input)                      \
  X(avformat_version)                         \
  X(avio_alloc_context)                       \
  X(avio_closep)                              \
  X(avio_context_free)                        \
  X(avio_open2)                               \
  X(sws_freeContext)                          \
  X(sws_getContext)                           \
  X(sws_scale)
#define QUILLION_FFMPEG_FUNCTIONS(X)   \
  QUILLION_FFMPEG_DECODING_FUNCTIONS(X) \
  QUILLION_FFMPEG_DEMUXING_FUNCTIONS(X)

struct Library {
#define QUILLION_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
  QUILLION_FFMPEG_FUNCTIONS(QUILLION_FFMPEG_MEMBER)
#undef QUILLION_FFMPEG_MEMBER
};

// Every library, loaded by the first call on any thread and kept for the life of the process;
// null when one of them or one of the functions cannot be found.
const Library* library();
// The decoding libraries alone, as library() loads them: their rows of the table are set.
const Library* decodingLibrary();

// The loaded libraries, for code that has seen library() (or, for the decoding rows,
// decodingLibrary()) answer.
const Library& ff();

}  // namespace quillion::ffmpeg
