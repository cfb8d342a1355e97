// SPDX-License-Identifier: GPL-2.0-or-later
#include "device/disc_replies.h"

#include <algorithm>
#include <map>

#include "common/byte_order.h"

namespace quillion {
namespace {

// The bytes the drive says it sent (its length field plus the field itself), cut to what
// arrived.
std::span<const std::uint8_t> sent(std::span<const std::uint8_t> reply, std::size_t lengthBytes) {
  // A reply too short to hold its own length field carries nothing, so the result is empty.
  if (reply.size() < lengthBytes) return {};
  // The length counts the bytes after the field itself. A 2-byte field saying 32 means 34 bytes;
  // if only 20 arrived, the span is cut to 20.
  const std::size_t said = lengthBytes + be::get(reply, 0, lengthBytes);
  return reply.first(std::min(reply.size(), said));
}

// Frames from 00:00:00 to 100:00:00, where the lead-in's addresses wrap round to the program
// area's.
constexpr std::int64_t kMsfWrapFrames = 450'000;

// The MSF address in bytes at + 1 to at + 3 (byte at is reserved); absent when not sent or
// when the bytes name no address.
std::optional<std::int64_t> msfField(std::span<const std::uint8_t> r, std::size_t at,
                                     MsfPlace place) {
  // Four bytes are needed from `at`, with minutes up to 99, seconds under 60 and frames under 75.
  // A DVD's FFFFFFFFh (minutes 255) is therefore absent rather than read as a huge block.
  if (r.size() < at + 4 || r[at + 1] > 99 || r[at + 2] >= 60 || r[at + 3] >= 75)
    return std::nullopt;
  return msfToLba(r[at + 1], r[at + 2], r[at + 3], place);
}

}  // namespace

std::int64_t msfToLba(std::uint8_t m, std::uint8_t s, std::uint8_t f, MsfPlace place) {
  const std::int64_t block = (std::int64_t{m} * 60 + s) * 75 + f - 150;
  // 00:02:00 gives (0 x 60 + 2) x 75 + 0 - 150 = 0. In a lead-in, 97:27:00 gives 438,525 - 150 -
  // 450,000 = -11,625.
  return place == MsfPlace::MayBeLeadIn && m >= 90 ? block - kMsfWrapFrames : block;
}

std::optional<DiscInformation> parseDiscInformation(std::span<const std::uint8_t> reply) {
  const auto r = sent(reply, 2);
  // Bytes 0-11 hold everything but the lead-out; a shorter block is no disc information.
  if (r.size() < 12 || ((r[2] >> 5) & 0x07) != 0) return std::nullopt;
  DiscInformation d;
  d.discStatus = r[2] & 0x03;
  d.lastSessionState = (r[2] >> 2) & 0x03;
  d.erasable = (r[2] & 0x10) != 0;
  d.firstTrack = r[3];
  // The session count and the last session's track numbers are split: their low bytes lie in bytes
  // 4-6 and their high bytes in bytes 9-11.
  d.sessions = static_cast<std::uint16_t>(r[9] << 8 | r[4]);
  d.firstTrackInLastSession = static_cast<std::uint16_t>(r[10] << 8 | r[5]);
  d.lastTrackInLastSession = static_cast<std::uint16_t>(r[11] << 8 | r[6]);
  d.discType = r[8];
  // Only the lead-in address is read as possibly in a lead-in, so it may come out negative.
  if (const auto leadIn = msfField(r, 16, MsfPlace::MayBeLeadIn))
    d.leadInStart = static_cast<std::int32_t>(*leadIn);
  // A lead-out address below block 0 cannot be a count of blocks, so it is left absent.
  if (const auto leadOut = msfField(r, 20, MsfPlace::ProgramArea); leadOut && *leadOut >= 0)
    d.leadOutBlocks = static_cast<std::uint32_t>(*leadOut);
  return d;
}

std::optional<TrackInformation> parseTrackInformation(std::span<const std::uint8_t> reply) {
  const auto r = sent(reply, 2);
  if (r.size() < 28) return std::nullopt;  // start and size are the least a caller needs
  TrackInformation t;
  // Track and session take a high byte from bytes 32 and 33 only when the reply reaches that far;
  // a 28-byte reply gives only the low byte.
  t.track = static_cast<std::uint16_t>((r.size() > 32 ? r[32] << 8 : 0) | r[2]);
  t.session = static_cast<std::uint16_t>((r.size() > 33 ? r[33] << 8 : 0) | r[3]);
  t.data = (r[5] & 0x04) != 0;
  t.dataMode = r[6] & 0x0F;
  t.start = be::get32(r, 8);
  t.freeBlocks = be::get32(r, 16);
  t.size = be::get32(r, 24);
  return t;
}

std::optional<Toc> parseFullToc(std::span<const std::uint8_t> reply) {
  const auto r = sent(reply, 2);
  // After the 4-byte header the reply must be whole 11-byte descriptors. A reply of 8-byte
  // descriptors fails here unless their count is a multiple of 11.
  if (r.size() < 4 || (r.size() - 4) % 11 != 0) return std::nullopt;
  std::map<std::uint8_t, TocSession> sessions;
  std::vector<TocTrack> tracks;
  for (std::size_t at = 4; at + 11 <= r.size(); at += 11) {
    const std::uint8_t session = r[at];
    const std::uint8_t adr = r[at + 1] >> 4;
    const std::uint8_t control = r[at + 1] & 0x0F;
    const std::uint8_t point = r[at + 3];
    if (adr != 1 || session == 0) continue;  // other ADR values carry no positions
    // PMIN, PSEC and PFRAME (bytes 8-10) give the point's block, read as program area. For A0,
    // PSEC holds the disc type instead.
    const std::int64_t lba = msfToLba(r[at + 8], r[at + 9], r[at + 10]);
    // A session enters the map with its first ADR 1 descriptor, and the map keeps sessions in
    // number order for the result.
    TocSession& s = sessions[session];
    s.number = session;
    if (point == 0xA0) {
      // Only the first A0 of a session sets its disc type.
      if (s.discType == 0xFF) s.discType = r[at + 9];
    } else if (point == 0xA2) {
      // A negative lead-out or track start rejects the whole TOC, not just the descriptor.
      if (lba < 0) return std::nullopt;
      s.leadOut = static_cast<std::uint32_t>(lba);
    } else if (point >= 1 && point <= 99) {
      if (lba < 0) return std::nullopt;
      tracks.push_back({session, point, (control & 0x04) != 0, static_cast<std::uint32_t>(lba), 0});
    }
  }
  // A session seen without an A2 keeps leadOut 0 and so fails the whole TOC.
  if (sessions.empty()) return std::nullopt;
  for (const auto& [number, s] : sessions)
    if (s.leadOut == 0) return std::nullopt;
  // Sorted by start, each track ends where the next one in its session starts, and the last ends
  // at the lead-out. Tracks at 0 and 20,000 with lead-out 30,000 end at 20,000 and 30,000.
  std::sort(tracks.begin(), tracks.end(), [](const TocTrack& a, const TocTrack& b) { return a.start < b.start; });
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const std::uint32_t leadOut = sessions[tracks[i].session].leadOut;
    const bool lastOfSession = i + 1 == tracks.size() || tracks[i + 1].session != tracks[i].session;
    tracks[i].end = lastOfSession ? leadOut : tracks[i + 1].start;
    // A lead-out before a session's last track start, or a track running past its lead-out,
    // rejects the TOC.
    if (tracks[i].end < tracks[i].start || tracks[i].end > leadOut) return std::nullopt;
  }
  Toc toc;
  for (const auto& [number, s] : sessions) toc.sessions.push_back(s);
  toc.tracks = std::move(tracks);
  return toc;
}

std::optional<Toc> parseTrackToc(std::span<const std::uint8_t> reply) {
  const auto r = sent(reply, 2);
  // Format 0 descriptors are 8 bytes each after the 4-byte header.
  if (r.size() < 4 || (r.size() - 4) % 8 != 0) return std::nullopt;
  Toc toc;
  std::optional<std::uint32_t> leadOut;
  for (std::size_t at = 4; at + 8 <= r.size(); at += 8) {
    const std::uint8_t point = r[at + 2];
    const std::uint32_t lba = be::get32(r, at + 4);
    if (point == 0xAA) {
      // A later AAh replaces an earlier one.
      leadOut = lba;
    } else if (point >= 1 && point <= 99) {
      // Every track goes to session 1; bit 2 of byte 1 (CONTROL) marks data.
      toc.tracks.push_back({1, point, (r[at + 1] & 0x04) != 0, lba, 0});
    }
  }
  if (!leadOut) return std::nullopt;
  for (std::size_t i = 0; i < toc.tracks.size(); ++i) {
    // Tracks keep their reply order, unsorted. Each ends at the next one's start and the last at
    // the lead-out; a descending pair rejects the TOC.
    toc.tracks[i].end = i + 1 < toc.tracks.size() ? toc.tracks[i + 1].start : *leadOut;
    if (toc.tracks[i].end < toc.tracks[i].start) return std::nullopt;
  }
  // With no A0 in this format, the one session's disc type stays 0xFF.
  toc.sessions.push_back({1, 0xFF, *leadOut});
  return toc;
}

std::optional<MediaStatus> parseMediaEvent(std::span<const std::uint8_t> reply) {
  // Unlike most replies, the length counts the bytes after the whole 4-byte header.
  if (reply.size() < 4) return std::nullopt;
  // A length of 6 gives 10 bytes; a shorter buffer keeps what arrived.
  const auto r = reply.first(std::min<std::size_t>(reply.size(), 4u + be::get16(reply, 0)));
  // NEA set, or a class other than media (4): no media event in this reply.
  if (r.size() < 8 || (r[2] & 0x80) || (r[2] & 0x07) != 4) return std::nullopt;
  MediaStatus m;
  m.event = r[4] & 0x0F;
  m.trayOpen = (r[5] & 0x01) != 0;
  m.present = (r[5] & 0x02) != 0;
  return m;
}

std::optional<Capacity> parseCapacity(std::span<const std::uint8_t> reply) {
  if (reply.size() < 8) return std::nullopt;
  const std::uint32_t last = be::get32(reply, 0);
  // FFFFFFFFh asks for READ CAPACITY(16), which no disc this engine reads needs.
  if (last == 0xFFFFFFFFu) return std::nullopt;
  // The drive gives the last block's address, so 0 means one block. The sum cannot wrap, since
  // FFFFFFFFh was refused.
  return Capacity{last + 1, be::get32(reply, 4)};
}

void scanPauseQ(std::span<const std::uint8_t> records, std::uint16_t track, PauseScan& scan) {
  // 0x12 becomes 12.
  const auto fromBcd = [](std::uint8_t b) { return (b >> 4) * 10u + (b & 0x0F); };
  // Records are walked from the last, the one nearest the track, toward the disc's start. A
  // trailing partial record is ignored.
  for (std::size_t k = records.size() / kFormattedQBytes; k-- > 0 && !scan.ended;) {
    const std::uint8_t* r = records.data() + k * kFormattedQBytes;
    // A block of another ADR waits in pending until a position block of the pause is found before
    // it; only then does it count.
    if ((r[0] & 0x0F) != 1) {
      ++scan.pending;
      continue;
    }
    // The track must be the one asked and the index 0. Anything else ends the scan for good, and
    // the waiting blocks are not counted.
    if (fromBcd(r[1]) != track || r[2] != 0) {
      scan.ended = true;
      break;
    }
    // From the end, records P, X, X, P: the first P adds 1, two X wait, and the next P adds 3, for
    // 4 blocks.
    scan.blocks += scan.pending + 1;
    scan.pending = 0;
  }
}

}  // namespace quillion
