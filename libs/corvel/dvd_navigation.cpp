// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvd_navigation.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bufstream.h"
#include "muxer.h"
#include "settings.h"

namespace quillion::corvel {
namespace {

// 27,000,000 × 1001 / 30,000 = 900,900 ticks per frame.
constexpr std::uint64_t kPulldownFrame = 900900;  // one 29.97 Hz frame, 27 MHz
// Bits of a unit's flags word in its 0xF2000 notice.
constexpr std::uint32_t kUnitHasVideo = 1;
// Bit 1 of the flags word: the unit contains a sequence end code.
constexpr std::uint32_t kUnitEndsSequence = 2;

// Big-endian store, as the navigation pack fields are laid out.
void putBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Converts 27 MHz to 90 kHz by dividing by 300 and keeps the low 32 bits, e.g. 900,900 → 3,003.
std::uint32_t ptm(std::uint64_t ticks) {
  return static_cast<std::uint32_t>(ticks / 300);
}

// Packs the two lowest decimal digits, e.g. 37 → 0x37; with 137 the hundreds are dropped, giving
// the same 0x37.
std::uint8_t bcd(std::uint64_t v) {
  return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}

// The result of auxinfo is ignored; the output must exist.
void notify(mpeg_m_muxer& mux, std::uint32_t value, std::uint32_t code, void* data,
            std::uint32_t size) {
  (void)mux.output->auxinfo(mux.output, value, code, data, size);
}

// The caller's first cell mark at or before `position` (90 kHz since the start of the
// video) opens a new cell; marks of 0 mean nothing and are dropped.
bool takeCellMark(mpeg_m_muxer& mux, std::uint32_t position) {
  // Without a marks fifo no unit ever opens a new cell.
  if (!mux.dvd.navMarks) return false;
  // queueCellMark writes through navMarks; the marks are read back through the bufstream that
  // follows it.
  bufstream* reader = mux.dvd.navMarks + 1;
  while (reader->usable_bytes(reader) >= 4) {
    const std::uint8_t* p = reader->request(reader, 4);
    if (!p) return false;
    std::uint32_t mark = 0;
    std::memcpy(&mark, p, 4);
    // A mark later than position stays queued for a later unit. With marks 0 and 9000 and position
    // 8999, the 0 is consumed, 9000 stays and the answer is false; at 9000 it is taken and the
    // answer is true.
    if (mark != 0 && mark > position) return false;
    (void)reader->confirm(reader, 4);
    if (mark != 0) return true;
  }
  return false;
}

void applyHighlight(mpeg_m_muxer& mux, std::uint8_t* pack, std::uint64_t videoStart) {
  // Without a template stored through mpegOutMuxAuxinfo the highlight area is left untouched.
  if (!mux.dvd.navigationTemplatePresent) return;
  std::uint8_t* t = mux.dvd.navigationTemplate;
  // Only the first use stamps the start time at bytes 2 to 5 and, for a highlight without an end,
  // fills bytes 6 to 13 with 0xFF.
  if (mux.dvd.navigationTemplateUses == 0) {
    putBe32(t + 2, ptm(videoStart));
    // A highlight without an end stays until the end of the video object.
    if (mux.dvd.navigationTemplateWord != 0) std::memset(t + 6, 0xFF, 8);
  }
  std::memcpy(pack + navpack::kHighlight, t, kNavigationTemplateSize);
  // Later units keep the highlight the first one announced.
  if (mux.dvd.navigationTemplateUses++ == 0) t[1] = 2;
}

// Completes the staged unit's navigation pack, announces the unit and writes it.
bool finishUnit(mpeg_m_muxer& mux, bool atEnd) {
  // Start comes from the unit's first presentation time; a unit without one takes the end of the
  // video object so far, or its own SCR if it is the first.
  DvdNavigation& nav = *mux.dvd.nav;
  VobuFacts& u = nav.unit;
  std::uint64_t start = u.haveTime ? u.firstPts : (nav.started ? nav.vobEnd : u.scr);
  std::uint64_t end = u.haveTime ? u.endPts : start;
  if (!nav.started) {
    nav.vobStart = nav.cellStart = start;
    nav.started = true;
  }
  // Pulled-down film ends on a whole frame of the display rate.
  if (atEnd && (mux.settings.pulldown == 1 || mux.settings.pulldown == 2) && end > start)
    end = start + (end - start + kPulldownFrame - 1) / kPulldownFrame * kPulldownFrame;
  nav.vobEnd = std::max(nav.vobEnd, end);
  std::uint32_t newCell = 0;
  // The mark position is counted in 90 kHz from the start of the video object.
  if (takeCellMark(mux, ptm(start - nav.vobStart))) {
    newCell = ++mux.dvd.cellCounter;
    nav.cellStart = start;
  }
  // lastSector is the unit's last sector relative to its first, which holds the navigation pack.
  const std::uint32_t sectors = static_cast<std::uint32_t>(nav.staged / kNavSector);
  // Only DVD-Video with private stream 2 fills the pack and sends cell and unit notices; otherwise
  // the staged bytes are written as they are.
  if (writesDvdVideoNavigation(mux)) {
    NavFields f;
    f.startPts = start;
    f.endPts = end;
    f.sequenceEnd = u.sequenceEnd;
    f.elapsed = start - nav.cellStart;
    // Without a video frame period, NavFields keeps its default for the elapsed-time encoding.
    if (mux.videoCount > 0 && mux.videos[0]->video.framePeriod)
      f.framePeriod = mux.videos[0]->video.framePeriod;
    f.lastSector = sectors - 1;
    std::copy(u.referenceEnds, u.referenceEnds + 3, f.referenceEnds);
    f.vobNumber = mux.dvd.vobCounter;
    f.cellNumber = mux.dvd.cellCounter;
    f.vobVideoStart = nav.vobStart;
    f.haveVobVideoEnd = atEnd;
    f.vobVideoEnd = nav.vobEnd;
    fillNavPack(nav.buffer, f);
    applyHighlight(mux, nav.buffer, nav.vobStart);
    if (newCell) notify(mux, newCell, kNavNoticeCell, nullptr, 0);
    std::uint32_t record[3] = {
        u.startSector, ptm(end - start),
        (u.haveVideo ? kUnitHasVideo : 0) | (u.sequenceEnd ? kUnitEndsSequence : 0)};
    notify(mux, 0, kNavNoticeUnit, record, sizeof record);
  }
  const auto size = static_cast<std::uint32_t>(nav.staged);
  const bool written = mux.output->copybytes(mux.output, nav.buffer, size) == size;
  // Staging is emptied and the unit closed even when the write fails.
  nav.staged = 0;
  nav.open = false;
  if (!written) return false;
  // Counters: block, pictures in the unit, segment number counted from segmentStart over the split
  // files, and a zero word.
  std::uint32_t counters[4] = {u.block, u.pictures, mux.dvd.segmentStart + mux.split.fileCount - 1,
                               0};
  notify(mux, 0, kNavNoticeWritten, counters, sizeof counters);
  nav.lastBlock = u.block;
  nav.lastBlockKnown = true;
  return true;
}

}  // namespace

void encodeElapsed(std::uint8_t* out, std::uint64_t ticks, std::uint64_t framePeriod) {
  // Only a 1,080,000-tick period (25 Hz) counts 25 frames a second; any other counts 30.
  const std::uint64_t rate = framePeriod == 1080000 ? 25 : 30;
  // Example: 25 Hz and 1,647,000,000 ticks give 1,525 frames, encoded 00 01 01 with a frame byte
  // of 0x00 | 0x40. A period of 0 encodes zero time.
  const std::uint64_t frames = framePeriod ? ticks / framePeriod : 0;
  out[0] = bcd(frames / (rate * 3600));
  out[1] = bcd(frames / (rate * 60) % 60);
  out[2] = bcd(frames / rate % 60);
  out[3] = static_cast<std::uint8_t>(bcd(frames % rate) | (rate == 25 ? 0x40 : 0xC0));
}

// Writes times in 90 kHz and addresses big-endian at the navpack offsets. The sequence end and the
// video object end are written only when present.
void fillNavPack(std::uint8_t* pack, const NavFields& f) {
  using namespace navpack;
  putBe32(pack + kVobuStart, ptm(f.startPts));
  putBe32(pack + kVobuEnd, ptm(f.endPts));
  if (f.sequenceEnd) putBe32(pack + kSequenceEnd, ptm(f.endPts));
  encodeElapsed(pack + kPciElapsed, f.elapsed, f.framePeriod);
  putBe32(pack + kVobuEndAddress, f.lastSector);
  for (int i = 0; i < 3; ++i) putBe32(pack + kReferenceEnds + 4 * i, f.referenceEnds[i]);
  // The video object number is 16-bit big-endian; the cell number keeps only its low byte.
  pack[kVobNumber] = static_cast<std::uint8_t>(f.vobNumber >> 8);
  pack[kVobNumber + 1] = static_cast<std::uint8_t>(f.vobNumber);
  pack[kCellNumber] = static_cast<std::uint8_t>(f.cellNumber);
  // The DSI elapsed time is a copy of the PCI one.
  std::memcpy(pack + kDsiElapsed, pack + kPciElapsed, 4);
  putBe32(pack + kVobVideoStart, ptm(f.vobVideoStart));
  if (f.haveVobVideoEnd) putBe32(pack + kVobVideoEnd, ptm(f.vobVideoEnd));
}

bool writesDvdVideoNavigation(const mpeg_m_muxer& mux) {
  return mux.profile().navigation == Navigation::dvdVideo && mux.settings.private_stream_2;
}

// Video-paced units are due once navTime reaches kNavInterval; in audio-aligned mode this never
// applies.
bool navigationDue(const mpeg_m_muxer& mux) {
  return mux.profile().navigation != Navigation::none && mux.videoCount > 0 &&
         !mux.dvd.audioAlignedNav && mux.dvd.navTime >= kNavInterval;
}

// In audio-aligned mode only a fresh frame of the first audio input may open a unit once the
// interval has passed.
bool audioOpensNavigationUnit(const mpeg_m_muxer& mux, const Input& in) {
  return mux.dvd.audioAlignedNav && mux.audioCount > 0 && &in == mux.audios[0] && in.hasUnit &&
         in.unitFresh && mux.dvd.navTime >= kNavInterval;
}

// An audio input with no unit, or one not yet begun, never closes a unit.
bool audioClosesNavigationUnit(const mpeg_m_muxer& mux, const Input& in) {
  if (in.kind != InputKind::audio || !in.hasUnit || in.unitFresh) return false;
  if (mux.dvd.audioAlignedNav) return &in == mux.audios[0] && mux.dvd.navTime >= kNavInterval;
  // On request every audio input ends its frames before a unit that is about to begin.
  return (mux.outputInfo.options & 1) != 0 && navigationDue(mux);
}

namespace {

// Grows the unit's presentation span to cover start..end, or sets it on first use.
void widenTimes(VobuFacts& u, std::uint64_t start, std::uint64_t end) {
  u.firstPts = u.haveTime ? std::min(u.firstPts, start) : start;
  u.endPts = u.haveTime ? std::max(u.endPts, end) : end;
  u.haveTime = true;
}

}  // namespace

void noteAudioBegun(mpeg_m_muxer& mux, const Input& in, const AccessUnit& unit) {
  if (!mux.dvd.audioAlignedNav || mux.audioCount == 0 || &in != mux.audios[0]) return;
  // The frame duration is truncated to whole ticks before being added, and only the first audio
  // input in aligned mode counts.
  const auto duration = static_cast<std::uint64_t>(in.audio.frameDuration);
  mux.dvd.navTime += duration;
  if (mux.dvd.nav && mux.dvd.nav->open)
    widenTimes(mux.dvd.nav->unit, unit.pts, unit.pts + duration);
}

void queueNavigationNotices(mpeg_m_muxer& mux) {
  // The unit begins with the picture, or with the frame it is aligned to.
  const Input* opener = mux.dvd.audioAlignedNav ? mux.audios[0]
                        : mux.videoCount        ? mux.videos[0]
                                                : nullptr;
  if (!opener || !opener->hasUnit) return;
  // Every audio and subpicture input gets the opener's presentation time and the current pack
  // count.
  const InputNavigation::NavNotice notice{opener->unit.pts, mux.timing.packCount};
  const auto queue = [&](Input& in) {
    // An input that has stopped sending cannot be told about later units.
    if (!in.dvd.navSide || in.dvd.navNoticeCount == InputNavigation::kMaxNavNotices) return;
    // A ring of kMaxNavNotices per input; when it is full, new notices are dropped.
    in.dvd.navNotices[(in.dvd.navNoticeHead + in.dvd.navNoticeCount++) %
                      InputNavigation::kMaxNavNotices] = notice;
  };
  for (int i = 0; i < mux.audioCount; ++i) queue(*mux.audios[i]);
  for (int i = 0; i < mux.subpictureCount; ++i) queue(*mux.subpictures[i]);
}

std::int32_t queueCellMark(mpeg_m_muxer& mux, std::uint32_t mark) {
  // With no marks fifo a mark is accepted and discarded, answering 0.
  if (!mux.dvd.navMarks) return 0;
  std::uint8_t raw[4];
  std::memcpy(raw, &mark, 4);
  // Fewer than 4 bytes of room answers -1 instead of writing part of a mark.
  if (mux.dvd.navMarks->usable_bytes(mux.dvd.navMarks) < 4) return -1;
  return mux.dvd.navMarks->copybytes(mux.dvd.navMarks, raw, 4) == 4 ? 0 : -1;
}

std::int32_t setUpNavigation(mpeg_m_muxer& mux) {
  // Calling again after a successful set-up does nothing.
  if (mux.dvd.nav) return 0;
  void* room = mux.services.allocate(sizeof(DvdNavigation));
  auto* nav = room ? new (room) DvdNavigation : nullptr;
  if (nav) nav->buffer = static_cast<std::uint8_t*>(mux.services.allocate(kNavStagingSize));
  // A failure of either allocation undoes the other, so dvd.nav is either fully set up or null.
  if (!nav || !nav->buffer) {
    if (nav) {
      nav->~DvdNavigation();
      mux.services.release(nav);
    }
    mux.services.error("M019:Unable to allocate memory for DVD navigation info buffer");
    return kResultFailure;
  }
  mux.dvd.nav = nav;
  return 0;
}

void releaseNavigation(mpeg_m_muxer& mux) {
  if (mux.dvd.nav) {
    // The buffer is released first because its pointer lives in the object released next.
    mux.services.release(mux.dvd.nav->buffer);
    mux.dvd.nav->~DvdNavigation();
    mux.services.release(mux.dvd.nav);
    mux.dvd.nav = nullptr;
  }
  if (mux.dvd.navMarks) {
    free_fifo_buf(mux.dvd.navMarks);
    mux.dvd.navMarks = nullptr;
  }
}

bool stageBytes(mpeg_m_muxer& mux, const std::uint8_t* data, std::size_t size) {
  DvdNavigation& nav = *mux.dvd.nav;
  // Outside an open unit the bytes go straight to the output.
  if (!nav.open) {
    const auto n = static_cast<std::uint32_t>(size);
    return mux.output->copybytes(mux.output, const_cast<std::uint8_t*>(data), n) == n;
  }
  // A unit that would overflow staging fails without copying part of it.
  if (size > kNavStagingSize - nav.staged) return false;
  std::memcpy(nav.buffer + nav.staged, data, size);
  nav.staged += size;
  return true;
}

bool beginVobu(mpeg_m_muxer& mux, std::uint64_t scr, std::uint32_t block) {
  DvdNavigation& nav = *mux.dvd.nav;
  // An open unit with staged bytes is completed and written before the next one starts; if that
  // fails, no new unit begins.
  if (nav.open && nav.staged > 0 && !finishUnit(mux, false)) return false;
  nav.unit = VobuFacts{};
  // The start sector is the unit's position in the current file in whole sectors.
  nav.unit.startSector = static_cast<std::uint32_t>(mux.packs.bytesInFile / kNavSector);
  nav.unit.block = block;
  nav.unit.scr = scr;
  nav.staged = 0;
  nav.open = true;
  return true;
}

std::int32_t endNavigation(mpeg_m_muxer& mux) {
  if (!mux.dvd.nav) return 0;
  DvdNavigation& nav = *mux.dvd.nav;
  bool ok = true;
  // A navigation pack with nothing behind it opens no unit.
  if (nav.open && nav.staged > kNavSector) ok = finishUnit(mux, true);
  nav.open = false;
  nav.staged = 0;
  if (writesDvdVideoNavigation(mux)) {
    // The last block is reported relative to the first block the caller announced.
    notify(mux, nav.lastBlock - mux.dvd.firstBlock, kNavNoticeLastPack, nullptr, 0);
    std::uint32_t end = ptm(nav.vobEnd);
    notify(mux, 0, kNavNoticeVobEnd, &end, sizeof end);
    // The highlight-ends notice goes out only for a highlight that has an end.
    if (mux.dvd.navigationTemplateWord == 0) notify(mux, 0, kNavNoticeHighlightEnds, nullptr, 0);
  }
  // The next file is a video object of its own.
  nav.started = false;
  nav.vobEnd = 0;
  return ok ? 0 : kResultFailure;
}

void notePictureBegun(mpeg_m_muxer& mux, const Input& in, const AccessUnit& unit) {
  if (!mux.dvd.nav || !mux.dvd.nav->open) return;
  VobuFacts& u = mux.dvd.nav->unit;
  // The end is one frame after the picture, plus half a frame for a repeated first field, e.g. at
  // 25 Hz 1,080,000 + 540,000 ticks.
  std::uint64_t end = unit.pts + in.video.framePeriod;
  if (unit.repeatFirstField) end += in.video.halfPeriod;
  // Units cut at audio frames take their times from the frames.
  if (!mux.dvd.audioAlignedNav) widenTimes(u, unit.pts, end);
  u.haveVideo = true;
  ++u.pictures;
  if (unit.endsSequence) u.sequenceEnd = true;
}

void notePictureEnded(mpeg_m_muxer& mux, const AccessUnit& unit) {
  if (!mux.dvd.nav || !mux.dvd.nav->open) return;
  VobuFacts& u = mux.dvd.nav->unit;
  if ((unit.pictureType == 1 || unit.pictureType == 2) && u.references < 3)
    u.referenceEnds[u.references++] = static_cast<std::uint32_t>(mux.dvd.nav->staged / kNavSector);
}

}  // namespace quillion::corvel
