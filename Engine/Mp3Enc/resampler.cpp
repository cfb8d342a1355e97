// SPDX-License-Identifier: GPL-2.0-or-later
#include "resampler.h"

#include <algorithm>
#include <cstring>

#include "aligned_memory.h"
#include "polyphase_stage.h"

namespace quillion::mp3enc {

namespace {

// The only qualities the two polyphase modes accept; copy mode ignores quality.
constexpr int kQualities[] = {7, 8, 9, 80, 81, 90, 91};

// Keeps the first failure's record on the object.
int fail(Resampler* r, ErrorRecord* error) {
  // Only the first record is kept; a later one is freed here. The result is 1 in both cases.
  if (!r->error)
    r->error = error;
  else
    freeErrorTraceback(error);
  return 1;
}

}  // namespace

// *handle is set before the null check, so a failed allocation leaves it null with result 2. Every
// later failure leaves the partly built object for the caller to destroy.
int ResamplerConstruct(Resampler** handle, std::int32_t inRate, std::int32_t outRate, int channels,
                       int inSamples, int outSamples, int mode, int quality,
                       const ResamplerFilterSpec* spec) {
  auto* r = static_cast<Resampler*>(teskCalloc_mem(1, sizeof(Resampler), __FILE__, __LINE__));
  *handle = r;
  if (!r) return 2;
  *r = Resampler{};
  r->inRate = inRate;
  r->outRate = outRate;
  r->channels = channels;
  r->outSamples = outSamples;
  r->mode = mode;
  r->quality = quality;
  if (spec) r->spec = *spec;
  if (channels < 1 || outSamples < 1 || outSamples % channels != 0)
    return fail(r,
                ERROR(__FILE__, __LINE__, "ResamplerConstruct", "output block size inconsistent"));
  if (inSamples < 0 || inSamples % channels != 0)
    return fail(r,
                ERROR(__FILE__, __LINE__, "ResamplerConstruct", "input block size inconsistent"));
  if (inRate < 1 || outRate < 1)
    return fail(r, ERROR(__FILE__, __LINE__, "ResamplerConstruct", "Invalid input frequencies !"));
  const int perChannel = outSamples / channels;
  // Input samples per call at the rate ratio, never more than inSamples. For example, 48,000 to
  // 48,000 Hz with 2 channels and 2,304 output samples gives 2 x 1,152 = 2,304.
  const int estimate = std::min(
      inSamples, channels * static_cast<int>(static_cast<double>(inRate) / outRate * perChannel));
  switch (mode) {
    case kResamplerCopy:
      // Copy mode's buffer is capped at outSamples; with the figures above, min(2,306, 2,304)
      // keeps it at 2,304.
      r->inBufferSize = std::min(channels + estimate, outSamples);
      r->inBuffer = static_cast<float*>(teskCalloc_mem(static_cast<std::size_t>(r->inBufferSize),
                                                       sizeof(float), __FILE__, __LINE__));
      // Output aliases input, so ResamplerDestruct frees only inBuffer.
      r->outBuffer = r->inBuffer;
      if (!r->inBuffer)
        return fail(r, ERROR(__FILE__, __LINE__, "ResamplerConstruct", "out of memory !"));
      return 0;
    case kResamplerFast:
    case kResamplerPolyphase: {
      if (std::find(std::begin(kQualities), std::end(kQualities), quality) == std::end(kQualities))
        return fail(r, ERROR(__FILE__, __LINE__, "ResamplerConstruct", "Unknown mode !"));
      const ResamplerFilterSpec request = spec ? *spec : ResamplerFilterSpec{};
      // Mode minus 10 gives the stage's method mask: 1 for fast and 6 for polyphase. A failure
      // from the stage becomes this object's error through fail.
      if (ErrorRecord* e = PolyphaseConstruct(&r->polyphase, inRate, outRate, channels, outSamples,
                                              mode - 10, quality, &request))
        return fail(r, _handBack(__FILE__, __LINE__, "ResamplerConstruct", e));
      r->inBufferSize = r->polyphase->inBufferSize;
      return 0;
    }
    default:
      return fail(r, ERROR(__FILE__, __LINE__, "ResamplerConstruct", "Unknown mode !"));
  }
}

int ResamplerPreMain(Resampler* r, float** input, int* count) {
  if (!r) return 1;
  if (r->mode == kResamplerCopy) {
    if (!r->inBuffer) return 1;
    *input = r->inBuffer;
    *count = r->inBufferSize;
    return 0;
  }
  // Converting modes need both the stage and its core.
  if (!r->polyphase || !r->polyphase->core) return 1;
  PolyphasePreMain(r->polyphase, input, count);
  return 0;
}

int ResamplerMain(Resampler* r, int written, float** output, int* count) {
  if (!r) return 1;
  if (r->mode == kResamplerCopy) {
    // Copy mode hands back the input block itself, holding the written count, which may not exceed
    // the buffer.
    if (!r->inBuffer || written < 0 || written > r->inBufferSize) return 1;
    *output = r->inBuffer;
    *count = written;
  } else {
    if (!r->polyphase || !r->polyphase->core) return 1;
    PolyphaseResample(r->polyphase, written, output, count);
  }
  r->lastIn = written;
  r->lastOut = *count;
  return 0;
}

int ResamplerGetDelay(const Resampler* r) {
  if (!r || r->mode == kResamplerCopy) return 0;
  return PolyphaseGetDelay(r->polyphase);
}

void ResamplerDestruct(Resampler* r) {
  if (!r) return;
  PolyphaseDestruct(r->polyphase);
  teskFree_mem(r->inBuffer);
  freeErrorTraceback(r->error);
  teskFree_mem(r);
}

int smpl_resampler_fo_construct(Resampler** handle, const LowPassSpec* spec, std::int32_t inRate,
                                std::int32_t outRate, int channels, int outSamples, float** input,
                                int* needed) {
  // The out-values are cleared first, so every failure path leaves them cleared.
  if (input) *input = nullptr;
  if (needed) *needed = 0;
  if (!handle || !input || !needed) return 1;
  *handle = nullptr;
  int inSamples = 0;
  if (channels > 0 && inRate > 0 && outRate > 0) {
    // Whole frames per channel, scaled by the rate ratio and rounded. For example, 2,304 stereo
    // samples from 44,100 to 32,000 Hz give 1,152 x 1.378125 = 1,587.6, so 1,588 frames and 3,176
    // samples.
    const float perChannel = static_cast<float>(outSamples / channels);
    inSamples = channels *
                static_cast<int>(
                    static_cast<float>(inRate) / static_cast<float>(outRate) * perChannel + 0.5f);
  }
  // Exact halving takes the fast mode. Equal rates become a copy only when no low-pass is asked
  // for; otherwise the polyphase filter runs at ratio 1.
  int mode = inRate == 2 * outRate ? kResamplerFast : kResamplerPolyphase;
  if (!spec && inRate == outRate) mode = kResamplerCopy;
  ResamplerFilterSpec request;
  // LowPassSpec's fields are reordered into the inner layer's order, with unit gain and no
  // intermediate rate.
  if (spec) request = {spec->attenuation, spec->cutoff, spec->transition, 1.0f, 0};
  float* first = nullptr;
  int count = 0;
  if (ResamplerConstruct(handle, inRate, outRate, channels, inSamples, outSamples, mode,
                         kResamplerQuality, spec ? &request : nullptr) != 0 ||
      ResamplerPreMain(*handle, &first, &count) != 0)
    return 1;
  *input = first;
  *needed = count;
  return 0;
}

int smpl_resampler_advance(Resampler* handle, const float* input, int written, float** output,
                           int* outputCount, float** nextInput, int* nextNeeded) {
  const auto clear = [&] {
    if (output) *output = nullptr;
    if (outputCount) *outputCount = 0;
    if (nextInput) *nextInput = nullptr;
    if (nextNeeded) *nextNeeded = 0;
    return 1;
  };
  if (!handle || !output || !outputCount || !nextInput || !nextNeeded) return clear();
  float* at = nullptr;
  int room = 0;
  // The written count must fit the block the converter offers, and a non-empty block needs a
  // source.
  if (ResamplerPreMain(handle, &at, &room) != 0 || written < 0 || written > room ||
      (written > 0 && !input))
    return clear();
  // A caller that filled a block of its own has it copied to where the converter reads.
  if (written > 0 && input != at)
    std::memmove(at, input, static_cast<std::size_t>(written) * sizeof(float));
  // After converting, the next block is fetched at once, so the caller knows where to write next.
  if (ResamplerMain(handle, written, output, outputCount) != 0 ||
      ResamplerPreMain(handle, nextInput, nextNeeded) != 0)
    return clear();
  return 0;
}

int smpl_resampler_get_delay(const Resampler* handle) {
  return ResamplerGetDelay(handle);
}

void smpl_resampler_destruct(Resampler** handle) {
  if (!handle) return;
  ResamplerDestruct(*handle);
  *handle = nullptr;
}

}  // namespace quillion::mp3enc
