// SPDX-License-Identifier: GPL-2.0-or-later
// The MP3 disc window burned headless to an emulated CD recorder: a WAV, a FLAC, an M4A and an
// MP3 with the autorun switch on; isoinfo lists the disc's Joliet names and "playlist.m3u",
// and mp3val, mpg123 and ffmpeg decode every MP3 read back from it. A second burn opens no
// encoding sheet; WAVs of every sample format are sized, encoded and burned, their MP3s read
// back against their sources; an unreadable or damaged source fails the encoding, whose sheet
// names it with the reason, and leaves the layout at its sources; cancelled encoding leaves
// the layout and the drive as they were. A queued file shows its MP3's size, which the encoded
// file has within two frames, and the root and the status line agree on the total; a DVD is
// refused before anything is encoded and stays in its drive. A window closed while its burn
// is readied leaves the encoded files and the playlist file to the worker reading the tree
// until it lets go. A bit rate chosen once the files are encoded is for the next burn, as the
// options sheet and the result say; the disc's MP3s have the channels the preference chooses;
// Burn pressed while the sizes are worked out shows its wait at once. A picture of the window
// after a drop is left under screenshots/.
#include <sys/xattr.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QModelIndex>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "burn/tree_edit_gate.h"
#include "documents/mp3_win_ctlr.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/reaper.h"
#include "framework/xdg_paths.h"
#include "layout/data_edit_panels.h"
#include "layout/layout_file_io.h"
#include "layout/mp3_encode_failures.h"
#include "layout/mp3_encoder_window_controller.h"
#include "layout/mp3_layout_ctlr.h"
#include "layout/run_readying.h"
#include "platform/file/replacement_file.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"
#include "quillion/drive_ref.h"
#include "services/preference_keys.h"
#include "services/zeb_utils.h"
#include "support/closing_windows.h"
#include "support/parked_reader.h"
#include "support/sound_files.h"
#include "support/tree_lookup.h"
#include "support/wait_for.h"
#include "support/wav_kinds.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;

namespace quillion::test {
namespace {

constexpr std::uint16_t kCdR = 0x09;
constexpr std::uint16_t kDvdR = 0x11;

class Mp3Window : public WindowBurnTest<Mp3WinCtlr> {
 protected:
  static constexpr const char* kTools[] = {"sox", "ffmpeg", "isoinfo", "mp3val", "mpg123"};
  static constexpr const char* kSources[] = {"one.wav", "two.flac", "three.m4a", "four.mp3"};

  // The sources every test starts from are made once for the program, and each test gets
  // copies of its own to change or break.
  static void SetUpTestSuite() {
    if (!std::ranges::all_of(kTools, [](const char* tool) { return toolAvailable(tool); }))
      return;
    sources_ = new TempDir;
    makeTone(sources_->file("one.wav"), 1.0, 440, 0.5);
    makeTone(sources_->file("two.flac"), 1.0, 550, 0.5);
    sourcesMade_ =
        runTool({"ffmpeg", "-v", "error", "-y", "-i", sources_->file("one.wav").string(), "-c:a",
                 "aac", "-b:a", "96k", sources_->file("three.m4a").string()})
                .exitCode == 0 &&
        runTool({"ffmpeg", "-v", "error", "-y", "-i", sources_->file("one.wav").string(), "-c:a",
                 "libmp3lame", "-b:a", "128k", sources_->file("four.mp3").string()})
                .exitCode == 0;
  }
  static void TearDownTestSuite() {
    delete sources_;
    sources_ = nullptr;
  }

  void SetUp() override {
    for (const char* tool : kTools)
      if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
    ASSERT_TRUE(sourcesMade_) << "ffmpeg could not make the AAC and MP3 sources";
    src_ = dir_.path() / "src";
    fs::create_directories(src_);
    for (const char* name : kSources) fs::copy_file(sources_->file(name), src_ / name);
    writer_ = plugBlank("CDWRITER", "cd-writer", kCdR, kCdBlocks);
    dvdWriter_ = plugBlank("DVDWRITER", "dvd-writer", kDvdR, kDvdBlocks);
    startDrives();
    makeLayoutWindow("MP3 CD", nullptr);
    ref_ = emu::DeviceEnvironment::refOf("CDWRITER");
  }

  Mp3LayoutCtlr& model() { return window_->mp3LayoutModel(); }

  bool drop(const std::vector<fs::path>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    data.setUrls(urls);
    return model().dropMimeData(&data, Qt::CopyAction, -1, 0, model().index(0, 0));
  }

  // The burn command; when it opens the encoding sheet, the encoding runs to its end.
  // Answers whether the encoding sheet was opened.
  bool burnCommand() {
    chooseDestination(ref_);
    // The encoding waits in the executor until the sheet has been seen.
    executor_.hold();
    (void)window_->BSburnDisc();
    const bool opened = window_->sheets().currentSheet() == window_->mp3EncoderCtrl()->sheet();
    executor_.release();
    EXPECT_FALSE(window_->mp3EncoderCtrl()->isEncoding());
    return opened;
  }

  std::string pathOf(const std::string& title) {
    return GetFullPathNameNode(nodeAtPath(model().treeData(), title));
  }

  // A sine tone of `seconds` made by sox at `rate` with `channels`, undithered.
  fs::path soundAt(const std::string& name, int rate, int channels, double seconds) {
    const fs::path p = src_ / name;
    EXPECT_EQ(runTool({"sox", "-D", "-n", "-r", std::to_string(rate), "-c",
                       std::to_string(channels), "-b", "16", p.string(), "synth",
                       std::to_string(seconds), "sine", "440", "vol", "0.5"})
                  .exitCode,
              0);
    return p;
  }

  // What ffprobe says of an MP3's audio: its sampling rate and bit rate.
  static std::pair<int, int> rates(const fs::path& mp3) {
    const std::string out =
        toolOutput({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                    "stream=sample_rate,bit_rate", "-of", "csv=p=0", mp3.string()});
    const auto comma = out.find(',');
    if (comma == std::string::npos) return {0, 0};
    return {std::atoi(out.c_str()), std::atoi(out.c_str() + comma + 1)};
  }

  // The bytes of one Layer III frame at a sampling rate and bit rate, unpadded: the encoder
  // pads none.
  static std::uint64_t frameBytes(int sampleRate, int bitRate) {
    if (sampleRate <= 0) return 0;
    const std::uint64_t perFrame = sampleRate >= 32'000 ? 144 : 72;
    return perFrame * static_cast<std::uint64_t>(bitRate) / static_cast<std::uint64_t>(sampleRate);
  }

  // The MP3 preferences as the preferences window stores them.
  void choose(int bitrateKbps, int quality) {
    defaults_.set(QString::fromLatin1(VUKMP3DefaultKey), false);
    defaults_.set(QString::fromLatin1(VUKMP3BitRateKey), bitrateKbps);
    defaults_.set(QString::fromLatin1(VUKMP3QualityKey), quality);
  }

  // The file `title` names on the disc in `iso`, read back with isoinfo.
  fs::path fromDisc(const fs::path& iso, const std::string& title) {
    const fs::path out = dir_.path() / ("disc-" + title);
    const ToolResult x = runTool({"isoinfo", "-J", "-i", iso.string(), "-x", "/" + title});
    EXPECT_EQ(x.exitCode, 0) << title;
    writeFile(out, x.output);
    return out;
  }

  // The commands the CD writer got that write its disc: RESERVE TRACK, SEND CUE SHEET, WRITE.
  std::size_t writeCommands() const {
    const auto log = writer_->log();
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const auto& c) {
      return !c.cdb.empty() && (c.cdb[0] == 0x53 || c.cdb[0] == 0x5D || c.cdb[0] == 0x2A);
    }));
  }

  fs::path src_;
  std::shared_ptr<emu::EmulatedDrive> writer_;
  std::shared_ptr<emu::EmulatedDrive> dvdWriter_;
  std::uint32_t ref_ = 0;

  static TempDir* sources_;
  static bool sourcesMade_;
};
TempDir* Mp3Window::sources_ = nullptr;
bool Mp3Window::sourcesMade_ = false;

TEST_F(Mp3Window, AnAutorunMp3CdIsBurnedAndEveryFileOnItDecodes) {
  ASSERT_TRUE(drop({src_ / "one.wav", src_ / "two.flac", src_ / "three.m4a", src_ / "four.mp3"}));
  // The AAC file joins once it is an AIFF file, after the others.
  ASSERT_TRUE(waitFor([&] { return !model().isConvertingAAC(); }, std::chrono::seconds(30)));
  ASSERT_EQ(model().nodesToEncodeArray().size(), 3u);

  // How a person sees it: the playlist rows, the WAV under its ".mp3" name and estimate.
  window_->createAutorunMP3CD()->setChecked(true);
  window_->createAutoRunMP3();
  window_->organizePlaylist();
  QTableView* table = window_->playListView();
  ASSERT_EQ(table->model()->rowCount(), 4);
  EXPECT_EQ(table->model()->headerData(0, Qt::Horizontal).toString(), "Track");
  EXPECT_EQ(table->model()->headerData(1, Qt::Horizontal).toString(), "Title");
  EXPECT_EQ(table->model()->headerData(2, Qt::Horizontal).toString(), "Path");
  // The files dropped together are listed as the outline shows them; the AAC file, which
  // joins once converted, after them.
  const QModelIndex firstRow = model().index(0, 0, model().index(0, 0));
  EXPECT_EQ(firstRow.data().toString(), "four.mp3");
  EXPECT_EQ(table->model()->index(0, 1).data().toString(), "four");
  EXPECT_EQ(table->model()->index(1, 1).data().toString(), "one");
  EXPECT_EQ(table->model()->index(1, 2).data().toString(),
            QString::fromStdString((src_ / "one.wav").string()));
  FS_Node* oneNode = nodeAtPath(model().treeData(), "one.mp3");
  ASSERT_NE(oneNode, nullptr);
  // A second at 128 kbit/s: 39 frames of 417 bytes for its 44,100 samples, and two for the
  // encoder's delays.
  EXPECT_EQ(dataActualSizeNode(oneNode), 41u * 417);
  const QModelIndex one = model().indexForNode(oneNode);
  EXPECT_EQ(one.siblingAtColumn(DataLayoutCtlr::kSizeColumn).data().toString(),
            ZEBUtils::bytesToString(dataSizeNode(oneNode)));
  window_->window()->resize(900, 600);
  processEvents();
  EXPECT_TRUE(window_->window()->grab().save(screenshotPath(QStringLiteral("mp3_window.png"))));
  EXPECT_TRUE(
      window_->playListPanel()->grab().save(screenshotPath(QStringLiteral("mp3_playlist.png"))));
  window_->playlistOK();

  // Our autorun file as installed; no player is.
  const fs::path data = userDataDir().toStdString();
  fs::create_directories(data);
  writeFile(data / "autorun.inf", "[autorun]\r\nopen=Play.exe playlist.m3u\r\n");

  // The burn: encoding first, then the options sheet.
  ASSERT_TRUE(burnCommand());
  ASSERT_TRUE(burnFromOptionsSheet()) << sheetText().toStdString();
  BP_JobSettings job{};
  ASSERT_EQ(BP_GetJobSettings(window_->runningJob().BPRef, &job), kNoErr);
  EXPECT_EQ(job.jobCode, 0x201u);
  EXPECT_EQ(job.dataDiscFormat, Mp3WinCtlr::kJolietFormat);
  const fs::path iso = dumpDisc(*writer_, "mp3cd");

  const std::string listing = toolOutput({"isoinfo", "-J", "-f", "-i", iso.string()});
  for (const char* name : {"/one.mp3", "/two.mp3", "/three.mp3", "/four.mp3", "/playlist.m3u"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << " in\n" << listing;
  EXPECT_EQ(listing.find(".wav"), std::string::npos);
  // Without the player the autorun file would start a program the disc does not carry.
  EXPECT_EQ(listing.find("/autorun.inf"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("/Play.exe"), std::string::npos) << listing;
  EXPECT_TRUE(window_->autorunNote().contains(QStringLiteral("Play.exe")));
  EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().contains(QStringLiteral("Play.exe")))
      << "the result says why the disc has no player";
  for (const char* name : {"one", "two", "three", "four"}) {
    SCOPED_TRACE(name);
    const fs::path out = dir_.path() / (std::string(name) + ".from-disc.mp3");
    const ToolResult x =
        runTool({"isoinfo", "-J", "-i", iso.string(), "-x", "/" + std::string(name) + ".mp3"});
    ASSERT_EQ(x.exitCode, 0);
    writeFile(out, x.output);
    EXPECT_EQ(mp3valProblems(out), "");
    EXPECT_EQ(runTool({"mpg123", "-q", "-t", out.string()}).exitCode, 0);
    const ToolResult ff = runTool(
        {"ffmpeg", "-v", "error", "-err_detect", "explode", "-i", out.string(), "-f", "null", "-"});
    EXPECT_EQ(ff.exitCode, 0);
    EXPECT_EQ(ff.output, "");
  }
  fs::remove(data / "autorun.inf");
  const ToolResult pl = runTool({"isoinfo", "-J", "-i", iso.string(), "-x", "/playlist.m3u"});
  EXPECT_EQ(pl.output, "four.mp3\r\none.mp3\r\ntwo.mp3\r\nthree.mp3\r\n");

  window_->alertSheet()->ASOkButton->click();
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";
  EXPECT_EQ(pathOf("one.mp3"), (src_ / "one.wav").string()) << "back at its source";
  EXPECT_EQ(nodeAtPath(model().treeData(), "playlist.m3u"), nullptr);

  // A second burn reuses the encoded files: no encoding sheet, straight to the options.
  writer_->load(env_.blankDisc("CDWRITER", kCdR, kCdBlocks));
  devices_->refreshDiscStateNow(0, true);
  EXPECT_FALSE(burnCommand());
  EXPECT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  // Leaving the choice to the program writes an MP3 disc track by track.
  BurnOptionsSheet& options = *window_->burnOptionSheet();
  options.BSsmartSwitch->setChecked(false);
  options.BSsaoSwitch->setChecked(true);
  ASSERT_TRUE(window_->optionsState().useSAO);
  options.BSsmartSwitch->setChecked(true);
  EXPECT_FALSE(window_->optionsState().useSAO);
  EXPECT_FALSE(options.BSsaoSwitch->isChecked());
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  EXPECT_EQ(pathOf("two.mp3"), (src_ / "two.flac").string()) << "a cancel goes back too";
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

// Every WAV an audio CD takes goes onto an MP3 CD: 8-bit, 16-bit, 24-bit and 32-bit integer
// and 32-bit float samples, with plain and extensible headers, one with six channels. Each
// shows its MP3's size as soon as it is dropped, the size the encoded file then has, and the
// disc's MP3s, read back by isoinfo, hold the sources' sound as ffmpeg decodes it.
TEST_F(Mp3Window, EveryWavAnAudioCdTakesIsSizedEncodedAndBurned) {
  std::vector<fs::path> wavs;
  for (const WavKind& kind : wavKinds()) wavs.push_back(makeWav(src_ / "wav", kind));
  ASSERT_TRUE(drop(wavs));
  std::vector<std::uint64_t> estimates;
  for (const WavKind& kind : wavKinds()) {
    SCOPED_TRACE(kind.name);
    FS_Node* node = nodeAtPath(model().treeData(), mp3TitleFor(kind.name));
    ASSERT_NE(node, nullptr);
    estimates.push_back(dataActualSizeNode(node));
    EXPECT_GT(estimates.back(), 0u);
    const QModelIndex size =
        model().indexForNode(node).siblingAtColumn(DataLayoutCtlr::kSizeColumn);
    EXPECT_NE(size.data().toString(), ZEBUtils::bytesToString(0));
  }

  ASSERT_TRUE(burnCommand());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  for (std::size_t i = 0; i < wavs.size(); ++i) {
    SCOPED_TRACE(wavKinds()[i].name);
    FS_Node* node = nodeAtPath(model().treeData(), mp3TitleFor(wavKinds()[i].name));
    EXPECT_EQ(fs::file_size(GetFullPathNameNode(node)), estimates[i]);
  }
  ASSERT_TRUE(burnFromOptionsSheet()) << sheetText().toStdString();
  const fs::path iso = dumpDisc(*writer_, "wavs");
  for (std::size_t i = 0; i < wavs.size(); ++i) {
    const WavKind& kind = wavKinds()[i];
    SCOPED_TRACE(kind.name);
    const fs::path mp3 = fromDisc(iso, mp3TitleFor(kind.name));
    EXPECT_EQ(fs::file_size(mp3), estimates[i]);
    EXPECT_EQ(mp3valProblems(mp3), "");
    const SoundMatch sound = soundOf(mp3, wavs[i], std::min(kind.channels, 2), dir_.path());
    EXPECT_GT(sound.snrDb, 40.0);
    EXPECT_GE(sound.extraFrames, sound.delay);
  }
}

// A file that gives no MP3 fails the encoding, which names it and says why; the layout stays
// at its sources and keeps the files that were encoded. A 24-bit WAV cut short in the middle
// of a sample frame gives the MP3 of the whole frames it holds, and is not named as failed.
TEST_F(Mp3Window, AnUnreadableSourceFailsTheEncodingAndTheLayoutStaysAtItsSources) {
  writeFile(src_ / "broken.flac", patternBytes(4000));
  const WavKind& kind = wavKinds()[2];
  ASSERT_EQ(kind.bits, 24);
  (void)makeDamagedWav(makeWav(dir_.path() / "whole", kind), kind, src_, "cut.wav");
  ASSERT_TRUE(drop({src_ / "one.wav", src_ / "broken.flac", src_ / "cut.wav"}));
  ASSERT_TRUE(burnCommand());
  const QString text = sheetText();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("MP3 Encoding Failed")))) << text.toStdString();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("Failed MP3 Encoding")))) << text.toStdString();
  const fs::path broken = src_ / "broken.flac";
  EXPECT_TRUE(text.contains(QString::fromStdString(broken.string()) + QStringLiteral(": ") +
                            mp3FailureReason(Mp3Failure::kUnreadable)))
      << text.toStdString();
  const QString cut = QString::fromStdString((src_ / "cut.wav").string());
  EXPECT_FALSE(text.contains(cut + QStringLiteral(": "))) << text.toStdString();
  EXPECT_FALSE(text.contains(QString::fromStdString((src_ / "one.wav").string())))
      << "only what failed is named";
  EXPECT_EQ(pathOf("one.mp3"), (src_ / "one.wav").string());
  EXPECT_EQ(pathOf("broken.mp3"), (src_ / "broken.flac").string());
  EXPECT_EQ(pathOf("cut.mp3"), (src_ / "cut.wav").string());
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
  EXPECT_EQ(model().nodesToEncodeArray().size(), 1u) << "the good files are kept encoded";
}

// A source the encoder does not read itself (a 24-bit WAV) is decoded whole to learn its
// length, on the figures' worker: the drop returns with the measure still to run, the file
// showing a tenth of its size meanwhile. What the measure found is kept: another bit rate or
// quality is reckoned from it at once, without reading the file again (which could not be
// read any more: its sound was overwritten, its size and date kept).
TEST_F(Mp3Window, ASourceIsMeasuredOnceInTheBackgroundAndAnotherRecipeIsReckonedFromIt) {
  const WavKind& kind = wavKinds()[2];
  ASSERT_EQ(kind.bits, 24);
  const fs::path wav = makeWav(src_, kind);
  choose(128, 0);
  const Mp3Recipe later = mp3RecipeFor(192, 2);
  const std::uint64_t at128 = expectedMp3Bytes(wav.string(), mp3RecipeFor(128, 0));
  const std::uint64_t at192 = expectedMp3Bytes(wav.string(), later);
  ASSERT_GT(at128, 0u);
  ASSERT_NE(at128, at192);

  figures_.hold();
  ASSERT_TRUE(drop({wav}));
  FS_Node* node = nodeAtPath(model().treeData(), mp3TitleFor(kind.name));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(model().isMeasuring()) << "the drop handed the measure to a worker";
  EXPECT_EQ(dataActualSizeNode(node), fs::file_size(wav) / 10) << "until it is measured";
  figures_.release();
  EXPECT_FALSE(model().isMeasuring());
  EXPECT_EQ(dataActualSizeNode(node), at128);

  // The sound overwritten, the file's size and date as they were.
  const auto written = fs::last_write_time(wav);
  const std::uintmax_t bytes = fs::file_size(wav);
  {
    std::fstream out(wav, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(0);
    out << std::string(static_cast<std::size_t>(bytes), '\0');
  }
  fs::last_write_time(wav, written);
  ASSERT_EQ(measureMp3Source(wav.string()).readable(), false);
  choose(192, 2);
  EXPECT_EQ(dataActualSizeNode(node), at192);
  EXPECT_FALSE(model().isMeasuring()) << "nothing is measured again";
  EXPECT_EQ(window_->dataLayoutBar()->totalSizeField->text(),
            model().index(0, DataLayoutCtlr::kSizeColumn).data().toString());
}

// The rows of a folder of 24-bit WAV files follow the measures as they come in: each file's row
// and the rows of the folders above it, which sum the files, are told of their new size, and
// they then read the measured sizes, the disc's row the total, without a click on the tree.
TEST_F(Mp3Window, AFoldersRowsFollowTheMeasuresAsTheyComeIn) {
  const WavKind& kind = wavKinds()[2];
  ASSERT_EQ(kind.bits, 24);
  const fs::path album = src_ / "album";
  const fs::path first = makeWav(album, kind);
  fs::copy_file(first, album / "again.wav");
  choose(128, 0);
  figures_.hold();
  ASSERT_TRUE(drop({album}));
  FS_Node* folder = nodeAtPath(model().treeData(), "album");
  ASSERT_NE(folder, nullptr);
  const QModelIndex folderSize = model().indexForNode(folder, DataLayoutCtlr::kSizeColumn);
  const QString estimated = folderSize.data().toString();
  std::vector<FS_Node*> files;
  for (const std::string& title : {mp3TitleFor(kind.name), mp3TitleFor("again.wav")}) {
    files.push_back(nodeAtPath(model().treeData(), "album/" + title));
    ASSERT_NE(files.back(), nullptr) << title;
  }

  QSignalSpy told(&model(), &QAbstractItemModel::dataChanged);
  figures_.release();
  QCoreApplication::processEvents();
  ASSERT_FALSE(model().isMeasuring());
  const auto wasTold = [&](const QModelIndex& index) {
    for (const QList<QVariant>& signal : told) {
      const auto from = signal.at(0).value<QModelIndex>();
      const auto to = signal.at(1).value<QModelIndex>();
      if (from.parent() == index.parent() && from.row() <= index.row() &&
          index.row() <= to.row() && from.column() <= index.column() &&
          index.column() <= to.column())
        return true;
    }
    return false;
  };
  EXPECT_TRUE(wasTold(folderSize)) << "the folder's row";
  EXPECT_TRUE(wasTold(model().index(0, DataLayoutCtlr::kSizeColumn))) << "the disc's row";
  for (FS_Node* file : files)
    EXPECT_TRUE(wasTold(model().indexForNode(file, DataLayoutCtlr::kSizeColumn)))
        << GetTitleNode(file);
  EXPECT_NE(folderSize.data().toString(), estimated) << "the first estimate is gone";
  EXPECT_EQ(model().index(0, DataLayoutCtlr::kSizeColumn).data().toString(),
            window_->dataLayoutBar()->totalSizeField->text())
      << "the disc's row reads the total";
}

// A file that cannot be read as sound is named when it is added, with why, as the audio window
// names the files it cannot read; the measure of its source is what finds it out.
TEST_F(Mp3Window, AnUnreadableWavIsNamedWithWhyWhenItIsAdded) {
  writeFile(src_ / "noise.wav", patternBytes(40'000));
  figures_.hold();
  ASSERT_TRUE(drop({src_ / "noise.wav", src_ / "one.wav"}));
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "nothing is known before the measure";
  figures_.release();
  QCoreApplication::processEvents();
  const QString text = sheetText();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("Invalid Audio Track(s)"))))
      << text.toStdString();
  EXPECT_TRUE(
      text.contains(cfmt(Msg::gui(QStringLiteral("MP3 Failed File")),
                         ZEBUtils::tildePath(QString::fromStdString((src_ / "noise.wav").string())),
                         mp3FailureReason(Mp3Failure::kUnreadable))))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("one.wav"))) << "only what cannot be read is named";
  EXPECT_EQ(dataActualSizeNode(nodeAtPath(model().treeData(), "noise.mp3")), 0u);
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  // Named once.
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
}

// Protected files met by a drop are left out and told, one notice each, with its "Don't Show
// Again", which turns the notice off: the notice still waiting for the other file is passed
// over and a later drop tells nothing.
TEST_F(Mp3Window, ProtectedFilesAreLeftOutAndToldUntilTurnedOff) {
  const QString key = QString::fromLatin1(VUKM4PTracksKey);
  defaults_.set(key, true);
  for (const char* name : {"first.m4p", "second.m4p"}) writeFile(src_ / name, "not decodable");
  const QString title = Msg::gui(QStringLiteral("M4P No Longer Supported"));
  const auto notice = [this] {
    return qobject_cast<QMessageBox*>(window_->sheets().currentSheet());
  };
  ASSERT_TRUE(drop({src_ / "first.m4p", src_ / "four.mp3", src_ / "second.m4p"}));
  ASSERT_TRUE(waitFor([&] { return notice() != nullptr; })) << "the protected files are told";
  EXPECT_EQ(notice()->text(), title);
  EXPECT_EQ(window_->alertsWaiting(), 1u) << "the second file's notice waits its turn";
  EXPECT_NE(nodeAtPath(model().treeData(), "four.mp3"), nullptr);
  EXPECT_EQ(nodeAtPath(model().treeData(), "first.m4p"), nullptr);
  EXPECT_EQ(nodeAtPath(model().treeData(), "first.mp3"), nullptr);
  ASSERT_NO_FATAL_FAILURE(turnProtectedNoticeOff(*window_, defaults_));

  ASSERT_TRUE(drop({src_ / "second.m4p"}));
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(window_->alertsWaiting(), 0u);
}

// Burn pressed while the layout is being counted waits for the count (saying so in a sheet),
// whose figures, those of the layout as it stands, decide before anything is encoded: here the
// disc is too small, which the last figures shown did not know yet.
TEST_F(Mp3Window, BurnWaitsForTheCountOfTheLayoutAsItStands) {
  ASSERT_TRUE(drop({src_ / "one.wav"}));
  QCoreApplication::processEvents();
  loadBlankWithFree(*writer_, "CDWRITER", kCdR, ref_, 600);
  chooseDestination(ref_);
  QCoreApplication::processEvents();
  QLabel* warning = window_->driveBar()->layoutCapacityField;
  ASSERT_FALSE(warning->isVisibleTo(window_->window()));
  figures_.hold();
  writeFile(src_ / "big.mp3", std::string(1'500'000, 'm'));
  ASSERT_TRUE(drop({src_ / "big.mp3"}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(warning->isVisibleTo(window_->window())) << "the count is still to run";
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_NE(qobject_cast<burn::WaitSheet*>(window_->sheets().currentSheet()), nullptr)
      << "the wait says so at once: " << sheetText().toStdString();
  EXPECT_FALSE(window_->mp3EncoderCtrl()->isEncoding());
  EXPECT_EQ(executor_.runs(), 0) << "nothing was encoded";
  figures_.release();
  // The burn goes on in a later turn, once the look at the sources it asked for has landed.
  QCoreApplication::processEvents();
  EXPECT_TRUE(warning->isVisibleTo(window_->window()));
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Not Enough Space In Destination"))))
      << sheetText().toStdString();
  EXPECT_EQ(executor_.runs(), 0);
  EXPECT_FALSE(window_->mp3EncoderCtrl()->isEncoding());
  EXPECT_EQ(pathOf("one.mp3"), (src_ / "one.wav").string());
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

TEST_F(Mp3Window, CancelledEncodingLeavesTheLayoutAndTheDriveAsTheyWere) {
  ASSERT_TRUE(drop({src_ / "one.wav", src_ / "two.flac"}));
  chooseDestination(ref_);
  executor_.hold();
  (void)window_->BSburnDisc();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->mp3EncoderCtrl()->sheet());
  window_->mp3EncoderCtrl()->cancelEncode();
  executor_.release();
  EXPECT_FALSE(window_->mp3EncoderCtrl()->isEncoding());
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(pathOf("one.mp3"), (src_ / "one.wav").string());
  EXPECT_EQ(pathOf("two.mp3"), (src_ / "two.flac").string());
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  bool blank = false;
  EXPECT_TRUE(writer_->withMedium([&](emu::Medium& m) { blank = m.tracks().empty(); }));
  EXPECT_TRUE(blank) << "nothing reached the disc";
}

TEST_F(Mp3Window, TheLayoutFileKeepsTheTreeThePlaylistOrderAndTheDestination) {
  // Dropped together they are listed as the outline shows them: four, one, two.
  ASSERT_TRUE(drop({src_ / "one.wav", src_ / "four.mp3", src_ / "two.flac"}));
  EXPECT_EQ(model().movePlaylistRows({2}, 0), (std::vector<int>{0}));
  chooseDestination(ref_);
  LayoutFileIO saved;
  window_->saveLayout(saved);
  const std::string encodedBefore =
      model().encodeQueue().find(nodeAtPath(model().treeData(), "one.mp3"))->encoded;

  // Saved on the encoded side while a count copies the tree (its worker paused, the tree
  // held), the layout names the sources as before, and the save neither edits the tree nor
  // waits for the worker.
  model().swapToEncoded();
  ASSERT_EQ(pathOf("one.mp3"), encodedBefore);
  burn::TreeEditGate& gate = *model().editGate();
  {
    std::vector<std::string> seen;
    ParkedReader reader(gate, [&] { seen.push_back(pathOf("one.mp3")); });
    ASSERT_TRUE(reader.holding());
    const std::uint64_t begun = gate.editsBegun();
    LayoutFileIO again;
    window_->saveLayout(again);
    EXPECT_EQ(gate.editsBegun(), begun) << "the save edited the tree";
    EXPECT_TRUE(reader.letGo()) << "the save waited for the worker";
    EXPECT_EQ(seen, (std::vector<std::string>{encodedBefore, encodedBefore}));
    EXPECT_EQ(again.FSTreeMap(), saved.FSTreeMap());
    EXPECT_EQ(again.FSListMap(), saved.FSListMap());
  }
  EXPECT_EQ(pathOf("one.mp3"), encodedBefore);
  model().swapToSources();

  window_.reset();
  makeLayoutWindow("MP3 CD", &saved);
  EXPECT_FALSE(fs::exists(encodedBefore)) << "a closed window's reserved files are gone";
  EXPECT_EQ(model().generateMP3Playlist(), QByteArray("two.mp3\r\nfour.mp3\r\none.mp3\r\n"));
  EXPECT_EQ(pathOf("two.mp3"), (src_ / "two.flac").string()) << "the file names its source";
  EXPECT_EQ(model().nodesToEncodeArray().size(), 2u) << "a loaded layout queues its sources";
  EXPECT_EQ(window_->burnSettings().dstDriveRef, ref_);
}

// Burn pressed while a count reads the tree does not wait for it: the swap to the encoded
// files and the autorun files land once it lets go, and only then is the layout checked and
// the burn's options asked for.
TEST_F(Mp3Window, ABurnPressedWhileACountReadsTheTreeGoesOnOnceItLetsGo) {
  ASSERT_TRUE(drop({src_ / "four.mp3"}));
  chooseDestination(ref_);
  burn::TreeEditGate& gate = *model().editGate();
  for (const bool autorun : {false, true}) {
    SCOPED_TRACE(autorun ? "with the autorun files" : "without them");
    window_->createAutorunMP3CD()->setChecked(autorun);
    window_->createAutoRunMP3();
    QCoreApplication::processEvents();
    {
      ParkedReader reader(gate, {});
      ASSERT_TRUE(reader.holding());
      EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
      EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "checked under the worker's read";
      EXPECT_TRUE(reader.letGo()) << "the burn waited for the worker";
    }
    ASSERT_TRUE(waitFor([&] { return window_->sheets().currentSheet() != nullptr; }));
    EXPECT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
        << sheetText().toStdString();
    EXPECT_EQ(nodeAtPath(model().treeData(), "playlist.m3u") != nullptr, autorun);
    window_->BSCancelSheet();
    ASSERT_TRUE(waitFor([&] { return !gate.editsWait(); }));
    EXPECT_EQ(nodeAtPath(model().treeData(), "playlist.m3u"), nullptr);
  }
}

// A DVD in the chosen drive is judged before anything is encoded: the sheet says that this
// kind of layout is written on a CD, nothing is encoded, and the DVD stays in the drive, which
// answers with it and takes the next burn.
TEST_F(Mp3Window, ADvdIsRefusedBeforeAnyEncodingAndStaysInTheDrive) {
  ASSERT_TRUE(drop({src_ / "one.wav", src_ / "four.mp3"}));
  const std::uint32_t dvd = emu::DeviceEnvironment::refOf("DVDWRITER");
  chooseDestination(dvd);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_NE(window_->sheets().currentSheet(), window_->mp3EncoderCtrl()->sheet());
  EXPECT_FALSE(window_->mp3EncoderCtrl()->isEncoding());
  const QString text = sheetText();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("DVD Media Not Supported"))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("Insert Writable CD")))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("CD"))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("Cannot Hold"), Qt::CaseInsensitive))
      << "the layout is no larger than a DVD: " << text.toStdString();
  // Nothing was encoded: the queued file still waits, its reserved MP3 file empty.
  ASSERT_EQ(model().nodesToEncodeArray().size(), 1u);
  FS_Node* one = nodeAtPath(model().treeData(), "one.mp3");
  EXPECT_EQ(pathOf("one.mp3"), (src_ / "one.wav").string());
  EXPECT_EQ(fs::file_size(model().encodeQueue().find(one)->encoded), 0u);
  EXPECT_EQ(devices_->statusOfDevice(dvd), kDriveReady);
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);

  // The DVD is still in the drive, which answers for it.
  EXPECT_FALSE(dvdWriter_->trayOpen());
  EXPECT_TRUE(dvdWriter_->withMedium([](emu::Medium& m) { EXPECT_EQ(m.profile().code, kDvdR); }));
  EXPECT_EQ(MMC_TestUnitReady(dvd, nullptr), kNoErr);
  devices_->refreshDiscStateNow(0, true);
  const GDT_DiscInfo* info = devices_->DDI_getDiscInfo(dvd);
  ASSERT_NE(info, nullptr) << "the drive's next use finds its disc";
  EXPECT_EQ(info->mediumClass, kGDT_MediumDVDorBD);
  // Asked again, the same words, and still no encoding.
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("DVD Media Not Supported"))))
      << sheetText().toStdString();
}

// The size a queued file shows is its MP3's: the frames the encoder makes of the source at
// the chosen rate, which the encoded file then has within a frame. The layout's root and the status
// line show the same total at every step: before the encoding, once the encoded files and
// the autorun playlist are in the layout, and back at the sources.
TEST_F(Mp3Window, AQueuedFilesEstimateIsItsEncodedSizeAndTheTotalsAgree) {
  // 7.3 s of FLAC at 192 kbit/s: a little over 175 KB of MP3, however small the FLAC file.
  defaults_.set(QString::fromLatin1(VUKMP3BitRateKey), 192);
  makeTone(src_ / "long.flac", 7.3, 330, 0.5);
  ASSERT_TRUE(drop({src_ / "long.flac", src_ / "four.mp3"}));
  FS_Node* node = nodeAtPath(model().treeData(), "long.mp3");
  ASSERT_NE(node, nullptr);
  const std::uint64_t estimate = dataActualSizeNode(node);
  const auto totalsAgree = [&](const char* when) {
    SCOPED_TRACE(when);
    const QString root = model().index(0, DataLayoutCtlr::kSizeColumn).data().toString();
    const QString status = window_->dataLayoutBar()->totalSizeField->text();
    EXPECT_EQ(root.toStdString(), status.toStdString());
    return status;
  };
  const QString before = totalsAgree("before the encoding");
  window_->createAutorunMP3CD()->setChecked(true);
  window_->createAutoRunMP3();

  ASSERT_TRUE(burnCommand());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  ASSERT_NE(nodeAtPath(model().treeData(), "playlist.m3u"), nullptr);
  const std::uint64_t encoded = fs::file_size(GetFullPathNameNode(node));
  // 1152 samples at 44.1 kHz and 192 kbit/s: 627 bytes a frame.
  const std::uint64_t frame = 144 * 192'000 / 44'100 + 1;
  EXPECT_LE(estimate > encoded ? estimate - encoded : encoded - estimate, frame)
      << "estimated " << estimate << ", encoded " << encoded;
  EXPECT_EQ(dataActualSizeNode(node), encoded);
  const QString after = totalsAgree("with the encoded files and the playlist");
  EXPECT_NE(after, before) << "the playlist file is on the disc too";
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  // Back at the source, the estimate shows again, and the totals with it.
  EXPECT_EQ(dataActualSizeNode(node), estimate);
  EXPECT_EQ(totalsAgree("back at the sources"), before);
}

// What the encoder makes of a source depends on its sampling rate and on the recipe: a
// 48 kHz WAV file keeps 48 kHz frames at the standard setting and becomes 44.1 kHz frames in
// the second rate mode, a 32 kHz one 32 kHz frames, a 22.05 kHz or 96 kHz one frames of
// another rate, and every source that is no WAV file is encoded from its WAV copy of CD
// audio. Whatever the frames, each queued file shows, before the encoding, the size its MP3
// then has within one of its frames, as ffprobe reads that file's rates. Each recipe is the
// preferences' when the files are dropped into a new layout.
TEST_F(Mp3Window, EachQueuedFileShowsItsMp3sSizeWithinAFrameWhateverItsSamplingRate) {
  if (!toolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
  struct Source {
    const char* name;
    int rate;
    int channels;
    int framesRate[2];  // the frames' sampling rate with each recipe below
  };
  const Source sources[] = {
      {"cd.wav", 44'100, 2, {44'100, 44'100}},       {"dat.wav", 48'000, 2, {48'000, 44'100}},
      {"radio.wav", 32'000, 2, {32'000, 44'100}},    {"voice.wav", 22'050, 1, {44'100, 44'100}},
      {"studio.wav", 96'000, 2, {48'000, 44'100}},   {"tape.flac", 48'000, 2, {44'100, 44'100}},
      {"archive.aiff", 32'000, 2, {44'100, 44'100}},
  };
  std::vector<fs::path> paths;
  for (const Source& s : sources) paths.push_back(soundAt(s.name, s.rate, s.channels, 3.0));
  struct Recipe {
    int kbps;
    int quality;
  };
  const Recipe recipes[] = {{128, 0}, {192, 2}};
  for (std::size_t r = 0; r < std::size(recipes); ++r) {
    SCOPED_TRACE(std::to_string(recipes[r].kbps) + " kbit/s, quality " +
                 std::to_string(recipes[r].quality));
    choose(recipes[r].kbps, recipes[r].quality);
    makeLayoutWindow("MP3 CD", nullptr);
    ASSERT_TRUE(drop(paths));
    std::vector<std::uint64_t> estimates;
    for (const Source& s : sources) {
      FS_Node* node = nodeAtPath(model().treeData(), mp3TitleFor(s.name));
      ASSERT_NE(node, nullptr) << s.name;
      estimates.push_back(dataActualSizeNode(node));
    }
    ASSERT_TRUE(burnCommand());
    ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
        << sheetText().toStdString();
    for (std::size_t i = 0; i < std::size(sources); ++i) {
      const Source& s = sources[i];
      SCOPED_TRACE(s.name);
      FS_Node* node = nodeAtPath(model().treeData(), mp3TitleFor(s.name));
      const fs::path encoded = GetFullPathNameNode(node);
      const std::uint64_t size = fs::file_size(encoded);
      EXPECT_EQ(dataActualSizeNode(node), size) << "the encoded file is what the disc gets";
      const auto [sampleRate, bitRate] = rates(encoded);
      EXPECT_EQ(sampleRate, s.framesRate[r]);
      EXPECT_EQ(bitRate, recipes[r].kbps * 1000);
      const std::uint64_t frame = frameBytes(sampleRate, bitRate);
      ASSERT_GT(frame, 0u);
      const std::uint64_t estimate = estimates[i];
      EXPECT_LE(estimate > size ? estimate - size : size - estimate, frame)
          << "estimated " << estimate << ", encoded " << size << ", frames of " << frame;
    }
    window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  }
}

// Files encoded for one burn are used again only while the preferences would make them the
// same: a new bit rate shows in the estimates and the totals at once, and the next burn
// encodes every file again, so the disc holds MP3s at the new rate; a new quality, which
// changes the frames' sampling rate, encodes again too.
TEST_F(Mp3Window, APreferenceChangedAfterAnEncodingIsWhatTheNextBurnWrites) {
  if (!toolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
  soundAt("dat.wav", 48'000, 2, 1.0);
  ASSERT_TRUE(drop({src_ / "one.wav", src_ / "dat.wav"}));
  ASSERT_TRUE(burnCommand());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  EXPECT_EQ(rates(pathOf("one.mp3")), std::make_pair(44'100, 128'000));
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();

  FS_Node* one = nodeAtPath(model().treeData(), "one.mp3");
  const std::uint64_t at128 = dataActualSizeNode(one);
  const QString total128 = window_->dataLayoutBar()->totalSizeField->text();
  choose(192, 0);
  // A second of 44.1 kHz sound: 39 frames and the encoder's two, of 626 bytes at 192 kbit/s.
  EXPECT_EQ(dataActualSizeNode(one), 41u * 626) << "was " << at128;
  const QString total192 = window_->dataLayoutBar()->totalSizeField->text();
  EXPECT_NE(total192.toStdString(), total128.toStdString());
  EXPECT_EQ(model().index(0, DataLayoutCtlr::kSizeColumn).data().toString(), total192);
  EXPECT_EQ(model().nodesToEncodeArray().size(), 2u) << "both files were made at 128 kbit/s";

  ASSERT_TRUE(burnCommand()) << "the files are encoded again";
  ASSERT_TRUE(burnFromOptionsSheet()) << sheetText().toStdString();
  const fs::path iso = dumpDisc(*writer_, "rate-changed");
  for (const char* title : {"one.mp3", "dat.mp3"}) {
    SCOPED_TRACE(title);
    const fs::path mp3 = fromDisc(iso, title);
    EXPECT_EQ(rates(mp3).second, 192'000);
    EXPECT_EQ(mp3valProblems(mp3), "");
  }
  EXPECT_EQ(rates(fromDisc(iso, "dat.mp3")).first, 48'000);
  window_->alertSheet()->ASOkButton->click();
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";

  // The quality alone: the 48 kHz file becomes 44.1 kHz frames, so both are encoded again.
  choose(192, 2);
  EXPECT_EQ(model().nodesToEncodeArray().size(), 2u);
  writer_->load(env_.blankDisc("CDWRITER", kCdR, kCdBlocks));
  devices_->refreshDiscStateNow(0, true);
  ASSERT_TRUE(burnCommand());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  EXPECT_EQ(rates(pathOf("dat.mp3")), std::make_pair(44'100, 192'000));
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  // Unchanged preferences: nothing to encode.
  EXPECT_TRUE(model().nodesToEncodeArray().empty());
  // A source written since its MP3 was made: the burn looks at the sources as it starts.
  const fs::path source = src_ / "one.wav";
  fs::last_write_time(source, fs::last_write_time(source) + std::chrono::hours(1));
  EXPECT_TRUE(burnCommand()) << "the MP3 of the source as it was is burned";
  EXPECT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
}

// A bit rate chosen with no burn under way: the rows of the folders above the files (and the
// files' own) are told of their new sizes as the total is, not at the next Burn.
TEST_F(Mp3Window, TheFolderRowsFollowABitRateAtOnce) {
  choose(128, 0);
  const fs::path folder = src_ / "album";
  fs::create_directories(folder / "disc one");
  fs::copy_file(src_ / "one.wav", folder / "disc one" / "one.wav");
  ASSERT_TRUE(drop({folder}));
  // The file measured, its size in its row and its folders' (the measure's own notices).
  ASSERT_TRUE(waitFor([&] { return model().encodeQueue().measuredCount() == 1; }));
  ASSERT_TRUE(waitFor([&] { return !model().isMeasuring(); }));
  processEvents();
  const QModelIndex disc = model().index(0, 0);
  ASSERT_EQ(model().rowCount(disc), 1);
  const QModelIndex album = model().index(0, 0, disc);
  ASSERT_EQ(model().rowCount(album), 1);
  const QModelIndex inner = model().index(0, 0, album);
  ASSERT_EQ(model().rowCount(inner), 1);
  const QModelIndex file = model().index(0, 0, inner);
  const QString before = inner.siblingAtColumn(DataLayoutCtlr::kSizeColumn).data().toString();
  QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
  const auto told = [&](const QModelIndex& row) {
    const QModelIndex size = row.siblingAtColumn(DataLayoutCtlr::kSizeColumn);
    for (const QList<QVariant>& args : changed) {
      const auto from = args[0].value<QModelIndex>(), to = args[1].value<QModelIndex>();
      if (from.parent() == size.parent() && from.row() <= size.row() && size.row() <= to.row() &&
          from.column() <= size.column() && size.column() <= to.column())
        return true;
    }
    return false;
  };
  choose(320, 0);
  ASSERT_TRUE(waitFor([&] { return told(inner) && told(album) && told(file); }))
      << changed.size() << " notices";
  EXPECT_EQ(model().encodeQueue().measuredCount(), 1u) << "an estimate, no new measure";
  EXPECT_NE(inner.siblingAtColumn(DataLayoutCtlr::kSizeColumn).data().toString(), before);
  EXPECT_EQ(model().index(0, DataLayoutCtlr::kSizeColumn).data().toString(),
            window_->dataLayoutBar()->totalSizeField->text());
}

// A bit rate chosen once the disc's files are encoded for the burn under way (while the burn
// options are up, or while the burn is prepared after the encoding) comes too late for it: the
// disc holds the files as they were encoded (ffprobe reads their bit rate from it), the options
// sheet and the result say that the new rate is for the next burn, and the layout keeps the
// figures of what is written until the result is dismissed. Then the estimates are those of
// the new rate, and the next burn encodes the file again.
TEST_F(Mp3Window, ABitRateChosenTooLateForTheBurnUnderWayIsForTheNextOneAndSaidSo) {
  if (!toolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
  const QString note = Msg::gui(QStringLiteral("MP3 Settings For Next Burn"));
  for (const bool whileOptionsUp : {true, false}) {
    SCOPED_TRACE(whileOptionsUp ? "while the burn options are up" : "while the burn is prepared");
    // The disc the last result's OK put out has gone out, on a worker, before the next goes in.
    ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); }));
    writer_->load(env_.blankDisc("CDWRITER", kCdR, kCdBlocks));
    devices_->refreshDiscStateNow(0, true);
    choose(256, 0);
    if (model().treeData() == nullptr || nodeAtPath(model().treeData(), "one.mp3") == nullptr) {
      ASSERT_TRUE(drop({src_ / "one.wav"}));
    }
    FS_Node* one = nodeAtPath(model().treeData(), "one.mp3");
    ASSERT_NE(one, nullptr);
    chooseDestination(ref_);
    if (whileOptionsUp) {
      ASSERT_TRUE(burnCommand());
      ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
          << sheetText().toStdString();
    } else {
      // The burn held where the encoding has ended and the layout's check waits to run.
      executor_.hold();
      ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
      for (int i = 0; i < 10 && window_->sheets().currentSheet() != nullptr; ++i) executor_.step();
      ASSERT_FALSE(window_->mp3EncoderCtrl()->isEncoding());
      ASSERT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
    }
    const std::uint64_t written = dataActualSizeNode(one);
    const QString total = window_->dataLayoutBar()->totalSizeField->text();
    choose(128, 0);
    QCoreApplication::processEvents();
    if (!whileOptionsUp) executor_.release();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
        << sheetText().toStdString();
    EXPECT_TRUE(sheetText().contains(note)) << sheetText().toStdString();
    EXPECT_EQ(dataActualSizeNode(one), written);
    EXPECT_EQ(window_->dataLayoutBar()->totalSizeField->text(), total);

    ASSERT_TRUE(burnFromOptionsSheet()) << sheetText().toStdString();
    EXPECT_EQ(rates(fromDisc(dumpDisc(*writer_, "late"), "one.mp3")).second, 256'000);
    EXPECT_TRUE(sheetText().contains(note)) << sheetText().toStdString();
    EXPECT_EQ(dataActualSizeNode(one), written) << "the figures of the disc just written";
    EXPECT_EQ(window_->dataLayoutBar()->totalSizeField->text(), total);

    window_->alertSheet()->ASOkButton->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(dataActualSizeNode(one),
              expectedMp3Bytes((src_ / "one.wav").string(), mp3RecipeFor(128, 0)));
    EXPECT_EQ(model().nodesToEncodeArray().size(), 1u);
  }
}

// The note that a bit rate chosen under Burn Options is for the next burn stays in the result
// when the disc is verified: the verification's words come and go above it.
TEST_F(Mp3Window, TheNextBurnNoteStaysInAVerifiedResult) {
  defaults_.set(QString::fromLatin1(VUKVerifyDataKey), true);
  const QString note = Msg::gui(QStringLiteral("MP3 Settings For Next Burn"));
  choose(256, 0);
  ASSERT_TRUE(drop({src_ / "one.wav"}));
  ASSERT_TRUE(burnCommand());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  choose(128, 0);
  QCoreApplication::processEvents();
  ASSERT_TRUE(window_->burnOptionSheet()->BSverifyDataSwitch->isChecked());
  (void)burnFromOptionsSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  ASSERT_NE(window_->verifier(), nullptr) << "the disc is verified";
  window_->verifier()->join();
  timers_.advance(std::chrono::milliseconds(200));
  ASSERT_FALSE(window_->isVerifying());
  EXPECT_TRUE(window_->alertSheet()->ASErrorMsgField->text().contains(note))
      << window_->alertSheet()->ASErrorMsgField->text().toStdString();
  window_->alertSheet()->ASOkButton->click();
}

// The channel preference is what the disc's MP3s have: one channel with Mono (ffprobe reads
// the file back from the disc), and frames whose headers say joint stereo with Joint stereo;
// a change of it encodes the file again, whose size the layout planned.
TEST_F(Mp3Window, TheDiscsMp3sHaveTheChannelsThePreferenceChooses) {
  if (!toolAvailable("ffprobe")) GTEST_SKIP() << "ffprobe is missing";
  ASSERT_TRUE(drop({src_ / "one.wav"}));
  struct Case {
    int preference;
    int channels;
    int mode;
  };
  for (const Case c : {Case{kMp3MonoTag, 1, 3}, Case{kMp3JointStereoTag, 2, 1}}) {
    SCOPED_TRACE(c.preference);
    // The disc the last result's OK put out has gone out, on a worker.
    ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); }));
    writer_->load(env_.blankDisc("CDWRITER", kCdR, kCdBlocks));
    devices_->refreshDiscStateNow(0, true);
    defaults_.set(QString::fromLatin1(VUKMP3ChannelKey), c.preference);
    QCoreApplication::processEvents();
    EXPECT_EQ(model().nodesToEncodeArray().size(), 1u);
    const std::uint64_t estimate =
        expectedMp3Bytes((src_ / "one.wav").string(), mp3RecipeFor(128, 0, c.preference));
    ASSERT_TRUE(burnCommand()) << "encoded with the preference";
    // The layout planned the file at the size it has.
    const std::uint64_t encoded = fs::file_size(pathOf("one.mp3"));
    EXPECT_LE(std::max(encoded, estimate) - std::min(encoded, estimate),
              2 * frameBytes(44'100, 128'000))
        << "estimated " << estimate << ", encoded " << encoded;
    ASSERT_TRUE(burnFromOptionsSheet()) << sheetText().toStdString();
    const fs::path mp3 = fromDisc(dumpDisc(*writer_, "channels"), "one.mp3");
    const std::string channels =
        toolOutput({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                    "stream=channels", "-of", "csv=p=0", mp3.string()});
    EXPECT_EQ(channels.empty() ? 0 : std::stoi(channels), c.channels);
    const std::vector<int> modes = mp3FrameModes(mp3);
    ASSERT_GT(modes.size(), 30u);
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(modes, c.mode)), modes.size());
    EXPECT_EQ(mp3valProblems(mp3), "");
    window_->alertSheet()->ASOkButton->click();
  }
}

// Burn pressed while the MP3 sizes are still being worked out (a bit rate chosen again and
// again moves them each time) shows at once a sheet that says what it waits for, with its
// progress and a Cancel; the burn goes on by itself once they are in. Its Cancel ends the
// burn there: the drive is ready again and the sizes coming in later start nothing.
TEST_F(Mp3Window, BurnPressedWhileTheSizesAreWorkedOutShowsASheetAtOnce) {
  ASSERT_TRUE(drop({src_ / "one.wav", src_ / "two.flac"}));
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "waited for");
    figures_.hold();
    choose(cancel ? 320 : 192, 0);
    chooseDestination(ref_);
    executor_.hold();
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    auto* wait = qobject_cast<burn::WaitSheet*>(window_->sheets().currentSheet());
    ASSERT_NE(wait, nullptr) << "no sheet while the burn waits";
    EXPECT_EQ(wait->titleField()->text(), Msg::gui(QStringLiteral("MP3 Sizes Wait")));
    EXPECT_TRUE(
        sheetText().contains(cfmt(Msg::gui(QStringLiteral("MP3 Sizes Wait Progress")), 2, 2)))
        << sheetText().toStdString();
    EXPECT_TRUE(wait->progressBar()->isVisibleTo(wait));
    EXPECT_TRUE(wait->cancelButton()->isVisibleTo(wait));
    choose(160, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->sheets().currentSheet(), wait) << "still waiting, and saying so";
    if (cancel) {
      wait->cancelButton()->click();
      EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
      EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
    }
    figures_.release();
    QCoreApplication::processEvents();
    if (cancel) {
      EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
      EXPECT_FALSE(window_->mp3EncoderCtrl()->isEncoding());
      executor_.release();
      continue;
    }
    EXPECT_EQ(window_->sheets().currentSheet(), window_->mp3EncoderCtrl()->sheet())
        << sheetText().toStdString();
    executor_.release();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
        << sheetText().toStdString();
    window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  }
}

// Burn pressed with the figures in still looks at the sources for changes since they were
// measured, on the figures' worker. That look mostly ends at once: the burn goes on without a
// sheet flashing up. Only a look that takes a moment says so, with its sheet.
TEST_F(Mp3Window, BurnWithTheFiguresInShowsNoSheetUnlessTheLookTakesAMoment) {
  ASSERT_TRUE(drop({src_ / "one.wav", src_ / "two.flac"}));
  chooseDestination(ref_);
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "a slow look" : "a quick look");
    // Another bit rate each time: the files are encoded anew.
    choose(slow ? 192 : 160, 0);
    QCoreApplication::processEvents();
    ASSERT_FALSE(model().isMeasuring());
    ASSERT_TRUE(window_->currentLayoutCount(BaseLayoutWinCtlr::CountStart::kNow).has_value())
        << "the figures are in";
    figures_.hold();
    executor_.hold();
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    EXPECT_TRUE(model().isMeasuring()) << "the look is under way";
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
    if (slow) {
      timers_.advance(std::chrono::seconds(1));
      auto* wait = qobject_cast<burn::WaitSheet*>(window_->sheets().currentSheet());
      ASSERT_NE(wait, nullptr) << "a look that takes a moment says so";
      EXPECT_EQ(wait->titleField()->text(), Msg::gui(QStringLiteral("MP3 Sizes Wait")));
      EXPECT_TRUE(wait->cancelButton()->isVisibleTo(wait));
    }
    figures_.release();
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->sheets().currentSheet(), window_->mp3EncoderCtrl()->sheet())
        << sheetText().toStdString();
    executor_.release();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
        << sheetText().toStdString();
    window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
    // No sheet comes later for the look that ended.
    timers_.advance(std::chrono::seconds(1));
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
  }
}

// A bit rate or quality chosen while a burn readies its job is for the next burn, and counts
// nothing there and then: the worker that readies the job may be writing the layout's figures.
// The tree is counted once it comes back, however often the preferences changed, and once the
// result is dismissed the estimates are those of the last choice.
TEST_F(Mp3Window, APreferenceChangedWhileTheBurnReadiesIsCountedOnceTheTreeComesBack) {
  ASSERT_TRUE(drop({src_ / "one.wav", src_ / "two.flac"}));
  ASSERT_TRUE(burnCommand());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  const burn::TreeEditGate& gate = *model().editGate();
  executor_.hold();
  window_->burnOptionSheet()->BSburnDiscButton->click();
  timers_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(window_->isReadyingRun());
  ASSERT_TRUE(gate.lent());
  const std::uint64_t counts = model().fullCountsMade();
  choose(192, 0);
  choose(160, 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(model().fullCountsMade(), counts) << "no count of a tree a worker may write";

  executor_.release();
  ASSERT_FALSE(window_->isReadyingRun());
  ASSERT_FALSE(gate.lent()) << "taken back with the job readied and started";
  QCoreApplication::processEvents();
  EXPECT_EQ(model().fullCountsMade(), counts + 1) << "counted once the tree came back";
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  window_->alertSheet()->ASOkButton->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(dataActualSizeNode(nodeAtPath(model().treeData(), "one.mp3")),
            expectedMp3Bytes((src_ / "one.wav").string(), mp3RecipeFor(160, 2)));
}

// A WAV of six seconds cut to 1.7 seconds of sound after it was added, its header left as it
// was: the disc's MP3 holds what the file holds (ffprobe reads it from the disc), and the
// result and the burn log name the file as damaged with both lengths, and as shorter than its
// MP3 was planned.
TEST_F(Mp3Window, AFileCutAfterItWasAddedIsBurnedAsItIsAndNamed) {
  const fs::path cut = src_ / "cut.wav";
  makeTone(cut, 6.0, 440, 0.5);
  ASSERT_TRUE(drop({src_ / "one.wav", cut}));
  fs::resize_file(cut, fs::file_size(cut) - (264'600 - 74'970) * 4);
  ASSERT_TRUE(burnCommand());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  ASSERT_TRUE(burnAnsweringShorterSound("Burn As It Is Now")) << sheetText().toStdString();
  const QString text = sheetText();
  const QString damaged =
      cfmt(Msg::gui(QStringLiteral("MP3 Source Damaged")), QString::fromStdString(cut.string()),
           QStringLiteral("0:06.0"), QStringLiteral("0:01.7"));
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("Sound Not As Laid Out"))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(damaged)) << text.toStdString();
  const QString shorter =
      cfmt(Msg::gui(QStringLiteral("MP3 Source Shorter Than Planned")),
           QString::fromStdString(cut.string()), QString(kMark), QStringLiteral("Y"));
  EXPECT_TRUE(text.contains(shorter.left(shorter.indexOf(kMark)))) << text.toStdString();
  EXPECT_FALSE(text.contains(QString::fromStdString((src_ / "one.wav").string())))
      << "only the cut file is named";
  const fs::path mp3 = fromDisc(dumpDisc(*writer_, "cut"), "cut.mp3");
  EXPECT_NEAR(std::stod(toolOutput({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                    "-of", "csv=p=0", mp3.string()})),
              1.7, 0.1);
  window_->alertSheet()->ASOkButton->click();
  const std::string log = burnLogText().toStdString();
  EXPECT_NE(log.find("?? " + damaged.toStdString()), std::string::npos) << log;
}

// An MP3 encoded in place of a file whose user attribute the file system refuses it is burned
// as ever; the result and the burn log name the file, the attribute it could not keep and why,
// and not the one it kept.
TEST_F(Mp3Window, AnAttributeAnEncodedFileCouldNotKeepIsNamedInTheResultAndTheLog) {
  ASSERT_TRUE(drop({src_ / "one.wav"}));
  const fs::path encoded =
      model().encodeQueue().find(nodeAtPath(model().treeData(), "one.mp3"))->encoded;
  writeFile(encoded, "old");
  if (::setxattr(encoded.c_str(), "user.tag", "blue", 4, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  ASSERT_EQ(::setxattr(encoded.c_str(), "user.comment", "notes", 5, 0), 0);
  const AttributesRefusedForTesting refused({"user.comment"}, EDQUOT);
  ASSERT_TRUE(burnCommand());
  ASSERT_TRUE(burnFromOptionsSheet()) << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  const QString text = sheetText();
  const QString lost = QStringLiteral("could not keep its attribute user.comment (") +
                       QString::fromLocal8Bit(std::strerror(EDQUOT)) + ')';
  EXPECT_TRUE(text.contains(lost)) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(encoded.string()))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("user.tag"))) << "kept, so not named";
  window_->alertSheet()->ASOkButton->click();
  const std::string log = burnLogText().toStdString();
  EXPECT_NE(log.find(lost.toStdString()), std::string::npos) << log;
}

// A file whose MP3 plays shorter than the layout planned (a WAV cut after it was added) is
// asked about once the files are encoded, before the first write, with both lengths; a file
// that kept its length is not named. Cancel writes nothing, leaves the blank disc in the drive
// and the layout at its sources, and a later Burn, which finds the MP3 made already, asks
// again.
TEST_F(Mp3Window, AFileShorterThanPlannedIsAskedAboutBeforeTheFirstWrite) {
  const fs::path cut = src_ / "cut.wav";
  makeTone(cut, 6.0, 440, 0.5);
  ASSERT_TRUE(drop({src_ / "one.wav", cut}));
  fs::resize_file(cut, fs::file_size(cut) - (264'600 - 74'970) * 4);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(burnCommand(), attempt == 0) << "encoded once, its MP3 kept for the next burn";
    ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
        << sheetText().toStdString();
    window_->burnOptionSheet()->BSburnDiscButton->click();
    QMessageBox* question = shorterSoundQuestion();
    ASSERT_NE(question, nullptr) << sheetText().toStdString();
    const QString line = cfmt(Msg::gui(QStringLiteral("MP3 Source Shorter Now")),
                              QString::fromStdString(cut.string()), QStringLiteral("0:06.0"),
                              QString(kMark));
    const QString asked = question->informativeText();
    EXPECT_TRUE(asked.contains(line.left(line.indexOf(kMark)) + QStringLiteral("0:01.")))
        << asked.toStdString();
    EXPECT_FALSE(asked.contains(QString::fromStdString((src_ / "one.wav").string())));
    EXPECT_EQ(writeCommands(), 0u) << "asked before the first write";
    QAbstractButton* cancel = shorterSoundButton("Cancel");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
        << sheetText().toStdString();
    EXPECT_EQ(window_->runningJob().lastResult, kResultCancelled);
    window_->alertSheet()->ASOkButton->click();
    EXPECT_FALSE(writer_->trayOpen()) << "the disc stays in the drive";
    EXPECT_EQ(model().encodeQueue().side(), Mp3EncodeQueue::Side::kSources);
  }
  EXPECT_EQ(writeCommands(), 0u) << "nothing was written";
}

// The ISO image writer is not offered to an MP3 layout; should it be the destination all the
// same, the burn is refused with a sheet that says what to choose instead, nothing is
// encoded, and the layout stays at its sources.
TEST_F(Mp3Window, TheIsoImageWriterIsRefusedSayingWhatToChooseInstead) {
  ASSERT_TRUE(drop({src_ / "one.wav"}));
  EXPECT_EQ(window_->driveBar()->layoutDstDriveButton->findData(kBP_ISOImageWriter), -1);
  window_->burnSettings().dstDriveRef = kBP_ISOImageWriter;
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  const QString text = sheetText();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("MP3 CD No ISO Image")))) << text.toStdString();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("MP3 CD No ISO Image Message"))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("CD Image Writer")))) << text.toStdString();
  EXPECT_FALSE(window_->mp3EncoderCtrl()->isEncoding());
  EXPECT_EQ(pathOf("one.mp3"), (src_ / "one.wav").string());
  EXPECT_EQ(model().nodesToEncodeArray().size(), 1u);
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
}

// The drive bar's warning that a layout needs more room than the disc has free says what the
// burn's own sizing then finds: a disc of exactly the blocks the written file system and its
// run-out take is enough, and the burn goes on to its options; one block less is warned of,
// and the burn is refused for want of space. One large file takes less than its directories
// and descriptors add, many small ones more than their 4,096-byte rounding in the totals.
TEST_F(Mp3Window, TheCapacityWarningAndTheBurnAgreeAtTheDiscsEdge) {
  struct Layout {
    const char* name;
    int files;
    std::uint64_t bytes;  // each
  };
  const Layout layouts[] = {{"one large file", 1, 3'000 * 4'096}, {"many small files", 80, 100}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    writer_->load(env_.blankDisc("CDWRITER", kCdR, kCdBlocks));
    makeLayoutWindow("MP3 CD", nullptr);
    const fs::path folder = dir_.path() / l.name;
    fs::create_directories(folder);
    std::vector<fs::path> files;
    for (int i = 0; i < l.files; ++i) {
      files.push_back(folder / ("track" + std::to_string(i) + ".mp3"));
      writeFile(files.back(), std::string(l.bytes, 'm'));
    }
    ASSERT_TRUE(drop(files));
    // The blocks the burn writes, read from a disc holding the layout: the volume, and the
    // two run-out blocks after its track.
    ASSERT_TRUE(burnToDrive(ref_)) << sheetText().toStdString();
    const std::string pvd =
        toolOutput({"isoinfo", "-d", "-i", dumpDisc(*writer_, "edge").string()});
    const auto at = pvd.find("Volume size is: ");
    ASSERT_NE(at, std::string::npos) << pvd;
    const std::uint32_t needed = static_cast<std::uint32_t>(std::stoul(pvd.substr(at + 16))) + 2;
    window_->alertSheet()->ASOkButton->click();

    // A disc of `free` free blocks, as the device list knows it.
    const auto discWithFree = [&](std::uint32_t free) {
      loadBlankWithFree(*writer_, "CDWRITER", kCdR, ref_, free);
      window_->DLrefreshData();
      QCoreApplication::processEvents();
    };
    QLabel* warning = window_->driveBar()->layoutCapacityField;
    for (const std::uint32_t free : {needed, needed - 1}) {
      SCOPED_TRACE(std::to_string(free) + " blocks free for " + std::to_string(needed));
      discWithFree(free);
      const bool fits = free >= needed;
      EXPECT_EQ(warning->isVisibleTo(window_->window()), !fits) << warning->text().toStdString();
      chooseDestination(ref_);
      expectBurnOffered(fits);
    }
  }
}


// The worker that readies a burn, held within its step until let go, then reading the tree
// it was lent: every file node's path and whether that file is there.
struct HeldReader {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  FS_Tree* tree = nullptr;  // set before the worker is let go
  std::vector<std::pair<std::string, bool>> read;

  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};
HeldReader* heldReader = nullptr;

EngineStatus readsTheTreeOnceLetGo(BP_JobRef job) {
  constexpr auto kBound = std::chrono::seconds(20);  // reached only by a worker never let go
  std::unique_lock lock(heldReader->mutex);
  heldReader->entered = true;
  heldReader->changed.notify_all();
  heldReader->changed.wait_for(lock, kBound, [] { return heldReader->released; });
  for (FS_Node* node : filesInTreeOrder(heldReader->tree)) {
    const std::string path = GetFullPathNameNode(node);
    heldReader->read.emplace_back(path, fs::exists(path));
  }
  lock.unlock();
  return BP_ReadyToBurn(job);
}

// A window closed while its burn is readied leaves the tree as it stands to the worker still
// reading it: the nodes point at the encoded files and the playlist file, which stay until the
// worker has let go of the tree, and then go.
TEST_F(Mp3Window, AWindowClosedWhileItsBurnIsReadiedLeavesItsFilesToTheWorkerUntilItLetsGo) {
  HeldReader reader;
  heldReader = &reader;
  struct LetGo {
    HeldReader& reader;
    ~LetGo() {
      reader.release();
      processReaper().finish();
      heldReader = nullptr;
    }
  } letGo{reader};
  ASSERT_TRUE(drop({src_ / "one.wav"}));
  window_->createAutorunMP3CD()->setChecked(true);
  window_->createAutoRunMP3();
  ASSERT_TRUE(burnCommand());
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  const std::string encoded = pathOf("one.mp3");
  const std::string playlist = pathOf("playlist.m3u");
  ASSERT_NE(encoded, (src_ / "one.wav").string()) << "the node points at its MP3";
  ReapedThreadExecutor readying;
  window_->setReadyingExecutor(&readying);
  window_->setReadyingStep(readsTheTreeOnceLetGo);
  reader.tree = model().treeData();
  window_->burnOptionSheet()->BSburnDiscButton->click();
  timers_.advance(std::chrono::seconds(1));
  {
    std::unique_lock lock(reader.mutex);
    ASSERT_TRUE(reader.changed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return reader.entered; }))
        << "the readying never began";
  }

  window_.reset();
  EXPECT_TRUE(fs::exists(encoded)) << "the MP3 a worker may read stays";
  EXPECT_TRUE(fs::exists(playlist));
  reader.release();
  processReaper().finish();
  const std::vector<std::pair<std::string, bool>> expected{{encoded, true}, {playlist, true}};
  EXPECT_EQ(reader.read, expected) << "the worker reads the tree as it was lent";
  EXPECT_FALSE(fs::exists(encoded)) << "gone once the worker let go of the tree";
  EXPECT_FALSE(fs::exists(playlist));
}

}  // namespace
}  // namespace quillion::test
