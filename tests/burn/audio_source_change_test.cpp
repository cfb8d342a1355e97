// SPDX-License-Identifier: GPL-2.0-or-later
// Audio sources that change while their disc is burnt through the flat API to emulated CD
// recorders: cut short, written over, replaced before their track or only touched, locally and
// on a FUSE mount. A disc is called whole only with every source's bytes as read; a source
// whose sound is gone fails the job naming it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DPMs/base/read_watch.h"
#include "DPMs/tracks/dpm_audio.h"
#include "audio_disc_fixture.h"
#include "burn/job/burn_job.h"
#include "burn/job/short_sources.h"
#include "device_environment.h"
#include "disc_readers.h"
#include "platform/file/read_proof.h"
#include "quillion/AudioNodeInfo.h"
#include "quillion/AudioReader.h"
#include "quillion/BP.h"
#include "quillion/FS.h"
#include "quillion/clock.h"
#include "run_support.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/generated_file.h"
#include "tests/support/stamp_proof.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace quillion::test;
using namespace quillion::test::audio_disc;
using quillion::ScopedClockOverride;
using quillion::emu::EmulatedBus;

namespace {

// Sources that are cut short while their track is written: long enough that the reader fills
// the cache from the first track before it comes to the cut, which lies at seven eighths of the
// file.
constexpr int kLongSourceSeconds = 80;

// A source of kLongSourceSeconds made by ffmpeg: a rising tone in each channel, so that no
// stretch of its sound repeats, encoded by `codec` (the extension of `path` names the
// container). Kept between test processes.
void makeLongSource(const fs::path& path, const std::vector<std::string>& codec) {
  std::vector<std::string> argv = {
      "ffmpeg",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "aevalsrc=0.5*sin(2*PI*(200+40*t)*t)|0.5*sin(2*PI*(300+30*t)*t):s=44100:d=" +
          std::to_string(kLongSourceSeconds)};
  argv.insert(argv.end(), codec.begin(), codec.end());
  argv.push_back(path.string());
  const ToolResult made = runGenerator(argv);
  ASSERT_EQ(made.exitCode, 0) << made.output;
}

// The CD audio of a source as ffmpeg decodes it, kept between tests: the long sources are the
// same bytes in every case that makes them.
std::string cdAudioOf(const fs::path& source, const fs::path& raw) {
  const ToolResult r = runDerived({"ffmpeg", "-v", "error", "-y", "-i", source.string(), "-f",
                                   "s16le", "-ac", "2", "-ar", "44100", raw.string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return readText(raw);
}

// Where a WAV source is cut: seven eighths of its sound, in whole sample frames, after its
// header; and how much sound is left before the cut.
struct WavCut {
  std::uintmax_t fileBytes = 0;
  std::size_t soundBytes = 0;
};
WavCut wavCutOf(const fs::path& wav, const std::string& pcm) {
  const std::uintmax_t header = fs::file_size(wav) - pcm.size();
  const std::size_t sound = pcm.size() / 8 * 7 / 4 * 4;
  return {header + sound, sound};
}

// The track of `pcm`'s sound in `disc` (an image or a dump of raw sectors, found by the sound's
// first bytes): the sound up to `kept`, then silence to the end of the track's last block.
void expectSoundThenSilence(const std::string& disc, const std::string& pcm, std::size_t kept) {
  const std::size_t at = disc.find(pcm.substr(0, 8192));
  ASSERT_NE(at, std::string::npos) << "the track's sound is not there";
  const std::size_t track = (pcm.size() + kCDDABytes - 1) / kCDDABytes * kCDDABytes;
  ASSERT_GE(disc.size(), at + track);
  EXPECT_TRUE(disc.compare(at, kept, pcm, 0, kept) == 0) << "the sound up to the cut";
  EXPECT_EQ(disc.substr(at + kept, track - kept).find_first_not_of('\0'), std::string::npos)
      << "silence after the cut";
}

// A run that went to its end, every block written, and failed for `source` alone, as
// BP_GetFailedFiles says; the seconds of sound the burn log says the file gave before it fell
// short (none when the log does not say).
std::optional<double> secondsGivenByTheOnlyFailedFile(const DriveJob& job, const fs::path& source) {
  const BP_RuntimeSharedData& r = *job.shared;
  EXPECT_TRUE(BP_RunFinished(&r));
  EXPECT_EQ(r.writers[0].errorCode, 0) << "every block was written";
  EXPECT_EQ(r.writers[0].sectorsWritten, r.totalBlocks);
  std::vector<std::string> failed;
  EXPECT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
  EXPECT_EQ(failed, std::vector<std::string>{source.string()});
  const std::string log = job.log.text();
  const std::string line = "Audio data missing, written as silence: " + source.string() + " (";
  const std::size_t at = log.find(line);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(log.substr(at + line.size()));
}

// An audio file cut short while its track is written to a native image: the track keeps its
// length with silence after the cut, the job fails naming the file in its log and in
// BP_GetFailedFiles, and the image is removed unless the job asked to keep it. WAV, FLAC and
// MP3 sources, each cut when the reader first finds the cache full, with the writer held
// until then.
TEST_F(AudioDisc, ASourceCutShortWhileWrittenToAnImageFailsTheJobNamingIt) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> codec;
    bool keep;
  };
  const std::vector<Case> cases = {
      {"WAV, the image kept", "long.wav", {"-c:a", "pcm_s16le"}, true},
      {"WAV", "long.wav", {"-c:a", "pcm_s16le"}, false},
      {"FLAC", "long.flac", {"-c:a", "flac"}, false},
      {"MP3", "long.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const fs::path source = dir.path() / c.file;
    ASSERT_NO_FATAL_FAILURE(makeLongSource(source, c.codec));
    const std::string pcm = cdAudioOf(source, dir.path() / "long.raw");
    const bool wav = fs::path(c.file).extension() == ".wav";
    const WavCut wavCut = wav ? wavCutOf(source, pcm) : WavCut{};
    const std::uintmax_t cut = wav ? wavCut.fileBytes : fs::file_size(source) / 8 * 7;
    AudioLayout layout({source});
    const fs::path image = dir.path() / "cut.wlt";
    fs::remove(image);

    ActingClock clock;
    ScopedClockOverride useClock(clock);
    DriveJob job(kBP_KindAudio, kBP_RouteLayoutToImage);
    job.keep(BP_SetAudioList(job.ref, layout.list));
    job.keep(BP_SetDstImageFilePath(job.ref, image.c_str(), kBP_DstNativeImage));
    job.keep(BP_SetDstDevice(job.ref, kBP_NativeImageWriter));
    job.keep(BP_SetKeepPartialImage(job.ref, c.keep));
    std::uint32_t readWhenCut = 0;
    actWhenTheCacheFirstFills(
        clock, *job.shared, [&source, cut] { fs::resize_file(source, cut); }, &readWhenCut);
    EXPECT_EQ(job.burn(), kErrFileAccess) << "no success for sound that is not there";
    ASSERT_TRUE(clock.acted()) << "the cache never filled: the case did not happen";
    const std::string text = job.log.text();
    // The file gave more than the reader had taken when it was cut, and less than its length.
    const std::optional<double> seconds = secondsGivenByTheOnlyFailedFile(job, source);
    ASSERT_TRUE(seconds.has_value()) << text;
    EXPECT_GE(*seconds, readWhenCut / 75.0) << "cut before the reader came to it";
    EXPECT_LT(*seconds, kLongSourceSeconds - 5.0);
    EXPECT_NE(text.find(incompleteImageLine(image, kLayoutNotWritten, c.keep)), std::string::npos)
        << text;
    ASSERT_EQ(fs::exists(image), c.keep);
    if (!c.keep) continue;
    ASSERT_TRUE(wav);
    EXPECT_LE(std::size_t{readWhenCut} * kCDDABytes, wavCut.soundBytes);
    expectSoundThenSilence(readText(image), pcm, wavCut.soundBytes);
  }
}

// An audio file cut short while its track is written at once to a disc, on an audio CD, a
// mixed-mode CD (after the data track) and a CD Extra (before the data session): every block
// still goes to the disc, the sound up to the cut and silence after it to the track's end, so
// that what follows stays where the cue sheet put it; the job fails naming the file. The file
// is cut during the first WRITE, which a single drive sends once the cache is full.
TEST_F(AudioDisc, ASourceCutShortWhileWrittenToADiscFailsTheJobNamingIt) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  struct Row {
    BP_JobKind kind;
    const char* drive;
  };
  const Row rows[] = {
      {kBP_KindAudio, "audio"}, {kBP_KindMixedMode, "mixed"}, {kBP_KindCDExtra, "extra"}};
  for (const Row& row : rows) (void)blankCDR(row.drive);
  env.start();
  writeFiles(dir.path() / "tree", {{"readme.txt", 5000}});
  TreePtr tree = treeFromFolder(dir.path() / "tree");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.drive);
    TestThreads::instance().reset();
    const fs::path source = dir.path() / "long.wav";
    ASSERT_NO_FATAL_FAILURE(makeLongSource(source, {"-c:a", "pcm_s16le"}));
    const std::string pcm = cdAudioOf(source, dir.path() / "long.raw");
    const WavCut cut = wavCutOf(source, pcm);
    AudioLayout layout({source});
    DriveJob job(row.kind, kBP_RouteLayoutToDrives);
    job.keep(BP_SetAudioList(job.ref, layout.list));
    if (row.kind != kBP_KindAudio) {
      job.keep(BP_SetDataTree(job.ref, tree.get()));
      job.keep(BP_SetDataDiscFormat(job.ref, 512));
    }
    job.keep(BP_SetSAO(job.ref, true));
    job.keep(BP_SetCloseDisc(job.ref, true));
    job.keep(BP_SetDstDevice(job.ref, DeviceEnvironment::refOf(row.drive)));
    const std::shared_ptr<EmulatedDrive> drive = EmulatedBus::instance().find(row.drive);
    ASSERT_NE(drive, nullptr);
    std::optional<std::uint32_t> readWhenCut;
    BP_RuntimeSharedData* r = job.shared;
    drive->addFault(quillion::emu::FaultRule{.opcode = 0x2A,
                                             .fromCall = 1,
                                             .toCall = 1,
                                             .action = quillion::emu::FaultAction::Hook,
                                             .hook = [&] {
                                               readWhenCut = r->blocksRead;
                                               fs::resize_file(source, cut.fileBytes);
                                             }});
    EXPECT_EQ(job.burn(), kErrFileAccess) << "no success for sound that is not there";
    ASSERT_TRUE(readWhenCut.has_value()) << "the first write never came";
    // Blocks of every kind the reader had taken, the sound's among them.
    EXPECT_LE(std::size_t{*readWhenCut} * kCDDABytes, cut.soundBytes);
    const std::optional<double> seconds = secondsGivenByTheOnlyFailedFile(job, source);
    ASSERT_TRUE(seconds.has_value()) << job.log.text();
    EXPECT_NEAR(*seconds, static_cast<double>(cut.soundBytes) / 176'400, 0.01);
    const fs::path cue = dump(*drive, dir.path() / (std::string(row.drive) + "-disc"));
    fs::path bin = cue;
    bin.replace_extension(".bin");
    expectSoundThenSilence(readText(bin), pcm, cut.soundBytes);
  }
}

// An audio job written at once to drive `ref`, the disc closed.
void setAudioJob(DriveJob& job, FS_List* list, std::uint32_t ref) {
  job.keep(BP_SetAudioList(job.ref, list));
  job.keep(BP_SetSAO(job.ref, true));
  job.keep(BP_SetCloseDisc(job.ref, true));
  job.keep(BP_SetDstDevice(job.ref, ref));
}

// The sources the job's preparation found short, each checked to be the only one.
BP_ShortSource theOnlyShortSource(const DriveJob& job) {
  std::vector<BP_ShortSource> found;
  EXPECT_EQ(BP_GetShortSources(job.ref, &found), kNoErr);
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? BP_ShortSource{} : found.front();
}

// A WAV source replaced after it was added by a shorter one (1.7 of its 6 seconds, as an
// editor saves a cut): its track is written as long as the file is now, padded to the four
// seconds a CD track lasts at least, the next track right after it, and the job names it with
// both lengths in its log and for the interface. Read back by cd-info and bchunk.
TEST_F(AudioDisc, ASourceShorterThanWhenAddedIsWrittenAsItIsNowAndNamed) {
  QUILLION_REQUIRE_TOOL("cd-info");
  QUILLION_REQUIRE_TOOL("bchunk");
  auto drive = blankCDR("writer");
  env.start();
  AudioLayout layout(dir.path(), {{450, -1, "a", "b"}, {450, -1, "c", "d"}});
  layout.recordLengthsWhenAdded();
  const fs::path source = dir.path() / "track1.wav";
  layout.pcm[0].resize(74'970 * 4);
  writeWav(source, layout.pcm[0]);
  DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
  setAudioJob(job, layout.list, DeviceEnvironment::refOf("writer"));
  ASSERT_EQ(job.burn(), kNoErr) << job.log.text();

  const BP_ShortSource s = theOnlyShortSource(job);
  EXPECT_EQ(s.path, source.string());
  EXPECT_EQ(s.track, 1);
  EXPECT_EQ(s.now.frames, 74'970u);
  EXPECT_EQ(s.now.rate, 44'100u);
  EXPECT_EQ(s.whenAdded.frames, 264'600u);
  EXPECT_EQ(s.whenAdded.rate, 44'100u);
  EXPECT_EQ(s.promised.frames, 0u) << "a whole file, only shorter";
  const std::string line =
      "Track 1 is shorter than when it was added, laid out as long as it is "
      "now: " +
      source.string() + " (0:06.00 when added, 0:01.70 now)";
  EXPECT_NE(job.log.text().find(line), std::string::npos) << job.log.text();

  const fs::path cue = dump(*drive, dir.path() / "disc");
  EXPECT_EQ(tocAddresses(cue), (std::vector<std::uint32_t>{0, 450, 900}))
      << "300 blocks and the next pause, then six seconds";
  expectTracksHoldTheirSources(cue, layout);
}

// Files that hold less sound than their headers promise (a WAV of 16-bit samples, one of
// 24-bit samples, an AIFF, each made by sox for six seconds and cut to five): each is written
// with what it holds and named as damaged with both lengths; the disc's track is five seconds.
TEST_F(AudioDisc, ASourceHoldingLessThanItsHeaderPromisesIsNamedAsDamaged) {
  QUILLION_REQUIRE_TOOL("sox");
  QUILLION_REQUIRE_TOOL("cd-info");
  struct Case {
    const char* name;
    const char* file;
    int bits;
  };
  const Case cases[] = {
      {"wav16", "cut16.wav", 16}, {"wav24", "cut24.wav", 24}, {"aiff", "cut.aiff", 16}};
  for (const Case& c : cases) (void)blankCDR(c.name);
  env.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const fs::path source = dir.path() / c.file;
    const ToolResult made =
        runGenerator({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", std::to_string(c.bits),
                      source.string(), "synth", "6", "sine", "440", "vol", "0.5"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The sound data is the file's last chunk: its last second goes.
    const std::uintmax_t frameBytes = 2u * static_cast<std::uintmax_t>(c.bits) / 8;
    fs::resize_file(source, fs::file_size(source) - 44'100 * frameBytes);
    AudioLayout layout({source});
    DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
    setAudioJob(job, layout.list, DeviceEnvironment::refOf(c.name));
    ASSERT_EQ(job.burn(), kNoErr) << job.log.text();

    const BP_ShortSource s = theOnlyShortSource(job);
    EXPECT_EQ(s.path, source.string());
    EXPECT_EQ(s.promised.frames, 264'600u);
    EXPECT_EQ(s.promised.rate, 44'100u);
    EXPECT_EQ(s.now.frames, 220'500u);
    EXPECT_EQ(s.whenAdded.frames, 0u) << "no length was recorded when it was added";
    const std::string line =
        "Damaged audio file, its header promises more sound than it holds: " + source.string() +
        " (0:06.00 promised, 0:05.00 held)";
    EXPECT_NE(job.log.text().find(line), std::string::npos) << job.log.text();
    const fs::path cue = dump(*EmulatedBus::instance().find(c.name), dir.path() / c.name);
    EXPECT_EQ(tocAddresses(cue), (std::vector<std::uint32_t>{0, 375}));
  }
}

// The header a prepared track's source is held against is the one of the file the track was
// prepared from and reads: a file renamed over it since (a safe-save) is none of the track's,
// whether the file put there is cut short (the track's whole file is not named as damaged) or
// whole (the track's cut file is named, with the sound its own header promised).
TEST(ShortSources, TheHeaderLookedAtIsTheFileTheTrackWasPreparedFrom) {
  const TempDir dir;
  std::string pcm(2 * 176'400, '\0');
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 7 % 251);
  // Two seconds promised, one held.
  const auto writeCut = [&pcm](const fs::path& path) {
    writeWav(path, pcm);
    fs::resize_file(path, 44 + pcm.size() / 2);
  };
  for (const bool preparedCut : {false, true}) {
    SCOPED_TRACE(preparedCut ? "a cut file, a whole one put in its place"
                             : "a whole file, a cut one put in its place");
    const fs::path source = dir.file(preparedCut ? "cut.wav" : "whole.wav");
    const fs::path saved = dir.file("saved.wav");
    if (preparedCut) {
      writeCut(source);
      writeWav(saved, pcm);
    } else {
      writeWav(source, pcm);
      writeCut(saved);
    }
    quillion::burn::BurnJob job(BP_MakeJobCode(kBP_KindAudio, kBP_RouteLayoutToDrives), 1);
    DPM_Audio_Base producer(source.string(), 1.0f);
    std::uint16_t blockSize = 0;
    ASSERT_GT(producer.PrepareAll(&blockSize, nullptr, nullptr), 0u);
    fs::rename(saved, source);
    quillion::burn::noteShortSource(job, nullptr, producer, 1);
    if (!preparedCut) {
      EXPECT_TRUE(job.shortSources.empty()) << job.shortSources.front().promised.frames;
      continue;
    }
    ASSERT_EQ(job.shortSources.size(), 1u);
    EXPECT_EQ(job.shortSources.front().path, source.string());
    EXPECT_EQ(job.shortSources.front().promised.frames, pcm.size() / 4);
    EXPECT_EQ(job.shortSources.front().now.frames, pcm.size() / 8);
  }
}

// A source replaced by a shorter file between the job's preparation and its burn is measured
// again before the first write: the track is laid out as long as the file is now and the
// burn succeeds, naming it, instead of writing silence where its sound was and failing.
TEST_F(AudioDisc, ASourceChangedAfterThePreparationIsLaidOutAgainBeforeTheFirstWrite) {
  QUILLION_REQUIRE_TOOL("cd-info");
  auto drive = blankCDR("writer");
  env.start();
  AudioLayout layout(dir.path(), {{600, -1, "a", "b"}, {450, -1, "c", "d"}});
  layout.recordLengthsWhenAdded();
  DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
  setAudioJob(job, layout.list, DeviceEnvironment::refOf("writer"));
  ASSERT_EQ(job.prepare(), kNoErr) << job.log.text();
  std::vector<BP_ShortSource> found;
  ASSERT_EQ(BP_GetShortSources(job.ref, &found), kNoErr);
  EXPECT_TRUE(found.empty());

  const fs::path source = dir.path() / "track1.wav";
  layout.pcm[0].resize(375 * kCDDABytes);
  writeWav(source, layout.pcm[0]);
  ASSERT_EQ(BP_Burn(job.ref), kNoErr) << job.log.text();
  ASSERT_TRUE(TestThreads::instance().join());
  EXPECT_EQ(job.shared->readErrorCode, 0) << job.log.text();
  EXPECT_EQ(job.shared->writers[0].errorCode, 0) << job.log.text();
  const std::string log = job.log.text();
  EXPECT_NE(
      log.find("Audio file changed since the job was prepared, measured again: " + source.string()),
      std::string::npos)
      << log;
  const BP_ShortSource s = theOnlyShortSource(job);
  EXPECT_EQ(s.whenAdded.frames, 600u * kCDDABytes / 4);
  EXPECT_EQ(s.now.frames, 375u * kCDDABytes / 4);
  EXPECT_EQ(tocAddresses(dump(*drive, dir.path() / "disc")),
            (std::vector<std::uint32_t>{0, 525, 975}));
}

// WAV sources of 16-bit, 24-bit and float samples cut to 400,000 bytes between the job's
// preparation and its burn (the 24-bit and float ones between two sample frames): each is
// measured again before the first write, its track written as long as it is now, and the
// job succeeds, naming it as shorter than when added. The disc's track is the cut file as
// ffmpeg decodes it, then silence; no file is called failed.
TEST_F(AudioDisc, AWavOfAnySamplesCutAfterThePreparationIsWrittenAsItIsNowWithSuccess) {
  QUILLION_REQUIRE_TOOL("sox");
  QUILLION_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* name;
    std::vector<std::string> samples;  // sox's options
  };
  const Case cases[] = {{"wav16", {"-b", "16"}},
                        {"wav24", {"-b", "24"}},
                        {"float", {"-e", "floating-point", "-b", "32"}}};
  for (const Case& c : cases) (void)blankCDR(c.name);
  env.start();
  constexpr std::uintmax_t kCutBytes = 400'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const fs::path source = dir.path() / (std::string(c.name) + ".wav");
    std::vector<std::string> argv = {"sox", "-D", "-n", "-r", "44100", "-c", "2"};
    argv.insert(argv.end(), c.samples.begin(), c.samples.end());
    argv.insert(argv.end(), {source.string(), "synth", "5", "sine", "440", "vol", "0.5"});
    const ToolResult made = runGenerator(argv);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    AudioLayout layout({source});
    auto* info = static_cast<AudioNodeInfo*>(UsrData(NodeAtIndex(layout.list, 0)));
    info->trackRate = 44'100;
    info->frameCount = 5 * 44'100;
    info->lengthSeconds = 5;
    DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
    setAudioJob(job, layout.list, DeviceEnvironment::refOf(c.name));
    ASSERT_EQ(job.prepare(), kNoErr) << job.log.text();

    fs::resize_file(source, kCutBytes);
    const std::string pcm = cdAudioOf(source, dir.path() / (std::string(c.name) + ".raw"));
    ASSERT_GT(pcm.size(), 8192u);
    ASSERT_EQ(BP_Burn(job.ref), kNoErr) << job.log.text();
    ASSERT_TRUE(TestThreads::instance().join());
    EXPECT_EQ(job.shared->readErrorCode, 0) << job.log.text();
    EXPECT_EQ(job.shared->writers[0].errorCode, 0) << job.log.text();
    std::vector<std::string> failed;
    EXPECT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
    EXPECT_TRUE(failed.empty()) << failed.front();
    EXPECT_EQ(job.log.text().find("Audio data missing"), std::string::npos) << job.log.text();
    const BP_ShortSource s = theOnlyShortSource(job);
    EXPECT_EQ(s.whenAdded.frames, 5u * 44'100);
    EXPECT_EQ(s.now.frames, pcm.size() / 4);

    const fs::path cue = dump(*EmulatedBus::instance().find(c.name), dir.path() / c.name);
    EXPECT_EQ(tocAddresses(cue), (std::vector<std::uint32_t>{0, 300})) << "four seconds at least";
    fs::path bin = cue;
    bin.replace_extension(".bin");
    expectSoundThenSilence(readText(bin), pcm, pcm.size());
  }
}

// The CD audio the engine's own reader decodes from `source`.
std::string soundOurReaderDecodes(const fs::path& source) {
  std::string all;
  MP3Reader* reader = initAudio(source.c_str());
  EXPECT_TRUE(isValidAudioFile(reader)) << source;
  std::string buffer(64 * kCDDABytes, '\0');
  while (isValidAudioFile(reader) && !isEndOfFile(reader)) {
    std::int32_t got = 0;
    if (GetNextCDDABlock(reader, 64, buffer.data(), &got, false) != kNoErr || got <= 0) break;
    all.append(buffer, 0, static_cast<std::size_t>(got));
  }
  termAudio(reader);
  return all;
}

// Files up to this size are digested whole when their read starts while a test of a larger
// one runs: the sources below are larger, and larger than the burn's smallest cache (8 MB of
// sound), so that they are still being read when the drive is first told to write.
constexpr std::uint64_t kDigestedUpTo = 1 << 20;

// A source larger than what is digested when its read starts, changed during its read, at the
// drive's first WRITE, when the cache has taken the start of its sound: touched or its
// permissions changed, its bytes are those read and the job succeeds saying its dates moved,
// the disc's track its sound bit for bit; its sound's start written over with other bytes, the
// disc holds what no longer is and the job fails naming it, also when the file is then removed
// or renamed away before its read ends (the WAV): the file read was written over, wherever its
// path leads by the end. A WAV of 12 MB whose sound is read
// as it lies, and a plain MP3 (ID3v2 tag, Info frame, Layer III frames) whose frames its
// decoding finds, its track the sound our reader decodes from it as it was.
TEST_F(AudioDisc, ALargeSourceWhoseDatesAloneMovedWhileWrittenIsProvenByTheBytesRead) {
  QUILLION_REQUIRE_TOOL("ffmpeg");
  const DPM_ReadWatch::DigestAtStartForTesting lowered(kDigestedUpTo);
  enum class After { kNothing, kRemoved, kRenamedAway };
  const struct {
    const char* name;
    const char* drive;
    std::optional<DatesOnly> dates;  // nothing: its sound's start written over
    After after;
  } cases[] = {{"touched", "touched", DatesOnly::kTouched, After::kNothing},
               {"permissions changed", "chmod", DatesOnly::kPermissions, After::kNothing},
               {"its sound's start written over", "rewritten", std::nullopt, After::kNothing},
               {"written over, then removed", "removed", std::nullopt, After::kRemoved},
               {"written over, then renamed away", "renamed", std::nullopt, After::kRenamedAway}};
  const char* const sources[] = {"track1.wav", "long.mp3"};
  const auto driveOf = [](const char* drive, const char* file) {
    return std::string(drive) + "-" + fs::path(file).extension().string().substr(1);
  };
  // Removed or renamed, the WAV alone: the path plays no part in how either is read.
  const auto runs = [](const char* file, After after) {
    return after == After::kNothing || fs::path(file).extension() == ".wav";
  };
  for (const char* file : sources)
    for (const auto& c : cases)
      if (runs(file, c.after)) (void)blankCDR(driveOf(c.drive, file));
  env.start();
  constexpr std::uint32_t kBlocks = 5'100;  // 11,995,200 bytes of sound
  for (const char* file : sources) {
    for (const auto& c : cases) {
      if (!runs(file, c.after)) continue;
      SCOPED_TRACE(std::string(file) + ", " + c.name);
      TestThreads::instance().reset();
      const TempDir folder;
      const fs::path source = folder.path() / file;
      const bool mp3 = source.extension() == ".mp3";
      if (mp3) {
        ASSERT_NO_FATAL_FAILURE(makeLongSource(source, {"-c:a", "libmp3lame", "-b:a", "128k"}));
      }
      AudioLayout layout = mp3 ? AudioLayout(std::vector<fs::path>{source})
                               : AudioLayout(folder.path(), {{kBlocks, -1, "", ""}});
      const std::string pcm = mp3 ? soundOurReaderDecodes(source) : layout.pcm[0];
      ASSERT_GT(fs::file_size(source), kDigestedUpTo);
      ASSERT_GT(pcm.size(), std::size_t{9} << 20) << "more than the cache takes at once";
      // Dated well before the burn, so that its stamps alone could prove it unchanged.
      fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(48));
      ASSERT_TRUE(stampsCanProveAReadFromNow(source));
      const std::string other = patternBytes(256 << 10, 3);
      const std::string drive = driveOf(c.drive, file);
      DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
      setAudioJob(job, layout.list, DeviceEnvironment::refOf(drive));
      const std::shared_ptr<EmulatedDrive> emulated = EmulatedBus::instance().find(drive);
      ASSERT_NE(emulated, nullptr);
      bool changed = false;
      emulated->addFault(quillion::emu::FaultRule{
          .opcode = 0x2A,
          .fromCall = 1,
          .toCall = 1,
          .action = quillion::emu::FaultAction::Hook,
          .hook = [&] {
            changed = true;
            if (c.dates)
              moveDatesOnly(source, *c.dates);
            else
              EXPECT_TRUE(overwriteInPlace(source, readText(source).substr(0, 44) + other));
            if (c.after == After::kRemoved) fs::remove(source);
            if (c.after == After::kRenamedAway) fs::rename(source, folder.path() / "away");
          }});
      const EngineStatus burnt = job.burn();
      const std::string log = job.log.text();
      ASSERT_TRUE(changed) << "the first write never came: " << log;
      std::vector<std::string> failed;
      EXPECT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
      const std::string datedAnew =
          "\r?? File dated anew while it was read, read again and found the same as written: " +
          source.string() + "\r";
      const fs::path cue = dump(*emulated, folder.path() / "disc");
      fs::path bin = cue;
      bin.replace_extension(".bin");
      if (!c.dates) {
        EXPECT_EQ(burnt, kErrFileAccess) << log;
        EXPECT_EQ(failed, std::vector<std::string>{source.string()});
        EXPECT_NE(log.find("File changed while it was read, what was written is no copy of it: " +
                           source.string()),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find(datedAnew), std::string::npos) << log;
        EXPECT_EQ(job.shared->writers[0].errorCode, 0) << "every block went to the disc";
        expectSoundThenSilence(readText(bin), pcm, pcm.size());
        continue;
      }
      EXPECT_EQ(burnt, kNoErr) << log;
      EXPECT_EQ(job.shared->readErrorCode, 0) << log;
      EXPECT_EQ(job.shared->writers[0].errorCode, 0) << log;
      EXPECT_TRUE(failed.empty()) << failed.front();
      EXPECT_NE(log.find(datedAnew), std::string::npos) << log;
      expectSoundThenSilence(readText(bin), pcm, pcm.size());
    }
  }
}

// `size` bytes of noise from `seed`: no stretch of them repeats another's bytes elsewhere, as
// patterns shifted by an offset do.
std::string noiseBytes(std::size_t size, unsigned seed) {
  std::mt19937 noise(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(noise() & 0xFF);
  return bytes;
}

// A later track's WAV replaced while the first track is written, before its own track begins
// (at the drive's first WRITE, the first track longer than the cache takes at once): by a
// longer or a shorter one, renamed over it (as an editor saves) or written over in place (as an
// exporter truncates its target). Its track decodes the file it was prepared from, held open
// since: renamed over, that file is still whole and the job succeeds, the disc holding its
// sound; written over in place, the sound laid out is gone, and the job fails naming the file
// as changed, never as sound missing, whether the new sound runs past the track or ends in it.
TEST_F(AudioDisc, ALaterTracksFileReplacedBeforeItsTrackBeginsIsWrittenAsPreparedOrNamedChanged) {
  const struct {
    const char* name;
    const char* drive;
    bool renamedOver;
    std::uint32_t newBlocks;
  } cases[] = {{"renamed over by a longer one", "renamed-longer", true, 500},
               {"renamed over by a shorter one", "renamed-shorter", true, 320},
               {"written over in place by a longer one", "inplace-longer", false, 500},
               {"written over in place by a shorter one", "inplace-shorter", false, 320}};
  for (const auto& c : cases) (void)blankCDR(c.drive);
  env.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const TempDir folder;
    AudioLayout layout(folder.path(), {{5'100, -1, "", ""}, {400, -1, "", ""}});
    ASSERT_GT(layout.pcm[0].size(), std::size_t{9} << 20) << "more than the cache takes at once";
    // Sound no stretch of which stands elsewhere on the disc, the first track's included.
    const fs::path second = folder.path() / "track2.wav";
    layout.pcm[1] = noiseBytes(layout.pcm[1].size(), 1);
    writeWav(second, layout.pcm[1]);
    const std::string newPcm = noiseBytes(std::size_t{c.newBlocks} * kCDDABytes, 2);
    DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
    setAudioJob(job, layout.list, DeviceEnvironment::refOf(c.drive));
    const std::shared_ptr<EmulatedDrive> drive = EmulatedBus::instance().find(c.drive);
    ASSERT_NE(drive, nullptr);
    std::optional<std::uint32_t> readWhenReplaced;
    BP_RuntimeSharedData* r = job.shared;
    drive->addFault(quillion::emu::FaultRule{
        .opcode = 0x2A,
        .fromCall = 1,
        .toCall = 1,
        .action = quillion::emu::FaultAction::Hook,
        .hook = [&] {
          readWhenReplaced = r->blocksRead;
          if (c.renamedOver) {
            const fs::path beside = folder.path() / "track2.wav.new";
            writeWav(beside, newPcm);
            fs::rename(beside, second);
          } else {
            writeWav(second, newPcm);  // truncated and written again, the same file
          }
        }});
    const EngineStatus burnt = job.burn();
    const std::string log = job.log.text();
    ASSERT_TRUE(readWhenReplaced.has_value()) << "the first write never came: " << log;
    ASSERT_LT(*readWhenReplaced, 5'100u) << "the second track had begun: the case did not happen";
    EXPECT_EQ(job.shared->writers[0].errorCode, 0) << "every block went to the disc";
    std::vector<std::string> failed;
    EXPECT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
    EXPECT_EQ(log.find("Audio data missing"), std::string::npos) << log;
    const fs::path cue = dump(*drive, folder.path() / "disc");
    fs::path bin = cue;
    bin.replace_extension(".bin");
    if (c.renamedOver) {
      EXPECT_EQ(burnt, kNoErr) << log;
      EXPECT_TRUE(failed.empty()) << failed.front();
      expectSoundThenSilence(readText(bin), layout.pcm[1], layout.pcm[1].size());
      continue;
    }
    EXPECT_EQ(burnt, kErrFileAccess) << log;
    EXPECT_EQ(failed, std::vector<std::string>{second.string()});
    // Its sizes when its read began, at its track's first block, and when it ended.
    EXPECT_NE(log.find("\r?? File changed while it was read, what was written is no copy of it: " +
                       second.string() + " (" + std::to_string(44 + newPcm.size()) +
                       " bytes when its read began, " + std::to_string(44 + newPcm.size()) +
                       " bytes when it ended)\r"),
              std::string::npos)
        << log;
  }
}

// A PCM WAV of `rate`, `channels` and `bits` a sample (IEEE floats when `floats`) around
// `data`.
std::string wavBytes(const std::string& data, std::uint32_t rate, std::uint16_t channels,
                     std::uint16_t bits, bool floats) {
  std::string header(44, '\0');
  const std::uint32_t frameBytes = channels * bits / 8u;
  std::memcpy(header.data(), "RIFF", 4);
  putLE(header, 4, static_cast<std::uint32_t>(36 + data.size()), 4);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  putLE(header, 16, 16, 4);
  putLE(header, 20, floats ? 3 : 1, 2);
  putLE(header, 22, channels, 2);
  putLE(header, 24, rate, 4);
  putLE(header, 28, rate * frameBytes, 4);
  putLE(header, 32, frameBytes, 2);
  putLE(header, 34, bits, 2);
  std::memcpy(header.data() + 36, "data", 4);
  putLE(header, 40, static_cast<std::uint32_t>(data.size()), 4);
  return header + data;
}

// A later track's WAV (44.1 kHz, 16-bit stereo) written over in place while the first track is
// written, before its own track begins, by a WAV of exactly its byte size in another format:
// another rate (its sound twice as long, or a little shorter), one channel, 24-bit samples,
// float samples of one channel (as many sample frames as the old one, at its rate). The
// track's room and its samples came from the old header: its blocks hold neither file, so the
// job fails naming the file as changed, the track silence, never a success and never sound
// missing. Written over by one of its format with other samples, the track holds the new
// sound whole and the job succeeds.
TEST_F(AudioDisc, ALaterTracksWavWrittenOverInPlaceByOneOfItsSizeInAnotherFormatIsChanged) {
  constexpr std::uint32_t kSecondBlocks = 400;
  const std::size_t dataBytes = std::size_t{kSecondBlocks} * kCDDABytes;
  const struct {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels, bits;
    bool floats;
    bool changed;
  } cases[] = {{"22-khz", 22'050, 2, 16, false, true},  {"48-khz", 48'000, 2, 16, false, true},
               {"mono", 44'100, 1, 16, false, true},    {"24-bit", 44'100, 2, 24, false, true},
               {"float-mono", 44'100, 1, 32, true, true}, {"same-format", 44'100, 2, 16, false, false}};
  for (const auto& c : cases) (void)blankCDR(c.name);
  env.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const TempDir folder;
    AudioLayout layout(folder.path(), {{5'100, -1, "", ""}, {kSecondBlocks, -1, "", ""}});
    const fs::path second = folder.path() / "track2.wav";
    layout.pcm[1] = noiseBytes(dataBytes, 1);
    writeWav(second, layout.pcm[1]);
    const std::string newData = noiseBytes(dataBytes, 2);
    const std::string newFile = wavBytes(newData, c.rate, c.channels, c.bits, c.floats);
    ASSERT_EQ(newFile.size(), fs::file_size(second)) << "of exactly its size";
    DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
    setAudioJob(job, layout.list, DeviceEnvironment::refOf(c.name));
    const std::shared_ptr<EmulatedDrive> drive = EmulatedBus::instance().find(c.name);
    ASSERT_NE(drive, nullptr);
    std::optional<std::uint32_t> readWhenWritten;
    BP_RuntimeSharedData* r = job.shared;
    quillion::emu::FaultRule atFirstWrite{.opcode = 0x2A, .fromCall = 1, .toCall = 1};
    atFirstWrite.action = quillion::emu::FaultAction::Hook;
    atFirstWrite.hook = [&] {
      readWhenWritten = r->blocksRead;
      writeFile(second, newFile);  // truncated and written again, the same file
    };
    drive->addFault(std::move(atFirstWrite));
    const EngineStatus burnt = job.burn();
    const std::string log = job.log.text();
    ASSERT_TRUE(readWhenWritten.has_value()) << "the first write never came: " << log;
    ASSERT_LT(*readWhenWritten, 5'100u) << "the second track had begun: the case did not happen";
    EXPECT_EQ(job.shared->writers[0].errorCode, 0) << "every block went to the disc";
    std::vector<std::string> failed;
    EXPECT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
    EXPECT_EQ(log.find("Audio data missing"), std::string::npos) << log;
    const fs::path cue = dump(*drive, folder.path() / "disc");
    EXPECT_EQ(tocAddresses(cue), (std::vector<std::uint32_t>{0, 5'250, 5'650}))
        << "the layout as prepared";
    fs::path bin = cue;
    bin.replace_extension(".bin");
    const std::string disc = readText(bin);
    if (!c.changed) {
      EXPECT_EQ(burnt, kNoErr) << log;
      EXPECT_TRUE(failed.empty()) << failed.front();
      expectSoundThenSilence(disc, newData, newData.size());
      continue;
    }
    EXPECT_EQ(burnt, kErrFileAccess) << log;
    EXPECT_EQ(failed, std::vector<std::string>{second.string()});
    const std::string size = std::to_string(newFile.size());
    EXPECT_NE(log.find("\r?? File changed while it was read, what was written is no copy of it: " +
                       second.string() + " (" + size + " bytes when its read began, " + size +
                       " bytes when it ended)\r"),
              std::string::npos)
        << log;
    // Track 2 is silence: no sound of either file.
    const std::size_t at = std::size_t{5'250} * kCDDABytes;
    ASSERT_GE(disc.size(), at + dataBytes);
    EXPECT_EQ(disc.find_first_not_of('\0', at), std::string::npos) << "silence";
  }
}

// Sources on a mount that will not let them be read again from their disk (a FUSE daemon
// refusing reads past the cache, their pages kept: emulated), their stamps proving nothing:
// written to a disc or to a native image, their tracks hold their sound, but nothing proves
// it whole, and the job fails naming each as not read again, never as changed.
TEST_F(AudioDisc, SourcesThatCannotBeReadAgainFailTheJobNamedAsNotReadAgain) {
  const struct {
    const char* name;
    bool toImage;
  } cases[] = {{"to a disc", false}, {"to a native image", true}};
  (void)blankCDR("writer");
  env.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const TempDir folder;
    AudioLayout layout(folder.path(), {{310, -1, "", ""}, {300, -1, "", ""}});
    DriveJob job(kBP_KindAudio, c.toImage ? kBP_RouteLayoutToImage : kBP_RouteLayoutToDrives);
    if (c.toImage) {
      const fs::path image = folder.path() / "disc.wlt";
      job.keep(BP_SetAudioList(job.ref, layout.list));
      job.keep(BP_SetDstImageFilePath(job.ref, image.c_str(), kBP_DstNativeImage));
      job.keep(BP_SetDstDevice(job.ref, kBP_NativeImageWriter));
    } else {
      setAudioJob(job, layout.list, DeviceEnvironment::refOf("writer"));
    }
    EngineStatus burnt = kNoErr;
    {
      const quillion::RefusedRereadsForTesting refused;
      burnt = job.burn();
    }
    const std::string log = job.log.text();
    EXPECT_EQ(burnt, kErrFileAccess) << log;
    EXPECT_EQ(job.shared->writers[0].errorCode, 0) << "every block was written";
    std::vector<BP_FailedFile> failed;
    EXPECT_EQ(BP_GetFailedFileReasons(job.ref, &failed), kNoErr);
    ASSERT_EQ(failed.size(), 2u) << log;
    for (std::size_t i = 0; i < failed.size(); ++i) {
      const std::string source =
          (folder.path() / ("track" + std::to_string(i + 1) + ".wav")).string();
      SCOPED_TRACE(source);
      EXPECT_EQ(failed[i].path, source);
      EXPECT_EQ(failed[i].reason, "it could not be read again from its disk to prove it unchanged");
      EXPECT_NE(log.find("\r?? File could not be read again from its disk to prove it unchanged, "
                         "so it is not taken as written whole: " +
                         source + "\r"),
                std::string::npos)
          << log;
    }
    EXPECT_EQ(log.find("changed while it was read"), std::string::npos) << log;
  }
}

// WAV sources on a FUSE mount (as on a network share), left as they are, burnt at once: the
// mount serves each at most twice over the whole job (its track's read, and one read past the
// cache to prove it), its preparation measuring it by its header's length alone, never
// digesting it whole at the start or the end of its read as well, and no drive waits for a
// proof. Each proof is held until the disc's last block has reached the drive (its
// SYNCHRONIZE CACHE): a writer that waited for one would never get there. The job then
// succeeds, every track on the disc as its source holds it. So it is when the files' pages
// are dropped between the preparation and the burn, as memory pressure drops them: the
// preparation fetched no more of each file than its start (its header, and the first piece of
// its sound the demuxer looks into to tell what it holds), which alone is fetched again.
TEST_F(AudioDisc, SourcesOnAFuseMountAreServedAtMostTwiceAndNoDriveWaitsForTheirProof) {
  QUILLION_REQUIRE_TOOL("bchunk");
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  const struct {
    const char* name;
    bool dropped;  // the sources' pages dropped between the preparation and the burn
  } cases[] = {{"fused", false}, {"dropped", true}};
  std::vector<std::shared_ptr<EmulatedDrive>> drives;
  for (const auto& c : cases) drives.push_back(blankCDR(c.name));
  env.start();
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const std::shared_ptr<EmulatedDrive>& drive = drives[n];
    const fs::path folder = mount.mountPoint() / c.name;
    fs::create_directories(folder);
    // The first more than the cache takes at once: its proof is read beside the second's
    // blocks.
    const AudioLayout layout(folder, {{4'500, -1, "", ""}, {600, -1, "", ""}});
    std::uint64_t sources = 0;
    for (const char* name : {"track1.wav", "track2.wav"}) sources += fs::file_size(folder / name);
    DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
    setAudioJob(job, layout.list, DeviceEnvironment::refOf(c.name));
    std::mutex lock;
    std::condition_variable wrote;
    bool allWritten = false;
    drive->addFault(quillion::emu::FaultRule{.opcode = 0x35,
                                             .fromCall = 1,
                                             .toCall = 1,
                                             .action = quillion::emu::FaultAction::Hook,
                                             .hook = [&] {
                                               const std::lock_guard guard(lock);
                                               allWritten = true;
                                               wrote.notify_all();
                                             }});
    std::size_t proofs = 0, heldTillWritten = 0;
    const DPM_ReadWatch::HoldProofsForTesting hold([&] {
      std::unique_lock held(lock);
      ++proofs;
      // Bounded only so that a writer waiting for this proof fails the test, not hangs it.
      if (wrote.wait_for(held, std::chrono::minutes(2), [&] { return allWritten; }))
        ++heldTillWritten;
    });
    // Counted from the job's preparation on, which measures each source.
    const std::optional<std::uint64_t> servedBefore = mount.bytesServed();
    ASSERT_TRUE(servedBefore.has_value()) << "the daemon's counts cannot be read";
    ASSERT_EQ(job.prepare(), kNoErr) << job.log.text();
    if (c.dropped)
      for (const char* name : {"track1.wav", "track2.wav"}) {
        const int fd = ::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        ::close(fd);
      }
    ASSERT_EQ(BP_Burn(job.ref), kNoErr) << job.log.text();
    ASSERT_TRUE(TestThreads::instance().join());
    const std::uint64_t served = mount.bytesServed().value_or(0) - *servedBefore;
    const std::string log = job.log.text();
    EXPECT_EQ(job.shared->readErrorCode, 0) << log;
    EXPECT_EQ(job.shared->writers[0].errorCode, 0) << log;
    // Besides the files' bytes, the daemon answers each open, look and read with a header of
    // its own: some hundreds of answers of a few dozen bytes.
    constexpr std::uint64_t kAnswers = 64 << 10;
    // A file's start, as the preparation looked at it: two reads of 64 KB.
    constexpr std::uint64_t kLookedAt = 128 << 10;
    const std::uint64_t again = c.dropped ? layout.pcm.size() * kLookedAt : 0;
    EXPECT_LE(served, 2 * sources + again + kAnswers)
        << "the mount served " << served << " bytes for " << sources;
    EXPECT_GT(served, sources) << "each source was read through the mount, and read again";
    EXPECT_EQ(proofs, 2u) << "each source proven off the reader's thread";
    EXPECT_EQ(heldTillWritten, proofs) << "a drive waited for a proof";
    ASSERT_NO_FATAL_FAILURE(
        expectTracksHoldTheirSources(dump(*drive, dir.path() / c.name), layout));
  }
}

// A plain MP3 on a FUSE mount, decoded onto an audio CD: listing its frames when the track is
// prepared reads it whole, from the mount; the track's read, from the mount again, is proven
// by that listing, so the mount serves it twice in all, not a third time to prove it, even
// when its pages are dropped between the preparation and the burn, as memory pressure drops
// them. Left as it is, the disc holds its sound; written over behind the mount by another of
// the same size while the track is read (at the first WRITE, the file being longer than the
// cache takes), the job fails naming it. So it does when only a stretch the track had already
// taken is written over then, which its listing and its read both took as it was: they agree,
// but the file's dates moved during the read, so they say nothing of that write; the file is
// read a third time to prove it (the one case where it is), found changed, and no line says it
// was found the same.
TEST_F(AudioDisc, AnMp3OnAFuseMountIsServedAtMostTwiceAndProvenByItsListing) {
  for (const char* tool : {"ffmpeg", "bchunk"}) QUILLION_REQUIRE_TOOL(tool);
  const FuseMount mount;
  QUILLION_REQUIRE_FUSE_MOUNT(mount);
  const std::vector<std::string> mp3 = {"-c:a", "libmp3lame", "-b:a", "128k"};
  const fs::path made = dir.path() / "long.mp3";
  ASSERT_NO_FATAL_FAILURE(makeLongSource(made, mp3));
  // Another sound of the same length and rate: the same size, its frames where the first's are.
  const fs::path other = dir.path() / "other.mp3";
  const std::string tone =
      "aevalsrc=0.5*sin(2*PI*(500+20*t)*t)|0.5*sin(2*PI*(700+10*t)*t):s=44100:d=";
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i"};
  argv.push_back(tone + std::to_string(kLongSourceSeconds));
  argv.insert(argv.end(), mp3.begin(), mp3.end());
  argv.push_back(other.string());
  ASSERT_EQ(runGenerator(argv).exitCode, 0);
  const std::string otherBytes = readText(other);
  ASSERT_EQ(otherBytes.size(), fs::file_size(made));
  const std::string pcm = cdAudioOf(made, dir.path() / "long.raw");
  const struct {
    const char* name;
    const char* drive;
    bool dropped;  // its pages dropped between the preparation and the burn
    bool writtenOver;
    bool takenStretch;  // only a stretch the track has taken written over
  } cases[] = {{"left as it is", "kept", false, false, false},
               {"its pages dropped before the burn", "dropped", true, false, false},
               {"written over while read", "over", true, true, false},
               {"a stretch taken written over while read", "taken", true, true, true}};
  std::vector<std::shared_ptr<EmulatedDrive>> drives;
  for (const auto& c : cases) drives.push_back(blankCDR(c.drive));
  env.start();
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    SCOPED_TRACE(c.name);
    TestThreads::instance().reset();
    const std::string name = c.drive;
    const fs::path source = mount.mountPoint() / (name + ".mp3");
    fs::copy_file(made, mount.behind(source));
    const std::uint64_t bytes = fs::file_size(source);
    AudioLayout layout({source});
    layout.pcm.push_back(pcm);
    DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
    setAudioJob(job, layout.list, DeviceEnvironment::refOf(name));
    bool changed = false;
    if (c.writtenOver)
      drives[n]->addFault(quillion::emu::FaultRule{
          .opcode = 0x2A,
          .fromCall = 1,
          .toCall = 1,
          .action = quillion::emu::FaultAction::Hook,
          .hook = [&] {
            // The cache holds over twenty seconds of sound by the first WRITE: the stretch from
            // 4 KiB to 132 KiB (about eight seconds of it) is taken.
            changed = c.takenStretch
                          ? overwriteAt(mount.behind(source), 4096,
                                        std::string_view(otherBytes).substr(4096, 128 << 10))
                          : overwriteInPlace(mount.behind(source), otherBytes);
          }});
    const std::optional<std::uint64_t> servedBefore = mount.bytesServed();
    ASSERT_TRUE(servedBefore.has_value()) << "the daemon's counts cannot be read";
    ASSERT_EQ(job.prepare(), kNoErr) << job.log.text();
    if (c.dropped) {
      const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
      ::close(fd);
    }
    const EngineStatus burnt = BP_Burn(job.ref);
    ASSERT_TRUE(TestThreads::instance().join());
    const std::uint64_t served = mount.bytesServed().value_or(0) - *servedBefore;
    const std::string log = job.log.text();
    EXPECT_EQ(job.shared->writers[0].errorCode, 0) << log;
    // Besides the file's bytes, the daemon's answers of a few dozen bytes each.
    constexpr std::uint64_t kAnswers = 64 << 10;
    EXPECT_LE(served, (c.takenStretch ? 3 : 2) * bytes + kAnswers)
        << "the mount served " << served << " for " << bytes;
    EXPECT_GT(served, bytes) << "the file was read through the mount, and read again";
    if (!c.writtenOver) {
      EXPECT_EQ(burnt, kNoErr) << log;
      EXPECT_EQ(job.shared->readErrorCode, 0) << log;
      ASSERT_NO_FATAL_FAILURE(
          expectTracksHoldTheirSources(dump(*drives[n], dir.path() / name), layout));
      continue;
    }
    ASSERT_TRUE(changed) << "the first write never came";
    EXPECT_EQ(job.shared->readErrorCode, kErrFileAccess) << "no success: " << log;
    std::vector<std::string> failed;
    EXPECT_EQ(BP_GetFailedFiles(job.ref, &failed), kNoErr);
    EXPECT_EQ(failed, std::vector<std::string>{source.string()}) << log;
    EXPECT_NE(log.find("File changed while it was read, what was written is no copy of it: " +
                       source.string()),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("found the same"), std::string::npos) << log;
  }
}

// The commands that write or commit a disc: RESERVE TRACK, SEND CUE SHEET, WRITE (10), CLOSE
// TRACK/SESSION and SYNCHRONIZE CACHE, as the drive logged them.
std::size_t writingCommands(const EmulatedDrive& drive) {
  std::size_t n = 0;
  for (const auto& c : drive.log())
    if (!c.cdb.empty() && (c.cdb[0] == 0x53 || c.cdb[0] == 0x5D || c.cdb[0] == 0x2A ||
                           c.cdb[0] == 0x5B || c.cdb[0] == 0x35))
      ++n;
  return n;
}

// Readied before the burn, a job whose source was cut after its preparation names it among
// the short sources with both lengths before the drive is told to write anything; BP_Burn
// then writes it as it is now. A stop asked for before the readying ends an unprepared job's
// preparation with kErrCancelled, the drive told nothing, and the job prepared by the next
// readying once the stop is taken back.
TEST_F(AudioDisc, ReadyingAJobMeasuresItsSourcesBeforeAnythingIsWritten) {
  auto drive = blankCDR("writer");
  env.start();
  AudioLayout layout(dir.path(), {{600, -1, "a", "b"}, {450, -1, "c", "d"}});
  layout.recordLengthsWhenAdded();
  DriveJob job(kBP_KindAudio, kBP_RouteLayoutToDrives);
  setAudioJob(job, layout.list, DeviceEnvironment::refOf("writer"));
  ASSERT_EQ(job.setUp, kNoErr);

  job.shared->bStop = true;
  EXPECT_EQ(BP_ReadyToBurn(job.ref), kErrCancelled) << job.log.text();
  BP_JobSettings settings{};
  ASSERT_EQ(BP_GetJobSettings(job.ref, &settings), kNoErr);
  EXPECT_FALSE(settings.prepared);
  EXPECT_EQ(writingCommands(*drive), 0u);
  EXPECT_NE(job.log.text().find("The preparation was stopped: nothing was written"),
            std::string::npos)
      << job.log.text();
  job.shared->bStop = false;

  ASSERT_EQ(BP_ReadyToBurn(job.ref), kNoErr) << job.log.text();
  std::vector<BP_ShortSource> found;
  ASSERT_EQ(BP_GetShortSources(job.ref, &found), kNoErr);
  EXPECT_TRUE(found.empty());
  layout.pcm[0].resize(375 * kCDDABytes);
  writeWav(dir.path() / "track1.wav", layout.pcm[0]);
  ASSERT_EQ(BP_ReadyToBurn(job.ref), kNoErr) << job.log.text();
  const BP_ShortSource s = theOnlyShortSource(job);
  EXPECT_EQ(s.track, 1);
  EXPECT_EQ(s.whenAdded.frames, 600u * kCDDABytes / 4);
  EXPECT_EQ(s.now.frames, 375u * kCDDABytes / 4);
  EXPECT_EQ(writingCommands(*drive), 0u) << "measured before the first write";

  ASSERT_EQ(BP_Burn(job.ref), kNoErr) << job.log.text();
  ASSERT_TRUE(TestThreads::instance().join());
  EXPECT_EQ(job.shared->writers[0].errorCode, 0) << job.log.text();
  EXPECT_GT(writingCommands(*drive), 0u);
  EXPECT_EQ(BP_ReadyToBurn(job.ref), kErrJobNotRunnable) << "a started job";
  EXPECT_EQ(tocAddresses(dump(*drive, dir.path() / "disc")),
            (std::vector<std::uint32_t>{0, 525, 975}));
}

}  // namespace
