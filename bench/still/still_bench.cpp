// SPDX-License-Identifier: GPL-2.0-or-later
// Makes one menu still of a picture as the application makes a page's: one second, PAL,
// through MPEG_Encode_StillPicture (Jentle's encoder into Corvel's multiplexer). The picture
// is raw B, G, R, A of the size given. Prints the still's bytes and the time it took.
//   still_bench <vcd|svcd> <width> <height> <picture.bgra> <still.mpg>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DPMs/vcd/mpeg_still.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <vcd|svcd> <width> <height> <picture.bgra> <still.mpg>\n",
                 argv[0]);
    return 2;
  }
  // The encoder is found in the build's frameworks folder unless the caller names another.
  (void)::setenv("QUILLION_FRAMEWORK_PATH", FRAMEWORK_FOLDER, 0);
  const int kind = std::string(argv[1]) == "vcd" ? 1 : 2;
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  std::ifstream in(argv[4], std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  if (width <= 0 || height <= 0 || bytes.size() != std::size_t(width) * std::size_t(height) * 4) {
    std::fprintf(stderr, "%s is not a %dx%d B, G, R, A picture\n", argv[4], width, height);
    return 1;
  }
  std::vector<std::uint32_t> pixels(bytes.size() / 4);
  std::memcpy(pixels.data(), bytes.data(), bytes.size());

  const auto start = std::chrono::steady_clock::now();
  const int result = quillion::vcd::MPEG_Encode_StillPicture(argv[5], pixels.data(), 1.0, kind,
                                                             false, width, height);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result != 0) {
    std::fprintf(stderr, "the still could not be made\n");
    return 1;
  }
  std::ifstream out(argv[5], std::ios::binary | std::ios::ate);
  std::printf("%lld bytes in %.3f s\n", static_cast<long long>(out.tellg()), seconds);
  return 0;
}
