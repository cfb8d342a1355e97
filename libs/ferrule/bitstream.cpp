// SPDX-License-Identifier: GPL-2.0-or-later
#include "bitstream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quillion::ferrule {
namespace {

// CRC-16 of the standard (polynomial 0x8005, start 0xFFFF) over header bits 16-31, the
// allocation and (layer II) the selection information.
class Crc16 {
 public:
  void add(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      const std::uint32_t bit = (value >> i) & 1u;
      const std::uint32_t top = (crc_ >> 15) & 1u;
      crc_ = (crc_ << 1) & 0xFFFFu;
      if (top ^ bit) crc_ ^= 0x8005u;
    }
  }
  std::uint32_t value() const { return crc_; }

 private:
  std::uint32_t crc_ = 0xFFFF;
};

std::uint32_t headerWord(const HeaderRecord& h) {
  std::uint32_t w = 0xFFFu;
  w = (w << 1) | 1u;                                       // MPEG-1
  w = (w << 2) | static_cast<std::uint32_t>(4 - h.layer);  // 11 layer I, 10 layer II
  w = (w << 1) | (h.protection ? 0u : 1u);
  w = (w << 4) | static_cast<std::uint32_t>(h.bitrateIndex);
  w = (w << 2) | static_cast<std::uint32_t>(h.samplingIndex);
  w = (w << 1) | static_cast<std::uint32_t>(h.padding);
  w = (w << 1) | static_cast<std::uint32_t>(h.privateBit);
  w = (w << 2) | static_cast<std::uint32_t>(h.mode);
  w = (w << 2) | static_cast<std::uint32_t>(h.modeExtension);
  w = (w << 1) | static_cast<std::uint32_t>(h.copyright);
  w = (w << 1) | static_cast<std::uint32_t>(h.original);
  w = (w << 2) | static_cast<std::uint32_t>(h.emphasis);
  return w;
}

// The fields the CRC protects, handed to `put(value, bits)` in stream order.
template <typename Put>
void protectedFields(const FrameLayout& l, const FrameData& d, Put put) {
  const int limit = l.layer == 1 ? kSubbands : l.sblimit;
  for (int sb = 0; sb < limit; ++sb) {
    const int field = l.layer == 1 ? 4 : l.table->fieldBits[sb];
    for (int ch = 0; ch < (sb < l.bound ? l.channels : 1); ++ch)
      put(static_cast<std::uint32_t>(d.allocation[ch][sb]), field);
  }
  if (l.layer == 1) return;
  for (int sb = 0; sb < l.sblimit; ++sb)
    for (int ch = 0; ch < l.channels; ++ch)
      if (d.allocation[ch][sb]) put(static_cast<std::uint32_t>(d.scfsi[ch][sb]), 2);
}

// Packs a frame's fields after its header into memory, most significant bit first: the
// samples of a frame are thousands of short codes, and the writer then takes the frame's
// bytes in one copy instead of a call per code. What follows the last code stays zero, which
// is the frame's padding.
class FramePacker {
 public:
  // More than the longest frame (layer II at 384 kbit/s and 32 kHz: 1728 bytes).
  static constexpr std::size_t kCapacity = 2048;

  // `value` holds no bits above the low `bits` (at most 32).
  void put(std::uint32_t value, int bits) {
    pending_ = (pending_ << bits) | value;
    count_ += bits;
    if (count_ >= 32) {
      count_ -= 32;
      store(static_cast<std::uint32_t>(pending_ >> count_));
      pending_ &= (std::uint64_t{1} << count_) - 1;
    }
  }
  // Hands the writer what was put, filled up with zero bits to `budgetBits`.
  void send(mpeg::BitWriter& w, std::uint64_t budgetBits) {
    const std::uint64_t total = std::max(budgetBits, 8 * used_ + static_cast<unsigned>(count_));
    if (count_ > 0) store(static_cast<std::uint32_t>(pending_ << (32 - count_)));
    const std::uint64_t whole = total / 8;
    const auto stored = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, kCapacity));
    w.putBytes(stored, bytes_.data());
    for (std::uint64_t left = whole - stored; left > 0; --left) w.putBits(0, 8);
    if (total % 8 != 0) {
      const int rest = static_cast<int>(total % 8);
      w.putBits(whole < kCapacity ? bytes_[whole] >> (8 - rest) : 0u, rest);
    }
  }

 private:
  void store(std::uint32_t word) {
    if (used_ < kCapacity) {  // bits past any frame's length are never sent
      bytes_[used_] = static_cast<std::uint8_t>(word >> 24);
      bytes_[used_ + 1] = static_cast<std::uint8_t>(word >> 16);
      bytes_[used_ + 2] = static_cast<std::uint8_t>(word >> 8);
      bytes_[used_ + 3] = static_cast<std::uint8_t>(word);
    }
    used_ += 4;
  }

  std::array<std::uint8_t, kCapacity + 4> bytes_{};
  std::size_t used_ = 0;
  std::uint64_t pending_ = 0;
  int count_ = 0;  // below 32 between calls
};

// Midtread quantiser over [-1, 1): the standard's codes for `steps` levels.
inline std::uint32_t quantise(double normalised, std::uint32_t steps) {
  const double code = (normalised + 1.0) * (steps * 0.5);
  if (code <= 0.0) return 0;
  const auto c = static_cast<std::uint32_t>(code);
  return c >= steps ? steps - 1 : c;
}

// The quantiser's loop, compiled for each vector width: every value gets the same operations
// whatever the width.
[[gnu::always_inline]] inline void quantiseLoop(const float* samples, const double* reciprocal,
                                                const double* half, const double* last, int from,
                                                int to, std::uint32_t* codes) {
  for (int sb = from; sb < to; ++sb) {
    double code = (samples[sb] * reciprocal[sb] + 1.0) * half[sb];
    code = code > 0.0 ? code : 0.0;
    code = code < last[sb] ? code : last[sb];
    codes[sb] = static_cast<std::uint32_t>(static_cast<std::int32_t>(code));
  }
}

// Four values at a time; AVX2 brings no fused multiply-add, so nothing is contracted.
__attribute__((target("avx2"))) void quantiseLoopWide(const float* samples,
                                                      const double* reciprocal, const double* half,
                                                      const double* last, int from, int to,
                                                      std::uint32_t* codes) {
  quantiseLoop(samples, reciprocal, half, last, from, to, codes);
}

// A frame's layer II codes by channel, block and subband.
using Codes = std::array<std::array<std::array<std::uint32_t, kSubbands>, 36>, 2>;

void writeLayer1Body(const FrameLayout& l, const FrameData& d, const ScaleTables& scales,
                     FramePacker& w) {
  for (int sb = 0; sb < kSubbands; ++sb)
    for (int ch = 0; ch < l.channels; ++ch)
      if (d.allocation[ch][sb]) w.put(static_cast<std::uint32_t>(d.scf[ch][0][sb]), 6);
  for (int block = 0; block < 12; ++block) {
    for (int sb = 0; sb < kSubbands; ++sb) {
      const int a = d.allocation[0][sb];
      const bool shared = sb >= l.bound;
      for (int ch = 0; ch < (shared ? 1 : l.channels); ++ch) {
        const int alloc = d.allocation[ch][sb];
        if (!alloc) continue;
        const int source = shared && l.channels == 2 ? kSumChannel : ch;
        const int bits = (shared ? a : alloc) + 1;
        const double x = d.samples[source][block][sb] *
                         scales.reciprocal[static_cast<std::size_t>(d.scf[source][0][sb])];
        w.put(quantise(x, (1u << bits) - 1u), bits);
      }
    }
  }
}

void writeLayer2Body(const FrameLayout& l, const FrameData& d, const ScaleTables& scales,
                     FramePacker& w) {
  for (int sb = 0; sb < l.sblimit; ++sb) {
    for (int ch = 0; ch < l.channels; ++ch) {
      if (!d.allocation[ch][sb]) continue;
      const int selection = d.scfsi[ch][sb];
      const auto& coded = d.codedScf[ch];
      w.put(static_cast<std::uint32_t>(coded[0][sb]), 6);
      if (selection == 0) w.put(static_cast<std::uint32_t>(coded[1][sb]), 6);
      if (selection == 0 || selection == 1) w.put(static_cast<std::uint32_t>(coded[2][sb]), 6);
      if (selection == 3) w.put(static_cast<std::uint32_t>(coded[1][sb]), 6);
    }
  }
  // The samples are quantised block by block across the subbands, where they lie side by
  // side in memory, so that the loop runs on vectors; subbands without bits (up to the last
  // one with bits) go through it with no steps and are not sent. Then the codes go out granule
  // by granule in the stream's order, three samples (or their grouped codeword) per coded
  // subband and channel.
  Codes codes;
  for (int ch = 0; ch < l.channels; ++ch) {
    int top = ch == 0 ? l.sblimit : std::min(l.bound, l.sblimit);
    while (top > 0 && !d.allocation[ch][top - 1]) --top;
    const int split = std::min(l.bound, top);
    // Above the bound both channels send the first one's codes of the sum (in stereo).
    const int shared = l.channels == 2 ? kSumChannel : ch;
    std::array<double, kSubbands> half{};
    std::array<double, kSubbands> last{};
    for (int sb = 0; sb < top; ++sb) {
      if (const int a = d.allocation[ch][sb]) {
        const QuantClass& c = kLayer2Classes[static_cast<std::size_t>(l.table->classes[sb][a - 1])];
        half[sb] = c.steps * 0.5;
        last[sb] = c.steps - 1;
      }
    }
    for (int part = 0; part < 3; ++part) {
      std::array<double, kSubbands> r;
      for (int sb = 0; sb < top; ++sb)
        r[sb] =
            scales.reciprocal[sb < l.bound ? d.codedScf[ch][part][sb] : d.scf[shared][part][sb]];
      for (int b = 12 * part; b < 12 * part + 12; ++b) {
        std::uint32_t* out = codes[ch][b].data();
        quantiseSubbands(d.samples[ch][b].data(), r.data(), half.data(), last.data(), 0, split, out,
                         scales.wideLanes);
        quantiseSubbands(d.samples[shared][b].data(), r.data(), half.data(), last.data(), split,
                         top, out, scales.wideLanes);
      }
    }
  }
  // A granule's three codes of a subband go out in one piece of `width` bits as
  // x * weight[0] + y * weight[1] + z * weight[2]: the grouped codeword, or three codes side by
  // side. Codes too wide to fit three in 32 bits go out one by one.
  struct Coded {
    const std::uint32_t* codes;  // the subband's code in block 0
    std::array<std::uint32_t, 3> weight;
    int width;
    int bits;  // of one code, when they go out one by one (0 otherwise)
  };
  std::array<Coded, 2 * kSubbands> coded;
  std::size_t count = 0;
  for (int sb = 0; sb < l.sblimit; ++sb) {
    for (int ch = 0; ch < (sb >= l.bound ? 1 : l.channels); ++ch) {
      const int a = d.allocation[ch][sb];
      if (!a) continue;
      const QuantClass& c = kLayer2Classes[static_cast<std::size_t>(l.table->classes[sb][a - 1])];
      Coded& out = coded[count++];
      out.codes = &codes[ch][0][sb];
      out.bits = 0;
      if (c.grouped) {
        out.weight = {1u, c.steps, c.steps * c.steps};
        out.width = c.bits;
      } else if (3 * c.bits <= 32) {
        out.weight = {1u << (2 * c.bits), 1u << c.bits, 1u};
        out.width = 3 * c.bits;
      } else {
        out.bits = c.bits;
      }
    }
  }
  for (std::size_t granule = 0; granule < 12; ++granule) {
    for (std::size_t i = 0; i < count; ++i) {
      const Coded& c = coded[i];
      const std::uint32_t* codes0 = c.codes + 3 * granule * kSubbands;
      const std::uint32_t x = codes0[0];
      const std::uint32_t y = codes0[kSubbands];
      const std::uint32_t z = codes0[2 * kSubbands];
      if (c.bits == 0) {
        w.put(x * c.weight[0] + y * c.weight[1] + z * c.weight[2], c.width);
      } else {
        w.put(x, c.bits);
        w.put(y, c.bits);
        w.put(z, c.bits);
      }
    }
  }
}

}  // namespace

void quantiseSubbands(const float* samples, const double* reciprocal, const double* half,
                      const double* last, int from, int to, std::uint32_t* codes, bool wideLanes) {
  if (wideLanes)
    quantiseLoopWide(samples, reciprocal, half, last, from, to, codes);
  else
    quantiseLoop(samples, reciprocal, half, last, from, to, codes);
}

void ScaleTables::prepare() {
  wideLanes = __builtin_cpu_supports("avx2");
  for (int i = 0; i < 64; ++i) {
    value[i] = std::pow(2.0, 1.0 - i / 3.0);
    reciprocal[i] = 1.0 / value[i];
  }
}

int ScaleTables::indexFor(double peak) const {
  if (!(peak > value[kScaleFactors - 1])) return kScaleFactors - 1;
  // With e the binary exponent of the peak (2^e <= peak < 2^(e + 1)), the scale factors
  // -3e = 2^(e + 1) and 3 - 3e = 2^e bracket it: the answer is -3e plus how many of the next
  // three are not below the peak, counted without a branch. Below the last scale factor e is
  // at least -20; from 2 up the answer is the first scale factor.
  const auto exponent = static_cast<int>((std::bit_cast<std::uint64_t>(peak) >> 52) & 0x7FF) - 1023;
  if (exponent > 0) return 0;
  const int i = -3 * exponent;
  return i + static_cast<int>(value[static_cast<std::size_t>(i + 1)] >= peak) +
         static_cast<int>(value[static_cast<std::size_t>(i + 2)] >= peak) +
         static_cast<int>(value[static_cast<std::size_t>(i + 3)] >= peak);
}

void writeFrame(const FrameLayout& l, HeaderRecord& header, const FrameData& d,
                const ScaleTables& scales, int budgetBits, mpeg::BitWriter& w) {
  const std::uint32_t word = headerWord(header);
  w.writeHeader(word, &header);
  FramePacker packer;
  if (l.crc) {
    Crc16 crc;
    crc.add(word & 0xFFFFu, 16);
    protectedFields(l, d, [&](std::uint32_t v, int bits) { crc.add(v, bits); });
    packer.put(crc.value(), 16);
  }
  protectedFields(l, d, [&](std::uint32_t v, int bits) { packer.put(v, bits); });
  if (l.layer == 1)
    writeLayer1Body(l, d, scales, packer);
  else
    writeLayer2Body(l, d, scales, packer);
  packer.send(w, static_cast<std::uint64_t>(std::max(budgetBits - 32, 0)));
}

}  // namespace quillion::ferrule
