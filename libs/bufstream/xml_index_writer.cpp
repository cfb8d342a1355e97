// SPDX-License-Identifier: GPL-2.0-or-later
// XML index writers: the same notifications that feed the binary index, written as an XML
// text per stream (access units with byte position, 90 kHz times and sizes; header records
// in Base64). A refused write to an XML stream fails the call that made it and later done.
//
// The vxml writer follows an encoder's notices: the sequence header (word 1 the frame-rate
// code), each picture header (word 1 the temporal reference) and each coded picture (eight
// words: size; picture type with flags in the high half, bit 0 a sequence header and bit 1
// a group start, either of which starts a new unit; decoding and presentation times at 27 MHz
// in words 4-5 and 6-7, low word first). The xml writer follows a multiplexer's: the index
// headers, and extended records of 64 bytes whose first 12 bytes are the unit's time (u64,
// 27 MHz) and size (u32), both little-endian.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "front_stream.h"

namespace quillion::bufstream_detail {
namespace {

// Caps the picture offsets kept per unit; pictures past the 128th still add their bytes and ticks
// but get no PictureData element.
constexpr std::uint32_t kMaxPictures = 128;

// Standard Base64 with '=' padding, output length (n + 2) / 3 * 4; n = 0 gives an empty string,
// and the two bytes "Ma" give "TWE=".
std::string base64(const std::uint8_t* p, std::size_t n) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  // Each group of up to three bytes is packed into 24 bits, with missing bytes taken as zero, and
  // split into four 6-bit alphabet indices.
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[i]) << 16 |
                            (i + 1 < n ? static_cast<std::uint32_t>(p[i + 1]) << 8 : 0) |
                            (i + 2 < n ? p[i + 2] : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Reads the 32-bit word number `index` in native byte order through memcpy. It gives 0 when data
// is null or too short, so a notice with missing words reads as zeros.
std::uint32_t wordAt(const void* data, std::uint32_t size, std::uint32_t index) {
  if (!data || size < (index + 1) * 4) return 0;
  std::uint32_t v = 0;
  std::memcpy(&v, static_cast<const std::uint8_t*>(data) + index * 4, 4);
  return v;
}
// Joins word `index` (low half) with word `index + 1` (high half), matching the notices'
// low-word-first 64-bit times, such as words 6-7 for the presentation time.
std::uint64_t longAt(const void* data, std::uint32_t size, std::uint32_t index) {
  return wordAt(data, size, index) | static_cast<std::uint64_t>(wordAt(data, size, index + 1))
                                         << 32;
}
std::uint64_t leU64(const std::uint8_t* p) {
  return leadingPosition(p);
}
std::uint32_t leU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
}

// One XML text with its <Stream> element.
class XmlText {
 public:
  // A null stream makes every write succeed without output, so a track or writer without an XML
  // stream is simply skipped.
  explicit XmlText(bufstream* out) : out_(out) {}
  bufstream* stream() const { return out_; }
  bool failed() const { return failed_; }

  // copybytes must take every byte; a short count sets failed_ for good, and finish then returns
  // -1 even if later writes succeed.
  bool write(const std::string& text) {
    if (!out_) return true;
    const auto n = static_cast<std::uint32_t>(text.size());
    const bool ok =
        out_->copybytes(out_, reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data())), n) ==
        n;
    if (!ok) failed_ = true;
    return ok;
  }
  // Emits "<Stream>" once, lazily, before the first content; every later call returns true, even
  // if that first write failed.
  bool open() {
    if (opened_) return true;
    opened_ = true;
    return write("<Stream>\n");
  }
  // Writes one line such as "  <Size>1234</Size>"; snprintf truncates anything past 159
  // characters.
  bool element(const char* indent, const char* name, std::int64_t value) {
    char line[160];
    std::snprintf(line, sizeof line, "%s<%s>%" PRId64 "</%s>\n", indent, name, value, name);
    return write(line);
  }
  bool header(const char* indent, const std::uint8_t* p, std::size_t n) {
    return write(std::string(indent) + "<HeaderData>\n" + indent + "  " + base64(p, n) + "\n" +
                 indent + "</HeaderData>\n");
  }
  // Copies the notice bytes verbatim, with no escaping, between UserData tags; null data gives an
  // empty element. It opens the stream first if nothing was written yet.
  bool userData(const void* data, std::uint32_t size) {
    return open() && write("<UserData>") &&
           write(std::string(static_cast<const char*>(data), data ? size : 0)) &&
           write("</UserData>\n");
  }
  // Always ends with StreamDuration (90 kHz ticks) and StreamSize (bytes), opening the stream
  // first, so a stream with no units is still a complete element.
  bool close(std::int64_t duration, std::int64_t size) {
    if (!out_) return true;
    return open() && element(" ", "StreamDuration", duration) && element(" ", "StreamSize", size) &&
           write("</Stream>\n");
  }
  // Passes the flush on to the XML stream's auxinfo when it has one; only a 0 answer counts as
  // success.
  bool flush() {
    return !out_ || !out_->auxinfo || out_->auxinfo(out_, 0, BUFSTREAM_AUX_FLUSH, nullptr, 0) == 0;
  }

 private:
  bufstream* out_;
  bool opened_ = false;
  bool failed_ = false;
};

// A refused XML write turns the call's answer into -1; otherwise the main stream's answer is
// returned unchanged.
std::int32_t combine(bool wrote, std::int32_t mainResult) {
  return wrote ? mainResult : -1;
}

// ---- vxml: units from an encoder's picture notices ----

class VxmlWriter final : public FrontState {
 public:
  VxmlWriter(bufstream* main, bufstream* xml) : FrontState(main), xml_(xml) {}

  std::int32_t auxInfo(std::uint32_t offset, std::uint32_t id, void* data,
                       std::uint32_t size) override {
    bool ok = true;
    switch (id) {
      // Codes 1-8 select a frame rate, and frameTicks_ is 90000 / rate truncated: code 3 (25)
      // gives 3600 and code 4 (29.97) gives 3003. Any other code keeps the previous value, which
      // starts at 0, so durations stay 0 until a valid code arrives.
      case BUFSTREAM_AUX_SEQUENCE_HEADER: {
        const std::uint32_t code = wordAt(data, size, 1);
        static const double kRates[9] = {0,  24000.0 / 1001, 24, 25, 30000.0 / 1001, 30,
                                         50, 60000.0 / 1001, 60};
        if (code > 0 && code < 9) frameTicks_ = static_cast<std::int64_t>(90000 / kRates[code]);
        break;
      }
      // Held until the next PICTURE_DONE, which uses it as the key of that picture's offset.
      case BUFSTREAM_AUX_PICTURE_HEADER:
        temporalReference_ = wordAt(data, size, 1);
        break;
      case BUFSTREAM_AUX_PICTURE_DONE:
        ok = picture(data, size);
        break;
      case BUFSTREAM_AUX_FLUSH:
        ok = xml_.flush();
        break;
      case BUFSTREAM_AUX_VIDEO_USER_DATA:
        ok = xml_.userData(data, size);
        break;
      default:
        break;
    }
    // Every notice is still passed on to the main stream, whether or not the XML work succeeded.
    return combine(ok, passOn(offset, id, data, size));
  }

  // A normal end writes the unit still open and closes the XML text. The answer reflects only XML
  // failures, including those of earlier calls.
  int finish(int abort) override {
    if (!abort) {
      writeUnit();
      xml_.close(totalTicks_, totalBytes_);
    }
    return xml_.failed() ? -1 : 0;
  }

 private:
  struct Unit {
    bool open = false;
    bool sequence = false;
    std::int64_t position = 0;
    std::int64_t pts = 0;
    std::int64_t ticks = 0;
    std::int64_t bytes = 0;
    std::map<std::uint32_t, std::int64_t> pictureOffsets;  // by temporal reference
  };

  // Example: if the main stream has counted 10000 bytes when a 2000-byte picture is reported, the
  // picture started at 8000. When the count is unknown or smaller than the size, the start falls
  // back to 0.
  bool picture(const void* data, std::uint32_t size) {
    const std::uint32_t flags = wordAt(data, size, 1) >> 16;
    // The notice follows the picture's bytes: the picture began its size before the main
    // stream's position.
    const std::uint32_t bytes = wordAt(data, size, 0);
    std::uint64_t here = 0;
    const bool known = byteCountOf(main(), &here);
    const auto start = static_cast<std::int64_t>(known && here >= bytes ? here - bytes : 0);
    bool ok = true;
    // A sequence header or group start (flag bits 0 and 1), or the very first picture, closes the
    // previous unit by writing it out and starts a new one at this picture.
    if (flags & 3 || !unit_.open) {
      ok = writeUnit();
      unit_ = Unit{};
      unit_.open = true;
      unit_.sequence = (flags & 1) != 0;
      unit_.position = start;
      // The presentation time (words 6-7, 27 MHz) divided by 300 gives 90 kHz; 27,000,000 becomes
      // 90000.
      unit_.pts = static_cast<std::int64_t>(longAt(data, size, 6) / 300);
    }
    // Offsets are relative to the unit's start and keyed by temporal reference. emplace keeps the
    // first picture for a repeated reference, and the map orders the output by reference, not by
    // arrival.
    if (unit_.pictureOffsets.size() < kMaxPictures)
      unit_.pictureOffsets.emplace(temporalReference_, start - unit_.position);
    unit_.bytes += bytes;
    // A unit's duration is its picture count times the frame ticks in force when each picture
    // arrived.
    unit_.ticks += frameTicks_;
    return ok;
  }

  // The totals grow even if the writes below fail, so StreamDuration and StreamSize still cover
  // every unit. The unit is closed either way.
  bool writeUnit() {
    if (!unit_.open) return true;
    totalTicks_ += unit_.ticks;
    totalBytes_ += unit_.bytes;
    bool ok = xml_.open() && xml_.write(" <AccessUnit>\n") &&
              xml_.write(unit_.sequence ? "  <UnitType>SEQ</UnitType>\n"
                                        : "  <UnitType>GOP</UnitType>\n") &&
              xml_.element("  ", "Position", unit_.position) &&
              xml_.element("  ", "PTS", unit_.pts) && xml_.element("  ", "Duration", unit_.ticks) &&
              xml_.element("  ", "Size", unit_.bytes);
    // Once any write fails, the && chain skips all remaining writes for this unit.
    for (const auto& [reference, offset] : unit_.pictureOffsets)
      ok = ok && xml_.write("  <PictureData>\n") && xml_.element("   ", "Offset", offset) &&
           xml_.write("  </PictureData>\n");
    ok = ok && xml_.write(" </AccessUnit>\n");
    unit_.open = false;
    return ok;
  }

  XmlText xml_;
  Unit unit_;
  std::uint32_t temporalReference_ = 0;
  std::int64_t frameTicks_ = 0;
  std::int64_t totalTicks_ = 0;
  std::int64_t totalBytes_ = 0;
};

// ---- xml: a multiplexer's index headers and extended records ----

class XmlWriter final : public FrontState {
 public:
  // Either XML stream may be null; that track's headers and units are then accepted but not
  // written.
  XmlWriter(bufstream* main, bufstream* videoXml, bufstream* audioXml)
      : FrontState(main), video_{XmlText(videoXml)}, audio_{XmlText(audioXml)} {}

  std::int32_t auxInfo(std::uint32_t offset, std::uint32_t id, void* data,
                       std::uint32_t size) override {
    bool ok = true;
    switch (id) {
      case BUFSTREAM_AUX_FLUSH:
        // If the video flush fails, the audio flush is not attempted.
        ok = video_.xml.flush() && audio_.xml.flush();
        break;
      case BUFSTREAM_AUX_VIDEO_INDEX_HEADER:
      case BUFSTREAM_AUX_VIDEO_EXT_HEADER:
        ok = header(video_, data, size);
        break;
      case BUFSTREAM_AUX_AUDIO_INDEX_HEADER:
      case BUFSTREAM_AUX_AUDIO_EXT_HEADER:
        ok = header(audio_, data, size);
        break;
      case BUFSTREAM_AUX_VIDEO_EXT_UNIT:
        ok = unit(video_, data, size);
        break;
      case BUFSTREAM_AUX_AUDIO_EXT_UNIT:
        ok = unit(audio_, data, size);
        break;
      case BUFSTREAM_AUX_VIDEO_USER_DATA:
        ok = video_.xml.userData(data, size);
        break;
      case BUFSTREAM_AUX_AUDIO_USER_DATA:
        ok = audio_.xml.userData(data, size);
        break;
      default:
        break;
    }
    return combine(ok, passOn(offset, id, data, size));
  }

  // Duration is the last unit's time minus the first's and does not include the last unit's
  // length; a track with no units reports 0.
  int finish(int abort) override {
    if (!abort)
      for (Track* t : {&video_, &audio_})
        t->xml.close(t->units ? (t->lastPts - t->firstPts) : 0, t->bytes);
    return video_.xml.failed() || audio_.xml.failed() ? -1 : 0;
  }

 private:
  struct Track {
    XmlText xml;
    std::int64_t firstPts = 0;
    std::int64_t lastPts = 0;
    std::int64_t bytes = 0;
    std::uint64_t units = 0;
  };

  // A null payload with a nonzero size fails the call; size 0 writes an empty HeaderData element.
  static bool header(Track& t, const void* data, std::uint32_t size) {
    if (!t.xml.stream()) return true;
    if (!data && size > 0) return false;
    return t.xml.open() && t.xml.header("", static_cast<const std::uint8_t*>(data), size);
  }

  // A record under 12 bytes fails the call. Position is the main stream's byte count when the
  // notice arrives, or -1 when unknown; unlike vxml, it is not moved back by the unit's size.
  bool unit(Track& t, const void* data, std::uint32_t size) {
    if (!t.xml.stream()) return true;
    if (!data || size < 12) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The 27 MHz time divided by 300 gives 90 kHz ticks.
    const auto pts = static_cast<std::int64_t>(leU64(p) / 300);
    const std::uint32_t bytes = leU32(p + 8);
    std::uint64_t here = 0;
    const bool known = byteCountOf(main(), &here);
    if (t.units == 0) t.firstPts = pts;
    t.lastPts = pts;
    t.bytes += bytes;
    ++t.units;
    return t.xml.open() && t.xml.write(" <AccessUnit>\n") &&
           t.xml.element("  ", "Position", known ? static_cast<std::int64_t>(here) : -1) &&
           t.xml.element("  ", "PTS", pts) && t.xml.element("  ", "Size", bytes) &&
           t.xml.write(" </AccessUnit>\n");
  }

  Track video_;
  Track audio_;
};

// A null xml stream is accepted; the writer then only forwards notices to the main stream.
// Allocation failure is reported through msg and answered with -1.
int initVxml(bufstream* bs, bufstream* main, bufstream* xml, bufstream_msg_fn msg, bool owned) {
  if (!bs) return -1;
  if (!main) {
    tell(msg, "No main stream buffer .");
    return -1;
  }
  try {
    installFront(bs, std::make_unique<VxmlWriter>(main, xml), owned);
  } catch (const std::bad_alloc&) {
    tell(msg, "Unable to allocate memory for open_bufstream_write_with_index.");
    return -1;
  }
  return 0;
}

// At least one of the two XML streams is required; the other may be null.
int initXml(bufstream* bs, bufstream* main, bufstream* videoXml, bufstream* audioXml,
            bufstream_msg_fn msg, bool owned) {
  if (!bs || !main || (!videoXml && !audioXml)) {
    tell(msg, "Invalid parameter.");
    return -1;
  }
  try {
    installFront(bs, std::make_unique<XmlWriter>(main, videoXml, audioXml), owned);
  } catch (const std::bad_alloc&) {
    tell(msg, "Unable to allocate memory for open_bufstream_write_with_xml_index.");
    return -1;
  }
  return 0;
}

}  // namespace
}  // namespace quillion::bufstream_detail

extern "C" {

// The main stream is checked before anything is allocated, so a null main is reported without
// building a stream.
bufstream* open_bufstream_write_with_vxml_index(bufstream* main, bufstream* xml,
                                                bufstream_msg_fn msg) {
  using namespace quillion::bufstream_detail;
  if (!main) {
    tell(msg, "No main stream buffer .");
    return nullptr;
  }
  return openFront(msg, "Unable to allocate memory for open_bufstream_write_with_index.",
                   [&](bufstream* bs) { return initVxml(bs, main, xml, msg, true); });
}

// Sets up the caller's own bufstream, passing owned as false, unlike the open variant.
int init_bufstream_write_with_vxml_index(bufstream* bs, bufstream* main, bufstream* xml,
                                         bufstream_msg_fn msg) {
  return quillion::bufstream_detail::initVxml(bs, main, xml, msg, false);
}

int close_bufstream_write_with_vxml_index(bufstream** bs, int abort) {
  return close_file_buf(bs, abort);
}

bufstream* open_bufstream_write_with_xml_index(bufstream* main, bufstream* videoXml,
                                               bufstream* audioXml, bufstream_msg_fn msg) {
  using namespace quillion::bufstream_detail;
  if (!main || (!videoXml && !audioXml)) {
    tell(msg, "Invalid parameter.");
    return nullptr;
  }
  return openFront(msg, "Unable to allocate memory for open_bufstream_write_with_xml_index.",
                   [&](bufstream* bs) { return initXml(bs, main, videoXml, audioXml, msg, true); });
}

int init_bufstream_write_with_xml_index(bufstream* bs, bufstream* main, bufstream* videoXml,
                                        bufstream* audioXml, bufstream_msg_fn msg) {
  return quillion::bufstream_detail::initXml(bs, main, videoXml, audioXml, msg, false);
}

int close_bufstream_write_with_xml_index(bufstream** bs, int abort) {
  return close_file_buf(bs, abort);
}

}  // extern "C"
