// SPDX-License-Identifier: GPL-2.0-or-later
// The mixed-mode and CD Extra windows, made as their documents make them, burning headless to
// emulated CD recorders with the real engine. cd-info reads the disc's tracks and sessions,
// xorriso the data track's files and bchunk the audio tracks' samples against ffmpeg's decode of
// the sources. Then their refusals and their layout files.
#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "disc_readers.h"
#include "documents/mixed_mode_win_ctlr.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/data_layout_ctlr.h"
#include "support/sound_files.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;

namespace quillion::test {
namespace {

class MixedWindowTest : public WindowBurnTest<MixedModeWinCtlr> {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "ffmpeg", "bchunk", "cd-info", "xorriso"})
      if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
    fs::create_directories(dir_.path() / "data");
    // Every sample as its source has it: no balancing.
    defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  }

  // Builds the window through makeLayoutWindow, passing the optional saved layout, then attaches a
  // Fatal QAbstractItemModelTester to the audio track model so that any inconsistent model signal
  // aborts the test at once.
  void makeWindow(const char* type, const LayoutFileIO* layout = nullptr) {
    makeLayoutWindow(type, layout);
    audioTester_ = std::make_unique<QAbstractItemModelTester>(
        &window_->audioLayoutModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  fs::path tone(const std::string& name, double seconds, int frequency) {
    const fs::path path = dir_.path() / "sources" / name;
    makeTone(path, seconds, frequency);
    return path;
  }

  // Returns a newly allocated QMimeData that the caller owns and wraps in a unique_ptr, with one
  // local-file URL per path in the given order.
  static QMimeData* urls(const std::vector<fs::path>& paths) {
    auto* data = new QMimeData;
    QList<QUrl> list;
    for (const fs::path& p : paths) list << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    data->setUrls(list);
    return data;
  }

  // The data files on the outline's disc row and the tracks on the table, as the desktop
  // drops them.
  void fill(const std::vector<fs::path>& files, const std::vector<fs::path>& tracks) {
    // Row -1 with the disc row as parent appends the files under the outline's single top row; the
    // count check then proves each file became exactly one child.
    std::unique_ptr<QMimeData> data(urls(files));
    DataLayoutCtlr& outline = window_->dataLayoutModel();
    ASSERT_TRUE(outline.dropMimeData(data.get(), Qt::CopyAction, -1, 0, outline.index(0, 0)));
    ASSERT_EQ(outline.rowCount(outline.index(0, 0)), static_cast<int>(files.size()));
    std::unique_ptr<QMimeData> sound(urls(tracks));
    // An empty parent index drops the sounds onto the track table's top level.
    ASSERT_TRUE(window_->audioLayoutModel().dropMimeData(sound.get(), Qt::CopyAction, -1, 0, {}));
  }

  // Writes the medium out as a bin/cue pair and an ISO into a folder of its own; because of the
  // `&&`, the ISO is dumped and `*iso` set only when the bin/cue dump succeeded, and failures are
  // EXPECTs so the caller's tool checks still report.
  fs::path dump(emu::EmulatedDrive& drive, const std::string& name, fs::path* iso) {
    const fs::path folder = dir_.path() / name;
    fs::create_directories(folder);
    const fs::path cue = folder / "disc.cue";
    bool dumped = false;
    EXPECT_TRUE(drive.withMedium([&](emu::Medium& m) {
      dumped = m.dumpBinCue(cue) && m.dumpIso(*iso = folder / "disc.iso");
    }));
    EXPECT_TRUE(dumped);
    return cue;
  }

  // Each audio track of the bin/cue pair, split by bchunk, is its source as ffmpeg decodes it
  // followed by silence; `first` is the first audio track's number.
  void expectTracks(const fs::path& cue, int first, const std::vector<fs::path>& sources) {
    // The bin is taken to sit beside the cue with the same stem, e.g. mixed/disc.cue gives
    // mixed/disc.bin.
    fs::path bin = cue;
    bin.replace_extension(".bin");
    // bchunk runs in the cue's folder and writes each audio track as trkNN.wav; -w asks for WAV
    // output.
    const ToolResult split = runTool({"bchunk", "-w", bin.string(), cue.string(), "trk"},
                                     ToolOptions{cue.parent_path()});
    ASSERT_EQ(split.exitCode, 0) << split.output;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      char name[32];
      // `first + i` is a size_t, matching %zu; with first 2 and i 1 the name is "trk03.wav".
      std::snprintf(name, sizeof name, "trk%02zu.wav", first + i);
      const std::string want =
          decodedSamples(sources[i], cue.parent_path() / (std::string(name) + ".raw"));
      ASSERT_FALSE(want.empty()) << name;
      // Drops the 44-byte RIFF header of bchunk's WAV so only samples are compared.
      const std::string got = readText(cue.parent_path() / name).substr(44);
      ASSERT_GE(got.size(), want.size()) << name;
      // The track must begin with exactly the decoded samples, and every byte after them must be
      // zero: find_first_not_of returns npos both for all-zero padding and for no padding at all.
      EXPECT_TRUE(got.compare(0, want.size(), want) == 0) << name;
      EXPECT_EQ(got.find_first_not_of('\0', want.size()), std::string::npos) << name;
    }
  }

  std::unique_ptr<QAbstractItemModelTester> audioTester_;
};

TEST_F(MixedWindowTest, AMixedModeCDHasItsDataTrackFirstAndTheAudioAfterIt) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  makeWindow("Mixed CD");
  // The format flag is checked before anything is added, so it shows the document type's default.
  EXPECT_FALSE(window_->useCDXAFormat()) << "a mixed-mode disc starts without the XA form";
  writeFile(dir_.path() / "data" / "readme.txt", std::string(5000, 'r'));
  writeFile(dir_.path() / "data" / "blob.bin", patternBytes(300'000, 3));
  const std::vector<fs::path> tracks = {tone("one.wav", 4.0, 440), tone("two.flac", 4.5, 660)};
  fill({dir_.path() / "data" / "readme.txt", dir_.path() / "data" / "blob.bin"}, tracks);
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("writer"))) << sheetText().toStdString();

  fs::path iso;
  const fs::path cue = dump(*drive, "mixed", &iso);
  const std::string info =
      toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
  // Track 1 at 00:02:00, LSN 0 and of type data shows the data track comes first on the disc.
  EXPECT_NE(info.find("  1: 00:02:00  000000 data"), std::string::npos) << info;
  EXPECT_NE(info.find("mixed mode CD"), std::string::npos) << info;
  // A second session would add this REM line to the cue, so its absence means one session.
  EXPECT_EQ(readText(cue).find("REM SESSION 02"), std::string::npos) << "one session";
  // xorriso reads the files of the data track.
  const ReadBack files = readIso9660Side(iso, dir_.path() / "mixed");
  ASSERT_TRUE(files.ok) << files.said;
  EXPECT_EQ(treeDifferences(files.files, {{"readme.txt", std::string(5000, 'r')},
                                          {"blob.bin", patternBytes(300'000, 3)}}),
            "");
  // The audio starts at track 2 because track 1 holds the data.
  expectTracks(cue, 2, tracks);
}

TEST_F(MixedWindowTest, ACDExtraHasTheAudioFirstAndItsDataInASecondSession) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  makeWindow("CD Extra");
  EXPECT_TRUE(window_->useCDXAFormat()) << "a CD Extra is always written in the XA form";
  writeFile(dir_.path() / "data" / "notes.txt", std::string(3000, 'n'));
  const std::vector<fs::path> tracks = {tone("a.aiff", 4.0, 330), tone("b.wav", 4.25, 550)};
  fill({dir_.path() / "data" / "notes.txt"}, tracks);
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("writer"))) << sheetText().toStdString();

  fs::path iso;
  const fs::path cue = dump(*drive, "extra", &iso);
  const std::string info =
      toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
  // Here track 1 is audio.
  EXPECT_NE(info.find("  1: 00:02:00  000000 audio"), std::string::npos) << info;
  EXPECT_NE(info.find("CD-Plus/Extra"), std::string::npos) << info;
  // The LSN where session 2 starts is parsed from cd-info's text; stoul reads only the leading
  // digits after the fixed prefix. Track 3 follows the two audio tracks.
  const std::size_t at = info.find("session #2 starts at track  3, LSN: ");
  ASSERT_NE(at, std::string::npos) << info;
  const auto second = static_cast<std::uint32_t>(
      std::stoul(info.substr(at + std::string("session #2 starts at track  3, LSN: ").size())));
  // The ISO filesystem is read at the second session's start, where the data track lies.
  const ReadBack files = readIso9660Session(iso, dir_.path() / "extra", second);
  ASSERT_TRUE(files.ok) << files.said;
  EXPECT_EQ(treeDifferences(files.files, {{"notes.txt", std::string(3000, 'n')}}), "");
  // The audio starts at track 1.
  expectTracks(cue, 1, tracks);
}

TEST_F(MixedWindowTest, BothATreeAndTracksAndABlankCDAreNeeded) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  makeWindow("Mixed CD");
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("writer");
  // A destination is chosen first so the refusals come only from the layout's content.
  chooseDestination(ref);
  // The empty track list is named before the empty tree.
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_NE(sheetText().indexOf(Msg::gui(QStringLiteral("No Audio Tracks Selected"))), -1);
  // Each refusal sheet is ended so the next check's sheet becomes the current one.
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  std::unique_ptr<QMimeData> sound(urls({tone("t.wav", 4.0, 440)}));
  ASSERT_TRUE(window_->audioLayoutModel().dropMimeData(sound.get(), Qt::CopyAction, -1, 0, {}));
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_NE(sheetText().indexOf(Msg::gui(QStringLiteral("No Data Selected"))), -1);
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  // After both refusals the running job's reference is still zero.
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
}

TEST_F(MixedWindowTest, NeitherPaneLosesAnythingWhileTheBurnChecksReadThem) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  makeWindow("Mixed CD");
  writeFile(dir_.path() / "data" / "readme.txt", std::string(500, 'r'));
  writeFile(dir_.path() / "data" / "notes.txt", std::string(700, 'n'));
  fill({dir_.path() / "data" / "readme.txt", dir_.path() / "data" / "notes.txt"},
       {tone("one.wav", 1.0, 440), tone("two.wav", 1.0, 660)});
  DataLayoutCtlr& outline = window_->dataLayoutModel();
  AudioLayoutCtlr& tracks = window_->audioLayoutModel();
  QAbstractItemView* view = window_->dataLayoutView();
  // Selects the first file under the disc row and the first track, then asks each pane to remove
  // its selection.
  const auto removeBoth = [&] {
    view->clearSelection();
    view->selectionModel()->select(outline.index(0, 0, outline.index(0, 0)),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window_->DLremoveDataItem();
    window_->trackTable()->clearSelection();
    window_->trackTable()->selectRow(0);
    window_->ALremoveAudioTrack();
  };
  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  // While held, the burn's queued work waits and step() runs one piece at a time, so removals can
  // be tried between the check's stages.
  executor_.hold();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  // The check reads the tracks, then the tree; the sizing pass both.
  for (int stage = 0; stage < 2; ++stage) {
    removeBoth();
    EXPECT_EQ(outline.rowCount(outline.index(0, 0)), 2) << stage;
    EXPECT_EQ(tracks.trackCount(), 2) << stage;
    executor_.step();
  }
  // Releasing runs the rest; the burn options sheet must then be current, and cancelling it ends
  // the burn.
  executor_.release();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
  // Once they are done, both panes give up what is chosen.
  removeBoth();
  EXPECT_EQ(outline.rowCount(outline.index(0, 0)), 1);
  EXPECT_EQ(tracks.trackCount(), 1);
  (void)drive;
}

TEST_F(MixedWindowTest, TheLayoutFileKeepsTheTreeTheTracksAndTheFormat) {
  startDrives();
  makeWindow("Mixed CD");
  writeFile(dir_.path() / "data" / "a.txt", "alpha");
  fill({dir_.path() / "data" / "a.txt"}, {tone("t.wav", 4.0, 440)});
  // Only the title is set; the other four CD-Text fields stay empty, so the reload checks that
  // field alone.
  window_->audioLayoutModel().setTrackCdText(0, {QStringLiteral("Track"), {}, {}, {}, {}});
  LayoutFileIO saved;
  // The layout is saved, the window destroyed and a new one built from the saved file, so only
  // what the file kept survives.
  window_->saveLayout(saved);
  window_.reset();
  makeWindow("Mixed CD", &saved);
  ASSERT_TRUE(window_->lastLayoutLoaded());
  EXPECT_EQ(window_->audioLayoutModel().rowCount(), 1);
  EXPECT_EQ(window_->audioLayoutModel().trackCdText(0).title, QStringLiteral("Track"));
  DataLayoutCtlr& outline = window_->dataLayoutModel();
  const QModelIndex disc = outline.index(0, 0);
  ASSERT_EQ(outline.rowCount(disc), 1);
  EXPECT_EQ(outline.data(outline.index(0, 0, disc)).toString(), "a.txt");
  EXPECT_EQ(window_->formatType(), 512u);

  // A CD Extra layout saved with the XA form off opens with it on.
  LayoutFileIO extra = saved;
  extra.SetWriteXA(false);
  window_.reset();
  // Opening it as CD Extra turns XA back on, and saving writes it on again.
  makeWindow("CD Extra", &extra);
  EXPECT_TRUE(window_->useCDXAFormat());
  LayoutFileIO again;
  window_->saveLayout(again);
  EXPECT_TRUE(again.writeXA());
}

}  // namespace
}  // namespace quillion::test
