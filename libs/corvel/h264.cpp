// SPDX-License-Identifier: GPL-2.0-or-later
#include "h264.h"

#include <algorithm>
#include <cstdint>

#include "bit_reader.h"
#include "quillion_mpeg/h264_profiles.h"

namespace quillion::corvel {
namespace {

// Reads the deltas of one scaling list only to move the reader past them. Each delta gives the
// next scale as (last + delta) mod 256, kept non-negative: last 8 and delta -10 sum to -2, and (-2
// % 256 + 256) % 256 is 254. Once a scale of 0 comes, no more deltas are read and the rest of the
// list keeps the last scale.
void skipScalingList(BitReader& r, int size) {
  std::int32_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      // A valid delta lies in -128..127; a damaged one may be near the 32-bit limits, and
      // must not overflow the sum.
      const std::int64_t sum = std::int64_t{last} + r.se();
      next = static_cast<std::int32_t>((sum % 256 + 256) % 256);
    }
    last = next == 0 ? last : next;
  }
}

// A valid stream keeps every order count within 32 bits; the deltas and offsets of a damaged
// one may each be near the 32-bit limits, so counts are summed in 64 bits and held to the
// 32-bit range.
std::int32_t heldToRange(std::int64_t count) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, INT32_MIN, INT32_MAX));
}

// Each CPB entry overwrites the two results, so the last entry read is the one kept: at most the
// 32nd, or the last before the data ran out. The value counts bits per second scaled by 2^(6 +
// rateScale), or bits scaled by 2^(4 + sizeScale) for the size, and dividing by 8 gives bytes. For
// example, value 0 with scale 0 is 1 << 6 = 64 bits, which is 8 bytes.
void parseHrd(BitReader& r, H264Sps& sps) {
  const std::uint32_t count = r.ue() + 1;
  const std::uint32_t rateScale = r.bits(4);
  const std::uint32_t sizeScale = r.bits(4);
  for (std::uint32_t i = 0; i < count && i < 32 && !r.ended(); ++i) {
    const std::uint64_t rate = std::uint64_t{r.ue()} + 1;
    const std::uint64_t size = std::uint64_t{r.ue()} + 1;
    (void)r.bit();
    sps.hrdByteRate = (rate << (6 + rateScale)) / 8;
    sps.hrdCpbBytes = (size << (4 + sizeScale)) / 8;
  }
  (void)r.bits(20);
}

// Reads the VUI only as far as the timing information and the NAL HRD parameters. parseSps then
// checks only that these reads stayed within the data.
void parseVui(BitReader& r, H264Sps& sps) {
  if (r.bit() && r.bits(8) == 255) (void)r.bits(32);  // aspect ratio, extended
  if (r.bit()) (void)r.bit();                         // overscan
  if (r.bit()) {                                      // video signal type
    (void)r.bits(4);
    if (r.bit()) (void)r.bits(24);
  }
  if (r.bit()) {  // chroma location
    (void)r.ue();
    (void)r.ue();
  }
  sps.timingInfo = r.bit() != 0;
  if (sps.timingInfo) {
    sps.unitsInTick = r.bits(32);
    sps.timeScale = r.bits(32);
    (void)r.bit();
  }
  sps.nalHrd = r.bit() != 0;
  if (sps.nalHrd) parseHrd(r, sps);
}

}  // namespace

// Clears sps first, so after a refusal it holds defaults plus whatever was read before the
// refusal. Values that later code uses as shift widths, bit counts or loop bounds are
// range-checked here. The SPS also fails if the data ran out before the last field read.
bool parseSps(const std::uint8_t* rbsp, std::size_t size, H264Sps& sps) {
  sps = H264Sps{};
  BitReader r(rbsp, size);
  sps.profileIdc = r.bits(8);
  (void)r.bits(8);
  sps.levelIdc = r.bits(8);
  // seq_parameter_set_id, which must lie in 0..31.
  if (r.ue() > 31) return false;
  if (quillion::mpeg::h264_profile_has_chroma_syntax(sps.profileIdc)) {
    sps.chromaFormatIdc = r.ue();
    if (sps.chromaFormatIdc > 3) return false;
    if (sps.chromaFormatIdc == 3) sps.separateColourPlanes = r.bit() != 0;
    (void)r.ue();
    (void)r.ue();
    (void)r.bit();
    // With a scaling matrix there are 8 lists, or 12 with chroma format 3. The first six are 4x4
    // lists of 16 entries and the rest are 8x8 lists of 64.
    if (r.bit()) {
      const int lists = sps.chromaFormatIdc != 3 ? 8 : 12;
      for (int i = 0; i < lists; ++i)
        if (r.bit()) skipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  sps.log2MaxFrameNum = r.ue() + 4;
  // Keeps 1 << log2MaxFrameNum, and the frame_num width read from slice headers, within 16 bits.
  // The same limit holds for the POC lsb below.
  if (sps.log2MaxFrameNum > 16) return false;
  sps.pocType = r.ue();
  if (sps.pocType == 0) {
    sps.log2MaxPocLsb = r.ue() + 4;
    if (sps.log2MaxPocLsb > 16) return false;
  } else if (sps.pocType == 1) {
    sps.deltaPicOrderAlwaysZero = r.bit() != 0;
    sps.offsetForNonRefPic = r.se();
    sps.offsetForTopToBottomField = r.se();
    sps.refFramesInPocCycle = r.ue();
    // The count is held to 255 before the loop stores one offset per entry.
    if (sps.refFramesInPocCycle > 255) return false;
    for (std::uint32_t i = 0; i < sps.refFramesInPocCycle; ++i) sps.offsetForRefFrame[i] = r.se();
  } else if (sps.pocType != 2) {
    return false;
  }
  (void)r.ue();  // max_num_ref_frames
  (void)r.bit();
  (void)r.ue();  // picture width and height in macroblocks
  (void)r.ue();
  sps.frameMbsOnly = r.bit() != 0;
  if (!sps.frameMbsOnly) (void)r.bit();
  (void)r.bit();
  if (r.bit()) {
    for (int i = 0; i < 4; ++i) (void)r.ue();
  }
  if (r.bit()) parseVui(r, sps);
  return !r.ended();
}

bool parsePpsPicOrderPresent(const std::uint8_t* rbsp, std::size_t size, bool& picOrderPresent) {
  // Skips the PPS id, the SPS id and the entropy coding flag to reach the flag that says frame
  // slices carry a bottom-field POC delta.
  BitReader r(rbsp, size);
  (void)r.ue();
  (void)r.ue();
  (void)r.bit();
  picOrderPresent = r.bit() != 0;
  return !r.ended();
}

bool parseSliceHeader(const std::uint8_t* rbsp, std::size_t size, std::uint32_t nalHeader,
                      const H264Sps& sps, bool picOrderPresent, H264Slice& s) {
  s = H264Slice{};
  // The type is in the low five bits of the NAL header byte and nal_ref_idc in bits 5 and 6, so
  // 0x65 gives type 5 and ref idc 3.
  s.nalUnitType = nalHeader & 31;
  s.nalRefIdc = (nalHeader >> 5) & 3;
  BitReader r(rbsp, size);
  s.firstMb = r.ue();
  s.sliceType = r.ue();
  if (s.sliceType > 9) return false;
  // Types 5 to 9 mean the same as 0 to 4, so 7 becomes 2.
  s.sliceType %= 5;
  s.ppsId = r.ue();
  if (sps.separateColourPlanes) (void)r.bits(2);
  s.frameNum = r.bits(static_cast<int>(sps.log2MaxFrameNum));
  if (!sps.frameMbsOnly) {
    s.fieldPic = r.bit() != 0;
    if (s.fieldPic) s.bottomField = r.bit() != 0;
  }
  if (s.idr()) s.idrPicId = r.ue();
  if (sps.pocType == 0) {
    s.pocLsb = r.bits(static_cast<int>(sps.log2MaxPocLsb));
    if (picOrderPresent && !s.fieldPic) s.deltaPocBottom = r.se();
  }
  if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
    s.deltaPoc[0] = r.se();
    if (picOrderPresent && !s.fieldPic) s.deltaPoc[1] = r.se();
  }
  return !r.ended();
}

// True when slice b cannot belong to the same picture as slice a. Ref idc values that differ count
// only if one of them is zero: 1 against 3 is the same picture, but 0 against 2 starts a new one.
// Two IDR slices differ only by their idr_pic_id.
bool startsNewPicture(const H264Slice& a, const H264Slice& b, const H264Sps& sps) {
  if (a.frameNum != b.frameNum || a.ppsId != b.ppsId || a.fieldPic != b.fieldPic ||
      a.bottomField != b.bottomField)
    return true;
  if (a.nalRefIdc != b.nalRefIdc && (a.nalRefIdc == 0 || b.nalRefIdc == 0)) return true;
  if (sps.pocType == 0 && (a.pocLsb != b.pocLsb || a.deltaPocBottom != b.deltaPocBottom))
    return true;
  if (sps.pocType == 1 && (a.deltaPoc[0] != b.deltaPoc[0] || a.deltaPoc[1] != b.deltaPoc[1]))
    return true;
  if (a.idr() != b.idr()) return true;
  return a.idr() && b.idr() && a.idrPicId != b.idrPicId;
}

// The counter carries state from call to call, so pictures must be given in decoding order.
std::int32_t PocCounter::next(const H264Slice& s, const H264Sps& sps) {
  const std::int64_t maxFrameNum = std::int64_t{1} << sps.log2MaxFrameNum;
  if (sps.pocType == 0) {
    if (s.idr()) {
      prevPocMsb_ = 0;
      prevPocLsb_ = 0;
    }
    const std::int32_t maxLsb = 1 << sps.log2MaxPocLsb;
    const auto lsb = static_cast<std::int32_t>(s.pocLsb);
    const auto prevLsb = static_cast<std::int32_t>(prevPocLsb_);
    std::int32_t msb = prevPocMsb_;
    // Example with log2MaxPocLsb 8 (maxLsb 256): a previous lsb of 250 and an lsb of 4 differ by
    // 246, which is at least 128. The lsb has wrapped, so msb grows by 256 and the POC is 260.
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
      msb = heldToRange(std::int64_t{msb} + maxLsb);
    else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
      msb = heldToRange(std::int64_t{msb} - maxLsb);
    const std::int64_t top = std::int64_t{msb} + lsb;
    const std::int64_t bottom = s.fieldPic ? top : top + s.deltaPocBottom;
    // Only a reference picture becomes the base of the next wrap check.
    if (s.nalRefIdc != 0) {
      prevPocMsb_ = msb;
      prevPocLsb_ = s.pocLsb;
    }
    return heldToRange(std::min(top, bottom));
  }
  std::int64_t offset = 0;
  // A frame_num that goes down has wrapped. With log2MaxFrameNum 4, a previous value of 15 and a
  // current value of 1 add 16 to the offset. An IDR starts again from 0.
  if (!s.idr()) offset = prevFrameNumOffset_ + (prevFrameNum_ > s.frameNum ? maxFrameNum : 0);
  prevFrameNumOffset_ = offset;
  prevFrameNum_ = s.frameNum;
  if (sps.pocType == 2) {
    if (s.idr()) return 0;
    // With offset 16 and frame 1 this gives 34 for a reference picture and 33 for a non-reference
    // one.
    return heldToRange(2 * (offset + s.frameNum) - (s.nalRefIdc == 0 ? 1 : 0));
  }
  // abs stays 0 when the cycle is empty, so the division and modulo below never see a zero count.
  std::int64_t abs = sps.refFramesInPocCycle != 0 ? offset + s.frameNum : 0;
  if (s.nalRefIdc == 0 && abs > 0) --abs;
  std::int64_t expected = 0;
  if (abs > 0) {
    std::int64_t cycleDelta = 0;
    for (std::uint32_t i = 0; i < sps.refFramesInPocCycle; ++i)
      cycleDelta += sps.offsetForRefFrame[i];
    // Example: one cycle offset of 2 and abs 3 give cycles 2 and inCycle 0, so expected is 2 * 2 +
    // 2 = 6.
    const std::int64_t cycles = (abs - 1) / sps.refFramesInPocCycle;
    const std::int64_t inCycle = (abs - 1) % sps.refFramesInPocCycle;
    expected = cycles * cycleDelta;
    for (std::int64_t i = 0; i <= inCycle; ++i) expected += sps.offsetForRefFrame[i];
  }
  if (s.nalRefIdc == 0) expected += sps.offsetForNonRefPic;
  const std::int64_t top = expected + s.deltaPoc[0];
  const std::int64_t bottom = top + sps.offsetForTopToBottomField + s.deltaPoc[1];
  // A field picture takes its own field's count; a frame takes the smaller of the two.
  return heldToRange(s.fieldPic ? (s.bottomField ? bottom : top) : std::min(top, bottom));
}

}  // namespace quillion::corvel
