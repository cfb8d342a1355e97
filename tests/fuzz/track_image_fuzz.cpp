// SPDX-License-Identifier: GPL-2.0-or-later
// Blocks read from a disc's track: the form and signature checks look at any bytes without
// reading past them, and reducing a file of Mode 2 blocks keeps exactly the 2048 bytes after
// each whole block's subheader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "services/track_image.h"

using quillion::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (const std::uint32_t blockSize : {2048u, 2336u, 2352u}) {
    const auto blocks = static_cast<std::uint32_t>(size / blockSize);
    (void)quillion::hasHFSBaseHeader(bytes, blockSize, blocks);
    (void)quillion::hasHFSBaseHeader(bytes, blockSize, blocks + 3);  // a count past the data
  }
  const bool form2 = quillion::hasMode2Form2Blocks(bytes, static_cast<std::uint32_t>(size / 2336 + 2));
  bool seen = false;
  for (std::size_t b = 0; b * 2336 + 2 < size; ++b) seen = seen || (data[b * 2336 + 2] & 0x20);
  check(form2 == seen, "the form 2 bit of a block read differently");

  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("track-image-fuzz-" + std::to_string(::getpid()));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  check(quillion::convertFileFrom2336To2048(path), "a writable file was not converted");
  const std::size_t whole = size / 2336;
  check(std::filesystem::file_size(path) == whole * 2048, "the converted length");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> kept(whole * 2048);
  in.read(kept.data(), static_cast<std::streamsize>(kept.size()));
  for (std::size_t b = 0; b < whole; ++b)
    check(std::memcmp(kept.data() + b * 2048, data + b * 2336 + 8, 2048) == 0,
          "a block's user data changed");
  in.close();
  std::filesystem::remove(path);
  return 0;
}
