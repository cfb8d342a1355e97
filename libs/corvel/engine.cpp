// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bufstream.h"
#include "index_output.h"
#include "inputs.h"
#include "muxer.h"
#include "pack_writers.h"
#include "settings.h"
#include "split_output.h"
#include "split_points.h"
#include "unit_source.h"

namespace quillion::corvel {
namespace {

constexpr double kTicksPerSecond = 27000000.0;
constexpr std::uint32_t kOptionStillPictures = 1;
constexpr std::uint64_t kVideoLeadLimit = 22950000;           // 0.85 s
constexpr std::uint64_t kAudioLeadLimit = 2700000;            // 0.1 s
constexpr std::uint64_t kAudioFirstLeadLimit = 27000000;      // 1 s before an input's first packet
constexpr std::uint64_t kSubpictureLeadLimit = 2700000;       // 0.1 s
constexpr std::uint64_t kSubpictureFirstLeadLimit = 6750000;  // 0.25 s
constexpr std::uint64_t kH264LeadLimit = 37800000;            // 1.4 s

// Video and audio inputs: the ones that make up the multiplex rate.
template <typename Fn>
void forEachStream(mpeg_m_muxer& mux, Fn fn) {
  for (int i = 0; i < mux.videoCount; ++i) fn(*mux.videos[i]);
  for (int i = 0; i < mux.audioCount; ++i) fn(*mux.audios[i]);
}

template <typename Fn>
void forEachInput(mpeg_m_muxer& mux, Fn fn) {
  forEachStream(mux, fn);
  for (int i = 0; i < mux.subpictureCount; ++i) fn(*mux.subpictures[i]);
}

}  // namespace

std::int32_t readFirstUnits(mpeg_m_muxer& mux) {
  // Pushed inputs are analysed from their first data, in the order file mode adds them.
  const auto analyse = [&mux](Input& in) { return completePushedInput(mux, in) == 0; };
  for (int i = 0; i < mux.videoCount; ++i) {
    Input& in = *mux.videos[i];
    if (!analyse(in)) return kResultFailure;
    if (!advanceUnit(mux, in)) {
      mux.services.error("M021:Unable to read from video units.");
      return 1;
    }
    if (i == 0) {
      const std::uint64_t lead = in.video.framePeriod * in.unit.temporalReference;
      mux.timing.videoStartOffset = in.unit.pts > lead ? in.unit.pts - lead : 0;
    }
  }
  // Units without times of their own come one picture apart.
  const std::uint64_t period = mux.videoCount ? mux.videos[0]->video.framePeriod : 1080000;
  for (int i = 0; i < mux.subpictureCount; ++i) {
    Input& in = *mux.subpictures[i];
    if (!analyse(in)) return kResultFailure;
    if (in.subpictureReader) in.subpictureReader->setPeriod(period);
    if (!advanceUnit(mux, in)) {
      mux.services.error("M021:Unable to read from subpic units.");
      return 32;
    }
  }
  for (int i = 0; i < mux.audioCount; ++i) {
    Input& in = *mux.audios[i];
    if (!analyse(in)) return kResultFailure;
    if (!advanceUnit(mux, in)) {
      mux.services.error("M022:Unable to read from audio units");
      return 2;
    }
    // PCM packets are cut by frame counts, so a PCM input needs its second frame at hand.
    if (in.audio.coding == kAudioLpcm && !peekUnit(mux, in)) {
      mux.services.error("M023:Unable to read from PCM audio units");
      return 2;
    }
  }
  return 0;
}

std::int32_t setupTiming(mpeg_m_muxer& mux) {
  if (mux.videoCount + mux.audioCount == 0) return 0;
  const mpeg_m_settings& s = mux.settings;
  const double sector = s.sector_size;
  double dataRate = 0, multiplexRate = 0, halfBuffers = 0;
  const MuxProfile& profile = mux.profile();
  const bool transport = profile.stream == StreamFamily::transport;
  forEachStream(mux, [&](Input& in) {
    const double rate = in.byteRate;
    const double payload = transport ? 184.0 : std::max(1, packetPayloadPlain(mux, in));
    dataRate += rate;
    multiplexRate += rate * sector / payload;
    halfBuffers +=
        in.bufferBytes * 0.5 / (transport ? 170.0 : std::max(1, packetPayloadStamped(mux, in)));
  });
  if (transport) multiplexRate += transportOverhead(mux);
  // Room for the navigation packs of a DVD.
  if (profile.navigation != Navigation::none && mux.videoCount > 0) multiplexRate += 3 * sector;
  const auto required = static_cast<std::uint32_t>(std::ceil(multiplexRate * 0.02));
  std::uint32_t rate = 0;
  if (s.mux_rate_bps > 1) {
    if (std::uint64_t{required} * 400 > static_cast<std::uint64_t>(s.mux_rate_bps))
      mux.services.info(
          "NOTE: Mux rate may be too low for data rate, watch for PTS/DTS underflows.");
    rate = static_cast<std::uint32_t>(s.mux_rate_bps / 400);
    mux.timing.byteRate = s.mux_rate_bps / 8.0;
  } else {
    if (s.mux_rate > 0) {
      if (required > static_cast<std::uint32_t>(s.mux_rate))
        mux.services.info(
            "NOTE: Mux rate may be too low for data rate, watch for PTS/DTS underflows.");
      rate = static_cast<std::uint32_t>(s.mux_rate);
    } else {
      rate = required;
    }
    mux.timing.byteRate = rate * 50.0;
  }
  if (rate == 0 || mux.timing.byteRate < 1) {
    // Nothing gives the multiplex a rate: no pack could ever be placed in time.
    mux.services.error("M109:Unable to derive a mux rate from the inputs or the settings");
    return kResultFailure;
  }
  mux.timing.muxRate = rate;
  // At the CD's own rate a Video CD's packs are its sectors, 75 a second.
  const bool cdRate =
      profile.cdMuxRate != 0 && rate == static_cast<std::uint32_t>(profile.cdMuxRate);
  mux.timing.packsPerSecond = cdRate ? 75.0 : mux.timing.byteRate / static_cast<double>(sector);
  mux.timing.packTime = kTicksPerSecond / mux.timing.packsPerSecond;
  // The two ATSC rates are exact rates of the transmission, not whole bits per second.
  if (transport && s.mux_rate_bps == 19392658)
    mux.timing.packTime = sector * 8 / 19392658.45975111 * kTicksPerSecond;
  if (transport && s.mux_rate_bps == 38785316)
    mux.timing.packTime = sector * 8 / 38785316.91950222 * kTicksPerSecond;
  if (s.max_file_size > 0 && mux.videoCount > 0) {
    const double size = s.max_file_size * 1048576.0 - mux.timing.byteRate;
    // A file holds at least a few packs, whatever the rate.
    mux.split.splitSize = static_cast<std::uint64_t>(std::max(size, 4.0 * sector));
  }
  mux.timing.startClock = s.pack_delay * 27000.0;
  mux.timing.clock = mux.timing.startClock;
  mux.timing.extraTime = 0;
  const double delay =
      std::max(4860000.0, 270000.0 * std::floor((std::ceil(halfBuffers) * sector /
                                                     mux.timing.byteRate * kTicksPerSecond +
                                                 mux.timing.packTime) /
                                                    270000.0 +
                                                0.5));
  forEachInput(mux, [&](Input& in) {
    const double own = in.params.delayMs ? in.params.delayMs * 27000.0 : delay;
    in.offset = static_cast<std::uint64_t>(std::ceil(own + mux.timing.startClock));
    if (in.hasUnit) {
      in.unit.dts += in.offset;
      in.unit.pts += in.offset;
    }
  });
  mux.services.info("Multiplexing information");
  // In floating point: a stream's header may claim a rate whose bits overflow any int.
  for (int i = 0; i < mux.videoCount; ++i) {
    const double r = mux.videos[i]->byteRate;
    mux.services.info(" Video stream %d data rate : %.0f bytes/sec (%.0f bits/sec)", i, r, r * 8);
  }
  for (int i = 0; i < mux.audioCount; ++i) {
    const double r = mux.audios[i]->byteRate;
    mux.services.info(" Audio stream %d data rate : %.0f bytes/sec (%.0f bits/sec)", i, r, r * 8);
  }
  const double total = mux.timing.byteRate;
  if (s.mux_rate_bps <= 1 && s.mux_rate == 0) {
    const double overhead = mux.timing.byteRate - dataRate;
    mux.services.info(" Overhead data rate : %.0f bytes/sec (%.0f bits/sec)", overhead,
                      overhead * 8);
  }
  mux.services.info(" Total data rate : %.0f bytes/sec (%.0f bits/sec)", total, total * 8);
  if (mux.videoCount > 0)
    mux.split.firstVideoLead = static_cast<double>(mux.videos[0]->unit.dts) - mux.timing.startClock;
  // Still pictures come too seldom to cut units at: the first audio input's frames do.
  mux.dvd.audioAlignedNav = profile.navigation != Navigation::none && mux.videoCount > 0 &&
                            mux.audioCount > 0 &&
                            (mux.videos[0]->params.kind & kOptionStillPictures) != 0;
  sendIndexHeaders(mux);
  if (transport && prepareTransport(mux) != 0) return kResultFailure;
  mux.timing.packetsLeft = s.packets_per_pack;
  mux.timing.firstPack = true;
  mux.timing.vcdAudioHeaderDue = profile.videoCdPacks && mux.videoCount > 0 && mux.audioCount > 0;
  return 0;
}

bool anyUnitPending(const mpeg_m_muxer& mux) {
  for (int i = 0; i < mux.videoCount; ++i)
    if (mux.videos[i]->hasUnit) return true;
  for (int i = 0; i < mux.audioCount; ++i)
    if (mux.audios[i]->hasUnit) return true;
  for (int i = 0; i < mux.subpictureCount; ++i)
    if (mux.subpictures[i]->hasUnit) return true;
  return false;
}

namespace {

// While a file is finished only what belongs before its end is sent, as soon as there is
// room for it.
bool drainEligible(mpeg_m_muxer& mux, Input& in) {
  if (!in.hasUnit || in.splitReached) return false;
  if (in.unitFresh && belongsToNextFile(mux, in, in.unit)) return false;
  return in.std.freeSpace() >= packetPayloadPlain(mux, in);
}

bool videoEligible(mpeg_m_muxer& mux, Input& in, double clock) {
  if (mux.split.draining) return drainEligible(mux, in);
  if (!in.hasUnit) return false;
  if (in.std.freeSpace() < packetPayloadPlain(mux, in)) return false;
  const std::uint64_t lead =
      in.video.coding == VideoCoding::h264 ? kH264LeadLimit : kVideoLeadLimit;
  return static_cast<double>(in.unit.dts) - clock < static_cast<double>(lead);
}

bool audioEligible(mpeg_m_muxer& mux, Input& in, double clock) {
  if (mux.split.draining) return drainEligible(mux, in);
  if (!in.hasUnit) return false;
  if (in.std.freeSpace() < packetPayloadPlain(mux, in)) return false;
  const double lead = static_cast<double>(in.firstInFile ? kAudioFirstLeadLimit : kAudioLeadLimit);
  return static_cast<double>(in.unit.pts) - clock < lead;
}

bool subpictureEligible(mpeg_m_muxer& mux, Input& in, double clock) {
  if (mux.split.draining) return drainEligible(mux, in);
  if (!in.hasUnit) return false;
  if (in.std.freeSpace() < packetPayloadPlain(mux, in)) return false;
  const double lead =
      static_cast<double>(in.firstInFile ? kSubpictureFirstLeadLimit : kSubpictureLeadLimit);
  return static_cast<double>(in.unit.pts) - clock < lead;
}

}  // namespace

namespace {

// On request (bit 0 of the output information's option byte) no audio frame runs on into
// the next DVD unit: an audio input inside a frame finishes it first, when its buffer has
// room for the rest.
Input* audioInsideFrame(mpeg_m_muxer& mux) {
  if (!(mux.outputInfo.options & 1)) return nullptr;
  for (int i = 0; i < mux.audioCount; ++i) {
    Input& in = *mux.audios[i];
    if (in.hasUnit && !in.unitFresh && in.std.freeSpace() >= static_cast<std::int32_t>(in.unitLeft))
      return &in;
  }
  return nullptr;
}

constexpr double kSkipLead = 2700000;       // 0.1 s before an input's next unit is due
constexpr double kSkipFirstLead = 1080000;  // 40 ms before an input's first packet

// The time by which an input other than the first video input wants the clock to be short
// of; false when it has nothing to send.
bool skipLimitOf(mpeg_m_muxer& mux, Input& in, double& limit) {
  if (!in.hasUnit) return false;
  std::uint64_t time = in.kind == InputKind::video ? in.unit.dts : in.unit.pts;
  // Audio in the middle of a unit waits for the start of the next one.
  if (in.kind == InputKind::audio && !in.unitFresh) {
    if (!peekUnit(mux, in)) return false;
    time = in.peeked.pts;
  }
  limit = static_cast<double>(time) - (in.firstInFile ? kSkipFirstLead : kSkipLead);
  return true;
}

}  // namespace

double lowerSkip(double skip, double clock, double limit, double packTime) {
  constexpr double kTurns = 64;
  const double turns = std::min((clock + skip - limit) / packTime, skip / packTime);
  if (turns > kTurns) skip -= std::floor(turns - kTurns / 2) * packTime;
  while (skip > 0 && clock + skip > limit) skip -= packTime;
  return skip;
}

// A variable-rate multiplex has nothing to send while the first video input is far ahead of
// the clock: the clock jumps forward instead of stepping through empty packs, but never past
// the moment another input must start sending.
void vbrClockSkip(mpeg_m_muxer& mux) {
  // A video input whose buffer has run low must be fed soon.
  for (int i = 0; i < mux.videoCount; ++i) {
    const Input& in = *mux.videos[i];
    if (4 * static_cast<std::int64_t>(in.std.freeSpace()) >=
        3 * static_cast<std::int64_t>(in.std.capacity())) {
      mux.timing.extraTime =
          std::min(mux.timing.extraTime, static_cast<double>(in.video.periodAndHalf));
      break;
    }
  }
  const double packs = std::floor(mux.timing.extraTime / mux.timing.packTime) - 1;
  mux.timing.extraTime = packs < 1 ? 0 : packs * mux.timing.packTime;
  double skip = mux.timing.extraTime;
  const auto limitBy = [&](Input& in) {
    double limit = 0;
    if (!skipLimitOf(mux, in, limit) || limit >= mux.timing.clock + skip) return;
    skip = lowerSkip(skip, mux.timing.clock, limit, mux.timing.packTime) + mux.timing.packTime;
  };
  for (int i = 1; i < mux.videoCount; ++i) limitBy(*mux.videos[i]);
  for (int i = 0; i < mux.audioCount; ++i) limitBy(*mux.audios[i]);
  for (int i = 0; i < mux.subpictureCount; ++i) limitBy(*mux.subpictures[i]);
  if (skip <= 0) {
    mux.timing.extraTime = 0;
    return;
  }
  mux.timing.clock += skip;
  mux.timing.extraTime -= skip;
}

std::int32_t muxStep(mpeg_m_muxer& mux) {
  if (mux.profile().stream == StreamFamily::transport) return transportStep(mux);
  const mpeg_m_settings& s = mux.settings;
  if (advanceSplit(mux) != 0) return kResultFailure;
  mux.timing.packHeaderDue = mux.timing.packetsLeft == s.packets_per_pack;
  if (mux.timing.packCount > 0) mux.timing.clock += mux.timing.packTime;
  if (s.vbr && mux.timing.extraTime > 0) vbrClockSkip(mux);
  const auto scr = static_cast<std::uint64_t>(std::ceil(mux.timing.clock));
  forEachInput(mux, [&](Input& in) { in.std.removeUntil(scr); });

  std::int32_t result = 0;
  bool wrote = true;
  const MuxProfile& profile = mux.profile();
  if (mux.timing.firstPack && profile.navigation != Navigation::none) {
    result = writeNavPack(mux, scr);
    mux.dvd.navTime = 0;
  } else if (mux.timing.firstPack || mux.timing.vcdAudioHeaderDue) {
    result = profile.streamMapPack && mux.timing.firstPack ? writeStreamMapPack(mux, scr)
                                                           : writePaddingPack(mux, scr);
  } else {
    Input* video = nullptr;
    Input* audio = nullptr;
    for (int i = 0; i < mux.videoCount && !video; ++i)
      if (videoEligible(mux, *mux.videos[i], mux.timing.clock)) video = mux.videos[i];
    for (int i = 0; i < mux.audioCount && !audio; ++i)
      if (audioEligible(mux, *mux.audios[i], mux.timing.clock)) audio = mux.audios[i];
    Input* subpicture = nullptr;
    for (int i = 0; i < mux.subpictureCount && !subpicture; ++i)
      if (subpictureEligible(mux, *mux.subpictures[i], mux.timing.clock))
        subpicture = mux.subpictures[i];
    // Until the first video input has begun, nothing else may start the file.
    if (video == mux.videos[0] && video && video->firstInFile) audio = subpicture = nullptr;
    // A Video CD gives its fourth pack to audio, when the first audio input can take it.
    if (profile.videoCdPacks && mux.timing.packCount == 3 && mux.audioCount > 0 &&
        audioEligible(mux, *mux.audios[0], mux.timing.clock))
      audio = mux.audios[0];
    // The I picture that opens a navigation unit follows its navigation pack at once.
    const bool videoFirst = video && mux.dvd.navJustWritten;
    Input* unfinished = nullptr;
    const bool opensUnit = video && video == mux.videos[0] && video->unitFresh &&
                           video->unit.pictureType == 1 && navigationDue(mux);
    if (opensUnit) unfinished = audioInsideFrame(mux);
    if (unfinished) {
      // The frame ends before the unit begins.
      result = writeAudioPack(mux, *unfinished, scr);
    } else if (opensUnit) {
      result = writeNavPack(mux, scr);
      mux.dvd.navTime = 0;
      mux.dvd.navJustWritten = true;
    } else if (audio && audioOpensNavigationUnit(mux, *audio)) {
      result = writeNavPack(mux, scr);
      mux.dvd.navTime = 0;
    } else if (videoFirst) {
      result = writeVideoPack(mux, *video, scr);
      mux.dvd.navJustWritten = false;
    } else if (audio) {
      result = writeAudioPack(mux, *audio, scr);
    } else if (subpicture) {
      result = writeAudioPack(mux, *subpicture, scr);
    } else if (video) {
      result = writeVideoPack(mux, *video, scr);
    } else if (s.vbr) {
      wrote = false;
    } else {
      result = writePaddingPack(mux, scr);
    }
  }
  if (result != 0) return result;
  if (wrote) {
    ++mux.timing.packCount;
    if (--mux.timing.packetsLeft == 0) mux.timing.packetsLeft = s.packets_per_pack;
  }
  return 0;
}

namespace {

// The longest an input's data waits in its buffer (H.264's decoder delay): what the margin
// past the last due time leaves for every buffer to drain and every window to open.
constexpr double kStallMargin = 270000000;
// A time stamp's reach: 2^33 ticks of 90 kHz.
constexpr double kTimeStampRange = 8589934592.0 * 300;

int unitsHeld(const mpeg_m_muxer& mux) {
  int held = 0;
  for (int i = 0; i < mux.videoCount; ++i) held += mux.videos[i]->hasUnit;
  for (int i = 0; i < mux.audioCount; ++i) held += mux.audios[i]->hasUnit;
  for (int i = 0; i < mux.subpictureCount; ++i) held += mux.subpictures[i]->hasUnit;
  return held;
}

const char* kindName(const Input& in) {
  return in.kind == InputKind::video ? "video" : in.kind == InputKind::audio ? "audio" : "subpic";
}

// When the last pending unit is due, or the last byte in a buffer leaves it, whichever is
// later; and the kind of the first input still holding a unit.
double latestDue(mpeg_m_muxer& mux, const char*& kind) {
  double latest = 0;
  kind = nullptr;
  forEachInput(mux, [&](Input& in) {
    latest = std::max({latest, static_cast<double>(in.std.latestRemoval()),
                       static_cast<double>(in.ts.buffers.latestRemoval())});
    if (!in.hasUnit) return;
    const std::uint64_t due = in.kind == InputKind::video ? in.unit.dts : in.unit.pts;
    latest = std::max(latest, static_cast<double>(due));
    if (!kind) kind = kindName(in);
  });
  return latest;
}

// The kind of the first input holding a unit while the buffer its units are decoded from
// holds no bytes (a video stream whose header names a VBV buffer of 0 and which neither its
// settings nor its mux type give another): the program stream's system target decoder
// buffer, or the transport stream's elementary buffer, whichever model the multiplex runs
// (the other holds nothing).
const char* kindWithoutBuffer(mpeg_m_muxer& mux) {
  const char* kind = nullptr;
  forEachInput(mux, [&](Input& in) {
    const std::int32_t bytes = std::max(in.std.capacity(), in.ts.buffers.elementarySize());
    if (!kind && in.hasUnit && bytes <= 0) kind = kindName(in);
  });
  return kind;
}

}  // namespace

StallWatch::StallWatch(mpeg_m_muxer& mux)
    : mux_(mux),
      moved_(mux.timing.unitsMoved),
      holding_(unitsHeld(mux)),
      clock_(mux.timing.clock),
      lastMoved_(mux.timing.clock) {}

std::int32_t StallWatch::afterStep() {
  // Whatever a transport stream's other buffers still take in, such a unit never reaches
  // its decoder.
  if (const char* kind = kindWithoutBuffer(mux_)) return stuck(kind);
  const double clock = mux_.timing.clock;
  const int holding = unitsHeld(mux_);
  if (mux_.timing.unitsMoved != moved_ || holding != holding_) {
    moved_ = mux_.timing.unitsMoved;
    holding_ = holding;
    clock_ = lastMoved_ = clock;
    standing_ = 0;
    return 0;
  }
  // Only a run's first step may leave the clock where it was.
  standing_ = clock > clock_ ? 0 : standing_ + 1;
  clock_ = clock;
  const char* kind = nullptr;
  const double due = latestDue(mux_, kind);
  const bool outOfReach = due - clock > kTimeStampRange;
  const bool overdue = clock > std::max(due, lastMoved_) + kStallMargin;
  if (standing_ < 2 && !outOfReach && !overdue) return 0;
  return stuck(kind ? kind : "queued");
}

std::int32_t StallWatch::stuck(const char* kind) {
  mux_.services.error("M112:Unable to multiplex the %s units left at pack %u", kind,
                      mux_.timing.packCount);
  return kResultFailure;
}

void flushIndexRecords(mpeg_m_muxer& mux) {
  if (!mux.output) return;
  for (int i = 0; i < mux.videoCount; ++i) (void)mux.videos[i]->index.flush(mux.output);
}

std::int32_t writeProgramEnd(mpeg_m_muxer& mux) {
  const mpeg_m_settings& s = mux.settings;
  std::int32_t result = 0;
  // A transport stream simply stops: it has no end of program to write.
  if (mux.profile().programEnd && s.write_program_end_codes != 0 &&
      mux.profile().stream == StreamFamily::program) {
    mux.timing.clock += mux.timing.packTime + mux.timing.extraTime;
    result = writeLastPack(mux, static_cast<std::uint64_t>(std::ceil(mux.timing.clock)));
  }
  std::uint32_t videoUnder = 0, audioUnder = 0, subpictureUnder = 0;
  for (int i = 0; i < mux.videoCount; ++i) videoUnder += mux.videos[i]->underflows;
  for (int i = 0; i < mux.audioCount; ++i) audioUnder += mux.audios[i]->underflows;
  for (int i = 0; i < mux.subpictureCount; ++i) subpictureUnder += mux.subpictures[i]->underflows;
  if (videoUnder) mux.services.warning("M085:%u video underflows (SCR >= PTS or DTS)", videoUnder);
  if (subpictureUnder)
    mux.services.warning("M085:%u subpic underflows (SCR >= PTS or DTS)", subpictureUnder);
  if (audioUnder) mux.services.warning("M086:%u audio underflows (SCR >= PTS)", audioUnder);
  return result;
}

}  // namespace quillion::corvel
