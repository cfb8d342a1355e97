// SPDX-License-Identifier: GPL-2.0-or-later
#include "scan_services.h"

#include "audio_headers.h"
#include "audio_input.h"
#include "dvd_cells.h"
#include "session.h"
#include "subpic_overlay.h"
#include "frame_index.h"
#include "picture_decoding.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace scan_services_detail {

void freeDecoders(mpeg_in_info* session) {
  // First: the subpicture decoder may be the last user of a plug-in the others unload.
  free_subpicture_decoder(session);
  free_audio_decoder(session);
  free_video_decoder(session);
}

// DVD titles opened through their IFO count their frames from the cell table and find a
// time's position through the navigation packs.
int dvdTitleFrames(mpeg_in_info* session) {
  return session->priv->kinds.ifo ? Build_Cell_Table(session) : 1;
}

std::int64_t dvdTimePosition(mpeg_in_info* session, std::int64_t time) {
  if (time < 0) return -1;
  return vobu_time_search(session, &session->priv->video, static_cast<std::uint64_t>(time));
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
    own.gop_time_search = &dvdTitleFrames;
    own.time_to_position = &dvdTimePosition;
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
