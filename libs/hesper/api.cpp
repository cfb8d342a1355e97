// SPDX-License-Identifier: GPL-2.0-or-later
// The exported functions: the whole-job check, the cross-check alone, and the older names
// that check nothing.
#include <cstring>

#include "checker_libs.h"
#include "cross_check.h"
#include "hesper.h"

namespace hs = quillion::hesper;

namespace {

// Runs one loaded checker; its result, 0 when it is not loaded.
template <typename Fn, typename... Args>
std::int32_t runChecker(hs::Checker which, Args... args) {
  // An unloaded entry, or one with a null `check`, counts as a pass, so while the table is empty
  // only the cross-checks can yield a finding.
  const hs::CheckerLib& c = hs::checkerLib(which);
  if (!c.loaded || !c.check) return 0;
  return reinterpret_cast<Fn>(c.check)(args...);
}

// The parts lie unaligned in the packed record; each checker gets an aligned copy of its
// part.
template <typename Record, std::size_t N>
Record alignedCopy(const std::uint8_t (&part)[N]) {
  // Zero-filled first, then the smaller of the two sizes is copied, so a record longer than its
  // part reads zeros past the part's end.
  Record r{};
  std::memcpy(&r, part, sizeof r < N ? sizeof r : N);
  return r;
}
template <std::size_t N>
struct AlignedPart {
  // Gives the AC-3 part an 8-byte aligned buffer, since that record is passed on only as bytes.
  alignas(8) std::uint8_t bytes[N];
};

// The audio part's check, by the audio type; 0 for a type no library checks.
std::int32_t checkAudio(mpeg_get_rc get_rc, const mpeg_all_settings& s, const hs::JobFacts& job,
                        std::int32_t options, std::int32_t extra) {
  // All three copies are made whatever the audio type; only the one the switch picks is handed on.
  const auto mpegAudio = alignedCopy<mpeg_a_settings>(s.audio);
  const auto pcmAudio = alignedCopy<pcm_a_settings>(s.audio);
  const auto ac3 = alignedCopy<AlignedPart<sizeof s.audio>>(s.audio);
  switch (job.audioType) {
    case 1:
    case 2:
      return runChecker<hs::MpegAudioCheck>(hs::Checker::MpegAudio, get_rc, &mpegAudio,
                                            job.videoType, job.sampleRate, options);
    case 4:
    case 10:
    case 11:
    case 12:
      return runChecker<hs::PcmAudioCheck>(hs::Checker::PcmAudio, get_rc, &pcmAudio, job.videoType,
                                           job.sampleRate, options);
    case 5:
      return runChecker<hs::Ac3AudioCheck>(hs::Checker::Ac3Audio, get_rc,
                                           static_cast<const void*>(ac3.bytes), job.videoType,
                                           job.sampleRate, options, extra);
    // Any other audio type, 3 included, counts as passed here.
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

int32_t mpegChkAllSettings(mpeg_get_rc get_rc, const mpeg_all_settings* settings, int32_t options,
                           int32_t extra) {
  const auto out = quillion::mpeg::Services::resolve(get_rc);
  // Null returns 2 before anything runs; this message carries no C-code prefix.
  if (!settings) {
    out.error("Invalid mpeg_all_settings structure");
    return 2;
  }
  const hs::JobFacts job = hs::readJob(*settings);
  const bool all = (options & HESPER_CHECK_REPORT_ALL) != 0;
  std::int32_t result = 0;
  // The parts in order; the first finding is the answer.
  auto take = [&](std::int32_t code) {
    // Only the first nonzero code is kept; with REPORT_ALL set, later parts still run and report,
    // but their codes never replace it. True tells the caller to stop.
    if (result == 0) result = code;
    return code != 0 && !all;
  };
  const auto video = alignedCopy<mpeg_v_settings>(settings->video);
  const auto mux = alignedCopy<mpeg_m_settings>(settings->mux);
  // Video, audio and multiplexer run in that order and the cross-checks last; with REPORT_ALL
  // clear, a failing part hides every later check.
  if (take(runChecker<hs::VideoCheck>(hs::Checker::Video, get_rc, &video, options, extra)))
    return result;
  if (take(checkAudio(get_rc, *settings, job, options, extra))) return result;
  if (take(runChecker<hs::MuxCheck>(hs::Checker::Mux, get_rc, &mux, options))) return result;
  take(hs::crossCheckSettings(out, job, options));
  return result;
}

int32_t mpegChkAllCrossCheck(mpeg_get_rc get_rc, const mpeg_all_settings* settings,
                             int32_t options) {
  const auto out = quillion::mpeg::Services::resolve(get_rc);
  if (!settings) {
    out.error("C006:Invalid mpeg_all_settings parameter");
    return 2;
  }
  // Runs no library check, only the cross-checks with the same option bits.
  return hs::crossCheckSettings(out, hs::readJob(*settings), options);
}

// These older entry points read nothing: each returns 2, except mpegCheckAllCrossCheckNext, which
// returns 0, and mpegCheckGetLastErrString, which returns an empty string.
int32_t mpegCheckSettings(void) {
  return 2;
}
int32_t mpegCheckCrossCheck(void) {
  return 2;
}
int32_t mpegCheckAllSettings(void) {
  return 2;
}
int32_t mpegCheckAllCrossCheck(void) {
  return 2;
}
int32_t mpegCheckAllCrossCheckFirst(void) {
  return 2;
}
int32_t mpegCheckAllCrossCheckNext(void) {
  return 0;
}
const char* mpegCheckGetLastErrString(void) {
  return "";
}

}  // extern "C"

// Each typed copy must fit inside its part so alignedCopy fills it from the record alone; the
// multiplexer record must match its part exactly.
static_assert(sizeof(mpeg_a_settings) <= sizeof(mpeg_all_settings::audio) &&
              sizeof(pcm_a_settings) <= sizeof(mpeg_all_settings::audio) &&
              sizeof(mpeg_m_settings) == sizeof(mpeg_all_settings::mux));
