// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the movies given as a Video CD or Super Video CD to an image file through the flat
// burn API, as an interface runs it: each movie scanned as the burn's sizing scans it (with the
// file it read and the digest of its packs), then one reader and one writer thread. Prints the
// time of each step. With "menu", the menu's stills come from ffmpeg (one colour a page), as the
// tests make them: the application's own page drawing and encoder are not part of this measure.
//   vcd_bench <vcd|svcd> <image> [menu] <movie.mpg>...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DPMs/vcd/vcd_menu_still.h"
#include "quillion/FS.h"
#include "quillion/MU.h"
#include "run_support.h"

namespace fs = std::filesystem;
using namespace quillion::test;

namespace {

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool colourStill(const quillion::vcd::MenuPage& page, const std::string& path, std::string&) {
  const std::string command =
      std::string("ffmpeg -v error -y -f lavfi -i color=c=") +
      (page.highlight == quillion::vcd::Highlight::Yellow ? "yellow" : "red") +
      (page.videoCD ? ":s=352x288" : ":s=480x576") + ":r=25:d=1 -an -target " +
      (page.videoCD ? "pal-vcd " : "pal-svcd ") + path;
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <vcd|svcd> <image> [menu] <movie.mpg>...\n", argv[0]);
    return 2;
  }
  const bool videoCD = std::string(argv[1]) == "vcd";
  const bool menu = std::string(argv[3]) == "menu";
  const int firstMovie = menu ? 4 : 3;
  if (menu) (void)quillion::vcd::setStillMaker(colourStill);

  const auto t0 = std::chrono::steady_clock::now();
  FS_List* list = initList();
  (void)SetListTitle(list, "BENCH");
  std::vector<std::uint8_t*> tables;
  for (int i = firstMovie; i < argc; ++i) {
    auto* user = static_cast<VideoNodeInfo*>(std::calloc(1, sizeof(VideoNodeInfo)));
    MU_Handle* handle = MU_Init(argv[i]);
    user->scannedFile = MU_FileNow(handle);
    const bool scanned = handle && MU_FullParse(handle, &user->info, nullptr, nullptr);
    user->scannedFile.packsDigested =
        MU_ScannedPacksDigest(handle, &user->scannedFile.packsDigest) ? 1 : 0;
    MU_Term(handle);
    if (!scanned) {
      std::fprintf(stderr, "cannot scan %s\n", argv[i]);
      return 1;
    }
    tables.push_back(user->info.iFrameTable);
    FS_Node* node = initNode(argv[i], fs::path(argv[i]).stem().c_str(), nullptr, false);
    SetUserData(node, user);
    if (AppendItem(list, node) != kNoErr) return 1;
  }

  const auto t1 = std::chrono::steady_clock::now();
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = BP_Create(
      BP_MakeJobCode(videoCD ? kBP_KindVCDMovie : kBP_KindSVCDMovie, kBP_RouteLayoutToImage),
      &shared, 1);
  EngineStatus status = BP_SetVideoList(job, list);
  if (status == kNoErr) status = BP_SetCreateMenu4VCD(job, menu);
  if (status == kNoErr) status = BP_SetDstImageFilePath(job, argv[2], kBP_DstNativeImage);
  if (status == kNoErr) status = BP_SetThreadCreatorCallback(job, TestThreads::create);
  if (status == kNoErr) status = BP_SetDstDevice(job, kBP_NativeImageWriter);
  if (status == kNoErr) status = BP_PrepareBurn(job, nullptr, nullptr);
  const auto t2 = std::chrono::steady_clock::now();
  if (status == kNoErr) status = BP_Burn(job);
  const bool joined = TestThreads::instance().join(std::chrono::seconds(3600));
  const auto t3 = std::chrono::steady_clock::now();

  const bool ok = status == kNoErr && joined && shared->readErrorCode == 0 &&
                  shared->writers[0].errorCode == 0;
  const std::uint64_t bytes = fs::exists(argv[2]) ? fs::file_size(argv[2]) : 0;
  std::printf("movies %d  image %.1f MB\n", argc - firstMovie, bytes / 1e6);
  std::printf("scan %.3f s  prepare %.3f s  burn %.3f s  total %.3f s  %s\n", seconds(t1 - t0),
              seconds(t2 - t1), seconds(t3 - t2), seconds(t3 - t0), ok ? "ok" : "FAILED");
  if (!ok) std::printf("status %d read %d write %d\n", status, shared->readErrorCode.load(),
                       shared->writers[0].errorCode.load());
  (void)BP_Delete(job);
  termList(list);
  for (std::uint8_t* t : tables) std::free(t);
  return ok ? 0 : 1;
}
