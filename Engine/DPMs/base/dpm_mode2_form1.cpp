// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/base/dpm_mode2_form1.h"

#include <algorithm>
#include <cstring>
#include <span>

DPM_Mode2Form1::DPM_Mode2Form1(std::unique_ptr<DPM_Base> producer, const Subheader& header)
    : inner(std::move(producer)), subheader(header) {}

DPM_Mode2Form1::~DPM_Mode2Form1() = default;

EngineStatus DPM_Mode2Form1::Init() {
  if (!inner) return kErrBadArgument;
  return inner->Init();
}

void DPM_Mode2Form1::Term() {
  if (inner) inner->Term();
}

std::uint32_t DPM_Mode2Form1::PrepareAll(std::uint16_t* requested, DPM_ProgressProc progress,
                                         void* userData) {
  blockSize = 0;
  totalBlocks = 0;
  // Cleared first, so a refused prepare leaves no blocks and a block size other than 2336, and
  // NextBlocks then hands out nothing.
  if (!inner || requested == nullptr || (*requested != 0 && *requested != kBlockBytes)) return 0;
  // The inner producer is asked for exactly 2048-byte blocks; if it answers with another size, the
  // prepare is refused below.
  std::uint16_t innerSize = kUserDataBytes;
  const std::uint32_t blocks = inner->PrepareAll(&innerSize, progress, userData);
  if (blocks == 0 || innerSize != kUserDataBytes) return 0;
  blockSize = kBlockBytes;
  totalBlocks = blocks;
  *requested = kBlockBytes;
  return blocks;
}

EngineStatus DPM_Mode2Form1::NextBlocks(void* buffer, std::uint32_t bufferBytes,
                                        std::uint32_t maxBlocks, std::uint32_t* gotBlocks) {
  if (buffer == nullptr || gotBlocks == nullptr) return kErrBadArgument;
  *gotBlocks = 0;
  if (!inner || blockSize != kBlockBytes) return kNoErr;
  // The inner producer fills the front of the buffer; there is room to widen every block
  // it hands out, since it is asked for no more than fit at 2336 bytes.
  const std::uint32_t fit = std::min(maxBlocks, bufferBytes / kBlockBytes);
  const EngineStatus status = inner->NextBlocks(buffer, bufferBytes, fit, gotBlocks);
  // Clamped in case the inner producer reports more blocks than it was asked for.
  const std::uint32_t n = std::min(*gotBlocks, fit);
  *gotBlocks = n;
  const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(buffer),
                                    std::size_t{n} * kBlockBytes);
  // From the last block back, so that no block is overwritten before it has moved.
  for (std::uint32_t i = n; i-- > 0;) {
    const std::span<std::uint8_t> sector = out.subspan(std::size_t{i} * kBlockBytes, kBlockBytes);
    // memmove because a block's old and new places can overlap, e.g. block 1: bytes 2048–4095 move
    // to 2344–4391.
    std::memmove(sector.data() + kSubheaderBytes, out.data() + std::size_t{i} * kUserDataBytes,
                 kUserDataBytes);
    // The subheader is written only after the move, since for blocks 0–7 its 8 bytes fall inside
    // that block's own unmoved data.
    std::ranges::copy(subheader, sector.begin());
    // The 280 bytes after the user data, left zero for the drive.
    std::ranges::fill(sector.subspan(kSubheaderBytes + kUserDataBytes), std::uint8_t{0});
  }
  // An error from the inner producer is passed on, but the blocks it did deliver are still
  // widened.
  return status;
}

void DPM_Mode2Form1::SetTotalBlocks(std::uint32_t blocks) {
  totalBlocks = blocks;
  // Kept in step with the inner producer, whose count is in 2048-byte blocks, the same number.
  if (inner) inner->SetTotalBlocks(blocks);
}

EngineStatus DPM_Mode2Form1::GetCurrentSenseCode(MMC_SenseData* sense) {
  if (!inner) return kErrNotSupported;
  return inner->GetCurrentSenseCode(sense);
}

const std::vector<DPM_MissingData>& DPM_Mode2Form1::MissingData() const {
  return inner ? inner->MissingData() : DPM_Base::MissingData();
}

void DPM_Mode2Form1::CheckFiles(DPM_FileCheck& check) const {
  if (inner) inner->CheckFiles(check);
}

const std::vector<std::string>& DPM_Mode2Form1::LayoutNotes() const {
  return inner ? inner->LayoutNotes() : DPM_Base::LayoutNotes();
}

const std::vector<std::string>& DPM_Mode2Form1::ReadNotes() const {
  return inner ? inner->ReadNotes() : DPM_Base::ReadNotes();
}

bool DPM_Mode2Form1::ReadProofPending() const {
  // Without an inner producer, there are no proofs and no failures.
  return inner && inner->ReadProofPending();
}

bool DPM_Mode2Form1::ReadFailedSoFar() const {
  return inner && inner->ReadFailedSoFar();
}

void DPM_Mode2Form1::GiveUpReadProofs() {
  if (inner) inner->GiveUpReadProofs();
}
