// SPDX-License-Identifier: GPL-2.0-or-later
#include "vob_navigation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "file_io.h"

namespace quillion::bufstream_detail {
namespace {

// Notice ids taken by vobNavigationNotice; until kNavStart creates the state, the others are
// reported as handled and dropped.
enum : std::uint32_t {
  kNavStart = 0xF1000,
  kNavUnit = 0xF2000,
  kNavVobEnd = 0xF4000,
  kNavAbort = 0xF8000,
  kNavHighlightEnds = 0xE0020,
  kNavCell = 0xE0080,
  kNavAudioTable = 0xE0101,
  kNavAudioValue = 0xE0102,
  kNavSubpictureTable = 0xE0201,
  kNavSubpictureValue = 0xE0202,
  kNavLastPack = 0xE0203,
};

// Pack size; a unit's sector number times this gives its byte offset in the part's file.
constexpr std::size_t kSector = 2048;
// Word values written into the pack; distances are masked to their low 30 bits (see distance),
// which leaves the top two bits free for kVideo and kVideoBetween.
constexpr std::uint32_t kNone = 0x3FFFFFFF;
constexpr std::uint32_t kNoMoreVideo = 0x7FFFFFFF;
constexpr std::uint32_t kVideo = 0x80000000;
constexpr std::uint32_t kVideoBetween = 0x40000000;
constexpr std::uint32_t kNoVideo = 0xBFFFFFFF;
constexpr std::uint32_t kSteps = 19;
// Half seconds of the search entries: forward in the order the pack stores them, backward
// the reverse.
constexpr std::uint32_t kForwardSteps[kSteps] = {240, 120, 60, 20, 15, 14, 13, 12, 11, 10,
                                                 9,   8,   7,  6,  5,  4,  3,  2,  1};

// Offsets inside the navigation pack.
constexpr std::size_t kHighlightEnd = 147;
constexpr std::size_t kButtonSelectEnd = 151;
constexpr std::size_t kVobVideoEnd = 1079;
constexpr std::size_t kNextVideo = 1265;
constexpr std::size_t kForward = 1269;
constexpr std::size_t kNextVobu = 1345;
constexpr std::size_t kPreviousVobu = 1349;
constexpr std::size_t kBackward = 1353;
constexpr std::size_t kPreviousVideo = 1429;
constexpr std::size_t kAudioSync = 1433;
constexpr std::size_t kSubpictureSync = 1449;

// Stores v big-endian.
void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Reads the i-th 4-byte word of a notice in native byte order; memcpy allows unaligned data.
std::uint32_t word(const void* data, std::size_t i) {
  std::uint32_t v = 0;
  std::memcpy(&v, static_cast<const std::uint8_t*>(data) + 4 * i, 4);
  return v;
}

// The units of one cell of a part: [begin, end) in table indexes.
struct Cell {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// For example, a part with firstVobu 10 and vobuCount 20, cells {0, 15, 22}, and i 18: start 0 is
// skipped, 15 raises begin to 15, and 22 lowers end to 22, giving [15, 22).
Cell cellOf(const VobNavigation& nav, const VobPart& part, std::uint32_t i) {
  // The part's first unit always starts a cell, whether or not it was announced.
  Cell c{part.firstVobu, part.firstVobu + part.vobuCount};
  for (std::uint32_t start : nav.cells) {
    if (start <= part.firstVobu || start >= c.end) continue;
    if (start <= i)
      c.begin = std::max(c.begin, start);
    else
      c.end = std::min(c.end, start);
  }
  return c;
}

class Searcher {
 public:
  // Keeps a reference to nav.vobus, so it must not outlive nav.
  Searcher(const VobNavigation& nav, Cell cell, std::uint32_t i) : v_(nav.vobus), c_(cell), i_(i) {}

  std::uint32_t distance(std::uint32_t j) const {
    const std::uint32_t a = v_[i_].sector, b = v_[j].sector;
    // The absolute sector difference, kept to its low 30 bits.
    return (a > b ? a - b : b - a) & 0x3FFFFFFF;
  }
  bool video(std::uint32_t j) const { return (v_[j].flags & 1) != 0; }
  bool videoIn(std::uint32_t from, std::uint32_t to) const {  // [from, to)
    for (std::uint32_t j = from; j < to; ++j)
      if (video(j)) return true;
    return false;
  }
  std::uint32_t pointer(std::uint32_t j) const { return distance(j) | (video(j) ? kVideo : 0); }

  // The unit playing `steps` half seconds after the current one begins (a step always leaves
  // the current unit); none when that moment lies past the cell's end.
  bool forward(std::uint32_t steps, std::uint32_t& target) const {
    // For example, steps 2 gives want 90000; with every duration 40000, sum starts at 40000,
    // reaches 80000 at i+1 (not above want), then 120000 at i+2, so the target is i+2.
    const std::uint64_t want = std::uint64_t{steps} * 45000;
    std::uint64_t sum = v_[i_].duration;
    for (std::uint32_t j = i_ + 1; j < c_.end; ++j) {
      sum += v_[j].duration;
      if (sum > want) {
        target = j;
        return true;
      }
    }
    return false;
  }
  // The unit playing `steps` half seconds before the current one begins.
  bool backward(std::uint32_t steps, std::uint32_t& target) const {
    const std::uint64_t want = std::uint64_t{steps} * 45000;
    std::uint64_t sum = 0;
    // Sums only the units before i, and reaching want exactly is enough; with steps 1 and
    // durations of 30000, the sum reaches 60000 at i-2, which becomes the target.
    for (std::uint32_t j = i_; j > c_.begin; --j) {
      sum += v_[j - 1].duration;
      if (sum >= want) {
        target = j - 1;
        return true;
      }
    }
    return false;
  }

  // One direction's 19 entries, in the order of kForwardSteps.
  void entries(bool ahead, std::uint32_t* out) const {
    // The loop runs from the shortest step (1) to the longest (240), so `shorter` holds the target
    // of the next shorter step.
    bool shorterFound = false;
    std::uint32_t shorter = 0;
    for (std::uint32_t k = kSteps; k-- > 0;) {
      const std::uint32_t steps = kForwardSteps[k];
      std::uint32_t t = 0;
      const bool found = ahead ? forward(steps, t) : backward(steps, t);
      std::uint32_t value = kNone;
      if (found) {
        value = pointer(t);
        const bool between = ahead ? videoIn(i_ + 1, t) : videoIn(t + 1, i_);
        // Only steps of 20 or more (the first four entries) carry a video flag or kNoMoreVideo;
        // the others hold a pointer or kNone.
        if (steps >= 20 && between) value |= kVideoBetween;
      } else if (steps >= 20 && shorterFound &&
                 (ahead ? videoIn(shorter + 1, c_.end) : videoIn(c_.begin, shorter))) {
        value = kNoMoreVideo;
      }
      out[k] = value;
      shorterFound = found;
      shorter = t;
    }
  }

  std::uint32_t nextVideo() const {
    for (std::uint32_t j = i_ + 1; j < c_.end; ++j)
      if (video(j)) return kVideo + distance(j);
    return kNoVideo;
  }
  std::uint32_t previousVideo() const {
    for (std::uint32_t j = i_; j > c_.begin; --j)
      if (video(j - 1)) return kVideo + distance(j - 1);
    return kNoVideo;
  }
  // Neighbours outside the cell give kNone.
  std::uint32_t next() const { return i_ + 1 < c_.end ? pointer(i_ + 1) : kNone; }
  std::uint32_t previous() const { return i_ > c_.begin ? pointer(i_ - 1) : kNone; }

 private:
  const std::vector<VobuEntry>& v_;
  Cell c_;
  std::uint32_t i_;
};

std::uint16_t audioSync(std::int32_t value) {
  const bool negative = value < 0;
  const std::uint32_t magnitude =
      negative ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(value))
               : static_cast<std::uint32_t>(value);
  // Zero, or a magnitude above 0x7FFF, gives 0x7FFF; otherwise a negative value sets the top bit,
  // so -5 gives 0x8005.
  if (magnitude == 0 || magnitude > 0x7FFF) return 0x7FFF;
  // The offset names the audio packet itself, also in the last unit: taking one off when the
  // packet lies past the last navigation pack would point the last unit one pack short.
  return static_cast<std::uint16_t>((negative ? 0x8000 : 0) | magnitude);
}

std::uint32_t subpictureSync(const VobNavigation& nav, const VobPart& part, std::int32_t value,
                             std::uint32_t i, const Searcher& search) {
  const std::uint32_t sector = nav.vobus[i].sector;
  // A value at or past the current unit's sector gives kNoMoreVideo; otherwise the first unit of
  // the part whose sector lies beyond the value is pointed to.
  if (value < 0 || static_cast<std::uint32_t>(value) >= sector) return kNoMoreVideo;
  for (std::uint32_t j = part.firstVobu; j < part.firstVobu + part.vobuCount; ++j)
    if (nav.vobus[j].sector > static_cast<std::uint32_t>(value))
      return 0x80000000u + search.distance(j);
  return kNoMoreVideo;
}

template <typename T>
bool append(std::vector<T>& table, const T& value, std::size_t limit) {
  // Reaching the limit and running out of memory both drop the value, with no error.
  if (table.size() >= limit) return false;
  try {
    table.push_back(value);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::int32_t newTable(std::vector<std::vector<std::int32_t>>& tables, std::size_t limit) {
  if (tables.size() >= limit) return -1;
  try {
    tables.emplace_back();
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // The new table's index becomes the notice's result; value notices name a table by this index in
  // their first word.
  return static_cast<std::int32_t>(tables.size() - 1);
}

void appendValue(std::vector<std::vector<std::int32_t>>& tables, const void* data,
                 std::uint32_t size) {
  // A value notice holds the table index and then the value; a notice that is too short or names
  // an unknown table is dropped.
  if (!data || size < 8) return;
  const std::uint32_t table = word(data, 0);
  if (table >= tables.size()) return;
  (void)append(tables[table], static_cast<std::int32_t>(word(data, 1)), VobNavigation::kMaxVobus);
}

bool patchPart(const VobNavigation& nav, std::uint32_t p) {
  const VobPart& part = nav.parts[p];
  // Every pack of the part is read, filled and written back in place; the loop stops at the first
  // short read or write.
  const int fd = ::open(part.name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint8_t pack[kSector];
  bool ok = true;
  for (std::uint32_t i = part.firstVobu; ok && i < part.firstVobu + part.vobuCount; ++i) {
    const off_t at = static_cast<off_t>(nav.vobus[i].sector) * static_cast<off_t>(kSector);
    ok = ::pread(fd, pack, kSector, at) == static_cast<ssize_t>(kSector);
    if (!ok) break;
    fillSearchInfo(nav, p, i, pack);
    ok = ::pwrite(fd, pack, kSector, at) == static_cast<ssize_t>(kSector);
  }
  ::close(fd);
  return ok;
}

}  // namespace

void fillSearchInfo(const VobNavigation& nav, std::uint32_t p, std::uint32_t i,
                    std::uint8_t* pack) {
  // Expects i to lie inside part p and pack to hold kSector bytes.
  const VobPart& part = nav.parts[p];
  const Searcher search(nav, cellOf(nav, part, i), i);
  // The highlight fields are set only after a kNavHighlightEnds notice.
  if (nav.highlightEnds) {
    put32(pack + kHighlightEnd, part.endValue);
    put32(pack + kButtonSelectEnd, part.endValue);
  }
  put32(pack + kVobVideoEnd, part.endValue);
  put32(pack + kNextVideo, search.nextVideo());
  std::uint32_t entries[kSteps];
  search.entries(true, entries);
  for (std::uint32_t k = 0; k < kSteps; ++k) put32(pack + kForward + 4 * k, entries[k]);
  put32(pack + kNextVobu, search.next());
  put32(pack + kPreviousVobu, search.previous());
  search.entries(false, entries);
  // Backward entries run from the shortest step to the longest.
  for (std::uint32_t k = 0; k < kSteps; ++k)
    put32(pack + kBackward + 4 * k, entries[kSteps - 1 - k]);
  put32(pack + kPreviousVideo, search.previousVideo());
  // The side tables hold one value per unit, counted over all parts.
  for (std::size_t k = 0; k < nav.audio.size(); ++k) {
    // Table entries are indexed by global unit number; a table with no value for i leaves those
    // pack bytes as they were.
    if (i >= nav.audio[k].size()) continue;
    const std::uint16_t v = audioSync(nav.audio[k][i]);
    pack[kAudioSync + 2 * k] = static_cast<std::uint8_t>(v >> 8);
    pack[kAudioSync + 2 * k + 1] = static_cast<std::uint8_t>(v);
  }
  for (std::size_t k = 0; k < nav.subpicture.size(); ++k) {
    // A subpicture table with no value for i still writes kNoMoreVideo.
    const bool has = i < nav.subpicture[k].size();
    put32(pack + kSubpictureSync + 4 * k,
          has ? subpictureSync(nav, part, nav.subpicture[k][i], i, search) : kNoMoreVideo);
  }
}

std::int32_t vobNavigationNotice(VobNavigation*& nav, const std::string& fileName,
                                 std::uint32_t offset, std::uint32_t id, const void* data,
                                 std::uint32_t size, bool& handled) {
  // `handled` tells the caller whether the id belongs here: it is true for kNavStart and the known
  // ids, and false for any other id.
  handled = true;
  if (id == kNavStart) {
    // A repeated start keeps the existing state.
    if (nav) return 0;
    auto* made = new (std::nothrow) VobNavigation;
    if (!made) return -1;
    try {
      made->vobus.reserve(1024);
      // The first part, named by fileName, starts at unit 0.
      made->parts.push_back(VobPart{fileName, 0, 0, 0});
    } catch (const std::bad_alloc&) {
      delete made;
      return -1;
    }
    nav = made;
    return 0;
  }
  const bool known = id == kNavUnit || id == kNavVobEnd || id == kNavAbort ||
                     id == kNavHighlightEnds || id == kNavCell || id == kNavAudioTable ||
                     id == kNavAudioValue || id == kNavSubpictureTable ||
                     id == kNavSubpictureValue || id == kNavLastPack;
  handled = known;
  if (!known || !nav) return 0;
  switch (id) {
    case kNavUnit:
      // A unit notice needs three words; the current part's count grows only when the unit was
      // stored.
      if (data && size >= 12 &&
          append(nav->vobus, VobuEntry{word(data, 0), word(data, 1), word(data, 2)},
                 VobNavigation::kMaxVobus))
        ++nav->parts.back().vobuCount;
      return 0;
    case kNavVobEnd:
      if (data && size >= 4) nav->parts.back().endValue = word(data, 0);
      return 0;
    case kNavAbort:
      nav->skip = true;
      return 0;
    case kNavHighlightEnds:
      nav->highlightEnds = true;
      return 0;
    // A cell starts at the index the next unit will take.
    case kNavCell:
      (void)append(nav->cells, static_cast<std::uint32_t>(nav->vobus.size()),
                   VobNavigation::kMaxVobus);
      return 0;
    case kNavAudioTable:
      return newTable(nav->audio, VobNavigation::kMaxAudioTables);
    case kNavSubpictureTable:
      return newTable(nav->subpicture, VobNavigation::kMaxSubpictureTables);
    case kNavAudioValue:
      appendValue(nav->audio, data, size);
      return 0;
    case kNavSubpictureValue:
      appendValue(nav->subpicture, data, size);
      return 0;
    default:  // kNavLastPack
      // The notice's offset is kept as the last pack's position.
      nav->lastPack = offset;
      nav->lastPackKnown = true;
      return 0;
  }
}

void vobNavigationSplit(VobNavigation* nav, const std::string& fileName) {
  if (!nav) return;
  try {
    // The new part starts at the index of the next unit to come.
    nav->parts.push_back(VobPart{fileName, static_cast<std::uint32_t>(nav->vobus.size()), 0, 0});
  } catch (const std::bad_alloc&) {
    // Units of the new part are then counted in the previous one's file: skip patching.
    nav->skip = true;
  }
}

void doVOBNavInfo(const VobNavigation& nav) {
  // kNavAbort or a failed split stops all patching; a part that fails does not stop the parts
  // after it.
  if (nav.skip) return;
  for (std::uint32_t p = 0; p < nav.parts.size(); ++p) (void)patchPart(nav, p);
}

}  // namespace quillion::bufstream_detail
