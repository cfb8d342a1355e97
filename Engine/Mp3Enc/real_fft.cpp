// SPDX-License-Identifier: GPL-2.0-or-later
#include "real_fft.h"

#include <cstddef>
#include <cstdint>
#include <numbers>

namespace quillion::mp3enc {

namespace {

// Taylor series for |x| <= pi / 4, where 24 terms leave nothing a double can hold.
constexpr double sinSeries(double x) {
  double term = x, sum = x;
  for (int n = 1; n < 24; ++n) {
    term *= -x * x / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
constexpr double cosSeries(double x) {
  double term = 1.0, sum = 1.0;
  for (int n = 1; n < 24; ++n) {
    term *= -x * x / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}
constexpr double circleAngle(int m) {  // 2 pi m / 1,024
  return std::numbers::pi * m / 512.0;
}

// cos (sine false) or sin of 2 pi m / 1,024, m in 0..511, folded into the first octant so
// that the tables are built at compile time without a library call.
constexpr double circleValue(int m, bool sine) {
  if (m <= 128) return sine ? sinSeries(circleAngle(m)) : cosSeries(circleAngle(m));
  if (m <= 256) return sine ? cosSeries(circleAngle(256 - m)) : sinSeries(circleAngle(256 - m));
  if (m <= 384) return sine ? cosSeries(circleAngle(m - 256)) : -sinSeries(circleAngle(m - 256));
  return sine ? sinSeries(circleAngle(512 - m)) : -cosSeries(circleAngle(512 - m));
}

constexpr std::array<float, 512> circleTable(bool sine) {
  std::array<float, 512> t{};
  for (int m = 0; m < 512; ++m)
    t[static_cast<std::size_t>(m)] = static_cast<float>(circleValue(m, sine));
  return t;
}

// Position of bin k after the five forward passes: k's five base-4 digits reversed.
constexpr std::array<std::uint16_t, kFftPoints> digitReversed() {
  std::array<std::uint16_t, kFftPoints> t{};
  for (int k = 0; k < kFftPoints; ++k) {
    int r = 0;
    for (int d = 0, v = k; d < 5; ++d, v >>= 2) r = (r << 2) | (v & 3);
    t[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(r);
  }
  return t;
}
constexpr std::array<std::uint16_t, kFftPoints> kDigitReversed = digitReversed();

constexpr int kForwardSpans[5] = {256, 64, 16, 4, 1};
constexpr int kInverseSpans[5] = {1, 4, 16, 64, 256};

// e^(-2 pi i m / 1,024) = c - i s, for m < 1,024.
struct Twiddle {
  float c, s;
};
Twiddle twiddle(int m);

}  // namespace

constexpr std::array<float, 512> c1_a = circleTable(false);
constexpr std::array<float, 512> s1_a = circleTable(true);

namespace {

Twiddle twiddle(int m) {
  const auto i = static_cast<std::size_t>(m < 512 ? m : m - 512);
  return m < 512 ? Twiddle{c1_a[i], s1_a[i]} : Twiddle{-c1_a[i], -s1_a[i]};
}

}  // namespace

void r4tr(float* re, float* im, int span) {
  const int stride = 256 / span;  // twiddle index step of k
  for (int g = 0; g < kFftPoints; g += 4 * span) {
    for (int k = 0; k < span; ++k) {
      const int i0 = g + k, i1 = i0 + span, i2 = i1 + span, i3 = i2 + span;
      const float sr = re[i0] + re[i2], si = im[i0] + im[i2];
      const float dr = re[i0] - re[i2], di = im[i0] - im[i2];
      const float tr = re[i1] + re[i3], ti = im[i1] + im[i3];
      const float ur = re[i1] - re[i3], ui = im[i1] - im[i3];
      // z0 = s + t, z1 = d - i u, z2 = s - t, z3 = d + i u; then z_q x W^(q k).
      re[i0] = sr + tr;
      im[i0] = si + ti;
      const float z1r = dr + ui, z1i = di - ur;
      const float z2r = sr - tr, z2i = si - ti;
      const float z3r = dr - ui, z3i = di + ur;
      if (k == 0) {
        re[i1] = z1r, im[i1] = z1i;
        re[i2] = z2r, im[i2] = z2i;
        re[i3] = z3r, im[i3] = z3i;
        continue;
      }
      const Twiddle w1 = twiddle(k * stride), w2 = twiddle(2 * k * stride),
                    w3 = twiddle(3 * k * stride);
      re[i1] = z1r * w1.c + z1i * w1.s, im[i1] = z1i * w1.c - z1r * w1.s;
      re[i2] = z2r * w2.c + z2i * w2.s, im[i2] = z2i * w2.c - z2r * w2.s;
      re[i3] = z3r * w3.c + z3i * w3.s, im[i3] = z3i * w3.c - z3r * w3.s;
    }
  }
}

void r4syn(float* re, float* im, int span) {
  const int stride = 256 / span;
  for (int g = 0; g < kFftPoints; g += 4 * span) {
    for (int k = 0; k < span; ++k) {
      const int i0 = g + k, i1 = i0 + span, i2 = i1 + span, i3 = i2 + span;
      float z1r = re[i1], z1i = im[i1], z2r = re[i2], z2i = im[i2], z3r = re[i3], z3i = im[i3];
      if (k != 0) {  // z_q x conj(W^(q k))
        const Twiddle w1 = twiddle(k * stride), w2 = twiddle(2 * k * stride),
                      w3 = twiddle(3 * k * stride);
        const float a1 = z1r * w1.c - z1i * w1.s, b1 = z1i * w1.c + z1r * w1.s;
        const float a2 = z2r * w2.c - z2i * w2.s, b2 = z2i * w2.c + z2r * w2.s;
        const float a3 = z3r * w3.c - z3i * w3.s, b3 = z3i * w3.c + z3r * w3.s;
        z1r = a1, z1i = b1, z2r = a2, z2i = b2, z3r = a3, z3i = b3;
      }
      const float sr = re[i0] + z2r, si = im[i0] + z2i;
      const float dr = re[i0] - z2r, di = im[i0] - z2i;
      const float tr = z1r + z3r, ti = z1i + z3i;
      const float ur = z1r - z3r, ui = z1i - z3i;
      // x0 = s + t, x1 = d + i u, x2 = s - t, x3 = d - i u.
      re[i0] = sr + tr, im[i0] = si + ti;
      re[i1] = dr - ui, im[i1] = di + ur;
      re[i2] = sr - tr, im[i2] = si - ti;
      re[i3] = dr + ui, im[i3] = di - ur;
    }
  }
}

void ffta(float* block) {
  float re[kFftPoints], im[kFftPoints];
  for (int n = 0; n < kFftPoints; ++n) re[n] = block[n], im[n] = 0.0f;
  for (int span : kForwardSpans) r4tr(re, im, span);
  block[0] = re[kDigitReversed[0]];
  block[1] = re[kDigitReversed[512]];
  for (std::size_t k = 1; k < 512; ++k) {
    block[2 * k] = re[kDigitReversed[k]];
    block[2 * k + 1] = im[kDigitReversed[k]];
  }
}

void ffts(float* block) {
  float re[kFftPoints], im[kFftPoints];
  re[kDigitReversed[0]] = block[0], im[kDigitReversed[0]] = 0.0f;
  re[kDigitReversed[512]] = block[1], im[kDigitReversed[512]] = 0.0f;
  for (std::size_t k = 1; k < 512; ++k) {  // a real signal's spectrum: X(-k) = conj X(k)
    re[kDigitReversed[k]] = block[2 * k];
    im[kDigitReversed[k]] = block[2 * k + 1];
    re[kDigitReversed[kFftPoints - k]] = block[2 * k];
    im[kDigitReversed[kFftPoints - k]] = -block[2 * k + 1];
  }
  for (int span : kInverseSpans) r4syn(re, im, span);
  for (int n = 0; n < kFftPoints; ++n) block[n] = re[n];
}

}  // namespace quillion::mp3enc
