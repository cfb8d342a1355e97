// SPDX-License-Identifier: GPL-2.0-or-later
// What a data window tells of a burn that cannot go as asked, driven headless against the real
// engine and emulated drives: a destination file that cannot be written, a recorder unplugged
// during the burn and a disc too small each say what happened, to which drive or file, with
// the figures, and what to do; the burn log tells an engine error by its title as well as its
// number; and Return on the result of a burn acknowledges it rather than opening the label.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "burn/thread_bridge.h"
#include "data_window_fixture.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "quillion/status.h"
#include "services/zeb_utils.h"
#include "support/scripted_save_panel.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillion::test {

namespace {

constexpr std::uint8_t kWrite10 = 0x2A;

QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

std::ptrdiff_t commandsTaken(const emu::EmulatedDrive& drive, std::uint8_t opcode) {
  const auto log = drive.log();
  return std::count_if(log.begin(), log.end(),
                       [opcode](const auto& c) { return !c.cdb.empty() && c.cdb[0] == opcode; });
}

}  // namespace

class BurnMessages : public DataWindowTest {
 protected:
  // A layout of a few files of `bytes` bytes each in the window.
  void dropFiles(std::size_t bytes) {
    writeTree(dir_.path() / "source",
              {{"a.txt", std::string(bytes, 'a')}, {"docs/b.txt", std::string(bytes, 'b')}});
    ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  }

  QString resultMessage() const { return window_->alertSheet()->ASErrorMsgField->text(); }
  QString resultTitle() const { return window_->alertSheet()->ASErrorTitleField->text(); }
};

// Return on the result of a completed burn is its OK: the sheet goes, the disc is ejected,
// and no label panel opens, though Label is offered beside OK.
TEST_F(BurnMessages, ReturnOnACompletedBurnIsOkNotLabel) {
  plugBlank("CDWRITER", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  ScriptedSavePanel labels;
  window_->setSavePanel(&labels);
  ASSERT_NO_FATAL_FAILURE(dropFiles(10'000));
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("CDWRITER"))) << sheetText().toStdString();
  ResultSheet& result = *window_->alertSheet();
  ASSERT_TRUE(result.ASLabelSoftwareButton->isVisibleTo(result.dialog.get()));
  ASSERT_TRUE(result.ASLabelSoftwareButton->isEnabled());
  EXPECT_TRUE(result.ASOkButton->isDefault());
  EXPECT_FALSE(result.ASLabelSoftwareButton->isDefault());
  // The key goes where the sheet has its focus, as a person's Return would.
  QWidget* focus = result.dialog->focusWidget();
  QTest::keyClick(focus ? focus : result.dialog.get(), Qt::Key_Return);
  EXPECT_TRUE(labels.asked.empty()) << "no label panel";
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "the result was acknowledged";
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
}

// An image file whose place cannot take it is refused before anything runs, naming the file
// and why (a folder where the file should be, a pipe; a folder that refuses writing, for a user
// the system holds to its permissions); a folder that changed after the burn was asked for is
// refused by the engine as its run is to start, the result saying the same, and the burn log
// keeps it.
TEST_F(BurnMessages, AnImageFileThatCannotBeWrittenIsNamedWithWhy) {
  startDevices();
  ASSERT_NO_FATAL_FAILURE(dropFiles(10'000));

  const fs::path folderInTheWay = dir_.path() / "taken.iso";
  fs::create_directories(folderInTheWay);
  struct Case {
    const char* what;
    fs::path image;
    QString cause;
  };
  const fs::path fileAsFolder = dir_.path() / "not-a-folder";
  writeFile(fileAsFolder, "a file where the image's folder should be");
  const fs::path pipe = dir_.path() / "pipe.iso";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::vector<Case> cases = {
      {"a folder at the path", folderInTheWay, gui("Path Is A Folder")},
      {"a pipe at the path", pipe, gui("Path Is A Pipe")},
      {"a file for the folder", fileAsFolder / "disc.iso",
       cfmt(gui("Folder Is A File"), QString::fromStdString(fileAsFolder.string()))}};
  const fs::path locked = dir_.path() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  // Root writes wherever it likes: the folder refuses only other users.
  if (::geteuid() != 0)
    cases.push_back({"a read-only folder", locked / "disc.iso",
                     cfmt(gui("Folder Not Writable"), QString::fromStdString(locked.string()),
                          QString::fromLocal8Bit(std::strerror(EACCES)))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString image = QString::fromStdString(c.image.string());
    chooseDestination(kBP_ISOImageWriter);
    window_->setImageWriterPath(kBP_ISOImageWriter, image);
    (void)window_->BSburnDisc();
    EXPECT_EQ(window_->runningJob().BPRef, 0u) << "no job was made";
    EXPECT_TRUE(sheetText().contains(Msg::engineError(kErrDestinationOpen)))
        << sheetText().toStdString();
    EXPECT_TRUE(
        sheetText().contains(cfmt(gui("Image File Not Opened Explanation"), image, c.cause)))
        << sheetText().toStdString();
    dismissSheet();
  }
  fs::permissions(locked, fs::perms::owner_all);

  // The folder is there when the burn is asked for, and a file by the time the image is opened.
  const fs::path folder = dir_.path() / "moving";
  fs::create_directories(folder);
  const QString image = QString::fromStdString((folder / "disc.iso").string());
  window_->setImageWriterPath(kBP_ISOImageWriter, image);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_NE(window_->runningJob().BPRef, 0u);
  fs::remove_all(folder);
  writeFile(folder, "now a file");
  // The engine looks again as the run is to start, and starts nothing.
  timers_.advance(1s);
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
  EXPECT_EQ(resultTitle(), Msg::engineError(kErrDestinationOpen));
  const QString explained =
      cfmt(gui("Image File Not Opened Explanation"), image,
           cfmt(gui("Folder Is A File"), QString::fromStdString(folder.string())));
  EXPECT_TRUE(resultMessage().contains(explained)) << resultMessage().toStdString();
  EXPECT_TRUE(resultMessage().contains(
      QStringLiteral("The image ") + image + QStringLiteral(" cannot be made: its folder ") +
      QString::fromStdString(folder.string()) + QStringLiteral(" is a file, not a folder")))
      << resultMessage().toStdString();
  dismissResult();
  processReaper().finish();  // the log is appended there
  QFile log(logPath_);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(explained)) << "the burn log keeps it";
}

// A recorder that fails the burn, unplugged while it writes, refusing the write parameters
// for its disc, unable to record what it was sent or to reserve its track: the result names it
// as the drive bar did, says what happened to it and what to do, rather than the title alone;
// the burn log's error line says in words what its number means.
TEST_F(BurnMessages, ARecorderThatFailsTheBurnIsNamed) {
  struct Case {
    const char* drive;
    emu::FaultRule fault;
    EngineStatus status;
    const char* explanationKey;
    const char* preset = "cd-writer";
    std::uint16_t profile = 0x09;
    std::uint32_t capacity = kCdBlocks;
  };
  const Case cases[] = {
      {"VANISHING",
       emu::FaultRule{.opcode = kWrite10,
                      .lbaFirst = 64,
                      .toCall = 1,
                      .action = emu::FaultAction::Hook,
                      .hook = [] { emu::EmulatedBus::instance().unplug("VANISHING"); }},
       kErrNoDrive, "Drive Gone Explanation"},
      // MODE SELECT(10) of the write parameters page: Invalid field in parameter list.
      {"STUBBORN", emu::FaultRule{.opcode = 0x55, .key = 0x05, .asc = 0x26, .ascq = 0x00},
       kErrDestinationOpen, "Drive Not Opened Explanation"},
      // The disc's folder keeps nothing from the first write on (a disk gone full): the
      // recorder answers with a write error, written at once or track by track.
      {"UNKEPT",
       emu::FaultRule{.opcode = kWrite10,
                      .toCall = 1,
                      .action = emu::FaultAction::Hook,
                      .hook =
                          [] {
                            emu::EmulatedBus::instance().find("UNKEPT")->withMedium(
                                [](emu::Medium& m) {
                                  m.refuseWrites(emu::Medium::Refused::Everything);
                                });
                          }},
       kErrDataRefused, "Drive Refused Data Explanation"},
      // RESERVE TRACK of a DVD-R refused with a write error.
      {"RESERVING", emu::FaultRule{.opcode = 0x53, .key = 0x03, .asc = 0x0C, .ascq = 0x00},
       kErrReserveTrack, "Drive Refused Reservation Explanation", "dvd-writer", 0x11, 2'295'104},
  };
  std::vector<std::shared_ptr<emu::EmulatedDrive>> drives;
  for (const Case& c : cases) drives.push_back(plugBlank(c.drive, c.preset, c.profile, c.capacity));
  startDevices();
  ASSERT_NO_FATAL_FAILURE(dropFiles(400'000));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.drive);
    const std::uint32_t ref = emu::DeviceEnvironment::refOf(c.drive);
    const QString name = devices_->titleOfDrive(ref, true);
    ASSERT_FALSE(name.isEmpty());
    drives[i]->addFault(c.fault);
    EXPECT_FALSE(burnToDrive(ref));
    ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
        << sheetText().toStdString();
    EXPECT_EQ(resultTitle(), Msg::engineError(c.status));
    EXPECT_TRUE(resultMessage().contains(cfmt(gui(c.explanationKey), name)))
        << resultMessage().toStdString();
    window_->alertSheet()->ASOkButton->click();
    processReaper().finish();  // the log is appended there
  QFile log(logPath_);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const QString number = QStringLiteral("\nError ") + QString::number(c.status);
    // The title, then the drive's sense where it gave one; a drive gone gave none.
    const QRegularExpression titled(
        QRegularExpression::escape(number + QLatin1Char(' ') + Msg::engineError(c.status)) +
        QStringLiteral("(: |\r?\n)"));
    EXPECT_TRUE(text.contains(titled)) << text.toStdString();
    EXPECT_FALSE(text.contains(number + QStringLiteral(" No Sense code."))) << text.toStdString();
  }
  EXPECT_EQ(commandsTaken(*drives[1], kWrite10), 0);
}

// A recorder that goes once the disc in it is written and closed: the result says the burn
// completed, the disc holding it, and that the drive went after; not that the disc may be of
// no use any more.
TEST_F(BurnMessages, ARecorderGoneAfterTheDiscWasClosedIsToldTheDiscIsWhole) {
  auto drive = plugBlank("LEAVING", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  ASSERT_NO_FATAL_FAILURE(dropFiles(400'000));
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("LEAVING");
  const QString name = devices_->titleOfDrive(ref, true);
  ASSERT_FALSE(name.isEmpty());
  std::atomic<bool> closed{false};
  drive->addFault({.opcode = 0x5B,  // CLOSE TRACK/SESSION
                   .action = emu::FaultAction::Hook,
                   .hook = [&closed] { closed = true; }});
  // The first MODE SENSE(10) after the close: the recorder given its defaults back.
  drive->addFault({.opcode = 0x5A, .action = emu::FaultAction::Hook, .hook = [&closed] {
                     if (closed) emu::EmulatedBus::instance().unplug("LEAVING");
                   }});
  EXPECT_TRUE(burnToDrive(ref)) << sheetText().toStdString();
  ASSERT_TRUE(closed);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(gui("Burn Complete")))
      << window_->alertSheet()->ASMsgField->text().toStdString();
  EXPECT_EQ(resultTitle(), Msg::engineError(kErrGoneAfterWriting));
  EXPECT_TRUE(resultMessage().contains(cfmt(gui("Drive Gone After Writing Explanation"), name)))
      << resultMessage().toStdString();
  EXPECT_FALSE(resultMessage().contains(cfmt(gui("Drive Gone Explanation"), name)))
      << resultMessage().toStdString();
  EXPECT_TRUE(window_->alertSheet()->verifyProgress->isHidden()) << "nothing left to verify with";
  window_->alertSheet()->ASOkButton->click();
  EXPECT_GT(commandsTaken(*drive, kWrite10), 0);
}

// A write the recorder never answers: the result says the drive did not answer, and for how
// long, rather than giving the title of a failed command alone.
TEST_F(BurnMessages, AWriteTheRecorderNeverAnsweredIsToldAsSuch) {
  auto drive = plugBlank("SILENT", "cd-writer", 0x09, kCdBlocks);
  startDevices();
  ASSERT_NO_FATAL_FAILURE(dropFiles(400'000));
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("SILENT");
  drive->addFault(
      {.opcode = kWrite10, .lbaFirst = 64, .toCall = 1, .action = emu::FaultAction::NeverAnswers});
  EXPECT_FALSE(burnToDrive(ref));
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_EQ(resultTitle(), Msg::engineError(kErrTransport));
  EXPECT_TRUE(resultMessage().contains(cfmt(gui("Drive Did Not Answer"), 600u)))
      << resultMessage().toStdString();
  window_->alertSheet()->ASOkButton->click();
  processReaper().finish();  // the log is appended there
  QFile log(logPath_);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(
      QString::fromUtf8(log.readAll()).contains(QStringLiteral("did not answer for 600 s")));
}

// A disc too small for the layout: the refusal gives both figures, in bytes and blocks, names
// the drive and says what to do; nothing is written.
TEST_F(BurnMessages, ADiscTooSmallIsRefusedWithBothFigures) {
  auto drive = plugBlank("SMALL", "cd-writer", 0x09, 400);
  startDevices();
  ASSERT_NO_FATAL_FAILURE(dropFiles(600'000));
  const std::uint32_t ref = emu::DeviceEnvironment::refOf("SMALL");
  chooseDestination(ref);
  const std::uint32_t free = devices_->DDI_getDiscInfo(ref)->freeBlocks;
  (void)window_->BSburnDisc();
  const QString shown = sheetText();
  EXPECT_TRUE(shown.contains(gui("Not Enough Space In Destination"))) << shown.toStdString();
  const QString available =
      cfmt(gui("Amount In Blocks"), ZEBUtils::bytesToString(std::uint64_t{free} * 2048), free);
  const QString pattern =
      QRegularExpression::escape(cfmt(gui("Layout Needs Disc Space"), QStringLiteral("NEEDED"),
                                      devices_->titleOfDrive(ref, true), available))
          .replace(QStringLiteral("NEEDED"), QStringLiteral("(.+) \\((\\d+) blocks\\)"));
  const QRegularExpressionMatch m = QRegularExpression(pattern).match(shown);
  ASSERT_TRUE(m.hasMatch()) << shown.toStdString();
  EXPECT_GT(m.captured(2).toUInt(), free) << "the layout needs more than the disc has";
  dismissSheet();
  EXPECT_EQ(commandsTaken(*drive, kWrite10), 0);
  EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
}

}  // namespace quillion::test
