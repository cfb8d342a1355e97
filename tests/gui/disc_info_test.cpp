// SPDX-License-Identifier: GPL-2.0-or-later
// The disc information panel over emulated drives: a blank CD-R, a pressed audio CD with
// CD-Text, a mixed-mode CD, a blank DVD+RW and a closed BD-R; the track table's texts, the
// CD-Text sheet, eject, the hand-over to the erase panel, and a picture of the panel.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "app/disc_info_controller.h"
#include "command_gate.h"
#include "device_environment.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/repeating_timer.h"
#include "framework/sheet_host.h"
#include "framework/worker_runner.h"
#include "platform/file/replacement_file.h"
#include "quillion/GDT.h"
#include "quillion/MMC.h"
#include "quillion/SCS.h"
#include "quillion/drive_ref.h"
#include "services/device_list_manager.h"
#include "services/erase_controller.h"
#include "services/erase_main_controller.h"
#include "services/notification_names.h"
#include "services/track_extraction.h"
#include "services/zeb_utils.h"
#include "support/close_while_held.h"
#include "support/drives_listed.h"
#include "support/gui_test_env.h"
#include "support/pressed_cd.h"
#include "support/scripted_save_panel.h"
#include "support/wait_for.h"
#include "support/window_thread_guard.h"
#include "tests/support/test_support.h"

using namespace quillion;
using namespace quillion::emu;
using namespace quillion::test::pressed_cd;

namespace {

QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

// The panel lists the recorders; pressed discs are put into one.
const std::string kRecorder = "cd-writer";

TEST(DiscTrackTable, CellTextsByModeAndView) {
  const std::array<GDT_OneTrack, 4> tracks{{{1, 1, kGDT_ModeAudio, 0, 0, 4500},
                                            {1, 2, kGDT_ModeAudio, 0, 4499, 76},
                                            {2, 3, kGDT_ModeData1, 0, 11400, 300},
                                            {2, 4, kGDT_ModeData2, 0, 11850, 75}}};
  struct Case {
    int row;
    DiscTrackColumn column;
    bool detailed;
    const char* text;
  };
  const Case cases[] = {
      {0, DiscTrackColumn::StartAdd, false, "00:02:00"},  // the two-second lead
      {1, DiscTrackColumn::StartAdd, false, "01:01:74"},
      {1, DiscTrackColumn::StartAdd, true, "4499"},
      {0, DiscTrackColumn::Length, false, "01:00:00"},
      {1, DiscTrackColumn::Length, false, "00:01:01"},
      {1, DiscTrackColumn::Length, true, "76"},
      {2, DiscTrackColumn::StartAdd, false, "11400"},  // data tracks always by blocks
      {2, DiscTrackColumn::Length, false, "300"},
      {0, DiscTrackColumn::Session, false, "1"},
      {1, DiscTrackColumn::Session, false, ""},
      {2, DiscTrackColumn::Session, false, "2"},
      {3, DiscTrackColumn::Session, false, ""},
      {3, DiscTrackColumn::Track, false, "4"},
      {4, DiscTrackColumn::Track, false, ""},  // no such row
  };
  for (const Case& c : cases)
    EXPECT_EQ(discTrackCellText(tracks, c.row, c.column, c.detailed), QString::fromLatin1(c.text))
        << "row " << c.row << " column " << static_cast<int>(c.column);
  EXPECT_EQ(discTrackCellText(tracks, 0, DiscTrackColumn::Mode, false), gui("Track Mode CDDA"));
  EXPECT_EQ(discTrackCellText(tracks, 2, DiscTrackColumn::Mode, false), gui("Track Data"));
  EXPECT_EQ(discTrackCellText(tracks, 2, DiscTrackColumn::Mode, true), gui("Track Mode 1"));
  EXPECT_EQ(discTrackCellText(tracks, 3, DiscTrackColumn::Mode, true), gui("Track Mode 2"));
  int m = 0, s = 0, f = 0;
  AppendMinutesSecondsFrames(&m, &s, &f, 4499 + 150);
  EXPECT_EQ((std::array{m, s, f}), (std::array{1, 1, 74}));
}

class DiscInfoPanel : public quillion::test::GuiTest {
 protected:
  ~DiscInfoPanel() override {
    panel_.reset();
    eraser_.reset();
    devices_.reset();
    env_.stop();
  }

  void start() {
    startDevices();
    openPanel();
  }

  // The drives and the device list, each disc read as the test's setting up.
  void startDevices() {
    env_.start();
    for (const auto& d : quillion::test::connectedDevices()) (void)MMC_TestUnitReady(d.ref, nullptr);
    devices_ = quillion::test::listedDeviceList();
    ASSERT_NE(devices_, nullptr) << "the drives did not answer";
    devices_->refreshDiscStateNow(0, true);
    eraser_ = std::make_unique<EraseController>(devices_.get());
  }

  void openPanel() {
    panel_ = std::make_unique<DiscInfoController>(*devices_, [this](std::uint32_t ref) {
      (void)eraser_->setDeviceRef(ref);
      eraser_->showWindow();
      return eraser_->window();
    });
  }

  // A CD recorder `name` holding a blank CD-R that it goes on bringing up until told.
  std::shared_ptr<EmulatedDrive> plugSlowDrive(const std::string& name) {
    auto config = *DriveConfig::preset("cd-writer");
    config.name = config.product = name;
    config.spinUpHeld = true;
    auto drive = EmulatedBus::instance().plug(config);
    drive->load(env_.blankDisc(name, 0x09, 359'846));
    return drive;
  }

  // The panel's readings of the drive are on workers: done once their results have landed.
  bool settled() {
    return quillion::test::waitFor([this] {
      return !devices_->readingDiscs() && !devices_->ejecting() && !panel_->readingCDText();
    });
  }

  // The CD-Text button's work: the texts read on a worker, then shown.
  bool showCDText() {
    if (!panel_->displayCDText()) return false;
    EXPECT_TRUE(panel_->readingCDText() || panel_->sheets().hasAttachedSheet());
    return settled();
  }

  void choose(const std::string& name) {
    const std::uint32_t ref = DeviceEnvironment::refOf(name);
    const int index = panel_->srcDrive()->findText(devices_->titleOfDrive(ref, true));
    ASSERT_GE(index, 0) << name;
    panel_->changedSrcDrive(index);
    ASSERT_EQ(panel_->deviceRef(), ref);
    // The disc is read on a worker; a drive still bringing its disc up is followed there.
    ASSERT_TRUE(quillion::test::waitFor(
        [&] { return !devices_->readingDiscs() || devices_->DDI_isBecomingReady(ref); }));
  }

  // The texts of the message sheet in front, empty when none is.
  QString sheetText() const {
    auto* box = qobject_cast<QMessageBox*>(panel_->sheets().currentSheet());
    return box ? box->windowTitle() + '\n' + box->text() + '\n' + box->informativeText() : QString();
  }

  QString cell(int row, DiscTrackColumn column) const {
    return panel_->discInfoLayout()->model()->index(row, static_cast<int>(column)).data().toString();
  }

  quillion::test::TempDir dir_;
  DeviceEnvironment env_;
  std::unique_ptr<DeviceListManager> devices_;
  std::unique_ptr<EraseController> eraser_;
  std::unique_ptr<DiscInfoController> panel_;
};

TEST_F(DiscInfoPanel, ShowsEachKindOfMedium) {
  const std::vector<std::string> titles{"PRESSED DISC", "First Song", "Second Song"};
  plugPressedCd(env_, "AUDIOCD", kAudioCd, cdTextPacks(titles), kRecorder);
  plugPressedCd(env_, "MIXEDCD", kMixedCd, {}, kRecorder);
  env_.plugBlankCDR("BLANKCDR");
  env_.plug("DVDPLUSRW", "dvd-writer")->load(env_.blankDisc("DVDPLUSRW", 0x1A, 2'295'104));
  // A BD-R closed over a small volume genisoimage made.
  const auto tree = dir_.path() / "tree";
  std::filesystem::create_directories(tree);
  { std::ofstream(tree / "README.TXT") << "closed BD-R\n"; }
  const auto iso = dir_.path() / "bd.iso";
  const auto made = quillion::test::runTool(
      {"genisoimage", "-quiet", "-V", "CLOSEDBD", "-o", iso.string(), tree.string()});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  auto bd = Medium::fromIso(iso, env_.folder() / "CLOSEDBD.medium", 0x41);
  ASSERT_TRUE(bd);
  env_.plug("CLOSEDBD", "bd-writer")->load(std::move(*bd));
  start();
  EXPECT_EQ(panel_->srcDrive()->count(), 5) << "the image writers are not drives with discs";

  choose("AUDIOCD");
  EXPECT_EQ(panel_->discType()->text(), gui("Audio Disc"));
  EXPECT_EQ(panel_->discStatus()->text(), gui("Closed Disc"));
  EXPECT_EQ(panel_->rewritable()->text(), gui("No String"));
  EXPECT_EQ(panel_->driveStatus()->text(), gui("Drive Ready"));
  EXPECT_EQ(panel_->numSessions()->text(), "1");
  EXPECT_EQ(panel_->numTracks()->text(), "2");
  EXPECT_TRUE(panel_->cdTextButton()->isEnabled());
  EXPECT_FALSE(panel_->eraseButton()->isEnabled()) << "a pressed CD cannot be erased";
  ASSERT_EQ(panel_->discInfoLayout()->model()->rowCount(), 2);
  // Track 1 at block 0, track 2 at block 700; each counts its 400 or 350 blocks and the two
  // run-out blocks after them.
  EXPECT_EQ(cell(0, DiscTrackColumn::Session), "1");
  EXPECT_EQ(cell(1, DiscTrackColumn::Session), "");
  EXPECT_EQ(cell(0, DiscTrackColumn::StartAdd), "00:02:00");
  EXPECT_EQ(cell(0, DiscTrackColumn::Length), "00:05:27");
  EXPECT_EQ(cell(1, DiscTrackColumn::StartAdd), "00:11:25");
  EXPECT_EQ(cell(1, DiscTrackColumn::Length), "00:04:52");
  panel_->detailSwitch()->setChecked(true);
  EXPECT_EQ(cell(1, DiscTrackColumn::StartAdd), "700");
  EXPECT_EQ(cell(1, DiscTrackColumn::Length), "352");
  panel_->detailSwitch()->setChecked(false);
  panel_->discInfoLayout()->selectRow(1);
  EXPECT_EQ(panel_->selectedTrack(), 2);

  // The CD-Text sheet lists the disc's title and each track's, as pressed.
  ASSERT_TRUE(showCDText());
  EXPECT_EQ(panel_->sheets().currentSheet(), panel_->cdTextDisplayPanel());
  const QAbstractItemModel* text = panel_->cdTextDisplayView()->model();
  ASSERT_EQ(text->rowCount(), 3);
  EXPECT_EQ(text->index(0, 0).data().toString(), gui("Disc"));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(text->index(row, 1).data().toString().toStdString(), titles[static_cast<std::size_t>(row)]);
    EXPECT_EQ(text->index(row, 2).data().toString(), "") << "no performer was pressed";
  }
  EXPECT_EQ(text->index(2, 0).data().toString(), "2");
  EXPECT_TRUE(panel_->cdTextDisplayOkButton()->isEnabled());
  panel_->cdTextDisplayOkButton()->click();
  EXPECT_FALSE(panel_->sheets().hasAttachedSheet());

  choose("MIXEDCD");
  EXPECT_EQ(panel_->discType()->text(), gui("Mixed Mode Disc"));
  EXPECT_EQ(panel_->numTracks()->text(), "3");
  EXPECT_EQ(cell(0, DiscTrackColumn::Mode), gui("Track Data"));
  EXPECT_EQ(cell(0, DiscTrackColumn::StartAdd), "0");
  EXPECT_EQ(cell(1, DiscTrackColumn::Mode), gui("Track Mode CDDA"));
  // Without CD-Text the alert says so; it is never stacked on another sheet.
  ASSERT_TRUE(showCDText());
  QDialog* alert = panel_->sheets().currentSheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_NE(alert, panel_->cdTextDisplayPanel());
  QStringList labels;
  for (const QLabel* l : alert->findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.join('\n').contains("No CD-Text Available!")) << labels.join('|').toStdString();
  EXPECT_FALSE(panel_->displayCDText());
  panel_->sheets().endSheet(alert, 0);

  choose("BLANKCDR");
  EXPECT_EQ(panel_->discType()->text(), gui("Not Available")) << "a blank CD has no type";
  EXPECT_EQ(panel_->discStatus()->text(), gui("Blank Disc"));
  EXPECT_EQ(panel_->rewritable()->text(), gui("No String"));
  EXPECT_EQ(panel_->numTracks()->text(), "0");
  const std::uint32_t free = devices_->DDI_getDiscInfo(panel_->deviceRef())->freeBlocks;
  EXPECT_GE(free, 359'846u);
  int m = 0, sec = 0, f = 0;
  AppendMinutesSecondsFrames(&m, &sec, &f, free);
  EXPECT_EQ(panel_->freeSpace()->text(),
            QString::asprintf("%02d:%02d:%02d (", m, sec, f) +
                ZEBUtils::bytesToString(std::uint64_t{free} * 2048) + ")");
  EXPECT_TRUE(panel_->freeSpace()->text().startsWith("79:5")) << "80 minutes";
  EXPECT_FALSE(panel_->cdTextButton()->isEnabled());

  choose("DVDPLUSRW");
  EXPECT_EQ(panel_->discType()->text(), gui("DVD+RW Disc"));
  EXPECT_EQ(panel_->rewritable()->text(), gui("Yes String"));
  EXPECT_TRUE(panel_->eraseButton()->isEnabled());
  EXPECT_FALSE(panel_->cdTextButton()->isEnabled());
  EXPECT_EQ(panel_->freeSpace()->text(),
            ZEBUtils::bytesToString(std::uint64_t{devices_->DDI_getDiscInfo(panel_->deviceRef())->freeBlocks} * 2048));

  choose("CLOSEDBD");
  EXPECT_EQ(panel_->discType()->text(), gui("BD-R Disc"));
  EXPECT_EQ(panel_->discStatus()->text(), gui("Closed Disc"));
  EXPECT_EQ(panel_->rewritable()->text(), gui("No String"));
  EXPECT_EQ(panel_->numTracks()->text(), "1");
  EXPECT_EQ(cell(0, DiscTrackColumn::Mode), gui("Track Data"));

  // A drive busy elsewhere shows nothing of its disc and offers neither erase nor eject.
  choose("DVDPLUSRW");
  devices_->updateStatus(panel_->deviceRef(), kDriveBurning);
  panel_->setupDiscInfoFields();
  EXPECT_EQ(panel_->driveStatus()->text(), gui("Drive Burning"));
  EXPECT_EQ(panel_->discType()->text(), gui("Not Available"));
  EXPECT_FALSE(panel_->eraseButton()->isEnabled());
  EXPECT_FALSE(panel_->ejectButton()->isEnabled());
  devices_->updateStatus(panel_->deviceRef(), kDriveReady);
  panel_->setupDiscInfoFields();
  EXPECT_EQ(panel_->discType()->text(), gui("DVD+RW Disc"));
}

TEST_F(DiscInfoPanel, EraseHandsTheDriveToTheErasePanelAndEjectTakesTheDiscOut) {
  env_.plug("DVDPLUSRW", "dvd-writer")->load(env_.blankDisc("DVDPLUSRW", 0x1A, 2'295'104));
  env_.plugBlankCDR("BLANKCDR");
  start();
  choose("DVDPLUSRW");
  panel_->show();
  panel_->eraseButton()->click();
  EXPECT_EQ(eraser_->deviceRef(), DeviceEnvironment::refOf("DVDPLUSRW"));
  ASSERT_NE(eraser_->window(), nullptr);
  EXPECT_TRUE(eraser_->window()->isVisible());
  EXPECT_TRUE(eraser_->startEraseButton()->isEnabled()) << "the panel offers the rewritable disc";
  eraser_->window()->hide();

  choose("BLANKCDR");
  ASSERT_EQ(panel_->discStatus()->text(), gui("Blank Disc"));
  panel_->ejectButton()->click();
  ASSERT_TRUE(quillion::test::waitFor([&] { return !devices_->ejecting(); }))
      << "the tray moves on a worker";
  ASSERT_TRUE(settled()) << "the disc is read again on a worker";
  EXPECT_EQ(GDT_TrayStatus(panel_->deviceRef()), 1) << "the tray is open";
  // The panel says why it has nothing to describe.
  EXPECT_EQ(panel_->discType()->text(), gui("Tray Opened"));
  EXPECT_EQ(panel_->discStatus()->text(), gui("No Disc"));
  EXPECT_EQ(panel_->usedSpace()->text(), gui("Not Available"));
  EXPECT_EQ(panel_->discInfoLayout()->model()->rowCount(), 0);
  panel_->ejectButton()->click();
  ASSERT_TRUE(quillion::test::waitFor([&] { return !devices_->ejecting(); }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(panel_->discStatus()->text(), gui("Blank Disc")) << "the tray closed on the disc";
  panel_->hide();
}

// A disc its drive is still bringing up is said to be becoming ready, without the panel
// waiting for it; once the disc answers, the panel describes it.
TEST_F(DiscInfoPanel, ADiscBecomingReadyIsSaidSoUntilItAnswers) {
  auto drive = plugSlowDrive("SLOW");
  env_.plugBlankCDR("BLANKCDR");
  startDevices();
  quillion::test::WindowThreadGuard guard(drive);
  openPanel();
  choose("SLOW");
  EXPECT_EQ(panel_->discType()->text(), gui("Becoming Ready"));
  EXPECT_EQ(panel_->usedSpace()->text(), gui("Not Available"));
  EXPECT_TRUE(devices_->readingDiscs()) << "the drive is followed on a worker";
  // The window goes on meanwhile: what is queued for it runs, and it is chosen again.
  bool turned = false;
  QMetaObject::invokeMethod(panel_.get(), [&turned] { turned = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(quillion::test::waitFor([&] { return turned; }));
  panel_->setupDiscInfoFields();
  EXPECT_EQ(panel_->discType()->text(), gui("Becoming Ready"));
  EXPECT_TRUE(devices_->readingDiscs());

  drive->finishSpinUp();
  ASSERT_TRUE(settled());
  EXPECT_EQ(panel_->discStatus()->text(), gui("Blank Disc"));
  EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();
}

// The status line says of the drive what its drive bar says, and the lines under it are of the
// same moment: a drive bringing its disc up is busy above "Becoming ready…"; a drive with its
// tray open that a window takes for its work is busy with no disc lines under it, as the drive
// bar clears its disc line, and ready above "Tray open" again once given back.
TEST_F(DiscInfoPanel, TheStatusLineSaysWhatTheDriveBarSays) {
  auto slow = plugSlowDrive("SLOW");
  env_.plugBlankCDR("OPENED");
  startDevices();
  const std::uint32_t opened = DeviceEnvironment::refOf("OPENED");
  ZEBUtils::ejectOrLoad(opened);
  ASSERT_EQ(GDT_TrayStatus(opened), 1);
  (void)devices_->refreshDiscStateNow(opened, true);
  ASSERT_TRUE(devices_->DDI_isTrayOpen(opened));
  openPanel();
  // A window's hold of a drive, and its end, as the windows make them.
  const auto hold = [this](std::uint32_t ref, std::uint16_t status) {
    devices_->updateStatus(ref, status);
    NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
  };
  struct Case {
    const char* what;
    const char* drive;
    std::optional<std::uint16_t> heldAs;  // a window's hold of the drive
    const char* status;
    const char* discType;
  };
  const Case cases[] = {
      {"coming up", "SLOW", std::nullopt, "Drive Busy", "Becoming Ready"},
      {"tray open", "OPENED", std::nullopt, "Drive Ready", "Tray Opened"},
      {"tray open, taken", "OPENED", kDriveBusy, "Drive Busy", "Not Available"},
      {"tray open, given back", "OPENED", kDriveReady, "Drive Ready", "Tray Opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t ref = DeviceEnvironment::refOf(c.drive);
    if (panel_->deviceRef() != ref)
      panel_->changedSrcDrive(panel_->srcDrive()->findText(devices_->titleOfDrive(ref, true)));
    ASSERT_EQ(panel_->deviceRef(), ref);
    if (c.heldAs) hold(ref, *c.heldAs);
    // The disc is read on a worker when the drive is chosen: the panel shows it once in.
    EXPECT_TRUE(quillion::test::waitFor([&] {
      return panel_->driveStatus()->text() == gui(c.status) &&
             panel_->discType()->text() == gui(c.discType);
    })) << panel_->driveStatus()->text().toStdString() << " above "
        << panel_->discType()->text().toStdString();
  }
  slow->finishSpinUp();
  ASSERT_TRUE(settled());
}

// A drive plugged while the windows are up, whose first reading is still under way: the panel
// and the erase dialog say the disc is being read, never that there is none, until the
// reading tells what it is.
TEST_F(DiscInfoPanel, ADiscWhoseFirstReadingIsUnderWayIsSaidToBeRead) {
  env_.plugBlankCDR("BLANKCDR");
  startDevices();
  devices_->attachToEngine();
  quillion::test::CommandGate gate;
  auto late = env_.plug("LATE", "cd-writer");
  late->load(env_.blankDisc("LATE", 0x0A, 359'846));  // a blank CD-RW
  gate.hold(*late, std::uint8_t{0x43});  // READ TOC: the reading, not the asking
  DeviceEnvironment::pump();
  const auto listed = [&] {
    return devices_->getIndexOfDeviceByRef(DeviceEnvironment::refOf("LATE")) >= 0;
  };
  ASSERT_TRUE(quillion::test::waitFor(listed));
  ASSERT_TRUE(quillion::test::waitFor([&] { return gate.reached(); }));
  const std::uint32_t ref = DeviceEnvironment::refOf("LATE");
  ASSERT_TRUE(devices_->DDI_isDiscUnread(ref));

  openPanel();
  const int index = panel_->srcDrive()->findText(devices_->titleOfDrive(ref, true));
  ASSERT_GE(index, 0);
  panel_->changedSrcDrive(index);
  ASSERT_TRUE(eraser_->setDeviceRef(ref));
  EXPECT_EQ(panel_->discType()->text(), gui("Reading Disc"));
  EXPECT_EQ(panel_->discStatus()->text(), gui("Not Available"));
  EXPECT_EQ(eraser_->discStatusField()->text(), gui("Reading Disc"));

  gate.open();
  ASSERT_TRUE(settled());
  EXPECT_EQ(panel_->discStatus()->text(), gui("Blank Disc"));
  EXPECT_TRUE(eraser_->discStatusField()->text().startsWith(gui("Disc Is")))
      << eraser_->discStatusField()->text().toStdString();
  devices_->detachFromEngine();
}

// Eject pressed on a disc the drive will not bring up, in the panel and in the erase dialog:
// the eject goes to the drive after its wait. A refusal is told on the window with the
// drive's words, and both windows go on saying the disc is coming up (never that the tray is
// open or the drive empty); once the drive takes the eject, the disc is out.
TEST_F(DiscInfoPanel, AnEjectOfADiscComingUpIsToldWhenRefusedAndTakesTheDiscOutWhenTaken) {
  auto config = *DriveConfig::preset("cd-writer");
  config.name = config.product = "SLOW";
  config.spinUpHeld = true;
  auto drive = EmulatedBus::instance().plug(config);
  drive->load(env_.blankDisc("SLOW", 0x09, 359'846));
  // The first two ejects are refused, each with its own words; the third is taken. (A rule
  // counts the commands that reach it: the second sees the second eject as its first.)
  const std::array<MMC_SenseData, 2> refusals{MMC_SenseData{0x02, 0x04, 0x01},
                                              MMC_SenseData{0x05, 0x53, 0x02}};
  for (const MMC_SenseData& refusal : refusals)
    drive->addFault(FaultRule{.opcode = 0x1B, .toCall = 1, .key = refusal.key,
                              .asc = refusal.code, .ascq = refusal.qualifier});
  startDevices();
  devices_->attachToEngine();
  quillion::test::WindowThreadGuard guard(drive);
  openPanel();
  choose("SLOW");
  const std::uint32_t ref = panel_->deviceRef();
  ASSERT_TRUE(eraser_->setDeviceRef(ref));
  eraser_->showWindow();
  panel_->show();
  ASSERT_EQ(panel_->discType()->text(), gui("Becoming Ready"));
  ASSERT_EQ(eraser_->discStatusField()->text(), gui("Becoming Ready"));

  const auto words = [](const MMC_SenseData& sense) {
    char text[kSCS_TextCapacity] = {};
    SCS_GetStringFromSense(&sense, text);
    return QString::fromUtf8(text);
  };
  // The message box a press left on `window`, its texts; empty when there is none.
  const auto boxOn = [](QWidget* window) {
    auto* box = window->findChild<QMessageBox*>();
    return box ? box->windowTitle() + '\n' + box->text() + '\n' + box->informativeText()
               : QString();
  };
  struct Press {
    QPushButton* button;
    QWidget* window;
  };
  const Press presses[] = {{panel_->ejectButton(), panel_.get()},
                           {eraser_->ejectButton(), eraser_->window()}};
  for (std::size_t i = 0; i < std::size(presses); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(presses[i].button->isEnabled());
    presses[i].button->click();
    ASSERT_TRUE(quillion::test::waitFor([&] { return !boxOn(presses[i].window).isEmpty(); }))
        << "the refusal is told";
    EXPECT_FALSE(devices_->ejecting());
    const QString said = boxOn(presses[i].window);
    EXPECT_TRUE(said.contains(words(refusals[i]))) << said.toStdString();
    EXPECT_TRUE(said.contains(Msg::engineError(kErrCheckCondition))) << said.toStdString();
    EXPECT_TRUE(drive->hasMedium()) << "the disc is still in";
    // The windows hold what the drive says, not a tray open or a drive without disc.
    EXPECT_EQ(panel_->discType()->text(), gui("Becoming Ready"));
    EXPECT_EQ(eraser_->discStatusField()->text(), gui("Becoming Ready"));
    EXPECT_TRUE(devices_->DDI_isBecomingReady(ref));
    EXPECT_TRUE(devices_->readingDiscs()) << "the drive is followed still";
    delete presses[i].window->findChild<QMessageBox*>();
  }

  eraser_->ejectButton()->click();
  ASSERT_TRUE(quillion::test::waitFor([&] { return !devices_->ejecting(); }));
  ASSERT_TRUE(settled());
  EXPECT_FALSE(drive->hasMedium());
  EXPECT_TRUE(drive->trayOpen());
  EXPECT_EQ(panel_->discType()->text(), gui("Tray Opened"));
  EXPECT_EQ(eraser_->discStatusField()->text(), gui("No Disc"));
  EXPECT_TRUE(boxOn(panel_.get()).isEmpty() && boxOn(eraser_->window()).isEmpty())
      << "nothing to tell of an eject taken";
  EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();
  eraser_->window()->hide();
  panel_->hide();
  devices_->detachFromEngine();
}

// A drive that fails to read the CD-Text is shown with what it said, whatever it said, as any
// other failed command: never as a disc without CD-Text. A drive that refuses the request as
// illegal for its disc, as many answer a disc without CD-Text, is still "No CD-Text Available!".
TEST_F(DiscInfoPanel, AFailedCdTextReadIsShownWithTheDrivesSense) {
  auto drive = plugPressedCd(env_, "AUDIOCD", kAudioCd, cdTextPacks({"PRESSED DISC", "One", "Two"}),
                             kRecorder);
  startDevices();
  quillion::test::WindowThreadGuard guard(drive);
  openPanel();
  choose("AUDIOCD");
  ASSERT_TRUE(settled());
  ASSERT_TRUE(panel_->cdTextButton()->isEnabled());
  struct Case {
    std::uint8_t key, asc, ascq;
    bool failure;  // else the drive's way of saying there is none
  };
  std::set<QString> shown;
  for (const Case c : {Case{0x03, 0x11, 0x06, true}, Case{0x04, 0x09, 0x01, true},
                       Case{0x03, 0x02, 0x00, true}, Case{0x05, 0x24, 0x00, false}}) {
    SCOPED_TRACE(testing::Message() << int{c.key} << '/' << int{c.asc} << '/' << int{c.ascq});
    drive->clearFaults();
    drive->addFault(FaultRule{.opcode = 0x43, .key = c.key, .asc = c.asc, .ascq = c.ascq});
    ASSERT_TRUE(showCDText());
    ASSERT_NE(panel_->sheets().currentSheet(), panel_->cdTextDisplayPanel());
    const QString said = sheetText();
    if (c.failure) {
      const MMC_SenseData sense{c.key, c.asc, c.ascq};
      char words[kSCS_TextCapacity] = {};
      SCS_GetStringFromSense(&sense, words);
      ASSERT_NE(words[0], '\0');
      EXPECT_TRUE(said.contains(QString::fromUtf8(words))) << said.toStdString() << " lacks " << words;
      EXPECT_TRUE(said.contains(Msg::engineError(kErrCheckCondition))) << said.toStdString();
      EXPECT_FALSE(said.contains("No CD-Text Available!")) << said.toStdString();
      shown.insert(said);
    } else {
      EXPECT_TRUE(said.contains("No CD-Text Available!")) << said.toStdString();
    }
    QDialog* sheet = panel_->sheets().currentSheet();
    ASSERT_NE(sheet, nullptr);
    panel_->sheets().endSheet(sheet, 0);
    EXPECT_TRUE(panel_->cdTextButton()->isEnabled()) << "offered again after the sheet";
  }
  EXPECT_EQ(shown.size(), 3u) << "each sense has words of its own";
  // Once the drive reads again, the texts are there.
  drive->clearFaults();
  ASSERT_TRUE(showCDText());
  EXPECT_EQ(panel_->sheets().currentSheet(), panel_->cdTextDisplayPanel());
  panel_->cdTextDisplayOkButton()->click();
  EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();
}

// Whatever the panel shows of a drive's disc, its CD-Text among it, and the tray it moves,
// it asks of the drive on workers: the window's thread sends the drives no command.
TEST_F(DiscInfoPanel, TheWindowsThreadSendsTheDrivesNoCommand) {
  const std::vector<std::string> titles{"PRESSED DISC", "First Song", "Second Song"};
  quillion::test::WindowThreadGuard guard(
      plugPressedCd(env_, "AUDIOCD", kAudioCd, cdTextPacks(titles), kRecorder));
  guard.watch(plugPressedCd(env_, "MIXEDCD", kMixedCd, {}, kRecorder));
  guard.watch(env_.plugBlankCDR("BLANKCDR"));
  startDevices();
  guard.reset();  // the test's own setting up
  openPanel();

  choose("AUDIOCD");
  panel_->setupDiscInfoFields();
  ASSERT_TRUE(settled());
  EXPECT_EQ(panel_->discType()->text(), gui("Audio Disc"));
  EXPECT_EQ(panel_->numTracks()->text(), "2");
  ASSERT_TRUE(panel_->cdTextButton()->isEnabled());
  panel_->cdTextButton()->click();
  EXPECT_TRUE(panel_->readingCDText() || panel_->sheets().hasAttachedSheet());
  ASSERT_TRUE(settled());
  ASSERT_EQ(panel_->sheets().currentSheet(), panel_->cdTextDisplayPanel());
  const QAbstractItemModel* text = panel_->cdTextDisplayView()->model();
  ASSERT_EQ(text->rowCount(), 3);
  EXPECT_EQ(text->index(1, 1).data().toString().toStdString(), titles[1]);
  EXPECT_TRUE(panel_->cdTextButton()->isEnabled()) << "offered again once the texts are in";
  panel_->cdTextDisplayOkButton()->click();

  choose("MIXEDCD");
  ASSERT_TRUE(settled());
  EXPECT_EQ(panel_->discType()->text(), gui("Mixed Mode Disc"));
  ASSERT_TRUE(showCDText());
  EXPECT_NE(panel_->sheets().currentSheet(), panel_->cdTextDisplayPanel()) << "the alert";
  panel_->sheets().endSheet(panel_->sheets().currentSheet(), 0);

  choose("BLANKCDR");
  ASSERT_TRUE(settled());
  EXPECT_EQ(panel_->discStatus()->text(), gui("Blank Disc"));
  panel_->ejectButton()->click();
  ASSERT_TRUE(settled());
  EXPECT_EQ(panel_->discType()->text(), gui("Tray Opened"));
  panel_->ejectButton()->click();
  ASSERT_TRUE(settled());
  EXPECT_EQ(panel_->discStatus()->text(), gui("Blank Disc"));
  EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();
}

// Where the list follows the drives, the panel reads no disc on the window's thread: a disc
// just put in is read on a worker and described once the reading lands.
TEST_F(DiscInfoPanel, ADiscJustPutInIsReadOffTheWindowsThread) {
  auto drive = env_.plugBlankCDR("BLANKCDR");
  start();
  devices_->attachToEngine();
  const std::thread::id windowThread = std::this_thread::get_id();
  // READ DISC INFORMATION and READ TRACK INFORMATION, counted from the window's thread.
  const auto fromWindowThread = std::make_shared<std::atomic<int>>(0);
  for (const std::uint8_t opcode : {0x51, 0x52}) {
    FaultRule rule;
    rule.opcode = opcode;
    rule.action = FaultAction::Hook;
    rule.hook = [fromWindowThread, windowThread] {
      if (std::this_thread::get_id() == windowThread) ++*fromWindowThread;
    };
    drive->addFault(rule);
  }
  drive->load(env_.blankDisc("BLANKCDR", 0x09, 359'846));
  DeviceEnvironment::pump();
  choose("BLANKCDR");
  panel_->setupDiscInfoFields();
  ASSERT_TRUE(quillion::test::waitFor([&] {
    return !devices_->readingDiscs() && devices_->discStateCurrent(panel_->deviceRef());
  }));
  panel_->setupDiscInfoFields();
  EXPECT_EQ(panel_->discStatus()->text(), gui("Blank Disc"));
  EXPECT_EQ(fromWindowThread->load(), 0);
  devices_->detachFromEngine();
}

// A reader has a disc to describe as much as a recorder: the panel lists every drive, its
// rows numbered 1, 2, 3 in turn, and shows the reader's disc.
TEST_F(DiscInfoPanel, ListsReadersBesideRecorders) {
  env_.plugBlankCDR("BLANKCDR");
  plugPressedCd(env_, "READER", kAudioCd, {}, "reader");
  env_.plug("DVDPLUSRW", "dvd-writer")->load(env_.blankDisc("DVDPLUSRW", 0x1A, 2'295'104));
  start();
  QStringList rows;
  for (int i = 0; i < panel_->srcDrive()->count(); ++i) rows << panel_->srcDrive()->itemText(i);
  EXPECT_EQ(rows, (QStringList{"1. QUILLION BLANKCDR (ATAPI)", "2. QUILLION DVDPLUSRW (ATAPI)",
                               "3. QUILLION READER (ATAPI)"}));
  choose("READER");
  EXPECT_EQ(panel_->discType()->text(), gui("Audio Disc"));
  EXPECT_EQ(panel_->numTracks()->text(), QString::number(std::size(kAudioCd)));
  EXPECT_FALSE(panel_->eraseButton()->isEnabled());
  choose("DVDPLUSRW");
  EXPECT_EQ(panel_->discType()->text(), gui("DVD+RW Disc"));
}

// Every window's Eject button goes through one rule: a closed tray opens and hands the disc
// out, an open one closes and takes it back in; the image pseudo-drives have no tray.
TEST_F(DiscInfoPanel, EjectOpensAClosedTrayAndClosesAnOpenOne) {
  auto drive = env_.plugBlankCDR("BLANKCDR");
  start();
  const std::uint32_t ref = DeviceEnvironment::refOf("BLANKCDR");
  ASSERT_EQ(GDT_TrayStatus(ref), 0);
  ZEBUtils::ejectOrLoad(ref);
  EXPECT_EQ(GDT_TrayStatus(ref), 1);
  EXPECT_FALSE(drive->withMedium([](Medium&) {})) << "the disc is out";
  ZEBUtils::ejectOrLoad(ref);
  EXPECT_EQ(GDT_TrayStatus(ref), 0);
  EXPECT_TRUE(drive->withMedium([](Medium&) {})) << "the disc is back in";
  const std::size_t commands = drive->log().size();
  ZEBUtils::ejectOrLoad(kBP_NativeImageWriter);
  ZEBUtils::ejectOrLoad(kBP_ISOImageWriter);
  EXPECT_EQ(drive->log().size(), commands);
}

TEST_F(DiscInfoPanel, APictureOfThePanelWithAnAudioCd) {
  plugPressedCd(env_, "AUDIOCD", kAudioCd, cdTextPacks({"PRESSED DISC", "One", "Two"}), kRecorder);
  start();
  choose("AUDIOCD");
  panel_->resize(560, 480);
  panel_->show();
  quillion::test::processEvents();
  const QString png = quillion::test::screenshotPath("disc-information.png");
  ASSERT_TRUE(panel_->grab().save(png, "PNG"));
  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 560);
  // What the picture shows: the disc type, one session and two tracks, one row per track with
  // its start and length.
  EXPECT_EQ(panel_->discType()->text(), gui("Audio Disc"));
  EXPECT_TRUE(panel_->discType()->isVisible());
  EXPECT_EQ(panel_->numSessions()->text(), "1");
  EXPECT_EQ(panel_->numTracks()->text(), "2");
  QTableView* table = panel_->discInfoLayout();
  ASSERT_EQ(table->model()->rowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    EXPECT_TRUE(table->visualRect(table->model()->index(row, 3)).isValid());
    EXPECT_TRUE(table->viewport()->rect().intersects(table->visualRect(table->model()->index(row, 4))))
        << "row " << row << " is drawn";
  }
  EXPECT_EQ(cell(0, DiscTrackColumn::StartAdd), "00:02:00");
  EXPECT_EQ(cell(1, DiscTrackColumn::Length), "00:04:52");
  // The table's rows are drawn: the picture has more than the window's plain colours.
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 4u);
  panel_->hide();
}

// ---- extraction ----

class ExtractTrack : public DiscInfoPanel {
 protected:
  // Extracts the track of `row` through the panel, as a person would, to `name` in the test's
  // folder; the result once the worker has handed it back.
  TrackExtractionResult extract(const std::string& drive, int row, const std::string& name) {
    choose(drive);
    panel_->discInfoLayout()->selectRow(row);
    EXPECT_TRUE(panel_->extractButton()->isEnabled());
    savePanel_.path = QString::fromStdString((dir_.path() / name).string());
    panel_->setSavePanel(savePanel_);
    panel_->extractButton()->click();
    EXPECT_TRUE(quillion::test::waitFor([this] { return !panel_->isExtracting(); }));
    EXPECT_EQ(devices_->statusOfDevice(panel_->deviceRef()), kDriveReady);
    EXPECT_NE(panel_->sheets().currentSheet(), panel_->extractTrackPanel());
    return panel_->lastExtraction().value_or(TrackExtractionResult{});
  }

  // Title and texts of the alert sheet on the panel; empty without one.
  bool showsAlert(const char* titleKey, const char* messageKey) const {
    const QString text = sheetText();
    return text.contains(gui(titleKey)) && text.contains(gui(messageKey));
  }

  std::size_t commandsOf(const std::string& drive, std::uint8_t opcode) const {
    std::size_t n = 0;
    for (const auto& c : EmulatedBus::instance().find(drive)->log())
      n += !c.cdb.empty() && c.cdb[0] == opcode;
    return n;
  }

  static std::vector<std::uint8_t> bytesOf(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  quillion::test::ScriptedSavePanel savePanel_;
};

TEST_F(ExtractTrack, AnAudioTrackBecomesTheWaveFileBchunkCuts) {
  plugPressedCd(env_, "AUDIOCD", kAudioCd, {}, kRecorder);
  start();
  const TrackExtractionResult r = extract("AUDIOCD", 1, "two.wav");
  ASSERT_EQ(r.outcome, TrackExtractionOutcome::Done);
  ASSERT_EQ(savePanel_.asked.size(), 1u);
  EXPECT_EQ(savePanel_.asked[0].fileName, "Track02.wav");
  const auto wav = dir_.path() / "two.wav";
  // The track's 350 blocks and its two run-out blocks, as the table of contents counts them.
  EXPECT_EQ(std::filesystem::file_size(wav), 44u + 2352u * 352u);
  EXPECT_EQ(panel_->extractSectorsField()->text(), "352/352");
  // The end is told: which track of which drive's disc, where and how large.
  const QString told = cfmt(gui("Extraction Finished Msg"), 2,
                            devices_->titleOfDrive(panel_->deviceRef(), true),
                            QString::fromStdString(wav.string()),
                            ZEBUtils::bytesToString(44u + 2352u * 352u));
  EXPECT_TRUE(sheetText().contains(gui("Extraction Finished"))) << sheetText().toStdString();
  EXPECT_TRUE(sheetText().contains(told)) << sheetText().toStdString();
  // A copy that stands is news, not a warning.
  const auto* box = qobject_cast<QMessageBox*>(panel_->sheets().currentSheet());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Information);
  // The header as sox reads it.
  const std::string info = quillion::test::toolOutput({"soxi", wav.string()});
  EXPECT_NE(info.find("Sample Rate    : 44100"), std::string::npos) << info;
  EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
  EXPECT_EQ(quillion::test::toolOutput({"soxi", "-s", wav.string()}), std::to_string(352 * 588) + "\n");
  // The samples bchunk cuts from the disc's own image.
  const auto cue = DeviceEnvironment::dumpBinCue(*EmulatedBus::instance().find("AUDIOCD"),
                                                 dir_.path() / "dump");
  ASSERT_FALSE(cue.empty());
  auto bin = cue;
  bin.replace_extension(".bin");
  const auto cut = quillion::test::runTool(
      {"bchunk", "-w", bin.string(), cue.string(), (dir_.path() / "cut").string()});
  ASSERT_EQ(cut.exitCode, 0) << cut.output;
  const std::vector<std::uint8_t> ours = bytesOf(wav), theirs = bytesOf(dir_.path() / "cut02.wav");
  ASSERT_GE(theirs.size(), 44u);
  EXPECT_TRUE(std::vector<std::uint8_t>(ours.begin() + 44, ours.end()) ==
              std::vector<std::uint8_t>(theirs.begin() + 44, theirs.end()))
      << ours.size() << " against " << theirs.size();
}

TEST_F(ExtractTrack, ADataTrackIsTheVolumeIsoinfoReads) {
  const auto tree = dir_.path() / "tree";
  std::filesystem::create_directories(tree);
  { std::ofstream(tree / "README.TXT") << std::string(5000, 'r'); }
  const auto iso = dir_.path() / "data.iso";
  ASSERT_EQ(quillion::test::runTool({"genisoimage", "-quiet", "-V", "EXTRACTME", "-o",
                                     iso.string(), tree.string()})
                .exitCode,
            0);
  auto medium = Medium::fromIso(iso, env_.folder() / "DATACD.medium", 0x08);
  ASSERT_TRUE(medium);
  env_.plug("DATACD", kRecorder)->load(std::move(*medium));
  start();
  const TrackExtractionResult r = extract("DATACD", 0, "one.iso");
  ASSERT_EQ(r.outcome, TrackExtractionOutcome::Done);
  EXPECT_FALSE(r.invalidImage);
  EXPECT_EQ(savePanel_.asked.at(0).fileName, "Track01.iso");
  const std::string pvd = quillion::test::toolOutput({"isoinfo", "-d", "-i", (dir_.path() / "one.iso").string()});
  EXPECT_NE(pvd.find("Volume id: EXTRACTME"), std::string::npos) << pvd;
  const std::string files = quillion::test::toolOutput({"isoinfo", "-l", "-i", (dir_.path() / "one.iso").string()});
  EXPECT_NE(files.find("README.TXT"), std::string::npos) << files;
}

TEST_F(ExtractTrack, AMode2TrackIsReducedTo2048ByteSectors) {
  plugPressedCd(env_, "MIXEDCD", kMixedCd, {}, kRecorder);
  start();
  const TrackExtractionResult r = extract("MIXEDCD", 0, "xa.iso");
  ASSERT_EQ(r.outcome, TrackExtractionOutcome::Done);
  EXPECT_EQ(r.blockSize, 2336u) << "read with the subheaders";
  EXPECT_FALSE(r.invalidImage);
  const std::vector<std::uint8_t> image = bytesOf(dir_.path() / "xa.iso");
  ASSERT_EQ(image.size(), 300u * 2048u) << "read with blocks of " << r.blockSize;
  // Each sector is the pressed user data, without subheader.
  for (std::uint32_t block : {0u, 1u, 150u, 299u})
    for (std::size_t k : {std::size_t{0}, std::size_t{1000}, std::size_t{2047}})
      EXPECT_EQ(image[block * 2048 + k], static_cast<std::uint8_t>(k * 3 + block * 11))
          << "block " << block << " byte " << k;
}

// An audio track longer than one pass of the extraction's buffer.
constexpr PressedTrack kLongTrack[] = {{emu::SectorKind::Audio, 0, 1500, 0, 0}};
constexpr std::uint8_t kReadCd = 0xBE;

TEST_F(ExtractTrack, AnUnreadableSectorIsAnErrorAndLeavesNoFile) {
  auto drive = plugPressedCd(env_, "LONGCD", kLongTrack, {}, kRecorder);
  start();
  // Every read from block 445 on meets an unrecovered read error.
  drive->addFault(FaultRule{.opcode = kReadCd, .lbaFirst = 445u, .lbaLast = 1499u, .key = 0x03,
                            .asc = 0x11, .ascq = 0x00});
  const TrackExtractionResult r = extract("LONGCD", 0, "bad.wav");
  EXPECT_EQ(r.outcome, TrackExtractionOutcome::ReadFailed);
  EXPECT_NE(r.status, kNoErr);
  EXPECT_LT(r.blocksDone, 1500u);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "bad.wav")) << "no file of silence";
  EXPECT_NE(panel_->sheets().currentSheet(), nullptr) << "the error is shown";
}

// A read the drive fails is shown with what the drive said of it, whatever it said; the
// window's thread sends the drive nothing on the way, the unmounting of its disc included.
TEST_F(ExtractTrack, AFailedReadIsShownWithTheDrivesSense) {
  auto drive = plugPressedCd(env_, "LONGCD", kLongTrack, {}, kRecorder);
  startDevices();
  quillion::test::WindowThreadGuard guard(drive);
  openPanel();
  struct Case {
    std::uint8_t key, asc, ascq;
  };
  std::set<QString> shown;
  for (const Case c : {Case{0x03, 0x11, 0x00}, Case{0x03, 0x02, 0x00}, Case{0x04, 0x44, 0x00}}) {
    SCOPED_TRACE(testing::Message() << int{c.key} << '/' << int{c.asc} << '/' << int{c.ascq});
    drive->clearFaults();
    drive->addFault(FaultRule{.opcode = kReadCd, .lbaFirst = 445u, .lbaLast = 1499u,
                              .key = c.key, .asc = c.asc, .ascq = c.ascq});
    const TrackExtractionResult r = extract("LONGCD", 0, "bad.wav");
    ASSERT_EQ(r.outcome, TrackExtractionOutcome::ReadFailed);
    EXPECT_EQ(r.sense.key, c.key);
    EXPECT_EQ(r.sense.code, c.asc);
    EXPECT_EQ(r.sense.qualifier, c.ascq);
    const MMC_SenseData sense{c.key, c.asc, c.ascq};
    char words[kSCS_TextCapacity] = {};
    SCS_GetStringFromSense(&sense, words);
    ASSERT_NE(words[0], '\0');
    const QString said = sheetText();
    EXPECT_TRUE(said.contains(QString::fromUtf8(words))) << said.toStdString() << " lacks " << words;
    EXPECT_TRUE(said.contains(Msg::engineError(r.status))) << said.toStdString();
    shown.insert(said);
    QDialog* sheet = panel_->sheets().currentSheet();
    ASSERT_NE(sheet, nullptr);
    panel_->sheets().endSheet(sheet, 0);
  }
  EXPECT_EQ(shown.size(), 3u) << "each sense has words of its own";
  EXPECT_EQ(guard.fromWindowThread(), 0) << guard.opcodes();
}

// The progress moves as the track's blocks are read, not only at the end of each megabyte:
// every report comes at most a twentieth of the track after the one before.
TEST_F(ExtractTrack, TheProgressAdvancesAsBlocksAreRead) {
  plugPressedCd(env_, "LONGCD", kLongTrack, {}, kRecorder);
  start();
  const std::atomic<bool> cancel{false};
  std::vector<std::uint32_t> reported;
  const TrackExtractionResult r = extractTrackToFile(
      {DeviceEnvironment::refOf("LONGCD"), 1, true, dir_.path() / "steps.wav"}, cancel,
      [&reported](std::uint32_t done, std::uint32_t total) {
        EXPECT_EQ(total, 1500u);
        reported.push_back(done);
      });
  ASSERT_EQ(r.outcome, TrackExtractionOutcome::Done);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), 0u);
  EXPECT_EQ(reported.back(), 1500u);
  for (std::size_t i = 1; i < reported.size(); ++i) {
    EXPECT_GT(reported[i], reported[i - 1]);
    EXPECT_LE(reported[i] - reported[i - 1], 1500u / 20) << "report " << i;
  }
}

// Cancel pressed while the track is read leaves no file of its own; the panel says the copy
// stopped, and that a file it was to replace is as it was, or that none was made.
TEST_F(ExtractTrack, ACancelledExtractionRemovesItsPartialFileAndSaysSo) {
  auto drive = plugPressedCd(env_, "LONGCD", kLongTrack, {}, kRecorder);
  start();
  // The person presses Cancel while the second pass is read.
  drive->addFault(FaultRule{.opcode = kReadCd,
                            .lbaFirst = 445u,
                            .lbaLast = 1499u,
                            .action = FaultAction::Hook,
                            .hook = [this] { panel_->extractCancel(); }});
  const QByteArray kept("an older copy of the track");
  for (const bool fileThere : {false, true}) {
    SCOPED_TRACE(fileThere ? "a file there" : "nothing there");
    const QString path = QString::fromStdString((dir_.path() / "long.wav").string());
    if (fileThere) {
      ASSERT_TRUE(quillion::test::writeFileBytes(path, kept));
      quillion::test::ScriptedSavePanel panel;
      panel.answers = {path};
      panel_->setSavePanel(panel);
      choose("LONGCD");
      panel_->discInfoLayout()->selectRow(0);
      ASSERT_TRUE(panel_->extractTrack());
      ASSERT_TRUE(quillion::test::answerReplaceQuestion(panel_->sheets(), true));
      ASSERT_TRUE(quillion::test::waitFor([this] { return !panel_->isExtracting(); }));
    } else {
      (void)extract("LONGCD", 0, "long.wav");
    }
    ASSERT_TRUE(panel_->lastExtraction().has_value());
    EXPECT_EQ(panel_->lastExtraction()->outcome, TrackExtractionOutcome::Cancelled);
    if (fileThere) {
      EXPECT_EQ(quillion::test::fileBytes(path), kept);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir_.path() / "long.wav"));
    }
    EXPECT_EQ(quillion::test::entryNamesIn(dir_.path()).size(), fileThere ? 1u : 0u)
        << "nothing of the copy is left";
    const QString said = sheetText();
    EXPECT_TRUE(said.contains(gui("Extraction Stopped"))) << said.toStdString();
    EXPECT_TRUE(said.contains(cfmt(
        gui(fileThere ? "Extraction Stopped File Kept" : "Extraction Stopped Nothing Made"), path)))
        << said.toStdString();
    QDialog* sheet = panel_->sheets().currentSheet();
    ASSERT_NE(sheet, nullptr);
    panel_->sheets().endSheet(sheet, 0);
  }
}

// The panel goes (as the quit deletes it) while its worker waits for a drive that does not
// answer: reading the disc's CD-Text, or extracting a track. It goes at once, the command still
// held; the drive it held for the extraction is the application's again. Once the drive
// answers, the worker ends on its own, the extraction's partial file removed.
TEST_F(ExtractTrack, ThePanelGoesWithoutWaitingForItsWorkersDrive) {
  struct Case {
    const char* what;
    std::uint8_t held;  // the operation code the drive does not answer
    bool extract;
  };
  const Case cases[] = {{"reading the CD-Text", 0x43, false},
                        {"extracting a track", kReadCd, true}};
  plugPressedCd(env_, "AUDIOCD", kAudioCd, cdTextPacks({"PRESSED DISC", "One", "Two"}), kRecorder);
  startDevices();
  const std::uint32_t ref = DeviceEnvironment::refOf("AUDIOCD");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openPanel();
    choose("AUDIOCD");
    ASSERT_TRUE(settled());
    const std::filesystem::path copy = dir_.path() / "held.wav";
    quillion::test::CommandGate gate;
    gate.arm(false);
    gate.hold(*EmulatedBus::instance().find("AUDIOCD"), c.held);
    gate.arm(true);
    if (c.extract) {
      panel_->discInfoLayout()->selectRow(1);
      savePanel_.path = QString::fromStdString(copy.string());
      panel_->setSavePanel(savePanel_);
      panel_->extractButton()->click();
      ASSERT_TRUE(panel_->isExtracting());
      ASSERT_EQ(devices_->statusOfDevice(ref), kDriveBusy);
    } else {
      ASSERT_TRUE(panel_->displayCDText());
      ASSERT_TRUE(panel_->readingCDText());
    }
    ASSERT_TRUE(quillion::test::waitFor([&] { return gate.reached(); }, std::chrono::seconds(20)));

    EXPECT_TRUE(quillion::test::closedWhileHeld(gate, [this] { panel_.reset(); }))
        << "the panel waited for the drive";
    EXPECT_EQ(devices_->statusOfDevice(ref), kDriveReady);
    gate.open();
    ASSERT_TRUE(WorkerRunner::waitForWorkLetGo(std::chrono::seconds(20)));
    EXPECT_FALSE(std::filesystem::exists(copy)) << "nothing of a copy stopped is left";
  }
}

// A file already at the chosen path stays as it is until the user answers Replace: Cancel
// offers the panel again, whose Cancel ends the command with nothing read.
TEST_F(ExtractTrack, AFileAlreadyThereIsReplacedOnlyAfterReplace) {
  plugPressedCd(env_, "AUDIOCD", kAudioCd, {}, kRecorder);
  start();
  const QString precious = QString::fromStdString((dir_.path() / "precious.wav").string());
  const QByteArray kept("nineteen bytes here");
  ASSERT_TRUE(quillion::test::writeFileBytes(precious, kept));
  quillion::test::ScriptedSavePanel panel;
  panel_->setSavePanel(panel);
  choose("AUDIOCD");
  panel_->discInfoLayout()->selectRow(1);
  const std::size_t readsBefore = commandsOf("AUDIOCD", kReadCd);

  panel.answers = {precious};
  ASSERT_TRUE(panel_->extractTrack());
  ASSERT_NE(quillion::test::replaceQuestionOn(panel_->sheets()), nullptr);
  EXPECT_FALSE(panel_->isExtracting()) << "nothing starts before the answer";
  ASSERT_TRUE(quillion::test::answerReplaceQuestion(panel_->sheets(), false));
  EXPECT_EQ(panel.asked.size(), 2u) << "the panel again, for another name";
  EXPECT_FALSE(panel_->isExtracting());
  EXPECT_EQ(panel_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(quillion::test::fileBytes(precious), kept);
  EXPECT_EQ(commandsOf("AUDIOCD", kReadCd), readsBefore) << "nothing was read";

  panel.answers = {precious};
  ASSERT_TRUE(panel_->extractTrack());
  ASSERT_TRUE(quillion::test::answerReplaceQuestion(panel_->sheets(), true));
  ASSERT_TRUE(quillion::test::waitFor([this] { return !panel_->isExtracting(); }));
  ASSERT_EQ(panel_->lastExtraction().value_or(TrackExtractionResult{}).outcome,
            TrackExtractionOutcome::Done);
  EXPECT_EQ(std::filesystem::file_size(precious.toStdString()), 44u + 2352u * 352u);
}

// A file replaced by the copy of a track, one of whose attributes the file system will not give
// the copy: the copy stands, keeps the others, and the panel names the one lost and why.
TEST_F(ExtractTrack, AnAttributeTheCopyCouldNotKeepIsNamed) {
  plugPressedCd(env_, "AUDIOCD", kAudioCd, {}, kRecorder);
  start();
  const std::filesystem::path tagged = dir_.path() / "tagged.wav";
  ASSERT_TRUE(quillion::test::writeFileBytes(QString::fromStdString(tagged.string()), "old"));
  if (::setxattr(tagged.c_str(), "user.tag", "blue", 4, 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  ASSERT_EQ(::setxattr(tagged.c_str(), "user.comment", "side A", 6, 0), 0);
  const quillion::AttributesRefusedForTesting refused({"user.comment"}, EDQUOT);
  quillion::test::ScriptedSavePanel panel;
  panel_->setSavePanel(panel);
  choose("AUDIOCD");
  panel_->discInfoLayout()->selectRow(1);
  panel.answers = {QString::fromStdString(tagged.string())};
  ASSERT_TRUE(panel_->extractTrack());
  ASSERT_TRUE(quillion::test::answerReplaceQuestion(panel_->sheets(), true));
  ASSERT_TRUE(quillion::test::waitFor([this] { return !panel_->isExtracting(); }));
  const TrackExtractionResult r = panel_->lastExtraction().value_or(TrackExtractionResult{});
  ASSERT_EQ(r.outcome, TrackExtractionOutcome::Done);
  EXPECT_EQ(std::filesystem::file_size(tagged), 44u + 2352u * 352u) << "the copy stands";
  ASSERT_EQ(r.unkeptAttributes.size(), 1u);
  EXPECT_EQ(r.unkeptAttributes[0].name, "user.comment");
  EXPECT_EQ(r.unkeptAttributes[0].systemError, EDQUOT);
  EXPECT_TRUE(sheetText().contains(gui("Extraction Attributes Not Kept")));
  EXPECT_TRUE(sheetText().contains(QString::fromStdString(tagged.string())));
  EXPECT_TRUE(sheetText().contains(QStringLiteral("its attribute user.comment (") +
                                   QString::fromLocal8Bit(std::strerror(EDQUOT)) + ')'))
      << sheetText().toStdString();
  EXPECT_FALSE(sheetText().contains(QStringLiteral("user.tag"))) << "kept, so not named";
  char value[8] = {};
  EXPECT_EQ(::getxattr(tagged.c_str(), "user.tag", value, sizeof value), 4);
}

// A destination folder on a volume of its own, `bytes` large (a tmpfs, mounted for the test).
class SmallVolume {
 public:
  SmallVolume(const std::filesystem::path& at, std::size_t bytes) : path_(at) {
    std::filesystem::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallVolume() {
    if (mounted_) (void)::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

constexpr std::uint8_t kReadCdCommand = 0xBE;

TEST_F(ExtractTrack, TooLittleSpaceForTheTrackIsRefusedBeforeAnythingIsRead) {
  plugPressedCd(env_, "AUDIOCD", kAudioCd, {}, kRecorder);
  start();
  // Track 1 needs 400 x 2352 bytes; the volume holds half a megabyte.
  SmallVolume volume(dir_.path() / "small", 512 * 1024);
  if (!volume.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  const std::size_t readsBefore = commandsOf("AUDIOCD", kReadCdCommand);
  choose("AUDIOCD");
  panel_->discInfoLayout()->selectRow(0);
  savePanel_.path = QString::fromStdString((volume.path() / "one.wav").string());
  panel_->setSavePanel(savePanel_);
  panel_->extractButton()->click();
  EXPECT_FALSE(panel_->isExtracting());
  EXPECT_TRUE(showsAlert("Not Enough Space", "Not Enough Space In Destination")) << sheetText().toStdString();
  EXPECT_FALSE(std::filesystem::exists(volume.path() / "one.wav"));
  EXPECT_EQ(commandsOf("AUDIOCD", kReadCdCommand), readsBefore) << "nothing was read";
  EXPECT_EQ(devices_->statusOfDevice(panel_->deviceRef()), kDriveReady);
}

// A track that fits when the extraction starts, on a volume something else fills meanwhile.
constexpr PressedTrack kMidTrack[] = {{emu::SectorKind::Audio, 0, 600, 0, 0}};

TEST_F(ExtractTrack, AVolumeThatFillsUpDuringTheExtractionLeavesNoPartialFile) {
  auto drive = plugPressedCd(env_, "MIDCD", kMidTrack, {}, kRecorder);
  start();
  SmallVolume volume(dir_.path() / "small", 1536 * 1024);
  if (!volume.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  // At the first read, another program takes all but 64 KiB of the volume.
  const auto filler = volume.path() / "other.bin";
  drive->addFault(FaultRule{.opcode = kReadCdCommand, .lbaFirst = 0u, .toCall = 1,
                            .action = FaultAction::Hook,
                            .hook = [&] {
                              const std::uint64_t free = ZEBUtils::freeBytesAtPath(
                                  QString::fromStdString(volume.path().string()));
                              std::ofstream(filler, std::ios::binary)
                                  << std::string(free - 64 * 1024, 'x');
                            }});
  const TrackExtractionResult r = extract("MIDCD", 0, "small/mid.wav");
  EXPECT_EQ(r.outcome, TrackExtractionOutcome::WriteFailed);
  EXPECT_EQ(r.writeError, ENOSPC);
  EXPECT_FALSE(std::filesystem::exists(volume.path() / "mid.wav")) << "no partial file is left";
  EXPECT_TRUE(std::filesystem::exists(filler));
  EXPECT_TRUE(showsAlert("Not Enough Space", "Not Enough Space In Destination")) << sheetText().toStdString();
}

// Data tracks that are no mountable image are kept as read, and the panel says so.
struct InvalidIsoCase {
  const char* what;
  std::vector<PressedTrack> disc;
  int row;
  bool hfsHeader;  // "H+" written where an HFS Plus volume header begins
  std::uint32_t blockBytes;
  bool invalid;
};

TEST_F(ExtractTrack, DataTracksThatAreNoImageAreKeptAndShowTheInvalidIsoSheet) {
  const std::vector<PressedTrack> twoData = {{emu::SectorKind::Mode1, 0, 300, 0, 0},
                                             {emu::SectorKind::Mode1, 450, 200, 150, 0}};
  const InvalidIsoCase cases[] = {
      {"a later track without a volume signature", twoData, 1, false, 2048, true},
      {"a later track with an HFS Plus volume header", twoData, 1, true, 2048, false},
      {"a mode 2 track of form 2 blocks", {{emu::SectorKind::Mode2Form2, 0, 120, 0, 0}}, 0, false,
       2336, true},
  };
  // Every disc in a drive of its own, all there when the panel starts.
  int n = 0;
  for (const InvalidIsoCase& c : cases) {
    auto drive = plugPressedCd(env_, "DATA" + std::to_string(++n), c.disc, {}, kRecorder);
    if (!c.hfsHeader) continue;
    // The first block of track 2 carries the signature at byte 1024.
    const PressedTrack& t = c.disc[1];
    std::vector<std::uint8_t> data(2048, 0);
    data[1024] = 'H';
    data[1025] = '+';
    const std::vector<emu::RawSector> one = {
        emu::buildSector(emu::HostBlock::Mode1_2048, static_cast<std::int32_t>(t.start), data)};
    bool written = false;
    ASSERT_TRUE(drive->withMedium(
        [&](emu::Medium& m) { written = m.recordSectors(static_cast<std::int32_t>(t.start), one); }));
    ASSERT_TRUE(written);
  }
  start();
  n = 0;
  for (const InvalidIsoCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "DATA" + std::to_string(++n);
    const std::string file = name + ".iso";
    const TrackExtractionResult r = extract(name, c.row, file);
    ASSERT_EQ(r.outcome, TrackExtractionOutcome::Done);
    EXPECT_EQ(r.invalidImage, c.invalid);
    const std::uint32_t blocks = c.disc[static_cast<std::size_t>(c.row)].length;
    EXPECT_EQ(std::filesystem::file_size(dir_.path() / file), std::uint64_t{blocks} * c.blockBytes)
        << "written as read";
    EXPECT_EQ(showsAlert("Invalid ISO", "Invalid ISO Msg"), c.invalid) << sheetText().toStdString();
    if (QDialog* sheet = panel_->sheets().currentSheet()) panel_->sheets().endSheet(sheet, 0);
  }
}

TEST(TrackExtractionChecks, SignaturesAndTheFormTwoBit) {
  std::vector<std::uint8_t> blocks(2 * 2336, 0);
  EXPECT_FALSE(hasMode2Form2Blocks(blocks, 2));
  blocks[2336 + 2] = 0x20;
  EXPECT_TRUE(hasMode2Form2Blocks(blocks, 2));
  std::vector<std::uint8_t> data(4096, 0);
  EXPECT_FALSE(hasHFSBaseHeader(data, 2048, 2));
  EXPECT_FALSE(hasHFSBaseHeader({}, 2048, 0));
  data[1024] = 'H';
  data[1025] = '+';
  EXPECT_TRUE(hasHFSBaseHeader(data, 2048, 2));
  EXPECT_FALSE(hasHFSBaseHeader(data, 2336, 2)) << "user data of 2336-byte blocks starts at 8";
  data[8] = 'E';
  data[9] = 'R';
  EXPECT_TRUE(hasHFSBaseHeader(data, 2336, 2));
}

// ---- a drive blanking its disc ----

// A drive that blanks answers nothing about its disc until it is done. The list's reading of
// it ends at once, the list's record standing, rather than wait the blank out on a worker (a
// wait that moves the drives' clock, which the erase panel's elapsed time runs on); once the
// blank is over the disc is read as it is.
TEST_F(DiscInfoPanel, AReadingOfADriveThatBlanksLeavesTheBlankAlone) {
  auto drive = env_.plug("CDRW", "cd-writer");
  drive->load(env_.blankDisc("CDRW", 0x0A, 359'846));
  startDevices();
  const std::uint32_t ref = DeviceEnvironment::refOf("CDRW");
  ASSERT_EQ(devices_->DDI_getDiscTypeEnum(ref), kDiscCDBlank);
  MMC_SenseData sense{};
  ASSERT_EQ(GDT_Erase(ref, 0x11, nullptr, &sense), kNoErr);
  devices_->updateStatus(ref, kDriveBusy);  // as the erase run holds it while it starts
  const std::size_t logged = drive->log().size();
  const auto before = env_.clock().elapsed();

  bool read = false;
  devices_->readDiscThen(ref, nullptr, [&read] { read = true; });
  ASSERT_TRUE(quillion::test::waitFor([&] { return read; }));
  EXPECT_EQ(env_.clock().elapsed(), before) << "the reading waited for the blank";
  const auto log = drive->log();
  for (std::size_t i = logged; i < log.size(); ++i)
    EXPECT_NE(log[i].cdb.at(0), 0x51) << "the disc information was asked of a blanking drive";
  EXPECT_NE(devices_->getDiscInfo(ref).discInfo, nullptr) << "the list's record stands";
  EXPECT_EQ(devices_->DDI_getDiscTypeEnum(ref), kDiscCDBlank);
  EXPECT_TRUE(GDT_OperationInProgress(GDT_TestUnitReady(ref, &sense), sense))
      << "the blank still runs";
  // Nor does the engine's description of the disc, asked of the drive just after the blank
  // began, wait for its end.
  GDT_DiscInfo* raw = nullptr;
  EXPECT_TRUE(GDT_OperationInProgress(GDT_GetDiscInfo(ref, &raw, &sense), sense));
  std::free(raw);
  EXPECT_EQ(env_.clock().elapsed(), before) << "the description waited for the blank";

  // The drive's minimal blank lasts a minute.
  env_.clock().advance(std::chrono::seconds(60));
  const std::size_t blanked = drive->log().size();
  read = false;
  devices_->readDiscThen(ref, nullptr, [&read] { read = true; });
  ASSERT_TRUE(quillion::test::waitFor([&] { return read; }));
  const auto after = drive->log();
  EXPECT_TRUE(std::any_of(after.begin() + static_cast<std::ptrdiff_t>(blanked), after.end(),
                          [](const auto& c) { return !c.cdb.empty() && c.cdb[0] == 0x51; }))
      << "the disc was not read once the blank was over";
  EXPECT_EQ(devices_->DDI_getDiscTypeEnum(ref), kDiscCDBlank);
}

// ---- the erase panel's elapsed time ----

class ErasePanelTime : public DiscInfoPanel {
 protected:
  // Moves time on second by second; the drive's answer to each second's poll, asked on a
  // worker, is in before the next.
  [[nodiscard]] bool advance(const EraseMainController& run, int seconds) {
    for (int second = 0; second < seconds; ++second) {
      timers_.advance(std::chrono::seconds(1));
      if (!quillion::test::waitFor([&] { return !run.askingDrive(); })) return false;
    }
    return true;
  }

  // The panel's 1 s timer runs on the drives' virtual clock.
  ManualTimerSource timers_{env_.clock()};
  ScopedTimerSourceOverride timerOverride_{timers_};
};

TEST_F(ErasePanelTime, AQuickEraseOfACdRwShowsTheTimeItTakes) {
  auto drive = env_.plug("CDRW", "cd-writer");
  drive->load(env_.blankDisc("CDRW", 0x0A, 359'846));
  start();
  const std::uint32_t ref = DeviceEnvironment::refOf("CDRW");
  ASSERT_TRUE(eraser_->setDeviceRef(ref));
  eraser_->showWindow();
  eraser_->quickSwitch()->setChecked(true);
  ASSERT_TRUE(eraser_->startErase());
  EraseMainController* run = eraser_->eraseMainController();
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(quillion::test::waitFor([&] { return !run->isStarting(); }));
  EXPECT_EQ(run->timeElapsedField()->text(), "0:00");
  ASSERT_TRUE(advance(*run, 9));
  EXPECT_EQ(run->timeElapsedField()->text(), "0:09");
  EXPECT_EQ(devices_->statusOfDevice(ref), kDriveErasing);
  // The drive's minimal blank lasts a minute.
  ASSERT_TRUE(advance(*run, 51));
  EXPECT_EQ(run->timeElapsedField()->text(), "1:00");
  ASSERT_EQ(run->sheets().currentSheet(), run->eraseCompleteWindow());
  EXPECT_EQ(run->resultCode(), kNoErr);
  EXPECT_EQ(timers_.runningCount(), 0u) << "the timer stops with the erase";
  std::vector<std::uint8_t> blanks;
  for (const auto& c : drive->log())
    if (!c.cdb.empty() && c.cdb[0] == 0xA1) blanks.push_back(c.cdb[1]);
  EXPECT_EQ(blanks, std::vector<std::uint8_t>{0x11});
  run->eraseCompleteButton()->click();
  // The erased disc comes out (on a worker); taken back in, the disc information panel sees it
  // blank and the drive ready.
  ASSERT_TRUE(quillion::test::waitFor([&] { return !devices_->ejecting(); }));
  EXPECT_EQ(GDT_TrayStatus(ref), 1);
  MMC_SenseData sense{};
  ASSERT_EQ(GDT_Load(ref, &sense), kNoErr);
  choose("CDRW");
  EXPECT_EQ(panel_->discStatus()->text(), gui("Blank Disc"));
  EXPECT_EQ(panel_->driveStatus()->text(), gui("Drive Ready"));
}

}  // namespace
