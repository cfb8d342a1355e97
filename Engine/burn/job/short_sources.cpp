// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/job/short_sources.h"

#include <cstdio>
#include <new>
#include <optional>
#include <string>

#include "DPMs/audio/sound_header.h"
#include "DPMs/tracks/dpm_audio.h"
#include "burn/job/burn_job.h"
#include "burn/job/job_log.h"
#include "quillion/AudioNodeInfo.h"
#include "tree/fs_node.h"

namespace quillion::burn {
namespace {

// The length the layout measured when the file was added: its frame count, or at least its
// whole seconds where a caller gave only those.
std::optional<BP_SoundLength> lengthWhenAdded(const FS_Node* node) {
  const auto* info = node ? static_cast<const AudioNodeInfo*>(node->UsrData()) : nullptr;
  if (info == nullptr || info->trackRate == 0) return std::nullopt;
  const std::uint64_t frames = info->frameCount != 0
                                   ? info->frameCount
                                   : std::uint64_t{info->lengthSeconds} * info->trackRate;
  if (frames == 0) return std::nullopt;
  return BP_SoundLength{frames, info->trackRate};
}

bool shorter(const BP_SoundLength& a, const BP_SoundLength& b) {
  if (a.rate == b.rate) return a.frames < b.frames;
  return static_cast<long double>(a.frames) * b.rate < static_cast<long double>(b.frames) * a.rate;
}

// "m:ss.cc", the log's way to give a length of sound.
std::string soundLengthText(const BP_SoundLength& length) {
  const std::uint64_t hundredths = length.rate == 0 ? 0 : length.frames * 100 / length.rate;
  char text[40];
  std::snprintf(text, sizeof text, "%llu:%02llu.%02llu",
                static_cast<unsigned long long>(hundredths / 6000),
                static_cast<unsigned long long>(hundredths / 100 % 60),
                static_cast<unsigned long long>(hundredths % 100));
  return text;
}

}  // namespace

void noteShortSource(BurnJob& job, const FS_Node* node, const DPM_Audio_Base& producer,
                     std::uint16_t track) {
  BP_ShortSource s;
  s.path = producer.Path();
  s.track = track;
  s.now = {producer.SourceFrames(), producer.SourceRate()};
  if (const std::optional<BP_SoundLength> added = lengthWhenAdded(node);
      added && shorter(s.now, *added)) {
    s.whenAdded = *added;
    logFormat(job.shared,
              "\r?? Track %u is shorter than when it was added, laid out as long as it is now: "
              "%s (%s when added, %s now)\r",
              unsigned{track}, s.path.c_str(), soundLengthText(s.whenAdded).c_str(),
              soundLengthText(s.now).c_str());
  }
  // The header of the file the track was prepared from and reads, never its path again: a file
  // put in its place since is not the track's.
  if (const std::optional<SoundShortfall> cut = soundShortfallOf(producer.Descriptor())) {
    s.promised = {cut->promisedFrames, cut->rate};
    logFormat(job.shared,
              "\r?? Damaged audio file, its header promises more sound than it holds: %s (%s "
              "promised, %s held), track %u laid out with what it holds\r",
              s.path.c_str(), soundLengthText(s.promised).c_str(),
              soundLengthText({cut->heldFrames, cut->rate}).c_str(), unsigned{track});
  }
  if (s.whenAdded.frames != 0 || s.promised.frames != 0) job.shortSources.push_back(std::move(s));
}

}  // namespace quillion::burn

EngineStatus BP_GetShortSources(BP_JobRef ref, std::vector<BP_ShortSource>* out) {
  const auto job = quillion::burn::findJob(ref);
  if (!job) return kErrNoJob;
  if (!out) return kErrBadArgument;
  try {
    std::lock_guard lock(job->mutex);
    *out = job->shortSources;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kNoErr;
}
