// SPDX-License-Identifier: GPL-2.0-or-later
// The lead-in CD-Text track: its length from the disc, and its blocks to the writer.
#include "burn/run/lead_in_text.h"

#include <array>
#include <optional>
#include <vector>

#include "device/disc_replies.h"
#include "quillion/MMC.h"

namespace quillion::burn {
namespace {

// The lead-in ends where the first track's pregap begins.
constexpr std::int32_t kFirstPregapStart = -150;
constexpr std::size_t kLeadInChunkBytes = 64 * 1024;

}  // namespace

// Answers nullptr whenever there is nothing to write: no packs, no disc information, a disc that
// is not empty, no lead-in start, a lead-in of no length, or packs that PrepareAll() refuses.
std::unique_ptr<DPM_CDText> makeLeadInTextTrack(std::uint32_t ref,
                                                std::span<const std::uint8_t> rawPacks) {
  if (rawPacks.empty()) return nullptr;
  std::array<std::uint8_t, 34> info{};
  if (MMC_GetDiscInfo(ref, info.data(), info.size(), nullptr) != kNoErr) return nullptr;
  const std::optional<DiscInformation> disc = parseDiscInformation(info);
  // Only an empty disc has its lead-in to write.
  if (!disc || disc->discStatus != 0 || !disc->leadInStart) return nullptr;
  // The lead-in runs up to block -150, so a lead-in starting at -11634 gives -150 - (-11634) =
  // 11484 blocks.
  const std::int32_t blocks = kFirstPregapStart - *disc->leadInStart;
  if (blocks <= 0) return nullptr;
  auto track = std::make_unique<DPM_CDText>(static_cast<std::uint32_t>(blocks), rawPacks.data(),
                                            static_cast<std::uint32_t>(rawPacks.size()));
  std::uint16_t size = 0;
  if (track->PrepareAll(&size, nullptr, nullptr) == 0) return nullptr;
  return track;
}

// A stop ends the loop with kNoErr and blocks still unwritten, so the caller must look at the stop
// itself.
EngineStatus writeLeadInText(myBurnEng_Pack* context, DPM_CDText& track,
                             const std::atomic<bool>& stop) {
  std::vector<std::uint8_t> buffer(kLeadInChunkBytes);
  const std::uint32_t perChunk = kLeadInChunkBytes / DPM_CDText::kBlockBytes;
  std::uint32_t remaining = track.TotalBlocks();
  while (remaining > 0 && !stop) {
    std::uint32_t got = 0;
    const EngineStatus read =
        track.NextBlocks(buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                         std::min(perChunk, remaining), &got);
    if (read != kNoErr) return read;
    // A read that succeeds with no blocks would loop for ever, so it counts as a failed source
    // read.
    if (got == 0) return kErrSourceRead;
    const EngineStatus written =
        CDWriterEx_WriteCD(context, buffer.data(), static_cast<std::uint16_t>(got),
                           static_cast<std::uint16_t>(DPM_CDText::kBlockBytes), &stop);
    if (written != kNoErr) return written;
    remaining -= got;
  }
  return kNoErr;
}

}  // namespace quillion::burn
