// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/track_preview.h"

#include <chrono>
#include <vector>

#include "audiodevice/mt_core_audio_device.h"
#include "audiodevice/spsc_ring.h"
#include "quillion/AudioReader.h"

namespace quillion {

namespace {

constexpr std::uint32_t kBlocksPerRead = 8;
constexpr std::uint32_t kBlockBytes = 2352;
// Two seconds of samples ahead of the device: decoding is far faster than playing, so the
// ring is refilled long before the device could drain it.
constexpr std::size_t kRingSamples = 2 * 44'100 * 2;
constexpr auto kPollStep = std::chrono::milliseconds(5);

// The player's samples on their way to the device's IO thread.
struct PreviewFeed {
  SpscRing<float> ring{kRingSamples};
};

// Takes what the ring holds into the output; a ring that ran dry leaves silence.
audio::OSStatus playFromRing(PreviewFeed& feed, audio::AudioBufferList& out) {
  if (out.mNumberBuffers == 0) return 0;
  audio::AudioBuffer& b = out.mBuffers[0];
  auto* samples = static_cast<float*>(b.mData);
  const std::uint32_t channels = std::max<std::uint32_t>(b.mNumberChannels, 1);
  const std::uint32_t frames = b.mDataByteSize / 4 / channels;
  float frame[2];
  for (std::uint32_t f = 0; f < frames; ++f) {
    if (feed.ring.pop(frame, 2) < 2) break;
    for (std::uint32_t c = 0; c < channels; ++c) samples[f * channels + c] = frame[c == 0 ? 0 : 1];
  }
  return 0;
}

// Little-endian 16-bit CD audio as floats of -1 to 1.
void toFloats(const std::uint8_t* pcm, std::size_t bytes, std::vector<float>& out) {
  out.resize(bytes / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8)) /
             32768.0f;
}

}  // namespace

TrackPreview::~TrackPreview() {
  stop();
}

bool TrackPreview::play(const QString& path) {
  stop();
  MP3Reader* reader = initAudio(path.toUtf8().constData());
  if (GetMP3TrackRate(reader) == 0) {
    termAudio(reader);
    return false;
  }
  path_ = path;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  playing_ = true;
  // The player owns the reader and its device object; it touches nothing else.
  player_ = std::thread([this, reader, stop = stop_] {
    std::unique_ptr<MTCoreAudioDevice> device = MTCoreAudioDevice::defaultOutputDevice();
    auto feed = std::make_shared<PreviewFeed>();
    std::vector<std::uint8_t> block(std::size_t{kBlocksPerRead} * kBlockBytes);
    std::vector<float> samples;
    std::size_t pending = 0;  // samples decoded but not yet in the ring
    bool ended = false, started = false;
    if (device)
      device->setIOTarget(
          [feed](MTCoreAudioDevice&, const audio::AudioTimeStamp&, const audio::AudioBufferList&,
                 const audio::AudioTimeStamp&, audio::AudioBufferList& out,
                 const audio::AudioTimeStamp&, void*) { return playFromRing(*feed, out); },
          nullptr);
    while (device && !stop->load()) {
      if (pending == 0 && !ended) {
        std::int32_t got = 0;
        if (GetNextCDDABlock(reader, kBlocksPerRead, block.data(), &got, false) != kNoErr ||
            got <= 0) {
          ended = true;
        } else {
          toFloats(block.data(), static_cast<std::size_t>(got), samples);
          pending = samples.size();
        }
      }
      if (pending) pending -= feed->ring.push(samples.data() + samples.size() - pending, pending);
      // The device starts once the ring is full or holds the whole file.
      if (!started && (pending || ended)) {
        if (device->deviceStart() != audio::kAudioNoError) break;
        started = true;
      }
      if (ended && feed->ring.size() == 0) break;
      if (pending || ended) std::this_thread::sleep_for(kPollStep);
    }
    if (device) device->removeIOTarget();  // stops the device and waits for its cycle
    termAudio(reader);
    playing_ = false;
  });
  return true;
}

void TrackPreview::stop() {
  if (stop_) stop_->store(true);
  if (player_.joinable()) player_.join();
  playing_ = false;
  path_.clear();
}

void TrackPreview::waitForEnd() {
  if (player_.joinable()) player_.join();
}

}  // namespace quillion
