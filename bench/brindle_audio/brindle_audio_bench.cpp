// SPDX-License-Identifier: GPL-2.0-or-later
// For each file: the index-mode open of Brindle with audio decoding beside
// `ffprobe -count_packets` on its audio (best of three runs each), then 1,000 seeks to random
// samples of the open session, each delivering 1,152 samples. The frameworks come from
// QUILLION_FRAMEWORK_PATH.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "brindle.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// An index-mode open; the seconds it took (-1 when it failed), the session left open in `out`.
double indexOpen(const char* path, mpeg_in_info*& out) {
  const auto start = Clock::now();
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  if (!r) return -1;
  r->quick_scan = 0;
  r->options = 4;
  if (mpegInOpen(r, path) != 0 || !r->audio_available) {
    mpegInFree(r);
    return -1;
  }
  const double took = seconds(start);
  out = r;
  return took;
}

double bestCommand(const std::string& command) {
  double b = -1;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    const double t = seconds(start);
    if (b < 0 || t < b) b = t;
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%-32s %-12s %10s %10s %10s %8s\n", "file", "task", "samples", "brindle s",
              "ffprobe s", "ratio");
  for (int i = 1; i < argc; ++i) {
    double open = -1;
    mpeg_in_info* kept = nullptr;
    for (int run = 0; run < 3; ++run) {
      mpeg_in_info* r = nullptr;
      const double t = indexOpen(argv[i], r);
      if (t < 0) break;
      if (open < 0 || t < open) open = t;
      if (kept) mpegInFree(kept);
      kept = r;
    }
    if (!kept) {
      std::printf("%-32s could not be opened with audio\n", argv[i]);
      continue;
    }
    const std::string quoted = std::string("'") + argv[i] + "'";
    const double probe = bestCommand(
        "ffprobe -v error -select_streams a:0 -count_packets -show_entries "
        "stream=nb_read_packets -of csv=p=0 " + quoted + " > /dev/null");
    const auto total = static_cast<unsigned long long>(kept->audio_samples);
    std::printf("%-32s %-12s %10llu %10.3f %10.3f %8.2f\n", argv[i], "index open", total, open,
                probe, probe > 0 ? open / probe : 0.0);
    std::vector<std::uint8_t> buffer(1152 * 8);
    std::mt19937_64 random(7);
    int failed = 0;
    const auto start = Clock::now();
    for (int n = 0; n < 1000; ++n) {
      const std::uint64_t sample = total > 1152 ? random() % (total - 1152) : 0;
      if (mpegInSeekSample64(kept, buffer.data(), static_cast<std::uint32_t>(sample),
                             static_cast<std::uint32_t>(sample >> 32), 1152) != 1152)
        ++failed;
    }
    std::printf("%-32s %-12s %10d %10.3f %10s %8s (%d failed)\n", argv[i], "1000 seeks", 1000,
                seconds(start), "-", "-", failed);
    mpegInFree(kept);
  }
  return 0;
}
