// SPDX-License-Identifier: GPL-2.0-or-later
#include "encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "allocation.h"
#include "settings_check.h"

namespace quillion::ferrule {

// Fixes every per-stream quantity from the settings and clears all carried state (staging, filter
// and model inputs, frame counters), so calling it again starts a fresh stream; on an unknown rate
// it returns before touching any member.
bool FrameEncoder::prepare(const mpeg_a_settings& settings, int sampleRate,
                           const mpeg::Services& services) {
  const int rateIndex = sampleRateIndex(sampleRate);
  if (rateIndex < 0) {
    services.error("A001:Unknown audio sampling rate");
    return false;
  }
  settings_ = settings;
  sampleRate_ = sampleRate;
  kbps_ = bitrateKbps(settings.audio_layer, settings.bitrate_code);
  // Audio mode 3 codes one channel; every other mode codes two.
  const int channels = settings.audio_mode == 3 ? 1 : 2;
  // Padding and the mode extension start at zero here; encodeFrame and chooseLayout set them again
  // for every frame.
  header_ = HeaderRecord{1,
                         settings.audio_layer,
                         settings.crc,
                         settings.bitrate_code,
                         rateIndex,
                         0,
                         settings.private_bit,
                         settings.audio_mode,
                         0,
                         settings.copyright,
                         settings.original,
                         settings.emphasis};
  baseLayout_ = FrameLayout{};
  baseLayout_.layer = settings.audio_layer;
  baseLayout_.channels = channels;
  baseLayout_.crc = settings.crc == 1;
  if (settings.audio_layer == 2) {
    // Layer II picks its allocation table by the bitrate per channel and the sampling rate (128
    // kbps stereo asks for 64); the table also caps the coded subbands.
    baseLayout_.table = &allocationTable(chooseAllocationTable(kbps_ / channels, sampleRate));
    baseLayout_.sblimit = baseLayout_.table->sblimit;
  } else {
    baseLayout_.sblimit = kSubbands;
  }
  // A bound at sblimit shares no subband between the channels; chooseLayout lowers it frame by
  // frame in joint stereo.
  baseLayout_.bound = baseLayout_.sblimit;
  layout_ = baseLayout_;

  bitsPerSlot_ = settings.audio_layer == 1 ? 32 : 8;
  samplesPerFrame_ = settings.audio_layer == 1 ? 384 : 1152;
  const double khz = sampleRate / 1000.0;
  // Worked example, layer II at 128 kbps and 44100 Hz: (1152 / 44.1) * (128 / 8) = 417.959 slots,
  // so 417 whole slots and a fraction of 0.959 that padding makes up.
  const double averageSlots =
      (samplesPerFrame_ / khz) * (static_cast<double>(kbps_) / bitsPerSlot_);
  wholeSlots_ = static_cast<int>(averageSlots);
  fraction_ = averageSlots - wholeSlots_;
  // Starting the lag at minus the fraction pads the first frame whenever the fraction is at least
  // one half.
  slotLag_ = -fraction_;
  frames_ = 0;
  totalBits_ = 0.0;

  staged_ = 0;
  // Zeroed buffers make the first frame's filter and model inputs start from silence.
  for (auto& c : channel_) c.fill(0.0f);
  for (auto& h : history_) h.fill(0.0f);
  filterTables_.prepare();
  for (auto& f : filters_) f.reset();
  scales_.prepare();
  // Model 1 takes the layer because its transform size depends on it; model 2 always works on 1024
  // samples.
  if (settings.psych_model == 1)
    model1_.prepare(sampleRate, settings.audio_layer);
  else
    model2_.prepare(sampleRate);
  return true;
}

std::uint32_t FrameEncoder::largestFrameBytes() const {
  // Only a stream with a fractional slot count ever pads, so only then does the extra slot count:
  // in the example above, 417 + 1 slots of 8 bits give 418 bytes.
  const int slots = wholeSlots_ + (fraction_ > 0.0 ? 1 : 0);
  return static_cast<std::uint32_t>(slots * bitsPerSlot_ / 8);
}

// `count` counts 16-bit values while `values` advances in bytes; a frame is samplesPerFrame_
// values per channel, 2304 for layer II stereo, the whole staging buffer. On a failed frame it
// returns at once and the values not yet taken are dropped.
FrameEncoder::Result FrameEncoder::put(const std::uint8_t* values, std::size_t count,
                                       mpeg::BitWriter& writer, const mpeg::Services& services) {
  const std::size_t perFrame = static_cast<std::size_t>(samplesPerFrame_) * baseLayout_.channels;
  while (count > 0) {
    // A whole frame at hand is taken from the caller's bytes, without staging it first.
    if (staged_ == 0 && count >= perFrame) {
      takeSamples(values);
      values += perFrame * sizeof(std::int16_t);
      count -= perFrame;
      if (encodeFrame(writer, services) != Result::Ok) return Result::WriteFailed;
      continue;
    }
    // Otherwise it tops up the staging buffer, taking no more than completes the current frame.
    const std::size_t take = std::min(count, perFrame - staged_);
    std::memcpy(staging_.data() + staged_, values, take * sizeof(std::int16_t));
    staged_ += take;
    values += take * sizeof(std::int16_t);
    count -= take;
    if (staged_ == perFrame) {
      staged_ = 0;
      takeSamples(reinterpret_cast<const std::uint8_t*>(staging_.data()));
      if (encodeFrame(writer, services) != Result::Ok) return Result::WriteFailed;
    }
  }
  return Result::Ok;
}

FrameEncoder::Result FrameEncoder::flush(mpeg::BitWriter& writer, const mpeg::Services& services) {
  // Nothing staged means the last frame already went out whole, so no silent frame is added.
  if (staged_ == 0) return Result::Ok;
  const std::size_t perFrame = static_cast<std::size_t>(samplesPerFrame_) * baseLayout_.channels;
  // The part frame is completed with zero samples, which the filter bank and the models take as
  // silence.
  std::fill(staging_.begin() + static_cast<std::ptrdiff_t>(staged_),
            staging_.begin() + static_cast<std::ptrdiff_t>(perFrame), std::int16_t{0});
  staged_ = 0;
  takeSamples(reinterpret_cast<const std::uint8_t*>(staging_.data()));
  return encodeFrame(writer, services);
}

namespace {

// One channel of `n` interleaved 16-bit samples in host order, at any alignment: all of them
// scaled to +-1.0, and those from `skip` on as they are. The channel count is a constant, so
// that the loops run on vectors.
template <int kChannels>
void takeChannel(const std::uint8_t* staged, int n, int skip, float* scaled, float* newest) {
  const auto sample = [staged](int i) {
    std::int16_t v;
    // Sample i of this channel sits i * kChannels values in; memcpy reads it at any alignment.
    std::memcpy(&v, staged + sizeof v * static_cast<std::size_t>(i * kChannels), sizeof v);
    return static_cast<float>(v);
  };
  // The first `skip` samples only feed the filter bank; the models never see them.
  for (int i = 0; i < skip; ++i) scaled[i] = sample(i) * (1.0f / 32768.0f);
  for (int i = skip; i < n; ++i) {
    const float v = sample(i);
    scaled[i] = v * (1.0f / 32768.0f);
    newest[i - skip] = v;
  }
}

}  // namespace

void FrameEncoder::takeSamples(const std::uint8_t* frame) {
  const int channels = baseLayout_.channels;
  const int n = samplesPerFrame_;
  // Layer I keeps the last 64 samples of the previous frame in front: the filter bank reads
  // the first 384, so the coded signal runs 64 samples behind the input.
  const int front = settings_.audio_layer == 1 ? 64 : 0;
  // The models look at the newest 1024 input samples, whatever the frame length.
  const int keep = std::max(0, 1024 - n);  // older samples that stay
  const int skip = n - (1024 - keep);      // new samples already too old for the models
  // Both channels are always refilled; a mono stream's second channel gets zeros, so its buffers
  // never hold stale data.
  for (int c = 0; c < 2; ++c) {
    auto& buffer = channel_[c];
    // Layer I: the previous frame's samples sat at [64, 448), so its last 64 are [384, 448) and
    // move to the front.
    if (front) std::copy(buffer.begin() + n, buffer.begin() + n + front, buffer.begin());
    auto& history = history_[c];
    // With keep = 0 this copies nothing and the whole history is overwritten below.
    std::copy(history.end() - keep, history.end(), history.begin());
    float* scaled = buffer.data() + front;
    float* newest = history.data() + keep;
    if (c >= channels) {
      std::fill(scaled, scaled + n, 0.0f);
      std::fill(newest, newest + (n - skip), 0.0f);
    } else if (channels == 2) {
      // The right channel starts one sample in and strides over the pairs.
      takeChannel<2>(frame + sizeof(std::int16_t) * static_cast<std::size_t>(c), n, skip, scaled,
                     newest);
    } else {
      takeChannel<1>(frame, n, skip, scaled, newest);
    }
  }
}

void FrameEncoder::analyse() {
  // 12 blocks of 32 subband samples for layer I, 36 for layer II; each filter call consumes the
  // next 32 input samples, so layer I's filters read the 64 held-back samples and the first 320
  // new ones.
  const int blocks = samplesPerFrame_ / 32;
  for (int c = 0; c < baseLayout_.channels; ++c) {
    const float* input = channel_[c].data();
    for (int b = 0; b < blocks; ++b)
      filters_[c].filter(filterTables_, input + 32 * b, data_.samples[c][b].data());
  }
  // Audio mode 1 also puts the mean of both channels into kSumChannel, sample by sample, which
  // gets its own scale factors next.
  if (settings_.audio_mode == 1) {
    for (int b = 0; b < blocks; ++b)
      for (int sb = 0; sb < kSubbands; ++sb)
        data_.samples[kSumChannel][b][sb] =
            0.5f * (data_.samples[0][b][sb] + data_.samples[1][b][sb]);
  }
}

void FrameEncoder::computeScaleFactors() {
  const int parts = settings_.audio_layer == 1 ? 1 : 3;
  // In audio mode 1 the loop runs on to kSumChannel so that the mean samples get scale factors
  // too.
  const int lastChannel = settings_.audio_mode == 1 ? kSumChannel : baseLayout_.channels - 1;
  for (int c = 0; c <= lastChannel; ++c) {
    for (int part = 0; part < parts; ++part) {
      // Every subband's peak at once, block by block (runs on vectors).
      std::array<float, kSubbands> peak{};
      for (int b = part * 12; b < part * 12 + 12; ++b)
        for (int sb = 0; sb < kSubbands; ++sb)
          peak[sb] = std::max(peak[sb], std::fabs(data_.samples[c][b][sb]));
      // A silent subband asks indexFor for 0.
      for (int sb = 0; sb < kSubbands; ++sb) data_.scf[c][part][sb] = scales_.indexFor(peak[sb]);
    }
  }
}

void FrameEncoder::computeMaskRatios() {
  const int parts = settings_.audio_layer == 1 ? 1 : 3;
  // Ratios come only for the coded channels, never for the mean samples.
  for (int c = 0; c < baseLayout_.channels; ++c) {
    auto& smr = data_.smr[c];
    const float* history = history_[c].data();
    if (settings_.psych_model == 1) {
      double scfMax[kSubbands];
      for (int sb = 0; sb < kSubbands; ++sb) {
        // Scale factor values fall as their index rises (2 at index 0, 1 at index 3), so the
        // smallest index over the parts gives the frame's largest scale factor, the one model 1
        // takes.
        int smallest = data_.scf[c][0][sb];
        for (int part = 1; part < parts; ++part)
          smallest = std::min(smallest, data_.scf[c][part][sb]);
        scfMax[sb] = scales_.value[smallest];
      }
      // Model 1 reads the newest 512 samples for layer I (from history + 512) and all 1024 for
      // layer II.
      const int size = settings_.audio_layer == 1 ? 512 : 1024;
      model1_.analyse(history + (1024 - size), scfMax, smr);
    } else {
      // Model 2 takes the channel so that it can keep that channel's previous transforms.
      model2_.analyse(c, history, smr);
    }
  }
}

void FrameEncoder::chooseLayout(int budgetBits) {
  // Each frame starts from the base layout and the configured mode, so one frame's choice never
  // carries into the next.
  layout_ = baseLayout_;
  header_.mode = settings_.audio_mode;
  header_.modeExtension = 0;
  // Only audio mode 1 with two channels may change the layout.
  if (settings_.audio_mode != 1 || baseLayout_.channels != 2) return;
  // Joint stereo shares the upper subbands only when coding them apart would be audible.
  if (bitsForInaudibleNoise(layout_, data_) <= budgetBits) {
    // If plain stereo fits, the frame goes out with mode 0 and no subband is shared.
    header_.mode = 0;
    return;
  }
  header_.mode = 1;
  // Extensions are tried from 3 down to 0, each bound clamped to sblimit, and the first whose bits
  // fit is kept; if none fits, extension 0 and its bound stay.
  for (int extension = 3; extension >= 0; --extension) {
    layout_.bound = std::min(kJointStereoBounds[extension], layout_.sblimit);
    header_.modeExtension = extension;
    if (bitsForInaudibleNoise(layout_, data_) <= budgetBits) return;
  }
}

FrameEncoder::Result FrameEncoder::encodeFrame(mpeg::BitWriter& writer,
                                               const mpeg::Services& services) {
  // A failure left by an earlier frame's reserve or write is caught here, before any state
  // changes.
  if (writer.state() != mpeg::BitWriter::kGood) {
    services.error("A002:Could not write to audio file");
    return Result::WriteFailed;
  }
  ++frames_;
  header_.padding = 0;
  // The lag tracks how far the padded stream runs from the exact average: with fraction 0.959 each
  // padded frame adds 0.041, so about one frame in 24 goes without padding.
  if (fraction_ != 0.0) {
    if (slotLag_ > fraction_ - 1.0) {
      slotLag_ -= fraction_;
    } else {
      header_.padding = 1;
      slotLag_ += 1.0 - fraction_;
    }
  }
  // In the example a padded frame has 418 * 8 = 3344 bits.
  const int budget = (wholeSlots_ + header_.padding) * bitsPerSlot_;

  // The order matters: model 1 reads the scale factors, and the allocation needs the mask ratios,
  // the selection information and the chosen layout.
  analyse();
  computeScaleFactors();
  computeMaskRatios();
  if (settings_.audio_layer == 2) chooseScaleFactorSelection(baseLayout_, data_);
  chooseLayout(budget);
  allocateBits(layout_, data_, budget);

  // The bit counts before and after measure what writeFrame actually emitted.
  const std::uint64_t before = writer.totalBits();
  // A whole frame goes into one chunk, so the stream sees it in one piece.
  if (writer.reserve(static_cast<std::uint32_t>(budget / 8)) != mpeg::BitWriter::kGood) {
    // The failure is reported at the start of the next frame (or by Done).
  }
  writeFrame(layout_, header_, data_, scales_, budget, writer);
  const auto bits = static_cast<long>(writer.totalBits() - before);
  if (bits % bitsPerSlot_ != 0)
    services.info("Sent %ld bits = %ld slots plus %ld\n", bits, bits / bitsPerSlot_,
                  bits % bitsPerSlot_);
  totalBits_ += static_cast<double>(bits);

  const double khz = sampleRate_ / 1000.0;
  const std::uint32_t length =
      settings_.audio_layer == 2
          ? static_cast<std::uint32_t>(header_.padding + kbps_ * 144.0 / khz)
          : 4u * static_cast<std::uint32_t>(header_.padding + kbps_ * 12.0 / khz);
  // Start time of the frame in 27 MHz ticks (90 kHz times 300), the first frame at 0; a layer II
  // frame at 48 kHz lasts 1152 * 90 / 48 * 300 = 648000 ticks.
  const auto timestamp = static_cast<std::int64_t>(static_cast<double>(frames_ - 1) *
                                                   samplesPerFrame_ * 90.0 * (1.0 / khz) * 300.0);
  // The 12-byte record holds the length, then the timestamp, each in host byte order.
  std::uint8_t record[12];
  std::memcpy(record, &length, 4);
  std::memcpy(record + 4, &timestamp, 8);
  writer.endAudioFrame(record);
  return Result::Ok;
}

void FrameEncoder::printSummary(const mpeg::Services& services) const {
  if (frames_ == 0) {
    services.info("Avg slots/frame = no frame encoded");
    return;
  }
  const double frames = static_cast<double>(frames_);
  const double bitsPerSample = totalBits_ / (frames * samplesPerFrame_);
  services.info("Avg slots/frame = %.3f; b/smp = %.2f; br = %.3f kbps.",
                totalBits_ / (frames * bitsPerSlot_), bitsPerSample,
                bitsPerSample * sampleRate_ / 1000.0);
}

}  // namespace quillion::ferrule
