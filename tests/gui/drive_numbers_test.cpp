// SPDX-License-Identifier: GPL-2.0-or-later
// A drive's number ("2. VENDOR MODEL"): the rule that gives numbers, and the lists of the
// data window, Disc Copy (source and destination), a Video CD window and the disc information
// panel over emulated drives unplugged and plugged in again: every list shows a drive under
// one number, the same before, while another drive is away and after it came back.
#include "services/drive_numbers.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/disc_info_controller.h"
#include "command_gate.h"
#include "data_window_fixture.h"
#include "documents/audio_win_ctlr.h"
#include "documents/cd_copy_win_ctlr.h"
#include "documents/layout_document_kinds.h"
#include "documents/multiple_cd_copy_win_ctlr.h"
#include "documents/vcd_win_ctlr.h"
#include "support/pressed_cd.h"
#include "support/wait_for.h"

using namespace quillion;
using namespace quillion::test;
using quillion::emu::EmulatedBus;

namespace drive_numbers_test {

// Each step lists the drives plugged in (reference, identity) and the number each then has;
// a reference listed before and not now has none.
TEST(DriveNumbers, KeptWhilePluggedInAndGivenBackToTheDriveThatReturns) {
  struct Step {
    const char* what;
    std::vector<DriveNumbers::Listed> listed;
    std::map<std::uint32_t, int> numbers;
  };
  const Step steps[] = {
      {"first list, in its order", {{11, "A"}, {12, "B"}, {13, "R"}}, {{11, 1}, {12, 2}, {13, 3}}},
      {"A unplugged: the others keep theirs", {{12, "B"}, {13, "R"}}, {{11, 0}, {12, 2}, {13, 3}}},
      {"a new drive takes no number that waits",
       {{12, "B"}, {13, "R"}, {14, "C"}},
       {{12, 2}, {13, 3}, {14, 4}}},
      {"A back under a new reference: its number again",
       {{15, "A"}, {12, "B"}, {13, "R"}, {14, "C"}},
       {{15, 1}, {12, 2}, {13, 3}, {14, 4}}},
      {"two drives of one identity",
       {{15, "A"}, {12, "B"}, {13, "R"}, {14, "C"}, {16, "T"}, {17, "T"}},
       {{16, 5}, {17, 6}}},
      {"the first twin away: the second keeps its own",
       {{15, "A"}, {12, "B"}, {13, "R"}, {14, "C"}, {17, "T"}},
       {{16, 0}, {17, 6}}},
      {"a twin back takes the number that waits",
       {{15, "A"}, {12, "B"}, {13, "R"}, {14, "C"}, {17, "T"}, {18, "T"}},
       {{17, 6}, {18, 5}}},
  };
  DriveNumbers numbers;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    numbers.update(step.listed);
    for (const auto& [ref, number] : step.numbers) EXPECT_EQ(numbers.numberOf(ref), number) << ref;
  }
  EXPECT_EQ(numbers.numberOf(0), 0);
}

// The windows' lists of drives over emulated drives.
class DriveNumbersInWindows : public DataWindowTest {
 protected:
  ~DriveNumbersInWindows() override {
    discInfo_.reset();
    copy_.reset();
    vcd_.reset();
  }

  void openWindows() {
    startDevices();
    devices_->attachToEngine();
    copy_ = openWindow<CDCopyWinCtlr>("CD Copy");
    vcd_ = openWindow<VCDWinCtlr>("VCD Movie");
    discInfo_ = std::make_unique<DiscInfoController>(
        *devices_, [](std::uint32_t) { return static_cast<QWidget*>(nullptr); });
  }

  template <class Window>
  std::unique_ptr<Window> openWindow(const char* type) {
    const LayoutKind* kind = findLayoutDocumentKind(QString::fromLatin1(type));
    EXPECT_NE(kind, nullptr) << type;
    if (!kind) return nullptr;
    auto made = std::make_unique<Window>(*kind);
    made->window()->show();
    return made;
  }

  // Each list's drives by model, with the number its row gives ("2." of
  // "2. QUILLION WRITER B (ATAPI)"); rows without a number (image entries) are left out.
  std::map<std::string, std::map<std::string, int>> numbersShown() const {
    static const QRegularExpression row(QStringLiteral(R"(^(\d+)\. QUILLION (.+?)( \(.*\))?$)"));
    const std::pair<const char*, const QComboBox*> lists[] = {
        {"data window", window_->driveBar()->layoutDstDriveButton},
        {"Disc Copy source", copy_->sourcePanel()->sourceDriveButton},
        {"Disc Copy destination", copy_->driveBar()->layoutDstDriveButton},
        {"Video CD", vcd_->driveBar()->layoutDstDriveButton},
        {"Disc Information", discInfo_->srcDrive()},
    };
    std::map<std::string, std::map<std::string, int>> shown;
    for (const auto& [name, popup] : lists) {
      auto& drives = shown[name];
      for (int i = 0; i < popup->count(); ++i) {
        const QRegularExpressionMatch m = row.match(popup->itemText(i));
        if (m.hasMatch()) drives[m.captured(2).toStdString()] = m.captured(1).toInt();
      }
    }
    return shown;
  }

  // Every list shows the drives it lists under the numbers of `expected`, recorders in every
  // list and readers in the lists of sources.
  void expectNumbers(const std::map<std::string, int>& expected,
                     const std::vector<std::string>& readers) const {
    for (const auto& [list, drives] : numbersShown()) {
      SCOPED_TRACE(list);
      const bool sources = list == "Disc Copy source" || list == "Disc Information";
      std::map<std::string, int> want;
      for (const auto& [model, number] : expected)
        if (sources || std::find(readers.begin(), readers.end(), model) == readers.end())
          want[model] = number;
      EXPECT_EQ(drives, want);
    }
  }

  std::unique_ptr<CDCopyWinCtlr> copy_;
  std::unique_ptr<VCDWinCtlr> vcd_;
  std::unique_ptr<DiscInfoController> discInfo_;
};

TEST_F(DriveNumbersInWindows, EveryListShowsADriveUnderOneNumberAcrossUnplugAndReplug) {
  env_.plug("WRITER A", "cd-writer");
  env_.plug("READER R", "reader");
  env_.plug("WRITER B", "dvd-writer");
  openWindows();
  const std::vector<std::string> readers{"READER R"};
  // The first list: recorders first, each in the order the drives were found.
  const std::map<std::string, int> first{{"WRITER A", 1}, {"WRITER B", 2}, {"READER R", 3}};
  expectNumbers(first, readers);

  EmulatedBus::instance().unplug("WRITER A");
  emu::DeviceEnvironment::pump();
  expectNumbers({{"WRITER B", 2}, {"READER R", 3}}, readers);

  const std::uint32_t before = emu::DeviceEnvironment::refOf("WRITER B");
  env_.plug("WRITER A", "cd-writer");
  emu::DeviceEnvironment::pump();
  ASSERT_TRUE(waitFor([&] { return !devices_->askingDrives(); })) << "listed once it has answered";
  ASSERT_EQ(emu::DeviceEnvironment::refOf("WRITER B"), before);
  ASSERT_NE(emu::DeviceEnvironment::refOf("WRITER A"), 0u);
  expectNumbers(first, readers);
  // The recorders' rows read by their numbers, the returning drive first again.
  EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->itemText(0).startsWith("1. "))
      << window_->driveBar()->layoutDstDriveButton->itemText(0).toStdString();

  // A drive never seen takes a number of its own, after the highest.
  EmulatedBus::instance().unplug("WRITER B");
  emu::DeviceEnvironment::pump();
  env_.plug("WRITER C", "cd-writer");
  emu::DeviceEnvironment::pump();
  ASSERT_TRUE(waitFor([&] { return !devices_->askingDrives(); })) << "listed once it has answered";
  expectNumbers({{"WRITER A", 1}, {"WRITER C", 4}, {"READER R", 3}}, readers);
  devices_->detachFromEngine();
}

// The chooser of "Add from audio CD" lists the drives that hold an audio CD as every other
// list does: under their numbers, the reader's the one the copy window's source list gives it.
TEST_F(DriveNumbersInWindows, TheAudioCdChooserNamesEachReaderUnderItsNumber) {
  env_.plug("WRITER A", "cd-writer");
  (void)pressed_cd::plugPressedCd(env_, "READER R", pressed_cd::kAudioCd);
  (void)pressed_cd::plugPressedCd(env_, "READER S", pressed_cd::kAudioCd);
  openWindows();
  auto audio = openWindow<AudioWinCtlr>("Audio CD");
  ASSERT_NE(audio, nullptr);
  audio->audioLayoutBar()->addFromAudioCDButton->click();
  AudioCDTracksSheet* sheet = audio->audioCDTracksSheet();
  ASSERT_EQ(audio->sheets().currentSheet(), sheet->dialog.get());
  // The drives are asked on the window's worker; their answer lands on a turn of this thread.
  // Both readers answered with audio and the writer with none: two rows, neither of them a
  // drive still being read (a row without a drive to choose).
  ASSERT_TRUE(waitFor([&] {
    return sheet->driveButton->count() == 2 && sheet->driveRefs.size() == 2 &&
           std::ranges::none_of(sheet->driveRefs, [](std::uint32_t ref) { return ref == 0; });
  }));
  const QComboBox* sources = copy_->sourcePanel()->sourceDriveButton;
  for (int i = 0; i < sheet->driveButton->count(); ++i) {
    const std::uint32_t ref = sheet->driveRefs[static_cast<std::size_t>(i)];
    const QString shown = sheet->driveButton->itemText(i);
    EXPECT_EQ(shown, devices_->titleOfDrive(ref, true));
    EXPECT_NE(sources->findText(shown), -1) << shown.toStdString() << " in the copy's sources";
  }
  EXPECT_TRUE(sheet->driveButton->itemText(0).startsWith("2. "))
      << sheet->driveButton->itemText(0).toStdString();
  EXPECT_TRUE(sheet->driveButton->itemText(1).startsWith("3. "))
      << sheet->driveButton->itemText(1).toStdString();
  sheet->cancelButton->click();
  audio.reset();
  devices_->detachFromEngine();
}

// The numbers a list of drives shows, by model ("2." of "2. QUILLION CDRW (ATAPI)"), and
// whether it shows them in the order of their numbers.
struct ShownNumbers {
  std::map<std::string, int> byModel;
  bool inOrder = true;
};
template <class Rows>
ShownNumbers shownNumbers(int count, const Rows& text) {
  static const QRegularExpression row(QStringLiteral(R"(^(\d+)\. QUILLION (.+?)( \(.*\))?$)"));
  ShownNumbers shown;
  int last = 0;
  for (int i = 0; i < count; ++i) {
    const QRegularExpressionMatch m = row.match(text(i));
    if (!m.hasMatch()) continue;
    const int number = m.captured(1).toInt();
    shown.byModel[m.captured(2).toStdString()] = number;
    shown.inOrder = shown.inOrder && number > last;
    last = number;
  }
  return shown;
}

// A drive unplugged and plugged again keeps its number: also while the first list still
// waits for a drive slow to answer (those listed are numbered as the drive leaves, and the
// slow one takes the next number), and in the multiple copy window's table of destinations,
// which shows the drives in the order of their numbers as every list does.
TEST_F(DriveNumbersInWindows, ADrivePluggedAgainKeepsItsNumberInEveryList) {
  for (const char* name : {"CDR", "CDRW", "CDR SECOND"}) env_.plug(name, "cd-writer");
  env_.plug("DVD+RW", "dvd-writer");
  auto slow = env_.plug("SLOW", "reader");
  startDrives();
  test::CommandGate gate;
  gate.hold(*slow);  // what the list asks it waits
  makeLayoutWindow("Data CD", nullptr, Listing::kUnderWay);
  devices_->attachToEngine();
  auto multiple = openWindow<MultipleCDCopyWinCtlr>("MultipleCDCopy CD");
  ASSERT_NE(multiple, nullptr);
  const QComboBox* popup = window_->driveBar()->layoutDstDriveButton;
  const auto destinations = [&] {
    return shownNumbers(popup->count(), [&](int i) { return popup->itemText(i); });
  };
  const auto table = [&] {
    const QAbstractItemModel& rows = multiple->driveTable();
    return shownNumbers(rows.rowCount(), [&](int i) {
      return rows.index(i, MultipleCopyDriveTable::kDeviceList).data().toString();
    });
  };
  const auto listed = [&](const char* model) {
    return devices_->getIndexOfDeviceByRef(emu::DeviceEnvironment::refOf(model)) >= 0;
  };
  const auto replug = [&](const char* model, const char* preset) {
    EmulatedBus::instance().unplug(model);
    emu::DeviceEnvironment::pump();
    const ShownNumbers left = destinations();
    env_.plug(model, preset);
    emu::DeviceEnvironment::pump();
    EXPECT_TRUE(waitFor([&] { return listed(model); })) << model << " listed again";
    return left;
  };
  ASSERT_TRUE(waitFor([&] { return listed("CDR") && listed("CDRW") && listed("DVD+RW"); }));
  ASSERT_TRUE(waitFor([&] { return listed("CDR SECOND") && gate.reached(); }));

  // The first list waits for SLOW: CDRW leaves and comes back meanwhile.
  const ShownNumbers left = replug("CDRW", "cd-writer");
  EXPECT_EQ(left.byModel.size(), 3u) << "the drives left beside it are numbered";
  const ShownNumbers back = destinations();
  std::map<std::string, int> kept = left.byModel;
  std::set<int> numbers;
  for (const auto& [model, number] : left.byModel) numbers.insert(number);
  for (const int number : {1, 2, 3, 4})
    if (!numbers.contains(number)) kept["CDRW"] = number;  // the number CDRW left waiting
  EXPECT_EQ(back.byModel, kept) << "CDRW takes the number it left, the others keep theirs";
  gate.open();
  ASSERT_TRUE(waitFor([&] { return !devices_->listingDrives(); }));
  const ShownNumbers numbered = destinations();
  EXPECT_EQ(numbered.byModel, back.byModel);
  EXPECT_TRUE(
      devices_->titleOfDrive(emu::DeviceEnvironment::refOf("SLOW"), false).startsWith("5. "))
      << devices_->titleOfDrive(emu::DeviceEnvironment::refOf("SLOW"), false).toStdString();

  // Every list numbered: the drive numbered first leaves and comes back.
  (void)replug("CDR", "cd-writer");
  for (const auto& [list, shown] :
       {std::pair{"destinations", destinations()}, std::pair{"multiple copy table", table()}}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(shown.byModel, numbered.byModel);
    EXPECT_TRUE(shown.inOrder);
  }
  multiple.reset();
  devices_->detachFromEngine();
}

// A recorder just plugged shows in a layout window's destination pop-up from its plug on, as
// being asked and not to be chosen, while the drive is described (the window's event loop
// hears of the plug as the application's does), and under its number once it has answered.
TEST_F(DriveNumbersInWindows, ARecorderBeingAskedShowsInTheDestinationPopUpFromItsPlug) {
  env_.plug("WRITER A", "cd-writer");
  startDevices();
  devices_->attachToEngine();
  QComboBox* popup = window_->driveBar()->layoutDstDriveButton;
  const std::uint32_t chosen = window_->burnSettings().dstDriveRef;
  ASSERT_EQ(chosen, emu::DeviceEnvironment::refOf("WRITER A"));
  test::CommandGate gate;
  auto late = env_.plug("LATE", "cd-writer");
  gate.hold(*late);  // its description waits
  QString asked;
  ASSERT_TRUE(waitFor([&] {
    const QStringList beingAsked = devices_->titlesOfDrivesBeingAsked(true);
    asked = beingAsked.isEmpty() ? QString() : beingAsked.first();
    return !asked.isEmpty() && popup->findText(asked) >= 0;
  })) << "no row for the drive being asked";
  EXPECT_TRUE(asked.contains("QUILLION LATE")) << asked.toStdString();
  const auto* items = qobject_cast<const QStandardItemModel*>(popup->model());
  ASSERT_NE(items, nullptr);
  EXPECT_FALSE(items->item(popup->findText(asked))->isEnabled()) << "not to be chosen yet";
  EXPECT_EQ(window_->burnSettings().dstDriveRef, chosen) << "the destination stays";

  gate.open();
  ASSERT_TRUE(waitFor([&] {
    const std::uint32_t ref = emu::DeviceEnvironment::refOf("LATE");
    return ref != 0 && popup->findData(ref) >= 0 && popup->findText(asked) < 0;
  }));
  EXPECT_EQ(popup->itemText(popup->findData(emu::DeviceEnvironment::refOf("LATE"))),
            devices_->titleOfDrive(emu::DeviceEnvironment::refOf("LATE"), true));
  EXPECT_EQ(window_->burnSettings().dstDriveRef, chosen);
  devices_->detachFromEngine();
}

}  // namespace drive_numbers_test
