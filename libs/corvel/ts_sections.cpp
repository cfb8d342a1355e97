// SPDX-License-Identifier: GPL-2.0-or-later
#include "ts_sections.h"

#include <cstring>
#include <ctime>

#include "access_unit.h"
#include "mpeg_crc32.h"

namespace quillion::corvel {
namespace {

constexpr std::uint8_t kVersion = 0xC1;  // version 0, current
// The largest section_length. close() refuses any section whose length would exceed it.
constexpr std::size_t kMaxSectionLength = 1021;

// Appends to a section and refuses, once and for good, anything past its buffer.
class SectionWriter {
 public:
  // Every builder starts from an empty section. After one write is refused, failed_ stays set for
  // the rest of the section.
  explicit SectionWriter(Section& out) : out_(out) { out_.size = 0; }
  void u8(std::uint32_t v) {
    if (out_.size >= kMaxSection) {
      failed_ = true;
      return;
    }
    out_.bytes[out_.size++] = static_cast<std::uint8_t>(v);
  }
  void u16(std::uint32_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v);
  }
  // Writes the 13-bit PID with the three reserved bits above it set.
  void pid(std::uint16_t p) { u16(0xE000u | (p & 0x1FFFu)); }
  void text(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) u8(static_cast<std::uint8_t>(s[i]));
  }
  std::size_t mark() const { return out_.size; }
  // A 12-bit length field at `at` (its top nibble OR-ed into `high`), counting from `from`.
  void patchLength(std::size_t at, std::uint8_t high, std::size_t from, std::size_t extra = 0) {
    if (failed_) return;
    // Counts the bytes from `from` to the current end, plus `extra` for bytes not yet written,
    // such as the four CRC bytes.
    const std::size_t n = out_.size - from + extra;
    if (n > 0xFFF) {
      failed_ = true;
      return;
    }
    out_.bytes[at] = static_cast<std::uint8_t>(high | (n >> 8));
    out_.bytes[at + 1] = static_cast<std::uint8_t>(n);
  }
  // Header of a long-form section: table_id, length placeholder, then the caller's fields.
  void open(std::uint8_t tableId) {
    u8(tableId);
    u16(0);
  }
  // The long form's table_id_extension, version and section numbers (one section).
  void openLong(std::uint8_t tableId, std::uint16_t extension) {
    open(tableId);
    u16(extension);
    u8(kVersion);
    u8(0);
    u8(0);
  }
  // section_length from the bytes written plus the CRC, then the CRC itself.
  bool close(std::uint8_t high) {
    // A refused section is left with size 0, so callers never see a partly built table. The two
    // tests agree: the largest accepted size before the CRC is 1020 bytes, which makes a 1024-byte
    // section.
    if (failed_ || out_.size + 4 > kMaxSection || out_.size + 4 - 3 > kMaxSectionLength) {
      out_.size = 0;
      return false;
    }
    // Measures section_length from byte 3 and counts the CRC. A PAT without a network entry holds
    // 12 bytes here, so its length is 12 - 3 + 4 = 13.
    patchLength(1, high, 3, 4);
    // The CRC covers the patched length field, so the patch must come first.
    u32(mpeg::mpegCrc32(out_.bytes, out_.size));
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  Section& out_;
  bool failed_ = false;
};

// Writes an ISO 639 language descriptor (three characters plus audio type 0), an "AC-3"
// registration, then descriptor 0x81. That last descriptor holds 6 bytes after its length byte, or
// 7 when acmod is 0, which adds one extra byte.
void ac3Descriptors(SectionWriter& w, const TsAudioFacts& a) {
  w.u8(0x0A);
  w.u8(4);
  w.text(a.language, 3);
  w.u8(0x00);
  w.u8(0x05);
  w.u8(4);
  w.text("AC-3", 4);
  w.u8(0x81);
  w.u8(a.acmod == 0 ? 7 : 6);
  w.u8(((a.sampleRateCode & 3u) << 5) | (a.bsid & 31u));
  w.u8((a.bitRateCode & 63u) << 2);
  // Sets the full-service flag for bsmod 0 or 1, or for bsmod 7 with acmod 2 or more.
  const bool fullService = a.bsmod < 2 || (a.bsmod == 7 && a.acmod >= 2);
  w.u8(((a.bsmod & 7u) << 5) | ((a.acmod & 15u) << 1) | (fullService ? 1 : 0));
  w.u8(0x00);
  if (a.acmod == 0) w.u8(0x00);
  w.u8(0x00);
  w.u8(0x00);
}


void bssdRegistration(SectionWriter& w) {
  w.u8(0x05);
  w.u8(4);
  w.text("BSSD", 4);
}

// Picks the descriptors by the profile's audio tagging. The AES3 registration is added after them
// in every case.
void audioDescriptors(SectionWriter& w, const TransportTables& t, const TsAudioFacts& a) {
  const bool ac3 = a.coding == kAudioAc3;
  switch (t.audio) {
    case AudioTags::dvb:
      if (ac3) {
        w.u8(0x6A);
        w.u8(1);
        w.u8(0x00);
      }
      break;
    case AudioTags::streamIdentifier:
      w.u8(0x52);
      w.u8(1);
      w.u8(0x10);
      break;
    case AudioTags::atsc:
    case AudioTags::cableLabs:
      if (ac3) ac3Descriptors(w, a);
      if (t.audio == AudioTags::atsc) {
        w.u8(0x06);
        w.u8(1);
        w.u8(0x01);
      }
      break;
    case AudioTags::plain:
      break;
  }
  // SMPTE 302M audio is recognised by its registration alone, whatever the profile.
  if (a.coding == kAudioAes3) bssdRegistration(w);
}

// Writes a video stream descriptor of 3 bytes for MPEG-2 or H.264, or 1 byte for MPEG-1. Frame
// rate code 4 gives 0x22 for MPEG-2 and 0x26 for constrained MPEG-1.
void videoDescriptors(SectionWriter& w, const TransportTables& t, const TsVideoFacts& v) {
  if (t.video == VideoTags::none) return;
  const bool mpeg2 = v.kind != TsVideoKind::mpeg1;
  w.u8(0x02);
  w.u8(mpeg2 ? 3 : 1);
  std::uint32_t b = (v.frameRateCode & 15u) << 3;
  if (mpeg2)
    b |= 0x02;
  else
    b |= v.constrained ? 0x06 : 0x04;
  w.u8(b);
  if (mpeg2) {
    w.u8(v.profileAndLevel);
    // Puts the chroma format in the top two bits, with the other five bits set.
    w.u8(((v.chromaFormat & 3u) << 6) | 0x1F);
  }
  if (t.video == VideoTags::streamIdentifier) {
    w.u8(0x52);
    w.u8(1);
    w.u8(0x00);
  } else {
    w.u8(0x06);
    w.u8(1);
    w.u8(0x02);
  }
}

// Writes a maximum bitrate descriptor (tag 0x0E): a 22-bit rate below two set reserved bits. A
// rate of 0x12345 gives the bytes C1 23 45. It is followed by descriptor 0x88 with four fixed
// bytes.
void maximumBitrate(SectionWriter& w, std::uint32_t muxRate) {
  w.u8(0x0E);
  w.u8(3);
  w.u8(0xC0 | ((muxRate >> 16) & 0x3F));
  w.u8(muxRate >> 8);
  w.u8(muxRate);
  w.u8(0x88);
  w.u8(4);
  w.u8(0x0F);
  w.u8(0xFF);
  w.u8(0xFC);
  w.u8(0xFC);
}

void programDescriptors(SectionWriter& w, const TsProgramFacts& f) {
  const TransportTables& t = *f.tables;
  // Takes the frame rate code of the first video stream, or 0 when there is no video.
  const std::uint8_t rateCode = f.videoCount > 0 ? f.videos[0].frameRateCode : 0;
  switch (t.program) {
    case ProgramTags::none:
      break;
    case ProgramTags::tsmv:
      w.u8(0x05);
      w.u8(5);
      w.text("TSMV", 4);
      // The registration length of 5 covers the four-character identifier and one byte. That byte
      // is 0x88 only for frame rate code 3.
      w.u8(rateCode == 3 ? 0x88 : 0x08);
      break;
    case ProgramTags::mtrm:
      w.u8(0x05);
      // Length 10 covers the identifier, two bytes and four bytes of 0xFF. The TSHV case adds one
      // more byte, giving 11.
      w.u8(0x0A);
      w.text("MTRM", 4);
      w.u8(t.mtrmByte);
      w.u8(0x10);
      w.u32(0xFFFFFFFFu);
      maximumBitrate(w, f.muxRate);
      break;
    case ProgramTags::tshv:
      w.u8(0x05);
      w.u8(0x0B);
      w.text("TSHV", 4);
      w.u8(0xFF);
      w.u8(0x10);
      w.u8(rateCode == 3 || rateCode == 6 ? 0x80 : 0x00);
      w.u32(0xFFFFFFFFu);
      maximumBitrate(w, f.muxRate);
      break;
    case ProgramTags::ga94:
      w.u8(0x05);
      w.u8(4);
      w.text("GA94", 4);
      // A second descriptor, tag 0x10, with six fixed bytes.
      w.u8(0x10);
      w.u8(6);
      w.u8(0xC0);
      w.u8(0xAF);
      w.u8(0xC8);
      w.u8(0xC0);
      w.u8(0x02);
      w.u8(0x00);
      break;
  }
}

// Maps H.264 to 0x1B, MPEG-2 to 0x02, and anything else to 0x01.
std::uint8_t videoStreamType(TsVideoKind kind) {
  return kind == TsVideoKind::h264 ? 0x1B : kind == TsVideoKind::mpeg2 ? 0x02 : 0x01;
}

// Valid for 0 to 99: 37 becomes 0x37.
std::uint8_t bcd(int v) {
  return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

// "eng" and "SEVRIN HDTV" as a multiple string structure with one segment.
void stringStructure(SectionWriter& w, const char* text, std::size_t n) {
  w.u8(0x01);
  w.text("eng", 3);
  w.u8(0x01);
  w.u8(0x00);
  w.u8(0x00);
  w.u8(static_cast<std::uint32_t>(n));
  w.text(text, n);
}

constexpr char kChannelName[] = "SEVRIN HDTV";
constexpr char kNetworkName[] = "Sevrin";

}  // namespace

// The tests run in this order: AES3 first, then any coding above 7, then 6 or 7, then AC-3, which
// uses the profile's own stream type.
std::uint8_t audioStreamType(std::int32_t coding, std::uint8_t ac3StreamType) {
  if (coding == kAudioAes3) return 0x06;
  if (coding > 7) return 0x03;
  if (coding == 6 || coding == 7) return 0x0F;
  if (coding == kAudioAc3) return ac3StreamType;
  return 0x03;
}

bool buildPat(const TsProgramFacts& f, Section& out) {
  SectionWriter w(out);
  w.openLong(0x00, f.transportStreamId);
  // The network entry is program number 0 pointing at the network PID, placed before the single
  // program.
  if (f.tables->patNetworkEntry) {
    w.u16(0);
    w.pid(f.networkPid);
  }
  w.u16(f.programNumber);
  w.pid(f.pmtPid);
  return w.close(0xB0);
}

bool buildPmt(const TsProgramFacts& f, Section& out) {
  const TransportTables& t = *f.tables;
  SectionWriter w(out);
  w.openLong(0x02, f.programNumber);
  w.pid(f.pcrPid);
  const std::size_t infoAt = w.mark();
  w.u16(0);
  programDescriptors(w, f);
  // Each info length counts only the descriptor bytes after its two-byte field, hence `infoAt +
  // 2`.
  w.patchLength(infoAt, 0xF0, infoAt + 2);
  for (int i = 0; i < f.videoCount; ++i) {
    const TsVideoFacts& v = f.videos[i];
    w.u8(videoStreamType(v.kind));
    w.pid(v.pid);
    const std::size_t at = w.mark();
    w.u16(0);
    videoDescriptors(w, t, v);
    w.patchLength(at, 0xF0, at + 2);
  }
  for (int i = 0; i < f.audioCount; ++i) {
    const TsAudioFacts& a = f.audios[i];
    w.u8(audioStreamType(a.coding, t.ac3StreamType));
    w.pid(a.pid);
    const std::size_t at = w.mark();
    w.u16(0);
    audioDescriptors(w, t, a);
    w.patchLength(at, 0xF0, at + 2);
  }
  // Two fixed stream entries, types 0xA0 and 0xA1, each with an empty descriptor loop (0xF000).
  if (t.program == ProgramTags::tshv) {
    // The auxiliary streams of HDV HD2.
    w.u8(0xA0);
    w.pid(0x815);
    w.u16(0xF000);
    w.u8(0xA1);
    w.pid(0x811);
    w.u16(0xF000);
  }
  return w.close(0xB0);
}

bool buildNetworkTable(const TsProgramFacts& f, Section& out) {
  const TransportTables& t = *f.tables;
  SectionWriter w(out);
  // In the SIT, the loop length 0xF00A covers descriptor 0x63 (2 bytes plus 8). The service entry
  // then carries the program number and an empty loop. The profile supplies the flag nibble of the
  // length.
  if (t.network == NetworkTable::sit) {
    w.openLong(0x7F, 0xFFFF);
    w.u16(0xF00A);
    w.u8(0x63);
    w.u8(8);
    for (std::uint8_t b : t.peakRate) w.u8(b);
    for (int i = 0; i < 5; ++i) w.u8(0xFF);
    w.u16(f.programNumber);
    w.u16(0x8000);
    return w.close(t.sitLengthByte);
  }
  // A profile with neither SIT nor NIT gets an empty section and false.
  if (t.network != NetworkTable::nit) {
    out.size = 0;
    return false;
  }
  w.openLong(0x40, f.networkId);
  const std::size_t n = sizeof kNetworkName - 1;
  // The network name descriptor takes n + 2 bytes. For "Sevrin", n is 6, so this writes 0xF008.
  // The transport stream loop that follows is empty.
  w.u16(0xF000 | (n + 2));
  w.u8(0x40);
  w.u8(static_cast<std::uint32_t>(n));
  w.text(kNetworkName, n);
  w.u16(0xF000);
  return w.close(0xF0);
}

bool buildSdt(const TsProgramFacts& f, Section& out) {
  SectionWriter w(out);
  w.openLong(0x42, f.transportStreamId);
  // No service entries follow, so the SDT describes no services.
  w.u16(0);  // original_network_id
  w.u8(0);
  return w.close(0xF0);
}

bool buildEit(const TsProgramFacts& f, Section& out) {
  SectionWriter w(out);
  w.openLong(0x4E, 0);
  w.u16(f.transportStreamId);
  w.u16(0);
  w.u8(0);
  w.u8(0);
  return w.close(0xF0);
}

bool buildTvct(const TsProgramFacts& f, Section& out) {
  SectionWriter w(out);
  w.openLong(0xC8, f.transportStreamId);
  w.u8(0);  // protocol_version
  w.u8(1);  // num_channels_in_section
  for (int i = 0; i < 14; ++i) w.u8(0);
  w.u8(0xF0);
  w.u8(0x04);
  w.u8(0x01);
  w.u8(0x04);
  w.u32(0);
  w.u16(f.transportStreamId);
  w.u16(f.programNumber);
  w.u8(0x0D);
  w.u8(0xC2);
  w.u16(f.programNumber);
  // Counts the streams in the service location descriptor: one for the first video and one for the
  // first audio, so at most 2.
  const int n = (f.videoCount > 0 ? 1 : 0) + (f.audioCount > 0 ? 1 : 0);
  const std::size_t at = w.mark();
  w.u16(0);
  const std::size_t nameLength = sizeof kChannelName - 1;
  w.u8(0xA0);
  w.u8(static_cast<std::uint32_t>(8 + nameLength));
  stringStructure(w, kChannelName, nameLength);
  w.u8(0xA1);
  // Counts 3 bytes for the PCR PID and stream count, plus 6 per stream (type, PID, language). Two
  // streams give 15.
  w.u8(static_cast<std::uint32_t>(3 + 6 * n));
  w.pid(f.pcrPid);
  w.u8(static_cast<std::uint32_t>(n));
  if (f.videoCount > 0) {
    w.u8(videoStreamType(f.videos[0].kind));
    w.pid(f.videos[0].pid);
    w.text("eng", 3);
  }
  if (f.audioCount > 0) {
    // The TVCT always labels AC-3 as 0x81, whatever the profile's stream type.
    w.u8(audioStreamType(f.audios[0].coding, 0x81));
    w.pid(f.audios[0].pid);
    w.text(f.audios[0].language, 3);
  }
  // Here the high byte keeps six reserved bits set above a 10-bit length.
  w.patchLength(at, 0xFC, at + 2);
  w.u16(0xFC00);
  return w.close(0xF0);
}

bool buildMgt(const TsProgramFacts& f, std::uint32_t tvctBytes, Section& out) {
  SectionWriter w(out);
  w.openLong(0xC7, 0);
  w.u8(0);
  // Two tables are listed: the TVCT, whose byte count comes from the caller, and the RRT.
  w.u16(2);
  w.u16(0x0000);
  w.pid(f.tvctPid);
  w.u8(0xE0);
  w.u32(tvctBytes);
  w.u16(0xF000);
  w.u16(0x0301);
  w.pid(f.rrtPid);
  w.u8(0xE0);
  // Matches buildRrt's output: 8 header bytes, 71 bytes of fields and strings, and 4 CRC bytes
  // make 83.
  w.u32(83);
  w.u16(0xF000);
  w.u16(0xF000);
  return w.close(0xF0);
}

bool buildRrt(Section& out) {
  SectionWriter w(out);
  w.openLong(0xCA, 0xFF01);
  w.u8(0);
  w.u8(11);
  stringStructure(w, "N/A", 3);
  w.u8(0x01);
  w.u8(11);
  stringStructure(w, "N/A", 3);
  w.u8(0xF2);
  for (int i = 0; i < 2; ++i) {
    w.u8(8);
    stringStructure(w, "", 0);
  }
  for (int i = 0; i < 2; ++i) {
    w.u8(11);
    stringStructure(w, "N/A", 3);
  }
  w.u16(0xFC00);
  return w.close(0xF0);
}

namespace {
constexpr std::int64_t kGpsEpoch = 315964800;  // 1980-01-06 00:00:00 UTC
constexpr std::uint8_t kGpsUtcOffset = 18;     // leap seconds since the GPS epoch
}  // namespace

bool buildStt(std::int64_t unixSeconds, Section& out) {
  SectionWriter w(out);
  w.openLong(0xCD, 0);
  w.u8(0);
  // Converts to GPS seconds by moving the epoch and adding the leap-second offset, so the GPS
  // epoch itself gives 18. Earlier times are written as 0.
  const std::int64_t gps = unixSeconds - kGpsEpoch + kGpsUtcOffset;
  w.u32(gps > 0 ? static_cast<std::uint32_t>(gps) : 0);
  w.u8(kGpsUtcOffset);
  w.u16(0);
  return w.close(0xF0);
}

bool buildTimeAndDate(std::int64_t unixSeconds, Section& out) {
  SectionWriter w(out);
  // Negative times are written as 1970-01-01 00:00:00.
  const std::int64_t days = unixSeconds >= 0 ? unixSeconds / 86400 : 0;
  const std::int64_t secs = unixSeconds >= 0 ? unixSeconds % 86400 : 0;
  // 1970-01-01 is MJD 40587.
  w.u8(0x70);
  // This short-form table has a length of 5 (two date bytes and three BCD bytes) and no CRC, so
  // close() is never called. Two days plus 3661 seconds gives MJD 40589 and 01:01:01.
  w.u16(0x7005);
  w.u16(static_cast<std::uint32_t>(40587 + days));
  w.u8(bcd(static_cast<int>(secs / 3600)));
  w.u8(bcd(static_cast<int>(secs / 60 % 60)));
  w.u8(bcd(static_cast<int>(secs % 60)));
  return !w.failed();
}

}  // namespace quillion::corvel
