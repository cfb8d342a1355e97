// SPDX-License-Identifier: GPL-2.0-or-later
// Copies of bin/cue and plain disk images to emulated CD recorders, track at once and session
// at once, and to native images, read back sector by sector from what each drive recorded (its
// disc dumped as a bin/cue, its table of contents read by cd-info) or the image holds: every
// sector of every track is there, with the pregaps a bin holds; a part sector at an image's
// end is copied, completed with zeros; and copies no drive or image file could take are
// refused before anything is written.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "device_environment.h"
#include "disc_readers.h"
#include "quillion/BP.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"
#include "quillion/drive_ref.h"
#include "run_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace quillion::test;
using quillion::emu::DeviceEnvironment;
using quillion::emu::EmulatedDrive;
using quillion::emu::Medium;

namespace {

constexpr std::size_t kSector = 2352;

// An audio track of a bin/cue: its blocks, and the pregap the bin holds before it (INDEX 00
// to INDEX 01): `quiet` blocks of silence, `audible` blocks of sound, the rest silence. Of
// track 1's pregap, which begins the bin, the cue may leave the first `unmarked` blocks before
// its INDEX 00, or give it no INDEX 00 at all when that is the whole pregap.
struct CueTrack {
  std::uint32_t blocks;
  std::uint32_t pregap = 0;
  std::uint32_t audible = 0;
  std::uint32_t quiet = 0;
  std::uint32_t unmarked = 0;

  // Whether the bin holds sound in the blocks the cue leaves before its INDEX 00.
  bool soundUnmarked() const { return audible != 0 && quiet < unmarked; }
};

std::string msf(std::uint32_t lba) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", lba / 4500, lba / 75 % 60, lba % 75);
  return text;
}

// A bin/cue pair of audio tracks, each track's samples and the sound of its pregap kept as the
// bytes a copy must show. The bin begins with track 1's pregap, as a disc's first block (a
// hidden track before track 1 lies there). The blocks of silence the cue leaves before track
// 1's INDEX 00 are the disc's own pregap: a copy at once keeps every other address of the bin.
struct BinCue {
  BinCue(const fs::path& folder, const std::vector<CueTrack>& layout) : tracks(layout) {
    fs::create_directories(folder);
    cue = folder / "source.cue";
    std::string text = "FILE \"source.bin\" BINARY\n";
    const std::uint32_t left = tracks[0].soundUnmarked() ? 0 : tracks[0].unmarked;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
      const CueTrack& t = tracks[k];
      const auto lba = static_cast<std::uint32_t>(bin.size() / kSector);
      char line[48];
      std::snprintf(line, sizeof line, "  TRACK %02zu AUDIO\n", k + 1);
      text += line;
      if (t.pregap > t.unmarked) text += "    INDEX 00 " + msf(lba + t.unmarked) + "\n";
      text += "    INDEX 01 " + msf(lba + t.pregap) + "\n";
      sound.push_back(
          patternBytes(std::size_t{t.audible} * kSector, static_cast<unsigned>(50 + k)));
      samples.push_back(
          patternBytes(std::size_t{t.blocks} * kSector, static_cast<unsigned>(k + 1)));
      bin += std::string(std::size_t{t.quiet} * kSector, '\0') + sound.back() +
             std::string(std::size_t{t.pregap - t.quiet - t.audible} * kSector, '\0') +
             samples.back();
      starts.push_back(lba + t.pregap - left);
    }
    writeFile(folder / "source.bin", bin);
    writeFile(cue, text);
  }

  std::vector<CueTrack> tracks;
  fs::path cue;
  std::string bin;
  std::vector<std::string> sound;     // per track, the sound of its pregap
  std::vector<std::string> samples;   // per track, from INDEX 01 to its end
  std::vector<std::uint32_t> starts;  // INDEX 01 of each track on a copy at once
};

struct ReadBack {
  std::string bin;
  std::vector<std::uint32_t> starts;  // each track's and the lead-out's, as cd-info reads them
};

// A native image's audio tracks as a disc holds them, each at its start, read as the image's
// header lays them out: the track count at byte 10,108, then a record of 842 bytes a track
// giving its block size (at 282), start block (720), data length (724) and data offset (732).
ReadBack readNativeImage(const fs::path& image) {
  const std::string bytes = readText(image);
  constexpr std::size_t kHeaderBytes = 93'774, kTracksAt = 10'110, kRecordBytes = 842;
  const auto number = [&](std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width; i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  ReadBack copy;
  if (bytes.size() < kHeaderBytes) return copy;
  for (std::size_t k = 0; k < number(kTracksAt - 2, 2); ++k) {
    const std::size_t record = kTracksAt + k * kRecordBytes;
    const std::uint64_t start = number(record + 720, 4), length = number(record + 724, 8),
                        offset = number(record + 732, 8);
    if (number(record + 282, 4) != kSector || offset + length > bytes.size()) return {};
    copy.bin.resize(std::max<std::size_t>(copy.bin.size(), start * kSector + length), '\0');
    copy.bin.replace(start * kSector, length, bytes, offset, length);
    copy.starts.push_back(static_cast<std::uint32_t>(start));
  }
  copy.starts.push_back(static_cast<std::uint32_t>(copy.bin.size() / kSector));
  return copy;
}

// Where track k's pregap sound and samples lie on a copy: the sound after the samples of the
// track before (as in the bin), the samples at the track's start. Track 1's pregap is its
// index 0 where the copy's track 1 starts where the bin's does; else the pregap's sound
// begins track 1, its samples after it. Byte offsets.
std::pair<std::size_t, std::size_t> placesOf(const ReadBack& copy, const BinCue& source,
                                             std::size_t k) {
  const CueTrack& t = source.tracks[k];
  if (k == 0) {
    const std::size_t lead = t.audible != 0 ? t.pregap - t.quiet : 0;
    const std::size_t start = copy.starts[0];
    const std::size_t samplesAt = (start == source.starts[0] ? start : start + lead) * kSector;
    return {samplesAt - lead * kSector, samplesAt};
  }
  const std::size_t soundAt =
      placesOf(copy, source, k - 1).second + source.samples[k - 1].size() + t.quiet * kSector;
  return {soundAt, std::size_t{copy.starts[k]} * kSector};
}

// Track k's pregap sound and samples as the copy holds them.
std::string soundOf(const ReadBack& copy, const BinCue& source, std::size_t k) {
  const auto [soundAt, samplesAt] = placesOf(copy, source, k);
  return copy.bin.substr(soundAt, source.sound[k].size()) +
         copy.bin.substr(samplesAt, source.samples[k].size());
}

// Every track of `source` on the copy, with the sound of its pregap; anything else on the
// copy is silence (run-outs, pauses, padding).
::testing::AssertionResult holdsEveryTrack(const ReadBack& copy, const BinCue& source) {
  if (copy.starts.size() != source.samples.size() + 1)
    return ::testing::AssertionFailure() << copy.starts.size() << " table entries";
  std::string rest = copy.bin;
  for (std::size_t k = 0; k < source.samples.size(); ++k) {
    const auto [soundAt, samplesAt] = placesOf(copy, source, k);
    for (const auto& [at, bytes] :
         {std::pair{soundAt, &source.sound[k]}, std::pair{samplesAt, &source.samples[k]}}) {
      if (copy.bin.size() < at + bytes->size() || copy.bin.compare(at, bytes->size(), *bytes) != 0)
        return ::testing::AssertionFailure() << "track " << k + 1 << " differs from its source";
      rest.replace(at, bytes->size(), bytes->size(), '\0');
    }
  }
  if (const std::size_t extra = rest.find_first_not_of('\0'); extra != std::string::npos)
    return ::testing::AssertionFailure() << "sound outside the tracks at block " << extra / kSector;
  return ::testing::AssertionSuccess();
}

// The blocks WRITE(10) carried to the drive.
std::uint32_t blocksWritten(const EmulatedDrive& drive) {
  std::uint32_t blocks = 0;
  for (const auto& c : drive.log())
    if (c.cdb.size() >= 9 && c.cdb[0] == 0x2A && c.status == 0) blocks += c.cdb[7] << 8 | c.cdb[8];
  return blocks;
}

bool sentAny(const EmulatedDrive& drive, std::uint8_t opcode) {
  for (const auto& c : drive.log())
    if (!c.cdb.empty() && c.cdb[0] == opcode) return true;
  return false;
}

// BP_Burn refused `job` for `source` alone, before anything reached `drive`: no thread was
// asked for, no block written, no track closed, and the record names the file.
void expectRefusedForTheSourceAlone(const DriveJob& job, const EmulatedDrive& drive,
                                    const fs::path& source) {
  EXPECT_EQ(BP_Burn(job.ref), kErrFileAccess);
  EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread: nothing is written";
  EXPECT_FALSE(sentAny(drive, 0x2A)) << "the disc is not spent";
  EXPECT_FALSE(sentAny(drive, 0x5D));
  std::vector<std::string> failed;
  EXPECT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
  EXPECT_EQ(failed, std::vector<std::string>{source.string()});
}

class ImageCopy : public ::testing::Test {
 protected:
  void SetUp() override { TestThreads::instance().reset(); }
  void TearDown() override { TestThreads::instance().reset(); }

  // The disc in `drive` as a bin and the table of contents cd-info reads from its cue.
  ReadBack readBack(EmulatedDrive& drive, const std::string& name) {
    const fs::path cue = DeviceEnvironment::dumpBinCue(drive, dir.path() / (name + "-read"));
    EXPECT_FALSE(cue.empty());
    fs::path bin = cue;
    bin.replace_extension(".bin");
    return {readText(bin), tocAddresses(cue)};
  }

  // A source of each kind a copy reads blocks from, in `folder`: a bin/cue of one audio track
  // of `blocks` raw sectors, a plain image of `blocks` 2048-byte blocks, and a native image of
  // a tree holding one file of `nativeFileBytes` bytes.
  struct CopySource {
    const char* drive;
    std::uint32_t kind;
    fs::path given;        // what the job is told to copy
    fs::path data;         // the file the blocks come from
    std::uint32_t blocks;  // for a plain image
  };
  static std::vector<CopySource> makeCopySources(const fs::path& folder, std::uint32_t blocks,
                                                 std::size_t nativeFileBytes) {
    fs::create_directories(folder);
    writeFile(folder / "disc.bin", patternBytes(std::size_t{blocks} * kSector, 9));
    writeFile(folder / "disc.cue",
              std::string("FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"));
    writeFile(folder / "plain.iso", patternBytes(std::size_t{blocks} * 2048, 10));
    writeFiles(folder / "tree", {{"big.bin", nativeFileBytes}});
    TreePtr tree = treeFromFolder(folder / "tree");
    ImageJob make(tree.get(), kBP_NativeImageWriter, folder / "source.wlt");
    EXPECT_EQ(make.burnAndWait(), kNoErr);
    EXPECT_EQ(make.shared->writers[0].errorCode, 0);
    return {{"bincue", 7, folder / "disc.cue", folder / "disc.bin", 0},
            {"plain", 2, folder / "plain.iso", folder / "plain.iso", blocks},
            {"native", 1, folder / "source.wlt", folder / "source.wlt", 0}};
  }

  // Copies the image at `path` (of image kind `kind`) to the recorder `destination`.
  static void setImageCopy(DriveJob& job, const fs::path& path, std::uint32_t kind,
                           std::uint32_t blocks, const char* destination, bool sao) {
    job.keep(BP_SetSrcImageFilePath(job.ref, path.c_str(), kind, blocks));
    job.keep(BP_SetSrcDevice(job.ref, kBP_NativeImageWriter));
    job.keep(BP_SetSAO(job.ref, sao));
    job.keep(BP_SetCloseDisc(job.ref, true));
    job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf(destination)));
  }

  // Copies the bin/cue at `cue` to a native image or an ISO image at `out`.
  static void setCueToImage(DriveJob& job, const fs::path& cue, const fs::path& out, bool native) {
    job.keep(BP_SetSrcImageFilePath(job.ref, cue.c_str(), 7, 0));
    job.keep(BP_SetSrcDevice(job.ref, kBP_NativeImageWriter));
    job.keep(BP_SetDstImageFilePath(job.ref, out.c_str(),
                                    native ? kBP_DstNativeImage : kBP_DstISOImage));
    job.keep(BP_SetDstDevice(job.ref, native ? kBP_NativeImageWriter : kBP_ISOImageWriter));
  }

  // A DVD recorder named `name` holding a blank DVD-R.
  std::shared_ptr<EmulatedDrive> plugBlankDvdR(const std::string& name) {
    constexpr std::uint32_t kDvdRBlocks = 2'298'496;
    auto drive = env.plug(name, "dvd-writer");
    drive->load(env.blankDisc(name, 0x11, kDvdRBlocks));
    return drive;
  }

  DeviceEnvironment env;
  TempDir dir;
};

struct CopyCase {
  const char* name;
  std::vector<CueTrack> tracks;
  std::vector<std::uint32_t> trackAtOnceStarts;  // where track at once puts the tracks
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

class BinCueCopies : public ImageCopy, public ::testing::WithParamInterface<CopyCase> {};

// Track at once the drive puts 2 run-out blocks and a pregap of its own between the tracks;
// session at once the copy keeps the bin's addresses; a native image keeps them but for track
// 1, which begins with the sound before it. Every copy holds the same sectors: each track
// whole, and its pregap as the bin holds it, sound and silence, sound the cue leaves before
// track 1's INDEX 00 (or INDEX 01) included; the log says where that sound went.
TEST_P(BinCueCopies, EveryCopyHoldsTheSameSectors) {
  QUILLION_REQUIRE_TOOL("cd-info");
  const CopyCase& c = GetParam();
  auto tao = env.plugBlankCDR("tao");
  auto sao = env.plugBlankCDR("sao");
  env.start();
  const BinCue source(dir.path() / "source", c.tracks);
  const fs::path image = dir.path() / "copy.wlt";
  struct Route {
    const char* name;  // the recorder's, or "image"
    bool atOnce;
    const char* firstSound;  // what the log says of the sound before track 1, or nothing
  };
  for (const Route& r :
       {Route{"tao", false, "a CD written track at once holds no pregap"},
        Route{"sao", true, nullptr}, Route{"image", false, "the image holds no pregap"}}) {
    SCOPED_TRACE(r.name);
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    if (std::string_view(r.name) == "image") {
      setCueToImage(job, source.cue, image, true);
    } else {
      setImageCopy(job, source.cue, 7, 0, r.name, r.atOnce);
    }
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
    const std::string log = job.log.text();
    const bool begun =
        r.firstSound != nullptr &&
        log.find(std::string("The pregap before track 1 holds sound (a hidden track): ") +
                 r.firstSound) != std::string::npos;
    EXPECT_EQ(begun, r.firstSound != nullptr && c.tracks[0].audible != 0) << log;
    const bool kept =
        log.find("The cue sheet puts the first " + std::to_string(c.tracks[0].unmarked) +
                 " blocks of the data file in no track") != std::string::npos;
    EXPECT_EQ(kept, c.tracks[0].soundUnmarked()) << log;
  }
  const ReadBack byTrack = readBack(*tao, "tao"), atOnce = readBack(*sao, "sao"),
                 inImage = readNativeImage(image);
  EXPECT_TRUE(holdsEveryTrack(byTrack, source));
  EXPECT_TRUE(holdsEveryTrack(atOnce, source));
  EXPECT_TRUE(holdsEveryTrack(inImage, source));
  // The same sectors, track by track, on every copy.
  ASSERT_EQ(byTrack.starts.size(), atOnce.starts.size());
  ASSERT_EQ(inImage.starts.size(), atOnce.starts.size());
  for (std::size_t k = 0; k < c.tracks.size(); ++k) {
    const std::string sound = soundOf(atOnce, source, k);
    EXPECT_TRUE(soundOf(byTrack, source, k) == sound) << "track " << k + 1 << " track at once";
    EXPECT_TRUE(soundOf(inImage, source, k) == sound) << "track " << k + 1 << " in the image";
  }
  EXPECT_EQ(std::vector<std::uint32_t>(atOnce.starts.begin(), atOnce.starts.end() - 1),
            source.starts);
  EXPECT_EQ(std::vector<std::uint32_t>(inImage.starts.begin() + 1, inImage.starts.end() - 1),
            std::vector<std::uint32_t>(source.starts.begin() + 1, source.starts.end()));
  EXPECT_EQ(std::vector<std::uint32_t>(byTrack.starts.begin(), byTrack.starts.end() - 1),
            c.trackAtOnceStarts);
  // At once the disc is the bin, block for block, from its first block on or, where the cue
  // leaves silence before track 1's INDEX 00, from there on.
  const std::size_t skipped = std::size_t{c.tracks[0].pregap - source.starts[0]} * kSector;
  ASSERT_GE(atOnce.bin.size() + skipped, source.bin.size());
  EXPECT_TRUE(atOnce.bin.compare(0, source.bin.size() - skipped, source.bin, skipped) == 0);
  // At once, each pregap is the track's index 0, as in the bin; track 1's after the 150
  // blocks before the disc's first one.
  EXPECT_TRUE(sao->withMedium([&](Medium& m) {
    ASSERT_EQ(m.tracks().size(), c.tracks.size());
    for (std::size_t k = 0; k < c.tracks.size(); ++k) {
      EXPECT_EQ(m.tracks()[k].pregap, k == 0 ? source.starts[0] + 150 : c.tracks[k].pregap)
          << "track " << k + 1;
    }
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Cues, BinCueCopies,
    ::testing::Values(
        CopyCase{"NoIndex00", {{300}, {450}, {375}}, {0, 302, 754}},
        CopyCase{"SilentPregaps", {{300}, {450, 150}, {375, 225}}, {0, 450, 1125}},
        CopyCase{"AudiblePregaps", {{300}, {450, 150, 150}, {375, 75, 75}}, {0, 452, 979}},
        CopyCase{"PregapFadingOut", {{300}, {450, 150, 100}, {375}}, {0, 450, 902}},
        CopyCase{"FourTracks", {{450}, {450, 150, 150}, {450}, {650}}, {0, 602, 1054, 1506}},
        // A hidden track fills the pregap before track 1: track at once it begins track 1.
        CopyCase{"HiddenTrack", {{300, 375, 375}, {450}}, {0, 677}},
        CopyCase{"HiddenTrackAfterSilence", {{300, 375, 200, 100}, {450, 150, 75}}, {0, 725}},
        CopyCase{"SilenceBeforeTrackOne", {{300, 150}, {450}}, {0, 302}},
        // Sound the cue leaves before track 1's INDEX 01 with no INDEX 00 (or before its
        // INDEX 00) is track 1's pregap all the same; silence there is the disc's own pregap.
        CopyCase{"UnmarkedHiddenTrack",
                 {{300, 150, 150, 0, 150}, {450}, {375, 150, 75}},
                 {0, 452, 1052}},
        CopyCase{"UnmarkedSoundAfterSilence", {{300, 150, 50, 60, 150}, {450, 150, 75}}, {0, 540}},
        CopyCase{"SoundBeforeIndex00", {{300, 150, 50, 0, 75}, {450}}, {0, 452}},
        CopyCase{"SilenceBeforeIndex00", {{300, 150, 50, 80, 75}, {450}}, {0, 372}},
        CopyCase{"UnmarkedSilence", {{300, 150, 0, 0, 150}, {450}}, {0, 302}}),
    [](const auto& test) { return std::string(test.param.name); });

// Short tracks: track at once the drive pads each to 4 seconds after all of it; at once no
// drive takes them, and the copy is refused before a command that writes, naming the track.
TEST_F(ImageCopy, ShortTracksAreCopiedWholeTrackAtOnceAndRefusedAtOnce) {
  QUILLION_REQUIRE_TOOL("cd-info");
  auto tao = env.plugBlankCDR("tao");
  auto sao = env.plugBlankCDR("sao");
  env.start();
  const BinCue source(dir.path() / "source", {{100}, {200}, {300}});
  {
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setImageCopy(job, source.cue, 7, 0, "tao", false);
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  }
  EXPECT_EQ(blocksWritten(*tao), 600u);
  EXPECT_TRUE(holdsEveryTrack(readBack(*tao, "tao"), source));
  TestThreads::instance().reset();

  DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
  setImageCopy(job, source.cue, 7, 0, "sao", true);
  EXPECT_EQ(job.burn(), kErrShortTrack);
  EXPECT_NE(job.log.text().find("Track 1 lasts 100 blocks"), std::string::npos) << job.log.text();
  EXPECT_NE(job.log.text().find("4 seconds"), std::string::npos) << job.log.text();
  EXPECT_TRUE(TestThreads::instance().calls().empty());
  EXPECT_FALSE(sentAny(*sao, 0x5D)) << "no cue sheet";
  EXPECT_FALSE(sentAny(*sao, 0x2A)) << "no data";
}

// A copy through a native image keeps the bin's addresses; that image copied track at once
// keeps every block too.
TEST_F(ImageCopy, ANativeImageOfABinIsCopiedTrackAtOnceWhole) {
  QUILLION_REQUIRE_TOOL("cd-info");
  auto tao = env.plugBlankCDR("tao");
  env.start();
  const BinCue source(dir.path() / "source", {{450}, {450}, {450}, {650}});
  const fs::path image = dir.path() / "source.wlt";
  {
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setCueToImage(job, source.cue, image, true);
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  }
  DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
  setImageCopy(job, image, 1, 0, "tao", false);
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  EXPECT_EQ(blocksWritten(*tao), 2000u);
  EXPECT_TRUE(holdsEveryTrack(readBack(*tao, "tao"), source));
}

// A native image holds no pregaps: the sound a bin holds in one ends the track before (or
// begins track 1), every track at its address. Copied from the image session at once, the
// disc holds the bin's sectors where the bin has them; track at once, every sector of every
// track, the pregaps' sound included.
TEST_F(ImageCopy, ANativeImageOfABinKeepsTheSoundOfItsPregaps) {
  QUILLION_REQUIRE_TOOL("cd-info");
  auto tao = env.plugBlankCDR("tao");
  auto sao = env.plugBlankCDR("sao");
  env.start();
  const BinCue source(dir.path() / "source",
                      {{300, 375, 200, 100}, {450, 150, 75}, {375, 225, 225}, {300}});
  const fs::path image = dir.path() / "source.wlt";
  {
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setCueToImage(job, source.cue, image, true);
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
    for (const char* said : {"The pregap before track 1 holds sound (a hidden track): the "
                             "image holds no pregap",
                             "The pregap before track 2 holds sound: its first 75 blocks are "
                             "written as the end of track 1",
                             "The pregap before track 3 holds sound: its first 225 blocks"})
      EXPECT_NE(job.log.text().find(said), std::string::npos) << said << job.log.text();
  }
  for (const bool atOnce : {false, true}) {
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setImageCopy(job, image, 1, 0, atOnce ? "sao" : "tao", atOnce);
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  }
  const ReadBack byTrack = readBack(*tao, "tao"), atOnce = readBack(*sao, "sao");
  EXPECT_TRUE(holdsEveryTrack(byTrack, source));
  EXPECT_TRUE(holdsEveryTrack(atOnce, source));
  ASSERT_GE(atOnce.bin.size(), source.bin.size());
  EXPECT_TRUE(atOnce.bin.compare(0, source.bin.size(), source.bin) == 0);
  // Track 1 begins with its pregap's sound; the others where the bin has them.
  EXPECT_EQ(
      std::vector<std::uint32_t>(atOnce.starts.begin(), atOnce.starts.end() - 1),
      (std::vector<std::uint32_t>{100, source.starts[1], source.starts[2], source.starts[3]}));
}

// A disc copied track at once from its drive loses nothing of its tracks: only the run-outs a
// disc written track at once holds give way to the copy's own, and its pauses are the same
// length on the copy, which a copy of the copy repeats block for block. A disc written at once
// keeps the last blocks of every track, gapless or not, and the sound of its pauses ends the
// track before; the copy's drive puts its run-out where the source had a pause of silence.
TEST_F(ImageCopy, ADiscCopiedTrackAtOnceKeepsEverySectorOfItsTracks) {
  QUILLION_REQUIRE_TOOL("cd-info");
  struct Case {
    const char* what;
    std::vector<CueTrack> tracks;
    bool atOnce;                                            // how the source disc was written
    std::uint32_t written;                                  // blocks the copy's drive receives
    std::vector<std::uint32_t> originalStarts, copyStarts;  // lead-out included
  };
  const Case cases[] = {
      // A bin whose silent pregaps are what track at once leaves between tracks: its disc
      // has the run-out and a pause of 2 seconds before each track, as track at once writes.
      {"track at once, pauses of 2 seconds",
       {{300}, {450, 152}, {375, 152}},
       false,
       1125,
       {0, 452, 1054, 1431},
       {0, 452, 1054, 1431}},
      // Track 1 ends with the sound of track 2's pregap, track 2 follows its run-out.
      {"track at once, no pauses",
       {{300}, {450, 150, 150}, {375}},
       false,
       1275,
       {0, 452, 904, 1281},
       {0, 452, 904, 1281}},
      // Each track's sound to its last block; the copy's run-outs move the tracks on.
      {"at once, gapless",
       {{300}, {450}, {375}},
       true,
       1125,
       {0, 300, 750, 1125},
       {0, 302, 754, 1131}},
      // The run-out takes 2 blocks of each pause of silence, which keeps every address.
      {"at once, pauses of silence",
       {{300}, {450, 150}, {375, 150}},
       true,
       1125,
       {0, 450, 1050, 1425},
       {0, 450, 1050, 1427}},
      // A pause of sound ends the track before; one that fades out keeps its silence.
      {"at once, pauses of sound",
       {{300}, {450, 150, 150}, {375, 150, 75}},
       true,
       1350,
       {0, 450, 1050, 1425},
       {0, 452, 1052, 1429}},
  };
  std::vector<std::shared_ptr<EmulatedDrive>> drives;
  for (std::size_t n = 0; n < std::size(cases); ++n)
    for (const char* role : {"original", "copy", "again"})
      drives.push_back(env.plugBlankCDR(role + std::to_string(n)));
  env.start();
  const auto copyDisc = [](const std::string& from, const std::string& to) {
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteDriveToDrives);
    job.keep(BP_SetSrcDevice(job.ref, DeviceEnvironment::refOf(from)));
    job.keep(BP_SetSAO(job.ref, false));
    job.keep(BP_SetCloseDisc(job.ref, true));
    job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf(to)));
    EXPECT_EQ(job.burn(), kNoErr) << job.log.text();
    TestThreads::instance().reset();
  };
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.what);
    const std::string original = "original" + std::to_string(n), copy = "copy" + std::to_string(n),
                      again = "again" + std::to_string(n);
    const BinCue source(dir.path() / original, c.tracks);
    {
      DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
      setImageCopy(job, source.cue, 7, 0, original.c_str(), c.atOnce);
      ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
      TestThreads::instance().reset();
    }
    const ReadBack disc = readBack(*drives[3 * n], original);
    EXPECT_TRUE(holdsEveryTrack(disc, source));
    EXPECT_EQ(disc.starts, c.originalStarts);
    copyDisc(original, copy);
    EXPECT_EQ(blocksWritten(*drives[3 * n + 1]), c.written);
    const ReadBack copied = readBack(*drives[3 * n + 1], copy);
    EXPECT_TRUE(holdsEveryTrack(copied, source));
    EXPECT_EQ(copied.starts, c.copyStarts);
    // The copy of the copy: the same disc.
    copyDisc(copy, again);
    const ReadBack twice = readBack(*drives[3 * n + 2], again);
    EXPECT_EQ(twice.starts, copied.starts);
    EXPECT_TRUE(twice.bin == copied.bin) << "the copy of the copy differs";
  }
}

// A plain image and a bin that end with part of a block: the part is copied, the block
// completed with zeros and the log says so; the job's figures count that block.
TEST_F(ImageCopy, AnImageEndingInAPartBlockIsCopiedWhole) {
  QUILLION_REQUIRE_TOOL("bchunk");
  auto plain = env.plugBlankCDR("plain");
  auto audio = env.plugBlankCDR("audio");
  env.start();
  const std::string data = patternBytes(1'000'000, 3);
  const fs::path iso = dir.path() / "plain.img";
  writeFile(iso, data);
  {
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setImageCopy(job, iso, 2, 488, "plain", false);  // the whole blocks, as a caller counts them
    ASSERT_EQ(job.setUp, kNoErr);
    std::uint32_t needed = 0;
    ASSERT_EQ(BP_PrepareBurn(job.ref, &needed, nullptr), kNoErr) << job.log.text();
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
    EXPECT_EQ(job.shared->totalBlocks, 489u);
    EXPECT_EQ(needed, 489u + 2) << "the blocks and the run-out";
    EXPECT_NE(job.log.text().find("[   489, in 2,048]"), std::string::npos) << job.log.text();
    EXPECT_NE(job.log.text().find("ends with 576 bytes of a part block"), std::string::npos)
        << job.log.text();
  }
  // bchunk takes the user data of the copy's Mode 1 track.
  const fs::path cue = DeviceEnvironment::dumpBinCue(*plain, dir.path() / "plain-read");
  ASSERT_FALSE(cue.empty());
  fs::path bin = cue;
  bin.replace_extension(".bin");
  const ToolResult split = runTool({"bchunk", bin.string(), cue.string(), "trk"},
                                   ToolOptions{dir.path() / "plain-read"});
  ASSERT_EQ(split.exitCode, 0) << split.output;
  const std::string track = readText(dir.path() / "plain-read" / "trk01.iso");
  ASSERT_GE(track.size(), 489u * 2048) << "the drive pads the track to 4 seconds";
  EXPECT_TRUE(track.compare(0, data.size(), data) == 0);
  EXPECT_EQ(track.find_first_not_of('\0', data.size()), std::string::npos);

  const std::string samples = patternBytes(1'000'001, 5);
  fs::create_directories(dir.path() / "audio");
  writeFile(dir.path() / "audio" / "a.bin", samples);
  writeFile(dir.path() / "audio" / "a.cue",
            std::string("FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"));
  DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
  setImageCopy(job, dir.path() / "audio" / "a.cue", 7, 0, "audio", false);
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  EXPECT_EQ(job.shared->totalBlocks, 426u);
  EXPECT_NE(job.log.text().find("ends with 401 bytes of a part sector"), std::string::npos)
      << job.log.text();
  const ReadBack copied = readBack(*audio, "audio");
  ASSERT_GE(copied.bin.size(), samples.size());
  EXPECT_TRUE(copied.bin.compare(0, samples.size(), samples) == 0);
  EXPECT_EQ(copied.bin.find_first_not_of('\0', samples.size()), std::string::npos);
}

// A burn log that hands what is written to it to `heard` at once, nothing held in a buffer,
// and keeps it all.
class HeardLog {
 public:
  explicit HeardLog(std::function<void(std::string_view)> heard) : heard_(std::move(heard)) {
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* data, std::size_t bytes) -> ssize_t {
      auto* log = static_cast<HeardLog*>(self);
      log->text_.append(data, bytes);
      log->heard_(std::string_view(data, bytes));
      return static_cast<ssize_t>(bytes);
    };
    file_ = ::fopencookie(this, "w", io);
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~HeardLog() {
    if (file_ != nullptr) std::fclose(file_);
  }
  HeardLog(const HeardLog&) = delete;
  HeardLog& operator=(const HeardLog&) = delete;
  std::FILE* file() const { return file_; }
  const std::string& text() const { return text_; }

 private:
  std::function<void(std::string_view)> heard_;
  std::string text_;
  std::FILE* file_ = nullptr;
};

// A plain image of whole blocks, renamed over by a longer file once the copy has measured it
// (as its track is described in the log), before a block of it is read: the disc holds the
// image measured, whole, never the first blocks of the other file called a copy.
TEST_F(ImageCopy, AnImageRenamedOverOnceMeasuredIsCopiedAsMeasured) {
  QUILLION_REQUIRE_TOOL("bchunk");
  auto plain = env.plugBlankCDR("plain");
  env.start();
  const std::string data = patternBytes(10 * 2048, 3);
  const fs::path iso = dir.path() / "measured.img";
  writeFile(iso, data);
  const fs::path longer = dir.path() / "longer.img";
  writeFile(longer, patternBytes(20 * 2048, 9));
  DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
  setImageCopy(job, iso, 2, 10, "plain", false);
  ASSERT_EQ(job.setUp, kNoErr);
  bool renamed = false;
  HeardLog log([&](std::string_view text) {
    if (renamed || text.find("prepareSessionTAODequeByDMGFile") == std::string_view::npos) return;
    std::error_code ec;
    fs::rename(longer, iso, ec);
    renamed = !ec;
  });
  ASSERT_NE(log.file(), nullptr);
  job.shared->logFile = log.file();
  const EngineStatus burnt = job.burn();
  job.shared->logFile = job.log.file();
  ASSERT_TRUE(renamed) << "the track was never described: " << log.text();
  ASSERT_EQ(burnt, kNoErr) << log.text();
  EXPECT_EQ(job.shared->totalBlocks, 10u);
  const fs::path cue = DeviceEnvironment::dumpBinCue(*plain, dir.path() / "measured-read");
  ASSERT_FALSE(cue.empty());
  fs::path bin = cue;
  bin.replace_extension(".bin");
  const ToolResult split = runTool({"bchunk", bin.string(), cue.string(), "trk"},
                                   ToolOptions{dir.path() / "measured-read"});
  ASSERT_EQ(split.exitCode, 0) << split.output;
  const std::string track = readText(dir.path() / "measured-read" / "trk01.iso");
  ASSERT_GE(track.size(), data.size());
  EXPECT_TRUE(track.compare(0, data.size(), data) == 0) << "the image measured";
  EXPECT_EQ(track.find_first_not_of('\0', data.size()), std::string::npos);
}

// A plain image whose size and given block count disagree beyond its last part block is
// refused, its size named.
TEST_F(ImageCopy, AnImageOfAnotherSizeThanGivenIsRefused) {
  auto drive = env.plugBlankCDR("drive");
  env.start();
  const fs::path iso = dir.path() / "plain.img";
  writeFile(iso, patternBytes(10 * 2048, 3));
  for (const std::uint32_t given : {9u, 11u}) {
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setImageCopy(job, iso, 2, given, "drive", false);
    EXPECT_EQ(job.burn(), kErrPrepareFailed) << given;
    EXPECT_NE(job.log.text().find("holds 20480 bytes, 10 blocks of 2048 bytes, not the " +
                                  std::to_string(given) + " blocks"),
              std::string::npos)
        << job.log.text();
  }
  EXPECT_TRUE(TestThreads::instance().calls().empty());
}

// A copy is held to the source as the interface showed it when it was chosen: a bin cut short
// or grown since, or a cue sheet edited, is refused before anything reaches the drive, the
// refusal naming the file and both sizes in the log and to the interface; the data file is
// left as it is and the blank disc untouched. The same sources unchanged copy whole.
TEST_F(ImageCopy, ASourceNoLongerAsShownIsRefusedBeforeAnyWrite) {
  QUILLION_REQUIRE_TOOL("bchunk");
  auto drive = env.plugBlankCDR("drive");
  auto second = env.plugBlankCDR("second");
  env.start();
  for (const char* name : {"drive", "second"})
    (void)MMC_TestUnitReady(DeviceEnvironment::refOf(name), nullptr);
  // A data track of 2,871 blocks of 2048 bytes, and four audio tracks, the last of 520 sectors.
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const std::string dataBytes = patternBytes(std::size_t{2871} * 2048, 8);
  const auto writeData = [&] {
    writeFile(data / "d.bin", dataBytes);
    writeFile(data / "d.cue",
              "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  };
  const std::vector<CueTrack> layout = {{300}, {300}, {300}, {520}};
  const auto writeAudio = [&] { return BinCue(dir.path() / "audio", layout); };
  const fs::path audioCue = dir.path() / "audio" / "source.cue";
  const fs::path audioBin = dir.path() / "audio" / "source.bin";
  struct Case {
    const char* name;
    bool audio;
    std::function<void()> change;  // made between the choice and the burn
    std::vector<std::string> said;
  };
  const std::string dataBin = (data / "d.bin").string();
  const Case cases[] = {
      {"a data bin cut to 2,000,000 bytes",
       false,
       [&] { fs::resize_file(data / "d.bin", 2'000'000); },
       {"The data file " + dataBin +
        " holds 2000000 bytes, 977 blocks of 2048 bytes, not the 2871 "
        "blocks (5879808 bytes) it held when it was chosen as the source"}},
      {"a data bin grown",
       false,
       [&] { fs::resize_file(data / "d.bin", std::uintmax_t{2876} * 2048); },
       {"holds 5890048 bytes, 2876 blocks of 2048 bytes, not the 2871 blocks (5879808 bytes)"}},
      {"an audio bin whose track 4 is cut to 400 sectors",
       true,
       [&] { fs::resize_file(audioBin, std::uintmax_t{1300} * kSector); },
       {"The data file " + audioBin.string() +
        " holds 3057600 bytes, 400 blocks of 2352 bytes for "
        "track 4, not the 520 blocks (3339840 bytes) it held when it was chosen as the source"}},
      {"an audio bin cut into track 3",
       true,
       [&] { fs::resize_file(audioBin, std::uintmax_t{700} * kSector); },
       {"The cue sheet " + audioCue.string() + " cannot be copied", "(1646400 bytes)",
        "when it was chosen as the source its tracks took 1420 blocks"}},
      {"a cue whose track 2 was moved",
       true,
       [&] {
         std::string cue = readText(audioCue);
         cue.replace(cue.find("INDEX 01 00:04:00"), 17, "INDEX 01 00:05:00");
         writeFile(audioCue, cue);
       },
       {"The cue sheet " + audioCue.string() +
        " gives track 1 375 blocks now, not the 300 it had "
        "when it was chosen as the source"}},
      {"a cue given a fifth track",
       true,
       [&] {
         writeFile(audioCue, readText(audioCue) + "  TRACK 05 AUDIO\n    INDEX 01 00:15:00\n");
       },
       {"The cue sheet " + audioCue.string() + " gives 5 track(s) now, not the 4 it gave"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path cue = c.audio ? audioCue : data / "d.cue";
    if (c.audio)
      (void)writeAudio();
    else
      writeData();
    // What the interface reads when the image is chosen.
    GDT_DiscInfo* shown = nullptr;
    ASSERT_EQ(GDT_GetCDImageInfo(cue.c_str(), &shown, kGDT_ImageBinCue), kNoErr);
    std::vector<std::uint32_t> blocks;
    for (std::uint16_t i = 0; i < shown->trackCount; ++i)
      blocks.push_back(GDT_Tracks(shown)[i].length);
    std::free(shown);
    c.change();
    const fs::path bin = c.audio ? audioBin : data / "d.bin";
    const std::string left = readText(bin);
    drive->clearLog();
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setImageCopy(job, cue, 7, 0, "drive", false);
    job.keep(
        BP_SetSrcImageTracks(job.ref, blocks.data(), static_cast<std::uint16_t>(blocks.size())));
    EXPECT_EQ(job.burn(), kErrPrepareFailed);
    std::string why;
    ASSERT_EQ(BP_GetRefusalReason(job.ref, &why), kNoErr);
    for (const std::string& words : c.said) {
      EXPECT_NE(why.find(words), std::string::npos) << why;
      EXPECT_NE(job.log.text().find(words), std::string::npos) << job.log.text();
    }
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread";
    EXPECT_FALSE(sentAny(*drive, 0x2A)) << "no block written";
    EXPECT_FALSE(sentAny(*drive, 0x53)) << "no track reserved";
    EXPECT_TRUE(drive->withMedium([](Medium& m) { EXPECT_TRUE(m.tracks().empty()); }));
    EXPECT_TRUE(readText(bin) == left) << "the data file is as it was left";
  }

  // Unchanged, both copy whole: the data track block for block, each audio track as bchunk
  // cuts it from the disc.
  writeData();
  const BinCue audio = writeAudio();
  std::vector<std::uint32_t> audioBlocks;
  for (const CueTrack& t : layout) audioBlocks.push_back(t.blocks);
  const std::uint32_t dataBlocks = 2871;
  for (const auto& [cue, target, blocks] :
       {std::tuple{data / "d.cue", "drive", std::vector<std::uint32_t>{dataBlocks}},
        std::tuple{audioCue, "second", audioBlocks}}) {
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setImageCopy(job, cue, 7, 0, target, true);
    job.keep(
        BP_SetSrcImageTracks(job.ref, blocks.data(), static_cast<std::uint16_t>(blocks.size())));
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
    TestThreads::instance().reset();
  }
  const fs::path dataCopy = dir.path() / "data-read.iso";
  bool dumped = false;
  EXPECT_TRUE(drive->withMedium([&](Medium& m) { dumped = m.dumpIso(dataCopy); }));
  ASSERT_TRUE(dumped);
  const std::string copied = readText(dataCopy);
  ASSERT_GE(copied.size(), dataBytes.size());
  EXPECT_TRUE(copied.compare(0, dataBytes.size(), dataBytes) == 0) << "the data track whole";
  const fs::path audioCopy = DeviceEnvironment::dumpBinCue(*second, dir.path() / "audio-read");
  ASSERT_FALSE(audioCopy.empty());
  fs::path audioCopyBin = audioCopy;
  audioCopyBin.replace_extension(".bin");
  const ToolResult cut = runTool(
      {"bchunk", "-w", audioCopyBin.string(), audioCopy.string(), (dir.path() / "track").string()});
  ASSERT_EQ(cut.exitCode, 0) << cut.output;
  for (std::size_t k = 0; k < layout.size(); ++k) {
    char wav[32];
    std::snprintf(wav, sizeof wav, "track%02zu.wav", k + 1);
    const std::string got = readText(dir.path() / wav);
    ASSERT_GE(got.size(), 44 + audio.samples[k].size()) << wav;
    EXPECT_TRUE(got.compare(44, audio.samples[k].size(), audio.samples[k]) == 0) << wav;
  }
}

// An ISO image is one data track: an audio cue, of one track or two, is refused before the
// job runs, and the log says why.
TEST_F(ImageCopy, AnAudioCueIsNoIsoImage) {
  env.start();
  for (const std::size_t tracks : {1u, 2u}) {
    SCOPED_TRACE(tracks);
    const BinCue source(dir.path() / ("source" + std::to_string(tracks)),
                        std::vector<CueTrack>(tracks, CueTrack{300}));
    const fs::path out = dir.path() / ("out" + std::to_string(tracks) + ".iso");
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setCueToImage(job, source.cue, out, false);
    EXPECT_EQ(job.burn(), kErrIsoImageTracks);
    EXPECT_NE(job.log.text().find("An ISO image holds one data track"), std::string::npos)
        << job.log.text();
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_TRUE(TestThreads::instance().calls().empty());
}

// A DVD takes 2048-byte blocks of data alone: an audio bin/cue and a raw Mode 2 bin are
// refused before the disc is touched (no track reserved, no block written), the medium and
// the kind of track named; a MODE1/2048 bin goes to the same disc as ever and reads back.
TEST_F(ImageCopy, ADvdIsGivenOnlyTracksOf2048ByteBlocks) {
  struct Case {
    const char* name;
    const char* type;
    std::size_t sectorBytes;
    const char* kind;  // as the log names the track; null when the copy is written
  };
  const Case cases[] = {{"audio", "AUDIO", 2352, "audio"},
                        {"mode2", "MODE2/2352", 2352, "raw Mode 2"},
                        {"mode1", "MODE1/2048", 2048, nullptr}};
  std::vector<std::shared_ptr<EmulatedDrive>> drives;
  for (const Case& c : cases) drives.push_back(plugBlankDvdR(c.name));
  env.start();
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    EmulatedDrive& drive = *drives[n];
    const fs::path folder = dir.path() / c.name;
    fs::create_directories(folder);
    const std::string data = patternBytes(400 * c.sectorBytes, 7);
    writeFile(folder / "d.bin", data);
    writeFile(folder / "d.cue", std::string("FILE \"d.bin\" BINARY\n  TRACK 01 ") + c.type +
                                    "\n    INDEX 01 00:00:00\n");
    (void)MMC_TestUnitReady(DeviceEnvironment::refOf(c.name), nullptr);  // the load's attention
    drive.clearLog();
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setImageCopy(job, folder / "d.cue", 7, 0, c.name, false);
    if (c.kind == nullptr) {
      ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
      const fs::path iso = dir.path() / "mode1.iso";
      bool dumped = false;
      EXPECT_TRUE(drive.withMedium([&](Medium& m) { dumped = m.dumpIso(iso); }));
      ASSERT_TRUE(dumped);
      const std::string copied = readText(iso);
      ASSERT_GE(copied.size(), data.size());
      EXPECT_TRUE(copied.compare(0, data.size(), data) == 0);
      TestThreads::instance().reset();
      continue;
    }
    EXPECT_EQ(job.burn(), kErrTrackNotOnMedium);
    const std::string text = job.log.text();
    EXPECT_NE(text.find("The disc in QUILLION " + std::string(c.name) +
                        " (Drive Ref: "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("is a DVD-R, which holds only 2048-byte blocks of data; track 1 is " +
                        std::string(c.kind) +
                        ", and audio and raw Mode 2 tracks are written only on CDs"),
              std::string::npos)
        << text;
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread";
    EXPECT_FALSE(sentAny(drive, 0x53)) << "no track reserved";
    EXPECT_FALSE(sentAny(drive, 0x2A)) << "no block written";
    EXPECT_TRUE(drive.withMedium([](Medium& m) { EXPECT_TRUE(m.tracks().empty()); }));
  }
}

// A copy onto its own source file, by its path or by another name of the same file, is refused
// before the file is opened for writing: the source is left as it was.
TEST_F(ImageCopy, ACopyOntoItsOwnSourceIsRefused) {
  env.start();
  const std::string data = patternBytes(64 * 2048, 4);
  const fs::path iso = dir.path() / "x.iso";
  writeFile(iso, data);
  fs::create_directories(dir.path() / "other");
  const fs::path link = dir.path() / "other" / "y.iso";
  fs::create_hard_link(iso, link);
  struct Case {
    const char* name;
    fs::path destination;
    bool native;
  };
  const Case cases[] = {{"to the ISO image writer as itself", iso, false},
                        {"to a native image of its own name", iso, true},
                        {"to an image of another name of the file", link, false},
                        {"through a path that climbs back", dir.path() / "other" / ".." / "x.iso",
                         true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    job.keep(BP_SetSrcImageFilePath(job.ref, iso.c_str(), 2, 64));
    job.keep(BP_SetSrcDevice(job.ref, kBP_NativeImageWriter));
    job.keep(BP_SetDstImageFilePath(job.ref, c.destination.c_str(),
                                    c.native ? kBP_DstNativeImage : kBP_DstISOImage));
    job.keep(BP_SetDstDevice(job.ref, c.native ? kBP_NativeImageWriter : kBP_ISOImageWriter));
    EXPECT_EQ(job.burn(), kErrPrepareFailed);
    EXPECT_NE(job.log.text().find("is the copy's own source"), std::string::npos)
        << job.log.text();
    EXPECT_TRUE(readText(iso) == data) << "the source is as it was";
  }
  EXPECT_TRUE(TestThreads::instance().calls().empty());
}

// A raw Mode 2 track is no ISO image: the refusal says why, not that the job has too many
// tracks or audio ones.
TEST_F(ImageCopy, ARawMode2TrackIsNoIsoImageForItsBlocks) {
  env.start();
  fs::create_directories(dir.path() / "m2");
  writeFile(dir.path() / "m2" / "m.bin", patternBytes(300 * 2352, 6));
  writeFile(dir.path() / "m2" / "m.cue",
            "FILE \"m.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const fs::path out = dir.path() / "m.iso";
  DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
  setCueToImage(job, dir.path() / "m2" / "m.cue", out, false);
  EXPECT_EQ(job.burn(), kErrIsoImageTracks);
  const std::string text = job.log.text();
  EXPECT_NE(text.find("track 1 of this job is raw Mode 2, whose 2352-byte blocks are no "
                      "2048-byte blocks"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("0 of them audio"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(out));
}

// The preparation gives the blocks of a copy alike for each destination: a drive, an ISO image
// and a native image (which gives its bytes beside them).
TEST_F(ImageCopy, ThePreparationGivesTheSameBlocksForEveryDestination) {
  auto drive = env.plugBlankCDR("cd");
  env.start();
  const fs::path iso = dir.path() / "plain.img";
  writeFile(iso, patternBytes(300 * 2048, 2));
  std::vector<std::uint32_t> figures;
  for (const std::uint32_t destination :
       {DeviceEnvironment::refOf("cd"), std::uint32_t{kBP_ISOImageWriter},
        std::uint32_t{kBP_NativeImageWriter}}) {
    SCOPED_TRACE(destination);
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    job.keep(BP_SetSrcImageFilePath(job.ref, iso.c_str(), 2, 300));
    job.keep(BP_SetSrcDevice(job.ref, kBP_NativeImageWriter));
    job.keep(BP_SetSAO(job.ref, true));
    if (quillion::isImageWriterRef(destination)) {
      job.keep(BP_SetDstImageFilePath(
          job.ref, (dir.path() / "out").c_str(),
          destination == kBP_NativeImageWriter ? kBP_DstNativeImage : kBP_DstISOImage));
    }
    job.keep(BP_SetDstDevice(job.ref, destination));
    ASSERT_EQ(job.setUp, kNoErr);
    std::uint32_t blocks = 0;
    std::uint32_t bytes[2] = {};
    ASSERT_EQ(BP_PrepareBurn(job.ref, &blocks, bytes), kNoErr) << job.log.text();
    figures.push_back(blocks);
    if (destination == kBP_NativeImageWriter) {
      EXPECT_EQ(std::uint64_t{bytes[1]} << 32 | bytes[0], 93'774u + 300u * 2048u);
    }
  }
  EXPECT_EQ(figures, (std::vector<std::uint32_t>{302, 302, 302}));
}

}  // namespace

// A MODE2/2048 track of a bin holds the user data of Mode 2 Form 1 sectors, 2048 bytes each:
// written as Form 1 (track at once as user data, at once with the subheaders made for it), to
// an ISO image as its user data. bchunk takes the user data of each Form 1 sector of the disc
// back; the sectors' own headers say Mode 2 Form 1.
TEST_F(ImageCopy, AMode2TrackOf2048ByteSectorsIsCopiedAsForm1) {
  QUILLION_REQUIRE_TOOL("bchunk");
  auto tao = env.plugBlankCDR("tao");
  auto sao = env.plugBlankCDR("sao");
  env.start();
  constexpr std::size_t kUserBytes = 2048;
  const std::string data = patternBytes(400 * kUserBytes, 9);
  fs::create_directories(dir.path() / "form1");
  const fs::path cue = dir.path() / "form1" / "f.cue";
  writeFile(dir.path() / "form1" / "f.bin", data);
  writeFile(cue, "FILE \"f.bin\" BINARY\n  TRACK 01 MODE2/2048\n    INDEX 01 00:00:00\n");
  // The copy window shows it as what it is.
  GDT_DiscInfo* info = nullptr;
  ASSERT_EQ(GDT_GetCDImageInfo(cue.c_str(), &info, kGDT_ImageBinCue), kNoErr);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(GDT_Tracks(info)[0].mode, kGDT_ModeForm1);
  EXPECT_EQ(GDT_Tracks(info)[0].length, 400u);
  std::free(info);
  for (const auto& [drive, name, atOnce] :
       {std::tuple{tao.get(), "tao", false}, std::tuple{sao.get(), "sao", true}}) {
    SCOPED_TRACE(name);
    {
      DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
      setImageCopy(job, cue, 7, 0, name, atOnce);
      ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
    }
    const fs::path read = dir.path() / (std::string(name) + "-read");
    const fs::path dumped = DeviceEnvironment::dumpBinCue(*drive, read);
    ASSERT_FALSE(dumped.empty());
    fs::path bin = dumped;
    bin.replace_extension(".bin");
    const std::string sectors = readText(bin);
    ASSERT_GE(sectors.size(), 400 * kSector);
    for (std::size_t n = 0; n < 400; ++n) {
      const std::size_t at = n * kSector;
      ASSERT_EQ(sectors[at + 15], 2) << "sector " << n << " is no Mode 2 sector";
      ASSERT_EQ(sectors[at + 18] & 0x20, 0) << "sector " << n << " is no Form 1 sector";
    }
    const ToolResult split =
        runTool({"bchunk", bin.string(), dumped.string(), "trk"}, ToolOptions{read});
    ASSERT_EQ(split.exitCode, 0) << split.output;
    const std::string track = readText(read / "trk01.iso");
    ASSERT_GE(track.size(), data.size());
    EXPECT_TRUE(track.compare(0, data.size(), data) == 0);
    EXPECT_EQ(track.find_first_not_of('\0', data.size()), std::string::npos);
    TestThreads::instance().reset();
  }

  const fs::path iso = dir.path() / "form1.iso";
  DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
  setCueToImage(job, cue, iso, false);
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  EXPECT_EQ(readText(iso), data);
}

// A copy's source written over in place, its size kept, while the copy reads it (a single
// drive's first WRITE comes once the cache is full, the reader in the middle of the file): the
// disc would hold part of it as it was and part as it became, an image that never was, so the
// job fails naming it, from a bin/cue, a plain image and a native image alike; so it does when
// the source, once written over, is removed or renamed away before its read ends: the copy
// read the file written over, wherever its path leads. The same source touched before the
// burn, its bytes as they were, is copied whole.
TEST_F(ImageCopy, ASourceWrittenOverWhileItIsCopiedFailsTheJobNamingIt) {
  // Each beyond the 8 MB cache.
  const std::vector<CopySource> sources = makeCopySources(dir.path() / "sources", 4600, 10'500'000);
  ASSERT_FALSE(HasFailure());
  enum class After { kNothing, kRemoved, kRenamedAway };
  const struct {
    const char* name;
    const char* drive;
    bool writtenOver;
    After after;
  } changes[] = {{"written over while read", "-over", true, After::kNothing},
                 {"written over, then removed", "-removed", true, After::kRemoved},
                 {"written over, then renamed away", "-renamed", true, After::kRenamedAway},
                 {"touched before", "-touched", false, After::kNothing}};
  std::map<std::string, std::shared_ptr<EmulatedDrive>> drives;
  for (const CopySource& s : sources)
    for (const auto& c : changes)
      drives[s.drive + std::string(c.drive)] = env.plugBlankCDR(s.drive + std::string(c.drive));
  env.start();
  for (const CopySource& s : sources) {
    SCOPED_TRACE(s.drive);
    const std::string whole = readText(s.data);
    // Its second half other bytes.
    std::string other = whole;
    for (std::size_t i = other.size() / 2; i < other.size(); ++i)
      other[i] = static_cast<char>(~other[i]);
    for (const auto& c : changes) {
      SCOPED_TRACE(c.name);
      const bool writtenOver = c.writtenOver;
      TestThreads::instance().reset();
      const std::string name = std::string(s.drive) + c.drive;
      const std::shared_ptr<EmulatedDrive>& drive = drives.at(name);
      std::optional<std::uint32_t> readWhenChanged;
      const fs::path away = s.data.string() + ".away";
      DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
      setImageCopy(job, s.given, s.kind, s.blocks, name.c_str(), false);
      drive->addFault(quillion::emu::FaultRule{.opcode = 0x2A,
                                               .fromCall = 1,
                                               .toCall = 1,
                                               .action = quillion::emu::FaultAction::Hook,
                                               .hook = [&] {
                                                 readWhenChanged = job.shared->blocksRead;
                                                 if (writtenOver) {
                                                   EXPECT_TRUE(overwriteInPlace(s.data, other));
                                                 }
                                                 if (c.after == After::kRemoved)
                                                   fs::remove(s.data);
                                                 if (c.after == After::kRenamedAway)
                                                   fs::rename(s.data, away);
                                               }});
      ASSERT_EQ(job.prepare(), kNoErr) << job.log.text();
      if (!writtenOver)
        fs::last_write_time(s.data, fs::last_write_time(s.data) + std::chrono::hours(1));
      const EngineStatus burnt = job.burn();
      ASSERT_TRUE(readWhenChanged.has_value()) << "the first write never came";
      EXPECT_LT(*readWhenChanged, blocksWritten(*drive)) << "the reader was in the middle";
      EXPECT_EQ(job.shared->writers[0].errorCode, 0) << "every block went to the disc";
      std::vector<std::string> failed;
      EXPECT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
      const std::string text = job.log.text();
      if (writtenOver) {
        EXPECT_EQ(burnt, kErrFileAccess) << "no success: " << text;
        EXPECT_EQ(failed, std::vector<std::string>{s.data.string()});
        EXPECT_NE(text.find("\r?? File changed while it was read, what was written is no copy "
                            "of it: " +
                            s.data.string() + " (" + std::to_string(whole.size()) +
                            " bytes when its read began, " + std::to_string(whole.size()) +
                            " bytes when it ended)\r"),
                  std::string::npos)
            << text;
        writeFile(s.data, whole);
        fs::remove(away);
      } else {
        EXPECT_EQ(burnt, kNoErr) << text;
        EXPECT_TRUE(failed.empty());
        EXPECT_TRUE(readText(s.data) == whole) << "the user's file is as it was";
      }
    }
  }
  // The bin's samples copied whole from the touched one, as the drive recorded them.
  const auto copied = readBack(*drives.at("bincue-touched"), "bincue-touched");
  const std::string samples = readText(sources[0].data);
  ASSERT_GE(copied.bin.size(), samples.size());
  EXPECT_TRUE(copied.bin.compare(copied.starts[0] * kSector, samples.size(), samples) == 0);
}

// A native image cut short after it was chosen, before its burn was prepared, is refused by
// its sizes, as a data file is (the bytes it holds now, the bytes its tracks take, which it
// held when it was chosen), not as a file that is no disc image; the disc is not touched.
TEST_F(ImageCopy, ANativeImageCutShortSinceItWasChosenIsToldByItsSizes) {
  const fs::path folder = dir.path() / "sources";
  const std::vector<CopySource> sources = makeCopySources(folder, 600, 1'000'000);
  ASSERT_FALSE(HasFailure());
  const CopySource& native = sources[2];
  auto drive = env.plugBlankCDR(native.drive);
  env.start();
  (void)MMC_TestUnitReady(DeviceEnvironment::refOf(native.drive), nullptr);
  GDT_DiscInfo* shown = nullptr;
  ASSERT_EQ(GDT_GetCDImageInfo(native.given.c_str(), &shown, kGDT_ImageNative), kNoErr);
  std::vector<std::uint32_t> blocks;
  for (std::uint16_t i = 0; i < shown->trackCount; ++i)
    blocks.push_back(GDT_Tracks(shown)[i].length);
  std::free(shown);
  const std::uintmax_t whole = fs::file_size(native.given);
  for (const std::uintmax_t left : {whole - 2048 * 10, std::uintmax_t{100'000}}) {
    SCOPED_TRACE(left);
    TestThreads::instance().reset();
    fs::resize_file(native.given, left);
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setImageCopy(job, native.given, native.kind, native.blocks, native.drive, false);
    job.keep(
        BP_SetSrcImageTracks(job.ref, blocks.data(), static_cast<std::uint16_t>(blocks.size())));
    EXPECT_EQ(job.burn(), kErrPrepareFailed);
    const std::string said = "The image " + native.given.string() + " holds " +
                             std::to_string(left) + " bytes, not the " + std::to_string(whole) +
                             " bytes its tracks take, which it held when it was chosen as the "
                             "source: it is not copied";
    std::string why;
    ASSERT_EQ(BP_GetRefusalReason(job.ref, &why), kNoErr);
    EXPECT_EQ(why, said);
    EXPECT_NE(job.log.text().find("\r?? " + said + "\r"), std::string::npos) << job.log.text();
    EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread";
    EXPECT_FALSE(sentAny(*drive, 0x2A)) << "no block written";
  }
}

// A copy's source cut short between the preparation and the burn is refused before the first
// write, the CD-R left blank, and the log and the record name the file with the bytes the copy
// reads of it and its size now; with the file whole again the same job copies it. A bin/cue, a
// plain image and a native image.
TEST_F(ImageCopy, ASourceCutShortBeforeTheBurnIsRefusedLeavingTheDiscBlank) {
  QUILLION_REQUIRE_TOOL("bchunk");
  const fs::path folder = dir.path() / "sources";
  const std::vector<CopySource> sources = makeCopySources(folder, 600, 1'000'000);
  ASSERT_FALSE(HasFailure());
  std::vector<std::shared_ptr<EmulatedDrive>> drives;
  for (const CopySource& s : sources) drives.push_back(env.plugBlankCDR(s.drive));
  env.start();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const CopySource& s = sources[i];
    SCOPED_TRACE(s.drive);
    TestThreads::instance().reset();
    const std::string whole = readText(s.data);
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    setImageCopy(job, s.given, s.kind, s.blocks, s.drive, false);
    ASSERT_EQ(job.prepare(), kNoErr) << job.log.text();
    fs::resize_file(s.data, whole.size() / 2);

    expectRefusedForTheSourceAlone(job, *drives[i], s.data);
    const std::string text = job.log.text();
    EXPECT_NE(
        text.find("\r?? Source cut short since the job was prepared: " + s.data.string() + " ("),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(" bytes to read, " + std::to_string(whole.size() / 2) + " bytes now)\r"),
              std::string::npos)
        << text;

    writeFile(s.data, whole);
    ASSERT_EQ(BP_Burn(job.ref), kNoErr) << "the job is not spent";
    ASSERT_TRUE(TestThreads::instance().join());
    EXPECT_EQ(job.shared->readErrorCode, 0) << job.log.text();
    EXPECT_EQ(job.shared->writers[0].errorCode, 0) << job.log.text();
    EXPECT_GT(blocksWritten(*drives[i]), 0u);
  }
  // The bin's samples, as the drive recorded them.
  const auto copied = readBack(*drives[0], "bincue");
  const std::string samples = readText(folder / "disc.bin");
  ASSERT_GE(copied.bin.size(), samples.size());
  EXPECT_TRUE(copied.bin.compare(copied.starts[0] * kSector, samples.size(), samples) == 0);
}

// A copy's source written over in place between the preparation and the burn by a longer one
// (a bin/cue's bin, a plain image, a native image), or a native image by one of its size whose
// table gives its track otherwise: the copy was laid out by the source's size and table then,
// so it would hold neither file. The job is refused before the first write, the disc left
// blank, the log and the record naming the file with its sizes then and now; so it is when the
// job was readied (every file looked at, as an interface does before it may ask the user
// about the job) before the source was written over. With the file back as it was, the same
// job copies it.
TEST_F(ImageCopy, ASourceWrittenOverByALongerOneBeforeTheBurnIsRefusedLeavingTheDiscBlank) {
  const fs::path folder = dir.path() / "sources";
  const std::vector<CopySource> sources = makeCopySources(folder, 600, 1'000'000);
  const std::vector<CopySource> longer = makeCopySources(dir.path() / "longer", 900, 1'500'000);
  ASSERT_FALSE(HasFailure());
  // The native image's table, track 1's data length (at byte 724 of its record) one block less.
  const auto tableEdited = [](std::string image) {
    constexpr std::size_t kRecord = 10'110;
    std::uint64_t blockBytes = 0, length = 0;
    for (int i = 4; i-- > 0;)
      blockBytes = blockBytes << 8 | static_cast<unsigned char>(image[kRecord + 282 + i]);
    for (int i = 8; i-- > 0;)
      length = length << 8 | static_cast<unsigned char>(image[kRecord + 724 + i]);
    length -= blockBytes;
    for (int i = 0; i < 8; ++i) image[kRecord + 724 + i] = static_cast<char>(length >> (8 * i));
    return image;
  };
  struct Case {
    const CopySource& source;
    std::string over;  // what the source is written over with
    const char* drive;
  };
  const std::vector<Case> cases = {
      {sources[0], readText(longer[0].data), "bincue"},
      {sources[1], readText(longer[1].data), "plain"},
      {sources[2], readText(longer[2].data), "native"},
      {sources[2], tableEdited(readText(sources[2].data)), "native-table"},
  };
  std::vector<std::shared_ptr<EmulatedDrive>> drives;
  for (const Case& c : cases) drives.push_back(env.plugBlankCDR(c.drive));
  env.start();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const CopySource& s = c.source;
    const std::string whole = readText(s.data);
    ASSERT_TRUE(c.over != whole);
    for (const bool readied : {true, false}) {
      SCOPED_TRACE(std::string(c.drive) + (readied ? ", readied" : ", prepared"));
      TestThreads::instance().reset();
      DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
      setImageCopy(job, s.given, s.kind, s.blocks, c.drive, false);
      ASSERT_EQ(readied ? BP_ReadyToBurn(job.ref) : job.prepare(), kNoErr) << job.log.text();
      writeFile(s.data, c.over);  // truncated and written again, the same file

      expectRefusedForTheSourceAlone(job, *drives[i], s.data);
      const std::string text = job.log.text();
      EXPECT_NE(text.find("\r?? Source changed since the job was prepared: " + s.data.string() +
                          " (" + std::to_string(whole.size()) + " bytes when it was prepared, " +
                          std::to_string(c.over.size()) + " bytes now)\r"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("\r?? 1 source(s) changed since the job was prepared: nothing was "
                          "written\r"),
                std::string::npos)
          << text;

      writeFile(s.data, whole);
      if (readied) continue;
      ASSERT_EQ(BP_Burn(job.ref), kNoErr) << "the job is not spent: " << job.log.text();
      ASSERT_TRUE(TestThreads::instance().join());
      EXPECT_EQ(job.shared->readErrorCode, 0) << job.log.text();
      EXPECT_EQ(job.shared->writers[0].errorCode, 0) << job.log.text();
      EXPECT_EQ(job.shared->writers[0].sectorsWritten, job.shared->totalBlocks) << "whole";
    }
  }
}
