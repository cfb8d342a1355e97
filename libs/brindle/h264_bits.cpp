// SPDX-License-Identifier: GPL-2.0-or-later
#include "h264_bits.h"

#include "session.h"
#include "stream_parser.h"

namespace quillion::brindle {
namespace h264_bits_detail {

void dropEmulationPrevention(mpeg_in_info* session) {
  stream_parser* p = &session->priv->video;
  // Acts only at a byte boundary with at least 24 bits in the window, when its top three bytes are
  // 00 00 03; otherwise the window is left untouched.
  if (!Is_Byte_Aligned(p) || p->bit_count < 24 || (p->window >> 8) != 0x000003u) return;
  // Zeroing the second-lowest byte turns 00 00 03 xx into 00 00 00 xx, so the skip below leaves 00
  // 00 xx in the top bytes.
  p->window &= 0xFFFF00FFu;
  Skip_Bits(session, p, 8);
  // The window now shows 00 00 before the byte that followed the 03: should that byte be 01,
  // a start code search must not take the three for one.
  h264_context& c = session->priv->h264;
  c.emulation_dropped = 1;
  // Ep_False_Start_Code compares against this position to know whether the window still stands
  // just after the dropped byte.
  c.emulation_next_position = p->byte_positions[2];
}

std::uint32_t memoryPeekBits(mpeg_in_info* session, std::uint32_t n) {
  return Rbsp_Peek_Bits(&session->priv->h264.unit, n);
}

std::uint32_t memoryReadBit(mpeg_in_info* session) {
  return Rbsp_Read_Bit(&session->priv->h264.unit);
}

std::uint32_t memoryReadBits(mpeg_in_info* session, std::int32_t n) {
  return Rbsp_Read_Bits(&session->priv->h264.unit, n);
}

}  // namespace h264_bits_detail

using namespace h264_bits_detail;

std::uint32_t Ep_Peek_Bits(mpeg_in_info* session, std::uint32_t n) {
  dropEmulationPrevention(session);
  return Peek_Bits(&session->priv->video, n);
}

std::uint32_t Ep_Read_Bit(mpeg_in_info* session) {
  dropEmulationPrevention(session);
  return Read_Bit(session, &session->priv->video);
}

// Reads bit by bit so that an emulation-prevention byte inside the field is still dropped; bits
// 1,0,1 give 5, and an n of zero or less gives 0.
std::uint32_t Ep_Read_Bits(mpeg_in_info* session, std::int32_t n) {
  std::uint32_t value = 0;
  for (std::int32_t i = 0; i < n; ++i) value = value << 1 | Ep_Read_Bit(session);
  return value;
}

void Use_Stream_Bits(mpeg_in_info* session) {
  h264_context& c = session->priv->h264;
  c.peek_bits = Ep_Peek_Bits;
  c.read_bit = Ep_Read_Bit;
  c.read_bits = Ep_Read_Bits;
}

void Use_Memory_Bits(mpeg_in_info* session, const std::uint8_t* data, std::uint32_t size) {
  h264_context& c = session->priv->h264;
  // Each call re-initialises the memory unit, so the previous copy's read position is lost.
  Rbsp_Init(&c.unit, data, size);
  c.peek_bits = memoryPeekBits;
  c.read_bit = memoryReadBit;
  c.read_bits = memoryReadBits;
}

bool H264_Bits_Ended(const mpeg_in_info* session) {
  const h264_context& c = session->priv->h264;
  // The installed read_bit pointer tells which source is active.
  if (c.read_bit == Ep_Read_Bit) {
    const stream_parser& p = session->priv->video;
    // A stream error ends the bits at once; an end flag ends them only once no buffered bit
    // remains.
    return p.error != 0 || (p.end_flag != 0 && p.bit_count <= 0);
  }
  return c.unit.end_flag != 0 && c.unit.bit_count == 0;
}

bool Ep_False_Start_Code(const mpeg_in_info* session) {
  const h264_context& c = session->priv->h264;
  const stream_parser& p = session->priv->video;
  return c.emulation_dropped != 0 && p.byte_positions[2] == c.emulation_next_position &&
         (p.window >> 8) == 1u;
}

bool H264_Start_Code_Ahead(const mpeg_in_info* session) {
  const h264_context& c = session->priv->h264;
  if (c.read_bit != Ep_Read_Bit) return false;
  const stream_parser& p = session->priv->video;
  if (!Is_Byte_Aligned(&p)) return false;
  // A window of exactly 00 00 00 01 is a four-byte start code and needs no false-start check.
  if (p.window == 1u) return true;
  return (p.window >> 8) == 1u && !Ep_False_Start_Code(session);
}

}  // namespace quillion::brindle
