// SPDX-License-Identifier: GPL-2.0-or-later
// The MP3 encoding job and its sheet: WAV, FLAC and M4A sources encoded at the chosen bit rate
// (mp3val, mpg123 -t, ffmpeg -err_detect explode and ffprobe read them), WAVs of every sample
// format sized as the encoder then writes them and decoded by ffmpeg against their sources, an
// MP3 source copied byte for byte, a source that gives no MP3 named with the reason and never
// counted as encoded, cancel between files and within one, the sheet posting its end with
// the window as sender, and converted MP3s with the channels the preference chooses.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DPMs/base/read_watch.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "layout/audio_conversion_ctlr.h"
#include "layout/mp3_encode_failures.h"
#include "layout/mp3_encoder_window_controller.h"
#include "layout/sound_shortfalls.h"
#include "layout/wait_sheet.h"
#include "platform/file/read_proof.h"
#include "platform/file/replacement_file.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/temp_folder_mgr.h"
#include "services/unkept_attributes.h"
#include "support/gui_test_env.h"
#include "support/inline_executor.h"
#include "support/scripted_save_panel.h"
#include "support/sound_files.h"
#include "support/temp_folders.h"
#include "support/wait_for.h"
#include "support/wav_kinds.h"
#include "tests/support/stamp_proof.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace quillion {
// How a failed file reads in a test's failure message.
void PrintTo(const Mp3FailedFile& f, std::ostream* os) {
  *os << mp3FailureLines({f}).join(QString()).toStdString();
}
}  // namespace quillion

namespace quillion::test {
namespace {

class Mp3Encoding : public GuiTest {
 protected:
  static void SetUpTestSuite() {
    if (!wavToolsAvailable() || !toolAvailable("mp3val") || !toolAvailable("mpg123"))
      return;
    dir_ = new TempDir;
    makeTone(dir_->file("tone.wav"), 1.0, 440, 0.5);
    makeTone(dir_->file("tone.flac"), 1.0, 660, 0.5);
    EXPECT_EQ(runTool({"ffmpeg", "-v", "error", "-y", "-i", dir_->file("tone.wav").string(),
                       "-c:a", "aac", "-b:a", "128k", dir_->file("tone.m4a").string()})
                  .exitCode,
              0);
    EXPECT_EQ(runTool({"ffmpeg", "-v", "error", "-y", "-i", dir_->file("tone.wav").string(),
                       "-c:a", "libmp3lame", "-b:a", "128k", dir_->file("tone.mp3").string()})
                  .exitCode,
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "sox, ffmpeg, mp3val or mpg123 is missing";
  }

  // `items` encoded at 128 kbit/s from a mount that will not let a file be read again from its
  // disk, their stamps proving nothing (emulated).
  Mp3EncodeOutcome encodedWithRereadsRefused(const std::vector<Mp3EncodeItem>& items) {
    Mp3EncodeProgress progress;
    const std::atomic<bool> cancel{false};
    const RefusedRereadsForTesting refused;
    return runMp3Encoding(items, settings(128), progress, cancel);
  }

  Mp3EncodeSettings settings(int kbps) {
    Mp3EncodeSettings s;
    s.recipe.bitrateKbps = kbps;
    s.tempFile = [this](std::uint64_t, const std::string& name) {
      const fs::path p = out_.path() / "temp" / std::to_string(++temps_) / name;
      fs::create_directories(p.parent_path());
      writeFile(p, std::string_view());
      wavCopies_.push_back(p);
      return p.string();
    };
    return s;
  }

  // Every decoder and checker finds the file clean; answers its bit rate.
  static int checkedBitRate(const fs::path& mp3) {
    SCOPED_TRACE(mp3.string());
    EXPECT_EQ(mp3valProblems(mp3), "");
    const ToolResult t = runTool({"mpg123", "-q", "-t", mp3.string()});
    EXPECT_EQ(t.exitCode, 0) << t.output;
    const ToolResult ff = runTool({"ffmpeg", "-v", "error", "-err_detect", "explode", "-i",
                                   mp3.string(), "-f", "null", "-"});
    EXPECT_EQ(ff.exitCode, 0);
    EXPECT_EQ(ff.output, "");
    const std::string rate = toolOutput({"ffprobe", "-v", "error", "-select_streams", "a",
                                         "-show_entries", "stream=bit_rate", "-of", "csv=p=0",
                                         mp3.string()});
    return rate.empty() ? 0 : std::stoi(rate);
  }

  static TempDir* dir_;
  TempDir out_;
  int temps_ = 0;
  std::vector<fs::path> wavCopies_;
};
TempDir* Mp3Encoding::dir_ = nullptr;

TEST_F(Mp3Encoding, EverySourceBecomesACleanMp3AtTheChosenBitRate) {
  std::vector<Mp3EncodeItem> items;
  for (const char* name : {"tone.wav", "tone.flac", "tone.m4a", "tone.mp3"})
    items.push_back({dir_->file(name).string(), out_.file(std::string(name) + ".mp3").string(),
                     name, {}});
  Mp3EncodeProgress progress;
  const std::atomic<bool> cancel{false};
  const Mp3EncodeOutcome o = runMp3Encoding(items, settings(192), progress, cancel);
  EXPECT_EQ(o.numEncoded, 4);
  EXPECT_FALSE(o.cancelled);
  EXPECT_FALSE(o.failed());
  EXPECT_EQ(o.succeeded, (std::vector<bool>{true, true, true, true}));
  for (const char* name : {"tone.wav", "tone.flac", "tone.m4a"})
    EXPECT_EQ(checkedBitRate(out_.file(std::string(name) + ".mp3")), 192'000) << name;
  EXPECT_EQ(readFile(out_.file("tone.mp3.mp3")), readFile(dir_->file("tone.mp3")))
      << "an MP3 source is copied as it is";
  EXPECT_EQ(wavCopies_.size(), 2u) << "FLAC and M4A went through WAV copies";
  for (const fs::path& wav : wavCopies_) EXPECT_FALSE(fs::exists(wav)) << "and they are gone";
  EXPECT_EQ(progress.overallBytesRead.load(), progress.overallTotalBytes.load());
  EXPECT_EQ(progress.fileName(), "tone.mp3");
}

// Every WAV the audio reader decodes reaches the encoder: a 16-bit PCM file as the encoder
// reads it, any other (8, 24 or 32 bits, float, six channels, plain or extensible headers)
// through its WAV copy of CD audio. Each is sized before it is encoded at the size the encoder
// then writes, and the MP3 holds the source's sound: ffmpeg decodes it against the source,
// aligned by the codec's delay, with the source's length and a clean tone.
// An MP3 made over a file whose user attribute the file system refuses the new file, encoded,
// encoded from a WAV copy or copied, stands whole and is named with the attribute it could
// not keep and why, in the words the user reads; the others go with it.
TEST_F(Mp3Encoding, AnMp3MadeOverAFileNamesTheAttributesItCouldNotKeep) {
  std::vector<Mp3EncodeItem> items;
  for (const char* name : {"tone.wav", "tone.flac", "tone.mp3"}) {
    const fs::path destination = out_.file(std::string(name) + ".mp3");
    writeFile(destination, "old");
    if (::setxattr(destination.c_str(), "user.tag", "blue", 4, 0) != 0)
      GTEST_SKIP() << "the file system keeps no user attributes";
    ASSERT_EQ(::setxattr(destination.c_str(), "user.comment", "notes", 5, 0), 0);
    items.push_back({dir_->file(name).string(), destination.string(), name, {}});
  }
  const AttributesRefusedForTesting refused({"user.comment"}, EDQUOT);
  Mp3EncodeProgress progress;
  const std::atomic<bool> cancel{false};
  const Mp3EncodeOutcome o = runMp3Encoding(items, settings(128), progress, cancel);
  EXPECT_FALSE(o.failed());
  ASSERT_EQ(o.unkeptAttributes.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].source);
    const Mp3UnkeptAttributes& u = o.unkeptAttributes[i];
    EXPECT_EQ(u.destination, items[i].destination);
    ASSERT_EQ(u.unkept.size(), 1u);
    EXPECT_EQ(u.unkept[0].name, "user.comment");
    EXPECT_EQ(u.unkept[0].systemError, EDQUOT);
    EXPECT_GT(fs::file_size(items[i].destination), 3u);
    EXPECT_EQ(::getxattr(items[i].destination.c_str(), "user.tag", nullptr, 0), 4) << "kept";
    const QStringList lines = unkeptAttributeLines(u.destination, u.unkept);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QString::fromStdString(items[i].destination)));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("could not keep its attribute user.comment (") +
                                  QString::fromLocal8Bit(std::strerror(EDQUOT)) + ')'))
        << lines[0].toStdString();
  }
}

TEST_F(Mp3Encoding, EveryWavTheReaderDecodesIsSizedAndEncoded) {
  const Mp3Recipe recipe{128, 0};
  std::vector<Mp3EncodeItem> items;
  std::vector<std::uint64_t> estimates;
  for (const WavKind& kind : wavKinds()) {
    const fs::path wav = makeWav(out_.path() / "wav", kind);
    items.push_back({wav.string(), out_.file(std::string(kind.name) + ".mp3").string(), kind.name,
                     {}});
    estimates.push_back(expectedMp3Bytes(wav.string(), recipe));
  }
  Mp3EncodeProgress progress;
  const std::atomic<bool> cancel{false};
  const Mp3EncodeOutcome o = runMp3Encoding(items, settings(recipe.bitrateKbps), progress, cancel);
  EXPECT_EQ(o.failures, std::vector<Mp3FailedFile>{});
  for (std::size_t i = 0; i < items.size(); ++i) {
    const WavKind& kind = wavKinds()[i];
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(o.succeeded[i]);
    const fs::path mp3 = items[i].destination;
    const std::uint64_t written = fs::file_size(mp3);
    EXPECT_GT(estimates[i], 0u);
    EXPECT_EQ(estimates[i], written) << "the estimate is what the encoder writes";
    EXPECT_EQ(checkedBitRate(mp3), 128'000);
    const SoundMatch sound = soundOf(mp3, items[i].source, std::min(kind.channels, 2), out_.path());
    EXPECT_GT(sound.snrDb, 40.0);
    // The source's length: all of it after the codecs' delay, then the rest of the last
    // frames, less than two of 1152 samples.
    EXPECT_GE(sound.extraFrames, sound.delay);
    EXPECT_LT(sound.extraFrames, sound.delay + 2 * 1152);
  }
  const std::size_t copies = static_cast<std::size_t>(std::ranges::count_if(
      wavKinds(), [](const WavKind& k) { return k.bits != 16 || k.channels > 2; }));
  EXPECT_EQ(wavCopies_.size(), copies) << "the encoder reads the 16-bit PCM file itself";
  for (const fs::path& wav : wavCopies_) EXPECT_FALSE(fs::exists(wav)) << "and the copies are gone";
}

// A source that gives no MP3 is named with the reason, never counted as encoded, and leaves
// no file to burn; the files beside it are encoded. A 24-bit WAV cut short in the middle of a
// sample frame gives the MP3 of the whole frames it holds.
TEST_F(Mp3Encoding, EachSourceThatGivesNoMp3IsNamedWithTheReason) {
  const WavKind& kind = wavKinds()[2];
  ASSERT_EQ(kind.bits, 24);
  const fs::path wav = makeWav(out_.path() / "wav", kind);
  (void)makeDamagedWav(wav, kind, out_.path(), "cut.wav");
  fs::copy_file(wav, out_.file("noroom.wav"));
  writeFile(out_.file("broken.flac"), patternBytes(3000));
  writeFile(out_.file("broken.wav"), "RIFF....WAVEjunk");
  // Sound no one may read: named with the system's reason, as when it was added.
  fs::copy_file(dir_->file("tone.flac"), out_.file("locked.flac"));
  fs::permissions(out_.file("locked.flac"), fs::perms::none);
  // Sound whose WAV copy is given a place in a temporary folder gone before it is written.
  fs::copy_file(dir_->file("tone.flac"), out_.file("gone.flac"));
  struct Case {
    const char* source;
    std::optional<Mp3Failure> failure;
    int openError;
    int writeError = 0;
  };
  const Case cases[] = {
      {"broken.flac", Mp3Failure::kUnreadable, 0}, {"good.wav", std::nullopt, 0},
      {"broken.wav", Mp3Failure::kUnreadable, 0},  {"cut.wav", std::nullopt, 0},
      {"noroom.wav", Mp3Failure::kNoRoom, 0},      {"locked.flac", Mp3Failure::kUnreadable, EACCES},
      {"gone.flac", Mp3Failure::kCopyFailed, 0, ENOENT},
  };
  fs::copy_file(dir_->file("tone.wav"), out_.file("good.wav"));
  std::vector<Mp3EncodeItem> items;
  std::vector<Mp3FailedFile> failures;
  for (const Case& c : cases) {
    items.push_back({out_.file(c.source).string(),
                     out_.file(std::string(c.source) + ".mp3").string(), c.source, {}});
    if (c.failure)
      failures.push_back({items.back().source, *c.failure, c.openError, {}, c.writeError});
  }
  Mp3EncodeSettings s = settings(128);
  // No room in the temporary folders for one of the copies, and a folder gone for another.
  s.tempFile = [room = s.tempFile, gone = out_.path() / "gone"](std::uint64_t bytes,
                                                               const std::string& name) {
    if (name == "gone.wav") return (gone / name).string();
    return name == "noroom.wav" ? std::string() : room(bytes, name);
  };
  Mp3EncodeProgress progress;
  const std::atomic<bool> cancel{false};
  Mp3EncodeOutcome o;
  {
    const PermissionsApply asAnyUser;
    o = runMp3Encoding(items, s, progress, cancel);
  }
  EXPECT_TRUE(o.failed());
  EXPECT_EQ(o.failures, failures);
  EXPECT_EQ(o.numEncoded, static_cast<int>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].source);
    EXPECT_EQ(o.succeeded[i], !cases[i].failure);
    EXPECT_EQ(fs::exists(items[i].destination), !cases[i].failure)
        << "no broken file is left to burn";
  }
  EXPECT_EQ(checkedBitRate(out_.file("good.wav.mp3")), 128'000);
  for (const fs::path& copy : wavCopies_) EXPECT_FALSE(fs::exists(copy));
  // What the user reads: each failed file by its path, with the reason.
  const QStringList lines = mp3FailureLines(o.failures);
  ASSERT_EQ(lines.size(), static_cast<qsizetype>(failures.size()));
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const QString reason =
        failures[i].openError != 0
            ? cfmt(Msg::gui(QStringLiteral("MP3 Failure Not Opened")),
                   QString::fromLocal8Bit(std::strerror(failures[i].openError)))
        : failures[i].writeError != 0
            ? cfmt(Msg::gui(QStringLiteral("MP3 Failure Copy Not Written")),
                   QString::fromLocal8Bit(std::strerror(failures[i].writeError)))
            : mp3FailureReason(failures[i].reason);
    EXPECT_EQ(lines[static_cast<qsizetype>(i)].toStdString(),
              failures[i].source + ": " + reason.toStdString());
  }
  EXPECT_NE(mp3FailureReason(Mp3Failure::kReadFailed), mp3FailureReason(Mp3Failure::kUnreadable));
}

// An MP3 whose file cannot be begun beside its destination (a file there its owner made
// read-only, a folder that is gone) or put in its place (a folder made at its name while it is
// encoded or copied) is named as not written, with the file and the system's reason, and never
// as a fault of the encoder; what stood there stays. An MP3 source copied as it is fails alike.
TEST_F(Mp3Encoding, AnMp3ThatCannotBeWrittenIsNamedWithItsFileAndTheSystemsReason) {
  enum class Stop { kReadOnlyFile, kFolderGone, kFolderMadeThere };
  struct Case {
    const char* name;
    Stop stop;
    int error;
  };
  const Case cases[] = {{"read-only file there", Stop::kReadOnlyFile, EACCES},
                        {"folder gone", Stop::kFolderGone, ENOENT},
                        {"folder made at its name while written", Stop::kFolderMadeThere, EISDIR}};
  // Each case from a source the encoder reads and from an MP3 source copied as it is.
  std::vector<std::pair<const char*, const Case*>> runs;
  for (const char* source : {"tone.wav", "tone.mp3"})
    for (const Case& c : cases) runs.emplace_back(source, &c);
  for (const auto& [source, run] : runs) {
    const Case& c = *run;
    SCOPED_TRACE(std::string(c.name) + ", from " + source);
    const TempDir folder;
    fs::path mp3 = folder.file("song.mp3");
    if (c.stop == Stop::kFolderGone) mp3 = folder.path() / "gone" / "song.mp3";
    if (c.stop == Stop::kReadOnlyFile) {
      writeFile(mp3, "old");
      fs::permissions(mp3, fs::perms::owner_read | fs::perms::group_read);
    }
    const std::vector<Mp3EncodeItem> items = {
        {dir_->file(source).string(), mp3.string(), "song", {}}};
    Mp3EncodeSettings s = settings(128);
    s.sourceRead = [&](std::uint64_t) {
      if (c.stop == Stop::kFolderMadeThere && !fs::exists(mp3))
        fs::create_directories(mp3 / "inside");
    };
    Mp3EncodeProgress progress;
    const std::atomic<bool> cancel{false};
    const Mp3EncodeOutcome o = runMp3Encoding(items, s, progress, cancel);
    const Mp3FailedFile notWritten{items[0].source, Mp3Failure::kNotWritten, 0, mp3.string(),
                                   c.error};
    EXPECT_EQ(o.failures, std::vector<Mp3FailedFile>{notWritten});
    EXPECT_EQ(o.succeeded, std::vector<bool>{false});
    // What stood there stays.
    if (c.stop == Stop::kReadOnlyFile) {
      EXPECT_EQ(readFile(mp3), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
    if (c.stop == Stop::kFolderMadeThere) {
      EXPECT_TRUE(fs::is_directory(mp3 / "inside"));
    }
    const QStringList lines = mp3FailureLines(o.failures);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].toStdString(),
              cfmt(Msg::gui(QStringLiteral("MP3 Failed File")),
                   QString::fromStdString(items[0].source),
                   cfmt(Msg::gui(QStringLiteral("MP3 Failure Not Written")),
                        QString::fromStdString(mp3.string()),
                        QString::fromLocal8Bit(std::strerror(c.error))))
                  .toStdString());
  }
}

// A 16-bit WAV of six seconds planned by its MP3's estimate, then: left whole; saved again
// 1.7 seconds long; the same planned at another bit rate; cut to 1.7 seconds of sound under its
// six-second header. Each is encoded with the sound it holds (ffprobe reads the MP3's length),
// and the job names those with less sound than planned, with both lengths, and the damaged
// one as such with its header's; a plan made with another recipe is no measure.
TEST_F(Mp3Encoding, ASourceWithLessSoundThanPlannedIsEncodedAsItIsAndNamed) {
  struct Case {
    const char* name;
    bool resaved;
    bool cut;
    int plannedKbps;
  };
  const Case cases[] = {{"whole", false, false, 128},
                        {"resaved", true, false, 128},
                        {"planned-at-192", true, false, 192},
                        {"cut", false, true, 128}};
  const Mp3EncodeSettings s = settings(128);
  std::vector<Mp3EncodeItem> items;
  for (const Case& c : cases) {
    const fs::path source = out_.file(std::string(c.name) + ".wav");
    makeTone(source, 6.0, 440, 0.5);
    const Mp3Recipe planned{c.plannedKbps, 0};
    items.push_back({source.string(),
                     out_.file(std::string(c.name) + ".mp3").string(),
                     c.name,
                     {},
                     expectedMp3Bytes(source.string(), planned),
                     planned});
    ASSERT_GT(items.back().plannedBytes, 0u);
    if (c.resaved) makeTone(source, 1.7, 440, 0.5);
    // The sound is the file's last chunk; what it holds of it ends after 1.7 seconds.
    if (c.cut) fs::resize_file(source, fs::file_size(source) - (264'600 - 74'970) * 4);
  }
  Mp3EncodeProgress progress;
  const std::atomic<bool> cancel{false};
  const Mp3EncodeOutcome o = runMp3Encoding(items, s, progress, cancel);
  EXPECT_FALSE(o.failed());
  EXPECT_EQ(o.succeeded, (std::vector<bool>{true, true, true, true}));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const double seconds =
        std::stod(toolOutput({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                              "csv=p=0", items[i].destination}));
    EXPECT_NEAR(seconds, i == 0 ? 6.0 : 1.7, 0.1) << "the sound the file holds";
  }
  ASSERT_EQ(o.shortSources.size(), 2u) << "neither the whole file nor another recipe's plan";
  const Mp3ShortSource& resaved = o.shortSources[0];
  EXPECT_EQ(resaved.source, items[1].source);
  EXPECT_NEAR(static_cast<double>(resaved.plannedMs), 6000, 100);
  EXPECT_NEAR(static_cast<double>(resaved.encodedMs), 1700, 100);
  EXPECT_EQ(resaved.promisedMs, 0u) << "its header says what it holds";
  const Mp3ShortSource& cut = o.shortSources[1];
  EXPECT_EQ(cut.source, items[3].source);
  EXPECT_EQ(cut.promisedMs, 6000u);
  EXPECT_EQ(cut.heldMs, 1700u);
  EXPECT_NEAR(static_cast<double>(cut.encodedMs), 1700, 100);
  // What the user reads: the file by its path, with both lengths.
  const QStringList lines = mp3ShortSourceLines(o.shortSources);
  EXPECT_TRUE(lines.contains(cfmt(Msg::gui(QStringLiteral("MP3 Source Damaged")),
                                  QString::fromStdString(items[3].source), QStringLiteral("0:06.0"),
                                  QStringLiteral("0:01.7"))))
      << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Mp3Encoding, CancelBeforeAFileLeavesItAndTheRest) {
  const std::vector<Mp3EncodeItem> items = {
      {dir_->file("tone.wav").string(), out_.file("a.mp3").string(), "a", {}}};
  Mp3EncodeProgress progress;
  const std::atomic<bool> cancel{true};
  const Mp3EncodeOutcome o = runMp3Encoding(items, settings(128), progress, cancel);
  EXPECT_TRUE(o.cancelled);
  EXPECT_EQ(o.numEncoded, 0);
  EXPECT_FALSE(fs::exists(out_.file("a.mp3")));
}

// The WAV copies the sheet reserved for the files a cancel leaves are not left behind either,
// whether the cancel comes before the first file or ends one before them.
TEST_F(Mp3Encoding, CancelLeavesNoWavCopyReservedForTheFilesItLeaves) {
  for (const bool duringFirst : {false, true}) {
    SCOPED_TRACE(duringFirst ? "cancel during the first file" : "cancel before the first");
    const TempDir reserved;
    const fs::path copyA = reserved.file("a.wav"), copyB = reserved.file("b.wav");
    writeFile(copyA, std::string_view());
    writeFile(copyB, std::string_view());
    const std::vector<Mp3EncodeItem> items = {
        {dir_->file("tone.flac").string(), out_.file("a.mp3").string(), "a", copyA.string()},
        {dir_->file("tone.m4a").string(), out_.file("b.mp3").string(), "b", copyB.string()}};
    Mp3EncodeProgress progress;
    std::atomic<bool> cancel{!duringFirst};
    Mp3EncodeSettings s = settings(128);
    // The first file's read ends in a cancel.
    s.sourceRead = [&cancel](std::uint64_t) { cancel = true; };
    const Mp3EncodeOutcome o = runMp3Encoding(items, s, progress, cancel);
    EXPECT_TRUE(o.cancelled);
    EXPECT_EQ(o.numEncoded, 0);
    EXPECT_FALSE(fs::exists(copyA));
    EXPECT_FALSE(fs::exists(copyB));
  }
}

// A cancel asked while a file is on its way to an MP3 (here as its WAV copy is reserved, on the
// worker, once the file has begun) ends that file there: no MP3 and no WAV copy are left, the
// encoder read nothing of it, and the file is neither encoded nor failed; the rest is left.
TEST_F(Mp3Encoding, CancelDuringAFileEndsItThereAndLeavesNothing) {
  const std::vector<Mp3EncodeItem> items = {
      {dir_->file("tone.flac").string(), out_.file("a.mp3").string(), "a", {}},
      {dir_->file("tone.wav").string(), out_.file("b.mp3").string(), "b", {}}};
  Mp3EncodeProgress progress;
  std::atomic<bool> cancel{false};
  Mp3EncodeSettings s = settings(128);
  s.tempFile = [reserve = s.tempFile, &cancel](std::uint64_t bytes, const std::string& name) {
    cancel = true;
    return reserve(bytes, name);
  };
  const Mp3EncodeOutcome o = runMp3Encoding(items, s, progress, cancel);
  EXPECT_TRUE(o.cancelled);
  EXPECT_FALSE(o.failed());
  EXPECT_EQ(o.numEncoded, 0);
  EXPECT_EQ(o.succeeded, (std::vector<bool>{false, false}));
  EXPECT_EQ(progress.currentBytesRead.load(), 0.0);
  EXPECT_FALSE(fs::exists(out_.file("a.mp3")));
  EXPECT_FALSE(fs::exists(out_.file("b.mp3")));
  ASSERT_EQ(wavCopies_.size(), 1u);
  EXPECT_FALSE(fs::exists(wavCopies_.front()));
}

// A source written over in place while it is on its way to an MP3 (here, saved again as its WAV
// copy is reserved, to the same size, one byte of its tags other, its date moved on) gives no
// MP3 of it: the file is named as changed while it was read, and the MP3 the user agreed to
// replace stays as it was. Saved again with its bytes the same, only its date moved, it is
// no change: the MP3 is made.
TEST_F(Mp3Encoding, ASourceWrittenOverWhileItIsReadGivesNoMp3) {
  for (const bool sameBytes : {false, true}) {
    SCOPED_TRACE(sameBytes ? "its bytes the same" : "one byte other");
    fs::remove_all(out_.path());
    fs::create_directories(out_.path());
    wavCopies_.clear();
    fs::copy_file(dir_->file("tone.flac"), out_.file("song.flac"));
    const std::string before = "the MP3 that was there";
    writeFile(out_.file("song.mp3"), before);
    const std::vector<Mp3EncodeItem> items = {
        {out_.file("song.flac").string(), out_.file("song.mp3").string(), "song", {}}};
    Mp3EncodeSettings s = settings(128);
    s.tempFile = [reserve = s.tempFile, this, sameBytes](std::uint64_t bytes,
                                                         const std::string& name) {
      const fs::path source = out_.file("song.flac");
      std::vector<std::uint8_t> saved = readFile(source);
      if (!sameBytes) {
        // The encoder's name in the tags (sox writes through libFLAC): the sound decodes as
        // before.
        const std::string vendor = "reference libFLAC";
        const auto at = std::search(saved.begin(), saved.end(), vendor.begin(), vendor.end());
        EXPECT_NE(at, saved.end()) << "a FLAC file of libFLAC's";
        if (at != saved.end()) *at = 'R';
      }
      writeFile(source, saved);
      fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(2));
      return reserve(bytes, name);
    };
    Mp3EncodeProgress progress;
    const std::atomic<bool> cancel{false};
    const Mp3EncodeOutcome o = runMp3Encoding(items, s, progress, cancel);
    EXPECT_FALSE(o.cancelled);
    for (const fs::path& copy : wavCopies_) EXPECT_FALSE(fs::exists(copy));
    if (sameBytes) {
      EXPECT_TRUE(o.failures.empty());
      EXPECT_EQ(o.succeeded, std::vector<bool>{true});
      EXPECT_EQ(checkedBitRate(out_.file("song.mp3")), 128'000) << "an MP3 in its place";
      continue;
    }
    EXPECT_EQ(o.failures,
              (std::vector<Mp3FailedFile>{{items[0].source, Mp3Failure::kChangedWhileRead}}));
    EXPECT_EQ(o.succeeded, std::vector<bool>{false});
    EXPECT_EQ(readFile(out_.file("song.mp3")),
              std::vector<std::uint8_t>(before.begin(), before.end()));
    EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 3)
        << "the source, the old MP3 and the temporary folder only";
  }
}

// A source another file is renamed over (a safe-save) once it has been opened for its encoding,
// before anything read it: a WAV the encoder reads itself, a FLAC decoded into a WAV copy and
// an MP3 copied as it is each give the MP3 of the file that was opened, byte for byte what an
// untouched copy of it gives, and none is named as changed. The same source written over in
// place at that moment is named as changed and gives no MP3.
TEST_F(Mp3Encoding, ASourceReplacedAfterItWasOpenedIsEncodedAsOpenedOrNamedAsChanged) {
  const TempDir others;
  makeTone(others.file("other.wav"), 0.5, 880, 0.3);
  makeTone(others.file("other.flac"), 0.5, 880, 0.3);
  writeFile(others.file("other.mp3"), std::string_view("another file's bytes, no MP3 at all"));
  for (const char* name : {"tone.wav", "tone.flac", "tone.mp3"}) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(name) + (inPlace ? ", written over in place" : ", renamed over"));
      fs::remove_all(out_.path());
      fs::create_directories(out_.path());
      const std::string ext = fs::path(name).extension().string();
      const fs::path source = out_.file("song" + ext);
      fs::copy_file(dir_->file(name), source);
      // What the file as it was opened gives, encoded untouched.
      fs::copy_file(dir_->file(name), out_.file("kept" + ext));
      Mp3EncodeProgress progress;
      const std::atomic<bool> cancel{false};
      const Mp3EncodeOutcome kept = runMp3Encoding(
          {{out_.file("kept" + ext).string(), out_.file("kept made.mp3").string(), "kept", {}}},
          settings(128), progress, cancel);
      ASSERT_EQ(kept.succeeded, std::vector<bool>{true});
      const std::vector<Mp3EncodeItem> items = {
          {source.string(), out_.file("song made.mp3").string(), "song", {}}};
      Mp3EncodeSettings s = settings(128);
      int opened = 0;
      s.sourceOpened = [&](const std::string& path) {
        EXPECT_EQ(path, source.string());
        ++opened;
        const std::vector<std::uint8_t> other = readFile(others.file("other" + ext));
        if (inPlace) {
          writeFile(source, other);
          return;
        }
        writeFile(out_.file("saved" + ext), other);
        fs::rename(out_.file("saved" + ext), source);
      };
      const Mp3EncodeOutcome o = runMp3Encoding(items, s, progress, cancel);
      EXPECT_EQ(opened, 1);
      EXPECT_FALSE(o.cancelled);
      if (inPlace) {
        EXPECT_EQ(o.failures,
                  (std::vector<Mp3FailedFile>{{items[0].source, Mp3Failure::kChangedWhileRead}}));
        EXPECT_EQ(o.succeeded, std::vector<bool>{false});
        EXPECT_FALSE(fs::exists(out_.file("song made.mp3")));
        continue;
      }
      EXPECT_TRUE(o.failures.empty());
      EXPECT_EQ(o.succeeded, std::vector<bool>{true});
      EXPECT_EQ(readFile(out_.file("song made.mp3")), readFile(out_.file("kept made.mp3")))
          << "the MP3 of the file that was opened";
      EXPECT_EQ(readFile(source), readFile(others.file("other" + ext)))
          << "the file saved in its place is left as it is";
    }
  }
}

// Sources on a mount that will not let them be read again from their disk (a FUSE daemon
// refusing reads past the cache, their pages kept: emulated), their stamps proving nothing:
// encoded, decoded into a WAV copy first, or copied as MP3, none gives an MP3, as nothing
// proves what was read whole; each is named as not read again, not as changed, in words of
// its own, and no MP3 is left in its place.
TEST_F(Mp3Encoding, ASourceThatCannotBeReadAgainGivesNoMp3AndIsNamedAsNotReadAgain) {
  std::vector<Mp3EncodeItem> items;
  for (const char* name : {"tone.wav", "tone.flac", "tone.mp3"})
    items.push_back(
        {dir_->file(name).string(), out_.file(std::string(name) + ".mp3").string(), name, {}});
  const Mp3EncodeOutcome o = encodedWithRereadsRefused(items);
  EXPECT_FALSE(o.cancelled);
  EXPECT_EQ(o.numEncoded, 3) << "each handled";
  EXPECT_EQ(o.succeeded, (std::vector<bool>{false, false, false}));
  std::vector<Mp3FailedFile> expected;
  for (const Mp3EncodeItem& item : items) {
    expected.push_back({item.source, Mp3Failure::kNotReadAgain});
    EXPECT_FALSE(fs::exists(item.destination)) << item.destination;
  }
  EXPECT_EQ(o.failures, expected);
  const QString why = mp3FailureReason(Mp3Failure::kNotReadAgain);
  EXPECT_NE(why, mp3FailureReason(Mp3Failure::kChangedWhileRead));
  EXPECT_TRUE(why.startsWith(QStringLiteral("it could not be read again from its disk")))
      << why.toStdString();
  // A source left unproven otherwise is told as what happened to it, never as a second read
  // refused.
  const std::pair<Mp3Failure, const char*> otherwise[] = {
      {Mp3Failure::kNotRepeatable, "it was read in a way that cannot be repeated"},
      {Mp3Failure::kNotLookedAt, "it could not be looked at when its read began or after it"},
  };
  for (const auto& [failure, words] : otherwise) {
    EXPECT_TRUE(mp3FailureReason(failure).startsWith(QString::fromLatin1(words)))
        << mp3FailureReason(failure).toStdString();
  }
  const QStringList lines = mp3FailureLines(o.failures);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[1], cfmt(Msg::gui(QStringLiteral("MP3 Failed File")),
                           QString::fromStdString(items[1].source), why));
}

// An MP3 copied as it is over a file the user agreed to replace, whose source cannot be proven
// unchanged over its read (its mount will not let it be read again: emulated), gives no MP3,
// and the file it was to replace stays as it was: the copy takes that file's place only once
// its source is proven, as an encoded MP3 does.
TEST_F(Mp3Encoding, AnUnprovenCopyOfAnMp3LeavesTheFileItWasToReplace) {
  const std::string before = "the MP3 that was there";
  writeFile(out_.file("song.mp3"), before);
  const std::vector<Mp3EncodeItem> items = {
      {dir_->file("tone.mp3").string(), out_.file("song.mp3").string(), "song", {}}};
  const Mp3EncodeOutcome o = encodedWithRereadsRefused(items);
  EXPECT_FALSE(o.cancelled);
  EXPECT_EQ(o.succeeded, std::vector<bool>{false});
  EXPECT_EQ(o.failures,
            (std::vector<Mp3FailedFile>{{items[0].source, Mp3Failure::kNotReadAgain}}));
  ASSERT_TRUE(fs::exists(out_.file("song.mp3"))) << "the file it was to replace is kept";
  EXPECT_EQ(readFile(out_.file("song.mp3")),
            std::vector<std::uint8_t>(before.begin(), before.end()));
  for (const auto& entry : fs::directory_iterator(out_.path())) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path(), out_.file("song.mp3")) << "left beside it";
    }
  }
}

// `wav` brought to `bytes` by a chunk of other data after its sound, as editors keep records
// of their own: what a reader of its sound reads is as before.
void padWav(const fs::path& wav, std::uintmax_t bytes) {
  const std::uintmax_t before = fs::file_size(wav);
  ASSERT_EQ(before % 2, 0u);
  ASSERT_GT(bytes, before + 8);
  const auto le32 = [](std::uintmax_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return out;
  };
  {
    std::fstream f(wav, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0, std::ios::end);
    f << "junk" << le32(bytes - before - 8);
    f.seekp(4);
    f << le32(bytes - 8);
    ASSERT_TRUE(f.good());
  }
  fs::resize_file(wav, bytes);
}

// A source larger than what is digested when its read starts (lowered to 512 KB here),
// changed while its sound is read, once its first quarter megabyte has been read: touched or
// its permissions changed, the bytes read are the file's and the MP3 is made, byte for byte the
// MP3 of the source left as it was; its sound's start written over with other bytes, the MP3
// would be of what no longer is: it is named as changed while it was read and no MP3 is made. A
// 16-bit WAV the encoder reads itself and a 24-bit one decoded into a WAV copy first, both
// brought to 1 MB by a chunk of other data after their sound, and a plain MP3 under a name
// that is not an MP3's (audio/mpeg's ".mpga"), decoded into a WAV copy from the frames its
// decoding finds.
TEST_F(Mp3Encoding, ALargeSourceWhoseDatesAloneMovedWhileReadIsEncoded) {
  constexpr std::uint64_t kDigestedUpTo = 512 << 10;
  const DPM_ReadWatch::DigestAtStartForTesting lowered(kDigestedUpTo);
  enum class Change { kNone, kDatesOnly, kWrittenOver };
  const struct {
    const char* name;
    Change change;
    DatesOnly dates;
  } cases[] = {{"left as it was", Change::kNone, {}},
               {"touched", Change::kDatesOnly, DatesOnly::kTouched},
               {"permissions changed", Change::kDatesOnly, DatesOnly::kPermissions},
               {"its sound's start written over", Change::kWrittenOver, {}}};
  const TempDir made;
  const fs::path own = made.file("own.wav");
  makeTone(own, 3.0, 440, 0.5);
  const fs::path decoded = makeWav(made.path(), wavKinds()[2]);
  ASSERT_EQ(wavKinds()[2].bits, 24);
  const fs::path plain = made.file("plain.mpga");
  const ToolResult mp3Made =
      runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=20",
               "-ac", "2", "-c:a", "libmp3lame", "-b:a", "256k", "-f", "mp3", plain.string()});
  ASSERT_EQ(mp3Made.exitCode, 0) << mp3Made.output;
  // The change comes with the first read from here on, below the next step: where the sound
  // is read, past what is written over and short of the chunk after the sound.
  constexpr std::uint64_t kChangeFrom = 256u << 10;
  for (const fs::path& tone : {own, decoded, plain}) {
    SCOPED_TRACE(tone.filename().string());
    ASSERT_GT(fs::file_size(tone), 2 * kChangeFrom);
    if (tone.extension() == ".wav") {
      ASSERT_NO_FATAL_FAILURE(padWav(tone, 2 * kDigestedUpTo));
    }
    ASSERT_GT(fs::file_size(tone), kDigestedUpTo);
    std::vector<std::uint8_t> unchanged;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const TempDir folder;
      const fs::path source = folder.file("long" + tone.extension().string());
      fs::copy_file(tone, source);
      // Dated well before the read, so that its stamps alone could prove it unchanged.
      fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(48));
      ASSERT_TRUE(stampsCanProveAReadFromNow(source));
      const fs::path mp3 = folder.file("long.mp3");
      const std::vector<Mp3EncodeItem> items = {{source.string(), mp3.string(), "long", {}}};
      Mp3EncodeSettings s = settings(128);
      bool changed = false;
      s.sourceRead = [&](std::uint64_t offset) {
        if (changed || offset < kChangeFrom || offset >= 2 * kChangeFrom) return;
        changed = true;
        switch (c.change) {
          case Change::kNone:
            break;
          case Change::kDatesOnly:
            moveDatesOnly(source, c.dates);
            break;
          case Change::kWrittenOver: {
            std::fstream f(source, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(1024);
            const std::string other(128u << 10, '\x55');
            f.write(other.data(), static_cast<std::streamsize>(other.size()));
            EXPECT_TRUE(f.good());
            break;
          }
        }
      };
      Mp3EncodeProgress progress;
      const std::atomic<bool> cancel{false};
      const Mp3EncodeOutcome o = runMp3Encoding(items, s, progress, cancel);
      EXPECT_TRUE(changed) << "the sound was never read past its first quarter megabyte";
      EXPECT_FALSE(o.cancelled);
      if (c.change == Change::kWrittenOver) {
        EXPECT_EQ(o.failures,
                  (std::vector<Mp3FailedFile>{{items[0].source, Mp3Failure::kChangedWhileRead}}));
        EXPECT_EQ(o.succeeded, std::vector<bool>{false});
        EXPECT_FALSE(fs::exists(mp3));
        continue;
      }
      EXPECT_TRUE(o.failures.empty());
      EXPECT_EQ(o.succeeded, std::vector<bool>{true});
      if (c.change == Change::kNone) {
        unchanged = readFile(mp3);
        EXPECT_GT(unchanged.size(), 30'000u) << "two seconds at 128 kbit/s at least";
      } else {
        EXPECT_TRUE(readFile(mp3) == unchanged) << "the MP3 of the source as it was";
      }
    }
  }
}

// The preferences the sheet reads (`kbps`, quality 2) and temporary folders under `folder`,
// for as long as it lives.
class SheetServices {
 public:
  // `freeBytes`, when given, answers the folders' free room at every look.
  SheetServices(int kbps, const fs::path& folder, std::function<std::uint64_t()> freeBytes = {})
      : defaults_(makeTempDir(QStringLiteral("settings")) + "/q.ini") {
    Defaults::setShared(&defaults_);
    (void)defaults_.set(QString::fromLatin1(VUKMP3BitRateKey), kbps);
    (void)defaults_.set(QString::fromLatin1(VUKMP3QualityKey), 2);
    temp_ = makeTestTempFolders(defaults_, QString::fromStdString(folder.string()),
                                std::move(freeBytes));
    layoutServices().tempFolders = temp_.get();
  }
  ~SheetServices() {
    layoutServices().tempFolders = nullptr;
    Defaults::setShared(nullptr);
  }
  SheetServices(const SheetServices&) = delete;
  SheetServices& operator=(const SheetServices&) = delete;

 private:
  Defaults defaults_;
  std::unique_ptr<TempFolderMgr> temp_;
};

// The ends of audio conversions the sheet posts.
struct ConversionEnds {
  ConversionEnds() {
    NotificationCenter::instance().observe(
        &owner, QString::fromLatin1(VUK_Mp3FinishedEncodingForAudioConversionNotification),
        NotificationCenter::AnySender, [this](const Notification& n) {
          info = n.userInfo;
          sender = n.sender;
          ++count;
        });
  }
  QObject owner;
  QVariantMap info;
  const void* sender = nullptr;
  int count = 0;
};

// A window with the MP3 encoding sheet, the preferences it reads and the ends it posts.
struct EncodingWindow {
  EncodingWindow(int kbps, const fs::path& tempFolder,
                 std::function<std::uint64_t()> freeBytes = {})
      : services(kbps, tempFolder, std::move(freeBytes)) {}
  SheetServices services;
  QWidget window;
  SheetHost sheets{&window};
  Mp3EncoderWindowController ctl{&window, sheets};
  ConversionEnds ends;
};

TEST_F(Mp3Encoding, TheSheetEncodesOnAWorkerAndPostsItsEndFromTheWindow) {
  EncodingWindow w(160, out_.path());
  Mp3EncoderWindowController& ctl = w.ctl;
  const ConversionEnds& ends = w.ends;
  ASSERT_TRUE(ctl.startEncodingFileForAudioConversion(
      {{dir_->file("tone.flac").string(), out_.file("song.mp3").string()},
       {out_.file("missing.aif").string(), out_.file("gone.mp3").string()}}));
  EXPECT_EQ(w.sheets.currentSheet(), ctl.sheet());
  EXPECT_FALSE(ctl.startEncodingFileForAudioConversion({})) << "one encoding at a time";
  ASSERT_TRUE(waitFor([&] { return ends.count == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(ends.sender, &w.window);
  EXPECT_EQ(w.sheets.currentSheet(), nullptr);
  EXPECT_EQ(ends.info.value(kCancelKey).toBool(), false);
  EXPECT_EQ(ends.info.value(kEncodeFailKey).toBool(), true);
  EXPECT_EQ(ends.info.value(kFailedFilesKey).toStringList(),
            QStringList{QString::fromStdString(out_.file("missing.aif").string())});
  EXPECT_EQ(checkedBitRate(out_.file("song.mp3")), 160'000);
  EXPECT_EQ(ctl.overallProgBar()->value(), ctl.overallProgBar()->maximum());
}

// A source another file is renamed over while its encoding is under way, before the job has
// opened it or after, its WAV copy to go into temporary folders with room for the shorter of
// the two alone: the copy is sized for the file the job opened and decodes, never for the
// other. Renamed over before the job opened it, the file put in its place is the one encoded;
// after, the file opened. A file too long for the room is named as having none and gives no
// MP3: no copy the folders had no room for is ever made, and none is called a success.
TEST_F(Mp3Encoding, AWavCopyIsSizedForTheFileTheJobOpenedWhateverIsRenamedOverItsSource) {
  const TempDir others;
  makeTone(others.file("short.flac"), 1.0, 660, 0.5);
  makeTone(others.file("long.flac"), 3.0, 440, 0.5);
  // Room for a second of CD audio beside the half megabyte kept free, not for three.
  const auto room = [] { return std::uint64_t{800'000}; };
  enum class Moment {
    kBeforeTheJob,   // once the sheet's start has returned, before any work ran
    kAfterTheFirst,  // once the first work handed to the executor has run
    kOnceOpened,     // once the job has opened the source, before anything read it
  };
  struct Case {
    const char* name;
    Moment moment;
    const char* original;
    const char* replacement;
  };
  const Case cases[] = {
      {"lengthened before the job", Moment::kBeforeTheJob, "short.flac", "long.flac"},
      {"shortened before the job", Moment::kBeforeTheJob, "long.flac", "short.flac"},
      {"lengthened after the first work", Moment::kAfterTheFirst, "short.flac", "long.flac"},
      {"shortened after the first work", Moment::kAfterTheFirst, "long.flac", "short.flac"},
      {"lengthened once opened", Moment::kOnceOpened, "short.flac", "long.flac"},
      {"shortened once opened", Moment::kOnceOpened, "long.flac", "short.flac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_.path());
    fs::create_directories(out_.path());
    const fs::path source = out_.file("song.flac");
    const fs::path mp3 = out_.file("song.mp3");
    fs::copy_file(others.file(c.original), source);
    int renames = 0;
    const auto renameOver = [&] {
      ++renames;
      fs::copy_file(others.file(c.replacement), out_.file("saved.flac"));
      fs::rename(out_.file("saved.flac"), source);
    };
    EncodingWindow w(128, out_.path() / "temp", room);
    InlineExecutor executor;
    executor.hold();
    w.ctl.setExecutor(&executor);
    w.ctl.onSourceOpened([&](const std::string&) {
      if (c.moment == Moment::kOnceOpened) renameOver();
    });
    ASSERT_TRUE(w.ctl.startEncodingFileForAudioConversion({{source.string(), mp3.string()}}));
    if (c.moment == Moment::kBeforeTheJob) renameOver();
    executor.step();
    if (c.moment == Moment::kAfterTheFirst) renameOver();
    executor.release();
    ASSERT_TRUE(waitFor([&] { return w.ends.count == 1; }, std::chrono::seconds(60)));
    w.ctl.setExecutor(nullptr);
    EXPECT_EQ(renames, 1);
    const bool encodedIsShort =
        std::string(c.moment == Moment::kBeforeTheJob ? c.replacement : c.original) == "short.flac";
    const Mp3EncodeOutcome& o = w.ctl.lastOutcome();
    EXPECT_FALSE(o.cancelled);
    if (!encodedIsShort) {
      EXPECT_EQ(o.failures, (std::vector<Mp3FailedFile>{{source.string(), Mp3Failure::kNoRoom}}));
      EXPECT_FALSE(fs::exists(mp3));
      continue;
    }
    EXPECT_TRUE(o.failures.empty());
    EXPECT_EQ(o.succeeded, std::vector<bool>{true});
    const std::string seconds = toolOutput({"ffprobe", "-v", "error", "-show_entries",
                                            "format=duration", "-of", "csv=p=0", mp3.string()});
    ASSERT_FALSE(seconds.empty());
    EXPECT_NEAR(std::stod(seconds), 1.0, 0.2) << "the MP3 of the second-long file";
  }
}

// Convert to MP3 makes of a stereo source what the channel preference chooses, whatever the
// source's kind: one channel with Mono (ffprobe counts them), frames whose headers say stereo
// with Stereo and joint stereo with Joint stereo (read one by one), all clean and at the rate
// chosen.
TEST_F(Mp3Encoding, ConvertedMp3sHaveTheChannelsThePreferenceChooses) {
  struct Case {
    int preference;
    int channels;  // as ffprobe counts them
    int mode;      // the frame header's
  };
  const Case cases[] = {{kMp3MonoTag, 1, 3}, {kMp3StereoTag, 2, 0}, {kMp3JointStereoTag, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preference);
    EncodingWindow w(128, out_.path());
    (void)Defaults::shared().set(QString::fromLatin1(VUKMP3ChannelKey), c.preference);
    const std::string tag = std::to_string(c.preference);
    const fs::path fromWav = out_.file("wav" + tag + ".mp3");
    const fs::path fromFlac = out_.file("flac" + tag + ".mp3");
    ASSERT_TRUE(w.ctl.startEncodingFileForAudioConversion(
        {{dir_->file("tone.wav").string(), fromWav.string()},
         {dir_->file("tone.flac").string(), fromFlac.string()}}));
    ASSERT_TRUE(waitFor([&] { return w.ends.count == 1; }, std::chrono::seconds(60)));
    EXPECT_FALSE(w.ends.info.value(kEncodeFailKey).toBool());
    for (const fs::path& mp3 : {fromWav, fromFlac}) {
      SCOPED_TRACE(mp3.filename().string());
      EXPECT_EQ(checkedBitRate(mp3), 128'000);
      const std::string channels =
          toolOutput({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                      "stream=channels", "-of", "csv=p=0", mp3.string()});
      EXPECT_EQ(channels.empty() ? 0 : std::stoi(channels), c.channels);
      const std::vector<int> modes = mp3FrameModes(mp3);
      ASSERT_GT(modes.size(), 30u);
      EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(modes, c.mode)), modes.size());
    }
  }
}

// Lets each reader of the FIFO at `path` through to its end, one after another, until it goes:
// a writer opened and closed is what a reader's open waits for.
class FifoReleaser {
 public:
  explicit FifoReleaser(fs::path path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~FifoReleaser() {
    stop_ = true;
    // A reader of its own lets a writer's open that waits for one through.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (reader >= 0) ::close(reader);
  }
  FifoReleaser(const FifoReleaser&) = delete;
  FifoReleaser& operator=(const FifoReleaser&) = delete;

 private:
  void run() {
    while (!stop_) {
      const int writer = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
  }

  fs::path path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// No source is read by the sheet's start on the main thread, neither a conversion's nor a
// layout's: each is opened, looked into and measured by the job on a worker. A source whose
// opening is held (a FIFO no one writes to) leaves the start free to return with the sheet up
// and its Cancel live, and a Cancel then ends the encoding before anything of it was read. The
// start hands the executor the encoding alone.
TEST_F(Mp3Encoding, TheSheetsStartReadsNoSourceOnTheMainThread) {
  EncodingWindow w(128, out_.path());
  Mp3EncoderWindowController& ctl = w.ctl;
  const ConversionEnds& ends = w.ends;
  struct Case {
    const char* source;
    bool fromLayout;  // else a conversion's
  };
  const Case cases[] = {{"held.flac", false}, {"held.wav", true}};
  // A layout's encoding posts an end of its own.
  int layoutEnds = 0;
  QVariantMap layoutEnd;
  QObject owner;
  NotificationCenter::instance().observe(
      &owner, QString::fromLatin1(VUK_Mp3FinishedEncodingNotification),
      NotificationCenter::AnySender, [&](const Notification& n) {
        layoutEnd = n.userInfo;
        ++layoutEnds;
      });
  int ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const fs::path held = out_.file(c.source);
    const fs::path mp3 = out_.file(fs::path(c.source).stem().string() + ".mp3");
    ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
    // Should the start read the source itself, a releaser lets it go on after a bound, so that
    // the test fails instead of waiting for ever.
    std::mutex mutex;
    std::condition_variable returned;
    bool startReturned = false;
    std::optional<FifoReleaser> releaser;
    std::thread bound([&] {
      std::unique_lock lock(mutex);
      if (!returned.wait_for(lock, std::chrono::seconds(30), [&] { return startReturned; }))
        releaser.emplace(held);
    });
    const bool measured = c.fromLayout;
    const bool started =
        measured ? ctl.startEncodingFile({{held.string(), mp3.string(), c.source, {}}})
                 : ctl.startEncodingFileForAudioConversion({{held.string(), mp3.string()}});
    {
      const std::lock_guard lock(mutex);
      startReturned = true;
      returned.notify_all();
    }
    bound.join();
    ASSERT_TRUE(started);
    EXPECT_FALSE(releaser.has_value()) << "the start read the source on the main thread";
    EXPECT_EQ(w.sheets.currentSheet(), ctl.sheet());
    EXPECT_TRUE(ctl.isEncoding());
    QPushButton* cancel = ctl.sheet()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isEnabled());
    cancel->click();
    if (!releaser) releaser.emplace(held);
    ++ended;
    ASSERT_TRUE(
        waitFor([&] { return ends.count + layoutEnds == ended; }, std::chrono::seconds(60)));
    const QVariantMap& info = measured ? layoutEnd : ends.info;
    EXPECT_EQ(info.value(kCancelKey).toBool(), true);
    EXPECT_EQ(info.value(kEncodeFailKey).toBool(), false);
    EXPECT_EQ(w.sheets.currentSheet(), nullptr);
    EXPECT_FALSE(fs::exists(mp3)) << "nothing was encoded";
  }
  InlineExecutor executor;
  executor.hold();
  ctl.setExecutor(&executor);
  ASSERT_TRUE(ctl.startEncodingFileForAudioConversion(
      {{dir_->file("tone.flac").string(), out_.file("song.mp3").string()}}));
  EXPECT_EQ(w.sheets.currentSheet(), ctl.sheet());
  EXPECT_EQ(executor.runs(), 1);
  EXPECT_EQ(ends.count + layoutEnds, ended) << "nothing ends before the encoding ran";
  EXPECT_FALSE(fs::exists(out_.file("song.mp3")));
  executor.step();
  EXPECT_EQ(executor.runs(), 1) << "the encoding was all the start handed on";
  ASSERT_TRUE(
      waitFor([&] { return ends.count + layoutEnds == ended + 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(ends.info.value(kEncodeFailKey).toBool(), false);
  EXPECT_GT(fs::file_size(out_.file("song.mp3")), 0u);
  ctl.setExecutor(nullptr);
}

class ChosenFolderPanel final : public OpenPanel {
 public:
  bool beginSheet(SheetHost&, const OpenPanelRequest&,
                  std::function<void(int, const QStringList&)> didEnd) override {
    didEnd(kOK, {folder});
    return true;
  }
  QString folder;
};

// The text of the sheet now attached, all its labels joined.
QString attachedText(const SheetHost& sheets) {
  QStringList texts;
  if (QDialog* sheet = sheets.currentSheet())
    for (const QLabel* label : sheet->findChildren<QLabel*>()) texts << label->text();
  return texts.join(QLatin1Char('\n'));
}

TEST_F(Mp3Encoding, TracksSavedIntoAFolderTakeNamesOfTheirOwnAndFailuresAreNamed) {
  QWidget window;
  SheetHost sheets(&window);
  Mp3EncoderWindowController encoder(&window, sheets);
  AudioConversionCtlr ctl(&window, sheets, encoder);
  ScriptedSavePanel save;
  ChosenFolderPanel open;
  ctl.setPanels(&save, &open);
  EXPECT_EQ(AudioConversionCtlr::proposedTypeFor(QStringLiteral("/m/song.AIFF")), AudioFileType::kWav);
  EXPECT_EQ(AudioConversionCtlr::proposedTypeFor(QStringLiteral("/m/song.mp3")), AudioFileType::kAiff);

  // Two tracks named "a" into a folder that holds a.aif already.
  const fs::path folder = out_.path() / "saved";
  fs::create_directories(folder / "x");
  fs::create_directories(folder / "y");
  fs::copy_file(dir_->file("tone.wav"), folder / "x" / "a.wav");
  fs::copy_file(dir_->file("tone.flac"), folder / "y" / "a.flac");
  writeFile(folder / "a.aif", "taken");
  open.folder = QString::fromStdString(folder.string());
  ctl.convertMultipleFilesOpenMenu({QString::fromStdString((folder / "x" / "a.wav").string()),
                                    QString::fromStdString((folder / "y" / "a.flac").string())},
                                   AudioFileType::kAiff);
  ASSERT_TRUE(waitFor([&] { return ctl.waitSheet() != nullptr && ctl.isConverting(); }));
  EXPECT_EQ(sheets.currentSheet(), ctl.waitSheet());
  ASSERT_TRUE(waitFor([&] { return !ctl.isConverting(); }, std::chrono::seconds(30)));
  for (const ConversionResult& r : ctl.lastResults())
    EXPECT_EQ(r.outcome, ConversionOutcome::kConverted) << r.source << " -> " << r.destination;
  EXPECT_TRUE(attachedText(sheets).contains(Msg::gui(QStringLiteral("Audio Convert Success"))))
      << attachedText(sheets).toStdString();
  EXPECT_EQ(readText(folder / "a.aif"), "taken");
  EXPECT_EQ(toolOutput({"soxi", "-r", (folder / "a1.aif").string()}), "44100\n");
  EXPECT_EQ(toolOutput({"soxi", "-r", (folder / "a2.aif").string()}), "44100\n");
  sheets.endSheet(sheets.currentSheet(), 0);

  // One track through the save panel, from a source that is gone: named, never a success.
  save.path = QString::fromStdString(out_.file("gone.wav").string());
  ctl.convertOneFileSaveMenu(QString::fromStdString(out_.file("gone.aif").string()),
                             AudioFileType::kWav);
  const std::string gone = out_.file("gone.aif").string();
  ASSERT_TRUE(waitFor([&] {
    return !ctl.isConverting() && !ctl.lastResults().empty() && ctl.lastResults()[0].source == gone;
  }));
  ASSERT_EQ(save.asked.size(), 1u);
  EXPECT_EQ(save.asked[0].fileName, "gone.wav");
  EXPECT_EQ(ctl.lastResults()[0].outcome, ConversionOutcome::kUnreadable);
  const QString text = attachedText(sheets);
  EXPECT_FALSE(text.contains(Msg::gui(QStringLiteral("Audio Convert Success"))));
  EXPECT_TRUE(text.contains(QString::fromStdString(out_.file("gone.aif").string())))
      << text.toStdString();
  sheets.endSheet(sheets.currentSheet(), 0);

  // As MP3: the encoding sheet writes it through a WAV copy in the temporary folders, and
  // its end shows the result.
  Defaults defaults(makeTempDir(QStringLiteral("conversion-settings")) + "/q.ini");
  registerPreferenceDefaults(defaults);
  layoutServices().defaults = &defaults;
  std::unique_ptr<TempFolderMgr> temp =
      makeTestTempFolders(defaults, QString::fromStdString(out_.path().string()));
  layoutServices().tempFolders = temp.get();
  save.path = QString::fromStdString(out_.file("saved.mp3").string());
  ctl.convertOneFileSaveMenu(QString::fromStdString(dir_->file("tone.flac").string()),
                             AudioFileType::kMp3);
  ASSERT_TRUE(waitFor(
      [&] {
        return !encoder.isEncoding() && sheets.currentSheet() != nullptr &&
               sheets.currentSheet() != encoder.sheet();
      },
      std::chrono::seconds(60)));
  EXPECT_TRUE(attachedText(sheets).contains(Msg::gui(QStringLiteral("Audio Convert Success"))));
  EXPECT_GT(checkedBitRate(out_.file("saved.mp3")), 0);
  sheets.endSheet(sheets.currentSheet(), 0);

  // A track that gives no MP3 is named with the reason.
  save.path = QString::fromStdString(out_.file("never.mp3").string());
  ctl.convertOneFileSaveMenu(QString::fromStdString(gone), AudioFileType::kMp3);
  ASSERT_TRUE(waitFor(
      [&] {
        return !encoder.isEncoding() && sheets.currentSheet() != nullptr &&
               sheets.currentSheet() != encoder.sheet();
      },
      std::chrono::seconds(60)));
  EXPECT_TRUE(attachedText(sheets).contains(QString::fromStdString(gone) + ": " +
                                            cfmt(Msg::gui(QStringLiteral("MP3 Failure Not Opened")),
                                                 QString::fromLocal8Bit(std::strerror(ENOENT)))))
      << attachedText(sheets).toStdString();
  sheets.endSheet(sheets.currentSheet(), 0);
  layoutServices().tempFolders = nullptr;
  layoutServices().defaults = nullptr;
}

}  // namespace
}  // namespace quillion::test
