// SPDX-License-Identifier: GPL-2.0-or-later
#include "bitwriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using quillion::mpeg::BitWriter;

// A writer stream that keeps what is confirmed and logs every call.
struct RecordingStream {
  // The bufstream has to stay the first member: each callback gets only a bufstream pointer and
  // turns it back into its RecordingStream through of(), which the static_assert further down ties
  // to offset 0.
  bufstream bs{};
  // The largest request the stream grants; a request for more bytes than this gets null and is not
  // counted in requests.
  std::uint32_t chunk = 64;
  std::vector<std::uint8_t> area;
  std::vector<std::uint8_t> committed;
  int requests = 0;
  int refuseFrom = 1 << 30;  // requests from this one on get null
  std::vector<std::uint32_t> confirms;
  std::vector<std::uint32_t> notices;
  std::vector<std::uint32_t> noticeSizes;
  std::vector<std::uint32_t> noticeOffsets;

  // A reinterpret_cast from the bufstream member to the whole struct, valid only because bs sits
  // at offset 0.
  static RecordingStream& of(bufstream* b) { return *reinterpret_cast<RecordingStream*>(b); }

  explicit RecordingStream(std::uint32_t chunkSize) : chunk(chunkSize), area(chunkSize) {
    bs.chunksize = [](bufstream* b) { return of(b).chunk; };
    // Each granted request hands out the same area buffer, so any bytes in it that are not
    // confirmed before the next request are lost. committed only ever holds confirmed bytes.
    bs.request = [](bufstream* b, std::uint32_t n) -> std::uint8_t* {
      RecordingStream& s = of(b);
      // The size test runs first, so an oversized request leaves requests unchanged. With
      // refuseFrom 1, the first request sees 0 >= 1 as false and is granted, and the second sees 1
      // >= 1 and gets null.
      if (n > s.chunk || s.requests++ >= s.refuseFrom) return nullptr;
      return s.area.data();
    };
    bs.confirm = [](bufstream* b, std::uint32_t n) {
      RecordingStream& s = of(b);
      s.confirms.push_back(n);
      // confirm copies the first n bytes of area onto committed and reports n as taken.
      s.committed.insert(s.committed.end(), s.area.begin(), s.area.begin() + n);
      return n;
    };
    bs.auxinfo = [](bufstream* b, std::uint32_t offset, std::uint32_t id, void*,
                    std::uint32_t size) {
      // Each notice's id, size and offset are kept in three parallel vectors, so index i of each
      // describes the same call.
      of(b).notices.push_back(id);
      of(b).noticeSizes.push_back(size);
      of(b).noticeOffsets.push_back(offset);
      return std::int32_t{0};
    };
  }
};
// Checked at compile time so that of() cannot silently point at the wrong bytes.
static_assert(offsetof(RecordingStream, bs) == 0);

TEST(BitWriter, BitsGoMostSignificantFirstAndAlignPadsWithZeros) {
  RecordingStream s(64);
  BitWriter w;
  w.bind(&s.bs);
  // These three bits fill only part of the first byte, so the writer asks for no chunk yet.
  w.putBits(0b101, 3);
  EXPECT_EQ(s.requests, 0) << "no chunk before the first byte completes";
  // align pads the 3 bits 101 with five zero bits, which gives 1010 0000 = 0xA0 and a count of 8
  // bits.
  w.align();
  EXPECT_EQ(w.totalBits(), 8u);
  EXPECT_EQ(s.requests, 1);
  w.putBits(0x1234, 16);
  w.putBits(7, 0);
  w.putBits(7, -3);
  EXPECT_EQ(w.totalBits(), 24u) << "n <= 0 adds nothing, not even to the count";
  // close confirms the whole bytes still held, and only from this point can committed be compared.
  w.close();
  EXPECT_EQ(s.committed, (std::vector<std::uint8_t>{0xA0, 0x12, 0x34}));
  EXPECT_EQ(w.state(), BitWriter::kGood);
}

TEST(BitWriter, OneByteChunksAreConfirmedByteByByte) {
  // A one-byte chunk makes every finished byte a request and a confirm of its own.
  RecordingStream s(1);
  BitWriter w;
  w.bind(&s.bs);
  // The 16 bits fill two one-byte chunks, 0xAB and then 0xCD, and the 4 bits after them never
  // complete a byte.
  w.putBits(0xABCD, 16);
  w.putBits(0xE, 4);
  w.close();
  EXPECT_EQ(s.committed, (std::vector<std::uint8_t>{0xAB, 0xCD})) << "a part byte is not stored";
  EXPECT_EQ(s.confirms, (std::vector<std::uint32_t>{1, 1}));
}

TEST(BitWriter, FrameNoticesSurroundEachFrameAndEachFrameIsConfirmedAlone) {
  RecordingStream s(16);
  BitWriter w;
  w.bind(&s.bs);
  std::uint8_t header[48] = {};
  std::uint8_t record[12] = {};
  for (int frame = 0; frame < 2; ++frame) {
    // Each frame is the 4 header bytes plus one set bit that endAudioFrame pads to 0x80, so 5
    // bytes per frame.
    w.writeHeader(0xFFFD1234u, header);
    w.putBits(1, 1);
    w.endAudioFrame(record);
  }
  w.close();
  EXPECT_EQ(s.notices,
            (std::vector<std::uint32_t>{BitWriter::kHeaderNotice, BitWriter::kAudioFrameNotice,
                                        BitWriter::kHeaderNotice, BitWriter::kAudioFrameNotice}));
  // Two confirms of 5 bytes each: every frame is confirmed on its own, even though a 16-byte chunk
  // could hold both.
  EXPECT_EQ(s.confirms, (std::vector<std::uint32_t>{5, 5}));
  EXPECT_EQ(s.committed, (std::vector<std::uint8_t>{0xFF, 0xFD, 0x12, 0x34, 0x80, 0xFF, 0xFD, 0x12,
                                                    0x34, 0x80}));
}

TEST(BitWriter, RefusedChunkKeepsCountingButStoresAndConfirmsNothing) {
  // Two-byte chunks: 0xAABB fills the one granted chunk, and the request that follows is refused.
  RecordingStream s(2);
  s.refuseFrom = 1;  // the first chunk is given, the second refused
  BitWriter w;
  w.bind(&s.bs);
  w.putBits(0xAABB, 16);
  EXPECT_EQ(w.state(), BitWriter::kWriteFailed);
  // After the failure the bits are still counted in totalBits (16 + 16 = 32), but they reach
  // neither area nor committed.
  w.putBits(0xCCDD, 16);
  EXPECT_EQ(w.totalBits(), 32u);
  EXPECT_NE(w.reserve(1), BitWriter::kGood);
  w.close();
  EXPECT_EQ(s.confirms, (std::vector<std::uint32_t>{2})) << "only the chunk filled before";
  EXPECT_EQ(w.state(), BitWriter::kWriteFailed) << "the failure is sticky";
}

// The video variant: start codes announced before they are written, with the record sizes a
// multiplexer expects, the header bytes before each picture counted into its record, and
// each picture confirmed alone before its notice.
TEST(BitWriter, VideoStartCodesAndPicturesAreAnnouncedAroundTheirBytes) {
  RecordingStream s(64);
  BitWriter w;
  w.bind(&s.bs);
  // The record arrays are given as uint32_t[6] and uint32_t[8], and the notice sizes check for 24
  // and 32, which are those arrays' sizes in bytes.
  std::uint32_t sequence[6] = {};
  std::uint32_t picture[6] = {77, 0, 0, 0, 0, 0};
  std::uint32_t done[8] = {};
  w.writeVideoStartCode(0x1B3, sequence);
  const std::uint8_t sequenceBody[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  w.putBytes(8, sequenceBody);
  w.writeVideoStartCode(0x1B8, nullptr);
  // The 3 bits 101 are padded to 0xA0 before the next start code, which puts the picture header at
  // byte 17: 4 + 8 bytes of sequence, 4 bytes of group start code, then 1 padded byte.
  w.putBits(0x5, 3);  // a part byte: the picture header starts aligned
  w.writeVideoStartCode(0x100, picture);
  EXPECT_EQ(picture[0], 0u) << "no picture ended before the first";
  w.putBits(0xAB, 8);
  // The first confirm is 22 bytes, the 17 ahead of the picture plus its 4-byte start code and
  // 0xAB.
  w.endVideoFrame(done);
  EXPECT_EQ(s.confirms, (std::vector<std::uint32_t>{22}));
  w.putBits(0xCD, 8);
  w.writeVideoStartCode(0x1B2, nullptr);
  w.writeVideoStartCode(0x100, picture);
  // The bytes between the two pictures: 0xCD plus the 4 bytes of 00 00 01 B2, which makes 5.
  EXPECT_EQ(picture[0], 5u) << "one byte and a user data start code since the last picture";
  w.endVideoFrame(done);
  w.announce(0xF0080);
  w.close();
  // After each endVideoFrame comes notice 0xF0001, and announce adds 0xF0080 on its own, with size
  // 0.
  EXPECT_EQ(s.notices, (std::vector<std::uint32_t>{0x1B3, 0x1B8, 0x100, 0xF0001, 0x1B2, 0x100,
                                                    0xF0001, 0xF0080}));
  EXPECT_EQ(s.noticeSizes, (std::vector<std::uint32_t>{24, 0, 24, 32, 2, 24, 32, 0}));
  EXPECT_EQ(s.noticeOffsets[2], 17u) << "the picture header's place in its chunk";
  // The second picture is confirmed as 9 bytes: 0xCD, 00 00 01 B2 and 00 00 01 00.
  EXPECT_EQ(s.confirms, (std::vector<std::uint32_t>{22, 9}));
  const std::vector<std::uint8_t> expected = {
      0, 0, 1, 0xB3, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 1, 0xB8, 0xA0, 0, 0, 1, 0x00, 0xAB,
      // the second picture
      0xCD, 0, 0, 1, 0xB2, 0, 0, 1, 0x00};
  EXPECT_EQ(s.committed, expected);
}

}  // namespace
