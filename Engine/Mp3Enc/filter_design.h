// SPDX-License-Identifier: GPL-2.0-or-later
// Kaiser-window low-pass design for the sample-rate converter: the window's shape and length
// from the stop-band attenuation and the transition width, the window itself, and the ideal
// low-pass response under it, normalised to a chosen gain at DC.
#pragma once

namespace quillion::mp3enc {

// One design, shared by the three steps. Frequencies are normalised to the rate the filter
// runs at (cycles per sample).
struct FilterDesign {
  double gain = 1.0;               // the DC gain WindowLowpass normalises to
  double* coefficients = nullptr;  // length entries, owned by the caller
  double beta = 0.0;               // Kaiser shape
  float edge = 0.0f;               // pass-band edge
  float transition = 0.0f;         // transition width
  float attenuation = 0.0f;        // stop band, dB
  int length = 0;                  // taps; 0 lets EstimateKaiserParam choose
};

// Fills in beta, and the length when it is 0 or else the transition width the length affords.
void EstimateKaiserParam(FilterDesign* design);
// The length-point Kaiser window with the design's beta, into the coefficients.
void KaiserBesselWindow(FilterDesign* design);
// Multiplies the window in the coefficients by the ideal low-pass response and scales the
// result to the design's gain at DC.
void WindowLowpass(FilterDesign* design);

// The zeroth-order modified Bessel function of the first kind, by its power series.
[[nodiscard]] double besselI0(double x);

}  // namespace quillion::mp3enc
