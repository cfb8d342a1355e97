// SPDX-License-Identifier: GPL-2.0-or-later
#include "polyphase_stage.h"

#include <algorithm>
#include <cstring>

#include "aligned_memory.h"

namespace quillion::mp3enc {

namespace {

// Wraps the core resampler in a stage with an interleaved input buffer that the caller fills.
// Construction fills in defaults for the filter request, builds the core, and then sizes the
// buffers from the core's input per call. Each round, PolyphasePreMain tells the caller where to
// write and how much. PolyphaseResample then runs the core over the carried and the newly written
// samples, and moves the unconsumed rest to the buffer front. carried is the state these two calls
// share, so they must alternate.
constexpr float kDefaultAttenuation = 90.0f;
constexpr std::int32_t kDefaultIntermediateRate = 50000;
constexpr float kDefaultTransitionShare = 0.166f;

template <typename T>
T* stageArray(int count) {
  // A count of zero or less yields null, which CreateBuffers then reports as out of memory.
  if (count <= 0) return nullptr;
  return static_cast<T*>(
      teskCalloc_mem(static_cast<std::size_t>(count), sizeof(T), __FILE__, __LINE__));
}

}  // namespace

ErrorRecord* PolyphaseConstruct(PolyphaseStage** stage, std::int32_t inRate, std::int32_t outRate,
                                int channels, int outSamples, int mask, int quality,
                                const ResamplerFilterSpec* spec) {
  (void)quality;  // every quality the object accepts builds the same single stage
  auto* s = stageArray<PolyphaseStage>(1);
  *stage = s;
  if (!s) return ERROR(__FILE__, __LINE__, "PolyphaseConstruct", "Out of memory !");
  *s = PolyphaseStage{};
  const ResamplerFilterSpec request = spec ? *spec : ResamplerFilterSpec{};
  s->attenuation = request.attenuation != 0.0f ? request.attenuation : kDefaultAttenuation;
  s->cutoff = request.cutoff;
  const float half = static_cast<float>(std::min(inRate, outRate)) / 2.0f;
  // Default transition: with no cut-off and rates 44100 and 32000, half is 16000 Hz and the
  // transition is 0.166 x 16000 = 2656 Hz.
  s->transition = request.transition != 0.0f ? request.transition
                  : request.cutoff > 0.0f    ? kDefaultTransitionShare * request.cutoff
                                             : kDefaultTransitionShare * half;
  s->gain = request.gain;
  s->intermediateRate =
      request.intermediateRate != 0 ? request.intermediateRate : kDefaultIntermediateRate;
  s->arrangement = kArrangementSingle;
  s->mask = mask;
  s->outSamples = outSamples;
  if (ErrorRecord* e = InitResample(&s->core, inRate, outRate, channels, outSamples, s->attenuation,
                                    s->cutoff, s->transition, s->gain, mask))
    return _handBack(__FILE__, __LINE__, "PolyphaseConstruct", e);
  // Taken from the core after InitResample succeeds, so the buffer holds the most input any call
  // may need.
  s->inBufferSize = s->core->inPerChannel * channels;
  if (ErrorRecord* e = CreateBuffers(s))
    return _handBack(__FILE__, __LINE__, "PolyphaseConstruct", e);
  return nullptr;
}

ErrorRecord* CreateBuffers(PolyphaseStage* s) {
  s->inBuffer = stageArray<float>(s->inBufferSize);
  s->inBuffer16 = stageArray<std::int16_t>(s->inBufferSize);
  s->outBuffer = stageArray<float>(s->outSamples);
  s->outBuffer16 = stageArray<std::int16_t>(s->outSamples);
  if (!s->inBuffer || !s->inBuffer16 || !s->outBuffer || !s->outBuffer16)
    return ERROR(__FILE__, __LINE__, "CreateBuffers", "Out of memory !");
  return nullptr;
}

void DeleteBuffers(PolyphaseStage* s) {
  teskFree_mem(s->inBuffer);
  teskFree_mem(s->inBuffer16);
  teskFree_mem(s->outBuffer);
  teskFree_mem(s->outBuffer16);
  s->inBuffer = s->outBuffer = nullptr;
  s->inBuffer16 = s->outBuffer16 = nullptr;
}

void PolyphasePreMain(PolyphaseStage* s, float** input, int* count) {
  *input = s->inBuffer + s->carried;
  *count = s->inBufferSize - s->carried;
}

void PolyphaseResample(PolyphaseStage* s, int written, float** output, int* count) {
  *output = s->outBuffer;
  *count = 0;
  // Keeps written between zero and the free space behind the carried samples, so a negative count
  // makes nothing.
  written = std::clamp(written, 0, s->inBufferSize - s->carried);
  if (written == 0) return;
  const int present = s->carried + written;
  int produced = 0, consumed = 0;
  Resample(s->core, s->inBuffer, present, s->outBuffer, &produced, &consumed);
  // Example: with 100 carried, 900 written and 950 consumed, 50 stay and samples 950..999 move to
  // 0..49. The regions can overlap, hence memmove.
  s->carried = present - consumed;
  std::memmove(s->inBuffer, s->inBuffer + consumed,
               static_cast<std::size_t>(s->carried) * sizeof(float));
  *count = produced;
}

int PolyphaseGetDelay(const PolyphaseStage* s) {
  return s && s->core ? s->core->delay : 0;
}

void PolyphaseDestruct(PolyphaseStage* s) {
  if (!s) return;
  DeleteResampler(s->core);
  DeleteBuffers(s);
  teskFree_mem(s);
}

}  // namespace quillion::mp3enc
