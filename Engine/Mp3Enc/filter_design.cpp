// SPDX-License-Identifier: GPL-2.0-or-later
#include "filter_design.h"

#include <climits>
#include <cmath>
#include <numbers>

namespace quillion::mp3enc {

namespace {

// Kaiser's length estimate is taps = (A - 7.95) / (14.36 d) + 1 (14.36 = 2.285 x 2 pi, d in
// cycles per sample); this factor is 1.66 times that, for a transition 1.66 times d wide.
constexpr double kKaiserLengthFactor = 23.837599520683288;
// In place of 1 under the window's square roots, so that the outermost taps never take the
// root of a value rounded below zero.
constexpr double kOddUnity = 1.0000000000000004;
constexpr double kEvenUnity = 0.9999999999999996;

}  // namespace

double besselI0(double x) {
  const double half = x / 2.0;
  double sum = 1.0, power = 1.0;  // power: (x/2)^k / k!
  for (int k = 1;; ++k) {
    power *= half / k;
    const double term = power * power;
    sum += term;
    if (term < 1e-21 * sum) break;
  }
  return sum;
}

void EstimateKaiserParam(FilterDesign* d) {
  const double a = d->attenuation;
  if (d->length == 0) {
    const double n = (a - 7.95) / (kKaiserLengthFactor * d->transition) + 1.0;
    // No transition, or one too narrow to count in an int, asks for more taps than anyone
    // builds: the caller refuses the length.
    d->length = !(n < static_cast<double>(INT_MAX)) ? INT_MAX : n < 1.0 ? 1 : static_cast<int>(n);
  } else {
    d->transition = static_cast<float>((a - 7.95) / (kKaiserLengthFactor * d->length));
  }
  double beta = 0.0;
  if (a < 25.0 || a > 140.0)
    beta = 0.0;
  else if (a > 50.0)
    beta = 0.1102 * (a - 8.7);
  else
    beta = 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
  d->beta = static_cast<float>(beta);
}

void KaiserBesselWindow(FilterDesign* d) {
  const int n = d->length;
  double* w = d->coefficients;
  if (!w || n <= 0) return;
  const double scale = 1.0 / besselI0(d->beta);
  if (n % 2 == 1) {
    const int c = (n - 1) / 2;
    w[c] = 1.0;
    for (int k = 1; k <= c; ++k) {
      const double r = static_cast<double>(k) / c;
      w[c + k] = w[c - k] = besselI0(d->beta * std::sqrt(kOddUnity - r * r)) * scale;
    }
  } else {
    const int h = n / 2;
    for (int k = 0; k < h; ++k) {
      const double r = (k + 0.5) / h;
      w[h + k] = w[h - 1 - k] = besselI0(d->beta * std::sqrt(kEvenUnity - r * r)) * scale;
    }
  }
}

void WindowLowpass(FilterDesign* d) {
  const int n = d->length;
  double* h = d->coefficients;
  if (!h || n <= 0) return;
  // The length estimate's factor is 1.66 times Kaiser's 14.36, so the window's transition band
  // is 1.66 widths wide; centred 0.83 widths below the given edge, it ends at that edge, and
  // the stop band begins there (at half the output rate when the converter puts the edge
  // there).
  const float band = d->edge - 0.83f * d->transition;
  const double omega = 2.0 * std::numbers::pi * band;
  if (n % 2 == 1) {
    const int c = (n - 1) / 2;
    h[c] *= omega;
    for (int k = 1; k <= c; ++k) {
      const double s = std::sin(omega * k) / k;
      h[c + k] *= s;
      h[c - k] *= s;
    }
  } else {
    const int half = n / 2;
    for (int k = 0; k < half; ++k) {
      const double s = std::sin(omega * (k + 0.5)) / (k + 0.5);
      h[half + k] *= s;
      h[half - 1 - k] *= s;
    }
  }
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += h[i];
  if (sum == 0.0) return;
  const double scale = d->gain / sum;
  for (int i = 0; i < n; ++i) h[i] *= scale;
}

}  // namespace quillion::mp3enc
