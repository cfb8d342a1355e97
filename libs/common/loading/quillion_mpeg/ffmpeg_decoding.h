// SPDX-License-Identifier: GPL-2.0-or-later
// What every caller that decodes through FFmpeg without linking it binds (bound_functions.h):
// the libraries by the major versions of the headers it was built with, within which FFmpeg
// keeps its functions and structures compatible, and the functions of libavutil,
// libswresample and libavcodec that both the engine's audio reader and the decoder plug-ins
// call, one row each for their tables. Each table adds the rows only it calls. The includer
// includes the FFmpeg headers that declare them.
#pragma once

#include <string>

namespace quillion::loading {

// The file name of an FFmpeg library of that major version: ffmpegLibrary("avcodec", 59).
inline std::string ffmpegLibrary(const char* stem, int major) {
  return std::string("lib") + stem + ".so." + std::to_string(major);
}

}  // namespace quillion::loading

#define QUILLION_FFMPEG_SHARED_DECODING_FUNCTIONS(X) \
  X(av_channel_layout_compare)                       \
  X(av_channel_layout_copy)                          \
  X(av_channel_layout_default)                       \
  X(av_channel_layout_uninit)                        \
  X(av_dict_free)                                    \
  X(av_dict_set)                                     \
  X(av_frame_alloc)                                  \
  X(av_frame_free)                                   \
  X(av_frame_get_buffer)                             \
  X(av_new_packet)                                   \
  X(av_packet_alloc)                                 \
  X(av_packet_free)                                  \
  X(av_packet_unref)                                 \
  X(avcodec_alloc_context3)                          \
  X(avcodec_find_decoder)                            \
  X(avcodec_free_context)                            \
  X(avcodec_open2)                                   \
  X(avcodec_receive_frame)                           \
  X(avcodec_send_packet)                             \
  X(swr_alloc_set_opts2)                             \
  X(swr_convert)                                     \
  X(swr_free)                                        \
  X(swr_init)
