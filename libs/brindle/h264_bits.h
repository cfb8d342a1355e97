// SPDX-License-Identifier: GPL-2.0-or-later
// The bit sources of the H.264 header parsers. The same parsers read a NAL unit either where
// it lies in the video stream, while the header search walks the stream, or from a copy in
// memory, when the GOP reader has collected the unit; both drop emulation-prevention bytes
// as the bits are read. Installing a source puts its three operations into the session's
// h264_context, where the parsers call them.
#pragma once

#include <cstdint>

struct mpeg_in_info;

namespace quillion::brindle {

// On the video stream parser, without copying the unit: when the parser is byte-aligned and
// the next 24 bits are 00 00 03, the 03 is cleared in the window and the first zero byte
// consumed, so the window goes on 00 00 and the byte after the 03. Ep_Read_Bits reads n
// single bits, most significant first.
std::uint32_t Ep_Peek_Bits(mpeg_in_info* session, std::uint32_t n);
std::uint32_t Ep_Read_Bit(mpeg_in_info* session);
std::uint32_t Ep_Read_Bits(mpeg_in_info* session, std::int32_t n);

// The parsers read the unit at the video stream parser's position.
void Use_Stream_Bits(mpeg_in_info* session);
// The parsers read `size` bytes at `data`, a unit's payload held in memory.
void Use_Memory_Bits(mpeg_in_info* session, const std::uint8_t* data, std::uint32_t size);
// No bit is left in the installed source: the memory copy is used up, or the stream has
// ended or failed.
bool H264_Bits_Ended(const mpeg_in_info* session);
// The stream source stands at the next unit's start code (00 00 01 or 00 00 00 01), and not
// at the zero bytes that an emulation-prevention byte separated from a following 01. Never
// true for the memory source, which holds one unit.
bool H264_Start_Code_Ahead(const mpeg_in_info* session);
// The stream parser's window shows 00 00 01 only because an emulation-prevention byte was
// dropped before the 01: no start code is there.
bool Ep_False_Start_Code(const mpeg_in_info* session);

}  // namespace quillion::brindle
