// SPDX-License-Identifier: GPL-2.0-or-later
// For each file: the index-mode open (a scan of every picture and audio frame), then its
// indexes saved beside it, and the time of reopening it from those index files (entries read
// from the files on demand, and loaded whole) and from the session cache (an open by name of a
// file opened by name before); best of five runs each, and each reopen's speed-up over the
// scan. The frameworks come from QUILLION_FRAMEWORK_PATH.
//   brindle_index_bench FILE ...      the table
//   brindle_index_bench --save FILE   one index-mode open of FILE with its index files saved
//                                     beside it (FILE less its extension, .vdx and .adx), for
//                                     timing the whole process from outside; prints the counts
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
  unsigned long long samples = 0;
};

mpeg_in_info* newSession() {
  mpeg_in_info* r = mpegInNew(nullptr, nullptr);
  if (r) r->fourcc = MPEG_IN_FOURCC_BGRA;
  return r;
}

template <typename Open>
Outcome timed(Open open) {
  Outcome out;
  mpeg_in_info* r = newSession();
  if (!r) return out;
  const auto start = Clock::now();
  if (open(r) == 0) {
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    out.frames = r->frame_count;
    out.samples = r->audio_samples;
  }
  mpegInFree(r);
  return out;
}

template <typename Open>
Outcome best(Open open) {
  Outcome b;
  for (int i = 0; i < 5; ++i) {
    const Outcome o = timed(open);
    if (o.seconds >= 0 && (b.seconds < 0 || o.seconds < b.seconds)) b = o;
  }
  return b;
}

void print(const char* file, const char* task, const Outcome& o, double scan) {
  std::printf("%-28s %-14s %7d %10llu %10.4f %9.1f\n", file, task, o.frames, o.samples, o.seconds,
              o.seconds > 0 ? scan / o.seconds : 0.0);
}

// The index files of one index-mode scan, saved; 0 when both were written.
int saveIndexes(const std::string& path, const std::string& audio, const std::string& video,
                Outcome* counts) {
  mpeg_in_info* saver = newSession();
  if (!saver) return 1;
  saver->quick_scan = 0;
  int status = 1;
  if (mpegInOpen(saver, path.c_str()) == 0 &&
      mpegInSaveIdx(saver, saver->audio_available ? audio.c_str() : "", video.c_str()) == 0) {
    status = 0;
    if (counts) {
      counts->frames = saver->frame_count;
      counts->samples = saver->audio_samples;
    }
  }
  mpegInFree(saver);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--save") {
    const std::string path = argv[2];
    const std::string stem = path.substr(0, path.rfind('.'));
    Outcome counts;
    const int status = saveIndexes(path, stem + ".adx", stem + ".vdx", &counts);
    std::printf("%s: %d frames, %llu audio samples\n", argv[2], counts.frames, counts.samples);
    return status;
  }
  std::printf("%-28s %-14s %7s %10s %10s %9s\n", "file", "open", "frames", "samples", "seconds",
              "speed-up");
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const std::string stem = path.substr(0, path.rfind('.'));
    const std::string video = stem + ".vdx", audio = stem + ".adx";
    const Outcome scan = best([&](mpeg_in_info* r) {
      r->quick_scan = 0;
      return mpegInOpen(r, path.c_str());
    });
    // The indexes of one more scan, saved.
    if (saveIndexes(path, audio, video, nullptr) != 0) {
      std::fprintf(stderr, "%s: no index files\n", argv[i]);
      status = 1;
    }
    print(argv[i], "index scan", scan, scan.seconds);
    for (const int load : {0, 1}) {
      const Outcome reopened = best([&](mpeg_in_info* r) {
        r->file_name = path.c_str();
        return mpegInOpenMPEGIdx(r, audio.c_str(), video.c_str(), load);
      });
      print(argv[i], load ? "index, loaded" : "index files", reopened, scan.seconds);
    }
    // The first open by name scans (quickly) and fills a slot; the timed ones are reopens.
    (void)timed([&](mpeg_in_info* r) {
      r->file_name = path.c_str();
      return mpegInOpenMPEG(r);
    });
    const Outcome cached = best([&](mpeg_in_info* r) {
      r->file_name = path.c_str();
      return mpegInOpenMPEG(r);
    });
    print(argv[i], "cache", cached, scan.seconds);
  }
  return status;
}
