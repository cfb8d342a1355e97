// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/sound_output.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "audiodevice/mt_core_audio_device.h"
#include "audiodevice/spsc_ring.h"

namespace quillion {

namespace {

// Two seconds of samples ahead of the device: decoding is far faster than playing, so the
// ring is refilled long before the device could drain it.
constexpr std::size_t kRingSamples = 2 * 44'100 * 2;
constexpr auto kPollStep = std::chrono::milliseconds(5);

// The player's samples on their way to the device's IO thread.
struct SoundFeed {
  explicit SoundFeed(const std::atomic<float>& g) : gain(g) {}
  SpscRing<float> ring{kRingSamples};
  const std::atomic<float>& gain;
};

// Takes what the ring holds into the output; a ring that ran dry leaves silence.
audio::OSStatus playFromRing(SoundFeed& feed, audio::AudioBufferList& out) {
  if (out.mNumberBuffers == 0) return 0;
  audio::AudioBuffer& b = out.mBuffers[0];
  auto* samples = static_cast<float*>(b.mData);
  const std::uint32_t channels = std::max<std::uint32_t>(b.mNumberChannels, 1);
  const std::uint32_t frames = b.mDataByteSize / 4 / channels;
  const float gain = feed.gain.load();
  float frame[2];
  for (std::uint32_t f = 0; f < frames; ++f) {
    if (feed.ring.pop(frame, 2) < 2) break;
    for (std::uint32_t c = 0; c < channels; ++c)
      samples[f * channels + c] = frame[c == 0 ? 0 : 1] * gain;
  }
  return 0;
}

}  // namespace

SoundOutput::~SoundOutput() {
  stop();
}

void SoundOutput::play(Source source) {
  stop();
  stop_.store(false);
  playing_.store(true);
  player_ = std::thread([this, source = std::move(source)]() mutable {
    std::unique_ptr<MTCoreAudioDevice> device = MTCoreAudioDevice::defaultOutputDevice();
    auto feed = std::make_shared<SoundFeed>(gain_);
    std::vector<float> samples;
    std::size_t usable = 0;   // whole frames of what the source gave
    std::size_t pending = 0;  // samples taken from the source but not yet in the ring
    bool ended = false, started = false;
    if (device)
      device->setIOTarget(
          [feed](MTCoreAudioDevice&, const audio::AudioTimeStamp&, const audio::AudioBufferList&,
                 const audio::AudioTimeStamp&, audio::AudioBufferList& out,
                 const audio::AudioTimeStamp&, void*) { return playFromRing(*feed, out); },
          nullptr);
    while (device && !stop_.load()) {
      if (pending == 0 && !ended) {
        if (!source(samples))
          ended = true;
        else
          pending = usable = samples.size() & ~std::size_t{1};
      }
      if (pending) pending -= feed->ring.push(samples.data() + usable - pending, pending);
      // The device starts once the ring is full or holds the whole sound.
      if (!started && (pending || ended)) {
        if (device->deviceStart() != audio::kAudioNoError) break;
        started = true;
      }
      if (ended && feed->ring.size() == 0) break;
      if (pending || ended) std::this_thread::sleep_for(kPollStep);
    }
    if (device) device->removeIOTarget();  // stops the device and waits for its cycle
    source = nullptr;
    playing_.store(false);
  });
}

void SoundOutput::stop() {
  stop_.store(true);
  if (player_.joinable()) player_.join();
  playing_.store(false);
}

void SoundOutput::waitForEnd() {
  if (player_.joinable()) player_.join();
}

}  // namespace quillion
