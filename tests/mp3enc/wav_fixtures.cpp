// SPDX-License-Identifier: GPL-2.0-or-later
#include "wav_fixtures.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <fstream>
#include <random>

#include "float_decoders.h"
#include "wav_reader.h"

namespace quillion::test {
namespace {


// Writes the low 16 bits of v little-endian, low byte first; the casts drop anything higher, so
// 0x1234 becomes 34 12.
void put16(std::vector<std::uint8_t>* b, unsigned v) {
  b->push_back(static_cast<std::uint8_t>(v));
  b->push_back(static_cast<std::uint8_t>(v >> 8));
}
// Two put16 calls, low half first, so 0x00010002 is written as 02 00 01 00.
void put32(std::vector<std::uint8_t>* b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// Copies exactly four characters and no terminator, so s must hold at least four.
void putText(std::vector<std::uint8_t>* b, const char* s) {
  b->insert(b->end(), s, s + 4);
}

// Rounds to nearest (halves away from zero), then saturates to the int16 range: 60000 gives 32767
// and -40000.4 gives -32768.
std::int16_t clip(double v) {
  return static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

}  // namespace

// Builds the fmt body, then the data body, then the whole RIFF image in memory, and writes it in
// one call. Only 16-bit specs carry the given samples; any other size gets zero bytes for each
// whole frame.
void writeWav(const std::filesystem::path& path, const WavSpec& spec,
              const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> fmt;
  const int bytesPerSample = spec.bitsPerSample / 8;
  put16(&fmt, static_cast<unsigned>(spec.formatTag));
  put16(&fmt, static_cast<unsigned>(spec.channels));
  put32(&fmt, static_cast<std::uint32_t>(spec.rate));
  // Byte rate, e.g. 44100 * 2 channels * 2 bytes = 176400.
  put32(&fmt, static_cast<std::uint32_t>(spec.rate * spec.channels * bytesPerSample));
  // Block align, one frame in bytes: 2 channels * 2 bytes = 4.
  put16(&fmt, static_cast<unsigned>(spec.channels * bytesPerSample));
  put16(&fmt, static_cast<unsigned>(spec.bitsPerSample));
  // The extensible tail: extra size 22, valid bits, the channel-mask word (4 for mono, 3
  // otherwise), then a 16-byte subformat.
  if (spec.formatTag == 0xFFFE) {
    put16(&fmt, 22);
    put16(&fmt, static_cast<unsigned>(spec.bitsPerSample));
    put32(&fmt, spec.channels == 1 ? 4u : 3u);
    const std::uint8_t pcm[16] = {0x01, 0, 0, 0,    0, 0,    0x10, 0,
                                  0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    const std::uint8_t ieee[16] = {0x03, 0, 0, 0,    0, 0,    0x10, 0,
                                   0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    // extensiblePcm picks between the two tables, which differ only in their first byte.
    fmt.insert(fmt.end(), spec.extensiblePcm ? pcm : ieee, (spec.extensiblePcm ? pcm : ieee) + 16);
  }
  std::vector<std::uint8_t> data;
  // Integer division drops a partial trailing frame; frames is used only for the zero-filled
  // sizes, while the 16-bit path writes every sample given.
  const std::size_t frames = samples.size() / static_cast<std::size_t>(spec.channels);
  if (spec.bitsPerSample == 16) {
    for (std::int16_t s : samples) put16(&data, static_cast<std::uint16_t>(s));
  } else {
    data.assign(frames * static_cast<std::size_t>(spec.channels * bytesPerSample), 0);
  }
  std::vector<std::uint8_t> file;
  putText(&file, "RIFF");
  // Counts everything after this size field: "WAVE" (4), the fmt header (8) and body, the extra
  // chunk, the data header (8) and the data. For plain 16-bit stereo with 100 samples:
  // 4+8+16+0+8+200 = 236.
  put32(&file, static_cast<std::uint32_t>(4 + 8 + fmt.size() + spec.chunkBeforeData.size() + 8 +
                                          data.size()));
  putText(&file, "WAVE");
  putText(&file, "fmt ");
  put32(&file, static_cast<std::uint32_t>(fmt.size()));
  file.insert(file.end(), fmt.begin(), fmt.end());
  // Inserted verbatim, so the caller supplies the chunk's own id and size; its bytes are already
  // counted in the RIFF size.
  file.insert(file.end(), spec.chunkBeforeData.begin(), spec.chunkBeforeData.end());
  putText(&file, "data");
  put32(&file, static_cast<std::uint32_t>(data.size()));
  file.insert(file.end(), data.begin(), data.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// Takes the data offset and length from parseWavHeader, then reads every byte pair from there as
// one little-endian 16-bit sample.
bool readWav16(const std::filesystem::path& path, int* rate, int* channels,
               std::vector<std::int16_t>* samples) {
  const std::vector<std::uint8_t> bytes = readFile(path);
  mp3enc::WavInfo info;
  if (mp3enc::parseWavHeader(bytes.data(), bytes.size(), &info) != mp3enc::WavStatus::Ok)
    return false;
  *rate = info.sampleRate;
  *channels = info.channels;
  // Stops at the file's end when the header claims more data than exists, and a lone trailing byte
  // is dropped by the i + 1 < end test.
  const std::size_t end =
      std::min<std::size_t>(bytes.size(), info.dataOffset + std::size_t{info.dataLength});
  samples->clear();
  for (std::size_t i = info.dataOffset; i + 1 < end; i += 2)
    samples->push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return true;
}

const char* signalName(Signal kind) {
  switch (kind) {
    case Signal::Sweep:
      return "sweep";
    case Signal::PinkNoise:
      return "pink noise";
    case Signal::Clicks:
      return "clicks";
    case Signal::Silence:
      return "silence";
    case Signal::Clipping:
      return "clipping";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

// Upper-cases the first letter and each letter following a space, dropping the spaces: "pink
// noise" becomes "PinkNoise".
std::string signalIdentifier(Signal kind) {
  std::string name;
  bool upper = true;
  for (const char* c = signalName(kind); *c; ++c) {
    if (*c == ' ') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  return name;
}

std::vector<float> uniformNoise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(rng);
  return v;
}

// Frames are rate * seconds, truncated. The fixed seed makes every call give the same samples, and
// channels interleave at n * channels + c, drawing from one shared generator in turn.
std::vector<std::int16_t> makeSignal(Signal kind, int rate, int channels, double seconds) {
  const std::size_t frames = static_cast<std::size_t>(rate * seconds);
  std::vector<std::int16_t> out(frames * static_cast<std::size_t>(channels));
  std::mt19937 rng(7);
  std::normal_distribution<double> white(0.0, 1.0);
  double pink[2][3] = {};
  for (std::size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    for (int c = 0; c < channels; ++c) {
      double v = 0.0;
      switch (kind) {
        case Signal::Sweep: {
          // 50 Hz up to a quarter of the rate, exponentially, the right channel a fifth higher.
          const double f0 = 50.0 * (c ? 1.2 : 1.0), f1 = rate / 4.0;
          // k makes the frequency f0 * exp(k t) reach f1 at t = seconds; the phase is that
          // frequency's integral, 2π f0 (exp(k t) - 1) / k.
          const double k = std::log(f1 / f0) / seconds;
          v = 12000.0 * std::sin(2 * std::numbers::pi * f0 * (std::exp(k * t) - 1) / k);
          break;
        }
        case Signal::PinkNoise: {
          // Three one-pole sections approximate a 1/f spectrum.
          const double w = white(rng);
          double* p = pink[c];
          p[0] = 0.99765 * p[0] + w * 0.0990460;
          p[1] = 0.96300 * p[1] + w * 0.2965164;
          p[2] = 0.57000 * p[2] + w * 1.0526913;
          v = 2500.0 * (p[0] + p[1] + p[2] + w * 0.1848);
          break;
        }
        case Signal::Clicks:
          // Three frames out of every rate/5 (8820 at 44100, five clicks a second), at +20000 on
          // the left and -20000 on the right.
          v = (n % static_cast<std::size_t>(rate / 5)) < 3 ? (c ? -20000.0 : 20000.0) : 0.0;
          break;
        case Signal::Silence:
          v = 0.0;
          break;
        case Signal::Clipping:
          // The amplitude exceeds the int16 range, so clip flattens every peak: 220 Hz on the
          // left, 330 Hz on the right.
          v = 60000.0 * std::sin(2 * std::numbers::pi * (c ? 330.0 : 220.0) * t);
          break;
      }
      out[n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = clip(v);
    }
  }
  return out;
}

namespace {

// The signal energy and, delay by delay, the noise energy as snrAt sums them. The noise sum
// gives up (returning a value above stopAbove) as soon as it passes stopAbove.
struct SnrSums {
  // The references do not own the vectors; the caller's vectors must outlive the sums.
  const std::vector<std::int16_t>& input;
  const std::vector<float>& decoded;
  std::size_t ch;
  std::size_t frames;

  // Sum of squares of the input scaled to [-1, 1).
  double signal() const {
    double sum = 0;
    for (std::size_t n = 0; n < frames; ++n) {
      for (std::size_t c = 0; c < ch; ++c) {
        const double want = input[n * ch + c] / 32768.0;
        sum += want * want;
      }
    }
    return sum;
  }

  // Input frame n is compared with decoded frame n + delay, and decoded samples past the end count
  // as zero, so a short stream adds the missing input's energy as noise. The stop test runs once
  // per frame, so an early return can exceed stopAbove by up to one frame's error.
  double noise(int delay, double stopAbove, std::size_t upTo) const {
    double sum = 0;
    for (std::size_t n = 0; n < upTo; ++n) {
      for (std::size_t c = 0; c < ch; ++c) {
        const double want = input[n * ch + c] / 32768.0;
        const std::size_t at = (n + static_cast<std::size_t>(delay)) * ch + c;
        const double got = at < decoded.size() ? decoded[at] : 0.0;
        sum += (got - want) * (got - want);
      }
      if (sum > stopAbove) return sum;
    }
    return sum;
  }
};

// Both energies are floored at 1e-30, so silence or an exact match stays finite: signal 1 against
// noise 0 gives 300 dB.
double decibels(double signal, double noise) {
  return 10 * std::log10(std::max(signal, 1e-30) / std::max(noise, 1e-30));
}

}  // namespace

double snrAt(const std::vector<std::int16_t>& input, const std::vector<float>& decoded,
             int channels, int delay) {
  const std::size_t ch = static_cast<std::size_t>(channels);
  const SnrSums sums{input, decoded, ch, input.size() / ch};
  // HUGE_VAL turns off the early stop, so every frame is summed.
  return decibels(sums.signal(), sums.noise(delay, HUGE_VAL, sums.frames));
}

// The first delay of best SNR, as a plain search of every delay finds it, without summing
// each delay to the end: a guess from the first 8192 frames gives a bound, and a delay whose
// noise passes that bound (with a margin far above rounding) cannot be the best one.
Alignment align(const std::vector<std::int16_t>& input, const std::vector<float>& decoded,
                int channels, int maxDelay) {
  const std::size_t ch = static_cast<std::size_t>(channels);
  const SnrSums sums{input, decoded, ch, input.size() / ch};
  const double signal = sums.signal();
  const std::size_t prefix = std::min<std::size_t>(sums.frames, 8192);
  int guess = 0;
  double guessNoise = HUGE_VAL;
  for (int d = 0; d <= maxDelay; ++d) {
    // Passing the best prefix noise so far lets worse delays stop early; the strict < keeps the
    // earliest delay on ties.
    const double n = sums.noise(d, guessNoise, prefix);
    if (n < guessNoise) {
      guessNoise = n;
      guess = d;
    }
  }
  const double bound = sums.noise(guess, HUGE_VAL, sums.frames) * (1.0 + 1e-9);
  Alignment best;
  for (int d = 0; d <= maxDelay; ++d) {
    const double noise = sums.noise(d, bound, sums.frames);
    if (noise > bound) continue;  // below the guess's SNR, so not the best
    const double snr = decibels(signal, noise);
    // The strict > keeps the first delay of equal SNR; if maxDelay is negative neither loop runs,
    // and delay stays -1 with snr -1e9.
    if (snr > best.snr) {
      best.snr = snr;
      best.delay = d;
    }
  }
  return best;
}

}  // namespace quillion::test
