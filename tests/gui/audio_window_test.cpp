// SPDX-License-Identifier: GPL-2.0-or-later
// The audio CD window made as an "Audio CD" document makes it, burning headless to an
// emulated CD recorder through its buttons and sheets, with the real engine. The disc is read
// back by outside tools: cd-info for its tracks, bchunk for each track's samples against sox's
// and ffmpeg's own decode of the sources, python3 and libcdio for the CD-Text. Then its
// refusals, its bar, the CD-Text sheet and the layout file.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "burn/thread_bridge.h"
#include "documents/audio_win_ctlr.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/reaper.h"
#include "framework/sheet_host.h"
#include "layout/audio_cd_text.h"
#include "layout/audio_conversion_ctlr.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/burn_panels.h"
#include "layout/burn_preparation.h"
#include "layout/cd_text_sheet.h"
#include "lead_in_text.h"
#include "quillion/FS.h"
#include "services/zeb_utils.h"
#include "support/closing_windows.h"
#include "support/picking_panels.h"
#include "support/scripted_save_panel.h"
#include "support/sound_files.h"
#include "support/wait_for.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillion::test {
namespace {

constexpr std::size_t kBlockBytes = 2352;

class AudioWindowTest : public WindowBurnTest<AudioWinCtlr> {
 protected:
  void SetUp() override {
    for (const char* tool : {"sox", "ffmpeg", "bchunk", "cd-info", "python3"})
      if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
  }

  void startDevices() {
    startDrives();
    makeWindow();
  }

  void makeWindow(const LayoutFileIO* layout = nullptr) {
    makeLayoutWindow("Audio CD", layout);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        &window_->audioLayoutModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  fs::path tone(const std::string& name, double seconds, int frequency) {
    const fs::path path = dir_.path() / "sources" / name;
    makeTone(path, seconds, frequency);
    return path;
  }

  std::string decoded(const fs::path& source) {
    return decodedSamples(source, dir_.path() / (source.filename().string() + ".raw"));
  }

  // Drops the files on the table as the desktop would (text/uri-list, copy).
  bool dropOnTable(const std::vector<fs::path>& paths, int row = -1) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    data.setUrls(urls);
    return window_->audioLayoutModel().dropMimeData(&data, Qt::CopyAction, row, 0, {});
  }

  void selectRow(int row) {
    QTableView* table = window_->trackTable();
    table->clearSelection();
    table->selectRow(row);
  }

  fs::path dumpBinCue(emu::EmulatedDrive& drive, const std::string& name) {
    const fs::path folder = dir_.path() / name;
    fs::create_directories(folder);
    const fs::path cue = folder / "disc.cue";
    bool dumped = false;
    EXPECT_TRUE(drive.withMedium([&](emu::Medium& m) { dumped = m.dumpBinCue(cue); }));
    EXPECT_TRUE(dumped);
    return cue;
  }

  std::unique_ptr<QAbstractItemModelTester> tester_;
};

// The commands that would write the disc: RESERVE TRACK, SEND CUE SHEET, WRITE (10).
std::size_t writeCommands(const emu::EmulatedDrive& drive) {
  const auto log = drive.log();
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const auto& c) {
    return !c.cdb.empty() && (c.cdb[0] == 0x53 || c.cdb[0] == 0x5D || c.cdb[0] == 0x2A);
  }));
}

// A track list is reckoned in playing time: the drive bar says, as tracks are added, when the
// list lasts longer than the disc in the destination holds, in minutes and seconds.
// A thread of a burn's job that took the log before the run was reported finished, and writes
// its line after: the log stays open for it until the job's threads have ended, and closes
// then. (A line written into a log already closed goes into freed memory, and a stream
// buffer made there is never freed.)
struct LateLogLine {
  static inline std::FILE* log = nullptr;
  static inline std::promise<void> go;
  static void write(std::uint32_t) {
    go.get_future().wait();
    (void)std::fputs("\r?? a line after the end\r", log);
  }
};

TEST_F(AudioWindowTest, TheBurnLogClosesOnlyOnceTheJobsThreadsHaveEnded) {
  (void)plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  ASSERT_TRUE(dropOnTable({tone("one.wav", 4.0, 440)}));
  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  BP_RuntimeSharedData* shared = window_->runningJob().runTimeSharedData;
  ASSERT_NE(shared, nullptr);
  LateLogLine::log = shared->logFile.load();
  ASSERT_NE(LateLogLine::log, nullptr);
  LateLogLine::go = {};
  const int fd = ::fileno(LateLogLine::log);
  struct stat opened {};
  ASSERT_EQ(::fstat(fd, &opened), 0);
  ASSERT_EQ(TC_ThreadCreateCB(kBP_ReaderThread, &LateLogLine::write, shared, 0), 1);
  ASSERT_TRUE(waitFor([&] {
    timers_.advance(std::chrono::milliseconds(200));
    return window_->sheets().currentSheet() == window_->alertSheet()->dialog.get();
  }));
  EXPECT_EQ(window_->runningJob().logRef, nullptr) << "the window is done with the log";
  struct stat now {};
  EXPECT_EQ(::fstat(fd, &now), 0) << "still open for the thread: " << std::strerror(errno);
  EXPECT_EQ(now.st_ino, opened.st_ino);
  EXPECT_EQ(now.st_dev, opened.st_dev);
  LateLogLine::go.set_value();
  window_->alertSheet()->ASOkButton->click();
  window_->jobReaper().finish();
  // The result's OK hands the log's append to the burn log to the process's reaper, which
  // opens the same file: let it end, so that the number looked at below is not its own.
  processReaper().finish();
  struct stat closed {};
  EXPECT_TRUE(::fstat(fd, &closed) != 0 || closed.st_ino != opened.st_ino)
      << "closed once the thread has ended";
}

TEST_F(AudioWindowTest, ATrackListLongerThanTheDiscIsWarnedOfInPlayingTime) {
  plugBlank("SHORT", "cd-writer", 0x09, 600);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("SHORT");
  chooseDestination(ref);
  // The disc's room in seconds of sound, 75 blocks each: between one track and two.
  const std::uint64_t freeSeconds = devices_->DDI_getFreeSpace(ref) / 2048 / 75;
  ASSERT_GE(freeSeconds, 6u);
  ASSERT_LT(freeSeconds, 12u);
  QLabel* warning = window_->driveBar()->layoutCapacityField;
  ASSERT_NE(warning, nullptr);
  ASSERT_TRUE(dropOnTable({tone("one.wav", 4.0, 440)}));
  EXPECT_FALSE(warning->isVisibleTo(window_->window())) << "4 seconds and a 2 second pause fit";
  ASSERT_TRUE(dropOnTable({tone("two.wav", 4.0, 660)}));
  ASSERT_EQ(window_->audioLayoutBar()->totalTimeField->text(), "0:12");
  ASSERT_TRUE(warning->isVisibleTo(window_->window())) << "12 seconds on a shorter disc";
  // The layout needs what the burn writes in the disc's room: the first pause lies before it.
  EXPECT_EQ(warning->text().toStdString(),
            cfmt(Msg::gui(QStringLiteral("Layout Exceeds Disc")), QStringLiteral("0:10"),
                 QStringLiteral("0:%1").arg(freeSeconds, 2, 10, QLatin1Char('0')))
                .toStdString());
  selectRow(1);
  window_->ALremoveAudioTrack();
  ASSERT_EQ(window_->audioLayoutBar()->totalTimeField->text(), "0:06");
  EXPECT_FALSE(warning->isVisibleTo(window_->window())) << "the list fits again";
}

// A list whose first pause alone is past the disc's room: that pause lies before the disc's
// first address, so the burn writes it all, and the drive bar does not say it will not fit.
TEST_F(AudioWindowTest, AListThatFitsButForItsFirstPauseIsNotWarnedOfAndBurnsWhole) {
  auto drive = plugBlank("SHORT", "cd-writer", 0x09, 1'000);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("SHORT");
  // Two tracks of 4 seconds with their run-outs and the second's pause: 754 blocks.
  loadBlankWithFree(*drive, "SHORT", 0x09, ref, 754);
  chooseDestination(ref);
  QLabel* warning = window_->driveBar()->layoutCapacityField;
  ASSERT_TRUE(dropOnTable({tone("one.wav", 4.0, 440), tone("two.wav", 4.0, 660)}));
  ASSERT_EQ(window_->audioLayoutBar()->totalTimeField->text(), "0:12");
  EXPECT_FALSE(warning->isVisibleTo(window_->window())) << warning->text().toStdString();
  ASSERT_TRUE(burnToDrive(ref)) << sheetText().toStdString();
}

// The room of a blank CD is told as a track list is counted, in playing time: the drive bar
// gives the disc's free time, and a list that lasts longer is refused with both times, the
// drive's name and what to do; nothing is written.
TEST_F(AudioWindowTest, TheRoomOfTheDiscIsToldInPlayingTime) {
  auto drive = plugBlank("SHORT", "cd-writer", 0x09, 600);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("SHORT");
  chooseDestination(ref);
  const std::uint64_t freeBlocks = devices_->DDI_getFreeSpace(ref) / 2048;
  const QString freeTime = QStringLiteral("0:%1").arg(freeBlocks / 75, 2, 10, QLatin1Char('0'));
  EXPECT_EQ(window_->driveBar()->layoutDiscTypeField->text(),
            cfmt(QStringLiteral("%@ %@"), Msg::gui(QStringLiteral("Free")), freeTime));
  ASSERT_TRUE(dropOnTable({tone("one.wav", 4.0, 440), tone("two.wav", 4.0, 660)}));
  (void)window_->BSburnDisc();
  const QString shown = sheetText();
  EXPECT_TRUE(shown.contains(Msg::gui(QStringLiteral("Not Enough Space In Destination"))))
      << shown.toStdString();
  const QString pattern =
      QRegularExpression::escape(cfmt(Msg::gui(QStringLiteral("Layout Needs Disc Time")),
                                      QStringLiteral("LASTS"), devices_->titleOfDrive(ref, true),
                                      freeTime))
          .replace(QStringLiteral("LASTS"), QStringLiteral("(\\d+):(\\d\\d)"));
  const QRegularExpressionMatch m = QRegularExpression(pattern).match(shown);
  ASSERT_TRUE(m.hasMatch()) << shown.toStdString();
  EXPECT_GE(m.captured(1).toInt() * 60 + m.captured(2).toInt(), 10)
      << "two tracks and their pauses";
  if (QDialog* sheet = window_->sheets().currentSheet()) window_->sheets().endSheet(sheet, 0);
  const auto log = drive->log();
  EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                           [](const auto& c) { return !c.cdb.empty() && c.cdb[0] == 0x2A; }));
}

// However narrow the drive bar, the disc's line shows whole, "Free" and the figure with it,
// and "- Closed": a long drive name is what gives way.
TEST_F(AudioWindowTest, TheDiscLineShowsWholeInANarrowDriveBar) {
  QWidget host;
  std::unique_ptr<DriveBar> bar = DriveBar::build(&host);
  auto* layout = new QVBoxLayout(&host);
  layout->addWidget(bar->box);
  bar->layoutDstDriveButton->addItem(
      QStringLiteral("1. QUILLION DVD-RW RECORDER WITH A LONG NAME (USB)"));
  host.show();
  for (const QString& line : {QStringLiteral("DVD-RW Blank Disc, Free 4.4 GB"),
                             QStringLiteral("Data Disc, Used 612.4 MB - Closed Disc")}) {
    bar->layoutDiscTypeField->setText(line);
    host.resize(1, host.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->layoutDiscTypeField->shownText(), line)
        << "in " << bar->layoutDiscTypeField->width() << " pixels";
  }
}

TEST_F(AudioWindowTest, AnAudioCDIsBurnedFromItsWindowWithPausesAndCDText) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  // Every sample as its source has it: no balancing.
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("writer");
  // A WAV, a FLAC and an AIFF whose length is no whole number of blocks; none shorter than
  // the four seconds a CD track lasts at least.
  const fs::path wav = tone("one.wav", 4.0, 440);
  const fs::path flac = tone("two.flac", 5.0, 660);
  const fs::path aiff = tone("three.aiff", 4.5, 880);
  ASSERT_TRUE(dropOnTable({wav, aiff}));
  ASSERT_TRUE(dropOnTable({flac}, 1));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(window_->audioLayoutBar()->numAudioTracksField->text(), "3");
  // The pause before the third track, from its pop-up cell.
  ASSERT_TRUE(model.setData(model.index(2, AudioLayoutCtlr::kPauseColumn), 4));
  EXPECT_EQ(window_->audioLayoutBar()->totalTimeField->text(), "0:21")
      << "4 + 5 + 4 seconds of sound (whole seconds each) and 2 + 2 + 4 of pauses";

  // CD-Text through the sheet: the disc, then the first two tracks.
  selectRow(0);
  window_->editCdText();
  CdTextSheet* sheet = window_->cdTextSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), sheet->dialog());
  EXPECT_EQ(sheet->CDTTabView->currentIndex(), CdTextSheet::kTrackTab);
  sheet->trackFields[CdTextSheet::kTitle]->setText(QStringLiteral("Opening"));
  sheet->trackFields[CdTextSheet::kPerformer]->setText(QStringLiteral("First Band"));
  sheet->CDTNextTrackButton->click();
  sheet->trackFields[CdTextSheet::kTitle]->setText(QStringLiteral("Middle"));
  sheet->CDTPreviousTrackButton->click();
  sheet->CDTPreviousTrackButton->click();
  ASSERT_EQ(sheet->CDTTabView->currentIndex(), CdTextSheet::kDiscTab);
  sheet->discFields[CdTextSheet::kTitle]->setText(QStringLiteral("Quillion Tones"));
  sheet->discFields[CdTextSheet::kPerformer]->setText(QStringLiteral("Various"));
  sheet->CDTOKButton->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(model.data(model.index(1, AudioLayoutCtlr::kTitleColumn)).toString(), "Middle");
  EXPECT_EQ(window_->audioLayoutBar()->audioTitleField->text(), "Various - Quillion Tones");

  ASSERT_TRUE(burnToDrive(ref)) << sheetText().toStdString();
  EXPECT_TRUE(window_->optionsState().useCDText);

  // cd-info: three audio tracks, each starting where the one before and its pause end.
  const fs::path cue = dumpBinCue(*drive, "dump");
  const std::string info =
      toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
  const auto blocksOf = [](double seconds) {
    return static_cast<std::uint32_t>((seconds * 44'100 * 4 + kBlockBytes - 1) / kBlockBytes);
  };
  const std::uint32_t two = blocksOf(4.0) + 150, three = two + blocksOf(5.0) + 300;
  const std::uint32_t leadout = three + blocksOf(4.5);
  char line[64];
  std::snprintf(line, sizeof line, "%06u audio", two);
  EXPECT_NE(info.find(line), std::string::npos) << info;
  std::snprintf(line, sizeof line, "%06u audio", three);
  EXPECT_NE(info.find(line), std::string::npos) << info;
  std::snprintf(line, sizeof line, "%06u leadout", leadout);
  EXPECT_NE(info.find(line), std::string::npos) << info;
  EXPECT_EQ(info.find("  4: "), std::string::npos) << info;

  // bchunk: each track is its source's samples as ffmpeg decodes them, then silence.
  fs::path bin = cue;
  bin.replace_extension(".bin");
  const ToolResult split = runTool({"bchunk", "-w", bin.string(), cue.string(), "trk"},
                                   ToolOptions{cue.parent_path()});
  ASSERT_EQ(split.exitCode, 0) << split.output;
  const fs::path sources[] = {wav, flac, aiff};
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "trk%02d.wav", i + 1);
    const std::string samples = readText(cue.parent_path() / name).substr(44);
    const std::string want = decoded(sources[i]);
    ASSERT_FALSE(want.empty()) << name;
    ASSERT_GE(samples.size(), want.size()) << name;
    EXPECT_TRUE(samples.compare(0, want.size(), want) == 0) << name;
    EXPECT_EQ(samples.find_first_not_of('\0', want.size()), std::string::npos)
        << name << ": only silence after the source";
  }

  // The lead-in's CD-Text: CRCs hold, libcdio reads the texts typed into the sheet.
  const std::vector<std::uint8_t> packs =
      firstPackCycle(readFile(env_.folder() / "writer.medium" / "leadin-cdtext.raw"));
  ASSERT_FALSE(packs.empty());
  writeFile(dir_.path() / "leadin.cdt", packs);
  EXPECT_EQ(crcCheck(dir_.path() / "leadin.cdt"), "ok\n");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 0), "Quillion Tones");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kPerformer, 0), "Various");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 1), "Opening");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kPerformer, 1), "First Band");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 2), "Middle");

  window_->alertSheet()->ASOkButton->click();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
}

// Once one text exists, every other text of the disc and of each track is written as "-";
// the layout itself keeps its empty texts.
TEST_F(AudioWindowTest, EveryEmptyTextIsWrittenAsADashOnceOneTextExists) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  ASSERT_TRUE(dropOnTable({tone("one.wav", 4.0, 440), tone("two.wav", 4.0, 550)}));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  model.setTrackCdText(1, {QStringLiteral("Only Title"), {}, {}, {}, {}});
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("writer"))) << sheetText().toStdString();
  EXPECT_TRUE(window_->optionsState().useCDText);

  const std::vector<std::uint8_t> packs =
      firstPackCycle(readFile(env_.folder() / "writer.medium" / "leadin-cdtext.raw"));
  ASSERT_FALSE(packs.empty());
  writeFile(dir_.path() / "leadin.cdt", packs);
  EXPECT_EQ(crcCheck(dir_.path() / "leadin.cdt"), "ok\n");
  for (int track = 0; track <= 2; ++track) {
    for (const CdTextKind kind :
         {CdTextKind::kTitle, CdTextKind::kPerformer, CdTextKind::kSongwriter,
          CdTextKind::kComposer, CdTextKind::kArranger}) {
      const bool typed = track == 2 && kind == CdTextKind::kTitle;
      EXPECT_EQ(decodedCdText(packs, kind, track), typed ? "Only Title" : "-")
          << "track " << track << ", kind " << static_cast<int>(kind);
    }
  }
  // What the user typed is what the layout holds and saves.
  EXPECT_EQ(model.trackCdText(0), CdTextFields{});
  EXPECT_EQ(model.trackCdText(1), (CdTextFields{QStringLiteral("Only Title"), {}, {}, {}, {}}));
  EXPECT_EQ(cdTextFieldsOf(model.discCdText()), CdTextFields{});
  window_->alertSheet()->ASOkButton->click();
}

// "Disc at once" unticked under the user's own settings takes the CD-Text with it, and the
// sheet says that the CD-Text will not be written; ticking "Recommended Settings" again brings
// its settings back, written at once with the CD-Text, both switches greyed, and the disc is
// burned so: a cue sheet sent, the CD-Text in its lead-in.
TEST_F(AudioWindowTest, RecommendedSettingsTickedAgainWriteAtOnceWithTheCDText) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  ASSERT_TRUE(dropOnTable({tone("one.wav", 4.0, 440), tone("two.wav", 4.0, 550)}));
  window_->audioLayoutModel().setTrackCdText(0, {QStringLiteral("Kept Title"), {}, {}, {}, {}});
  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  BurnOptionsSheet* options = window_->burnOptionSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), options->dialog.get()) << sheetText().toStdString();
  QDialog* sheet = options->dialog.get();
  const auto noticeShown = [&] { return options->BScdTextNotice->isVisibleTo(sheet); };
  EXPECT_FALSE(noticeShown());

  options->BSsmartSwitch->click();
  ASSERT_FALSE(options->BSsmartSwitch->isChecked());
  ASSERT_TRUE(options->BSsaoSwitch->isEnabled());
  options->BSsaoSwitch->click();
  ASSERT_FALSE(options->BSsaoSwitch->isChecked());
  EXPECT_FALSE(options->BScdTextSwitch->isChecked()) << "no CD-Text track at once";
  EXPECT_FALSE(window_->optionsState().useCDText);
  EXPECT_TRUE(noticeShown()) << "the CD-Text goes with no word";
  EXPECT_EQ(options->BScdTextNotice->text(),
            Msg::gui(QStringLiteral("CD-Text Not Written Notice")));

  options->BSsmartSwitch->click();
  ASSERT_TRUE(options->BSsmartSwitch->isChecked());
  EXPECT_TRUE(options->BSsaoSwitch->isChecked()) << "the recommended settings write at once";
  EXPECT_FALSE(options->BSsaoSwitch->isEnabled());
  EXPECT_TRUE(options->BScdTextSwitch->isChecked());
  EXPECT_FALSE(options->BScdTextSwitch->isEnabled());
  EXPECT_TRUE(window_->optionsState().useSAO);
  EXPECT_TRUE(window_->optionsState().useCDText);
  EXPECT_FALSE(noticeShown());

  ASSERT_TRUE(burnFromOptionsSheet()) << sheetText().toStdString();
  const auto log = drive->log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& c) {
    return !c.cdb.empty() && c.cdb[0] == 0x5D && c.status == 0;
  })) << "written at once from a cue sheet";
  const std::vector<std::uint8_t> packs =
      firstPackCycle(readFile(env_.folder() / "writer.medium" / "leadin-cdtext.raw"));
  ASSERT_FALSE(packs.empty()) << "no CD-Text in the lead-in";
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 1), "Kept Title");
  window_->alertSheet()->ASOkButton->click();
}

// Sound that became shorter after it was added: the first file saved again 1.7 of its six
// seconds long, the second cut under its four-second header to three. Each track goes on the
// disc as long as its file is now (cd-info reads the tracks' starts), and the result and the
// burn log name both with their lengths, the second as damaged; the rows show the length the
// disc has.
TEST_F(AudioWindowTest, SoundShorterThanWhenAddedIsBurnedAsItIsAndNamed) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  const fs::path resaved = tone("resaved.wav", 6.0, 440);
  const fs::path cut = tone("cut.wav", 4.0, 660);
  ASSERT_TRUE(dropOnTable({resaved, cut}));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  const QModelIndex length = model.index(0, AudioLayoutCtlr::kLengthColumn);
  ASSERT_EQ(length.data().toString(), "0:06");
  makeTone(resaved, 1.7, 440);
  fs::resize_file(cut, fs::file_size(cut) - 44'100 * 4);

  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_TRUE(burnAnsweringShorterSound("Burn As It Is Now")) << sheetText().toStdString();
  const QString text = sheetText();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("Sound Not As Laid Out"))))
      << text.toStdString();
  const QString resavedLine = cfmt(Msg::gui(QStringLiteral("Track Shorter Than Added")), 1,
                                   QString::fromStdString(resaved.string()),
                                   QStringLiteral("0:06.0"), QStringLiteral("0:01.7"));
  const QString damagedLine =
      cfmt(Msg::gui(QStringLiteral("Sound File Damaged")), QString::fromStdString(cut.string()),
           QStringLiteral("0:04.0"), QStringLiteral("0:03.0"));
  EXPECT_TRUE(text.contains(resavedLine)) << text.toStdString();
  EXPECT_TRUE(text.contains(damagedLine)) << text.toStdString();
  EXPECT_EQ(length.data().toString(), cfmt(Msg::gui(QStringLiteral("Track Padded Length")),
                                           QStringLiteral("0:01"), QStringLiteral("0:04")));
  EXPECT_EQ(window_->audioLayoutBar()->totalTimeField->text(), "0:12")
      << "two tracks padded to 4 seconds and their pauses of 2";

  // Both tracks are padded to the four seconds a CD track lasts at least.
  const fs::path cue = dumpBinCue(*drive, "dump");
  const std::string info =
      toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
  EXPECT_NE(info.find("000450 audio"), std::string::npos) << info;
  EXPECT_NE(info.find("000750 leadout"), std::string::npos) << info;
  window_->alertSheet()->ASOkButton->click();
  const std::string log = burnLogText().toStdString();
  EXPECT_NE(log.find("Track 1 is shorter than when it was added, laid out as long as it is now: " +
                     resaved.string() + " (0:06.00 when added, 0:01.70 now)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Damaged audio file, its header promises more sound than it holds: " +
                     cut.string() + " (0:04.00 promised, 0:03.00 held)"),
            std::string::npos)
      << log;
}

// After a burn whose sound was shorter than the layout showed, the next burn of the same
// tracks, each as long as the layout now shows it, is headed as any burn without errors.
TEST_F(AudioWindowTest, TheBurnAfterOneWithShorterSoundIsNotHeadedShorter) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  const fs::path resaved = tone("resaved.wav", 6.0, 440);
  const fs::path cut = tone("cut.wav", 5.0, 660);
  ASSERT_TRUE(dropOnTable({resaved, cut}));
  makeTone(resaved, 4.5, 440);
  fs::resize_file(cut, fs::file_size(cut) - 44'100 * 4);
  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_TRUE(burnAnsweringShorterSound("Burn As It Is Now")) << sheetText().toStdString();
  EXPECT_EQ(window_->alertSheet()->ASErrorTitleField->text(),
            Msg::gui(QStringLiteral("Sound Not As Laid Out")));
  window_->alertSheet()->ASOkButton->click();
  // The written disc goes out on a worker before the next one goes in.
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); }));

  drive->load(env_.blankDisc("second", 0x09, kCdBlocks));
  devices_->refreshDiscStateNow(0, true);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  ASSERT_TRUE(burnFromOptionsSheet()) << sheetText().toStdString();
  EXPECT_EQ(window_->alertSheet()->ASErrorTitleField->text(), Msg::gui(QStringLiteral("No Errors")))
      << sheetText().toStdString();
  EXPECT_FALSE(sheetText().contains(Msg::gui(QStringLiteral("Sound Not As Laid Out"))))
      << sheetText().toStdString();
  window_->alertSheet()->ASOkButton->click();
}

// Burn Disc readies the job off the window, and starts it there: the progress sheet shows at
// once, saying what it prepares, while nothing reaches the drive. A track whose file became shorter
// after it was added is then asked about with both lengths, before the first write; a track that
// kept its length is not named. Return at the question (Cancel is its default), or Cancel while
// the job is readied, writes nothing and leaves the blank disc in the drive, and the result tells
// of no disc part written; "Burn As It Is Now" writes the track as the file is now, padded to four
// seconds, read back by cd-info.
TEST_F(AudioWindowTest, BurnDiscIsReadiedOffTheWindowAndShorterSoundAskedAboutBeforeWriting) {
  enum class Answer { kCancelWhileReadied, kCancelAtQuestion, kBurnAsItIsNow };
  struct Case {
    const char* drive;
    Answer answer;
  };
  const Case cases[] = {{"readied", Answer::kCancelWhileReadied},
                        {"asked", Answer::kCancelAtQuestion},
                        {"burned", Answer::kBurnAsItIsNow}};
  std::map<std::string, std::shared_ptr<emu::EmulatedDrive>> drives;
  for (const Case& c : cases) drives[c.drive] = plugBlank(c.drive, "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDrives();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    window_.reset();
    makeWindow();
    const fs::path resaved = tone(std::string(c.drive) + "-resaved.wav", 6.0, 440);
    const fs::path kept = tone(std::string(c.drive) + "-kept.wav", 5.0, 660);
    ASSERT_TRUE(dropOnTable({resaved, kept}));
    makeTone(resaved, 1.7, 440);
    emu::EmulatedDrive& drive = *drives[c.drive];
    chooseDestination(emu::DeviceEnvironment::refOf(c.drive));
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());

    executor_.hold();
    window_->burnOptionSheet()->BSburnDiscButton->click();
    ProgressSheet& progress = *window_->progressSheet();
    ASSERT_EQ(window_->sheets().currentSheet(), progress.dialog.get()) << sheetText().toStdString();
    EXPECT_EQ(progress.PSburnModeField->text(),
              cfmt(Msg::gui(QStringLiteral("Phase Preparing Sound")), 2));
    EXPECT_TRUE(window_->isReadyingRun());
    EXPECT_EQ(writeCommands(drive), 0u);
    if (c.answer == Answer::kCancelWhileReadied) {
      progress.PSburnProgressCancelButton->click();
      executor_.release();
    } else {
      executor_.release();
      QMessageBox* question = shorterSoundQuestion();
      ASSERT_NE(question, nullptr) << sheetText().toStdString();
      const QString line = cfmt(Msg::gui(QStringLiteral("Track Shorter Now")), 1,
                                QString::fromStdString(resaved.string()), QStringLiteral("0:06.0"),
                                QStringLiteral("0:01.7"));
      EXPECT_TRUE(question->informativeText().contains(line))
          << question->informativeText().toStdString();
      EXPECT_FALSE(question->informativeText().contains(QString::fromStdString(kept.string())));
      EXPECT_EQ(question->defaultButton(), shorterSoundButton("Cancel"))
          << "a stray Return spends no disc on sound nobody has heard";
      EXPECT_EQ(writeCommands(drive), 0u) << "asked before the first write";
      const bool burn = c.answer == Answer::kBurnAsItIsNow;
      if (burn) {
        QAbstractButton* answer = shorterSoundButton("Burn As It Is Now");
        ASSERT_NE(answer, nullptr);
        executor_.hold();
        answer->click();
      } else {
        // The question is answered by Return alone.
        QTest::keyClick(question, Qt::Key_Return);
      }
      if (burn) {
        ASSERT_EQ(window_->sheets().currentSheet(), progress.dialog.get());
        EXPECT_EQ(JobThreads::countsOf(window_->runningJob().runTimeSharedData).readers, 0u)
            << "the run is started off the window";
        executor_.release();
        JobThreads::joinAll(window_->runningJob().runTimeSharedData);
        timers_.advance(std::chrono::milliseconds(200));
      }
    }
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
        << sheetText().toStdString();
    if (c.answer != Answer::kBurnAsItIsNow) {
      EXPECT_EQ(window_->runningJob().lastResult, kResultCancelled);
      const QString text = sheetText();
      EXPECT_FALSE(text.contains(Msg::gui(QStringLiteral("Write-Once Disc Cancelled"))))
          << text.toStdString();
      EXPECT_FALSE(text.contains(Msg::gui(QStringLiteral("Sound Not As Laid Out"))))
          << text.toStdString();
      window_->alertSheet()->ASOkButton->click();
      EXPECT_EQ(writeCommands(drive), 0u);
      EXPECT_FALSE(drive.trayOpen()) << "the disc stays in the drive";
      continue;
    }
    EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
    const fs::path cue = dumpBinCue(drive, c.drive);
    const std::string info =
        toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
    EXPECT_NE(info.find("000450 audio"), std::string::npos) << info;
    EXPECT_NE(info.find("000825 leadout"), std::string::npos) << info;
    window_->alertSheet()->ASOkButton->click();
  }
}

// WAVs of 16-bit, 24-bit and float samples, each cut to 400,000 bytes after it was added (the
// 24-bit and float ones between two sample frames): Burn asks about all three with both
// lengths, and burnt as they are now the disc is complete, no file called failed, each track
// the four seconds a track lasts at least (cd-info reads them), the result naming each as
// shorter than when it was added.
TEST_F(AudioWindowTest, WavsOfAnySamplesCutAfterAddingAreBurntAsTheyAreWithSuccess) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  struct Case {
    const char* file;
    std::vector<std::string> samples;  // sox's options
  };
  const Case cases[] = {{"cut16.wav", {"-b", "16"}},
                        {"cut24.wav", {"-b", "24"}},
                        {"cutfloat.wav", {"-e", "floating-point", "-b", "32"}}};
  std::vector<fs::path> sources;
  for (const Case& c : cases) {
    sources.push_back(dir_.path() / c.file);
    std::vector<std::string> argv = {"sox", "-D", "-n", "-r", "44100", "-c", "2"};
    argv.insert(argv.end(), c.samples.begin(), c.samples.end());
    argv.insert(argv.end(), {sources.back().string(), "synth", "5", "sine", "440", "vol", "0.5"});
    ASSERT_EQ(runTool(argv).exitCode, 0) << c.file;
  }
  ASSERT_TRUE(dropOnTable(sources));
  for (const fs::path& source : sources) fs::resize_file(source, 400'000);

  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  window_->burnOptionSheet()->BSburnDiscButton->click();
  QMessageBox* question = shorterSoundQuestion();
  ASSERT_NE(question, nullptr) << sheetText().toStdString();
  for (std::size_t i = 0; i < sources.size(); ++i)
    EXPECT_TRUE(question->informativeText().contains(
        cfmt(Msg::gui(QStringLiteral("Track Shorter Now")), static_cast<int>(i + 1),
             QString::fromStdString(sources[i].string()), QStringLiteral("0:05.0"),
             QString(kMark))
            .section(kMark, 0, 0)))
        << question->informativeText().toStdString();
  QAbstractButton* burn = shorterSoundButton("Burn As It Is Now");
  ASSERT_NE(burn, nullptr);
  burn->click();
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(std::chrono::milliseconds(200));
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  const QString text = sheetText();
  EXPECT_FALSE(text.contains(Msg::engineError(kErrFileAccess))) << text.toStdString();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("Sound Not As Laid Out"))))
      << text.toStdString();
  for (std::size_t i = 0; i < sources.size(); ++i)
    EXPECT_TRUE(
        text.contains(cfmt(Msg::gui(QStringLiteral("Track Shorter Than Added")),
                           static_cast<int>(i + 1), QString::fromStdString(sources[i].string()),
                           QStringLiteral("0:05.0"), QString(kMark))
                          .section(kMark, 0, 0)))
        << text.toStdString();
  const fs::path cue = dumpBinCue(*drive, "cut");
  const std::string info =
      toolOutput({"cd-info", "--no-device-info", "--no-cddb", "--cue-file", cue.string()});
  EXPECT_NE(info.find("000450 audio"), std::string::npos) << info;
  EXPECT_NE(info.find("000900 audio"), std::string::npos) << info;
  EXPECT_NE(info.find("001200 leadout"), std::string::npos) << info;
  window_->alertSheet()->ASOkButton->click();
  const std::string log = burnLogText().toStdString();
  EXPECT_EQ(log.find("Audio data missing"), std::string::npos) << log;
}

// A disc burned with pauses of 0, 10 and 1 seconds and CD-Text left partly empty (written as
// dashes) is read back from the drive by "Add From Audio CD" as it was laid out: the pauses
// the disc has, and empty texts where the disc holds only a dash.
TEST_F(AudioWindowTest, ABurnedDiscReadsBackWithItsPausesAndWithoutTheDashes) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("writer");
  ASSERT_TRUE(dropOnTable({tone("a.wav", 4.0, 440), tone("b.wav", 4.0, 550),
                           tone("c.wav", 4.0, 660), tone("d.wav", 4.0, 770)}));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  const int pauses[] = {2, 0, 10, 1};
  for (int row = 1; row < 4; ++row)
    ASSERT_TRUE(model.setData(model.index(row, AudioLayoutCtlr::kPauseColumn), pauses[row]));
  model.setDiscCdText({QStringLiteral("Read Back"), {}, {}, {}, {}});
  model.setTrackCdText(0, {QStringLiteral("First"), {}, {}, {}, {}});
  model.setTrackCdText(2, {QStringLiteral("Third"), QStringLiteral("Band"), {}, {}, {}});
  ASSERT_TRUE(burnToDrive(ref)) << sheetText().toStdString();
  const std::vector<std::uint8_t> packs =
      firstPackCycle(readFile(env_.folder() / "writer.medium" / "leadin-cdtext.raw"));
  ASSERT_EQ(decodedCdText(packs, CdTextKind::kTitle, 2), "-") << "the disc holds the dashes";
  window_->alertSheet()->ASOkButton->click();
  ASSERT_TRUE(waitFor([&] { return !devices_->ejecting(); })) << "the tray moves on a worker";

  // The burned disc, which came out of the drive, goes back in; a new layout takes its
  // tracks from the drive.
  window_.reset();
  std::optional<emu::Medium> burned = drive->unload();
  ASSERT_TRUE(burned);
  drive->load(std::move(*burned));
  devices_->refreshDiscStateNow(0, true);
  makeWindow();
  window_->audioLayoutBar()->addFromAudioCDButton->click();
  AudioCDTracksSheet* sheet = window_->audioCDTracksSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), sheet->dialog.get()) << sheetText().toStdString();
  ASSERT_EQ(sheet->trackList->count(), 4);
  sheet->addButton->click();
  AudioLayoutCtlr& read = window_->audioLayoutModel();
  ASSERT_TRUE(waitFor([&] { return read.rowCount() == 4 && !read.copiesRunning(); },
                      std::chrono::seconds(60)));

  EXPECT_EQ(read.index(0, AudioLayoutCtlr::kTitleColumn).data().toString(), "First");
  EXPECT_EQ(read.index(1, AudioLayoutCtlr::kTitleColumn).data().toString(),
            AudioLayoutCtlr::cdTrackTitle(2));
  EXPECT_EQ(read.index(2, AudioLayoutCtlr::kTitleColumn).data().toString(), "Third");
  EXPECT_EQ(read.trackCdText(1), CdTextFields{});
  EXPECT_EQ(read.trackCdText(2), (CdTextFields{QStringLiteral("Third"), QStringLiteral("Band"), {}, {}, {}}));
  EXPECT_EQ(read.trackCdText(3), CdTextFields{});
  EXPECT_EQ(cdTextFieldsOf(read.discCdText()), (CdTextFields{QStringLiteral("Read Back"), {}, {}, {}, {}}));
  EXPECT_EQ(window_->audioLayoutBar()->audioTitleField->text(), "Read Back");
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(GetPauseLength(read.nodeAtRow(row)), pauses[row]);
    EXPECT_EQ(read.index(row, AudioLayoutCtlr::kPauseColumn).data().toInt(), pauses[row]);
  }
}

// Pressing the options sheet's burn button with CD-Text the disc cannot carry: the burn stops
// there with a sheet, no job is made and nothing reaches the disc; the drive is free again.
class CdTextRefusalTest : public AudioWindowTest {
 protected:
  QString refusedBurn(std::uint32_t ref) {
    chooseDestination(ref);
    EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    BurnOptionsSheet* options = window_->burnOptionSheet();
    EXPECT_EQ(window_->sheets().currentSheet(), options->dialog.get());
    options->BSburnDiscButton->click();
    EXPECT_NE(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
    const QString text = sheetText();
    window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
    return text;
  }

  std::vector<std::uint8_t> leadInPacks() {
    return firstPackCycle(readFile(env_.folder() / "writer.medium" / "leadin-cdtext.raw"));
  }
};

// 24 tracks with 159-character titles and performers need far more packs than the 253 of a
// CD-Text block. The burn is refused naming the limit and the texts that spill; shortened, the
// same layout burns with every text.
TEST_F(CdTextRefusalTest, CDTextPastOneBlockIsRefusedNamingTheTextsThatDoNotFit) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("writer");
  ASSERT_TRUE(dropOnTable(std::vector<fs::path>(24, tone("one.wav", 4.0, 440))));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  ASSERT_EQ(model.rowCount(), 24);
  const QString title(159, QLatin1Char('t')), performer(159, QLatin1Char('p'));
  for (int row = 0; row < 24; ++row) model.setTrackCdText(row, {title, performer, {}, {}, {}});

  const QString text = refusedBurn(ref);
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("CD-Text Does Not Fit")))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("253"))) << text.toStdString();
  // The titles fit up to track 18; the performers start past the block.
  EXPECT_TRUE(text.contains(cfmt(Msg::gui(QStringLiteral("CD-Text Kind From Track")),
                                 Msg::gui(QStringLiteral("Title")), 19)))
      << text.toStdString();
  // Nobody typed a performer for the disc: the performers spill from the first track on.
  EXPECT_TRUE(text.contains(cfmt(Msg::gui(QStringLiteral("CD-Text Kind From Track")),
                                 Msg::gui(QStringLiteral("Performer")), 1)))
      << text.toStdString();
  // The kinds left empty hold only dashes: they are no texts of the user's to name.
  for (const char* kind : {"Song Writer", "Composer", "Arranger"})
    EXPECT_FALSE(text.contains(Msg::gui(QString::fromLatin1(kind)))) << kind << " in " << text.toStdString();
  EXPECT_FALSE(fs::exists(env_.folder() / "writer.medium" / "leadin-cdtext.raw"));
  EXPECT_TRUE(drive->withMedium([](emu::Medium& m) { EXPECT_TRUE(m.tracks().empty()); }));
  EXPECT_EQ(model.trackCdText(0).songWriter, "") << "the dashes went with the refusal";

  for (int row = 0; row < 24; ++row)
    model.setTrackCdText(row, {QStringLiteral("T%1").arg(row + 1), QStringLiteral("P"), {}, {}, {}});
  ASSERT_TRUE(burnToDrive(ref)) << sheetText().toStdString();
  const std::vector<std::uint8_t> packs = leadInPacks();
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 24), "T24");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kPerformer, 24), "P");
  window_->alertSheet()->ASOkButton->click();
}

// Titles that fit the block with the empty texts, but not with a dash in each: the disc is
// burned with every title and without the dashes, rather than refused for texts nobody typed.
TEST_F(CdTextRefusalTest, WhenOnlyTheDashesWouldNotFitTheDiscGoesWithoutThem) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  ASSERT_TRUE(dropOnTable(std::vector<fs::path>(24, tone("one.wav", 4.0, 440))));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  // 24 titles of 118 characters take 239 packs; the four empty kinds 3 packs each, or 5 each
  // as dashes: 251 packs of the 253 without the dashes, 259 with them.
  const QString title(118, QLatin1Char('t'));
  for (int row = 0; row < 24; ++row) model.setTrackCdText(row, {title, {}, {}, {}, {}});
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("writer"))) << sheetText().toStdString();
  const std::vector<std::uint8_t> packs = leadInPacks();
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 24), title.toStdString());
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 0), "");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kSongwriter, 1), "");
  EXPECT_EQ(model.trackCdText(0).title, title);
  window_->alertSheet()->ASOkButton->click();
}

// "Café" reaches the disc as ISO 8859-1 under a block that declares it, so players and
// libcdio show it as typed; a character ISO 8859-1 has no place for stops the burn first,
// named with the text it stands in.
TEST_F(CdTextRefusalTest, TextIsBurnedInIso8859_1AndACharacterWithoutAPlaceIsRefused) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("writer");
  ASSERT_TRUE(dropOnTable({tone("one.wav", 4.0, 440), tone("two.wav", 4.0, 550)}));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  model.setDiscCdText({QStringLiteral("Cr\u00e8me Br\u00fbl\u00e9e"), QStringLiteral("M\u00f6tley"),
                       {}, {}, {}});
  model.setTrackCdText(0, {QStringLiteral("Caf\u00e9"), {}, {}, {}, {}});
  model.setTrackCdText(1, {QStringLiteral("\u03a9 Omega"), {}, {}, {}, {}});

  const QString text = refusedBurn(ref);
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("CD-Text Characters Missing")))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\u201c\u03a9\u201d (") +
                            cfmt(Msg::gui(QStringLiteral("CD-Text Kind Of Track")),
                                 Msg::gui(QStringLiteral("Title")), 2)))
      << text.toStdString();
  EXPECT_FALSE(fs::exists(env_.folder() / "writer.medium" / "leadin-cdtext.raw"));

  model.setTrackCdText(1, {QStringLiteral("Omega"), {}, {}, {}, {}});
  ASSERT_TRUE(burnToDrive(ref)) << sheetText().toStdString();
  const std::vector<std::uint8_t> packs = leadInPacks();
  ASSERT_FALSE(packs.empty());
  writeFile(dir_.path() / "leadin.cdt", packs);
  EXPECT_EQ(crcCheck(dir_.path() / "leadin.cdt"), "ok\n");
  EXPECT_EQ(declaredCharacterCode(packs), 0x00) << "ISO 8859-1";
  EXPECT_NE(packTexts(packs, 0x80).find(std::string("\0Caf\xE9\0", 6)), std::string::npos);
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 0), "Cr\u00e8me Br\u00fbl\u00e9e");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kPerformer, 0), "M\u00f6tley");
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 1), "Caf\u00e9");
  window_->alertSheet()->ASOkButton->click();
}

// Files the audio reader cannot open are left out of a drop, and the one alert after it
// names each of them with why: the system's reason for one that cannot be opened.
TEST_F(AudioWindowTest, TheAlertAboutFilesThatAreNoAudioNamesThem) {
  startDevices();
  const fs::path good = tone("good.wav", 4.0, 440);
  const fs::path locked = tone("locked.wav", 4.0, 440);
  fs::permissions(locked, fs::perms::none);
  const fs::path broken = dir_.path() / "sources" / "broken.wav";
  const fs::path empty = dir_.path() / "sources" / "empty.mp3";
  writeFile(broken, std::string_view("RIFF but no audio"));
  writeFile(empty, std::string_view(""));
  {
    const PermissionsApply asAnyUser;
    ASSERT_TRUE(dropOnTable({broken, good, empty, locked}));
  }
  EXPECT_EQ(window_->audioLayoutModel().rowCount(), 1);
  const QString said = sheetText();
  EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Invalid Audio Track(s)"))));
  const QString noSound = Msg::gui(QStringLiteral("MP3 Failure Unreadable"));
  const QString notOpened = cfmt(Msg::gui(QStringLiteral("MP3 Failure Not Opened")),
                                 QString::fromLocal8Bit(std::strerror(EACCES)));
  for (const auto& [refused, why] :
       {std::pair{broken, noSound}, std::pair{empty, noSound}, std::pair{locked, notOpened}})
    EXPECT_TRUE(said.contains(ZEBUtils::tildePath(QString::fromStdString(refused.string())) + " (" +
                              why + ")"))
        << said.toStdString();
  EXPECT_FALSE(said.contains(QString::fromStdString(good.string())));
}

// The track titles in table order.
QStringList trackTitles(const AudioLayoutCtlr& model) {
  QStringList titles;
  for (int r = 0; r < model.rowCount(); ++r)
    titles << model.data(model.index(r, AudioLayoutCtlr::kTitleColumn)).toString();
  return titles;
}

// A folder being added is read, and its sound probed, on a worker: until the read has ended
// the track list stays as it was, a sheet shows how far the reading has come, and its Cancel
// ends the add with nothing of it in the list, even once the reading's end comes in. The same
// add made again comes whole: the file dropped at a row goes there, what the folder holds
// goes to the end by name, sub-folders and all, and the file that holds no sound is named.
TEST_F(AudioWindowTest, AnAddShowsHowFarItHasReadAndItsCancelLeavesTheTracksAsTheyWere) {
  startDevices();
  const fs::path album = dir_.path() / "album";
  const fs::path wav = tone("a.wav", 1.0, 440);
  for (const char* name : {"c.wav", "a.wav", "b.flac", "disc2/d.wav"}) {
    fs::create_directories((album / name).parent_path());
    fs::copy_file(wav, album / name);
  }
  writeFile(album / "broken.wav", std::string_view("RIFF but no audio"));
  writeFile(album / "notes.txt", std::string_view("no sound"));
  ASSERT_TRUE(dropOnTable({tone("kept.wav", 4.0, 660)}));
  const fs::path first = tone("first.wav", 1.0, 550);
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  const QString totalBefore = window_->audioLayoutBar()->totalTimeField->text();

  adding_.hold();
  ASSERT_TRUE(dropOnTable({album, first}, 0));
  EXPECT_EQ(trackTitles(model), QStringList{"kept"}) << "nothing of it before it is read whole";
  EXPECT_TRUE(dropOnTable({first})) << "a second add waits for the first";
  // The two paths, the folder's six entries and the file of its sub-folder.
  cancelHeldAdd(model, 2 + 6 + 1, [&] { EXPECT_EQ(trackTitles(model), QStringList{"kept"}); });
  EXPECT_EQ(trackTitles(model), QStringList{"kept"}) << "the add waiting is cancelled with it";
  EXPECT_EQ(adding_.runs(), 2) << "and never read";
  EXPECT_EQ(window_->audioLayoutBar()->totalTimeField->text(), totalBefore);
  EXPECT_TRUE(model.lastInvalidFiles().isEmpty());

  ASSERT_TRUE(dropOnTable({album, first}, 0));
  EXPECT_FALSE(model.isAdding());
  EXPECT_EQ(trackTitles(model), (QStringList{"first", "kept", "a", "b", "c", "d"}));
  EXPECT_EQ(window_->audioLayoutBar()->numAudioTracksField->text(), "6");
  const QString broken =
      ZEBUtils::tildePath(QString::fromStdString((album / "broken.wav").string()));
  EXPECT_EQ(model.lastInvalidFiles(),
            QStringList{QString::fromStdString((album / "broken.wav").string())});
  EXPECT_TRUE(sheetText().contains(broken + " (" +
                                   Msg::gui(QStringLiteral("MP3 Failure Unreadable")) + ")"))
      << sheetText().toStdString();
}

// A track chosen with Add… and one dropped while a folder is being read wait for it, and then
// come in the order asked, after its tracks, the sheet staying up for them.
TEST_F(AudioWindowTest, AddsAskedForDuringAnAddComeAfterItInTheOrderAsked) {
  startDevices();
  const fs::path album = dir_.path() / "album";
  fs::create_directories(album);
  fs::copy_file(tone("a.wav", 1.0, 440), album / "a.wav");
  fs::copy_file(tone("b.wav", 1.0, 550), album / "b.wav");
  PickingFolderPanel panel;
  panel.folder = QString::fromStdString(tone("chosen.wav", 1.0, 660).string());
  window_->setOpenPanel(&panel);
  AudioLayoutCtlr& model = window_->audioLayoutModel();

  adding_.hold();
  ASSERT_TRUE(dropOnTable({album}));
  window_->ALaddAudioTrack();
  EXPECT_TRUE(dropOnTable({tone("dropped.wav", 1.0, 770)}, 0)) << "a drop during an add is taken";
  EXPECT_EQ(adding_.runs(), 1) << "the others wait for the first";
  timers_.advance(std::chrono::milliseconds(200));
  ASSERT_EQ(window_->sheets().currentSheet(), window_->addingSheet());

  adding_.step();
  EXPECT_EQ(trackTitles(model), (QStringList{"a", "b"}));
  EXPECT_EQ(window_->sheets().currentSheet(), window_->addingSheet())
      << "the sheet stays for the adds that follow";
  adding_.step();
  EXPECT_EQ(trackTitles(model), (QStringList{"a", "b", "chosen"}));
  adding_.release();
  EXPECT_FALSE(model.isAdding());
  // The drop goes where it was dropped, before the first track, once the adds before it came.
  EXPECT_EQ(trackTitles(model), (QStringList{"dropped", "a", "b", "chosen"}));
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
}

// A drop made between two tracks while an add is read goes between those two tracks once its
// turn comes, wherever the add before it put its own and whatever track the user took out
// meanwhile: the rows it was dropped at are not the rows it finds.
TEST_F(AudioWindowTest, ADropWaitingForAnAddGoesBetweenTheTracksItWasDroppedBetween) {
  startDevices();
  ASSERT_TRUE(dropOnTable({tone("x.wav", 1.0, 330), tone("y.wav", 1.0, 350),
                           tone("z.wav", 1.0, 370), tone("w.wav", 1.0, 390)}));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  const fs::path a = tone("a.wav", 1.0, 440), b = tone("b.wav", 1.0, 550);
  const fs::path dropped = tone("dropped.wav", 1.0, 770);
  const fs::path last = tone("last.wav", 1.0, 790);
  const fs::path beforeGone = tone("before-gone.wav", 1.0, 810);

  adding_.hold();
  ASSERT_TRUE(dropOnTable({a, b}, 1));  // between x and y
  EXPECT_TRUE(dropOnTable({dropped}, 2));  // between y and z
  EXPECT_TRUE(dropOnTable({beforeGone}, 3));  // between z and w, w taken out meanwhile
  EXPECT_TRUE(dropOnTable({last}, 4));  // after w
  EXPECT_EQ(model.removeTracks({3}), 1u);
  EXPECT_EQ(trackTitles(model), (QStringList{"x", "y", "z"}));
  adding_.release();
  EXPECT_FALSE(model.isAdding());
  EXPECT_EQ(trackTitles(model),
            (QStringList{"x", "a", "b", "y", "dropped", "z", "before-gone", "last"}));
}

// A window that closes while an add is read drops the add: its end, coming in later, adds no
// track and starts no copy for the window that has gone.
TEST_F(AudioWindowTest, AnAddBeingReadWhenTheWindowClosesBringsNothing) {
  startDevices();
  const fs::path album = dir_.path() / "album";
  fs::create_directories(album);
  fs::copy_file(tone("a.wav", 1.0, 440), album / "a.wav");
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  adding_.hold();
  ASSERT_TRUE(dropOnTable({album}));
  ASSERT_TRUE(model.isAdding());
  window_->windowWillClose();
  EXPECT_FALSE(model.isAdding());
  adding_.release();
  QCoreApplication::processEvents();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(model.copiesRunning());
}

// An add from a folder of more files than the list has room for stops at 99 tracks, keeping
// the tracks before it, and says so once, with how many files were left out and the first ten
// of them named; the files past the limit are neither added nor named as refused.
TEST_F(AudioWindowTest, AFolderOfMoreTracksThanTheListHoldsFillsItAndSaysSo) {
  startDevices();
  const fs::path wav = tone("a.wav", 1.0, 440);
  const fs::path many = dir_.path() / "many";
  fs::create_directories(many);
  for (int i = 0; i < 112; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t%03d.wav", i);
    fs::copy_file(wav, many / name);
  }
  writeFile(many / "t100x.wav", std::string_view("past the limit, never read"));
  ASSERT_TRUE(dropOnTable({tone("kept.wav", 1.0, 660)}));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  adding_.hold();
  ASSERT_TRUE(dropOnTable({many}));
  EXPECT_EQ(model.rowCount(), 1);
  adding_.release();
  EXPECT_FALSE(model.isAdding());
  ASSERT_EQ(model.rowCount(), AudioLayoutCtlr::kMaxTracks);
  const QStringList titles = trackTitles(model);
  EXPECT_EQ(titles.front(), "kept");
  EXPECT_EQ(titles.back(), "t097");
  EXPECT_TRUE(model.lastInvalidFiles().isEmpty());
  const QString text = sheetText();
  EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("Too Many Tracks")))) << text.toStdString();
  // t098 to t111 and the one that is no sound: fifteen, ten of them named.
  EXPECT_TRUE(text.contains(cfmt(Msg::gui(QStringLiteral("Files Left Out")), 15)))
      << text.toStdString();
  for (const char* named : {"t098.wav", "t099.wav", "t101.wav"})
    EXPECT_TRUE(text.contains(ZEBUtils::tildePath(QString::fromStdString((many / named).string()))))
        << named << "\n" << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("t111.wav"))) << text.toStdString();
  EXPECT_TRUE(text.contains(cfmt(Msg::gui(QStringLiteral("More Files Left Out")), 5)))
      << text.toStdString();
}

// A track list that refuses a track (here one that takes two) stops the add at that file and
// says so, with what was added before it kept: the refused file and every one after it, among
// the paths dropped or in a folder of them, are counted and named rather than left out unsaid.
TEST_F(AudioWindowTest, AListThatRefusesATrackStopsTheAddThereAndSaysSo) {
  startDevices();
  const fs::path wav = tone("a.wav", 1.0, 440);
  const fs::path album = dir_.path() / "album";
  fs::create_directories(album);
  for (const char* name : {"b.wav", "c.wav", "d.wav"}) fs::copy_file(wav, album / name);
  const fs::path e = tone("e.wav", 1.0, 660);
  struct Case {
    const char* what;
    std::vector<fs::path> dropped;
    QStringList kept;
    std::vector<fs::path> leftOut;
  };
  const Case cases[] = {
      {"in a folder", {wav, album, e}, {"a", "b"}, {album / "c.wav", album / "d.wav", e}},
      {"among the paths",
       {e, wav, album},
       {"e", "a"},
       {album / "b.wav", album / "c.wav", album / "d.wav"}},
  };
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto held = static_cast<std::size_t>(model.rowCount());
    ASSERT_EQ(model.removeTracks({0, 1}), held);
    FSL_SetCapacity(model.listData(), 2);
    EXPECT_FALSE(dropOnTable(c.dropped)) << "the add stopped short";
    EXPECT_FALSE(model.isAdding());
    EXPECT_EQ(trackTitles(model), c.kept);
    EXPECT_TRUE(model.lastInvalidFiles().isEmpty());
    const QString text = sheetText();
    EXPECT_TRUE(text.contains(Msg::gui(QStringLiteral("Too Many Tracks")))) << text.toStdString();
    EXPECT_TRUE(text.contains(cfmt(Msg::gui(QStringLiteral("Files Left Out")), 3)))
        << text.toStdString();
    for (const fs::path& left : c.leftOut)
      EXPECT_TRUE(text.contains(ZEBUtils::tildePath(QString::fromStdString(left.string()))))
          << text.toStdString();
    if (QDialog* sheet = window_->sheets().currentSheet()) window_->sheets().endSheet(sheet, 0);
  }
}

// Two drops in turn on a list with room for two tracks: the first fills it and names the file
// it left out; the second waited for it and ends, left out whole, while that alert is still up.
// The second's alert is not lost behind the first: it shows once the first has closed, naming
// its own file.
TEST_F(AudioWindowTest, TheFullListAlertOfADropThatWaitedShowsAfterTheOneBeforeIt) {
  startDevices();
  const fs::path a = tone("a.wav", 1.0, 440);
  for (const char* name : {"b.wav", "c.wav", "d.wav"}) fs::copy_file(a, dir_.path() / name);
  const auto named = [this](const char* name) {
    return ZEBUtils::tildePath(QString::fromStdString((dir_.path() / name).string()));
  };
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  FSL_SetCapacity(model.listData(), 2);
  adding_.hold();
  ASSERT_TRUE(dropOnTable({a, dir_.path() / "b.wav", dir_.path() / "c.wav"}));
  ASSERT_TRUE(dropOnTable({dir_.path() / "d.wav"}));

  adding_.step();
  ASSERT_TRUE(model.isAdding()) << "the second drop reads once the first is taken";
  EXPECT_TRUE(sheetText().contains(named("c.wav"))) << sheetText().toStdString();
  adding_.step();
  EXPECT_FALSE(model.isAdding());
  EXPECT_EQ(trackTitles(model), (QStringList{"a", "b"}));
  EXPECT_TRUE(sheetText().contains(named("c.wav"))) << "the first alert stays up";

  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  QCoreApplication::processEvents();
  const QString second = sheetText();
  EXPECT_TRUE(second.contains(Msg::gui(QStringLiteral("Too Many Tracks")))) << second.toStdString();
  EXPECT_TRUE(second.contains(named("d.wav"))) << second.toStdString();
  EXPECT_FALSE(second.contains(named("c.wav"))) << second.toStdString();
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
}

// Sizing a track list opens every source, which takes long on a slow share (here the sizing
// is held on its worker): once it has run a moment the wait sheet shows, busy, with Cancel,
// and Cancel ends the request with no burn options, no alert and nothing written.
TEST_F(AudioWindowTest, ASlowSizingShowsTheWaitSheetWhoseCancelWritesNothing) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  ASSERT_TRUE(dropOnTable({tone("one.wav", 2.0, 440), tone("two.wav", 2.0, 660)}));
  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  executor_.hold();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  executor_.step();  // the file check; the sizing it starts stays on its worker
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "a short sizing shows no sheet";
  timers_.advance(std::chrono::milliseconds(200));
  burn::WaitSheet& wait = window_->burnPreparation()->waitSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), &wait) << sheetText().toStdString();
  EXPECT_EQ(wait.titleField()->text(), Msg::gui(QStringLiteral("Processing Data")));
  ASSERT_TRUE(wait.cancelButton()->isVisibleTo(&wait));
  ASSERT_TRUE(wait.cancelButton()->isEnabled());
  wait.cancelButton()->click();
  executor_.release();
  EXPECT_FALSE(window_->burnPreparation()->running());
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
  EXPECT_EQ(writeCommands(*drive), 0u);
  EXPECT_FALSE(window_->audioLayoutModel().layoutIsBusy()) << "the list takes adds again";
}

// Protected files whose drop ends while another sheet is up: each one's notice waits for it
// and shows in turn, with its "Don't Show Again"; that button turns the notice off, so the
// notice still waiting for the other file is passed over and a later drop tells nothing.
TEST_F(AudioWindowTest, ProtectedFilesNoticesWaitForTheSheetUpAndCanBeTurnedOff) {
  startDevices();
  const QString key = QString::fromLatin1(VUKM4PTracksKey);
  defaults_.set(key, true);
  const fs::path first = dir_.path() / "first.m4p";
  const fs::path second = dir_.path() / "second.m4p";
  for (const fs::path& p : {first, second}) writeFile(p, "not decodable");
  const QString title = Msg::gui(QStringLiteral("M4P No Longer Supported"));
  const auto shownTitle = [this] {
    auto* box = qobject_cast<QMessageBox*>(window_->sheets().currentSheet());
    return box ? box->text() : QString();
  };
  adding_.hold();
  const auto add = [this](const std::vector<fs::path>& paths) {
    QStringList list;
    for (const fs::path& p : paths) list << QString::fromStdString(p.string());
    return window_->audioLayoutModel().addPaths(list, -1);
  };
  ASSERT_TRUE(add({first, second}));
  ASSERT_TRUE(window_->sheets().alert(QStringLiteral("Other Sheet"), QStringLiteral("Other")));
  adding_.release();
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->audioLayoutModel().rowCount(), 0);
  EXPECT_EQ(window_->alertsWaiting(), 2u) << "one notice for each file";
  EXPECT_EQ(shownTitle(), Msg::gui(QStringLiteral("Other Sheet")));

  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  QCoreApplication::processEvents();
  ASSERT_EQ(shownTitle(), title) << "the notice waited for the sheet";
  ASSERT_NO_FATAL_FAILURE(turnProtectedNoticeOff(*window_, defaults_));

  ASSERT_TRUE(add({first}));
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(window_->alertsWaiting(), 0u);
}

TEST_F(AudioWindowTest, RefusalsBeforeABurnCreateNoJob) {
  auto cd = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  auto dvd = plugBlank("dvd", "dvd-writer", 0x11, kDvdBlocks);
  startDevices();
  // No tracks.
  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_NE(sheetText().indexOf(Msg::gui(QStringLiteral("No Audio Tracks Selected"))), -1)
      << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);

  // A DVD in the drive: refused, and left in the drive.
  ASSERT_TRUE(dropOnTable({tone("a.wav", 1.0, 440)}));
  chooseDestination(emu::DeviceEnvironment::refOf("dvd"));
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_NE(sheetText().indexOf(Msg::gui(QStringLiteral("DVD Media Not Supported"))), -1)
      << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_FALSE(dvd->trayOpen());
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);

  // A track still being copied from an audio CD holds every burn back.
  AudioNodeInfo* info = AudioLayoutCtlr::infoOf(window_->audioLayoutModel().nodeAtRow(0));
  info->isCopying = 1;
  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_NE(sheetText().indexOf(Msg::gui(QStringLiteral("Audio Layout Busy"))), -1);
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  // Nor can it be removed meanwhile.
  selectRow(0);
  EXPECT_FALSE(window_->audioLayoutBar()->removeAudioTrackButton->isEnabled());
  info->isCopying = 0;
}

TEST_F(AudioWindowTest, TracksStayWhileTheFileCheckAndTheSizingPassReadTheList) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  ASSERT_TRUE(dropOnTable({tone("a.wav", 1.0, 440), tone("b.wav", 1.0, 660)}));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  FS_Node* first = model.nodeAtRow(0);
  FS_Node* second = model.nodeAtRow(1);
  const auto listIsIntact = [&] {
    EXPECT_EQ(SizeOfList(model.listData()), 2u);
    EXPECT_EQ(model.nodeAtRow(0), first);
    EXPECT_EQ(model.nodeAtRow(1), second);
    EXPECT_EQ(window_->audioLayoutBar()->numAudioTracksField->text(), "2");
  };
  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  executor_.hold();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  // The file check's worker is about to walk the list: nothing leaves it.
  selectRow(1);
  window_->ALremoveAudioTrack();
  listIsIntact();
  executor_.step();  // the file check walked every node; the sizing pass waits to read them
  ASSERT_TRUE(model.layoutIsBusy());
  window_->trackTable()->selectAll();
  window_->ALremoveAudioTrack();
  listIsIntact();
  executor_.release();  // the sizing pass, over the nodes still there
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();

  // The workers are done: the track goes.
  EXPECT_FALSE(model.layoutIsBusy());
  selectRow(1);
  window_->ALremoveAudioTrack();
  EXPECT_EQ(SizeOfList(model.listData()), 1u);
  EXPECT_EQ(model.nodeAtRow(0), first);
  EXPECT_EQ(window_->audioLayoutBar()->numAudioTracksField->text(), "1");
  (void)drive;
}

// The Length of a track the disc pads reads whole in the window, its column as wide as the
// words that say it is padded: not cut to "0:01, padd…" under the column's first width.
TEST_F(AudioWindowTest, APaddedTracksLengthReadsWholeInTheTable) {
  startDevices();
  ASSERT_TRUE(dropOnTable({tone("short.wav", 1.0, 440)}));
  processEvents();
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  const QString length = model.data(model.index(0, AudioLayoutCtlr::kLengthColumn)).toString();
  ASSERT_EQ(length, cfmt(Msg::gui(QStringLiteral("Track Padded Length")), QStringLiteral("0:01"),
                         QStringLiteral("0:04")));
  QTableView* table = window_->trackTable();
  EXPECT_GE(table->columnWidth(AudioLayoutCtlr::kLengthColumn),
            table->fontMetrics().horizontalAdvance(length));
}

TEST_F(AudioWindowTest, TheLayoutFileKeepsTracksPausesCDTextTitleAndDestination) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  const fs::path a = tone("a.wav", 1.0, 440), b = tone("b.flac", 2.0, 550);
  ASSERT_TRUE(dropOnTable({a, b}));
  AudioLayoutCtlr& model = window_->audioLayoutModel();
  ASSERT_TRUE(model.setData(model.index(1, AudioLayoutCtlr::kPauseColumn), 5));
  model.setTrackCdText(1, {QStringLiteral("Second"), QStringLiteral("Player"), {}, {}, {}});
  model.setDiscCdText({QStringLiteral("Album"), {}, {}, {}, QStringLiteral("Arr")});
  chooseDestination(emu::DeviceEnvironment::refOf("writer"));
  EXPECT_TRUE(window_->window()->isWindowModified()) << "edits mark the document";
  LayoutFileIO saved;
  window_->saveLayout(saved);

  window_.reset();
  makeWindow(&saved);
  AudioLayoutCtlr& loaded = window_->audioLayoutModel();
  ASSERT_EQ(loaded.rowCount(), 2);
  EXPECT_EQ(GetPauseLength(loaded.nodeAtRow(1)), 5);
  EXPECT_EQ(loaded.data(loaded.index(1, AudioLayoutCtlr::kLengthColumn)).toString(),
            cfmt(Msg::gui(QStringLiteral("Track Padded Length")), QStringLiteral("0:02"),
                 QStringLiteral("0:04")));
  EXPECT_EQ(loaded.trackCdText(1).performer, QStringLiteral("Player"));
  EXPECT_EQ(loaded.data(loaded.index(1, AudioLayoutCtlr::kTitleColumn)).toString(), "Second");
  EXPECT_EQ(cdTextFieldsOf(loaded.discCdText()).arranger, QStringLiteral("Arr"));
  EXPECT_EQ(window_->burnSettings().dstDriveRef, emu::DeviceEnvironment::refOf("writer"));
  EXPECT_EQ(window_->audioLayoutBar()->totalTimeField->text(), "0:15")
      << "1 + 2 seconds, each padded to 4, 2 + 5 of pauses";

  // Looking at the CD-Text without changing it leaves the document as it was.
  window_->window()->setWindowModified(false);
  selectRow(1);
  window_->editCdText();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->cdTextSheet()->dialog());
  EXPECT_EQ(window_->cdTextSheet()->trackFields[CdTextSheet::kTitle]->text(), "Second");
  window_->cdTextSheet()->CDTPreviousTrackButton->click();
  window_->cdTextSheet()->CDTCancelButton->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_FALSE(window_->window()->isWindowModified());

  // Removing the tracks through the bar leaves an empty layout that still marks the document.
  window_->trackTable()->selectAll();
  ASSERT_TRUE(window_->audioLayoutBar()->removeAudioTrackButton->isEnabled());
  window_->audioLayoutBar()->removeAudioTrackButton->click();
  EXPECT_EQ(loaded.rowCount(), 0);
  EXPECT_EQ(window_->audioLayoutBar()->numAudioTracksField->text(), "0");
  EXPECT_TRUE(window_->window()->isWindowModified());
}

// The disc's title has one place, its CD-Text: the layout bar's field shows it and cannot be
// typed into, a double click on it opens the CD-Text sheet at the disc, and what is set there
// is the title burned. A layout file that kept a title of its own beside no disc CD-Text
// brings it into the CD-Text.
TEST_F(AudioWindowTest, TheDiscTitleHasOnePlaceItsCdText) {
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  startDevices();
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("writer");
  ASSERT_TRUE(dropOnTable({tone("a.wav", 4.0, 440)}));
  QLineEdit* field = window_->audioLayoutBar()->audioTitleField;
  EXPECT_TRUE(field->isReadOnly()) << "a title typed here would not be the CD-Text's";
  QTest::keyClicks(field, QStringLiteral("Typed"));
  EXPECT_EQ(field->text(), "");

  // At the disc, though a track is selected.
  selectRow(0);
  QTest::mouseDClick(field, Qt::LeftButton);
  CdTextSheet* sheet = window_->cdTextSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), sheet->dialog());
  EXPECT_EQ(sheet->CDTTabView->currentIndex(), CdTextSheet::kDiscTab);
  sheet->discFields[CdTextSheet::kTitle]->setText(QStringLiteral("One Title"));
  sheet->CDTOKButton->click();
  EXPECT_EQ(field->text(), "One Title");
  ASSERT_TRUE(burnToDrive(ref)) << sheetText().toStdString();
  const std::vector<std::uint8_t> packs =
      firstPackCycle(readFile(env_.folder() / "writer.medium" / "leadin-cdtext.raw"));
  EXPECT_EQ(decodedCdText(packs, CdTextKind::kTitle, 0), "One Title");
  window_->alertSheet()->ASOkButton->click();

  LayoutFileIO saved;
  window_->saveLayout(saved);
  EXPECT_EQ(saved.Title(), "One Title");
  saved.SetTitle(QStringLiteral("Kept Title"));
  saved.SetCDTextEntries(std::nullopt);
  window_.reset();
  makeWindow(&saved);
  EXPECT_EQ(cdTextFieldsOf(window_->audioLayoutModel().discCdText()).title, "Kept Title");
  EXPECT_EQ(window_->audioLayoutBar()->audioTitleField->text(), "Kept Title");
  window_->trackTable()->clearSelection();
  window_->editCdText();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->cdTextSheet()->dialog());
  EXPECT_EQ(window_->cdTextSheet()->discFields[CdTextSheet::kTitle]->text(), "Kept Title");
  window_->cdTextSheet()->CDTCancelButton->click();
}

TEST_F(AudioWindowTest, TheConvertButtonSavesTheSelectedTrackAsAudio) {
  startDevices();
  const fs::path a = tone("a.flac", 1.0, 440), b = tone("b.wav", 1.0, 550);
  ASSERT_TRUE(dropOnTable({a, b}));
  QPushButton* button = window_->audioLayoutBar()->convertButton;
  ASSERT_NE(button, nullptr);
  window_->trackTable()->clearSelection();
  EXPECT_FALSE(button->isEnabled()) << "nothing to convert without a selection";

  ScriptedSavePanel save;
  const fs::path out = dir_.path() / "a-converted.aif";
  save.path = QString::fromStdString(out.string());
  window_->audioConversion()->setPanels(&save, nullptr);
  selectRow(0);
  ASSERT_TRUE(button->isEnabled());
  button->click();
  ASSERT_EQ(save.asked.size(), 1u) << "one track goes through the save panel";
  EXPECT_EQ(save.asked[0].fileName, "a.aif") << "a FLAC track is proposed as AIFF";
  ASSERT_TRUE(waitFor([&] { return !window_->audioConversion()->isConverting() &&
                                   !window_->audioConversion()->lastResults().empty(); },
                      std::chrono::seconds(30)));
  ASSERT_EQ(window_->audioConversion()->lastResults().size(), 1u);
  EXPECT_EQ(window_->audioConversion()->lastResults()[0].outcome, ConversionOutcome::kConverted);
  EXPECT_EQ(toolOutput({"soxi", "-r", out.string()}), "44100\n");
  EXPECT_EQ(toolOutput({"soxi", "-c", out.string()}), "2\n");
  EXPECT_TRUE(window_->trackTable()->selectionModel()->selectedRows().isEmpty())
      << "the converted track is deselected";
}

}  // namespace
}  // namespace quillion::test
