// SPDX-License-Identifier: GPL-2.0-or-later
#include "scan_services.h"

#include "audio_headers.h"
#include "audio_input.h"
#include "frame_index.h"
#include "picture_decoding.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace scan_services_detail {

void freeDecoders(mpeg_in_info* session) {
  free_audio_decoder(session);
  free_video_decoder(session);
}

open_services& table() {
  static open_services services = [] {
    open_services own{};
    own.parse_audio_header = &Parse_Audio_Header;
    own.count_video_quick = &count_video_frames_quick;
    own.build_video_index = &build_frame_index;
    own.create_video_decoder = &create_video_decoder;
    own.count_audio = &count_audio_samples;
    own.create_audio_decoder = &create_audio_decoder;
    own.free_decoders = &freeDecoders;
    return own;
  }();
  return services;
}

}  // namespace scan_services_detail

const open_services& installed_open_services() {
  return scan_services_detail::table();
}

open_services install_open_services(const open_services& services) {
  const open_services previous = scan_services_detail::table();
  scan_services_detail::table() = services;
  return previous;
}

}  // namespace quillion::brindle
