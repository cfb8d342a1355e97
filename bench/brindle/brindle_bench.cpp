// SPDX-License-Identifier: GPL-2.0-or-later
// For each file: the index-mode open of Brindle beside `ffprobe -count_packets` on its video,
// the same for reading every coded picture GOP by GOP,
// and a thumbnail (quick open, seek to the middle frame, BGRA) beside
// `ffmpeg -ss T -i file -frames:v 1` to BGRA; best of three runs each. The frameworks come
// from QUILLION_FRAMEWORK_PATH.
//   brindle_bench FILE ...          the table
//   brindle_bench --once TASK FILE  one run of one task (index, coded or thumbnail), for timing
//                                   the whole process from outside; prints what it found
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brindle.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  double seconds = -1;
  int frames = 0;
  double rate = 0;
};

Outcome indexOpen(const char* path) {
  Outcome out;
  const auto start = Clock::now();
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  if (!r) return out;
  r->quick_scan = 0;
  r->fourcc = MPEG_IN_FOURCC_BGRA;
  if (mpegInOpen(r, path) == 0) {
    out.frames = r->frame_count;
    out.rate = r->display_rate;
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  mpegInFree(r);
  return out;
}

// A quick open (BGRA output) and then `work`, timed together; work answers the frames it
// handled, or -1 when it failed.
template <typename Work>
Outcome quickOpenThen(const char* path, Work work) {
  Outcome out;
  const auto start = Clock::now();
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  if (!r) return out;
  r->fourcc = MPEG_IN_FOURCC_BGRA;
  if (mpegInOpen(r, path) == 0) {
    out.frames = work(r);
    out.rate = r->display_rate;
    if (out.frames >= 0) out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  mpegInFree(r);
  return out;
}

Outcome thumbnail(const char* path) {
  return quickOpenThen(path, [](mpeg_in_info* r) {
    return mpegInSeekFrame(r, r->frame_count / 2) == 0 ? r->frame_count : -1;
  });
}

// Every coded picture of the file in decode order, read GOP by GOP.
Outcome codedFrames(const char* path) {
  return quickOpenThen(path, [](mpeg_in_info* r) {
    int frames = 0;
    while (mpegInGetNextCodedFrame(r) == 0) ++frames;
    return frames;
  });
}

double timeCommand(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Run>
Outcome best(Run run, const char* path) {
  Outcome b;
  for (int i = 0; i < 3; ++i) {
    const Outcome o = run(path);
    if (o.seconds >= 0 && (b.seconds < 0 || o.seconds < b.seconds)) b = o;
  }
  return b;
}

double bestCommand(const std::string& command) {
  double b = -1;
  for (int i = 0; i < 3; ++i) {
    const double t = timeCommand(command);
    if (t >= 0 && (b < 0 || t < b)) b = t;
  }
  return b;
}

}  // namespace

// One task, once: its answers on one line, for comparing builds.
int once(const std::string& task, const char* path) {
  Outcome o;
  if (task == "index") {
    o = indexOpen(path);
  } else if (task == "coded") {
    o = codedFrames(path);
  } else if (task == "thumbnail") {
    o = thumbnail(path);
  } else {
    std::fprintf(stderr, "unknown task %s\n", task.c_str());
    return 2;
  }
  std::printf("%s %s: %d frames at %.3f/s\n", task.c_str(), path, o.frames, o.rate);
  return o.seconds >= 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--once") return once(argv[2], argv[3]);
  std::printf("%-32s %-10s %8s %10s %10s %8s\n", "file", "task", "frames", "brindle s", "ffmpeg s",
              "ratio");
  for (int i = 1; i < argc; ++i) {
    const std::string quoted = std::string("'") + argv[i] + "'";
    const Outcome index = best(indexOpen, argv[i]);
    const double probe = bestCommand(
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
        "stream=nb_read_packets -of csv=p=0 " + quoted + " > /dev/null");
    std::printf("%-32s %-10s %8d %10.3f %10.3f %8.2f\n", argv[i], "index", index.frames,
                index.seconds, probe, probe > 0 ? index.seconds / probe : 0.0);
    const Outcome coded = best(codedFrames, argv[i]);
    std::printf("%-32s %-10s %8d %10.3f %10.3f %8.2f\n", argv[i], "coded", coded.frames,
                coded.seconds, probe, probe > 0 ? coded.seconds / probe : 0.0);
    const Outcome thumb = best(thumbnail, argv[i]);
    const double middle = thumb.rate > 0 ? (thumb.frames / 2) / thumb.rate : 0.0;
    char seek[32];
    std::snprintf(seek, sizeof seek, "%.3f", middle);
    const double still = bestCommand(std::string("ffmpeg -nostdin -v error -ss ") + seek + " -i " +
                                     quoted + " -frames:v 1 -pix_fmt bgra -f rawvideo -y /dev/null");
    std::printf("%-32s %-10s %8d %10.3f %10.3f %8.2f\n", argv[i], "thumbnail", thumb.frames,
                thumb.seconds, still, still > 0 ? thumb.seconds / still : 0.0);
  }
  return 0;
}
