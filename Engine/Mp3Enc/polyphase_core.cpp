// SPDX-License-Identifier: GPL-2.0-or-later
#include "polyphase_core.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "filter_design.h"
#include "aligned_memory.h"

namespace quillion::mp3enc {

namespace {

template <typename T>
T* coreArray(std::int64_t count) {
  if (count <= 0) return nullptr;
  return static_cast<T*>(
      teskCalloc_mem(static_cast<std::size_t>(count), sizeof(T), __FILE__, __LINE__));
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  return a - floorDiv(a, b) * b;
}

// How many of the samples before absolute index x belong to the input stream that takes
// every m-th sample from c on.
std::int64_t streamCount(std::int64_t x, int c, int m) {
  return x > c ? (x - c + m - 1) / m : 0;
}

ErrorRecord* noMemory(int line) {
  return ERROR(__FILE__, line, "CreateResampler", "out of memory !");
}

void setStart(Interpolator* it, std::int64_t start) {
  const std::int64_t q = floorDiv(start, it->up);
  it->remainder = static_cast<int>(start - q * it->up);
  const std::int64_t t = floorDiv(q, it->phases);
  it->t = static_cast<int>(t);
  it->phase = static_cast<int>(q - t * it->phases);
}

void advance(Interpolator* it) {
  it->remainder += it->stepRemainder;
  if (it->remainder >= it->up) {
    it->remainder -= it->up;
    ++it->phase;
  }
  it->phase += it->stepPhase;
  it->t += it->stepT;
  if (it->phase >= it->phases) {
    it->phase -= it->phases;
    ++it->t;
  }
}

}  // namespace

ErrorRecord* CreatePolyphaseChannel(PolyphaseFilterBank** bank, int phases, int groups,
                                    const double* coefficients, int length, double scale,
                                    int transformSize) {
  auto* b = coreArray<PolyphaseFilterBank>(1);
  *bank = b;
  if (!b) return ERROR(__FILE__, __LINE__, "CreatePolyphaseChannel", "out of memory");
  b->phases = phases;
  b->groups = groups;
  const int stride = phases * groups;
  b->taps = (length + stride - 1) / stride;
  b->filters = coreArray<FIRFilter*>(stride);
  float* taps = coreArray<float>(b->taps);
  if (!b->filters || !taps) {
    teskFree_mem(taps);
    return ERROR(__FILE__, __LINE__, "CreatePolyphaseChannel", "out of memory");
  }
  ErrorRecord* error = nullptr;
  for (int k = 0; k < phases && !error; ++k) {
    for (int j = 0; j < groups && !error; ++j) {
      const int start = j + k * groups;
      int count = 0;
      for (int n = start; n < length; n += stride)
        taps[count++] = static_cast<float>(coefficients[n] * scale);
      error = CreateFIRFilter(&b->filters[k * groups + j], transformSize, count, taps);
    }
  }
  teskFree_mem(taps);
  if (error) return _handBack(__FILE__, __LINE__, "CreatePolyphaseChannel", error);
  if (transformSize != 0) {
    for (float*& s : b->scratch) {
      s = coreArray<float>(transformSize);
      if (!s) return ERROR(__FILE__, __LINE__, "CreatePolyphaseChannel", "out of memory");
    }
  }
  return nullptr;
}

void DeletePolyphaseChannel(PolyphaseFilterBank* bank) {
  if (!bank) return;
  if (bank->filters) {
    for (int i = 0; i < bank->phases * bank->groups; ++i) DeleteFIRFilter(bank->filters[i]);
  }
  teskFree_mem(bank->filters);
  for (float* s : bank->scratch) teskFree_mem(s);
  teskFree_mem(bank);
}

void CreateZeroOrderInterpolator(Interpolator* it, int up, int down, std::int64_t start) {
  *it = Interpolator{};
  it->up = up;
  it->phases = up;
  it->stepT = down / up;
  it->stepPhase = down % up;
  setStart(it, start);
}

void CreateFirstOrderInterpolator(Interpolator* it, int up, int down, int phases,
                                  std::int64_t start, bool interpolate) {
  *it = Interpolator{};
  it->up = up;
  it->phases = phases;
  it->interpolate = interpolate;
  const std::int64_t step = static_cast<std::int64_t>(down) * phases;  // in L-ths of a phase
  const std::int64_t whole = step / up;
  it->stepRemainder = static_cast<int>(step % up);
  it->stepT = static_cast<int>(whole / phases);
  it->stepPhase = static_cast<int>(whole % phases);
  setStart(it, start);
}

int ZeroOrderInterpolator(Interpolator* it, const PolyphaseFilterBank* bank, const float* history,
                          int available, float* out, int count) {
  int made = 0;
  while (made < count && it->t < available) {
    out[made++] = SingleFIRFilterMod(bank->filters[it->phase], history + it->t);
    advance(it);
  }
  return made;
}

int FirstOrderInterpolation(Interpolator* it, const PolyphaseFilterBank* bank, const float* history,
                            int available, float* out, int count) {
  const int last = bank->phases - 1;
  const float toFraction = 1.0f / static_cast<float>(it->up);
  int made = 0;
  while (made < count && it->t < available) {
    const float* x = history + it->t;
    const float y = SingleFIRFilterMod(bank->filters[it->phase], x);
    if (!it->interpolate) {
      out[made++] = y;
    } else {
      const float before = it->phase > 0 ? SingleFIRFilterMod(bank->filters[it->phase - 1], x)
                                         : SingleFIRFilterMod(bank->filters[last], x - 1);
      out[made++] = (y - before) * (static_cast<float>(it->remainder) * toFraction) + before;
    }
    advance(it);
  }
  return made;
}

ErrorRecord* CreateFastResampler(FastResampler** engine, const CoreResampler* core) {
  auto* e = coreArray<FastResampler>(1);
  *engine = e;
  if (!e) return ERROR(__FILE__, __LINE__, "CreateFastResampler", "out of memory");
  const PolyphaseFilterBank* bank = core->bank;
  e->filters = bank->phases * bank->groups;
  e->channels = coreArray<ConvolutionChannel*>(e->filters);
  // Outputs up to L x (M + 1) beyond the call's last can have terms before they are complete.
  e->pendingSize = core->outPerChannel + core->up * (core->down + 2) + 2;
  e->pending = coreArray<float>(e->pendingSize);
  if (!e->channels || !e->pending)
    return ERROR(__FILE__, __LINE__, "CreateFastResampler", "out of memory");
  for (int s = 0; s < e->filters; ++s) {
    if (ErrorRecord* error = CreateConvolutionChannel(&e->channels[s], bank->taps - 1))
      return _handBack(__FILE__, __LINE__, "CreateFastResampler", error);
  }
  return nullptr;
}

void DeleteFastResampler(FastResampler* engine) {
  if (!engine) return;
  if (engine->channels) {
    for (int s = 0; s < engine->filters; ++s) DeleteConvolutionChannel(engine->channels[s]);
  }
  teskFree_mem(engine->channels);
  teskFree_mem(engine->pending);
  teskFree_mem(engine);
}

// Feeds input samples first..end (absolute; input[0] is sample first) to the sub-filters of
// their streams, block by block, and adds the finished terms to the pending outputs.
void FastResample(CoreResampler* core, FastResampler* engine, const float* input,
                  std::int64_t first, std::int64_t end) {
  const PolyphaseFilterBank* bank = core->bank;
  const int m = core->down, l = core->up;
  const int block = kFastConvolutionSize - (bank->taps - 1);
  float* spectrum = bank->scratch[0];
  float* product = bank->scratch[1];
  for (int c = 0; c < m; ++c) {
    const std::int64_t to = streamCount(end, c, m);
    for (std::int64_t r = streamCount(first, c, m); r < to; r += block) {
      const int valid = static_cast<int>(std::min<std::int64_t>(block, to - r));
      for (int q = 0; q < valid; ++q) spectrum[q] = input[(r + q) * m + c - first];
      ForwardTransform(spectrum, valid, kFastConvolutionSize);
      for (int s = 0; s < engine->filters; ++s) {
        if (core->subStream[s] != c) continue;
        FastConvolution(engine->channels[s], bank->filters[s], spectrum, product, valid);
        for (int q = 0; q < valid; ++q) {
          const std::int64_t step = r + q - core->subFirstIndex[s];
          if (step < 0) continue;  // a term of an output before the first
          const std::int64_t at = core->subFirstOutput[s] + step * l - core->emitted;
          if (at >= 0 && at < engine->pendingSize) engine->pending[at] += product[q];
        }
      }
    }
  }
}

ErrorRecord* InitResample(CoreResampler** core, std::int32_t inRate, std::int32_t outRate,
                          int channels, int outSamples, double attenuation, double cutoff,
                          double transition, double gain, int mask) {
  const double half = std::min(inRate, outRate) / 2.0;
  double edge = half;
  bool filterless = false;
  if (cutoff > 0.0) {
    if (transition <= 0.0) transition = 0.166 * cutoff;
    edge = std::min(half, cutoff + transition);
  } else {
    if (transition <= 0.0) transition = 0.166 * half;
    filterless = inRate == outRate;
  }
  ErrorRecord* error = CreateResampler(core, inRate, outRate, channels, outSamples, edge,
                                       transition, attenuation, gain, mask, filterless);
  return error ? _handBack(__FILE__, __LINE__, "InitResample", error) : nullptr;
}

namespace {

// Filter, bank and engines for a method, once the factors and the phase count are known.
ErrorRecord* buildFilter(CoreResampler* c, double edge, double transition, double attenuation,
                         double gain, int mask) {
  const int l = c->up, m = c->down;
  bool interpolate = true;
  if (static_cast<std::int64_t>(l) * m > kMaxFastProduct)
    c->method = l > kMaxPhases - 1 ? kMethodFirstOrder : kMethodZeroOrder;
  else
    c->method = kMethodFast;
  if (mask != kAllowEverything) {
    if (c->method == kMethodFast && !(mask & kAllowFast)) c->method = kMethodZeroOrder;
    if (c->method == kMethodZeroOrder && !(mask & kAllowZeroOrder)) c->method = kMethodFirstOrder;
    if (c->method == kMethodFirstOrder && !(mask & kAllowInterpolation)) interpolate = false;
  }
  int phases = std::min(kMaxPhases, l);
  FilterDesign d;
  d.gain = gain;
  d.attenuation = static_cast<float>(attenuation);
  const auto normalise = [&] {
    const double rate = static_cast<double>(phases) * c->inRate;
    d.edge = static_cast<float>(edge / rate);
    d.transition = static_cast<float>(transition / rate);
    d.length = 0;
    EstimateKaiserParam(&d);
  };
  normalise();
  const std::int64_t base = c->method == kMethodFast ? static_cast<std::int64_t>(l) * m : l;
  std::int64_t perPhase = (d.length + base - 1) / base;
  if (c->method == kMethodFast && perPhase % 2 == 0) ++perPhase;
  std::int64_t length = base * perPhase;
  if (length % 2 == 0) ++length;
  if (length > kMaxFilterLength) {
    // The zero-order and fast methods need every one of the L phases; with fewer phases the
    // outputs between them come from the first-order method.
    if (c->method != kMethodFirstOrder) {
      c->method = kMethodFirstOrder;
      interpolate = false;
    }
    if (c->outRate >= c->inRate)
      return ERROR(__FILE__, __LINE__, "CreateResampler", "Filter length too large !");
    phases =
        std::max(1, static_cast<int>(static_cast<double>(c->outRate) * phases / c->inRate + 0.5));
    normalise();
    length = d.length + (d.length % 2 == 0 ? 1 : 0);
    if (length > kMaxFilterLength)
      return ERROR(__FILE__, __LINE__, "CreateResampler", "Filter length too large !");
  }
  c->length = static_cast<int>(length);
  double* h = coreArray<double>(length);
  if (!h) return noMemory(__LINE__);
  d.coefficients = h;
  d.length = c->length;
  KaiserBesselWindow(&d);
  WindowLowpass(&d);
  // The filter runs at P times the input rate, where only every P-th sample is non-zero.
  const double scale = phases * (c->method == kMethodFast ? 1.0 / kFastConvolutionSize : 1.0);
  const int groups = c->method == kMethodFast ? m : 1;
  ErrorRecord* error = CreatePolyphaseChannel(&c->bank, phases, groups, h, c->length, scale,
                                              c->method == kMethodFast ? kFastConvolutionSize : 0);
  teskFree_mem(h);
  if (error) return _handBack(__FILE__, __LINE__, "CreateResampler", error);
  c->taps = c->bank->taps;

  // The delay in output samples, rounded up; output 0 is placed that far behind input 0 on
  // the grid of phases, so the delay reported is the true one (to within a phase for the
  // first-order method without interpolation).
  const std::int64_t halfLength = (length - 1) / 2;
  const std::int64_t mp = static_cast<std::int64_t>(m) * phases;
  const std::int64_t delay = (halfLength * l + mp - 1) / mp;
  c->delay = static_cast<int>(delay);
  const std::int64_t start = halfLength * l - delay * mp;  // L-ths of a phase, in (-M P, 0]
  const std::int64_t needed = (static_cast<std::int64_t>(c->outPerChannel) * m + l - 1) / l;
  std::int64_t firstInput = 0;  // stream index of output 0's newest input
  switch (c->method) {
    case kMethodFast: {
      c->inPerChannel = static_cast<int>(needed);
      c->nextPosition = start / l;  // P = L: a whole phase
      c->subStream = coreArray<int>(l * m);
      c->subFirstOutput = coreArray<int>(l * m);
      c->subFirstIndex = coreArray<std::int64_t>(l * m);
      if (!c->subStream || !c->subFirstOutput || !c->subFirstIndex) return noMemory(__LINE__);
      for (int k = 0; k < l; ++k) {
        for (int g = 0; g < m; ++g) {
          // Sub-filter (k, g) serves the outputs whose position less g + k M is a whole
          // number of input samples: one in every L, from the first such output on.
          int j = 0;
          while (floorMod(c->nextPosition + static_cast<std::int64_t>(j) * m - g -
                              static_cast<std::int64_t>(k) * m,
                          l) != 0)
            ++j;
          const std::int64_t newest = (c->nextPosition + static_cast<std::int64_t>(j) * m - g -
                                       static_cast<std::int64_t>(k) * m) /
                                      l;
          const int s = k * m + g;
          c->subFirstOutput[s] = j;
          c->subStream[s] = static_cast<int>(floorMod(newest, m));
          c->subFirstIndex[s] = floorDiv(newest, m);
        }
      }
      break;
    }
    case kMethodZeroOrder:
      c->inPerChannel = static_cast<int>(needed) + 1;
      c->interpolator = coreArray<Interpolator>(1);
      if (!c->interpolator) return noMemory(__LINE__);
      CreateZeroOrderInterpolator(c->interpolator, l, m, start);
      firstInput = c->interpolator->t;
      break;
    default:
      c->inPerChannel = static_cast<int>(needed) + 1;
      c->interpolator = coreArray<Interpolator>(1);
      if (!c->interpolator) return noMemory(__LINE__);
      // Interpolated outputs lie between phase k - 1 and k; a lone phase is the nearest one.
      CreateFirstOrderInterpolator(c->interpolator, l, m, phases, start + (interpolate ? l : l / 2),
                                   interpolate);
      firstInput = c->interpolator->t;
      break;
  }
  // Enough history for every tap of the first output and the earlier phase beside it.
  c->history = c->taps + 1 + static_cast<int>(std::max<std::int64_t>(0, -firstInput));
  if (c->interpolator) c->interpolator->t += c->history;
  if (c->method == kMethodFast) {
    c->fast = coreArray<FastResampler*>(c->channels);
    if (!c->fast) return noMemory(__LINE__);
    for (int ch = 0; ch < c->channels; ++ch) {
      if (ErrorRecord* e = CreateFastResampler(&c->fast[ch], c))
        return _handBack(__FILE__, __LINE__, "CreateResampler", e);
    }
  }
  return nullptr;
}

}  // namespace

ErrorRecord* CreateResampler(CoreResampler** core, std::int32_t inRate, std::int32_t outRate,
                             int channels, int outSamples, double edge, double transition,
                             double attenuation, double gain, int mask, bool filterless) {
  auto* c = coreArray<CoreResampler>(1);
  *core = c;
  if (!c) return noMemory(__LINE__);
  *c = CoreResampler{};
  c->inRate = inRate;
  c->outRate = outRate;
  c->channels = channels;
  if (inRate < 1 || outRate < 1)
    return ERROR(__FILE__, __LINE__, "CreateResampler", "Invalid input frequencies !");
  if (channels < 1 || outSamples < 1 || outSamples % channels != 0)
    return ERROR(__FILE__, __LINE__, "CreateResampler", "output block size inconsistent");
  c->outPerChannel = outSamples / channels;
  const std::int32_t g = std::gcd(inRate, outRate);
  c->up = outRate / g;
  c->down = inRate / g;
  if (static_cast<std::int64_t>(c->up) > static_cast<std::int64_t>(kMaxPhases) * c->down)
    return ERROR(__FILE__, __LINE__, "CreateResampler",
                 "sampling rate conversion ratio too large !");
  if (filterless) {
    c->method = kMethodNone;
    c->inPerChannel = c->outPerChannel;
  } else if (ErrorRecord* error = buildFilter(c, edge, transition, attenuation, gain, mask)) {
    return error;
  }
  c->buffers = coreArray<ChannelBuffers>(channels);
  if (!c->buffers) return noMemory(__LINE__);
  for (int ch = 0; ch < channels; ++ch) {
    c->buffers[ch].history = coreArray<float>(c->history + c->inPerChannel);
    c->buffers[ch].output = coreArray<float>(c->outPerChannel);
    if (!c->buffers[ch].history || !c->buffers[ch].output) return noMemory(__LINE__);
  }
  return nullptr;
}

void DeleteResampler(CoreResampler* core) {
  if (!core) return;
  if (core->buffers) {
    for (int ch = 0; ch < core->channels; ++ch) {
      teskFree_mem(core->buffers[ch].history);
      teskFree_mem(core->buffers[ch].output);
    }
  }
  teskFree_mem(core->buffers);
  if (core->fast) {
    for (int ch = 0; ch < core->channels; ++ch) DeleteFastResampler(core->fast[ch]);
  }
  teskFree_mem(core->fast);
  DeletePolyphaseChannel(core->bank);
  teskFree_mem(core->interpolator);
  teskFree_mem(core->subStream);
  teskFree_mem(core->subFirstOutput);
  teskFree_mem(core->subFirstIndex);
  teskFree_mem(core);
}

void Resample(CoreResampler* core, const float* input, int present, float* out, int* produced,
              int* consumed) {
  const int channels = core->channels;
  const int frames = std::min(present / channels, core->inPerChannel);
  const int kept = core->history;
  for (int ch = 0; ch < channels; ++ch) {
    float* x = core->buffers[ch].history + kept;
    for (int i = 0; i < frames; ++i) x[i] = input[i * channels + ch];
  }
  int made = 0, used = 0;
  switch (core->method) {
    case kMethodNone:
      made = used = std::min(frames, core->outPerChannel);
      for (int ch = 0; ch < channels; ++ch)
        std::memcpy(core->buffers[ch].output, core->buffers[ch].history,
                    static_cast<std::size_t>(made) * sizeof(float));
      break;
    case kMethodFast: {
      // Feed what the last output of this call needs, no more: the rest waits for the next.
      const std::int64_t last =
          core->nextPosition + static_cast<std::int64_t>(core->outPerChannel - 1) * core->down;
      const std::int64_t end =
          std::clamp(floorDiv(last, core->up) + 1, core->fed, core->fed + frames);
      for (int ch = 0; ch < channels; ++ch)
        FastResample(core, core->fast[ch], core->buffers[ch].history + kept, core->fed, end);
      while (made < core->outPerChannel &&
             floorDiv(core->nextPosition + static_cast<std::int64_t>(made) * core->down, core->up) <
                 end)
        ++made;
      for (int ch = 0; ch < channels; ++ch) {
        FastResampler* e = core->fast[ch];
        const auto n = static_cast<std::size_t>(made);
        std::memcpy(core->buffers[ch].output, e->pending, n * sizeof(float));
        std::memmove(e->pending, e->pending + made,
                     (static_cast<std::size_t>(e->pendingSize) - n) * sizeof(float));
        std::fill(e->pending + e->pendingSize - made, e->pending + e->pendingSize, 0.0f);
      }
      core->nextPosition += static_cast<std::int64_t>(made) * core->down;
      core->emitted += made;
      used = static_cast<int>(end - core->fed);
      core->fed = end;
      break;
    }
    default: {
      Interpolator next = *core->interpolator;
      for (int ch = 0; ch < channels; ++ch) {
        Interpolator it = *core->interpolator;
        made =
            core->method == kMethodZeroOrder
                ? ZeroOrderInterpolator(&it, core->bank, core->buffers[ch].history, kept + frames,
                                        core->buffers[ch].output, core->outPerChannel)
                : FirstOrderInterpolation(&it, core->bank, core->buffers[ch].history, kept + frames,
                                          core->buffers[ch].output, core->outPerChannel);
        next = it;
      }
      // Keep the samples from the next output's newest on, and the history before it.
      used = std::clamp(next.t + 1 - kept, 0, frames);
      next.t -= used;
      *core->interpolator = next;
      break;
    }
  }
  if (kept > 0) {
    for (int ch = 0; ch < channels; ++ch) {
      float* h = core->buffers[ch].history;
      std::memmove(h, h + used, static_cast<std::size_t>(kept) * sizeof(float));
    }
  }
  for (int ch = 0; ch < channels; ++ch) {
    const float* y = core->buffers[ch].output;
    for (int i = 0; i < made; ++i) out[i * channels + ch] = y[i];
  }
  core->consumed = used;
  *produced = made * channels;
  *consumed = used * channels;
}

}  // namespace quillion::mp3enc
