// SPDX-License-Identifier: GPL-2.0-or-later
// Audio layouts burned session at once to emulated CD recorders through the flat API, and
// copies of such a disc: the cue sheet the drive received, the disc split by bchunk against the
// source files, the lead-in CD-Text decoded by libcdio with every pack's CRC checked, and the
// copy compared with the original.
#include <cdio/cdtext.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_disc_fixture.h"
#include "burn/job/burn_job.h"
#include "device_environment.h"
#include "disc_readers.h"
#include "lead_in_text.h"
#include "quillion/AudioNodeInfo.h"
#include "quillion/BP.h"
#include "quillion/FS.h"
#include "quillion/SCS.h"
#include "quillion/clock.h"
#include "run_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace quillion::test;
using namespace quillion::test::audio_disc;
using quillion::emu::EmulatedBus;
using quillion::emu::Medium;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST_F(AudioDisc, AnAudioLayoutWithPausesAndCDTextIsWrittenAtOnce) {
  QUILLION_REQUIRE_TOOL("bchunk");
  QUILLION_REQUIRE_TOOL("cd-info");
  QUILLION_REQUIRE_TOOL("python3");
  auto drive = blankCDR("writer");
  env.start();
  const std::uint32_t ref = DeviceEnvironment::refOf("writer");
  ASSERT_NE(ref, 0u);
  AudioLayout layout(dir.path(), kTracks);

  DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
  setAudioJobWithText(job, layout.list, discText("Quillion Sampler", "Various"), ref);
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();

  // The cue sheet: the lead-in with CD-Text; track 1 after the 2-second pregap, then each
  // track's pause as its index 0 (the unset pause is two seconds, three seconds for track 3).
  const std::vector<std::vector<CueEntry>> sheets = sentCueSheets(*drive);
  ASSERT_EQ(sheets.size(), 1u);
  const std::vector<CueEntry> want = {{0x01, 0x00, 0, 0x41, 0},    {0x01, 0x01, 0, 0x00, 0},
                                      {0x01, 0x01, 1, 0x00, 150},  {0x01, 0x02, 0, 0x00, 460},
                                      {0x01, 0x02, 1, 0x00, 610},  {0x01, 0x03, 0, 0x00, 1030},
                                      {0x01, 0x03, 1, 0x00, 1255}, {0x01, 0xAA, 1, 0x01, 1555}};
  EXPECT_EQ(sheets[0], want);

  const fs::path cue = dump(*drive, dir.path() / "dump");
  ASSERT_NO_FATAL_FAILURE(expectTracksHoldTheirSources(cue, layout));

  // The lead-in: the packs repeat; one cycle decodes with libcdio, every CRC holds.
  const Bytes raw = readFile(mediumFolder("writer") / "leadin-cdtext.raw");
  ASSERT_GE(raw.size(), 96u * 100);
  const Bytes one = firstPackCycle(raw);
  ASSERT_FALSE(one.empty());
  writeFile(dir.path() / "leadin.cdt", one);
  EXPECT_EQ(crcCheck(dir.path() / "leadin.cdt"), "ok\n");
  cdtext_t* decoded = cdtext_init();
  Bytes copy = one;
  ASSERT_EQ(cdtext_data_init(decoded, copy.data(), copy.size()), 0);
  const auto field = [&](cdtext_field_t f, track_t t) {
    const char* s = cdtext_get_const(decoded, f, t);
    return std::string(s ? s : "");
  };
  EXPECT_EQ(field(CDTEXT_FIELD_TITLE, 0), "Quillion Sampler");
  EXPECT_EQ(field(CDTEXT_FIELD_PERFORMER, 0), "Various");
  EXPECT_EQ(field(CDTEXT_FIELD_TITLE, 1), "Opening");
  EXPECT_EQ(field(CDTEXT_FIELD_TITLE, 2), "Middle");
  EXPECT_EQ(field(CDTEXT_FIELD_TITLE, 3), "");
  EXPECT_EQ(field(CDTEXT_FIELD_PERFORMER, 3), "Third Band");
  cdtext_destroy(decoded);

  // cd-info reads the same texts from the dump with the packs beside it.
  std::string cueText = readText(cue);
  cueText = "CDTEXTFILE \"leadin.cdt\"\n" + cueText;
  fs::copy_file(dir.path() / "leadin.cdt", dir.path() / "dump" / "leadin.cdt");
  writeFile(cue, cueText);
  const std::string info =
      toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
  EXPECT_NE(info.find("Quillion Sampler"), std::string::npos) << info;
  EXPECT_NE(info.find("Middle"), std::string::npos) << info;
  // Track starts as the cue sheet put them: index 1 lies 150 frames after its time.
  EXPECT_NE(info.find("  2: 00:08:10  000460 audio"), std::string::npos) << info;
  EXPECT_NE(info.find("  3: 00:16:55  001105 audio"), std::string::npos) << info;
  EXPECT_NE(info.find("170: 00:20:55  001405 leadout"), std::string::npos) << info;
  EXPECT_NE(info.find("Third Band"), std::string::npos) << info;
}

TEST_F(AudioDisc, ABinCueCopyOfTheDiscToAnotherRecorderIsTheSame) {
  QUILLION_REQUIRE_TOOL("cd-info");
  auto original = blankCDR("original");
  auto copy = blankCDR("copy");
  env.start();
  AudioLayout layout(dir.path(), kTracks);
  ASSERT_NO_FATAL_FAILURE(pressOriginal(layout));
  const fs::path source = dump(*original, dir.path() / "original");
  // A copy of the bin kept in another folder, which the cue names by climbing out of its
  // own (cd-info, below, reads the bin beside the cue whatever the cue says).
  fs::path originalBin = source;
  originalBin.replace_extension(".bin");
  fs::create_directories(dir.path() / "store");
  fs::copy_file(originalBin, dir.path() / "store" / "kept.bin");
  std::string cueText = readText(source);
  const std::string fileLine = "FILE \"disc.bin\"";
  ASSERT_NE(cueText.find(fileLine), std::string::npos) << cueText;
  cueText.replace(cueText.find(fileLine), fileLine.size(), "FILE \"../store/kept.bin\"");
  writeFile(source, cueText);

  DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
  job.keep(BP_SetSrcImageFilePath(job.ref, source.c_str(), 7, 0));
  job.keep(BP_SetSrcDevice(job.ref, kBP_NativeImageWriter));
  job.keep(BP_SetSAO(job.ref, true));
  job.keep(BP_SetCloseDisc(job.ref, true));
  job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf("copy")));
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  const fs::path readFrom = dir.path() / "original" / "../store/kept.bin";
  EXPECT_NE(job.log.text().find("\r Bin/cue data file : " + readFrom.string()), std::string::npos)
      << job.log.text();
  const fs::path copied = dump(*copy, dir.path() / "copy");

  // Every sample of the original at the same address; the copy may end in run-out silence.
  fs::path copiedBin = copied;
  copiedBin.replace_extension(".bin");
  const std::string a = readText(originalBin), b = readText(copiedBin);
  ASSERT_EQ(a.size(), 1405u * kCDDABytes);
  ASSERT_GE(b.size(), a.size());
  EXPECT_TRUE(b.compare(0, a.size(), a) == 0);
  EXPECT_EQ(b.find_first_not_of('\0', a.size()), std::string::npos);
  // The tracks begin where they began.
  const auto tracks = [](const fs::path& cue) {
    const std::string info =
        toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
    std::string lines;
    for (const char* n : {"  1: ", "  2: ", "  3: "}) {
      const std::size_t at = info.find(n);
      lines += at == std::string::npos ? std::string("?") : info.substr(at, 30);
    }
    return lines;
  };
  EXPECT_EQ(tracks(copied), tracks(source));
  EXPECT_NE(tracks(copied).find("000460 audio"), std::string::npos) << tracks(copied);
}

TEST_F(AudioDisc, ACopyFromTheRecorderTakesTheSamplesAndTheCDText) {
  QUILLION_REQUIRE_TOOL("cd-info");
  auto original = blankCDR("original");
  auto copy = blankCDR("copy");
  env.start();
  AudioLayout layout(dir.path(), kTracks);
  DriveJob burn(kBP_KindAudio, kBP_RouteLayoutToDrives);
  burn.keep(BP_SetAudioList(burn.ref, layout.list));
  burn.keep(BP_SetSAO(burn.ref, true));
  burn.keep(BP_SetEncodeCDText(burn.ref, true));
  const auto text = discText("Quillion Sampler", "Various");
  burn.keep(BP_SetDiscAudio_CDText(burn.ref, text.data()));
  burn.keep(BP_SetCloseDisc(burn.ref, true));
  burn.keep(BP_SetDstDevice(burn.ref, DeviceEnvironment::refOf("original")));
  ASSERT_EQ(burn.burn(), kNoErr) << burn.log.text();

  DriveJob job(kBP_KindDeviceCopy, kBP_RouteDriveToDrives);
  job.keep(BP_SetSrcDevice(job.ref, DeviceEnvironment::refOf("original")));
  job.keep(BP_SetSAO(job.ref, true));
  job.keep(BP_SetCloseDisc(job.ref, true));
  job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf("copy")));
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  EXPECT_NE(job.log.text().find("prepareSessionTAODequeByMMC()"), std::string::npos);

  const fs::path a = dump(*original, dir.path() / "original");
  const fs::path b = dump(*copy, dir.path() / "copy");
  fs::path aBin = a, bBin = b;
  aBin.replace_extension(".bin");
  bBin.replace_extension(".bin");
  const std::string from = readText(aBin), to = readText(bBin);
  ASSERT_EQ(from.size(), 1405u * kCDDABytes);
  ASSERT_GE(to.size(), from.size());
  EXPECT_TRUE(to.compare(0, from.size(), from) == 0);
  EXPECT_EQ(to.find_first_not_of('\0', from.size()), std::string::npos);

  // The source's CD-Text, read with READ TOC, is in the copy's lead-in: the same packs.
  const Bytes original_packs =
      firstPackCycle(readFile(mediumFolder("original") / "leadin-cdtext.raw"));
  const Bytes copied_packs = firstPackCycle(readFile(mediumFolder("copy") / "leadin-cdtext.raw"));
  ASSERT_FALSE(original_packs.empty());
  EXPECT_EQ(copied_packs, original_packs);
  const std::vector<std::vector<CueEntry>> sheets = sentCueSheets(*copy);
  ASSERT_EQ(sheets.size(), 1u);
  ASSERT_FALSE(sheets[0].empty());
  EXPECT_EQ(sheets[0][0], (CueEntry{0x01, 0x00, 0, 0x41, 0})) << "lead-in with CD-Text";
}

// A source drive that fails while it reads its disc's CD-Text leaves the copy without it: the
// copy is written all the same, and the job says so, with what the drive said. A drive that
// refuses the read as illegal has none to copy, and nothing is said.
TEST_F(AudioDisc, ACopyWhoseSourceFailsToReadItsCDTextIsWrittenWithoutItAndSaysSo) {
  using quillion::emu::CdbField;
  using quillion::emu::FaultAction;
  using quillion::emu::FaultRule;
  struct Case {
    const char* name;
    std::optional<FaultRule> fault;  // on READ TOC of the CD-Text, format 5
    EngineStatus status;             // BP_GetSourceCDTextFailure's
    MMC_SenseData sense;
  };
  const auto checkCondition = [](std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    return FaultRule{.opcode = 0x43,
                     .field = CdbField{2, 0x0F, 5},
                     .action = FaultAction::CheckCondition,
                     .key = key,
                     .asc = asc,
                     .ascq = ascq};
  };
  const Case cases[] = {
      {"read", std::nullopt, kNoErr, {}},
      {"unreadable lead-in", checkCondition(3, 0x11, 0x06), kErrCheckCondition, {3, 0x11, 0x06}},
      {"no answer",
       FaultRule{.opcode = 0x43, .field = CdbField{2, 0x0F, 5}, .action = FaultAction::TransportFailure},
       kErrTransport, {}},
      {"refused as an invalid field", checkCondition(5, 0x24, 0), kNoErr, {}},
  };
  auto original = blankCDR("original");
  std::vector<std::shared_ptr<EmulatedDrive>> copies;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    copies.push_back(blankCDR("copy" + std::to_string(i)));
  env.start();
  AudioLayout layout(dir.path(), {{150, -1, "Only", "One Band"}});
  {
    DriveJob burn(kBP_KindAudio, kBP_RouteLayoutToDrives);
    setAudioJobWithText(burn, layout.list, discText("Quillion Single", "Solo"),
                        DeviceEnvironment::refOf("original"));
    ASSERT_EQ(burn.burn(), kNoErr) << burn.log.text();
  }
  const char* const kTold = "failed to read the CD-Text";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    original->clearFaults();
    if (c.fault) original->addFault(*c.fault);
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteDriveToDrives);
    job.keep(BP_SetSrcDevice(job.ref, DeviceEnvironment::refOf("original")));
    job.keep(BP_SetSAO(job.ref, true));
    job.keep(BP_SetCloseDisc(job.ref, true));
    job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf("copy" + std::to_string(i))));
    // The sound is whole: the copy is written whatever became of the texts.
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
    BP_SourceCDTextFailure failure;
    failure.status = 1;
    ASSERT_EQ(BP_GetSourceCDTextFailure(job.ref, &failure), kNoErr);
    EXPECT_EQ(failure.status, c.status);
    EXPECT_EQ(failure.sense.key, c.sense.key);
    EXPECT_EQ(failure.sense.code, c.sense.code);
    EXPECT_EQ(failure.sense.qualifier, c.sense.qualifier);
    const std::string log = job.log.text();
    if (c.status == kNoErr) {
      EXPECT_EQ(log.find(kTold), std::string::npos) << log;
    } else {
      EXPECT_EQ(failure.drive, DeviceEnvironment::refOf("original"));
      const std::size_t at = log.find(kTold);
      ASSERT_NE(at, std::string::npos) << log;
      const std::string line = log.substr(at, log.find('\r', at) - at);
      EXPECT_NE(line.find("Error " + std::to_string(c.status)), std::string::npos) << line;
      if (c.sense.key != 0) {
        char said[kSCS_TextCapacity] = {};
        SCS_GetStringFromSense(&c.sense, said);
        ASSERT_NE(said[0], '\0');
        EXPECT_NE(line.find(said), std::string::npos) << line;
      }
    }
    // The lead-in holds CD-Text only where the drive gave it.
    const std::vector<std::vector<CueEntry>> sheets = sentCueSheets(*copies[i]);
    ASSERT_EQ(sheets.size(), 1u);
    ASSERT_FALSE(sheets[0].empty());
    EXPECT_EQ(sheets[0][0].form, c.fault ? 0x01 : 0x41);
  }
  EXPECT_EQ(BP_GetSourceCDTextFailure(0, nullptr), kErrNoJob);
}

TEST_F(AudioDisc, ANativeImageOfTheLayoutIsCopiedToARecorderWithItsCDText) {
  QUILLION_REQUIRE_TOOL("bchunk");
  auto copy = blankCDR("copy");
  env.start();
  AudioLayout layout(dir.path(), kTracks);
  const fs::path image = dir.path() / "sampler.wlt";
  {
    DriveJob job(kBP_KindAudio, kBP_RouteLayoutToImage);
    job.keep(BP_SetAudioList(job.ref, layout.list));
    job.keep(BP_SetEncodeCDText(job.ref, true));
    const auto text = discText("Quillion Sampler", "Various");
    job.keep(BP_SetDiscAudio_CDText(job.ref, text.data()));
    job.keep(BP_SetDstImageFilePath(job.ref, image.c_str(), kBP_DstNativeImage));
    job.keep(BP_SetDstDevice(job.ref, kBP_NativeImageWriter));
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  }
  DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
  job.keep(BP_SetSrcImageFilePath(job.ref, image.c_str(), 1, 0));
  job.keep(BP_SetSrcDevice(job.ref, kBP_NativeImageWriter));
  job.keep(BP_SetSAO(job.ref, true));
  job.keep(BP_SetCloseDisc(job.ref, true));
  job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf("copy")));
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  EXPECT_NE(job.log.text().find("prepareSessionTAODequeByImage()"), std::string::npos);

  // Each track's samples, in order.
  const fs::path cue = dump(*copy, dir.path() / "copy");
  fs::path bin = cue;
  bin.replace_extension(".bin");
  const ToolResult split = runTool({"bchunk", "-w", bin.string(), cue.string(), "trk"},
                                   ToolOptions{dir.path() / "copy"});
  ASSERT_EQ(split.exitCode, 0) << split.output;
  for (std::size_t i = 0; i < kTracks.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "trk%02zu.wav", i + 1);
    const std::string wav = readText(dir.path() / "copy" / name);
    ASSERT_GE(wav.size(), 44 + layout.pcm[i].size()) << name;
    EXPECT_TRUE(wav.compare(44, layout.pcm[i].size(), layout.pcm[i]) == 0) << name;
  }
  // The image's CD-Text went into the lead-in.
  const Bytes packs = firstPackCycle(readFile(mediumFolder("copy") / "leadin-cdtext.raw"));
  Bytes data = packs;
  cdtext_t* t = cdtext_init();
  ASSERT_EQ(cdtext_data_init(t, data.data(), data.size()), 0);
  EXPECT_STREQ(cdtext_get_const(t, CDTEXT_FIELD_TITLE, 0), "Quillion Sampler");
  EXPECT_STREQ(cdtext_get_const(t, CDTEXT_FIELD_TITLE, 2), "Middle");
  cdtext_destroy(t);
}

TEST_F(AudioDisc, ABinCueCopyWrittenTrackAtOnceKeepsTheTrackStarts) {
  QUILLION_REQUIRE_TOOL("cd-info");
  auto original = blankCDR("original");
  auto copy = blankCDR("copy");
  env.start();
  AudioLayout layout(dir.path(), kTracks);
  ASSERT_NO_FATAL_FAILURE(pressOriginal(layout));
  const fs::path source = dump(*original, dir.path() / "original");

  DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
  job.keep(BP_SetSrcImageFilePath(job.ref, source.c_str(), 7, 0));
  job.keep(BP_SetSrcDevice(job.ref, kBP_NativeImageWriter));
  job.keep(BP_SetSAO(job.ref, false));
  job.keep(BP_SetCloseDisc(job.ref, true));
  job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf("copy")));
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  EXPECT_TRUE(sentCueSheets(*copy).empty()) << "track at once sends no cue sheet";
  const fs::path sibling = dir.path() / "original" / "disc.bin";
  EXPECT_NE(job.log.text().find("\r Bin/cue data file : " + sibling.string()), std::string::npos)
      << job.log.text();

  // Track at once puts 2 run-out blocks and a pregap between tracks. The source's pregaps are
  // silence the bin holds (150 and 225 blocks): the run-out and a pregap 2 blocks shorter
  // take their place, and every sample of every track is on the copy where it was.
  const fs::path cue = dump(*copy, dir.path() / "copy");
  fs::path originalBin = source, copiedBin = cue;
  originalBin.replace_extension(".bin");
  copiedBin.replace_extension(".bin");
  const std::string a = readText(originalBin), b = readText(copiedBin);
  ASSERT_GE(b.size(), a.size());
  EXPECT_TRUE(b.compare(0, a.size(), a) == 0);
  EXPECT_EQ(b.find_first_not_of('\0', a.size()), std::string::npos);
  const auto starts = [](const fs::path& c) {
    const std::string info =
        toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", c.string()});
    std::string lines;
    for (const char* n : {"  1: ", "  2: ", "  3: "}) {
      const std::size_t at = info.find(n);
      lines += at == std::string::npos ? std::string("?") : info.substr(at, 22);
    }
    return lines;
  };
  EXPECT_EQ(starts(cue), starts(source));
}

// A recorder reset while it writes an audio layout track at once has forgotten the write
// parameters, and would take the next blocks as data: they go again, the run goes on, and
// every sample of every track is on the disc; whether the drive told of the reset to a WRITE
// or to the query of its buffer between two writes.
TEST_F(AudioDisc, ARecorderResetWhileWritingGetsItsWriteParametersAgain) {
  QUILLION_REQUIRE_TOOL("bchunk");
  constexpr std::uint8_t kWrite10 = 0x2A, kReadBufferCapacity = 0x5C, kModeSelect10 = 0x55;
  struct Case {
    const char* name;
    std::uint8_t toldTo;
    std::uint32_t call;
  };
  const Case cases[] = {{"told to a WRITE", kWrite10, 3},
                        {"told to READ BUFFER CAPACITY", kReadBufferCapacity, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const std::string name = c.toldTo == kWrite10 ? "write" : "buffer";
    auto drive = blankCDR(name);
    drive->addFault({.opcode = c.toldTo,
                     .fromCall = c.call,
                     .toCall = c.call,
                     .action = quillion::emu::FaultAction::Reset});
    env.start();
    const fs::path folder = dir.path() / name;
    fs::create_directories(folder);
    AudioLayout layout(folder, kTracks);
    DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
    job.keep(BP_SetAudioList(job.ref, layout.list));
    job.keep(BP_SetSAO(job.ref, false));
    job.keep(BP_SetCloseDisc(job.ref, true));
    job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf(name)));
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
    // The command that told of the reset, then the write parameters again before any WRITE.
    const auto log = drive->log();
    std::size_t told = log.size();
    for (std::size_t i = 0; i < log.size() && told == log.size(); ++i)
      if (log[i].sense.key == 0x06 && log[i].sense.code == 0x29) told = i;
    ASSERT_LT(told, log.size()) << "the case did not happen";
    EXPECT_EQ(log[told].cdb[0], c.toldTo);
    std::size_t next = told + 1;
    while (next < log.size() && log[next].cdb[0] != kWrite10 && log[next].cdb[0] != kModeSelect10)
      ++next;
    ASSERT_LT(next, log.size());
    EXPECT_EQ(log[next].cdb[0], kModeSelect10);
    const fs::path cue = dump(*drive, folder / "dump");
    ASSERT_NO_FATAL_FAILURE(expectTracksHoldTheirSources(cue, layout));
    env.stop();
    EmulatedBus::instance().reset();
  }
}

TEST_F(AudioDisc, ACopyFromAnImageThatCannotBeReadFailsThePreparation) {
  auto copy = blankCDR("copy");
  env.start();
  writeFile(dir.path() / "bad.cue", std::string("FILE \"none.bin\" BINARY\n  TRACK 01 AUDIO\n"));
  for (std::uint32_t kind : {7u, 6u, 1u, 2u}) {
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteImageToDrives);
    job.keep(BP_SetSrcImageFilePath(job.ref, (dir.path() / "bad.cue").c_str(), kind, 0));
    job.keep(BP_SetSrcDevice(job.ref, kBP_NativeImageWriter));
    job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf("copy")));
    EXPECT_EQ(job.burn(), kErrPrepareFailed) << "image kind " << kind;
  }
  EXPECT_TRUE(TestThreads::instance().calls().empty());
}

TEST_F(AudioDisc, MixedModeAndCDExtraDiscsAreReadAsSuch) {
  QUILLION_REQUIRE_TOOL("cd-info");
  auto mixed = blankCDR("mixed");
  auto extra = blankCDR("extra");
  env.start();
  AudioLayout layout(dir.path(), {{300, -1, "One", "A"}, {400, 2, "Two", "B"}});
  writeFiles(dir.path() / "tree", {{"readme.txt", 5000}, {"data/blob.bin", 300'000}});
  TreePtr tree = treeFromFolder(dir.path() / "tree");
  // libcdio's reader drops an empty disc title together with its place, so the disc has one.
  const auto text = discText("Enhanced", "");

  struct Row {
    BP_JobKind kind;
    const char* drive;
  };
  for (const Row row : {Row{kBP_KindMixedMode, "mixed"}, Row{kBP_KindCDExtra, "extra"}}) {
    SCOPED_TRACE(row.drive);
    DriveJob job(row.kind, kBP_RouteLayoutToDrives);
    job.keep(BP_SetAudioList(job.ref, layout.list));
    job.keep(BP_SetDataTree(job.ref, tree.get()));
    job.keep(BP_SetDataDiscFormat(job.ref, 512));
    job.keep(BP_SetSAO(job.ref, true));
    job.keep(BP_SetEncodeCDText(job.ref, true));
    job.keep(BP_SetDiscAudio_CDText(job.ref, text.data()));
    job.keep(BP_SetCloseDisc(job.ref, true));
    job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf(row.drive)));
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  }

  const fs::path mixedCue = dump(*mixed, dir.path() / "mixed");
  const std::string m =
      toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", mixedCue.string()});
  // One session: the XA data track at 0, then the audio after its gap and pauses.
  EXPECT_NE(m.find("  1: 00:02:00  000000 XA"), std::string::npos) << m;
  EXPECT_NE(m.find("  2: 00:10:02  000602 audio"), std::string::npos) << m;
  EXPECT_NE(m.find("mixed mode CD"), std::string::npos) << m;
  // Its lead-in CD-Text gives the data track "-" and the audio tracks their titles.
  const Bytes packs = firstPackCycle(readFile(mediumFolder("mixed") / "leadin-cdtext.raw"));
  cdtext_t* t = cdtext_init();
  Bytes data = packs;
  ASSERT_EQ(cdtext_data_init(t, data.data(), data.size()), 0);
  EXPECT_STREQ(cdtext_get_const(t, CDTEXT_FIELD_TITLE, 1), "-");
  EXPECT_STREQ(cdtext_get_const(t, CDTEXT_FIELD_TITLE, 2), "One");
  EXPECT_STREQ(cdtext_get_const(t, CDTEXT_FIELD_TITLE, 3), "Two");
  cdtext_destroy(t);
  EXPECT_EQ(readText(mixedCue).find("REM SESSION 02"), std::string::npos) << readText(mixedCue);
  EXPECT_NE(readText(mixedCue).find("MODE2/2352"), std::string::npos) << readText(mixedCue);

  const fs::path extraCue = dump(*extra, dir.path() / "extra");
  const std::string e =
      toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", extraCue.string()});
  // Audio at 0 and 300 + 150; the data session at 300 + 150 + 400 + 11,400.
  EXPECT_NE(e.find("  1: 00:02:00  000000 audio"), std::string::npos) << e;
  EXPECT_NE(e.find("  2: 00:08:00  000450 audio"), std::string::npos) << e;
  EXPECT_NE(e.find("  3: 02:45:25  012250 XA"), std::string::npos) << e;
  EXPECT_NE(e.find("CD-Plus/Extra"), std::string::npos) << e;
  EXPECT_NE(e.find("session #2 starts at track  3, LSN: 12250"), std::string::npos) << e;
  EXPECT_NE(readText(extraCue).find("REM SESSION 02"), std::string::npos) << readText(extraCue);
}

TEST_F(AudioDisc, ACDExtraPutsItsFileSystemAfterTheAudioAndTheSessionGap) {
  auto drive = blankCDR("writer");
  env.start();
  // Two tracks of 1000 blocks with a two-second pause: 2150 + 11,400.
  AudioLayout layout(dir.path(), {{1000, -1, "a", "b"}, {1000, 2, "c", "d"}});
  writeFiles(dir.path() / "tree", {{"file.txt", 3000}});
  TreePtr tree = treeFromFolder(dir.path() / "tree");
  DriveJob job(kBP_KindCDExtra, kBP_RouteLayoutToDrives);
  job.keep(BP_SetAudioList(job.ref, layout.list));
  job.keep(BP_SetDataTree(job.ref, tree.get()));
  job.keep(BP_SetDataDiscFormat(job.ref, 512));
  job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf("writer")));
  ASSERT_EQ(job.setUp, kNoErr);
  std::uint32_t blocks = 0;
  ASSERT_EQ(BP_PrepareBurn(job.ref, &blocks, nullptr), kNoErr) << job.log.text();
  const std::string log = job.log.text();
  const std::size_t at = log.find(" ------ Append Data Track ------");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("\r 13550 ~ ", at), std::string::npos) << log;
  // The destination's blocks: each audio track with its run-out, the second one's pause, the
  // session gap, and the data track with its run-out.
  const std::size_t dataLine = log.find("\r 13550 ~ ", at);
  ASSERT_NE(dataLine, std::string::npos);
  const unsigned dataBlocks =
      static_cast<unsigned>(std::stoul(log.substr(log.find("= ", dataLine) + 2)));
  EXPECT_EQ(blocks, 1002u + 1002u + 150u + 11'400u + dataBlocks + 2u);
}

TEST_F(AudioDisc, APauseTooLongForThePregapFailsThePreparation) {
  auto drive = blankCDR("writer");
  env.start();
  AudioLayout layout(dir.path(), {{300, -1, "a", "b"}, {300, 900, "c", "d"}});
  DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
  job.keep(BP_SetAudioList(job.ref, layout.list));
  job.keep(BP_SetSAO(job.ref, true));
  job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf("writer")));
  EXPECT_EQ(job.burn(), kErrPrepareFailed);
  EXPECT_NE(job.log.text().find("too long"), std::string::npos);
  EXPECT_TRUE(TestThreads::instance().calls().empty()) << "no thread for a job not prepared";
}

// "Café" goes into the lead-in as ISO 8859-1 under a block that says so: libcdio and cd-info,
// which decode by the block's character code, read back the characters typed.
TEST_F(AudioDisc, TextBeyondAsciiIsWrittenInIso8859_1) {
  QUILLION_REQUIRE_TOOL("cd-info");
  QUILLION_REQUIRE_TOOL("python3");
  auto drive = blankCDR("writer");
  env.start();
  AudioLayout layout(dir.path(), {{300, -1, "Caf\u00e9", "Ma\u00eetre"}, {300, -1, "Two", "B"}});
  DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
  setAudioJobWithText(job, layout.list, discText("Cr\u00e8me Br\u00fbl\u00e9e", "Various"),
                      DeviceEnvironment::refOf("writer"));
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();

  const Bytes packs = firstPackCycle(readFile(mediumFolder("writer") / "leadin-cdtext.raw"));
  ASSERT_FALSE(packs.empty());
  writeFile(dir.path() / "leadin.cdt", packs);
  EXPECT_EQ(crcCheck(dir.path() / "leadin.cdt"), "ok\n");
  // The first size pack declares ISO 8859-1; the title packs hold one byte per character.
  EXPECT_EQ(declaredCharacterCode(packs), 0x00);
  EXPECT_NE(packTexts(packs, 0x80).find(std::string("Caf\xE9\0", 5)), std::string::npos);
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 0), "Cr\u00e8me Br\u00fbl\u00e9e");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 1), "Caf\u00e9");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kPerformer, 1), "Ma\u00eetre");

  const fs::path cue = dump(*drive, dir.path() / "dump");
  fs::copy_file(dir.path() / "leadin.cdt", dir.path() / "dump" / "leadin.cdt");
  writeFile(cue, "CDTEXTFILE \"leadin.cdt\"\n" + readText(cue));
  const std::string info =
      toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
  EXPECT_NE(info.find("Caf\u00e9"), std::string::npos) << info;
  EXPECT_NE(info.find("Cr\u00e8me Br\u00fbl\u00e9e"), std::string::npos) << info;
}

// Texts past what one block holds fail the preparation, saying so in the log, rather than
// give a disc without its CD-Text.
TEST_F(AudioDisc, CDTextTooLongForOneBlockFailsThePreparation) {
  auto drive = blankCDR("writer");
  env.start();
  const std::string longText(159, 'x');
  AudioLayout layout(dir.path(), std::vector<SourceTrack>(20, {300, -1, longText, longText}));
  DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
  const auto text = discText("Disc", "Band");
  setAudioJobWithText(job, layout.list, text, DeviceEnvironment::refOf("writer"));
  EXPECT_EQ(job.burn(), kErrPrepareFailed);
  EXPECT_NE(job.log.text().find("one CD-Text block holds 253"), std::string::npos)
      << job.log.text();
  EXPECT_TRUE(TestThreads::instance().calls().empty());

  // The same question asked before any job: the packs it needs and the texts that spill.
  BP_CDTextCheck check;
  ASSERT_EQ(BP_CheckAudioCDText(text.data(), layout.list, 0, &check), kNoErr);
  EXPECT_EQ(check.packsHeld, 253u);
  EXPECT_GT(check.packsNeeded, 253u);
  ASSERT_EQ(check.overflow.size(), 5u);
  EXPECT_EQ(check.overflow[0].kind, 0);
  EXPECT_EQ(check.overflow[0].track, 19) << "the title of track 19 is the first past the block";
  EXPECT_EQ(check.overflow[1].kind, 1);
  EXPECT_EQ(check.overflow[1].track, 0);
  EXPECT_EQ(check.characterCode, 0x01);
  EXPECT_TRUE(check.missing.empty());
  EXPECT_EQ(BP_CheckAudioCDText(nullptr, layout.list, 0, &check), kErrBadArgument);
}

// A track's file gone, made unreadable, or no sound since it was added fails the preparation;
// the refusal and the log name the file and say why, the system's reason where it gave one.
TEST_F(AudioDisc, ATrackWhoseFileCannotBeReadFailsThePreparation) {
  auto drive = blankCDR("writer");
  env.start();
  const fs::path file = dir.path() / "track2.wav";
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string said;
  };
  const Case cases[] = {
      {"gone", [&] { fs::remove(file); },
       "The audio track's file " + file.string() + " cannot be read: no such file or directory"},
      {"unreadable", [&] { fs::permissions(file, fs::perms::none); },
       "The audio track's file " + file.string() + " cannot be read: permission denied"},
      // The first track's file is the first refused.
      {"its folder unreadable", [&] { fs::permissions(dir.path(), fs::perms::owner_write); },
       "The audio track's file " + (dir.path() / "track1.wav").string() +
           " cannot be read: its folder " + dir.path().string() +
           " cannot be read: permission denied"},
      {"no sound", [&] { writeFile(file, std::string(50'000, 'x')); },
       "The audio track's file " + file.string() + " is no sound file that can be read ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    AudioLayout layout(dir.path(), {{300, -1, "a", "b"}, {300, -1, "c", "d"}});
    c.change();
    DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
    job.keep(BP_SetAudioList(job.ref, layout.list));
    job.keep(BP_SetSAO(job.ref, true));
    job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf("writer")));
    {
      const PermissionsApply asAnyUser;
      EXPECT_EQ(job.burn(), kErrPrepareFailed);
    }
    fs::permissions(dir.path(), fs::perms::owner_all);
    std::string why;
    ASSERT_EQ(BP_GetRefusalReason(job.ref, &why), kNoErr);
    EXPECT_EQ(why.rfind(c.said, 0), 0u) << why;
    EXPECT_NE(job.log.text().find("\r?? " + c.said), std::string::npos) << job.log.text();
    EXPECT_TRUE(TestThreads::instance().calls().empty());
    EXPECT_TRUE(drive->withMedium([](Medium& m) { EXPECT_TRUE(m.tracks().empty()); }));
    if (fs::exists(file)) fs::permissions(file, fs::perms::owner_all);
  }
}

// A copy ends its last track where its source does, whichever way it goes (through a native
// image, through a bin/cue dump, from drive to drive), and so does a copy of that copy: no
// run-out blocks are added to a session written at once.
TEST_F(AudioDisc, ACopyAndACopyOfItEndWhereTheirSourceEnds) {
  QUILLION_REQUIRE_TOOL("cd-info");
  auto original = blankCDR("original");
  for (const char* name : {"viaimage", "viabincue", "direct", "copyofcopy"}) (void)blankCDR(name);
  env.start();
  AudioLayout layout(dir.path(), {{310, -1, "a", "b"}, {750, -1, "c", "d"}});
  ASSERT_NO_FATAL_FAILURE(pressOriginal(layout));
  const fs::path sourceCue = dump(*original, dir.path() / "original");
  const std::vector<std::uint32_t> source = tocAddresses(sourceCue);
  ASSERT_EQ(source, (std::vector<std::uint32_t>{0, 460, 1210})) << "750 blocks in the last track";

  // Copies from a drive, an image or a cue to a drive, at once.
  const auto copyTo = [](const char* destination, BP_JobRoute route,
                         const std::function<void(DriveJob&)>& from) {
    DriveJob job(kBP_KindDeviceCopy, route);
    from(job);
    job.keep(BP_SetSAO(job.ref, true));
    job.keep(BP_SetCloseDisc(job.ref, true));
    job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf(destination)));
    EXPECT_EQ(job.burn(), kNoErr) << job.log.text();
  };
  const auto fromDrive = [](const char* drive) {
    return [drive](DriveJob& job) {
      job.keep(BP_SetSrcDevice(job.ref, DeviceEnvironment::refOf(drive)));
    };
  };
  const auto fromImage = [](const fs::path& path, std::uint32_t kind) {
    return [path, kind](DriveJob& job) {
      job.keep(BP_SetSrcImageFilePath(job.ref, path.c_str(), kind, 0));
      job.keep(BP_SetSrcDevice(job.ref, kBP_NativeImageWriter));
    };
  };
  const fs::path image = dir.path() / "original.wlt";
  {
    DriveJob job(kBP_KindDeviceCopy, kBP_RouteDriveToImage);
    fromDrive("original")(job);
    job.keep(BP_SetDstImageFilePath(job.ref, image.c_str(), kBP_DstNativeImage));
    job.keep(BP_SetDstDevice(job.ref, kBP_NativeImageWriter));
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  }
  copyTo("viaimage", kBP_RouteImageToDrives, fromImage(image, 1));
  copyTo("viabincue", kBP_RouteImageToDrives, fromImage(sourceCue, 7));
  copyTo("direct", kBP_RouteDriveToDrives, fromDrive("original"));
  const fs::path directCue = dump(*EmulatedBus::instance().find("direct"), dir.path() / "direct");
  copyTo("copyofcopy", kBP_RouteImageToDrives, fromImage(directCue, 7));

  for (const char* name : {"viaimage", "viabincue", "direct", "copyofcopy"}) {
    SCOPED_TRACE(name);
    const fs::path cue =
        dump(*EmulatedBus::instance().find(name), dir.path() / (name + std::string("-read")));
    EXPECT_EQ(tocAddresses(cue), source);
  }
}

// On a mixed-mode disc an audio track is as long as on an audio disc: only the data track
// before it ends with run-out blocks.
TEST_F(AudioDisc, MixedModeAudioTracksAreAsLongAsOnAnAudioDisc) {
  QUILLION_REQUIRE_TOOL("cd-info");
  auto audio = blankCDR("audio");
  auto mixed = blankCDR("mixed");
  env.start();
  AudioLayout layout(dir.path(), {{750, -1, "a", "b"}, {750, -1, "c", "d"}});
  writeFiles(dir.path() / "tree", {{"readme.txt", 5000}});
  TreePtr tree = treeFromFolder(dir.path() / "tree");
  for (const BP_JobKind kind : {kBP_KindAudio, kBP_KindMixedMode}) {
    const bool withData = kind == kBP_KindMixedMode;
    DriveJob job(kind, kBP_RouteLayoutToDrives);
    job.keep(BP_SetAudioList(job.ref, layout.list));
    if (withData) {
      job.keep(BP_SetDataTree(job.ref, tree.get()));
      job.keep(BP_SetDataDiscFormat(job.ref, 512));
    }
    job.keep(BP_SetSAO(job.ref, true));
    job.keep(BP_SetCloseDisc(job.ref, true));
    job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf(withData ? "mixed" : "audio")));
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();
  }
  // From each audio track's start to the next (its 750 blocks and the next one's 150-block
  // pregap), and from the last to the lead-out.
  const auto audioSpans = [](const std::vector<std::uint32_t>& toc, std::size_t firstAudio) {
    std::vector<std::uint32_t> spans;
    for (std::size_t i = firstAudio; i + 1 < toc.size(); ++i) spans.push_back(toc[i + 1] - toc[i]);
    return spans;
  };
  const std::vector<std::uint32_t> onAudio =
      audioSpans(tocAddresses(dump(*audio, dir.path() / "audio")), 0);
  const std::vector<std::uint32_t> onMixed =
      audioSpans(tocAddresses(dump(*mixed, dir.path() / "mixed")), 1);
  EXPECT_EQ(onAudio, (std::vector<std::uint32_t>{900, 750}));
  EXPECT_EQ(onMixed, onAudio);
}

}  // namespace
