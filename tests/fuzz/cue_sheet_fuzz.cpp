// SPDX-License-Identifier: GPL-2.0-or-later
// Cue sheets: any text over a data file of any size. A sheet the parser accepts must lay out
// into tracks that each hold at least one block, lie inside the data file in order (the last
// one's part sector completed, the pregaps held between them), start in rising order, and
// encode into exactly one header and one entry per track. A byte order mark before the text
// changes nothing. The same bytes are also read as the head of an image of raw sectors. Every
// refusal, of the text or of its layout, says why in one line of printable ASCII, and an
// accepted sheet or layout says nothing.
//
// Input: eight bytes of data file size (little-endian), then the cue text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "image/cue_sheet.h"

namespace {

// The reason a refusal gives, or none for an acceptance.
void checkReason(EngineStatus status, const std::string& why) {
  using quillion::fuzz::check;
  check((status == kNoErr) == why.empty(), "a refusal without a reason, or a reason without one");
  check(why.size() < 400, "a reason longer than a line");
  for (const char c : why) check(c >= 0x20 && c < 0x7F, "a reason that is not printable ASCII");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillion::fuzz::check;
  namespace cue = quillion::cue;
  quillion::fuzz::Input in(data, size);
  // Up to a little over 1 TiB, so that large cues can still fit their file.
  const std::uint64_t fileBytes = in.u64() & ((std::uint64_t{1} << 40) - 1);
  const auto rest = in.bytes(in.left());
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());

  std::uint32_t blocks = 0;
  const int index = cue::stringToLBA(text, &blocks);
  check(index >= -1 && index <= 99, "index number out of range");
  if (index >= 0) check(blocks <= cue::kMaxCueTime, "time beyond 99:59:74");

  // The same bytes as the head of an image of raw sectors: one data track over the whole file
  // or nothing.
  if (const std::optional<cue::CueSheet> raw = cue::rawSectorSheet(rest)) {
    check(raw->tracks.size() == 1 && raw->tracks[0].sectorBytes == 2352 &&
              (raw->tracks[0].mode == 1 || raw->tracks[0].mode == 2),
          "a raw-sector sheet of another shape");
    cue::BinQ_Info rawInfo;
    const std::uint64_t sectors = (fileBytes + 2351) / 2352;
    if (cue::layoutSession(*raw, fileBytes, rawInfo) == kNoErr)
      check(rawInfo.tracks.size() == 1 && rawInfo.tracks[0].blocks == sectors &&
                rawInfo.totalBlocks == sectors && rawInfo.paddedBytes == sectors * 2352 - fileBytes,
            "a raw-sector image not laid out over its whole file");
  }

  cue::CueSheet sheet;
  std::string why = "left over";
  const EngineStatus parsed = cue::parseCueText(text, sheet, &why);
  checkReason(parsed, why);
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (!text.starts_with(kMark) && text.size() + kMark.size() <= cue::kMaxCueBytes) {
    cue::CueSheet marked;
    check(cue::parseCueText(std::string(kMark) + std::string(text), marked) == parsed &&
              marked.fileName == sheet.fileName && marked.tracks.size() == sheet.tracks.size(),
          "a byte order mark changed the sheet");
  }
  if (parsed != kNoErr) {
    check(sheet.tracks.empty(), "a refused sheet keeps tracks");
    return 0;
  }
  check(!sheet.tracks.empty() && sheet.tracks.size() <= cue::kMaxTracks, "track count");
  check(!sheet.fileName.empty(), "accepted without a data file name");
  cue::BinQ_Info info;
  why = "left over";
  const EngineStatus laid = cue::layoutSession(sheet, fileBytes, info, &why);
  checkReason(laid, why);
  if (const EngineStatus s = laid; s != kNoErr) {
    check(s == kErrCueParse || s == kErrCueData, "a layout refused with another status");
    check(info.tracks.empty(), "a refused layout keeps tracks");
    return 0;
  }
  check(info.tracks.size() == sheet.tracks.size(), "a track lost in the layout");
  check(std::size_t{info.audioTracks} + info.mode1Tracks + info.mode2Tracks == info.tracks.size(),
        "mode counters");
  std::uint64_t nextStart = 0;
  std::uint64_t fileEnd = 0;
  std::uint32_t sectorBefore = 0;
  for (std::size_t k = 0; k < info.tracks.size(); ++k) {
    const cue::BinQ_Track& t = info.tracks[k];
    const bool last = k + 1 == info.tracks.size();
    check(t.blocks >= 1, "an empty track");
    check(t.sectorBytes == 2352 || t.sectorBytes == 2048, "sector size");
    check(t.start >= nextStart, "tracks overlap in the session");
    // Between two tracks the file holds the later one's pregap and nothing else.
    if (k > 0)
      check(t.fileOffset == fileEnd + std::uint64_t{t.heldPregap} * sectorBefore,
            "a gap in the file that is no held pregap");
    fileEnd = t.fileOffset + std::uint64_t{t.blocks} * t.sectorBytes;
    check(fileEnd <= fileBytes + (last ? info.paddedBytes : 0),
          "a track beyond the end of the data file");
    if (last)
      check(info.paddedBytes < t.sectorBytes && fileEnd == fileBytes + info.paddedBytes,
            "the last track ends short of the file or pads more than a sector");
    nextStart = std::uint64_t{t.start} + t.blocks;
    sectorBefore = t.sectorBytes;
  }
  check(info.totalBlocks >= nextStart, "total short of the last track");
  check(cue::encodeSession(info).size() ==
            cue::kBinQHeaderBytes + cue::kBinQEntryBytes * info.tracks.size(),
        "session bytes");
  return 0;
}
