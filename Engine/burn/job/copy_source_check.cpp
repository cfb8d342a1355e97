// SPDX-License-Identifier: GPL-2.0-or-later
#include "burn/job/copy_source_check.h"

#include "burn/job/burn_job.h"
#include "burn/job/job_log.h"

namespace quillion::burn {

EngineStatus checkSourceAsShown(BurnJob& job, const FoundSource& found,
                                std::span<const std::uint32_t> shown) {
  // A job whose interface never described the source passes without any check.
  if (shown.empty()) return kNoErr;
  const std::size_t count = found.tracks.size();
  // A differing track count is reported first, before any track is compared.
  if (count != shown.size()) {
    return refuseJob(job, kErrPrepareFailed,
                     "The %s %s gives %zu track(s) now, not the %zu it gave when it was chosen "
                     "as the source: it is not copied",
                     found.listKind, found.list.c_str(), count, shown.size());
  }
  // The loop stops at the first track whose blocks differ; later differences are not reported.
  for (std::size_t k = 0; k < count; ++k) {
    const FoundTrack& t = found.tracks[k];
    if (t.blocks == shown[k]) continue;
    const auto number = static_cast<unsigned>(k + 1);
    // For a last track sized by its file, the report is in bytes: at offset 0 with 1000 shown
    // blocks of 2352 bytes, it held 2,352,000 bytes then.
    if (k + 1 == count && found.lastTrackBySize) {
      // The file's end is the track's: its size now and the size those blocks took then.
      const std::uint64_t then = t.fileOffset + std::uint64_t{shown[k]} * t.blockBytes;
      // The track is named only when there are several tracks.
      const std::string which = count > 1 ? " for track " + std::to_string(number) : "";
      return refuseJob(job, kErrPrepareFailed,
                       "The %s %s holds %llu bytes, %u blocks of %u bytes%s, not the %u blocks "
                       "(%llu bytes) it held when it was chosen as the source: it is not copied",
                       found.fileKind, found.file.c_str(),
                       static_cast<unsigned long long>(found.fileBytes), t.blocks, t.blockBytes,
                       which.c_str(), shown[k], static_cast<unsigned long long>(then));
    }
    // Any other track, or a last track not sized by its file, is reported by its blocks now and
    // then.
    return refuseJob(job, kErrPrepareFailed,
                     "The %s %s gives track %u %u blocks now, not the %u it had when it was "
                     "chosen as the source: it is not copied",
                     found.listKind, found.list.c_str(), number, t.blocks, shown[k]);
  }
  return kNoErr;
}

}  // namespace quillion::burn
