// SPDX-License-Identifier: GPL-2.0-or-later
// The converter's numerical building blocks against closed forms: Kaiser parameters and
// window (the Bessel function from the standard library), the windowed low-pass's gain and
// bands, the 1,024-point real FFT against a direct DFT and its own inverse, direct FIR
// filters on impulses, and block convolution over the FFT against direct convolution.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "filter_design.h"
#include "fir_filter.h"
#include "real_fft.h"
#include "wav_fixtures.h"

using namespace quillion::mp3enc;
using quillion::test::uniformNoise;

namespace {

double i0(double x) {
  return std::cyl_bessel_i(0.0, x);
}

std::string messageOf(const ErrorRecord* chain) {
  return chain && chain->message ? chain->message : "";
}

// |H(f)| of a real filter, f in cycles per sample.
double response(const std::vector<double>& h, double f) {
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < h.size(); ++n)
    sum += h[n] * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(n));
  return std::abs(sum);
}

}  // namespace

TEST(FilterDesign, KaiserParametersFromTheAttenuation) {
  struct Case {
    float attenuation;
    double beta;  // before rounding to single precision
  };
  const Case cases[] = {
      {75.0f, 0.1102 * (75.0 - 8.7)},  // 7.30626
      {30.0f, 0.5842 * std::pow(9.0, 0.4) + 0.07886 * 9.0},
      {50.0f, 0.5842 * std::pow(29.0, 0.4) + 0.07886 * 29.0},
      {50.5f, 0.1102 * (50.5 - 8.7)},
      {25.0f, 0.5842 * std::pow(4.0, 0.4) + 0.07886 * 4.0},
      {140.0f, 0.1102 * (140.0 - 8.7)},
      {24.9f, 0.0},
      {20.0f, 0.0},
      {140.5f, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attenuation);
    // The transition of halving 44.1 kHz at 64 kbit/s stereo: a tenth of the 10,348 Hz cut-off.
    FilterDesign d;
    d.attenuation = c.attenuation;
    d.transition = static_cast<float>(1034.8 / 44100.0);
    EstimateKaiserParam(&d);
    EXPECT_EQ(d.beta, static_cast<double>(static_cast<float>(c.beta)));
    const double length = (c.attenuation - 7.95) / (23.837599520683288 * d.transition) + 1.0;
    EXPECT_EQ(d.length, static_cast<int>(length));
  }
  FilterDesign d;
  d.attenuation = 75.0f;
  d.transition = static_cast<float>(1034.8 / 44100.0);
  EstimateKaiserParam(&d);
  EXPECT_EQ(d.length, 120);
  EXPECT_EQ(static_cast<float>(d.beta), 7.30626f);
  // A given length gives the transition it affords.
  d.length = 241;
  EstimateKaiserParam(&d);
  EXPECT_EQ(d.length, 241);
  EXPECT_EQ(d.transition, static_cast<float>((75.0 - 7.95) / (23.837599520683288 * 241)));
  // No transition at all asks for more taps than any filter may have.
  FilterDesign none;
  none.attenuation = 75.0f;
  EstimateKaiserParam(&none);
  EXPECT_GT(none.length, 1 << 30);
}

TEST(FilterDesign, BesselSeriesAndWindowsAgainstTheirClosedForm) {
  EXPECT_NEAR(besselI0(0.0), 1.0, 1e-15);
  EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-12);
  EXPECT_NEAR(besselI0(7.30626), 223.957130949967, 1e-9);
  for (double x : {0.3, 2.5, 7.30626, 12.0, 20.0})
    EXPECT_NEAR(besselI0(x) / i0(x), 1.0, 1e-14) << x;

  for (const int n : {1, 2, 10, 11, 123}) {
    for (const double beta : {0.0, 5.0, 7.30626}) {
      SCOPED_TRACE(std::to_string(n) + " taps, beta " + std::to_string(beta));
      std::vector<double> w(static_cast<std::size_t>(n), -1.0);
      FilterDesign d;
      d.coefficients = w.data();
      d.length = n;
      d.beta = beta;
      KaiserBesselWindow(&d);
      const double half = (n - 1) / 2.0;
      for (int i = 0; i < n; ++i) {
        const double r = half > 0 ? (i - half) / (n % 2 ? half : n / 2.0) : 0.0;
        EXPECT_NEAR(w[static_cast<std::size_t>(i)], i0(beta * std::sqrt(1.0 - r * r)) / i0(beta),
                    1e-9)
            << i;
        EXPECT_EQ(w[static_cast<std::size_t>(i)], w[static_cast<std::size_t>(n - 1 - i)]);
      }
      if (n % 2) {
        EXPECT_EQ(w[static_cast<std::size_t>(n / 2)], 1.0);
      }
    }
  }
}

// The low-pass of halving 44.1 kHz (edge a quarter of the rate, the transition 1,034.8 Hz) at
// 75 dB: the length counts the transition as 1.66 times its width, centred 0.83 of a width below
// the edge; so a flat pass band up to 1.66 widths below the edge, 75 dB of stop band from the
// edge on, and the DC gain asked for, odd length or even.
TEST(FilterDesign, WindowedLowpassMeetsItsBandsAndGain) {
  for (const int extra : {0, 1}) {
    FilterDesign d;
    d.attenuation = 75.0f;
    d.edge = 0.25f;
    d.transition = static_cast<float>(1034.8 / 44100.0);
    d.gain = 2.5;
    EstimateKaiserParam(&d);
    d.length = 123 + extra;
    SCOPED_TRACE(d.length);
    std::vector<double> h(static_cast<std::size_t>(d.length));
    d.coefficients = h.data();
    KaiserBesselWindow(&d);
    WindowLowpass(&d);
    double sum = 0.0;
    for (double v : h) sum += v;
    EXPECT_NEAR(sum, 2.5, 1e-12);
    for (std::size_t i = 0; i < h.size(); ++i) EXPECT_NEAR(h[i], h[h.size() - 1 - i], 1e-15);
    for (double f = 0.0; f < d.edge - 1.66 * d.transition; f += 0.002)
      EXPECT_NEAR(response(h, f) / 2.5, 1.0, 1e-3) << f;
    for (double f = d.edge; f <= 0.5; f += 0.002)
      EXPECT_LT(20 * std::log10(response(h, f) / 2.5), -74.0) << f;
  }
}

TEST(RealFft, TablesHoldTheCircle) {
  for (int m = 0; m < 512; ++m) {
    const double a = 2.0 * std::numbers::pi * m / 1024.0;
    EXPECT_NEAR(c1_a[static_cast<std::size_t>(m)], std::cos(a), 6e-8) << m;
    EXPECT_NEAR(s1_a[static_cast<std::size_t>(m)], std::sin(a), 6e-8) << m;
  }
}

// Against a direct DFT in double precision, in the packing ffta promises, and back.
TEST(RealFft, ForwardIsTheDftAndInverseGivesTheInputBack) {
  std::vector<std::vector<float>> inputs;
  inputs.push_back(uniformNoise(1024, 1));
  std::vector<float> impulse(1024, 0.0f);
  impulse[3] = 1.0f;
  inputs.push_back(impulse);
  std::vector<float> cosine(1024);
  for (int n = 0; n < 1024; ++n)
    cosine[static_cast<std::size_t>(n)] =
        static_cast<float>(std::cos(2.0 * std::numbers::pi * 5 * n / 1024.0));
  inputs.push_back(cosine);
  for (std::size_t which = 0; which < inputs.size(); ++which) {
    SCOPED_TRACE(which);
    const std::vector<float>& x = inputs[which];
    std::vector<float> block = x;
    ffta(block.data());
    std::vector<float> want(1024);
    for (int k = 0; k <= 512; ++k) {
      std::complex<double> sum = 0.0;
      for (int n = 0; n < 1024; ++n)
        sum += static_cast<double>(x[static_cast<std::size_t>(n)]) *
               std::polar(1.0, -2.0 * std::numbers::pi * k * n / 1024.0);
      if (k == 0)
        want[0] = static_cast<float>(sum.real());
      else if (k == 512)
        want[1] = static_cast<float>(sum.real());
      else
        want[static_cast<std::size_t>(2 * k)] = static_cast<float>(sum.real()),
                                          want[static_cast<std::size_t>(2 * k + 1)] =
                                              static_cast<float>(sum.imag());
    }
    for (std::size_t i = 0; i < 1024; ++i) ASSERT_NEAR(block[i], want[i], 2e-3) << i;
    ffts(block.data());
    for (std::size_t i = 0; i < 1024; ++i) ASSERT_NEAR(block[i], 1024.0f * x[i], 2e-3) << i;
  }
}

// Each pass alone: synthesis after analysis is four times the input.
TEST(RealFft, EveryPassAndItsSynthesisGiveFourTimesTheInput) {
  for (const int span : {1, 4, 16, 64, 256}) {
    SCOPED_TRACE(span);
    const std::vector<float> re0 = uniformNoise(1024, 2), im0 = uniformNoise(1024, 3);
    std::vector<float> re = re0, im = im0;
    r4tr(re.data(), im.data(), span);
    EXPECT_NE(re, re0);
    r4syn(re.data(), im.data(), span);
    for (std::size_t i = 0; i < 1024; ++i) {
      ASSERT_NEAR(re[i], 4.0f * re0[i], 1e-5f) << i;
      ASSERT_NEAR(im[i], 4.0f * im0[i], 1e-5f) << i;
    }
  }
}

TEST(FirFilter, RefusedLengthsCarryTheirMessages) {
  const std::vector<float> taps(1024, 0.5f);
  struct Case {
    int transform, count;
    const char* message;  // "" accepted
  };
  const Case cases[] = {
      {0, 2, "invalid number of filter coefficients"},
      {0, 0, "invalid number of filter coefficients"},
      {0, 3, ""},
      {1024, 992, ""},
      {1024, 993, "Filter length exceeds transformation size !"},
      {1024, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.transform) + "/" + std::to_string(c.count));
    FIRFilter* f = nullptr;
    ErrorRecord* error = CreateFIRFilter(&f, c.transform, c.count, taps.data());
    EXPECT_EQ(messageOf(error), c.message);
    if (!*c.message) {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->count, c.transform ? c.transform : c.count);
    }
    freeErrorTraceback(error);
    DeleteFIRFilter(f);
  }
}

// An impulse read backwards through the filter gives its taps in order; the even and the odd
// taps are summed apart before they meet.
TEST(FirFilter, AnImpulseGivesTheTaps) {
  for (const int count : {3, 4, 7, 62}) {
    SCOPED_TRACE(count);
    const std::vector<float> h = uniformNoise(static_cast<std::size_t>(count), 4);
    FIRFilter* f = nullptr;
    ASSERT_EQ(CreateFIRFilter(&f, 0, count, h.data()), nullptr);
    std::vector<float> x(static_cast<std::size_t>(3 * count), 0.0f);
    x[static_cast<std::size_t>(count)] = 1.0f;
    for (int k = 0; k < count; ++k)
      EXPECT_EQ(SingleFIRFilterMod(f, x.data() + count + k), h[static_cast<std::size_t>(k)]) << k;
    EXPECT_EQ(SingleFIRFilterMod(f, x.data() + 2 * count), 0.0f);
    DeleteFIRFilter(f);
  }
  const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  FIRFilter* f = nullptr;
  ASSERT_EQ(CreateFIRFilter(&f, 0, 4, ones), nullptr);
  // Newest first: 1e8, -1e8, 1, 1. Summed in order the two ones survive; as even and odd
  // partial sums each one vanishes into its 1e8.
  const float x[4] = {1.0f, 1.0f, -1e8f, 1e8f};
  EXPECT_EQ(SingleFIRFilterMod(f, x + 3), 0.0f);
  DeleteFIRFilter(f);
}

// Blocks of changing size through a spectral filter with overlap-add give the direct
// convolution, for a short filter and for the longest one a block admits.
TEST(FastConvolution, AgreesWithDirectConvolution) {
  for (const int taps : {61, 992}) {
    SCOPED_TRACE(taps);
    const std::vector<float> h = uniformNoise(static_cast<std::size_t>(taps), 5);
    std::vector<float> scaled(h);
    for (float& v : scaled) v /= 1024.0f;  // the inverse transform is unnormalised
    FIRFilter* f = nullptr;
    ConvolutionChannel* channel = nullptr;
    ASSERT_EQ(CreateFIRFilter(&f, 1024, taps, scaled.data()), nullptr);
    ASSERT_EQ(CreateConvolutionChannel(&channel, taps - 1), nullptr);
    const std::vector<float> x = uniformNoise(4000, 6);
    const int most = 1024 - (taps - 1);
    std::vector<float> y;
    std::vector<float> block(1024), out(1024);
    for (std::size_t at = 0, round = 0; at < x.size(); ++round) {
      const int size = round % 3 == 0 ? most : std::min(most, static_cast<int>(1 + round % 200));
      const int valid =
          static_cast<int>(std::min<std::size_t>(x.size() - at, static_cast<std::size_t>(size)));
      std::copy(x.begin() + static_cast<std::ptrdiff_t>(at),
                x.begin() + static_cast<std::ptrdiff_t>(at) + valid, block.begin());
      ForwardTransform(block.data(), valid, 1024);
      FastConvolution(channel, f, block.data(), out.data(), valid);
      y.insert(y.end(), out.begin(), out.begin() + valid);
      at += static_cast<std::size_t>(valid);
    }
    ASSERT_EQ(y.size(), x.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
      double want = 0.0;
      for (std::size_t k = 0; k < h.size() && k <= n; ++k) want += double{h[k]} * x[n - k];
      ASSERT_NEAR(y[n], want, 1e-4 * std::sqrt(taps)) << n;
    }
    DeleteConvolutionChannel(channel);
    DeleteFIRFilter(f);
  }
}
