// SPDX-License-Identifier: GPL-2.0-or-later
// The exported functions: settings, the life of an instance and its file-mode job.
#include <cstring>
#include <new>

#include "bufstream.h"
#include "corvel.h"
#include "engine.h"
#include "inputs.h"
#include "muxer.h"
#include "push_notices.h"
#include "run.h"
#include "services.h"
#include "settings.h"

using quillion::corvel::applyDefaults;
using quillion::corvel::checkSettings;
using quillion::corvel::kResultFailure;
using quillion::corvel::muxProfile;
using quillion::corvel::StreamFamily;
using quillion::mpeg::Services;

namespace quillion::corvel {

// Blocks until the count is above zero, then takes one from it; the predicate form keeps a
// spurious wake-up from taking a count that is not there.
void MuxSemaphore::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

// Adds one unless the count is already at maximum_, so posts beyond the cap are lost, but a waiter
// is woken either way. Returns the count before the post: with a maximum of 1 and a count of 1,
// post answers 1 and the count stays 1.
std::int32_t MuxSemaphore::post() {
  std::lock_guard lock(mutex_);
  const std::int32_t before = count_;
  if (count_ < maximum_) ++count_;
  changed_.notify_one();
  return before;
}

}  // namespace quillion::corvel

namespace {

// Buffer size handed to open_file_buf_write for the output file that mpegOutMuxInitFile opens.
constexpr std::uint32_t kOutputBuffer = 32768;

// A mux_type with no stream family cannot be set up. Otherwise the output is prepared from info,
// which may be null.
std::int32_t initOutput(mpeg_m_muxer& mux, const mux_output_info* info) {
  if (mux.profile().stream == StreamFamily::none) return kResultFailure;
  quillion::corvel::setUpOutput(mux, info);
  return 0;
}

}  // namespace

extern "C" {

// Null settings answer nullptr; otherwise the text comes from applyDefaults.
const char* mpegOutMuxDefaults(mpeg_m_settings* settings, std::int32_t preset) {
  if (!settings) return nullptr;
  return applyDefaults(*settings, preset);
}

std::int32_t mpegOutMuxChkSettings(mpeg_get_rc get_rc, const mpeg_m_settings* settings,
                                   std::int32_t options) {
  // The caller's option bits pass through unchanged; mpegOutMuxCheckFirst differs only in passing
  // false as the last argument.
  return checkSettings(settings, options, Services::resolve(get_rc), true);
}

std::int32_t mpegOutMuxCheckSettings(const mpeg_m_settings* settings) {
  // Unlike mpegOutMuxChkSettings, a null pointer is refused here before checkSettings sees it.
  if (!settings) return kResultFailure;
  return checkSettings(settings, 0, Services::resolve(nullptr), true);
}

std::int32_t mpegOutMuxCheckFirst(mpeg_get_rc get_rc, const mpeg_m_settings* settings) {
  return checkSettings(settings, 0, Services::resolve(get_rc), false);
}

// Always answers 0.
std::int32_t mpegOutMuxCheckNext(void) {
  return 0;
}

const char* mpegOutMuxGetLastErrString(void) {
  // Always answers an empty string.
  return "";
}

mpeg_m_muxer* mpegOutMuxNew(mpeg_get_rc get_rc, const mpeg_m_settings* settings) {
  // An unknown mux_type makes no muxer.
  if (!settings || muxProfile(settings->mux_type).stream == StreamFamily::none) return nullptr;
  const Services services = Services::resolve(get_rc);
  // Only range codes (0x80000 and up) refuse creation; a profile deviation below that still yields
  // a muxer.
  if (checkSettings(settings, MPEG_M_CHECK_RANGE_ONLY, services, true) >= 0x80000) return nullptr;
  void* block = services.allocate(sizeof(mpeg_m_muxer));
  if (!block) return nullptr;
  // The block is zeroed before the placement new, so members without initialisers start at zero.
  std::memset(block, 0, sizeof(mpeg_m_muxer));
  auto* mux = new (block) mpeg_m_muxer;
  mux->services = services;
  // The service answered for "utc_time" is used as a function taking nothing and returning
  // seconds; without get_rc it stays unset.
  if (get_rc) mux->utcTime = reinterpret_cast<std::int64_t (*)()>(get_rc("utc_time"));
  mpeg_m_settings& w = mux->settings;
  const mpeg_m_settings& s = *settings;
  // Settings are cleared first, so fields not copied below keep their defaults. For example, a
  // transport muxer never takes the caller's max_file_size or write_end_codes.
  w = mpeg_m_settings{};
  w.pack_delay = s.pack_delay;
  w.video_delay = s.video_delay;
  w.audio1_delay = s.audio1_delay;
  w.audio2_delay = s.audio2_delay;
  w.audio1_buffer_size = s.audio1_buffer_size;
  w.audio2_buffer_size = s.audio2_buffer_size;
  w.video_buffer_size = s.video_buffer_size;
  w.mux_rate_bps = s.mux_rate_bps;
  w.mux_type = s.mux_type;
  w.pulldown = s.pulldown;
  w.vcd_audio_pad = s.vcd_audio_pad;
  w.mux_rate = s.mux_rate;
  w.frame_timestamps = s.frame_timestamps;
  w.vbr = s.vbr;
  if (muxProfile(s.mux_type).stream == StreamFamily::program) {
    w.sector_size = s.sector_size;
    w.packets_per_pack = s.packets_per_pack;
    w.align_sequence_headers = s.align_sequence_headers;
    w.private_stream_2 = s.private_stream_2;
    w.write_program_end_codes = s.write_program_end_codes;
    // Scan offsets are kept only for a mux_rate of 1 to 6972 units of 400 bit/s (up to 2,788,800
    // bit/s). A mux_rate of 0 (derived) turns them off.
    w.svcd_scan_offsets = (s.mux_rate >= 1 && s.mux_rate <= 6972) ? s.svcd_scan_offsets : 0;
    w.max_file_size = s.max_file_size;
    w.reset_clocks = s.reset_clocks;
    w.write_end_codes = s.write_end_codes;
    w.set_broken_link = s.set_broken_link;
  } else {
    // Transport streams: fixed 188-byte packets, one per pack.
    w.sector_size = 188;
    w.packets_per_pack = 1;
    w.extra_rate = s.extra_rate;
  }
  return mux;
}

void mpegOutMuxFree(mpeg_m_muxer* mux) {
  if (!mux) return;
  // The services are copied out first because the destructor ends the object that holds them, and
  // the block must go back through the same allocator.
  const Services services = mux->services;
  mux->~mpeg_m_muxer();
  services.release(mux);
}

std::int32_t mpegOutMuxInitFile(mpeg_m_muxer* mux, const mux_output_info* info,
                                const char* output_name) {
  if (!mux) return kResultFailure;
  // A null or empty name is refused before any output is set up.
  if (!output_name || !*output_name) {
    mux->services.error("M004:An output filename must be specified");
    return kResultFailure;
  }
  // The profile is checked before the file is opened, so an unusable mux type leaves no file
  // behind.
  if (initOutput(*mux, info) != 0) return kResultFailure;
  mux->output = open_file_buf_write(output_name, kOutputBuffer, nullptr);
  if (!mux->output) {
    mux->services.error("M014:Unable to open program file");
    return kResultFailure;
  }
  // Owned output is closed by mpegOutMuxDone, which passes on its abort flag.
  mux->outputOwned = true;
  return 0;
}

std::int32_t mpegOutMuxInitFileBS(mpeg_m_muxer* mux, const mux_output_info* info,
                                  bufstream* output) {
  if (!mux) return kResultFailure;
  if (!output) {
    mux->services.error("M004:An output filename must be specified");
    return kResultFailure;
  }
  if (initOutput(*mux, info) != 0) return kResultFailure;
  mux->output = output;
  // The caller keeps the stream; mpegOutMuxDone will not close it.
  mux->outputOwned = false;
  return 0;
}

std::int32_t mpegOutMuxAddFile(mpeg_m_muxer* mux, const stream_settings* settings, const char* name,
                               std::int32_t bit_rate) {
  if (!mux) return kResultFailure;
  if (!settings) {
    mux->services.error("Invalid stream_settings parameter");
    return kResultFailure;
  }
  if (!name || !*name) {
    mux->services.error("Invalid input filename parameter");
    return kResultFailure;
  }
  // A negative bit_rate wraps to a large unsigned value in this cast.
  return quillion::corvel::openInput(*mux, *settings, name, nullptr, nullptr,
                                     static_cast<std::uint32_t>(bit_rate));
}

std::int32_t mpegOutMuxAddFileBS(mpeg_m_muxer* mux, const stream_settings* settings, bufstream* es,
                                 bufstream* units, std::int32_t bit_rate) {
  if (!mux) return kResultFailure;
  if (!settings) {
    mux->services.error("Invalid stream_settings parameter");
    return kResultFailure;
  }
  // Both readers are required: one carries the payload, the other is scanned for access units.
  if (!es || !units) {
    mux->services.error("Invalid input filename parameter");
    return kResultFailure;
  }
  return quillion::corvel::openInput(*mux, *settings, nullptr, es, units,
                                     static_cast<std::uint32_t>(bit_rate));
}

std::int32_t mpegOutMuxInitNames(mpeg_m_muxer* mux, const char* output_name,
                                 const char* audio1_name, const char* audio2_name,
                                 const char* video_name, std::int32_t video_bit_rate) {
  if (!mux) return kResultFailure;
  // Any failure after the output is opened runs an aborting Done, so the output and any inputs
  // already opened are released.
  const auto fail = [mux] {
    (void)mpegOutMuxDone(mux, 1);
    return kResultFailure;
  };
  if (mpegOutMuxInitFile(mux, nullptr, output_name) != 0) return fail();
  bool added = false;
  const auto add = [&](const char* name, std::uint32_t kind, std::int32_t delay,
                       std::int32_t buffer, std::int32_t rate) {
    // An absent or empty name is skipped without counting as an input.
    if (!name || !*name) return true;
    stream_settings s{};
    s.delay_ms = static_cast<std::uint32_t>(delay);
    s.buffer_size = static_cast<std::uint32_t>(buffer);
    s.kind = kind;
    // Audio is given buffer 0 and rate 0, leaving both to the multiplexer.
    if (quillion::corvel::openInput(*mux, s, name, nullptr, nullptr,
                                    static_cast<std::uint32_t>(rate)) != 0)
      return false;
    added = true;
    return true;
  };
  const mpeg_m_settings& w = mux->settings;
  // Inputs open in the order video, audio 1, audio 2; the first failure stops the rest.
  if (!add(video_name, STREAM_KIND_VIDEO, w.video_delay, w.video_buffer_size, video_bit_rate) ||
      !add(audio1_name, STREAM_KIND_AUDIO, w.audio1_delay, 0, 0) ||
      !add(audio2_name, STREAM_KIND_AUDIO, w.audio2_delay, 0, 0))
    return fail();
  // All three names empty is an error even though the output file is already open.
  if (!added) {
    mux->services.error("M003:No input filenames were specified");
    return fail();
  }
  return 0;
}

std::int32_t mpegOutMuxInit(mpeg_m_muxer* mux, bufstream* output, bufstream* audio,
                            bufstream* video) {
  if (!mux) return kResultFailure;
  if (!output) {
    mux->services.error("M015:An output stream must be specified");
    return kResultFailure;
  }
  if (!audio && !video) {
    mux->services.error("M016:At least one input stream must be specified");
    return kResultFailure;
  }
  if (initOutput(*mux, nullptr) != 0) return kResultFailure;
  // push and the output are set before the inputs are opened, because a pushed input's set-up
  // needs the output to report to.
  mux->push = true;
  mux->output = output;
  mux->outputOwned = false;
  const mpeg_m_settings& w = mux->settings;
  const auto add = [mux](bufstream* es, std::uint32_t kind, std::int32_t delay,
                         std::int32_t buffer) {
    if (!es) return true;
    stream_settings s{};
    s.delay_ms = static_cast<std::uint32_t>(delay);
    s.buffer_size = static_cast<std::uint32_t>(buffer);
    s.kind = kind;
    return quillion::corvel::openPushedInput(*mux, s, es) == 0;
  };
  if (!add(video, STREAM_KIND_VIDEO, w.video_delay, w.video_buffer_size) ||
      !add(audio, STREAM_KIND_AUDIO, w.audio1_delay, 0)) {
    (void)mpegOutMuxDone(mux, 1);
    return kResultFailure;
  }
  return 0;
}

std::int32_t mpegOutMuxInitStream(mpeg_m_muxer* mux, const mux_output_info* info,
                                  bufstream* output) {
  if (!mux) return kResultFailure;
  if (!output) {
    mux->services.error("M015:An output stream must be specified");
    return kResultFailure;
  }
  if (initOutput(*mux, info) != 0) return kResultFailure;
  // Push mode with no inputs yet: mpegOutMuxAddStream adds them later.
  mux->push = true;
  mux->output = output;
  mux->outputOwned = false;
  return 0;
}

std::int32_t mpegOutMuxAddStream(mpeg_m_muxer* mux, const stream_settings* settings,
                                 bufstream* input) {
  if (!mux) return kResultFailure;
  if (!input) {
    mux->services.error("Invalid input stream parameter");
    return kResultFailure;
  }
  if (!settings) {
    mux->services.error("Invalid stream_settings parameter");
    return kResultFailure;
  }
  // The lock keeps an input's set-up from interleaving with runs on producer threads, with Done or
  // with side notices.
  const std::lock_guard held(mux->pushLock);
  // Before a push-mode set-up (or after Done) there is no output for the input's set-up to
  // tell about it, and no job for it to join.
  if (!mux->push) {
    mux->services.error("M015:An output stream must be specified");
    return kResultFailure;
  }
  return quillion::corvel::openPushedInput(*mux, *settings, input);
}

std::int32_t mpegOutMux(mpeg_m_muxer* mux) {
  if (!mux) return kResultFailure;
  // In push mode the call goes to runPushed even when no inputs were added; the empty check below
  // covers only file mode.
  if (mux->push) return quillion::corvel::runPushed(*mux);
  if (mux->videoCount + mux->audioCount == 0) {
    mux->services.error("M003:No input filenames were specified");
    return kResultFailure;
  }
  return quillion::corvel::runFileJob(*mux);
}

std::int32_t mpegOutMuxDone(mpeg_m_muxer* mux, std::int32_t abort) {
  if (!mux) return kResultFailure;
  // Teardown order matters: flush first, then the abort notice goes out while navigation state and
  // the output still exist, and the output closes only after the inputs.
  const std::lock_guard held(mux->pushLock);
  (void)quillion::corvel::flushAtDone(*mux, abort != 0);
  quillion::corvel::releaseScanOffsets(*mux);
  if (mux->dvd.nav && abort && mux->output)
    (void)mux->output->auxinfo(mux->output, 0, quillion::corvel::kNavNoticeAbort, nullptr, 0);
  quillion::corvel::releaseNavigation(*mux);
  quillion::corvel::closeInputs(*mux, abort != 0);
  if (mux->output && mux->outputOwned) (void)close_file_buf(mux->output, abort);
  // Resets only the MuxJob part of the muxer; the two flags below are cleared separately.
  static_cast<quillion::corvel::MuxJob&>(*mux) = quillion::corvel::MuxJob{};
  mux->lookAgain = false;
  mux->failed = false;
  return 0;
}

void mpegOutMuxAuxinfo(mpeg_m_muxer* mux, std::uint32_t value, std::uint32_t code, void* data,
                       std::uint32_t size) {
  if (!mux) return;
  // In push mode runs go on on the producers' threads: a side notice waits its turn.
  const std::lock_guard held(mux->pushLock);
  // Notices are told apart only by code; an unknown code is ignored.
  if (code == 0xD0000) {
    quillion::corvel::applySizeNotice(*mux, value);
  } else if (code == 0xE0010) {
    // A template of the wrong size is ignored, and the copy goes into a local before being stored.
    if (!data || size != sizeof(mux_navigation_template)) return;
    mux_navigation_template notice;
    std::memcpy(&notice, data, sizeof notice);
    quillion::corvel::storeNavigationTemplate(*mux, notice);
  } else if (code == 0xE0001 && data && size >= 8) {
    std::uint32_t words[2];
    std::memcpy(words, data, sizeof words);
    mux->dvd.segmentStart = words[0];
    mux->dvd.firstBlock = words[1];
  } else if (code == 0xE0040) {
    (void)quillion::corvel::queueCellMark(*mux, value);
  } else if (code == 0xF0040) {
    // Only raises the flag; nothing else is read from the notice.
    mux->split.newSegment = true;
  }
}

}  // extern "C"
