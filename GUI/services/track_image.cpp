// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/track_image.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace quillion {

namespace {

// 2336 is the size of a Mode 2 block as read; 2048 of its bytes are user data, starting after an
// 8-byte subheader.
constexpr std::uint32_t kMode2Bytes = 2336;
constexpr std::uint32_t kUserBytes = 2048;
constexpr std::uint32_t kSubheaderBytes = 8;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

bool writeAll(std::FILE* f, const void* data, std::size_t bytes) {
  return std::fwrite(data, 1, bytes, f) == bytes && std::fflush(f) == 0;
}

}  // namespace

// Block b's submode byte sits at b * 2336 + 2; block 3, for example, is checked at byte 7010. The
// offset is 64-bit so the product cannot wrap. The loop stops at the end of `data`, so a span
// shorter than `blocks` is checked only as far as it reaches.
bool hasMode2Form2Blocks(std::span<const std::uint8_t> data, std::uint32_t blocks) {
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const std::uint64_t at = b * kMode2Bytes + 2;
    if (at >= data.size()) break;
    if (data[at] & 0x20) return true;
  }
  return false;
}

bool hasHFSBaseHeader(std::span<const std::uint8_t> data, std::uint32_t blockSize,
                      std::uint32_t blocks) {
  if (blocks == 0 || data.empty()) return false;
  // For 2336-byte blocks the signatures are looked for after the subheader: "ER" at byte 8, and
  // "H+" or "BD" at byte 1032. `twoAt` answers false when both bytes are not inside `data`.
  const std::size_t base = blockSize == kMode2Bytes ? kSubheaderBytes : 0;
  const auto twoAt = [&data](std::size_t at, char a, char b) {
    return at + 1 < data.size() && data[at] == static_cast<std::uint8_t>(a) &&
           data[at + 1] == static_cast<std::uint8_t>(b);
  };
  return twoAt(base, 'E', 'R') || twoAt(base + 1024, 'H', '+') || twoAt(base + 1024, 'B', 'D');
}

// Converts in place, 64 blocks per run: a run is read from converted * 2336 and written back at
// converted * 2048. Because the write position never passes the read position, no unread block is
// overwritten. After the first run, the next read starts at 149504 and its write at 131072.
bool convertFileFrom2336To2048(const std::filesystem::path& path) {
  const File f(std::fopen(path.c_str(), "r+b"));
  if (!f) return false;
  constexpr std::uint32_t kRun = 64;
  std::vector<std::uint8_t> in(std::size_t{kRun} * kMode2Bytes), out(std::size_t{kRun} * kUserBytes);
  std::uint64_t converted = 0;
  for (;;) {
    // Stdio needs a seek between reading and writing on an update stream, so both positions are
    // set again on every pass.
    if (std::fseek(f.get(), static_cast<long>(converted * kMode2Bytes), SEEK_SET) != 0) return false;
    const std::size_t got = std::fread(in.data(), 1, in.size(), f.get());
    const std::size_t whole = got / kMode2Bytes;
    if (whole == 0) break;  // less than one block ends it
    for (std::size_t b = 0; b < whole; ++b)
      std::memcpy(&out[b * kUserBytes], &in[b * kMode2Bytes + kSubheaderBytes], kUserBytes);
    if (std::fseek(f.get(), static_cast<long>(converted * kUserBytes), SEEK_SET) != 0 ||
        !writeAll(f.get(), out.data(), whole * kUserBytes))
      return false;
    converted += whole;
    // A short run means the file ended. Trailing bytes that are less than a whole block are
    // dropped.
    if (whole < kRun) break;
  }
  std::error_code ec;
  // Cuts the file to the converted length, removing the stale 2336-byte tail left after the last
  // write.
  std::filesystem::resize_file(path, converted * kUserBytes, ec);
  return !ec;
}

}  // namespace quillion
