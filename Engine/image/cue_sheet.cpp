// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/cue_sheet.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string>
#include <utility>

#include "common/byte_order.h"

namespace quillion::cue {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

char cueUpper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (cueUpper(a[i]) != cueUpper(b[i])) return false;
  }
  return true;
}

// A cursor over one line of the cue.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : text_(line) {}

  void skipBlanks() {
    while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
  }
  bool atEnd() {
    skipBlanks();
    return at_ == text_.size();
  }
  // The next run of non-blank characters.
  std::string_view word() {
    skipBlanks();
    const std::size_t from = at_;
    while (at_ < text_.size() && !isBlank(text_[at_])) ++at_;
    return text_.substr(from, at_ - from);
  }
  // A quoted string (without its quotes) or a word; nullopt for an unclosed quote.
  std::optional<std::string_view> name() {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == '"') {
      const std::size_t close = text_.find('"', at_ + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view n = text_.substr(at_ + 1, close - at_ - 1);
      at_ = close + 1;
      return n;
    }
    return word();
  }
  std::optional<unsigned> digits(std::size_t count) {
    if (at_ + count > text_.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    at_ += count;
    return v;
  }
  // The run of decimal digits at the cursor; empty when there is none.
  std::string_view digitRun() {
    const std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return text_.substr(from, at_ - from);
  }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Blanks and then mm:ss:ff, as blocks; there must be at least one blank before it.
  std::optional<std::uint32_t> time() {
    if (at_ >= text_.size() || !isBlank(text_[at_])) return std::nullopt;
    skipBlanks();
    const auto m = digits(2);
    if (!m || !take(':')) return std::nullopt;
    const auto s = digits(2);
    if (!s || *s >= 60 || !take(':')) return std::nullopt;
    const auto f = digits(2);
    if (!f || *f >= 75) return std::nullopt;
    return *m * 4500u + *s * 75u + *f;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

struct TimedItem {
  int index = -1;  // index number, 0 for the gaps, -1 when malformed
  std::uint32_t blocks = 0;
};

// "INDEX nn mm:ss:ff", "PREGAP mm:ss:ff" or "POSTGAP mm:ss:ff" at the start of the reader.
TimedItem readTimedItem(LineReader& r) {
  const std::string_view keyword = r.word();
  int number = 0;
  if (equalsIgnoringCase(keyword, "INDEX")) {
    r.skipBlanks();
    const auto n = r.digits(2);
    if (!n) return {};
    number = static_cast<int>(*n);
  } else if (!equalsIgnoringCase(keyword, "PREGAP") && !equalsIgnoringCase(keyword, "POSTGAP")) {
    return {};
  }
  const auto t = r.time();
  if (!t) return {};
  return {number, *t};
}

struct TrackType {
  std::string_view name;
  std::uint16_t mode;
  std::uint16_t sectorBytes;
};

// The track types a single binary data file can carry for our copy route.
constexpr std::array kTrackTypes = {
    TrackType{"AUDIO", 0, 2352},      TrackType{"MODE1/2048", 1, 2048},
    TrackType{"MODE1/2352", 1, 2352}, TrackType{"MODE2/2048", 2, 2048},
    TrackType{"MODE2/2352", 2, 2352},
};

// Lines that describe the disc or a track's texts and flags, which a copy does not need.
constexpr std::array<std::string_view, 9> kIgnoredKeywords = {"REM",        "TITLE",   "PERFORMER",
                                                              "SONGWRITER", "CATALOG", "CDTEXTFILE",
                                                              "FLAGS",      "ISRC",    "ARRANGER"};

bool ignored(std::string_view keyword) {
  for (const std::string_view k : kIgnoredKeywords) {
    if (equalsIgnoringCase(keyword, k)) return true;
  }
  return false;
}

// A piece of the cue's own text for a reason: printable ASCII kept, anything else as '?', cut
// short, so that the reason stays one short line of valid UTF-8 whatever the cue holds.
std::string cueQuote(std::string_view text) {
  constexpr std::size_t kLongest = 40;
  std::string q = "\"";
  for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    q += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (text.size() > kLongest) q += "...";
  return q + "\"";
}

class SheetBuilder {
 public:
  explicit SheetBuilder(CueSheet& out) : out_(out) {}

  bool line(std::string_view text) {
    ++lineNumber_;
    LineReader r(text);
    if (r.atEnd()) return true;
    LineReader peek = r;
    const std::string_view keyword = peek.word();
    if (equalsIgnoringCase(keyword, "FILE")) return file(peek);
    if (equalsIgnoringCase(keyword, "TRACK")) return track(peek);
    if (equalsIgnoringCase(keyword, "INDEX") || equalsIgnoringCase(keyword, "PREGAP") ||
        equalsIgnoringCase(keyword, "POSTGAP")) {
      return timed(keyword, r);
    }
    if (ignored(keyword)) return true;
    return refuse("gives " + cueQuote(keyword) + ", which is no keyword of a cue sheet");
  }

  bool finish() {
    if (!haveFile_) return refuseSheet("names no data file (no FILE line)");
    if (out_.tracks.empty()) return refuseSheet("names no track");
    for (const CueTrack& t : out_.tracks) {
      if (!t.index1) return refuseSheet("gives track " + std::to_string(t.number) + " no INDEX 01");
    }
    return true;
  }

  // Why the sheet was refused, naming the line at fault; empty while it is not.
  const std::string& why() const { return why_; }

 private:
  bool refuse(const std::string& what) {
    why_ = "line " + std::to_string(lineNumber_) + " " + what;
    return false;
  }
  bool refuseSheet(const std::string& what) {
    why_ = "it " + what;
    return false;
  }

  bool file(LineReader& r) {
    const auto name = r.name();
    if (!name || name->empty() || name->find('\0') != std::string_view::npos)
      return refuse("names no data file it can be read by");
    // The image is copied from one data file, its tracks at their offsets in it.
    if (haveFile_)
      return refuse("names a second data file, " + cueQuote(*name) +
                    ", where one data file must hold every track");
    const std::string_view type = r.word();
    // Audio files and byte-swapped data would need decoding; the image is copied as it is.
    if (!type.empty() && !equalsIgnoringCase(type, "BINARY"))
      return refuse("gives its data file the type " + cueQuote(type) + ", not BINARY");
    if (!r.atEnd()) return refuse("has more after its data file's type");
    out_.fileName.assign(*name);
    haveFile_ = true;
    return true;
  }

  bool track(LineReader& r) {
    if (!haveFile_) return refuse("names a track before any data file");
    if (out_.tracks.size() == kMaxTracks) return refuse("names a track past the 99th");
    r.skipBlanks();
    const std::string_view digits = r.digitRun();
    if (digits.empty()) return refuse("gives no track number from 1 to 99");
    // A disc numbers its tracks 1 to 99. Some programs pad the number with zeros ("001"),
    // which leaves it the same number; more digits than that are out of range.
    const std::string_view significant =
        digits.substr(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    const std::optional<unsigned> number =
        significant.size() <= 2 ? LineReader(significant).digits(significant.size()) : std::nullopt;
    if (!number || *number < 1 || *number > 99)
      return refuse("gives the track number " + cueQuote(digits) +
                    ", out of the range 1 to 99 a disc numbers its tracks in");
    if (!out_.tracks.empty() && *number != out_.tracks.back().number + 1u)
      return refuse("gives track " + std::to_string(*number) + " after track " +
                    std::to_string(out_.tracks.back().number));
    const std::string_view type = r.word();
    if (!r.atEnd()) return refuse("has more after its track's type");
    for (const TrackType& t : kTrackTypes) {
      if (equalsIgnoringCase(type, t.name)) {
        CueTrack track;
        track.number = static_cast<std::uint16_t>(*number);
        track.mode = t.mode;
        track.sectorBytes = t.sectorBytes;
        out_.tracks.push_back(track);
        lastIndex_ = -1;
        return true;
      }
    }
    return refuse("gives track " + std::to_string(*number) + " the type " + cueQuote(type) +
                  ", which a copy cannot write");
  }

  bool timed(std::string_view keyword, LineReader& r) {
    if (out_.tracks.empty()) return refuse("gives " + cueQuote(keyword) + " before any track");
    CueTrack& t = out_.tracks.back();
    const TimedItem item = readTimedItem(r);
    if (item.index < 0)
      return refuse("gives no time mm:ss:ff (seconds below 60, frames below 75) after " +
                    cueQuote(keyword));
    if (!r.atEnd()) return refuse("has more after its time");
    if (!equalsIgnoringCase(keyword, "INDEX")) {
      std::uint32_t& gap = equalsIgnoringCase(keyword, "PREGAP") ? t.pregap : t.postgap;
      if (gap != 0 || item.blocks == 0)
        return refuse("gives track " + std::to_string(t.number) + " a second or empty " +
                      cueQuote(keyword));
      gap = item.blocks;
      return true;
    }
    // Index numbers rise within a track, and so do their times; INDEX 01 comes before 02.
    if (item.index <= lastIndex_ || (lastIndex_ >= 0 && item.blocks <= lastIndexTime_) ||
        (item.index > 1 && !t.index1))
      return refuse("gives track " + std::to_string(t.number) + " an index out of order");
    lastIndex_ = item.index;
    lastIndexTime_ = item.blocks;
    if (item.index == 0) t.index0 = item.blocks;
    if (item.index == 1) t.index1 = item.blocks;
    return true;
  }

  CueSheet& out_;
  bool haveFile_ = false;
  int lastIndex_ = -1;  // in the current track
  std::uint32_t lastIndexTime_ = 0;
  std::size_t lineNumber_ = 0;
  std::string why_;
};

}  // namespace

int stringToLBA(std::string_view text, std::uint32_t* blocks) {
  LineReader r(text);
  const TimedItem item = readTimedItem(r);
  if (item.index < 0) return -1;
  if (blocks != nullptr) *blocks = item.blocks;
  return item.index;
}

EngineStatus parseCueText(std::string_view text, CueSheet& out, std::string* why) {
  out = CueSheet{};
  if (why) why->clear();
  if (text.size() > kMaxCueBytes) {
    if (why) *why = "it is larger than any cue sheet";
    return kErrCueParse;
  }
  // Editors that save UTF-8 often begin the file with a byte order mark; it is no keyword.
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  if (text.starts_with(kUtf8Mark)) text.remove_prefix(kUtf8Mark.size());
  SheetBuilder builder(out);
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = text.size();
    if (!builder.line(text.substr(from, end - from))) {
      out = CueSheet{};
      if (why) *why = builder.why();
      return kErrCueParse;
    }
    // A CR LF pair ends one line, so that the lines are counted as an editor counts them.
    if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
    from = end + 1;
  }
  if (!builder.finish()) {
    out = CueSheet{};
    if (why) *why = builder.why();
    return kErrCueParse;
  }
  return kNoErr;
}

std::optional<CueSheet> rawSectorSheet(std::span<const std::uint8_t> head) {
  static constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  static constexpr std::array<std::uint8_t, 3> kFirstBlock = {0x00, 0x02, 0x00};
  constexpr std::size_t kAddressAt = 12, kModeAt = 15;
  if (head.size() <= kModeAt || !std::equal(kSync.begin(), kSync.end(), head.begin()) ||
      !std::equal(kFirstBlock.begin(), kFirstBlock.end(), head.begin() + kAddressAt))
    return std::nullopt;
  const std::uint8_t mode = head[kModeAt];
  if (mode != 1 && mode != 2) return std::nullopt;
  CueTrack track;
  track.number = 1;
  track.mode = mode;
  track.sectorBytes = 2352;
  track.index1 = 0;
  CueSheet sheet;
  sheet.tracks.push_back(track);
  return sheet;
}

EngineStatus layoutSession(const CueSheet& sheet, std::uint64_t dataFileBytes, BinQ_Info& out,
                           std::string* why) {
  out = BinQ_Info{};
  if (why) why->clear();
  const auto refuse = [why](EngineStatus status, std::string what) {
    if (why) *why = std::move(what);
    return status;
  };
  const std::string fileSize = " (" + std::to_string(dataFileBytes) + " bytes)";
  const std::vector<CueTrack>& tracks = sheet.tracks;
  if (tracks.empty() || tracks.size() > kMaxTracks)
    return refuse(kErrCueParse, "it gives no track, or more than 99");
  BinQ_Info info;
  std::uint64_t offset = 0;
  std::uint64_t start = 0;
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    const CueTrack& t = tracks[k];
    const std::string track = "track " + std::to_string(t.number);
    if (!t.index1 || (t.sectorBytes != 2352 && t.sectorBytes != 2048))
      return refuse(kErrCueParse, track + " has no INDEX 01 or no sector size of 2352 or 2048");
    // The byte offset of INDEX 01: each stretch of the file is in its own track's sectors.
    if (k == 0) {
      offset = std::uint64_t{*t.index1} * t.sectorBytes;
    } else {
      const CueTrack& p = tracks[k - 1];
      if (*t.index1 <= *p.index1)
        return refuse(kErrCueParse, track + "'s INDEX 01 does not come after the one before");
      offset += std::uint64_t{*t.index1 - *p.index1} * p.sectorBytes;
    }
    // A track whose first sector is not in the data file is an address the cue got wrong.
    if (offset >= dataFileBytes)
      return refuse(kErrCueParse, track + " starts at byte " + std::to_string(offset) +
                                      ", past the end of the data file" + fileSize);
    std::uint64_t blocks = 0;
    if (k + 1 < tracks.size()) {
      const CueTrack& n = tracks[k + 1];
      const std::uint32_t end = n.index0 ? *n.index0 : *n.index1;
      if (end <= *t.index1)
        return refuse(kErrCueParse, "track " + std::to_string(n.number) + " starts no later than " +
                                        track + "'s INDEX 01");
      blocks = end - *t.index1;
      // Running past the end, the track puts the next one's start past it as well.
      if (offset + blocks * t.sectorBytes > dataFileBytes)
        return refuse(kErrCueParse, track + " runs past the end of the data file" + fileSize);
    } else {
      blocks = (dataFileBytes - offset) / t.sectorBytes;
      if (blocks == 0)
        return refuse(kErrCueData, "the data file" + fileSize +
                                       " ends before the first whole sector of " + track);
      // The bytes of a part sector at the end are the track's too: they are copied, the
      // sector completed with zeros, never dropped.
      if (const std::uint64_t part = (dataFileBytes - offset) % t.sectorBytes; part != 0) {
        ++blocks;
        info.paddedBytes = static_cast<std::uint32_t>(t.sectorBytes - part);
      }
    }
    if (t.index0) start += *t.index1 - *t.index0;
    if (k > 0) start += t.pregap;
    BinQ_Track entry;
    entry.mode = t.mode;
    entry.sectorBytes = t.sectorBytes;
    entry.start = static_cast<std::uint32_t>(start);
    entry.blocks = static_cast<std::uint32_t>(blocks);
    entry.fileOffset = offset;
    if (t.index0) entry.heldPregap = *t.index1 - *t.index0;
    start += blocks + t.postgap;
    // A CD holds well under 2^32 blocks; a data file claiming more is no disc image.
    if (start > 0xFFFFFFFFu)
      return refuse(kErrCueData, "the data file" + fileSize + " holds more blocks than any disc");
    info.tracks.push_back(entry);
    if (t.mode == 0) ++info.audioTracks;
    if (t.mode == 1) ++info.mode1Tracks;
    if (t.mode == 2) ++info.mode2Tracks;
  }
  info.totalBlocks = static_cast<std::uint32_t>(start);
  out = std::move(info);
  return kNoErr;
}

std::vector<std::uint8_t> encodeSession(const BinQ_Info& info) {
  std::vector<std::uint8_t> bytes(kBinQHeaderBytes + kBinQEntryBytes * info.tracks.size());
  std::span<std::uint8_t> b(bytes);
  le::put16(b, 0, info.tracks.size());
  le::put16(b, 2, info.audioTracks);
  le::put16(b, 4, info.mode1Tracks);
  le::put16(b, 6, info.mode2Tracks);
  le::put32(b, 12, info.totalBlocks);
  for (std::size_t i = 0; i < info.tracks.size(); ++i) {
    const BinQ_Track& t = info.tracks[i];
    const std::size_t at = kBinQHeaderBytes + i * kBinQEntryBytes;
    le::put16(b, at, t.mode);
    le::put16(b, at + 2, t.sectorBytes);
    le::put32(b, at + 4, t.start);
    le::put32(b, at + 8, t.blocks);
    le::put64(b, at + 12, t.fileOffset);
  }
  return bytes;
}

}  // namespace quillion::cue
