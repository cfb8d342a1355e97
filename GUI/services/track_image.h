// SPDX-License-Identifier: GPL-2.0-or-later
// What a copied track's blocks say of themselves, and the files made of them: the form of Mode 2
// blocks, the signatures of a volume a later track may hold, and the reduction of Mode 2 blocks
// to their user data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace quillion {

// True when any 2336-byte block has the form 2 bit (20h) in its submode byte (byte 2).
bool hasMode2Form2Blocks(std::span<const std::uint8_t> data, std::uint32_t blocks);
// True when the user data (from byte 8 of 2336-byte blocks, else byte 0) starts with a
// partition map's "ER" or has an HFS Plus ("H+") or HFS ("BD") volume header at 1024.
bool hasHFSBaseHeader(std::span<const std::uint8_t> data, std::uint32_t blockSize,
                      std::uint32_t blocks);
// Reduces a file of 2336-byte blocks to their 2048 bytes after the 8-byte subheader, in place.
// False when the file cannot be opened or written.
bool convertFileFrom2336To2048(const std::filesystem::path& path);

}  // namespace quillion
