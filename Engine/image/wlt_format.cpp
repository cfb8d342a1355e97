// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/wlt_format.h"

#include <algorithm>
#include <utility>

#include "common/byte_order.h"

namespace quillion::wlt {
namespace {

// Header layout.
constexpr std::size_t kMagicAt = 0;
// Byte offsets inside the fixed-size header; the static_asserts below tie them together, so moving
// one region without the others fails to compile.
constexpr std::size_t kCreatedAt = 10;
constexpr std::size_t kSessionCountAt = 1196;
constexpr std::size_t kSessionsAt = 1198;
constexpr std::size_t kSessionBytes = 90;
constexpr std::size_t kTrackCountAt = 10108;
constexpr std::size_t kTracksAt = 10110;
constexpr std::size_t kTrackBytes = 842;
constexpr std::size_t kCdTextOffsetAt = 93508;
constexpr std::size_t kCdTextLengthAt = 93512;

// Since 1198 + N * 90 must equal 10108, this holds only with 99 session slots; the next assert
// likewise needs 99 track slots (10110 + 99 * 842 + 40 = 93508), and the last a header of 93516 +
// 258 = 93774 bytes.
static_assert(kSessionsAt + kWltMaxSessions * kSessionBytes == kTrackCountAt);
static_assert(kTracksAt + kWltMaxTracks * kTrackBytes + 40 == kCdTextOffsetAt);
static_assert(kCdTextLengthAt + 4 + 258 == kWltHeaderBytes);

// WLTSESSION layout.
constexpr std::size_t kSesFirstTrack = 0, kSesTrackCount = 2, kSesSao = 4, kSesMarker = 8,
                      kSesType = 12, kSesCloseDisc = 14, kSesStart = 18;
// WLTTRACK layout.
constexpr std::size_t kTrkNumber = 0, kTrkType = 4, kTrkTypeExtra = 6, kTrkBlockSize = 282,
                      kTrkShortOffset = 286, kTrkShortLength = 290, kTrkInfo = 302,
                      kTrkPregap = 324, kTrkStart = 720, kTrkLength = 724, kTrkOffset = 732;

// Writes only the named fields into the 90-byte slot; bytes between them keep what the span
// already holds, which encode leaves as zero.
void encodeSession(const WLTSESSION& s, std::span<std::uint8_t> b) {
  le::put16(b, kSesFirstTrack, s.firstTrack);
  le::put16(b, kSesTrackCount, s.trackCount);
  b[kSesSao] = s.sessionAtOnce;
  b[kSesMarker] = s.marker;
  le::put16(b, kSesType, s.sessionType);
  b[kSesCloseDisc] = s.closeDisc;
  // The signed start block is stored as its 32-bit pattern, and decodeSession casts it back, so a
  // negative value such as -150 round-trips.
  le::put32(b, kSesStart, static_cast<std::uint32_t>(s.startBlock));
}

WLTSESSION decodeSession(std::span<const std::uint8_t> b) {
  WLTSESSION s;
  s.firstTrack = le::get16(b, kSesFirstTrack);
  s.trackCount = le::get16(b, kSesTrackCount);
  s.sessionAtOnce = b[kSesSao];
  s.marker = b[kSesMarker];
  s.sessionType = le::get16(b, kSesType);
  s.closeDisc = b[kSesCloseDisc];
  s.startBlock = static_cast<std::int32_t>(le::get32(b, kSesStart));
  return s;
}

// Always writes length and offset to the 64-bit fields and leaves the 32-bit fields at 286 and 290
// untouched, so a header from encode reads back through the 64-bit fields.
void encodeTrack(const WLTTRACK& t, std::span<std::uint8_t> b) {
  le::put16(b, kTrkNumber, t.number);
  le::put16(b, kTrkType, t.trackType);
  le::put16(b, kTrkTypeExtra, t.typeExtra);
  le::put32(b, kTrkBlockSize, t.blockSize);
  std::copy(t.info.begin(), t.info.end(), b.begin() + kTrkInfo);
  le::put16(b, kTrkPregap, t.pregap);
  le::put32(b, kTrkStart, t.startBlock);
  le::put64(b, kTrkLength, t.dataLength);
  le::put64(b, kTrkOffset, t.dataOffset);
}

WLTTRACK decodeTrack(std::span<const std::uint8_t> b) {
  WLTTRACK t;
  t.number = le::get16(b, kTrkNumber);
  t.trackType = le::get16(b, kTrkType);
  t.typeExtra = le::get16(b, kTrkTypeExtra);
  t.blockSize = le::get32(b, kTrkBlockSize);
  std::copy_n(b.begin() + kTrkInfo, t.info.size(), t.info.begin());
  t.pregap = le::get16(b, kTrkPregap);
  t.startBlock = le::get32(b, kTrkStart);
  const std::uint32_t shortLength = le::get32(b, kTrkShortLength);
  const std::uint32_t shortOffset = le::get32(b, kTrkShortOffset);
  // A nonzero 32-bit field wins over the 64-bit one, and only a zero there falls back: short
  // length 0 and long length 4704 gives 4704.
  t.dataLength = shortLength ? shortLength : le::get64(b, kTrkLength);
  t.dataOffset = shortOffset ? shortOffset : le::get64(b, kTrkOffset);
  return t;
}

// [offset, offset + length) lies in the file after the header, without wrapping.
bool insideFile(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
  // offset <= fileSize is checked first so that fileSize - offset cannot wrap, and the length is
  // compared with that remainder rather than added to the offset; offset == fileSize with length 0
  // passes.
  return offset >= kWltHeaderBytes && offset <= fileSize && length <= fileSize - offset;
}

}  // namespace

std::vector<std::uint8_t> encode(const WltHeader& h) {
  std::vector<std::uint8_t> bytes(kWltHeaderBytes, 0);
  const std::span<std::uint8_t> b(bytes);
  le::put32(b, kMagicAt, kWltMagic);
  le::put32(b, kCreatedAt, h.created);
  le::put16(b, kSessionCountAt, h.sessionCount);
  // The loops stop at the slot count even when sessionCount or trackCount is larger, so writes
  // stay inside their regions.
  for (std::size_t i = 0; i < h.sessionCount && i < kWltMaxSessions; ++i) {
    encodeSession(h.sessions[i], b.subspan(kSessionsAt + i * kSessionBytes, kSessionBytes));
  }
  le::put16(b, kTrackCountAt, h.trackCount);
  for (std::size_t i = 0; i < h.trackCount && i < kWltMaxTracks; ++i) {
    encodeTrack(h.tracks[i], b.subspan(kTracksAt + i * kTrackBytes, kTrackBytes));
  }
  le::put32(b, kCdTextOffsetAt, h.cdTextOffset);
  le::put32(b, kCdTextLengthAt, h.cdTextLength);
  return bytes;
}

std::optional<WltHeader> decode(std::span<const std::uint8_t> b) {
  // Only size and magic are checked here; counts, numbering and extents are checked by validate,
  // not by decode.
  if (b.size() < kWltHeaderBytes || le::get32(b, kMagicAt) != kWltMagic) return std::nullopt;
  WltHeader h;
  h.created = le::get32(b, kCreatedAt);
  h.sessionCount = le::get16(b, kSessionCountAt);
  h.trackCount = le::get16(b, kTrackCountAt);
  // Every record slot is read; the counts say which ones are in use.
  for (std::size_t i = 0; i < kWltMaxSessions; ++i) {
    h.sessions[i] = decodeSession(b.subspan(kSessionsAt + i * kSessionBytes, kSessionBytes));
  }
  for (std::size_t i = 0; i < kWltMaxTracks; ++i) {
    h.tracks[i] = decodeTrack(b.subspan(kTracksAt + i * kTrackBytes, kTrackBytes));
  }
  h.cdTextOffset = le::get32(b, kCdTextOffsetAt);
  h.cdTextLength = le::get32(b, kCdTextLengthAt);
  return h;
}

EngineStatus validate(const WltHeader& h, std::uint64_t fileSize) {
  // Every structural failure answers kErrImageMagic.
  if (h.sessionCount > kWltMaxSessions || h.trackCount > kWltMaxTracks) return kErrImageMagic;
  // The sessions share the tracks out in order: each begins where the one before ended (a
  // session may hold no track; its first track then names the one after the last), and
  // together they hold every track, so none belongs to no session or to two.
  std::uint32_t nextTrack = 1;
  // Example: 5 tracks in sessions of 2, 0 and 3 need first tracks 1, 3 and 3; nextTrack runs 3, 3,
  // 6, which equals 5 + 1. With no session, only a track count of 0 passes.
  for (std::size_t i = 0; i < h.sessionCount; ++i) {
    const WLTSESSION& s = h.sessions[i];
    if (s.firstTrack != nextTrack) return kErrImageMagic;
    nextTrack += s.trackCount;
    if (nextTrack > h.trackCount + 1u) return kErrImageMagic;
  }
  if (nextTrack != h.trackCount + 1u) return kErrImageMagic;
  // Tracks are numbered from 1 in file order, hold whole blocks of a size a disc block can
  // have, and keep their data apart from each other's and from the CD-Text block.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
  for (std::size_t i = 0; i < h.trackCount; ++i) {
    const WLTTRACK& t = h.tracks[i];
    // blockSize is tested for zero before the modulo, which would otherwise divide by zero; a
    // length of 4704 with block size 2352 passes, 4700 does not.
    if (t.number != i + 1 || t.blockSize == 0 || t.blockSize > kWltMaxBlockSize ||
        t.dataLength % t.blockSize != 0 || !insideFile(t.dataOffset, t.dataLength, fileSize))
      return kErrImageMagic;
    // Empty tracks are left out of the overlap check, so they may sit at any offset inside the
    // file.
    if (t.dataLength) extents.emplace_back(t.dataOffset, t.dataLength);
  }
  if (h.cdTextOffset && h.cdTextLength) {
    if (!insideFile(h.cdTextOffset, h.cdTextLength, fileSize)) return kErrImageMagic;
    extents.emplace_back(h.cdTextOffset, h.cdTextLength);
  }
  // Once the extents are sorted by offset, only neighbours need comparing. insideFile already
  // bounds each end by fileSize, so the sum cannot wrap, and an extent may end exactly where the
  // next begins.
  std::sort(extents.begin(), extents.end());
  for (std::size_t i = 1; i < extents.size(); ++i) {
    if (extents[i - 1].first + extents[i - 1].second > extents[i].first) return kErrImageMagic;
  }
  return kNoErr;
}

// Answers the furthest end of any track data or CD-Text, never less than the header size.
std::uint64_t describedBytes(const WltHeader& h) {
  std::uint64_t end = kWltHeaderBytes;
  // The index also stops at the array size, so a trackCount larger than the slot count cannot read
  // past the slots.
  for (std::size_t i = 0; i < h.trackCount && i < h.tracks.size(); ++i)
    end = std::max(end, h.tracks[i].dataOffset + h.tracks[i].dataLength);
  // CD-Text counts only when offset and length are both nonzero, as in validate; widening to 64
  // bits first keeps the 32-bit sum from wrapping.
  if (h.cdTextOffset && h.cdTextLength)
    end = std::max(end, std::uint64_t{h.cdTextOffset} + h.cdTextLength);
  return end;
}

}  // namespace quillion::wlt
