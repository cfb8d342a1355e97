// SPDX-License-Identifier: GPL-2.0-or-later
// The plain MP3 frame list on hand-made files of silent frames: which layouts it takes and
// which it leaves to the demuxing library, where the frames are, and the delay and padding
// marks a LAME tag puts on the first and last packets.
#include "DPMs/audio/mp3_frame_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using quillion::listPlainMp3Frames;
using quillion::Mp3FrameList;
using Bytes = std::vector<std::uint8_t>;

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no CRC: 417 bytes a frame (418 padded), 1152
// samples. The channel mode is joint stereo unless said.
constexpr std::uint32_t kJointStereo = 0xFFFB9040;
constexpr std::uint32_t kStereo = 0xFFFB9000;
constexpr std::uint32_t kPadded = 0x200;
constexpr std::size_t kFrameBytes = 417;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

Bytes frame(std::uint32_t header = kJointStereo) {
  Bytes f(kFrameBytes + ((header & kPadded) != 0 ? 1 : 0), 0);
  put32(f, 0, header);
  return f;
}

Bytes frames(std::size_t count) {
  Bytes b;
  for (std::size_t i = 0; i < count; ++i) append(b, frame(i % 3 == 1 ? kJointStereo | kPadded
                                                                     : kJointStereo));
  return b;
}

// An ID3v2 tag of `body` bytes (a footer of ten more when asked).
Bytes id3v2(std::uint32_t body, bool footer = false) {
  Bytes t = {'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0),
             static_cast<std::uint8_t>((body >> 21) & 0x7F),
             static_cast<std::uint8_t>((body >> 14) & 0x7F),
             static_cast<std::uint8_t>((body >> 7) & 0x7F), static_cast<std::uint8_t>(body & 0x7F)};
  t.resize(t.size() + body + (footer ? 10 : 0), 0);
  return t;
}

struct Tag {
  const char* magic = "Info";
  std::uint32_t flags = 1 | 2;
  std::uint32_t frames = 0;
  std::uint32_t bytes = 0;
  const char* encoder = "LAME3.100";
  std::uint32_t delay = 576;
  std::uint32_t padding = 1000;
};

// A header frame (stereo mode, as encoders write it) carrying `tag` after the side
// information.
Bytes headerFrame(const Tag& tag) {
  Bytes f = frame(kStereo);
  std::size_t p = 4 + 32;
  for (int i = 0; i < 4; ++i) f[p + i] = static_cast<std::uint8_t>(tag.magic[i]);
  put32(f, p + 4, tag.flags);
  p += 8;
  if (tag.flags & 1) put32(f, p, tag.frames), p += 4;
  if (tag.flags & 2) put32(f, p, tag.bytes), p += 4;
  if (tag.flags & 4) p += 100;
  if (tag.flags & 8) p += 4;
  for (int i = 0; i < 9 && tag.encoder[i] != '\0'; ++i) f[p + i] = static_cast<std::uint8_t>(tag.encoder[i]);
  const std::uint32_t delays = tag.delay << 12 | tag.padding;
  const std::size_t d = p + 9 + 1 + 1 + 4 + 2 + 2 + 1 + 1;
  f[d] = static_cast<std::uint8_t>(delays >> 16);
  f[d + 1] = static_cast<std::uint8_t>(delays >> 8);
  f[d + 2] = static_cast<std::uint8_t>(delays);
  return f;
}

// A tagged file: the header frame, then `count` audio frames, the tag's byte count the
// file's own unless set.
Bytes tagged(Tag tag, std::size_t count) {
  const Bytes audio = frames(count);
  if (tag.frames == 0 && (tag.flags & 1)) tag.frames = static_cast<std::uint32_t>(count);
  if (tag.bytes == 0 && (tag.flags & 2)) {
    tag.bytes = static_cast<std::uint32_t>(audio.size() + kFrameBytes);
  }
  Bytes b = headerFrame(tag);
  append(b, audio);
  return b;
}

TEST(Mp3FrameList, FramesAfterTagsAndHeaderFrame) {
  // Bare frames: every frame, where it lies, no marks.
  {
    const std::optional<Mp3FrameList> list = listPlainMp3Frames(frames(10));
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->frames.size(), 10u);
    EXPECT_EQ(list->sampleRate, 44100u);
    EXPECT_EQ(list->samplesPerFrame, 1152u);
    EXPECT_EQ(list->frames[0].offset, 0u);
    EXPECT_EQ(list->frames[1].offset, kFrameBytes);
    EXPECT_EQ(list->frames[1].bytes, kFrameBytes + 1);
    EXPECT_EQ(list->frames[2].offset, 2 * kFrameBytes + 1);
    EXPECT_EQ(list->marksOf(0).skip, 0u);
    EXPECT_EQ(list->marksOf(9).discard, 0u);
  }
  // Two ID3v2 tags, the second with a footer, then a header frame: the audio after them.
  {
    Bytes b = id3v2(300);
    append(b, id3v2(50, true));
    const std::size_t audioStart = b.size() + kFrameBytes;
    append(b, tagged(Tag{}, 8));
    const std::optional<Mp3FrameList> list = listPlainMp3Frames(b);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->frames.size(), 8u);
    EXPECT_EQ(list->frames[0].offset, audioStart);
  }
  // A closing ID3v1 tag is no frame.
  {
    Bytes b = frames(5);
    Bytes v1(128, ' ');
    v1[0] = 'T', v1[1] = 'A', v1[2] = 'G';
    append(b, v1);
    const std::optional<Mp3FrameList> list = listPlainMp3Frames(b);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->frames.size(), 5u);
  }
}

TEST(Mp3FrameList, DelayAndPaddingMarks) {
  // 576 samples of delay, 1000 of padding over 8 frames: the first packet skips the delay
  // and the decoder's 529; the end padding (less those 529) comes off the last packet.
  const std::optional<Mp3FrameList> list = listPlainMp3Frames(tagged(Tag{}, 8));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->startSkip, 576u + 529u);
  EXPECT_EQ(list->lastDiscard, 8u * 1152u);
  EXPECT_EQ(list->firstDiscard, 8u * 1152u + 529u - 1000u);
  EXPECT_EQ(list->marksOf(0).skip, 1105u);
  EXPECT_EQ(list->marksOf(0).discard, 0u);
  EXPECT_EQ(list->marksOf(1).skip, 0u);
  EXPECT_EQ(list->marksOf(6).discard, 0u);
  EXPECT_EQ(list->marksOf(7).discard, 1000u - 529u);
  // Padding beyond one frame reaches the packet before.
  Tag wide;
  wide.padding = 2000;
  const std::optional<Mp3FrameList> two = listPlainMp3Frames(tagged(wide, 8));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->marksOf(6).discard, 2000u - 529u - 1152u);
  EXPECT_EQ(two->marksOf(7).discard, 1152u);

  // Xing without an encoder that states delays: the header frame is taken, nothing marked.
  Tag other;
  other.magic = "Xing";
  other.encoder = "Other1.0";
  const std::optional<Mp3FrameList> unmarked = listPlainMp3Frames(tagged(other, 6));
  ASSERT_TRUE(unmarked.has_value());
  EXPECT_EQ(unmarked->frames.size(), 6u);
  EXPECT_EQ(unmarked->startSkip, 0u);
  EXPECT_EQ(unmarked->firstDiscard, 0u);

  // A stated length far short of the file's: a joined file, whose frame count is not
  // trusted for the padding; the delay still is.
  Tag joined;
  joined.bytes = 4 * kFrameBytes;
  const std::optional<Mp3FrameList> concatenated = listPlainMp3Frames(tagged(joined, 12));
  ASSERT_TRUE(concatenated.has_value());
  EXPECT_EQ(concatenated->startSkip, 1105u);
  EXPECT_EQ(concatenated->firstDiscard, 0u);
  EXPECT_EQ(concatenated->marksOf(11).discard, 0u);
}

TEST(Mp3FrameList, LayoutsLeftToTheDemuxer) {
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes junkFirst(33, 0x55);
  append(junkFirst, frames(6));
  Bytes junkAfter = frames(6);
  append(junkAfter, Bytes(40, 0x55));
  Bytes cut = frames(6);
  cut.resize(cut.size() - 100);
  Bytes modeChange = frames(3);
  append(modeChange, frame(kStereo));
  append(modeChange, frames(2));
  Bytes rateChange = frames(3);
  append(rateChange, frame(0xFFFB9440));  // 48 kHz
  Bytes ape = frames(4);
  for (char c : std::string("APETAGEX")) ape.push_back(static_cast<std::uint8_t>(c));
  ape.resize(ape.size() + 24, 0);
  Bytes vbri = frame(kStereo);
  vbri[36] = 'V', vbri[37] = 'B', vbri[38] = 'R', vbri[39] = 'I';
  append(vbri, frames(5));
  Tag empty;
  empty.flags = 0;
  Bytes freeFormat = frames(3);
  freeFormat[1 * kFrameBytes + 2] &= 0x0F;  // bit rate index 0 in the second frame
  Bytes syncInId3v1 = frames(5);
  Bytes v1(128, ' ');
  v1[0] = 'T', v1[1] = 'A', v1[2] = 'G', v1[60] = 0xFF, v1[61] = 0xFB;
  append(syncInId3v1, v1);
  const Case cases[] = {
      {"nothing", {}},
      {"one frame", frames(1)},
      {"junk before the first frame", junkFirst},
      {"junk after the last frame", junkAfter},
      {"cut in a frame", cut},
      {"channel mode changes", modeChange},
      {"sample rate changes", rateChange},
      {"APE tag", ape},
      {"VBRI header", vbri},
      {"tag without counts", tagged(empty, 5)},
      {"free format frame", freeFormat},
      {"ID3v1 with a frame sync", syncInId3v1},
      {"ID3v2 past the end", id3v2(5000)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(listPlainMp3Frames(c.file).has_value()) << c.name;
  }
}

// A walk through a file of several chunks, as a decoder takes its frames: the frames the list
// holds, each byte of the file read once and in one run from its start, so that a watch handed
// those reads can read them again as they were read.
TEST(Mp3FrameList, AWalkReadsEachByteOnceInOneRun) {
  Bytes file = id3v2(300);
  append(file, tagged(Tag{}, 400));
  ASSERT_GT(file.size(), 2 * quillion::ByteWindow::kChunkBytes);
  const std::optional<Mp3FrameList> list = listPlainMp3Frames(file);
  ASSERT_TRUE(list.has_value());
  std::uint64_t runEnd = 0;
  std::size_t outOfRun = 0;
  quillion::ByteWindow window(file.size(), [&](std::uint64_t offset, std::span<std::uint8_t> into) {
    if (offset != runEnd) ++outOfRun;
    const std::size_t n = std::min<std::size_t>(into.size(), file.size() - offset);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
    runEnd = offset + n;
    return n;
  });
  quillion::Mp3FrameWalk walk;
  ASSERT_TRUE(walk.begin(window));
  EXPECT_EQ(walk.stream().startSkip, list->startSkip);
  EXPECT_EQ(walk.stream().firstDiscard, list->firstDiscard);
  std::vector<Mp3FrameList::Frame> walked;
  Mp3FrameList::Frame f;
  std::span<const std::uint8_t> bytes;
  quillion::Mp3FrameWalk::Step step;
  while ((step = walk.next(window, f, bytes)) == quillion::Mp3FrameWalk::Step::kFrame) {
    ASSERT_EQ(bytes.size(), f.bytes);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(f.offset)));
    walked.push_back(f);
  }
  EXPECT_EQ(step, quillion::Mp3FrameWalk::Step::kEnd);
  ASSERT_EQ(walked.size(), list->frames.size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].offset, list->frames[i].offset) << i;
    EXPECT_EQ(walked[i].bytes, list->frames[i].bytes) << i;
  }
  EXPECT_EQ(outOfRun, 0u) << "a read that did not go on from the last";
  EXPECT_EQ(runEnd, file.size());
}

}  // namespace
