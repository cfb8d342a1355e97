// SPDX-License-Identifier: GPL-2.0-or-later
// The exported functions: presets, settings checks and the life of an encoder instance.
#include <cstring>
#include <new>

#include "bitwriter.h"
#include "encoder.h"
#include "ferrule.h"
#include "services.h"
#include "settings_check.h"
#include "settings_rules.h"

using quillion::ferrule::checkSettings;
using quillion::ferrule::FrameEncoder;
using quillion::ferrule::kResultFailure;
using quillion::mpeg::BitWriter;
using quillion::mpeg::Services;

// Phase goes from Created to Bound in mpegOutAudioInit and to Closed when Init fails or Done ends
// the stream; only a Bound instance accepts samples or can be finished.
struct mpeg_a_encoder {
  enum class Phase { Created, Bound, Closed };

  Services services;
  mpeg_a_settings settings{};
  std::int32_t sampleRate = 0;
  std::uint64_t inputBytes = 0;
  Phase phase = Phase::Created;
  FrameEncoder encoder;
  BitWriter writer;
};

namespace {

// Closes the writer; 2 when a frame since the last report could not be written.
std::int32_t closeOutput(mpeg_a_encoder& e) {
  // The writer's state is read before close, so a write that failed earlier is still reported even
  // though the frames were otherwise handled.
  const bool failed = e.writer.state() != BitWriter::kGood;
  e.writer.close();
  e.phase = mpeg_a_encoder::Phase::Closed;
  if (failed) e.services.error("A002:Could not write to audio file");
  return failed ? kResultFailure : 0;
}

// Copied whole by mpegOutAudioDefaults before any preset changes its CRC and bitrate code, so
// fields no preset sets keep these values.
constexpr mpeg_a_settings kBaseSettings{0, 2, 2, 11, 0, 0, 0, 0, 0};

using quillion::mpeg::rules::Profiles;

// By the profile a preset stands for: the CRC and bitrate code over the base values.
struct Preset {
  Profiles profiles;
  std::int32_t crc;
  std::int32_t bitrateCode;
  const char* title;
};

// Searched in order and the first entry whose profiles contain the preset's profile wins; a preset
// of profile 9, for example, gets CRC 1, bitrate code 12 and the MMV title.
constexpr Preset kPresets[] = {
    {Profiles::of({0, 2}), 0, 11, "Default, MPEG-1 Audio"},
    {Profiles::of({1}), 1, 11, "VCD, MPEG-1 Audio"},
    {Profiles::of({3}), 1, 11, "SVCD, MPEG-1 Audio"},
    {Profiles::of({4, 13, 14, 15}), 1, 11, "DVD, MPEG-1 Audio"},
    {Profiles::of({8}), 1, 11, "DVB, MPEG-1 Audio"},
    {Profiles::of({9}), 1, 12, "MMV, MPEG-1 Audio"},
    {Profiles::of({10}), 1, 11, "DVHS, MPEG-1 Audio"},
    {Profiles::of({18, 19}), 1, 14, "HDV, MPEG-1 Audio"},
};

}  // namespace

extern "C" {

const char* mpegOutAudioDefaults(mpeg_a_settings* settings, std::int32_t preset) {
  // With null settings nothing is written; with an unmatched profile the settings still hold the
  // base values but the title is null.
  if (!settings) return nullptr;
  *settings = kBaseSettings;
  const std::int32_t profile = quillion::mpeg::rules::profileOfPreset(preset);
  for (const Preset& p : kPresets) {
    if (!p.profiles.has(profile)) continue;
    settings->crc = p.crc;
    settings->bitrate_code = p.bitrateCode;
    return p.title;
  }
  return nullptr;
}

std::int32_t mpegOutAudioChkSettings(mpeg_get_rc get_rc, const mpeg_a_settings* settings,
                                     std::int32_t format_type, std::int32_t sample_rate,
                                     std::int32_t options) {
  return checkSettings(settings, format_type, sample_rate, options, Services::resolve(get_rc));
}

std::int32_t mpegOutAudioCheckSettings(const mpeg_a_settings* settings, std::int32_t format_type,
                                       std::int32_t sample_rate) {
  // Options are 0 here, and the services are resolved from a null callback.
  return checkSettings(settings, format_type, sample_rate, 0, Services::resolve(nullptr));
}

std::int32_t mpegOutAudioCheckFirst(mpeg_get_rc get_rc, const mpeg_a_settings* settings,
                                    std::int32_t format_type, std::int32_t sample_rate) {
  return mpegOutAudioChkSettings(get_rc, settings, format_type, sample_rate, 0);
}

std::int32_t mpegOutAudioCheckNext(void) {
  return quillion::mpeg::rules::noFurtherCheck();
}

const char* mpegOutAudioGetLastErrString(void) {
  return quillion::mpeg::rules::noLastError();
}

// The two unnamed parameters are ignored; only the settings and sample rate are kept.
mpeg_a_encoder* mpegOutAudioNew(mpeg_get_rc get_rc, const mpeg_a_settings* settings, std::int32_t,
                                std::int32_t, std::int32_t sample_rate) {
  const Services services = Services::resolve(get_rc);
  // Null settings are refused outright: there is nothing to copy.
  if (!settings) {
    // Called only so that the check can report through the resolved services; its result is not
    // used.
    checkSettings(settings, 0, sample_rate, MPEG_A_CHECK_GENERIC_ONLY, services);
    return nullptr;
  }
  // Any result up to 0x1FFFF lets creation go on; only larger results refuse it.
  if (checkSettings(settings, 0, sample_rate, MPEG_A_CHECK_GENERIC_ONLY, services) > 0x1FFFF)
    return nullptr;
  // Memory comes from the resolved services and is zeroed before placement new; mpegOutAudioFree
  // must release it through the same services.
  void* block = services.allocate(sizeof(mpeg_a_encoder));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(mpeg_a_encoder));
  auto* e = new (block) mpeg_a_encoder;
  e->services = services;
  e->settings = *settings;
  e->sampleRate = sample_rate;
  return e;
}

std::int32_t mpegOutAudioInit(mpeg_a_encoder* e, bufstream* output) {
  // A second Init, or one after Closed, fails; a null output fails without changing the phase.
  if (!e || e->phase != mpeg_a_encoder::Phase::Created || !output) return kResultFailure;
  e->writer.bind(output);
  e->phase = mpeg_a_encoder::Phase::Bound;
  // After a failed prepare the instance is Closed and only mpegOutAudioFree remains useful.
  if (!e->encoder.prepare(e->settings, e->sampleRate, e->services)) {
    e->writer.close();
    e->phase = mpeg_a_encoder::Phase::Closed;
    return kResultFailure;
  }
  // Checked after prepare, since the largest frame size depends on the prepared settings.
  if (e->writer.chunkSize() < e->encoder.largestFrameBytes()) {
    // Each frame is handed to the stream in one chunk; a smaller chunk cannot carry it.
    e->services.error("A002:Could not write to audio file");
    e->writer.close();
    e->phase = mpeg_a_encoder::Phase::Closed;
    return kResultFailure;
  }
  e->inputBytes = 0;
  return 0;
}

std::int32_t mpegOutAudioPutBytes(mpeg_a_encoder* e, const void* samples,
                                  std::uint32_t byte_count) {
  if (!e || e->phase != mpeg_a_encoder::Phase::Bound) return kResultFailure;
  FrameEncoder::Result result;
  // Null samples flush the encoder instead of adding input.
  if (!samples) {
    result = e->encoder.flush(e->writer, e->services);
  } else {
    e->inputBytes += byte_count;
    // Half of byte_count is passed, two bytes per sample, so an odd last byte is dropped from the
    // count though inputBytes includes it.
    result = e->encoder.put(static_cast<const std::uint8_t*>(samples), byte_count / 2, e->writer,
                            e->services);
  }
  return result == FrameEncoder::Result::Ok ? 0 : kResultFailure;
}

std::int32_t mpegOutAudioDone(mpeg_a_encoder* e, std::int32_t abort) {
  // Calling Done on an instance that is not Bound does nothing and reports success.
  if (!e || e->phase != mpeg_a_encoder::Phase::Bound) return 0;
  // Aborting closes without flushing or printing the summary, and still returns 0.
  if (abort) {
    e->writer.close();
    e->phase = mpeg_a_encoder::Phase::Closed;
    return 0;
  }
  // On a failed flush the summary is skipped and the failure returned; otherwise closeOutput
  // reports any earlier write error.
  if (e->encoder.flush(e->writer, e->services) != FrameEncoder::Result::Ok) {
    e->writer.close();
    e->phase = mpeg_a_encoder::Phase::Closed;
    return kResultFailure;
  }
  e->encoder.printSummary(e->services);
  return closeOutput(*e);
}

void mpegOutAudioFree(mpeg_a_encoder* e) {
  if (!e) return;
  // The services are copied first because the destructor ends the object that holds them.
  const Services services = e->services;
  e->~mpeg_a_encoder();
  services.release(e);
}

}  // extern "C"
