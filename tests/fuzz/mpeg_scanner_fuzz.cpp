// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: the movie scanner over arbitrary bytes. The scanner reads files, so the input
// becomes an anonymous in-memory file reached through /proc/self/fd.
// Seeds: the first packs of ffmpeg's pal-svcd and pal-vcd streams, the last two packs of a
// pal-dvd stream, and hand-written packs (a tiny MPEG-2 stream, the same behind an audio
// sync word, packets whose lengths run past the file or are zero, and packs whose video
// packets hold up to 40 picture start codes before an I picture).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "DPMs/mpeg/mpeg_pack_walk.h"
#include "DPMs/mpeg/pack_digest.h"
#include "fuzz_support.h"
#include "quillion/MU.h"

namespace {

void scan(const char* path) {
  MU_Handle* handle = MU_Init(path);
  if (!handle) return;
  MU_MPEG_Info info{};
  (void)MU_FullParse(handle, &info, nullptr, nullptr);  // refusing the input is an answer too
  MU_ReleaseInfo(&info);
  std::uint64_t scanned = 0;
  const bool digested = MU_ScannedPacksDigest(handle, &scanned);
  // A movie's track holds the movie scanned only when its walk folds to the scan's digest.
  quillion::mpeg::PackDigest walked;
  std::vector<std::uint8_t> buffer(kMU_MaxPackBytes);
  std::int64_t position = 0;
  for (;;) {
    unsigned length = kMU_MaxPackBytes;
    char audio = 0;
    const std::int64_t at = MU_GetNextPack(handle, position, buffer.data(), &length, &audio);
    if (at < 0) break;
    if (at < position || length > kMU_MaxPackBytes || length == 0) __builtin_trap();
    walked.add(at, buffer.data(), length);
    position = at + length;
  }
  if (digested && walked.value() != scanned) __builtin_trap();
  MU_Term(handle);

  GU_SFB* reader = GU_SFB_Init(path, quillion::mpeg::ByteView::kReaderWindow);
  if (!reader) return;
  {
    quillion::mpeg::ByteView view(reader);
    quillion::mpeg::PackInfo pack;
    std::int64_t from = 0;
    while (quillion::mpeg::findNextPack(view, from, true, &pack) >= 0) {
      if (pack.start < from || pack.length == 0) __builtin_trap();
      from = pack.start + 4;
    }
    std::int64_t back = static_cast<std::int64_t>(view.size());
    while ((back = quillion::mpeg::findNextMPEGMarker(view, back - 1, 0xFF, nullptr, false)) > 0) {
    }
  }
  (void)GU_SFB_Term(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillion::fuzz::withInputAsFile("mpeg_scanner", data, size,
                                  [&](const char* path) { scan(path); });
  return 0;
}
