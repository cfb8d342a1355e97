// SPDX-License-Identifier: GPL-2.0-or-later
// Tracks of the audio window saved as audio files through its button, one track through the
// save panel and several through the folder panel, each panel's pop-up set to AIFF, WAV or
// MP3 as a person would. ffprobe reads every file back; AIFF and WAV files hold their
// source's samples exactly as ffmpeg decodes the source, MP3 files pass mp3val, mpg123 and
// ffmpeg and decode to their source after the encoder's and the decoder's delay.
#include <sys/xattr.h>

#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "documents/audio_win_ctlr.h"
#include "framework/messages.h"
#include "framework/open_panel.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "layout/audio_conversion_ctlr.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/mp3_encode_failures.h"
#include "layout/mp3_encode_job.h"
#include "layout/mp3_encoder_window_controller.h"
#include "layout/wait_sheet.h"
#include "mp3enc/velmora_enc.h"
#include "platform/file/read_proof.h"
#include "platform/file/replacement_file.h"
#include "services/preference_keys.h"
#include "support/picking_panels.h"
#include "support/scripted_save_panel.h"
#include "support/sound_files.h"
#include "support/wait_for.h"
#include "tests/mp3enc/float_decoders.h"
#include "tests/mp3enc/wav_fixtures.h"
#include "tests/support/test_support.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillion::test {
namespace {

// A Layer III decoder gives the first sample of the stream's content this many frames after
// the encoder's own delay.
constexpr int kDecoderDelay = 529;

struct ConvertCase {
  AudioFileType type;
  bool several;
  const char* codec;  // as ffprobe names it
};

// The audio window with the tools that make and read its sounds.
class ConvertFixture : public WindowBurnTest<AudioWinCtlr> {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "ffmpeg", "ffprobe", "mp3val", "mpg123"})
      if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
    // The MP3s' noise bound is that of channels coded together where it pays, which the
    // sources' alike channels take; the standard preference codes them apart.
    defaults_.set(QString::fromLatin1(VUKMP3ChannelKey), kMp3JointStereoTag);
  }

  // A sweep and noise, which the MP3 decode can be lined up with unambiguously.
  fs::path source(const std::string& name, std::vector<std::string> signal) {
    const fs::path path = dir_.path() / "sources" / name;
    fs::create_directories(path.parent_path());
    std::vector<std::string> command = {"sox", "-n", "-r",          "44100", "-c", "2",
                                        "-b",  "16", path.string(), "synth", "1.5"};
    command.insert(command.end(), signal.begin(), signal.end());
    command.insert(command.end(), {"vol", "0.4"});
    const ToolResult r = runTool(command);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path;
  }

  // An Audio CD window holding a FLAC sweep, its converter answered by `save`; `out`: an
  // empty folder for the converted files.
  void openASweepToConvert(ScriptedSavePanel& save, fs::path* out) {
    startDrives();
    makeLayoutWindow("Audio CD", nullptr);
    const fs::path from = source("sweep.flac", {"sine", "100-8000"});
    ASSERT_TRUE(
        window_->audioLayoutModel().addPaths({QString::fromStdString(from.string())}, -1));
    *out = dir_.path() / "out";
    fs::create_directories(*out);
    window_->audioConversion()->setPanels(&save, nullptr);
  }

  std::string probe(const fs::path& file) {
    return toolOutput({"ffprobe", "-v", "error", "-show_entries",
                       "stream=codec_name,sample_rate,channels", "-of", "default=nw=1",
                       file.string()});
  }

  // The first track saved as `type` at `target`, the file there replaced on the user's word;
  // `said` is the result, put away.
  void saveOver(ScriptedSavePanel& save, const fs::path& target, AudioFileType type,
                QString& said) {
    save.popUpItem = static_cast<int>(type);
    save.answers = {QString::fromStdString(target.string())};
    window_->trackTable()->selectRow(0);
    window_->audioLayoutBar()->convertButton->click();
    ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
    ASSERT_TRUE(waitForResult());
    said = sheetText();
    window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  }

  // Waits for a conversion the window started to end with its result sheet.
  bool waitForResult() {
    Mp3EncoderWindowController& encoder = *window_->mp3EncoderCtrl();
    return waitFor(
        [&] {
          return !window_->audioConversion()->isConverting() && !encoder.isEncoding() &&
                 window_->sheets().currentSheet() != nullptr &&
                 window_->sheets().currentSheet() != encoder.sheet() &&
                 window_->sheets().currentSheet() != window_->audioConversion()->waitSheet();
        },
        60s);
  }

  // The stream decodes cleanly and lines up with its source at the delays the encoder reports
  // for the window's settings (128 kbit/s, constant rate) and a decoder adds.
  void expectMp3Of(const fs::path& mp3, const fs::path& from) {
    EXPECT_EQ(mp3valProblems(mp3), "");
    const ToolResult check = runTool({"mpg123", "-q", "-t", mp3.string()});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    const ToolResult strict = runTool(
        {"ffmpeg", "-v", "error", "-err_detect", "explode", "-i", mp3.string(), "-f", "null", "-"});
    EXPECT_EQ(strict.exitCode, 0);
    EXPECT_EQ(strict.output, "");
    mp3enc::VelmoraEnc* h = nullptr;
    int block = 0;
    ASSERT_EQ(mp3enc::TESK_VelmoraEnc_Open(&h, 44'100, 128'000, 2, 0, 0), mp3enc::kEncOk);
    ASSERT_EQ(mp3enc::TESK_VelmoraEnc_Init(h, &block), mp3enc::kEncOk);
    const int delay = mp3enc::TESK_VelmoraEnc_GetInfo(h).totalDelay + kDecoderDelay;
    (void)mp3enc::TESK_VelmoraEnc_Free(h);
    const std::string raw = decodedSamples(from, mp3.string() + ".src.raw");
    std::vector<std::int16_t> input(raw.size() / 2);
    std::memcpy(input.data(), raw.data(), input.size() * 2);
    std::vector<float> decoded;
    ASSERT_EQ(decodeToFloatMpg123(mp3, mp3.string() + ".raw", &decoded).exitCode, 0);
    const Alignment a = align(input, decoded, 2, 3000);
    EXPECT_EQ(a.delay, delay) << "SNR " << a.snr;
    EXPECT_GT(a.snr, 10.0);
  }
};

class ConvertFromTheWindow : public ConvertFixture,
                             public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertFromTheWindow, TheTypePickedInThePanelIsWrittenAndReadsBackAsTheSource) {
  const ConvertCase& c = GetParam();
  startDrives();
  makeLayoutWindow("Audio CD", nullptr);
  const std::vector<fs::path> sources = {source("sweep.flac", {"sine", "100-8000"}),
                                         source("noise.wav", {"pinknoise"})};
  QStringList paths;
  for (const fs::path& p : sources) paths << QString::fromStdString(p.string());
  ASSERT_TRUE(window_->audioLayoutModel().addPaths(paths, -1));
  const int item = static_cast<int>(c.type);
  const std::string extension = audioFileExtension(c.type);
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);

  ScriptedSavePanel save;
  PickingFolderPanel folder;
  save.popUpItem = folder.item = item;
  // The name is typed without an extension: the file takes the type's.
  save.path = QString::fromStdString((out / "single").string());
  folder.folder = QString::fromStdString(out.string());
  window_->audioConversion()->setPanels(&save, &folder);
  std::vector<std::pair<fs::path, fs::path>> written;
  if (c.several) {
    window_->trackTable()->selectAll();
    for (const fs::path& s : sources)
      written.push_back({s, out / (s.stem().string() + "." + extension)});
  } else {
    window_->trackTable()->selectRow(0);
    written.push_back({sources[0], out / ("single." + extension)});
  }
  window_->audioLayoutBar()->convertButton->click();

  if (c.several) {
    ASSERT_EQ(folder.asked.size(), 1u);
    EXPECT_TRUE(save.asked.empty());
    const OpenPanelRequest& r = folder.asked[0];
    EXPECT_EQ(r.title, Msg::gui(QStringLiteral("Convert Multiple Tracks Menu")));
    EXPECT_FALSE(r.allowsFiles);
    EXPECT_EQ(r.typePopUp.selected, 0) << "several tracks are proposed as AIFF";
    ASSERT_EQ(r.typePopUp.items.size(), 3u);
    EXPECT_EQ(r.typePopUp.items[2].type, QStringLiteral("mp3"));
  } else {
    ASSERT_EQ(save.asked.size(), 1u);
    EXPECT_TRUE(folder.asked.empty());
    const SavePanelRequest& r = save.asked[0];
    EXPECT_EQ(r.title, Msg::gui(QStringLiteral("Convert Single Track Menu")));
    EXPECT_EQ(r.fileName, QStringLiteral("sweep.aif")) << "a FLAC track is proposed as AIFF";
    EXPECT_EQ(r.typePopUp.selected, 0);
    ASSERT_EQ(r.typePopUp.items.size(), 3u);
  }

  // The batch ends with its result on the window: good news, without a warning's icon.
  ASSERT_TRUE(waitForResult());
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Audio Convert Success"))))
      << sheetText().toStdString();
  const auto* result = qobject_cast<const QMessageBox*>(window_->sheets().currentSheet());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->icon(), QMessageBox::Information);

  for (const auto& [from, file] : written) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(probe(file),
              std::string("codec_name=") + c.codec + "\nsample_rate=44100\nchannels=2\n");
    if (c.type == AudioFileType::kMp3) {
      expectMp3Of(file, from);
    } else {
      const std::string got = decodedSamples(file, file.string() + ".raw");
      const std::string want = decodedSamples(from, file.string() + ".src.raw");
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
    }
  }
  EXPECT_FALSE(fs::exists(out / "single.aif.mp3"));
  EXPECT_FALSE(fs::exists(out / "single.mp3.aif"));
}

INSTANTIATE_TEST_SUITE_P(EveryType, ConvertFromTheWindow,
                         ::testing::Values(ConvertCase{AudioFileType::kAiff, false, "pcm_s16be"},
                                           ConvertCase{AudioFileType::kWav, false, "pcm_s16le"},
                                           ConvertCase{AudioFileType::kMp3, false, "mp3"},
                                           ConvertCase{AudioFileType::kAiff, true, "pcm_s16be"},
                                           ConvertCase{AudioFileType::kWav, true, "pcm_s16le"},
                                           ConvertCase{AudioFileType::kMp3, true, "mp3"}),
                         [](const ::testing::TestParamInfo<ConvertCase>& param) {
                           return std::string(audioFileExtension(param.param.type)) +
                                  (param.param.several ? "Several" : "One");
                         });

struct OverAFileCase {
  AudioFileType type;
  const char* typed;  // the name given in the panel
};

// A file already at the name a track is saved under is written over only after Replace, for
// the converter's files and the MP3 encoder's alike, and whether the panel gave the name with
// its extension or the extension was added to it.
TEST_F(ConvertFixture, AFileAlreadyThereIsKeptUntilTheUserSaysReplace) {
  ScriptedSavePanel save;
  fs::path out;
  ASSERT_NO_FATAL_FAILURE(openASweepToConvert(save, &out));
  const OverAFileCase cases[] = {{AudioFileType::kAiff, "precious.aif"},
                                 {AudioFileType::kWav, "precious"},
                                 {AudioFileType::kMp3, "precious.mp3"}};
  for (const OverAFileCase& c : cases) {
    SCOPED_TRACE(c.typed);
    const QString target = QString::fromStdString(
        (out / (std::string("precious.") + audioFileExtension(c.type))).string());
    const QByteArray kept("nineteen bytes here");
    ASSERT_TRUE(writeFileBytes(target, kept));
    const QString typed = QString::fromStdString((out / c.typed).string());
    save.popUpItem = static_cast<int>(c.type);

    // Cancel keeps the file, and nothing is converted.
    save.answers = {typed};
    window_->trackTable()->selectRow(0);
    window_->audioLayoutBar()->convertButton->click();
    ASSERT_NE(replaceQuestionOn(window_->sheets()), nullptr);
    ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), false));
    processEvents();
    EXPECT_FALSE(window_->audioConversion()->isConverting());
    EXPECT_FALSE(window_->mp3EncoderCtrl()->isEncoding());
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
    EXPECT_EQ(fileBytes(target), kept);

    // Replace: the track is written there.
    save.answers = {typed};
    window_->trackTable()->selectRow(0);
    window_->audioLayoutBar()->convertButton->click();
    ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
    ASSERT_TRUE(waitForResult());
    EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Audio Convert Success"))))
        << sheetText().toStdString();
    window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
    EXPECT_GT(fs::file_size(target.toStdString()), 1000u);
  }
}

// A track whose source cannot be proven unchanged over its read (its mount will not let it be
// read again from its disk, its stamps proving nothing: emulated) is not called converted: the
// result names it among the files not written, and the file the user agreed to replace stays
// as it was. A track whose file cannot be written (its folder gone) is named with that file and
// the system's reason.
TEST_F(ConvertFixture, ATrackNotWrittenIsNamedAndLeavesTheFileItWasToReplace) {
  ScriptedSavePanel save;
  fs::path out;
  ASSERT_NO_FATAL_FAILURE(openASweepToConvert(save, &out));
  const QString source = QString::fromStdString((dir_.path() / "sources" / "sweep.flac").string());
  {
    const quillion::RefusedRereadsForTesting refused;
    for (const AudioFileType type : {AudioFileType::kAiff, AudioFileType::kWav}) {
      const fs::path target = out / (std::string("precious.") + audioFileExtension(type));
      SCOPED_TRACE(target.string());
      const QByteArray kept("nineteen bytes here");
      ASSERT_TRUE(writeFileBytes(QString::fromStdString(target.string()), kept));
      QString said;
      ASSERT_NO_FATAL_FAILURE(saveOver(save, target, type, said));
      EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Audio Convert Failed")))) << said.toStdString();
      EXPECT_TRUE(said.contains(source)) << said.toStdString();
      EXPECT_EQ(fileBytes(QString::fromStdString(target.string())), kept);
    }
  }
  for (const AudioFileType type : {AudioFileType::kAiff, AudioFileType::kWav}) {
    const fs::path target = out / "gone" / (std::string("track.") + audioFileExtension(type));
    SCOPED_TRACE(target.string());
    save.popUpItem = static_cast<int>(type);
    save.answers = {QString::fromStdString(target.string())};
    window_->trackTable()->selectRow(0);
    window_->audioLayoutBar()->convertButton->click();
    ASSERT_TRUE(waitForResult());
    const QString said = sheetText();
    window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
    EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Audio Convert Failed")))) << said.toStdString();
    EXPECT_TRUE(said.contains(source + QStringLiteral(": its file “") +
                              QString::fromStdString(target.string()) +
                              QStringLiteral("” could not be written: ") +
                              QString::fromLocal8Bit(std::strerror(ENOENT))))
        << said.toStdString();
    EXPECT_FALSE(fs::exists(target.parent_path()));
  }
}

// Convert to MP3 encodes the track's file as the encoding opened it: written over in place at
// that moment, before anything read it, the file is named as changed and gives no MP3; a file
// renamed over it then instead (a safe-save) is not encoded in its place: the MP3 holds the
// sweep that was opened, and the result is good news.
TEST_F(ConvertFixture, ConvertToMp3EncodesTheFileItOpened) {
  ScriptedSavePanel save;
  fs::path out;
  ASSERT_NO_FATAL_FAILURE(openASweepToConvert(save, &out));
  const fs::path sweep = dir_.path() / "sources" / "sweep.flac";
  const fs::path kept = dir_.path() / "kept.flac";
  fs::copy_file(sweep, kept);
  const fs::path other = source("other.flac", {"sine", "440"});
  Mp3EncoderWindowController& encoder = *window_->mp3EncoderCtrl();
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "written over in place" : "renamed over");
    // The sweep at its place again, put there as a safe-save puts a file.
    fs::copy_file(kept, dir_.path() / "again.flac", fs::copy_options::overwrite_existing);
    fs::rename(dir_.path() / "again.flac", sweep);
    std::atomic<int> opened{0};
    encoder.onSourceOpened([&](const std::string& path) {
      EXPECT_EQ(path, sweep.string());
      ++opened;
      if (inPlace) {
        writeFile(sweep, readFile(other));
        return;
      }
      fs::copy_file(other, dir_.path() / "saved.flac", fs::copy_options::overwrite_existing);
      fs::rename(dir_.path() / "saved.flac", sweep);
    });
    const fs::path target = out / (inPlace ? "in place.mp3" : "renamed.mp3");
    save.popUpItem = static_cast<int>(AudioFileType::kMp3);
    save.answers = {QString::fromStdString(target.string())};
    window_->trackTable()->selectRow(0);
    window_->audioLayoutBar()->convertButton->click();
    ASSERT_TRUE(waitForResult());
    const QString said = sheetText();
    window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
    encoder.onSourceOpened({});
    EXPECT_EQ(opened.load(), 1);
    if (inPlace) {
      EXPECT_TRUE(said.contains(QString::fromStdString(sweep.string()))) << said.toStdString();
      EXPECT_TRUE(said.contains(mp3FailureReason(Mp3Failure::kChangedWhileRead)))
          << said.toStdString();
      EXPECT_FALSE(fs::exists(target));
      continue;
    }
    EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Audio Convert Success"))))
        << said.toStdString();
    ASSERT_TRUE(fs::exists(target));
    expectMp3Of(target, kept);
  }
}

// A track saved as AIFF (decoded) or WAV (copied) is converted from the file the conversion
// opened: written over in place at that moment, before anything read it, the file is named as
// not converted and gives no file; a file renamed over it then instead (a safe-save) is not
// converted in its place: the file written is that of the source that was opened, and the
// result is good news.
TEST_F(ConvertFixture, ConvertToAiffOrWavConvertsTheFileItOpened) {
  ScriptedSavePanel save;
  fs::path out;
  ASSERT_NO_FATAL_FAILURE(openASweepToConvert(save, &out));
  const fs::path noise = source("noise.wav", {"pinknoise"});
  ASSERT_TRUE(window_->audioLayoutModel().addPaths({QString::fromStdString(noise.string())}, -1));
  struct Case {
    int row;
    fs::path source;
    AudioFileType type;
    fs::path other;
  };
  const Case cases[] = {
      {0, dir_.path() / "sources" / "sweep.flac", AudioFileType::kAiff,
       source("other.flac", {"sine", "440"})},
      {1, noise, AudioFileType::kWav, source("other.wav", {"sine", "440"})},
  };
  for (const Case& c : cases) {
    const fs::path kept = dir_.path() / ("kept" + c.source.extension().string());
    fs::copy_file(c.source, kept);
    for (const bool inPlace : {true, false}) {
      SCOPED_TRACE(c.source.filename().string() +
                   (inPlace ? ", written over in place" : ", renamed over"));
      // The source at its place again, put there as a safe-save puts a file.
      const fs::path again = dir_.path() / ("again" + c.source.extension().string());
      fs::copy_file(kept, again, fs::copy_options::overwrite_existing);
      fs::rename(again, c.source);
      std::atomic<int> opened{0};
      window_->audioConversion()->onSourceOpened([&](const std::string& path) {
        EXPECT_EQ(path, c.source.string());
        ++opened;
        if (inPlace) {
          writeFile(c.source, readFile(c.other));
          return;
        }
        const fs::path saved = dir_.path() / ("saved" + c.source.extension().string());
        fs::copy_file(c.other, saved, fs::copy_options::overwrite_existing);
        fs::rename(saved, c.source);
      });
      const fs::path target = out / ((inPlace ? "in place." : "renamed.") +
                                     std::string(audioFileExtension(c.type)));
      save.popUpItem = static_cast<int>(c.type);
      save.answers = {QString::fromStdString(target.string())};
      window_->trackTable()->selectRow(c.row);
      window_->audioLayoutBar()->convertButton->click();
      ASSERT_TRUE(waitForResult());
      const QString said = sheetText();
      window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
      window_->audioConversion()->onSourceOpened({});
      EXPECT_EQ(opened.load(), 1);
      if (inPlace) {
        EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Audio Convert Failed"))))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromStdString(c.source.string()))) << said.toStdString();
        EXPECT_FALSE(fs::exists(target));
        continue;
      }
      EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Audio Convert Success"))))
          << said.toStdString();
      ASSERT_TRUE(fs::exists(target));
      if (c.type == AudioFileType::kWav) {
        EXPECT_TRUE(readFile(target) == readFile(kept));
      } else {
        const std::string got = decodedSamples(target, target.string() + ".raw");
        const std::string want = decodedSamples(kept, target.string() + ".src.raw");
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
      }
    }
  }
}

// A track converted over a file whose user attribute the file system refuses the new file,
// by the converter or by the MP3 encoder, is saved whole; the result names the file, the
// attribute it could not keep and why, and not the one it kept.
TEST_F(ConvertFixture, ATrackSavedOverAFileNamesTheAttributesItCouldNotKeep) {
  ScriptedSavePanel save;
  fs::path out;
  ASSERT_NO_FATAL_FAILURE(openASweepToConvert(save, &out));
  const AttributesRefusedForTesting refused({"user.comment"}, EDQUOT);
  for (const AudioFileType type : {AudioFileType::kAiff, AudioFileType::kWav, AudioFileType::kMp3}) {
    const fs::path target = out / (std::string("tagged.") + audioFileExtension(type));
    SCOPED_TRACE(target.string());
    writeFile(target, "old");
    if (::setxattr(target.c_str(), "user.tag", "blue", 4, 0) != 0)
      GTEST_SKIP() << "the file system keeps no user attributes";
    ASSERT_EQ(::setxattr(target.c_str(), "user.comment", "notes", 5, 0), 0);
    QString said;
    ASSERT_NO_FATAL_FAILURE(saveOver(save, target, type, said));
    EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Audio Convert Success")))) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromStdString(target.string()))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("could not keep its attribute user.comment (") +
                              QString::fromLocal8Bit(std::strerror(EDQUOT)) + ')'))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("user.tag"))) << "kept, so not named";
    EXPECT_GT(fs::file_size(target), 1000u);
  }
}

// A name typed with another extension of the type picked ("Hour.aiff" for AIFF) keeps it: the
// file is written under that name, read back as the type by ffprobe, and no second extension
// is added to it.
TEST_F(ConvertFixture, ANameTypedWithAnExtensionOfItsTypeKeepsIt) {
  ScriptedSavePanel save;
  fs::path out;
  ASSERT_NO_FATAL_FAILURE(openASweepToConvert(save, &out));
  const struct {
    AudioFileType type;
    const char* typed;
    const char* codec;
  } cases[] = {{AudioFileType::kAiff, "Hour.aiff", "pcm_s16be"},
               {AudioFileType::kAiff, "Minute.AIFF", "pcm_s16be"},
               {AudioFileType::kWav, "Take.wave", "pcm_s16le"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    save.popUpItem = static_cast<int>(c.type);
    save.answers = {QString::fromStdString((out / c.typed).string())};
    window_->trackTable()->selectRow(0);
    window_->audioLayoutBar()->convertButton->click();
    ASSERT_TRUE(waitForResult());
    EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Audio Convert Success"))))
        << sheetText().toStdString();
    window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
    const fs::path written = out / c.typed;
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(probe(written), std::string("codec_name=") + c.codec +
                                  "\nsample_rate=44100\nchannels=2\n");
  }
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(out)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"Hour.aiff", "Minute.AIFF", "Take.wave"}));
}

// Stopped half-way through a track saved over a file the user agreed to replace, the
// conversion leaves that file byte for byte and nothing beside it, and its result says that
// nothing was converted: an MP3 through the encoder's sheet and an AIFF file through the
// converter's. An hour of sound is far from converted when the stop comes.
TEST_F(ConvertFixture, AConversionStoppedHalfWayKeepsTheFileItWasToReplace) {
  startDrives();
  makeLayoutWindow("Audio CD", nullptr);
  // An hour of CD audio, silent, in a sparse file.
  constexpr std::uint32_t kHourBytes = 44'100u * 4u * 3'600u;
  const fs::path hour = dir_.path() / "sources" / "hour.wav";
  fs::create_directories(hour.parent_path());
  std::vector<std::uint8_t> header(kWaveHeaderBytes);
  AudioBMP_Mgr::createWaveHeader(header.data(), kHourBytes);
  writeFile(hour, header);
  fs::resize_file(hour, kWaveHeaderBytes + kHourBytes);
  ASSERT_TRUE(window_->audioLayoutModel().addPaths({QString::fromStdString(hour.string())}, -1));
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  ScriptedSavePanel save;
  window_->audioConversion()->setPanels(&save, nullptr);
  Mp3EncoderWindowController& encoder = *window_->mp3EncoderCtrl();
  for (const AudioFileType type : {AudioFileType::kMp3, AudioFileType::kAiff}) {
    const std::string name = std::string("precious.") + audioFileExtension(type);
    SCOPED_TRACE(name);
    const QString target = QString::fromStdString((out / name).string());
    const QByteArray kept("the user's own file, agreed to be replaced");
    ASSERT_TRUE(writeFileBytes(target, kept));
    save.popUpItem = static_cast<int>(type);
    save.answers = {target};
    window_->trackTable()->selectRow(0);
    window_->audioLayoutBar()->convertButton->click();
    ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
    if (type == AudioFileType::kMp3) {
      ASSERT_TRUE(waitFor(
          [&] {
            timers_.advance(200ms);
            return encoder.isEncoding() && encoder.currentProgBar()->value() > 0;
          },
          2min))
          << "the encoding never began";
      QDialog* sheet = encoder.sheet();
      for (QPushButton* b : sheet->findChildren<QPushButton*>())
        if (b->text() == Msg::gui(QStringLiteral("Cancel"))) b->click();
    } else {
      AudioConversionCtlr& converter = *window_->audioConversion();
      ASSERT_TRUE(waitFor(
          [&] {
            return converter.isConverting() && converter.waitSheet()->progressBar()->value() > 0;
          },
          2min))
          << "the conversion never began";
      converter.waitSheet()->cancelButton()->click();
    }
    ASSERT_TRUE(waitForResult()) << sheetText().toStdString();
    const QString said = sheetText();
    EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Audio Convert Stopped"))))
        << said.toStdString();
    EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Audio Convert Stopped Nothing"))))
        << said.toStdString();
    window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
    EXPECT_EQ(fileBytes(target), kept) << "the file is as it was";
    EXPECT_EQ(entryNamesIn(out).size(), type == AudioFileType::kMp3 ? 1u : 2u)
        << "nothing of the stopped conversion is left beside the files";
  }
}

// A track saved into its own file is refused, naming it, and the file keeps every byte.
TEST_F(ConvertFixture, ATrackIsNotConvertedIntoItsOwnFile) {
  startDrives();
  makeLayoutWindow("Audio CD", nullptr);
  const fs::path from = source("noise.wav", {"pinknoise"});
  const std::vector<std::uint8_t> bytes = readFile(from);
  ASSERT_TRUE(window_->audioLayoutModel().addPaths({QString::fromStdString(from.string())}, -1));
  ScriptedSavePanel save;
  window_->audioConversion()->setPanels(&save, nullptr);
  save.popUpItem = static_cast<int>(AudioFileType::kWav);
  save.answers = {QString::fromStdString(from.string())};
  window_->trackTable()->selectRow(0);
  window_->audioLayoutBar()->convertButton->click();
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
  processEvents();
  const QString said = sheetText();
  EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("File Name Conflict")))) << said.toStdString();
  EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Audio Convert Over Source"))))
      << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("noise.wav"))) << said.toStdString();
  EXPECT_FALSE(window_->audioConversion()->isConverting());
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  EXPECT_EQ(readFile(from), bytes);
}

}  // namespace
}  // namespace quillion::test
