// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/hfs/dpm_fs_hybrid.h"

#include "DPMs/hfs/dpm_fs_hfs.h"
#include "DPMs/hfs/dpm_fs_hfsplus.h"

namespace {

// Low byte of formatCode: 1 picks HFS and 2 picks HFS Plus for the Macintosh side, which both
// validCode and GenerateStuffsForHeaders test.
constexpr std::uint16_t kHybridHFS = 1;
constexpr std::uint16_t kHybridHFSPlus = 2;

}  // namespace

DPM_FS_Hybrid::DPM_FS_Hybrid(FS_Tree* contentTree, std::uint16_t code, std::uint32_t start,
                             bool withAppleExtensions, bool withVersionSuffix, bool withXA)
    : DPM_FileSystem_Base(contentTree),
      formatCode(code),
      appleExtensions(withAppleExtensions),
      versionSuffix(withVersionSuffix),
      xa(withXA),
      sessionStart(start) {}

DPM_FS_Hybrid::~DPM_FS_Hybrid() {
  DPM_FS_Hybrid::Term();
}

bool DPM_FS_Hybrid::validCode() const {
  // Example: 514 is 0x0202, so macKind 2 (HFS Plus) and isoKind 2 (Joliet); 257 is 0x0101, so HFS
  // with plain ISO9660 names. A code such as 0x0301 fails on its low byte.
  const std::uint16_t macKind = formatCode & 0xFF, isoKind = formatCode >> 8;
  return (macKind == kHybridHFS || macKind == kHybridHFSPlus) && (isoKind == 1 || isoKind == 2);
}

EngineStatus DPM_FS_Hybrid::Init() {
  return validCode() ? kNoErr : kErrProducerFormat;
}

void DPM_FS_Hybrid::Term() {
  iso.reset();
  mac.reset();
  prepared = false;
  headersGenerated = false;
}

// Only the first problem since layoutProblem was last cleared is kept, so a later failure in the
// other part cannot hide the cause.
void DPM_FS_Hybrid::takeProblem(const DPM_FileSystem_Base& part) {
  if (layoutProblem.empty()) layoutProblem = part.LayoutProblem();
}

EngineStatus DPM_FS_Hybrid::GenerateStuffsForHeaders() {
  // Dropping any earlier parts means a second call rebuilds both from the current tree and clears
  // prepared.
  Term();
  layoutProblem.clear();
  if (!validCode()) return refuse(kErrProducerFormat, "Unknown hybrid format");
  if ((formatCode & 0xFF) == kHybridHFS)
    mac = std::make_unique<DPM_FS_HFS>(tree, sessionStart);
  else
    mac = std::make_unique<DPM_FS_HFSPlus>(tree, sessionStart);
  const auto isoFormat =
      (formatCode >> 8) == 2 ? DPM_FS_ISO9660::kJoliet : DPM_FS_ISO9660::kISO9660;
  iso = std::make_unique<DPM_FS_ISO9660>(tree, isoFormat, sessionStart, appleExtensions,
                                         versionSuffix, xa);
  // Both parts learn they share one image before any of their own header or layout work runs.
  mac->Hybrid(true);
  iso->Hybrid(true);
  headersGenerated = true;
  return kNoErr;
}

std::uint32_t DPM_FS_Hybrid::PrepareAll(std::uint16_t* requestedBlockSize,
                                        DPM_ProgressProc progress, void* userData) {
  prepared = false;
  if (requestedBlockSize == nullptr) return 0;
  if (!headersGenerated && GenerateStuffsForHeaders() != kNoErr) return 0;
  if (!mac || !iso) return 0;
  layoutProblem.clear();
  // The ISO9660 side generates its headers first because the Macintosh side must receive their
  // byte count through SetISO9660HeaderSize before it lays out its own volume.
  if (iso->GenerateStuffsForHeaders() != kNoErr) {
    takeProblem(*iso);
    return 0;
  }
  const std::uint32_t headerBytes = iso->GetISO9660HeaderSize();
  mac->SetISO9660HeaderSize(headerBytes);
  if (mac->GenerateStuffsForHeaders() != kNoErr) {
    takeProblem(*mac);
    return 0;
  }
  const std::uint32_t blocks = mac->PrepareAll(requestedBlockSize, progress, userData);
  if (blocks == 0) {
    takeProblem(*mac);
    return 0;
  }
  // The ISO9660 records then point at the file data the Macintosh side placed, so each file's
  // bytes are stored once.
  iso->SetFileLocTable(mac->GetFileLocTable());
  iso->SetDataAreaOffset(static_cast<std::uint32_t>(mac->GetDataAreaOffset()));
  // The ISO9660 header goes straight into the HFS image's header area: a second copy of
  // it would cost as much memory as its directories take, some hundred bytes a file.
  iso->SetHeaderDestination(mac->ISO9660HeaderArea());
  // The ISO9660 side prepares with a copy, so *requestedBlockSize keeps the value the Macintosh
  // side settled on.
  std::uint16_t isoBlockSize = *requestedBlockSize;
  if (iso->PrepareAll(&isoBlockSize, progress, userData) == 0) {
    takeProblem(*iso);
    return 0;
  }
  // Failure here means the finished ISO9660 headers exceed the room the Macintosh layout reserved
  // for them.
  if (mac->CombineISO9660Header(iso->HeaderBuffer(), headerBytes) != kNoErr) {
    refuse(kErrProducerHeaderSize, "The ISO9660 headers do not fit in the HFS volume");
    return 0;
  }
  // The Macintosh notes come first, then the ISO9660 ones.
  layoutNotes = mac->LayoutNotes();
  layoutNotes.insert(layoutNotes.end(), iso->LayoutNotes().begin(), iso->LayoutNotes().end());
  blockSize = *requestedBlockSize;
  totalBlocks = blocks;
  prepared = true;
  return blocks;
}

EngineStatus DPM_FS_Hybrid::NextBlocks(void* buffer, std::uint32_t bufferBytes,
                                       std::uint32_t maxBlocks, std::uint32_t* gotBlocks) {
  // Only the Macintosh side emits blocks: the image is its layout with the ISO9660 headers already
  // combined in.
  if (!prepared || !mac) return kErrProducerNoSource;
  return mac->NextBlocks(buffer, bufferBytes, maxBlocks, gotBlocks);
}

EngineStatus DPM_FS_Hybrid::GetFileLocList(FS_FileLocList** out) {
  // With no parts yet, a null `out` reports kErrBadArgument ahead of the missing source.
  if (!mac) return out == nullptr ? kErrBadArgument : kErrProducerNoSource;
  return mac->GetFileLocList(out);
}

const std::vector<DPM_MissingData>& DPM_FS_Hybrid::MissingData() const {
  // Before the parts exist, these queries answer from this object's own base state.
  return mac ? mac->MissingData() : DPM_FileSystem_Base::MissingData();
}

const std::vector<std::string>& DPM_FS_Hybrid::ReadNotes() const {
  return mac ? mac->ReadNotes() : DPM_FileSystem_Base::ReadNotes();
}

bool DPM_FS_Hybrid::ReadProofPending() const {
  return mac ? mac->ReadProofPending() : DPM_FileSystem_Base::ReadProofPending();
}

bool DPM_FS_Hybrid::ReadFailedSoFar() const {
  return mac ? mac->ReadFailedSoFar() : DPM_FileSystem_Base::ReadFailedSoFar();
}

void DPM_FS_Hybrid::GiveUpReadProofs() {
  // Both the Macintosh part's read proofs and this object's own are given up.
  if (mac) mac->GiveUpReadProofs();
  DPM_FileSystem_Base::GiveUpReadProofs();
}

void DPM_FS_Hybrid::CheckFiles(DPM_FileCheck& check) const {
  if (mac) mac->CheckFiles(check);
}

// Null whenever no ISO9660 part exists, such as before GenerateStuffsForHeaders or after Term.
const std::uint8_t* DPM_FS_Hybrid::GetISO9660AllHeaders() const {
  return iso ? iso->HeaderBuffer() : nullptr;
}
