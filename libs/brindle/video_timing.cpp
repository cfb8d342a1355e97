// SPDX-License-Identifier: GPL-2.0-or-later
#include "video_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "h264_headers.h"
#include "picture_decoding.h"
#include "resources.h"
#include "scan_services.h"
#include "session.h"
#include "stream_parser.h"
#include "video_headers.h"

namespace quillion::brindle {
namespace video_timing_detail {

constexpr std::int64_t kTicksPerSecond = 27000000;
constexpr std::uint64_t kSequenceSearchBytes = 5242880;
constexpr std::uint64_t kStartSearchBytes = 10485760;
constexpr std::uint32_t kNoBitRate = 0x3FFFF;

video_timing& timing(mpeg_in_info* r) {
  return r->priv->timing;
}

bool equalRates(const mpeg_in_info* r) {
  return r->frame_rate == r->display_rate;
}

bool systemStream(const mpeg_in_info* r) {
  return r->system_stream_type != 0;
}

bool stopped(const mpeg_in_info* r) {
  return r->priv->stop != 0 || r->priv->video.error != 0;
}

// Time of δ frames after a picture, by the rates and whether that picture repeated a field.
std::int64_t stepFrames(const mpeg_in_info* r, std::int64_t delta, bool repeated) {
  const video_timing& t = r->priv->timing;
  const std::int64_t d = t.frame_duration;
  if (equalRates(r)) return delta * d;
  const bool odd = (delta & 1) != 0;
  switch (r->frame_rate_code) {
    case 6:
      return 2 * delta * d;
    case 7:
      return 2 * delta * d + delta / 2 * d + (odd && repeated ? d : 0);
    default:
      return delta * d + delta / 2 * t.half_duration + (odd && repeated ? t.half_duration : 0);
  }
}

// How long the i-th frame in front of a picture is shown (i = 0 is the one next to it): one
// frame period at equal rates; with repeated fields two field periods at 50 frames per
// second, two and three at 59.94, and one frame or one and a half at the other rates, the long
// one first when `startWithFirst` is set.
std::int64_t periodBefore(const mpeg_in_info* r, std::int64_t i, bool startWithFirst) {
  const video_timing& t = r->priv->timing;
  const std::int64_t d = t.frame_duration;
  if (equalRates(r)) return d;
  if (r->frame_rate_code == 6) return 2 * d;
  const bool longOne = ((i & 1) == 0) == startWithFirst;
  if (r->frame_rate_code == 7) return longOne ? 3 * d : 2 * d;
  return longOne ? d + t.half_duration : d;
}

// Moves a start time back by k frames shown before the picture it belongs to; the
// alternating extra field begins with the first frame or the second by `startWithFirst`.
std::int64_t framesBefore(const mpeg_in_info* r, std::int64_t k, bool startWithFirst) {
  const video_timing& t = r->priv->timing;
  const std::int64_t d = t.frame_duration;
  if (equalRates(r)) return k * d;
  if (r->frame_rate_code == 6) return 2 * k * d;
  std::int64_t total = 0;
  for (std::int64_t i = 0; i < k; ++i) total += periodBefore(r, i, startWithFirst);
  return total;
}

void copyFirstFrameFlags(mpeg_in_info* r) {
  r->pulldown = r->repeat_first_field;
  r->first_frame_top_field_first = r->top_field_first;
}

void seekVideo(mpeg_in_info* r, std::uint64_t position) {
  Reset_Parser(r, &r->priv->video, position);
}

void clearPictureTimes(video_timing& t) {
  t.picture_time = -1;
  t.running_time = -1;
  t.gop_time = -1;
  t.packet_time = -1;
  t.primed_count = 0;
}

// Where a picture found by the reader is looked for again: its first header in an
// elementary stream, the packet that carries it in a multiplexed one.
std::uint64_t pictureSeekPosition(const mpeg_in_info* r) {
  const video_timing& t = r->priv->timing;
  return systemStream(r) ? t.picture_packet_position : t.picture_position;
}

// Reads pictures from the reader's position to the first I picture; the pictures before it
// are counted and their temporal references kept. False when none was found.
struct LeadingPictures {
  std::uint32_t count = 0;
  std::int64_t largest = -1;
  std::int64_t smallest = -1;
};
bool readToFirstI(mpeg_in_info* r, LeadingPictures& lead) {
  while (!stopped(r)) {
    if (stamp_next_picture(r) != 0) return false;
    if (r->picture_coding_type == 1) return true;
    ++lead.count;
    const std::int64_t tr = r->temporal_reference;
    lead.largest = std::max(lead.largest, tr);
    if (lead.smallest < 0 || tr < lead.smallest) {
      lead.smallest = tr;
      copyFirstFrameFlags(r);
    }
  }
  return false;
}

// A picture without a time stamp of its own, waiting for a stamped one of its GOP to time it.
struct UnstampedPicture {
  bool waiting = false;
  std::uint64_t position = 0;
  std::int64_t temporal_reference = 0;
  bool repeats = false;
};

// Pictures without a time stamp of their own, timed ahead: where their headers start, and
// their times.
struct PrimedTimes {
  std::uint64_t positions[2] = {};
  std::int64_t times[2] = {};
  std::uint32_t count = 0;
};

// Reads from the reader's position and times, by the first later picture of their GOP that
// carries a time stamp and the two pictures' temporal references, the pictures
// restart_picture_times names: the first one read, and (MPEG-1/2, whose times run on across a
// GOP header by the length of the GOP before) the first of the next GOP when reading began
// inside a GOP. Only the pictures' own stamps count here. The reading ends within two of the
// stream's GOPs, so that a stream without stamps or GOP headers for long is not read on.
PrimedTimes timeUnstampedAhead(mpeg_in_info* r) {
  const video_timing& t = r->priv->timing;
  const std::uint32_t reach = 2 * std::max<std::uint32_t>(r->gop_length, 1) + 4;
  PrimedTimes primed;
  UnstampedPicture unstamped;
  bool insideGop = false;
  bool nextGopMet = false;
  for (std::uint32_t read = 0; read < reach && !stopped(r) && stamp_next_picture(r) == 0; ++read) {
    const bool gop = r->gop_header_seen != 0;
    if (read == 0) {
      insideGop = !gop && !r->h264;
    } else if (gop) {
      // A picture not timed within its own GOP stays untimed.
      unstamped.waiting = false;
      if (!insideGop || nextGopMet) break;
      nextGopMet = true;
    }
    if (t.packet_time < 0) {
      if (read == 0 || (gop && insideGop))
        unstamped = UnstampedPicture{true, t.picture_position, r->temporal_reference,
                                     r->repeat_first_field != 0};
      continue;
    }
    if (unstamped.waiting && primed.count < 2) {
      const bool repeats = unstamped.repeats;
      primed.positions[primed.count] = unstamped.position;
      primed.times[primed.count] = t.packet_time - framesBefore(r, r->temporal_reference, repeats) +
                                   framesBefore(r, unstamped.temporal_reference, repeats);
      ++primed.count;
      unstamped.waiting = false;
    }
    if (!insideGop || nextGopMet) break;
  }
  return primed;
}

// The time a picture without a time stamp of its own was given ahead, -1 none.
std::int64_t primedTime(const video_timing& t) {
  for (std::uint32_t i = 0; i < t.primed_count && i < 2; ++i)
    if (t.primed_position[i] == t.picture_position) return t.primed_time[i];
  return -1;
}

void measureGops(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  video_timing& t = p->timing;
  std::int32_t n = -1;
  std::int32_t m = -1;
  t.irregular_gop = 0;
  seekVideo(r, t.first_picture_position);
  clearPictureTimes(t);
  const std::uint32_t wanted = r->gop_analysis_extra + 5;
  std::uint32_t iPictures = 0;
  std::int32_t sinceI = 0;
  std::int32_t sinceAnchor = 0;
  bool anchorSeen = false;
  bool repeated = false;
  std::int64_t expected = kTicksPerSecond / 4;
  std::int64_t smallestPacketTime = -1;
  const bool checkTimes = systemStream(r) && !p->index_mode && !r->h264;
  std::uint32_t counted = 0;
  t.intra_only = 1;
  while (!stopped(r) && stamp_next_picture(r) == 0) {
    ++counted;
    if (r->repeat_first_field) repeated = true;
    if (t.packet_time >= 0 && (smallestPacketTime < 0 || t.packet_time < smallestPacketTime))
      smallestPacketTime = t.packet_time;
    const std::uint32_t type = r->picture_coding_type;
    if (type != 1) t.intra_only = 0;
    if (type == 1) {
      if (iPictures > 0) {
        n = std::max(n, sinceI);
        if (checkTimes && t.packet_time >= 0 && smallestPacketTime >= 0 &&
            t.packet_time - smallestPacketTime > expected + kTicksPerSecond) {
          t.error = 1;
          return;
        }
      }
      sinceI = 0;
      if (++iPictures >= wanted) break;
    }
    if (type == 1 || type == 2) {
      if (anchorSeen) m = std::max(m, sinceAnchor);
      anchorSeen = true;
      sinceAnchor = 0;
    }
    ++sinceI;
    ++sinceAnchor;
    const std::int64_t d = t.frame_duration;
    if (r->progressive_sequence)
      expected += d + (r->repeat_first_field ? (r->top_field_first ? 2 * d : d) : 0);
    else if (r->picture_structure == 3)
      expected += d + (r->progressive_frame && r->repeat_first_field ? t.half_duration : 0);
    else
      expected += t.half_duration;
  }
  t.pictures_counted = counted;
  if (m > 0 && n > 0 && n % m != 0) t.irregular_gop = 1;
  r->anchor_distance = static_cast<std::uint32_t>(std::max(m, 0));
  r->gop_length = static_cast<std::uint32_t>(n < 0 ? 1 : n);
  // A later header may have taken the rate away: nothing can be timed by it then.
  if (!(r->frame_rate > 0.0)) {
    t.error = 1;
    return;
  }
  if (!repeated) {
    r->display_rate = r->frame_rate;
    t.pulldown_code = r->frame_rate_code;
    return;
  }
  switch (r->frame_rate_code) {
    case 3:
    case 5:
      r->display_rate = 24.0;
      t.pulldown_code = 2;
      break;
    case 4:
    case 7:
      r->display_rate = 24000.0 / 1001.0;
      t.pulldown_code = 1;
      break;
    case 6:
      r->display_rate = 25.0;
      t.pulldown_code = 3;
      break;
    default:
      r->display_rate = r->frame_rate;
      t.pulldown_code = r->frame_rate_code;
      break;
  }
}

// The distance of the first three pictures from the data start when both are equal: the
// size of every picture of an intra-only stream of fixed-size pictures; 0 otherwise.
std::uint64_t measureConstantPictureSize(mpeg_in_info* r) {
  video_timing& t = timing(r);
  seekVideo(r, t.data_start);
  std::uint64_t positions[3] = {};
  for (std::uint64_t& position : positions) {
    if (stamp_next_picture(r) != 0) return 0;
    position = pictureSeekPosition(r);
  }
  const std::uint64_t first = positions[1] - positions[0];
  return first != 0 && positions[2] - positions[1] == first ? first : 0;
}

void setEndTime(mpeg_in_info* r, std::int64_t start) {
  if (!(r->display_rate > 0.0)) return;
  const double seconds = static_cast<double>(r->frame_count) / r->display_rate;
  r->last_time_stamp = static_cast<std::uint64_t>(
      static_cast<std::int64_t>(std::ceil(seconds * static_cast<double>(kTicksPerSecond))) + start);
}

// An elementary stream's last I picture with a time and the pictures shown after it.
struct EndProbe {
  std::int64_t endTime = -1;
  std::int64_t after = 0;
  bool timeWentBack = false;
};
EndProbe probeEsEnd(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  video_timing& t = p->timing;
  const std::uint64_t buffer = probe_buffer_size(r);
  std::uint64_t window = std::min(buffer, t.data_end);
  for (;;) {
    EndProbe probe;
    seekVideo(r, t.data_end - window);
    clearPictureTimes(t);
    std::int64_t lastGopTime = -1;
    while (!stopped(r) && stamp_next_picture(r) == 0) {
      if (r->gop_header_seen && t.gop_time >= 0) {
        if (lastGopTime >= 0 && t.gop_time < lastGopTime) {
          probe.timeWentBack = true;
          return probe;
        }
        lastGopTime = t.gop_time;
      }
      if (r->picture_coding_type == 1 && t.picture_time >= 0) {
        probe.endTime = std::max(probe.endTime, t.picture_time);
        probe.after = -static_cast<std::int64_t>(r->temporal_reference);
      } else {
        ++probe.after;
      }
    }
    if (probe.endTime >= 0 || p->video.error || window >= t.data_end) return probe;
    window = std::min(window + buffer, t.data_end);
  }
}

// A frame count the record can hold; false for NaN too.
bool countable(double count) {
  return count >= 0.0 && count <= 2147483647.0;
}

void announceSearch(mpeg_in_info* r) {
  if (!r->quiet) r->priv->resources.inf_printf("%s", "Searching for video frames...");
}

}  // namespace video_timing_detail

using namespace video_timing_detail;

start_extension frames_before_start(const mpeg_in_info* r, std::int64_t difference) {
  start_extension e{};
  const std::int64_t d = r->priv->timing.frame_duration;
  if (difference <= 0 || d <= 0) return e;
  const auto first = static_cast<std::int64_t>(r->first_time_stamp);
  if (equalRates(r)) {
    e.frames = difference / d;
    e.ticks = e.frames * d;
    return e;
  }
  // Frame by frame until the time is covered; a frame that would begin before time 0 is not
  // added, and the video then starts less than a frame after the time asked for.
  const bool startWithFirst = !r->pulldown;
  while (difference > e.ticks) {
    const std::int64_t step = periodBefore(r, e.frames, startWithFirst);
    if (e.ticks + step > first) break;
    e.ticks += step;
    ++e.frames;
  }
  return e;
}

bool extend_video_start(mpeg_in_info* r, const start_extension& e) {
  if (e.frames <= 0) return true;
  video_timing& t = r->priv->timing;
  const std::int64_t count = std::int64_t{r->frame_count} + e.frames;
  const std::int64_t leading = std::int64_t{t.leading_frames} + e.frames;
  if (r->frame_count <= 0 || count > INT32_MAX || leading > INT32_MAX ||
      e.ticks > static_cast<std::int64_t>(r->first_time_stamp))
    return false;
  r->frame_count = static_cast<std::int32_t>(count);
  t.leading_frames = static_cast<std::int32_t>(leading);
  r->first_time_stamp -= static_cast<std::uint64_t>(e.ticks);
  return true;
}

std::uint64_t probe_buffer_size(const mpeg_in_info* r) {
  const std::uint32_t size = r->priv->parser_buffer_size;
  return size ? size : 1048576;
}

std::int64_t display_time_of_frame(const mpeg_in_info* r, std::int64_t n, bool firstFrameCondition) {
  const video_timing& t = r->priv->timing;
  const std::int64_t d = t.frame_duration;
  if (equalRates(r)) return n * d;
  const bool extra = firstFrameCondition && (n & 1) != 0 && r->first_frame_top_field_first &&
                     r->pulldown;
  switch (r->frame_rate_code) {
    case 6:
      return 2 * n * d;
    case 7:
      return 2 * n * d + n / 2 * d + (extra ? d : 0);
    default:
      return n * d + n / 2 * t.half_duration + (extra ? t.half_duration : 0);
  }
}

std::int64_t time_code_frames(const mpeg_in_info* r) {
  return time_code_frames_of(r, r->time_code_hours, r->time_code_minutes, r->time_code_seconds,
                             r->time_code_pictures, r->drop_frame_flag);
}

std::int64_t time_code_frames_of(const mpeg_in_info* r, std::uint32_t hours,
                                 std::uint32_t minutes, std::uint32_t seconds,
                                 std::uint32_t pictures, std::uint32_t dropFrame) {
  const std::int64_t h = hours;
  const std::int64_t m = minutes;
  std::int64_t frames =
      (3600 * h + 60 * m + seconds) * static_cast<std::int64_t>(std::ceil(r->frame_rate)) +
      pictures;
  // Drop-frame counting skips two frame numbers each minute but every tenth.
  if (r->frame_rate_code == 4 && dropFrame) frames -= 108 * h + 2 * (m - m / 10);
  return frames;
}

int stamp_next_picture(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  video_timing& t = p->timing;
  const bool system = systemStream(r);
  const std::uint32_t previousReference = t.previous_temporal_reference;
  const bool previousRepeated = t.previous_repeat_first_field != 0;
  if (Next_Picture_Header(r) != 0) return 1;
  t.picture_position = p->header_start_position;
  t.picture_packet_position = system ? p->header_packet_position : p->header_start_position;
  t.packet_time = system ? p->picture_time_stamp : -1;
  const std::uint32_t tr = r->temporal_reference;
  const bool gopHeader = r->gop_header_seen != 0 && !r->h264;
  if (gopHeader) {
    t.previous_gop_length = t.gop_length;
    t.gop_length = tr + 1;
  } else {
    t.gop_length = std::max(t.gop_length, tr + 1);
  }
  std::int64_t time = -1;
  if (system && t.running_time >= 0) {
    if (t.packet_time >= 0) {
      time = t.packet_time;
    } else {
      const std::int64_t delta = static_cast<std::int64_t>(tr) -
                                 static_cast<std::int64_t>(previousReference) +
                                 (gopHeader ? t.previous_gop_length : 0);
      time = t.running_time + stepFrames(r, delta, previousRepeated);
    }
  } else {
    if (gopHeader) {
      const bool oddReference = (tr & 1u) != 0;
      const bool parity = r->repeat_first_field ? oddReference : !oddReference;
      t.field_parity = (r->first_frame_top_field_first ? !parity : parity) ? 1 : 0;
      if (!system) t.gop_time = time_code_frames(r) * t.frame_duration;
    }
    if (!system) {
      if (t.gop_time >= 0) {
        time = t.gop_time + display_time_of_frame(r, tr, false);
        if (!equalRates(r) && (tr & 1u) != 0 && t.field_parity) {
          const std::int64_t step =
              r->frame_rate_code == 7 ? t.frame_duration : t.half_duration;
          time += r->first_frame_top_field_first ? step : -step;
        }
      }
    } else {
      time = t.packet_time;
    }
  }
  if (system && t.packet_time < 0 && t.primed_count != 0) {
    const std::int64_t primed = primedTime(t);
    if (primed >= 0) time = primed;
  }
  t.picture_time = time;
  t.running_time = time;
  t.previous_temporal_reference = tr;
  t.previous_repeat_first_field = r->repeat_first_field;
  return 0;
}

void restart_picture_times(mpeg_in_info* r, std::uint64_t position) {
  video_timing& t = timing(r);
  seekVideo(r, position);
  clearPictureTimes(t);
  if (!systemStream(r) || r->sequential_read) return;
  const PrimedTimes primed = timeUnstampedAhead(r);
  seekVideo(r, position);
  clearPictureTimes(t);
  for (std::uint32_t i = 0; i < primed.count; ++i) {
    t.primed_position[i] = primed.positions[i];
    t.primed_time[i] = primed.times[i];
  }
  t.primed_count = primed.count;
}

int analyse_stream_start(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  video_timing& t = p->timing;
  t.pictures_counted = 0;
  t.leading_frames = 0;
  t.first_i_temporal_reference = 0;
  t.gop_picture_counter = 0;
  t.error = 0;
  r->sequence_header_seen = 0;
  r->h264 = 0;
  stream_parser* v = &p->video;
  seekVideo(r, 0);
  v->stop_position = kSequenceSearchBytes;
  int found = Get_Next_Header(r, HeaderMode::Sequence);
  if (found != 0 && !v->error) {
    seekVideo(r, 0);
    v->stop_position = kSequenceSearchBytes;
    r->frame_rate_code = 0;
    Reset_H264_Context(r);
    found = Get_Next_H264_Header(r, H264Mode::Sequence);
    if (found == 0) r->h264 = 1;
  }
  v->stop_position = 0;
  if (found != 0 || !r->sequence_header_seen) {
    if (!v->error) report_error(r, "No sequence header found, unknown file type");
    return 1;
  }
  t.sequence_header_position = p->header_start_position;
  if (r->h264 && Get_Next_H264_Header(r, H264Mode::Picture) != 0) return 1;
  // The stream's kind is known: its decoder's plug-in loads beside the rest of the scan.
  foresee_video_decoder(r);
  // A stream without a frame rate has no frame period to time or count by.
  if (!(r->frame_rate > 0.0)) {
    report_error(r, "Invalid sequence header: frame_rate_code %u has no frame rate",
                 r->frame_rate_code);
    return 1;
  }
  t.frame_duration = static_cast<std::int64_t>(static_cast<double>(kTicksPerSecond) / r->frame_rate);
  t.half_duration = t.frame_duration / 2;
  if (r->display_rate <= 0.0) r->display_rate = r->frame_rate;
  clearPictureTimes(t);
  if (r->use_all_frames) {
    seekVideo(r, 0);
    if (stamp_next_picture(r) != 0) return 1;
    t.first_picture_position = pictureSeekPosition(r);
  }
  seekVideo(r, 0);
  clearPictureTimes(t);
  LeadingPictures lead;
  if (!readToFirstI(r, lead)) return 1;
  t.first_i_position = pictureSeekPosition(r);
  if (!r->use_all_frames) t.first_picture_position = t.first_i_position;
  const std::int32_t firstI = static_cast<std::int32_t>(r->temporal_reference);
  const bool closed = r->closed_gop != 0;
  if (r->use_all_frames && lead.count > 0) {
    t.leading_frames = std::max(static_cast<std::int32_t>(lead.largest - lead.smallest + 1),
                                static_cast<std::int32_t>(lead.count));
    if (firstI != 0 && !closed) {
      t.leading_frames += firstI;
      t.first_i_temporal_reference = firstI;
    }
  } else if (firstI != 0) {
    std::int64_t smallest = -1;
    while (!stopped(r) && stamp_next_picture(r) == 0) {
      const std::int64_t tr = r->temporal_reference;
      if (tr >= firstI) break;
      if (smallest < 0 || tr < smallest) {
        smallest = tr;
        copyFirstFrameFlags(r);
      }
      // Nothing is shown earlier than temporal reference 0.
      if (tr == 0) break;
    }
    if (!closed) {
      t.leading_frames = firstI;
      t.first_i_temporal_reference = firstI;
    }
  } else if (lead.count == 0) {
    copyFirstFrameFlags(r);
  }
  measureGops(r);
  return t.error ? 1 : 0;
}

void estimate_frames_es(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  video_timing& t = p->timing;
  announceSearch(r);
  if (analyse_stream_start(r) != 0) return;
  t.data_start = p->video_start;
  t.data_end = p->stream_size;
  clearPictureTimes(t);
  r->gop_header_seen = 0;
  seekVideo(r, t.data_start);
  p->video.stop_position = t.data_start + kStartSearchBytes;
  std::int64_t smallest = -1;
  // The pictures read before the first GOP header with a time: they are shown before the time
  // its time code names, while the picture that brings the header is shown at that time.
  std::int64_t largestBefore = -1;
  std::int64_t smallestBefore = -1;
  bool gopTime = false;
  while (!stopped(r) && stamp_next_picture(r) == 0) {
    const std::int64_t tr = r->temporal_reference;
    if (smallest < 0 || tr < smallest) {
      smallest = tr;
      copyFirstFrameFlags(r);
    }
    if (r->gop_header_seen && t.gop_time >= 0) {
      gopTime = true;
      break;
    }
    largestBefore = std::max(largestBefore, tr);
    if (smallestBefore < 0 || tr < smallestBefore) smallestBefore = tr;
  }
  p->video.stop_position = 0;
  if (!gopTime || (r->h264 && t.picture_time < 0)) return;
  std::int64_t start = t.gop_time;
  const std::int64_t k = smallestBefore < 0 ? 0 : largestBefore - smallestBefore + 1;
  if (r->use_all_frames && k > 0) start -= framesBefore(r, k, !r->pulldown);
  if (start < 0 || r->sequential_read) return;
  r->first_time_stamp = static_cast<std::uint64_t>(start);

  const EndProbe end = probeEsEnd(r);
  if (end.timeWentBack || end.endTime < 0 || p->video.error) return;
  const double seconds = static_cast<double>(end.endTime - start) / kTicksPerSecond +
                         static_cast<double>(end.after + 1) / r->display_rate;
  const bool checkRate = !r->h264 && (r->rate_check_flag || r->bit_rate_value != kNoBitRate);
  if (checkRate) {
    const double bytes = std::trunc(static_cast<double>(r->bit_rate_value) * 50.0 * seconds);
    const double size = static_cast<double>(t.data_end);
    const double spread = r->vbv_buffer_size_value == 0xFFFF ? 16.0 : 2.0;
    if (bytes < size / spread || bytes > size * spread) {
      // Every picture its own anchor: each is one anchor distance from the next, and an
      // intra-only stream is what pictures of one size come from.
      if (r->rate_check_flag2 && (r->anchor_distance == 0 || t.intra_only)) {
        t.constant_picture_size = measureConstantPictureSize(r);
        if (t.constant_picture_size != 0) {
          r->frame_count = static_cast<std::int32_t>(p->stream_size / t.constant_picture_size);
          setEndTime(r, start);
          return;
        }
      }
      r->frame_count = 0;
      return;
    }
  }
  const double count = std::trunc(r->display_rate * seconds + 0.5);
  if (!countable(count)) {
    r->frame_count = 0;
    return;
  }
  r->frame_count = static_cast<std::int32_t>(count);
  setEndTime(r, start);
}

namespace video_timing_detail {

struct ProbedPicture {
  std::int64_t time;
  std::uint32_t type;
  std::uint32_t temporal_reference;
  std::uint32_t gop;
};

// Reads the pictures from `position` to the end of the data, in decode order.
std::vector<ProbedPicture> probePictures(mpeg_in_info* r, std::uint64_t position) {
  video_timing& t = timing(r);
  std::vector<ProbedPicture> pictures;
  restart_picture_times(r, position);
  std::uint32_t gop = 0;
  while (!stopped(r) && stamp_next_picture(r) == 0) {
    if (r->gop_header_seen) ++gop;
    pictures.push_back({t.picture_time, r->picture_coding_type, r->temporal_reference, gop});
  }
  return pictures;
}

// The first picture time read from a position, -1 when the data ends first.
std::int64_t firstTimeFrom(mpeg_in_info* r, std::uint64_t position) {
  video_timing& t = timing(r);
  seekVideo(r, position);
  clearPictureTimes(t);
  while (!stopped(r) && stamp_next_picture(r) == 0)
    if (t.packet_time >= 0) return t.packet_time;
  return -1;
}

}  // namespace video_timing_detail

void estimate_frames_system(mpeg_in_info* r) {
  mpeg_in_private* p = r->priv;
  video_timing& t = p->timing;
  announceSearch(r);
  if (analyse_stream_start(r) != 0) return;
  t.gop_time_search = 0;
  const open_services& services = installed_open_services();
  if (services.gop_time_search && services.time_to_position && services.gop_time_search(r) == 0) {
    t.gop_time_search = 1;
    return;
  }
  // Containers of fixed-size frames count from their own tables, which a caller without them
  // cannot use: such a stream is indexed.
  if (r->system_stream_type == 5 || r->system_stream_type == 6) return;
  t.data_start = p->video_start;
  t.data_end = p->stream_size;
  r->first_time_stamp = static_cast<std::uint64_t>(-1);
  restart_picture_times(r, t.data_start);
  r->picture_coding_type = 3;
  p->video.stop_position = t.data_start + kStartSearchBytes;
  LeadingPictures lead;
  const bool found = readToFirstI(r, lead);
  const std::int64_t firstI = r->temporal_reference;
  const bool firstRepeats = r->repeat_first_field != 0;
  std::int64_t start = found ? t.picture_time : -1;
  p->video.stop_position = 0;
  if (start < 0 || r->sequential_read) return;
  if (firstI != 0) start -= framesBefore(r, firstI, firstRepeats);
  if (r->use_all_frames && lead.count > 0)
    start -= framesBefore(r, lead.largest - lead.smallest + 1, !r->pulldown);
  r->first_time_stamp = static_cast<std::uint64_t>(start);

  // The last I picture may belong to a GOP cut short, so the count runs from the one before.
  const std::uint64_t buffer = probe_buffer_size(r);
  std::uint64_t distance = std::min(buffer, t.data_end);
  std::vector<ProbedPicture> pictures;
  std::ptrdiff_t candidate = -1;
  for (;;) {
    pictures = probePictures(r, t.data_end - distance);
    std::ptrdiff_t largest = -1;
    candidate = -1;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      if (pictures[i].type != 1 || pictures[i].time < 0) continue;
      if (largest < 0 || pictures[i].time > pictures[static_cast<std::size_t>(largest)].time) {
        candidate = largest;
        largest = static_cast<std::ptrdiff_t>(i);
      }
    }
    if (candidate >= 0 || p->video.error || distance >= t.data_end) break;
    distance = std::min(distance + buffer / 4, t.data_end);
  }
  if (candidate < 0 || pictures[static_cast<std::size_t>(candidate)].time <= 0) return;
  const ProbedPicture& c = pictures[static_cast<std::size_t>(candidate)];
  std::int64_t after = 1;
  for (std::size_t i = static_cast<std::size_t>(candidate) + 1; i < pictures.size(); ++i)
    if (pictures[i].gop > c.gop || pictures[i].temporal_reference > c.temporal_reference) ++after;
  const std::int64_t endTime = c.time;
  if (endTime < start) {
    r->frame_count = 0;
    return;
  }
  const double count =
      std::floor(static_cast<double>(endTime - start) / kTicksPerSecond * r->display_rate + 0.5) +
      static_cast<double>(after);
  if (!countable(count) || count < static_cast<double>(t.pictures_counted)) {
    r->frame_count = 0;
    return;
  }
  r->frame_count = static_cast<std::int32_t>(count);
  setEndTime(r, start);
  if (r->frame_count <= 100) return;
  std::int64_t previous = start;
  const std::uint64_t span = t.data_end - t.data_start;
  for (std::uint64_t i = 1; i <= 5; ++i) {
    const std::int64_t time = firstTimeFrom(r, t.data_start + i * span / 6);
    if (time <= previous) {
      r->frame_count = 0;
      return;
    }
    previous = time;
  }
}

void count_video_frames_quick(mpeg_in_info* r, bool systemStream) {
  if (systemStream)
    estimate_frames_system(r);
  else
    estimate_frames_es(r);
}

}  // namespace quillion::brindle
