// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/track_preview.h"

#include <alsa/asoundlib.h>

#include <vector>

#include "quillion/AudioReader.h"

namespace quillion {

namespace {

constexpr unsigned kRate = 44'100;
constexpr unsigned kChannels = 2;
constexpr unsigned kFrameBytes = 4;
constexpr unsigned kLatencyMicroseconds = 200'000;
constexpr std::uint32_t kBlocksPerRead = 8;
constexpr std::uint32_t kBlockBytes = 2352;

snd_pcm_t* pcmOf(void* p) {
  return static_cast<snd_pcm_t*>(p);
}

}  // namespace

AlsaOutput::AlsaOutput(QString pcmName, QString configText)
    : name_(std::move(pcmName)), configText_(std::move(configText)) {}

AlsaOutput::~AlsaOutput() {
  close(false);
}

bool AlsaOutput::open() {
  close(false);
  snd_pcm_t* pcm = nullptr;
  const QByteArray name = name_.toUtf8();
  int err = 0;
  if (configText_.isEmpty()) {
    err = snd_pcm_open(&pcm, name.constData(), SND_PCM_STREAM_PLAYBACK, 0);
  } else {
    snd_config_t* config = nullptr;
    snd_input_t* input = nullptr;
    const QByteArray text = configText_.toUtf8();
    err = snd_config_top(&config);
    if (err >= 0) err = snd_input_buffer_open(&input, text.constData(), text.size());
    if (err >= 0) err = snd_config_load(config, input);
    if (input) snd_input_close(input);
    if (err >= 0) err = snd_pcm_open_lconf(&pcm, name.constData(), SND_PCM_STREAM_PLAYBACK, 0, config);
    if (config) snd_config_delete(config);
  }
  if (err < 0) return false;
  // The plug layer converts CD audio to whatever the device takes.
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, kChannels,
                         kRate, 1, kLatencyMicroseconds) < 0) {
    snd_pcm_close(pcm);
    return false;
  }
  pcm_ = pcm;
  return true;
}

bool AlsaOutput::write(const std::uint8_t* samples, std::size_t bytes) {
  if (!pcm_) return false;
  snd_pcm_uframes_t left = bytes / kFrameBytes;
  while (left > 0) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcmOf(pcm_), samples, left);
    if (n < 0) {
      // An underrun or a suspend is recovered from; anything else ends the playing.
      if (snd_pcm_recover(pcmOf(pcm_), static_cast<int>(n), 1) < 0) return false;
      continue;
    }
    left -= static_cast<snd_pcm_uframes_t>(n);
    samples += static_cast<std::size_t>(n) * kFrameBytes;
  }
  return true;
}

void AlsaOutput::close(bool drain) {
  if (!pcm_) return;
  if (drain)
    (void)snd_pcm_drain(pcmOf(pcm_));
  else
    (void)snd_pcm_drop(pcmOf(pcm_));
  snd_pcm_close(pcmOf(pcm_));
  pcm_ = nullptr;
}

TrackPreview::TrackPreview(OutputFactory factory) : factory_(std::move(factory)) {
  if (!factory_) factory_ = [] { return std::make_unique<AlsaOutput>(); };
}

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
  std::unique_ptr<AudioOutput> output = factory_();
  path_ = path;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  playing_ = true;
  // The player owns the reader and the device; it touches nothing else.
  player_ = std::thread([this, reader, out = std::move(output), stop = stop_]() mutable {
    if (out && out->open()) {
      std::vector<std::uint8_t> buffer(std::size_t{kBlocksPerRead} * kBlockBytes);
      bool ok = true;
      while (ok && !stop->load()) {
        std::int32_t got = 0;
        if (GetNextCDDABlock(reader, kBlocksPerRead, buffer.data(), &got, false) != kNoErr ||
            got <= 0)
          break;
        ok = out->write(buffer.data(), static_cast<std::size_t>(got));
      }
      out->close(!stop->load());
    }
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
