// SPDX-License-Identifier: GPL-2.0-or-later
// The time of the picture at a byte position of the video data, and the I picture decoding of
// it starts from: probes step back from the position by the reader's buffer, never below the
// start of the video data, so a stream without pictures ends the search there.
#include <algorithm>

#include "picture_decoding.h"
#include "resources.h"
#include "session.h"
#include "stream_parser.h"
#include "video_timing.h"

namespace quillion::brindle {
namespace byte_time_detail {

// Probes per search: each steps back at least a quarter buffer, which bounds them anyway; the
// cap keeps a huge file with a tiny buffer from reading for ever.
constexpr int kMostProbes = 4096;

struct Probe {
  mpeg_in_info* r;
  std::uint64_t start;
  std::uint64_t quarter;

  video_timing& t() const { return r->priv->timing; }
  bool system() const { return r->system_stream_type != 0; }
  void at(std::uint64_t q) const { restart_picture_times(r, q); }
  bool read() const { return r->priv->stop == 0 && stamp_next_picture(r) == 0; }
  std::uint64_t seekPosition() const {
    return system() ? t().picture_packet_position : t().picture_position;
  }
  // One step back, never below the start of the data.
  std::uint64_t back(std::uint64_t q, std::uint64_t step) const {
    return q > start + step ? q - step : start;
  }
};

struct IPicture {
  std::uint64_t position = 0;  // where decoding starts
  std::uint64_t header = 0;    // the picture's first header
  std::int64_t time = -1;
  std::int64_t gopTime = -1;
};

int notFound(mpeg_in_info* r, std::uint64_t p) {
  const char* last = mpegInGetLastErrString();
  if (!last || !*last)
    report_error(r, "Unable to find timestamp for byte 0x%08X%08X", static_cast<unsigned>(p >> 32),
                 static_cast<unsigned>(p));
  return 1;
}

void setTarget(mpeg_in_info* r, std::int64_t time, std::int64_t gopTime) {
  r->priv->delivery.target_time = time;
  r->target_gop_time = gopTime;
}

void setDecodeStart(mpeg_in_info* r, const IPicture& i) {
  frame_delivery& d = r->priv->delivery;
  d.decode_start_time = i.time;
  d.decode_start_position = i.position;
  r->decode_start_gop_time = i.gopTime;
}

IPicture currentI(const Probe& probe) {
  return IPicture{probe.seekPosition(), probe.t().picture_position, probe.t().picture_time,
                  probe.t().gop_time};
}

// Mode 2 and above: the first timed I picture from q gives both figures.
int firstTimedI(const Probe& probe, std::uint64_t q, std::uint64_t p) {
  mpeg_in_info* r = probe.r;
  probe.at(q);
  while (probe.read()) {
    if (r->picture_coding_type != 1 || probe.t().picture_time < 0) continue;
    const IPicture i = currentI(probe);
    setTarget(r, i.time, i.gopTime);
    setDecodeStart(r, i);
    probe.at(i.position);
    return 0;
  }
  return notFound(r, p);
}

}  // namespace byte_time_detail

using namespace byte_time_detail;

int find_time_at_byte(mpeg_in_info* r, std::uint64_t p, int mode) {
  video_timing& t = r->priv->timing;
  if (p >= t.data_end) {
    report_error(r, "Seek position is past the end of the file");
    return 2;
  }
  r->priv->video.error = 0;
  clear_last_error();
  const std::uint64_t buffer = std::max<std::uint64_t>(probe_buffer_size(r), 4);
  const Probe probe{r, t.data_start, buffer / 4};
  std::uint64_t q = std::min(p, t.data_end > buffer ? t.data_end - buffer : t.data_start);
  q = std::max(q, t.data_start);
  for (int n = 0;; ++n) {
    probe.at(q);
    if (probe.read()) break;
    if (q <= t.data_start || n >= kMostProbes) return notFound(r, p);
    q = probe.back(q, buffer);
  }
  if (t.picture_time >= 0) {
    setTarget(r, t.picture_time, t.gop_time);
    return 0;
  }
  for (int n = 0; n < kMostProbes; ++n) {
    probe.at(q);
    // An elementary stream is timed from its GOP headers: one must come first.
    bool timed = false;
    while (!timed && probe.read()) timed = probe.system() || r->gop_header_seen != 0;
    if (!timed) {
      if (q <= t.data_start) return notFound(r, p);
      q = probe.back(q, probe.quarter);
      continue;
    }
    if (mode >= 2) return firstTimedI(probe, q, p);
    // The two last timed I pictures before p.
    IPicture older;
    IPicture last;
    int found = 0;
    do {
      if (t.picture_position >= p) break;
      if (r->picture_coding_type == 1 && t.picture_time >= 0) {
        older = last;
        last = currentI(probe);
        ++found;
      }
    } while (probe.read());
    if (found < (q <= t.data_start ? 1 : 2)) {
      if (q <= t.data_start) return notFound(r, p);
      q = probe.back(q, probe.quarter);
      continue;
    }
    // From the older one the times of the last one and the pictures after it are known.
    probe.at(found >= 2 ? older.position : last.position);
    bool started = false;
    std::int64_t targetTime = -1;
    std::int64_t targetGopTime = -1;
    while (probe.read() && t.picture_position < p) {
      if (t.picture_position == last.header) {
        started = true;
        last = currentI(probe);
      }
      if (started) {
        targetTime = t.picture_time;
        targetGopTime = t.gop_time;
      }
    }
    if (!started) return notFound(r, p);
    setDecodeStart(r, last);
    setTarget(r, targetTime, targetGopTime);
    probe.at(last.position);
    return 0;
  }
  return notFound(r, p);
}

}  // namespace quillion::brindle
