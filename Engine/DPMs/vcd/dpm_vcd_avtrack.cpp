// SPDX-License-Identifier: GPL-2.0-or-later
#include "DPMs/vcd/dpm_vcd_avtrack.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

using namespace quillion::vcd;

namespace {
constexpr std::uint8_t kPackChannel = 1;
constexpr std::uint8_t kAudioCoding = 0x7F;
constexpr std::uint8_t kVideoCoding = 0x0F;
}  // namespace

DPM_VCD_AVTrack::DPM_VCD_AVTrack(bool raw, const char* moviePath, std::uint16_t number,
                                 const MU_MPEG_Info* movie, const MU_ScannedFile* scannedFile)
    : rawSectors(raw), trackNumber(number), path(moviePath ? moviePath : "") {
  blockSize = blockBytes(raw);
  if (moviePath) handle = MU_Init(moviePath);
  prepared.take(MU_Descriptor(handle));
  laidOut = MU_FileNow(handle);
  if (movie) info = *movie;
  if (scannedFile && scannedFile->packsDigested) scannedPacks = scannedFile->packsDigest;
  if (!handle || !movie) return;
  // The scan's packs and I pictures are another movie's once the file has moved: its track,
  // and the entries the disc's first track lists, must come from the movie opened.
  if (scannedFile && !MU_FileUnmoved(*scannedFile, laidOut))
    scanAgain();
  else if (!scannedPacks)
    digestPacks();
}

DPM_VCD_AVTrack::~DPM_VCD_AVTrack() {
  // A walk again still under way is let go of with a handle of its own.
  watch.giveUp();
  MU_Term(handle);
  if (scannedAgain) MU_ReleaseInfo(&info);
}

namespace {

// Whether two scans say the same of a movie wherever the disc's first track, or the room of its
// own track, is made from what its scan says.
bool sameForTheDisc(const MU_MPEG_Info& a, const MU_MPEG_Info& b) {
  if (a.tag != b.tag || a.version != b.version || a.frameRate != b.frameRate ||
      a.fileSize != b.fileSize || a.duration != b.duration || a.audioPacks != b.audioPacks ||
      a.videoPacks != b.videoPacks || a.unknownPacks != b.unknownPacks || a.stopped != b.stopped)
    return false;
  const std::uint32_t count = MU_IFrameCount(&a);
  if (count != MU_IFrameCount(&b)) return false;
  for (std::uint32_t k = 0; k < count; ++k) {
    MU_IFrameEntry x{}, y{};
    if (!MU_IFrameAt(&a, k, &x) || !MU_IFrameAt(&b, k, &y) || x.packIndex != y.packIndex ||
        x.seconds != y.seconds)
      return false;
  }
  return true;
}

}  // namespace

bool DPM_VCD_AVTrack::scanOpened(MU_MPEG_Info& fresh, std::optional<std::uint64_t>& packs) const {
  const std::unique_ptr<MU_Handle, decltype(&MU_Term)> same(MU_InitSame(handle), &MU_Term);
  fresh = MU_MPEG_Info{};
  packs.reset();
  if (!same || !MU_FullParse(same.get(), &fresh, nullptr, nullptr)) {
    MU_ReleaseInfo(&fresh);
    return false;
  }
  std::uint64_t digest = 0;
  if (MU_ScannedPacksDigest(same.get(), &digest)) packs = digest;
  return true;
}

void DPM_VCD_AVTrack::scanAgain() {
  MU_MPEG_Info fresh{};
  std::optional<std::uint64_t> packs;
  if (!scanOpened(fresh, packs)) return;
  info = fresh;
  scannedPacks = packs;
  scannedAgain = true;
  // What the track is laid out for: the movie as this scan found it.
  prepared.take(MU_Descriptor(handle));
}

void DPM_VCD_AVTrack::digestPacks() {
  MU_MPEG_Info fresh{};
  std::optional<std::uint64_t> packs;
  const bool scanned = scanOpened(fresh, packs);
  // Where the two scans agree, the disc is made alike from either, and the packs the track
  // must hold are those the track's own scan read. Where they do not, the movie opened is not
  // the one the scan given describes.
  otherThanScanned = !scanned || !sameForTheDisc(info, fresh);
  if (!otherThanScanned) scannedPacks = packs;
  MU_ReleaseInfo(&fresh);
}

std::uint32_t DPM_VCD_AVTrack::PrepareAll(std::uint16_t* size, DPM_ProgressProc, void*) {
  if (!handle || !size) return 0;
  const std::uint16_t own = blockBytes(rawSectors);
  if (*size != 0 && *size != own) return 0;
  *size = own;
  if (info.stopped != 0) return 0;
  const std::uint64_t total = MU_TrackSectors(info);
  if (total > 0xFFFFFFFFu) return 0;
  totalBlocks = static_cast<std::uint32_t>(total);
  packEnd = totalBlocks - kRearPadding;
  index = 0;
  readPosition = 0;
  packsOut = 0;
  bytesOut = 0;
  packsTaken = {};
  wentOn = false;
  watch.giveUp();
  proofOwed = false;
  missing.clear();
  readNotes.clear();
  fetch(0);
  return totalBlocks;
}

void DPM_VCD_AVTrack::fetch(std::int64_t position) {
  ahead.length = static_cast<unsigned>(ahead.bytes.size());
  ahead.start = position < 0 ? -1
                             : MU_GetNextPack(handle, position, ahead.bytes.data(), &ahead.length,
                                              &ahead.audio);
}

void DPM_VCD_AVTrack::padding(std::span<std::uint8_t> block) const {
  std::ranges::fill(block, std::uint8_t{0});
  putSubheader(block, {static_cast<std::uint8_t>(trackNumber - 1), 0, kSubRealTime, 0});
}

void DPM_VCD_AVTrack::packSector(std::span<std::uint8_t> block, bool lastSlot) {
  std::ranges::fill(block, std::uint8_t{0});
  const bool audio = ahead.audio != 0;
  putSubheader(block, {static_cast<std::uint8_t>(trackNumber - 1), kPackChannel,
                       audio ? kSubAudio : kSubVideo, audio ? kAudioCoding : kVideoCoding});
  std::memcpy(dataArea(block, kForm2Bytes).data(), ahead.bytes.data(), ahead.length);
  watch.read(static_cast<std::uint64_t>(ahead.start), ahead.bytes.data(), ahead.length);
  packsTaken.add(ahead.start, ahead.bytes.data(), ahead.length);
  readPosition = ahead.start + ahead.length;
  ++packsOut;
  bytesOut = static_cast<std::uint64_t>(readPosition);
  fetch(readPosition);
  // A movie that grew since its scan still ends in its own track, and is recorded: the disc
  // lacks its last packs.
  if (ahead.start < 0 || lastSlot) {
    const bool more = ahead.start >= 0;
    ahead.start = -1;
    markSubmode(block, kSubEndMark);
    if (more)
      grewWhileRead();
    else
      endPacks();
  }
}

void DPM_VCD_AVTrack::grewWhileRead() {
  readPosition = -1;
  if (!missing.empty()) return;
  struct stat st {};
  DPM_MissingData m;
  m.path = path;
  m.kind = DPM_MissingKind::kMovie;
  m.changedWhileRead = true;
  m.expectedBytes = info.fileSize;
  m.readBytes = info.fileSize;
  m.currentBytes =
      ::fstat(MU_Descriptor(handle), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  missing.push_back(std::move(m));
}

// The movie the track opened, through its descriptor, whatever stands at its path now: its
// packs are read from that file alone, so a file renamed over it, or its path removed, takes
// nothing from the disc, while the movie itself written to since its scan does.
void DPM_VCD_AVTrack::CheckFiles(DPM_FileCheck& check) const {
  if (!handle || index != 0) return;
  struct stat st {};
  DPM_MissingData m;
  m.path = path;
  m.kind = DPM_MissingKind::kMovie;
  m.expectedBytes = info.fileSize;
  if (::fstat(MU_Descriptor(handle), &st) != 0) {
    // A file that cannot be looked at now (its mount gone), with why.
    m.openError = errno;
    check.gone.push_back(std::move(m));
    return;
  }
  const auto now = static_cast<std::uint64_t>(st.st_size);
  if (now == info.fileSize && !otherThanScanned && !heldOtherPacksSince(check)) return;
  m.changed = true;
  m.currentBytes = now;
  check.gone.push_back(std::move(m));
}

bool DPM_VCD_AVTrack::heldOtherPacksSince(DPM_FileCheck& check) const {
  // Unmoved since its scan began, the movie still holds the packs that scan read.
  if (!scannedPacks || MU_FileUnmoved(laidOut, MU_FileNow(handle))) return false;
  const std::unique_ptr<MU_Handle, decltype(&MU_Term)> again(MU_InitSame(handle), &MU_Term);
  // Not to be read again here: its track's own read tells what it holds.
  if (!again) return false;
  // Scanned as the track's own scan was, so that its packs fold as that scan folded them.
  MU_MPEG_Info now{};
  const MU_ProgressProc stopWhenAsked = [](MU_Handle*, std::uint64_t, std::uint64_t,
                                           void* context, char* cancel) {
    if (static_cast<DPM_FileCheck*>(context)->stopAsked()) *cancel = 1;
  };
  const bool scanned = MU_FullParse(again.get(), &now, stopWhenAsked, &check);
  MU_ReleaseInfo(&now);
  // Stopped, the look is no verdict.
  if (check.stopped) return false;
  std::uint64_t packs = 0;
  return !scanned || !MU_ScannedPacksDigest(again.get(), &packs) || packs != *scannedPacks;
}

void DPM_VCD_AVTrack::endPacks() {
  readPosition = -1;
  if (!missing.empty()) return;
  // Looked at as the read ends: what the file becomes after its last pack was taken reaches no
  // sector of the disc.
  wentOn = goesOnPastRead();
  // Short of its packs, the movie may be cut, or caught at the truncation of a rewrite in place
  // whose rest is still to come: which it was is told with the track's records.
  if (packsOut < std::uint64_t{info.audioPacks} + info.videoPacks)
    prepared.fellShort(MU_Descriptor(handle), watch.holdsWhatWasTaken());
  const std::uint32_t packs = packsOut;
  // The movie is proven as it stood when its last pack was taken; the walk again may go on
  // while the padding after it and the tracks after this one are handed on. It walks a handle
  // of its own on the movie the track read, whatever stands at its path now, so that the
  // track's reader stays where it was, and the walk, which may go on after the track has let
  // go of it (DPM_ReadWatch::end), holds only what is its own.
  const std::shared_ptr<MU_Handle> again(MU_InitSame(handle), [](MU_Handle* h) { MU_Term(h); });
  watch.end([again, packs](const DPM_ReadWatch::Take& take, const std::atomic<bool>& stop) {
    return walkAgain(again.get(), take, packs, stop);
  });
  proofOwed = true;
  // A walk still under way is told once it is in (MissingData()).
  if (!watch.proving()) settleProof();
}

void DPM_VCD_AVTrack::settleProof() const {
  if (!std::exchange(proofOwed, false)) return;
  // Every pack is counted once as audio or video; the unknown ones a second time, which
  // only gives the track room it does not fill.
  const std::uint64_t counted = std::uint64_t{info.audioPacks} + info.videoPacks;
  // Short of its packs in a file as large as its scan measured, a movie was written over in
  // place while it was read, which the watch tells: it changed, nothing of it is missing. One
  // cut short is missing its end. The read ended (endPacks()): told as it stood then.
  std::optional<DPM_MissingData> changed = watch.finish(DPM_MissingKind::kMovie, readNotes);
  if (changed && (packsOut >= counted || changed->currentBytes >= info.fileSize)) {
    changed->expectedBytes = info.fileSize;
    missing.push_back(std::move(*changed));
    return;
  }
  if (packsOut >= counted && !packsNotThoseScanned()) return;
  // Written over in place since the track was laid out, short of the packs its scan counted or
  // with others than it counted: the movie was changed, not cut.
  if (packsOut >= counted || prepared.moved()) {
    DPM_MissingData m =
        prepared.changedRecord(MU_Descriptor(handle), path, DPM_MissingKind::kMovie);
    m.expectedBytes = info.fileSize;
    missing.push_back(std::move(m));
    return;
  }
  DPM_MissingData m;
  m.path = path;
  m.kind = DPM_MissingKind::kMovie;
  m.expectedBytes = info.fileSize;
  m.readBytes = bytesOut;
  missing.push_back(std::move(m));
}

bool DPM_VCD_AVTrack::goesOnPastRead() const {
  struct stat st {};
  // The reader was opened on the file at its size then: it sees no end that was written since.
  if (::fstat(MU_Descriptor(handle), &st) != 0 ||
      static_cast<std::uint64_t>(st.st_size) <= bytesOut)
    return false;
  const std::unique_ptr<MU_Handle, decltype(&MU_Term)> again(MU_InitSame(handle), &MU_Term);
  if (!again) return false;
  Pack pack;
  pack.length = static_cast<unsigned>(pack.bytes.size());
  return MU_GetNextPack(again.get(), static_cast<std::int64_t>(bytesOut), pack.bytes.data(),
                        &pack.length, &pack.audio) >= 0;
}

bool DPM_VCD_AVTrack::packsNotThoseScanned() const {
  return wentOn || otherThanScanned || (scannedPacks && *scannedPacks != packsTaken.value());
}

DPM_ReadWatch::Replayed DPM_VCD_AVTrack::walkAgain(MU_Handle* again,
                                                   const DPM_ReadWatch::Take& take,
                                                   std::uint32_t packs,
                                                   const std::atomic<bool>& stop) {
  using Replayed = DPM_ReadWatch::Replayed;
  if (again == nullptr) return Replayed::kNotRead;
  Pack pack;
  std::int64_t position = 0;
  for (std::uint32_t i = 0; i <= packs; ++i) {
    // Given up (the track let go of): what the rest would say is heard by nobody.
    if (stop.load()) return Replayed::kNotRead;
    pack.length = static_cast<unsigned>(pack.bytes.size());
    pack.start = MU_GetNextPack(again, position, pack.bytes.data(), &pack.length, &pack.audio);
    if (i == packs) return pack.start < 0 ? Replayed::kTaken : Replayed::kEndsElsewhere;
    if (pack.start < 0) return Replayed::kEndsElsewhere;
    // Whether a sector says audio or video is read from the packet ids inside the pack's own
    // bytes: the same bytes give the same sector.
    take(static_cast<std::uint64_t>(pack.start), pack.bytes.data(), pack.length);
    position = pack.start + pack.length;
  }
  return Replayed::kEndsElsewhere;
}

EngineStatus DPM_VCD_AVTrack::NextBlocks(void* buffer, std::uint32_t bufferBytes,
                                         std::uint32_t maxBlocks, std::uint32_t* gotBlocks) {
  if (gotBlocks) *gotBlocks = 0;
  if (!buffer || !gotBlocks || blockSize == 0 || bufferBytes < blockSize) return kErrBadArgument;
  std::uint32_t count =
      std::min({maxBlocks, totalBlocks - std::min(index, totalBlocks), bufferBytes / blockSize});
  auto* out = static_cast<std::uint8_t*>(buffer);
  // The read starts with the track's first block: the pack the preparation fetched is fetched
  // again, the movie watched from there, so that a movie touched since is read as it is now.
  if (index == 0 && count > 0 && readPosition == 0) {
    // The movie opened when the track was laid out, whatever stands at its path now. Its
    // packs, taken with gaps between them, are proven by walking the movie again.
    prepared.movedSince(MU_Descriptor(handle));
    watch.start(MU_Descriptor(handle), path, DPM_ReadWatch::Reads::kReplayed);
    fetch(0);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::span<std::uint8_t> block(out + std::size_t{i} * blockSize, blockSize);
    const std::uint32_t at = index + i;
    const bool packRoom = at >= kFrontPadding && at < packEnd;
    // A movie cut short before its first pack was fetched ends here.
    if (packRoom && readPosition >= 0 && ahead.start < 0) endPacks();
    if (packRoom && readPosition >= 0)
      packSector(block, at + 1 == packEnd);
    else
      padding(block);
  }
  index += count;
  *gotBlocks = count;
  return kNoErr;
}

const std::vector<DPM_MissingData>& DPM_VCD_AVTrack::MissingData() const {
  settleProof();
  for (DPM_MissingData& m : missing) prepared.tellRewritten(MU_Descriptor(handle), m);
  return missing;
}

const std::vector<std::string>& DPM_VCD_AVTrack::ReadNotes() const {
  settleProof();
  return readNotes;
}

bool DPM_VCD_AVTrack::ReadProofPending() const {
  return watch.proving();
}

void DPM_VCD_AVTrack::GiveUpReadProofs() {
  watch.giveUp();
}
