// SPDX-License-Identifier: GPL-2.0-or-later
// A layout dropped on the data window, spread over three small emulated CD-Rs: the written
// disc put back between two parts is ejected, a blank disc too small for what is left is
// ejected, and each part is burnt headless with the real engine. Every disc is dumped and
// read back by xorriso and isoinfo: together they hold the source once, each file on the
// disc its line in the spanning log names.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "burn/thread_bridge.h"
#include "burn/tree_edit_gate.h"
#include "data_window_fixture.h"
#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "layout/data_edit_panels.h"
#include "layout/data_layout_ctlr.h"
#include "layout/disc_span_sheets.h"
#include "layout/disc_spanning.h"
#include "layout/layout_file_io.h"
#include "platform/file/replacement_file.h"
#include "quillion/FS.h"
#include "run_support.h"
#include "services/progress_views.h"
#include "services/zeb_utils.h"
#include "support/scripted_save_panel.h"
#include "support/tray_refusals.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;
using namespace quillion;
using namespace quillion::test;
using namespace std::chrono_literals;
using quillion::emu::Medium;

namespace data_window_span_test {

constexpr std::uint16_t kCDR = 0x09;
// A disc of this many blocks takes about 170 blocks of files after the file system's share
// as the estimate reckons it (a blank emulated CD-R of this size reports some more free
// blocks, not enough for two of the larger files): the layout below needs three.
constexpr std::uint32_t kSmallDisc = 1200;
// A disc that takes the whole layout.
constexpr std::uint32_t kLargeSpanDisc = 4000;

const std::map<std::string, std::size_t> kLayout = {
    {"alpha/one.bin", 168 * 2048},
    {"alpha/beta/two.bin", 165 * 2048 + 17},
    {"three.bin", 163 * 2048},
    {"notes/read me.txt", 5000},
    {"notes/\xC3\xA9t\xC3\xA9.txt", 777},
    {"z.txt", 1},
};

QString gui(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

// Relative paths of the layout as the log writes them, with '/' as extraction gives them.
std::string slashed(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

class DataWindowSpan : public DataWindowTest {
 protected:
  DiscSpanControls& controls() { return window_->discSpanning()->controls(); }
  Medium blank(const std::string& name, std::uint32_t capacity) {
    return Medium::blank(env_.folder() / (name + ".medium"), kCDR, capacity);
  }
  // The trays the window moved have moved: the window moves them on workers.
  void settle() {
    ASSERT_TRUE(waitFor([this] { return !devices_->ejecting(); })) << "a tray never moved";
  }
  // One look of the wait for the next disc, and the tray it moved. This list hears of no disc
  // change: the test reads the drive first, as the application's list does on its workers
  // when told.
  void poll() {
    devices_->refreshDiscStateNow(ref_, true);
    timers_.advance(1s);
    settle();
  }
  // A disc goes into the drive, as a person closes the tray.
  void insert(Medium medium) {
    settle();
    drive_->load(std::move(medium));
    (void)MMC_TestUnitReady(ref_, nullptr);
  }
  QString statusLine() {
    return window_->discSpanning()->insertDiscPanel()->insertDiscSizeStatusTextField()->text();
  }
  // The engine's threads have ended (joined by construction); one more poll ends the part.
  void finishPart() {
    ASSERT_NE(window_->runningJob().runTimeSharedData, nullptr);
    JobThreads::joinAll(window_->runningJob().runTimeSharedData);
    timers_.advance(200ms);
    settle();
  }

  // The layout dropped on the window, a blank disc of `discBlocks` in the drive, the sizes
  // offered, and spanning switched on.
  void spanTheLayout(std::uint32_t discBlocks, const std::vector<span::DiscSize>& sizes) {
    writeFiles(dir_.path() / "source", kLayout);
    drive_ = plugBlank("WRITER", "cd-writer", kCDR, discBlocks);
    startDevices();
    ref_ = emu::DeviceEnvironment::refOf("WRITER");
    ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
    window_->setFormatType(512);
    chooseDestination(ref_);
    fillDiscSizeList(controls().discSpanList, sizes);
    controls().discSpanSwitch->click();
    ASSERT_TRUE(window_->layoutState().discSpan);
  }
  // The free room of the disc in the drive, as the window writes sizes.
  QString freeOnTheDisc() const {
    const std::optional<DiscFacts>& disc = window_->discInfo();
    return disc ? ZEBUtils::bytesToString(std::uint64_t{disc->freeBlocks} * 2048) : QString();
  }

  std::shared_ptr<emu::EmulatedDrive> drive_;
  std::uint32_t ref_ = 0;
  ScriptedSavePanel logPanel_;
};

TEST_F(DataWindowSpan, ThreeDiscsHoldTheSourceOnceEachFileOnTheDiscItsLogLineNames) {
  for (const char* tool : {"isoinfo", "xorriso"}) QUILLION_REQUIRE_TOOL(tool);
  // The sizes offered are data: this list holds the small discs of the test.
  ASSERT_NO_FATAL_FAILURE(spanTheLayout(kSmallDisc, {{"small", kSmallDisc}}));
  DiscSpanning& span = *window_->discSpanning();
  span.setSavePanel(&logPanel_);
  ASSERT_EQ(controls().discSpanNumber->text(), QStringLiteral("3"));
  const char* treeTitle = GetTreeTitle(window_->layoutTree());
  ASSERT_NE(treeTitle, nullptr);
  const std::string title = treeTitle;
  InsertDiscSheet* insertSheet = span.insertDiscPanel();

  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_NE(span.currentPart(), nullptr);
  EXPECT_EQ(GetTreeTitle(span.currentPart()), title + "-1");

  std::vector<fs::path> dumps;
  const auto takeOut = [&](const std::string& name) {
    std::optional<Medium> disc = drive_->unload();
    EXPECT_TRUE(disc.has_value()) << name;
    if (!disc) return std::optional<Medium>();
    const fs::path iso = dir_.path() / (name + ".iso");
    EXPECT_TRUE(disc->dumpIso(iso));
    dumps.push_back(iso);
    return disc;
  };

  for (std::uint32_t next = 2; next <= 3; ++next) {
    ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get()) << next;
    finishPart();
    // Between two parts: the disc is out, the sheet asks for the next one.
    ASSERT_EQ(window_->sheets().currentSheet(), insertSheet)
        << next << " free " << (window_->discInfo() ? window_->discInfo()->freeBlocks : 0);
    EXPECT_TRUE(drive_->trayOpen()) << "the written disc is ejected";
    EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveBusy);
    EXPECT_EQ(window_->runningJob().BPRef, 0u) << "the part's job is deleted";
    EXPECT_FALSE(window_->windowIsSmall());
    EXPECT_EQ(insertSheet->insertDiscCurrentDiscTextField()->text(), QString::number(next));
    EXPECT_EQ(insertSheet->insertDiscItemsTextField()->text(), countText(span.remainder().files));
    // What is left is a few hundred kilobytes: the sheet gives figures a disc can be chosen
    // by, its blocks among them, and never "0 MB".
    const auto& left = span.remainder();
    ASSERT_GT(left.biggestBlocks, 0u);
    ASSERT_LT(left.biggestBlocks, 512u) << "less than a megabyte";
    for (const auto& [field, blocks] :
         {std::pair{insertSheet->insertDiscSizeTextField(), left.blocks},
          std::pair{insertSheet->insertDiscMinDiscSizeTextField(), left.smallestDisc}}) {
      EXPECT_TRUE(field->text().contains(countText(blocks) + " "))
          << field->text().toStdString();
      EXPECT_TRUE(field->text().contains(ZEBUtils::bytesToString(std::uint64_t{blocks} * 2048)))
          << field->text().toStdString();
      EXPECT_FALSE(field->text().startsWith(QStringLiteral("0 "))) << field->text().toStdString();
    }
    EXPECT_GT(span.remainder().files, 0u);
    EXPECT_TRUE(span.isWaitTimerRunning());
    std::optional<Medium> written = takeOut("disc" + std::to_string(next - 1));
    ASSERT_TRUE(written);

    poll();
    EXPECT_EQ(statusLine(), gui("Insert Blank Media"));
    if (next == 2) {
      // The written disc put back is refused and ejected; its reason outlasts the empty tray.
      insert(std::move(*written));
      poll();
      EXPECT_EQ(statusLine(), gui("Inserted Media Not Blank"));
      EXPECT_EQ(span.insertDiscStatus(), span::InsertDiscStatus::kNotBlank);
      EXPECT_TRUE(drive_->trayOpen());
      const QString png = screenshotPath(QStringLiteral("disc-span-insert.png"));
      EXPECT_TRUE(insertSheet->grab().save(png, "PNG")) << png.toStdString();
      ASSERT_TRUE(drive_->unload().has_value());
      poll();
      EXPECT_EQ(statusLine(), gui("Inserted Media Not Blank"));
      // A blank disc that takes the biggest file but not with its file system.
      insert(blank("small", 300));
      poll();
      EXPECT_EQ(statusLine(),
                cfmt(gui("Please Insert Size Disc"), spanSizeText(span.remainder().smallestDisc)));
      EXPECT_TRUE(statusLine().contains(countText(span.remainder().smallestDisc) + " "))
          << statusLine().toStdString();
      EXPECT_EQ(span.insertDiscStatus(), span::InsertDiscStatus::kTooSmall);
      EXPECT_TRUE(drive_->trayOpen());
      ASSERT_TRUE(drive_->unload().has_value());
      EXPECT_EQ(window_->sheets().currentSheet(), insertSheet);
    }
    insert(blank("disc" + std::to_string(next), kSmallDisc));
    poll();
    EXPECT_FALSE(span.isWaitTimerRunning());
    EXPECT_EQ(span.discID(), next);
    ASSERT_NE(span.currentPart(), nullptr);
    EXPECT_EQ(GetTreeTitle(span.currentPart()), title + "-" + std::to_string(next));
  }
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  finishPart();
  ResultSheet* result = window_->alertSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), result->dialog.get());
  EXPECT_TRUE(result->ASMsgField->text().startsWith(gui("Burn Complete")));
  EXPECT_EQ(span.remainder().files, 0u);
  EXPECT_TRUE(controls().discSpanSaveLogButton->isEnabled());
  EXPECT_TRUE(controls().discSpanSaveLogButton->isVisibleTo(window_->window()));
  EXPECT_FALSE(window_->burnOptionSheet()->BSverifyDataSwitch->isChecked())
      << "parts are not verified";
  result->ASOkButton->click();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  ASSERT_TRUE(takeOut("disc3"));

  const fs::path logFile = dir_.path() / "span log.txt";
  logPanel_.path = QString::fromStdString(logFile.string());
  // The log walks the whole layout: written on the worker, nothing before it runs.
  figures_.hold();
  controls().discSpanSaveLogButton->click();
  EXPECT_FALSE(fs::exists(logFile)) << "written on the main thread";
  figures_.release();
  ASSERT_EQ(logPanel_.asked.size(), 1u);
  EXPECT_EQ(logPanel_.asked[0].requiredType, QStringLiteral("txt"));
  EXPECT_EQ(logPanel_.asked[0].fileName, gui("Log File") + ".txt");

  // Every disc read back by the outside readers; the union is the source, nothing twice.
  std::map<std::string, std::string> together;
  std::map<std::string, std::uint32_t> discOf;
  for (std::size_t i = 0; i < dumps.size(); ++i) {
    const std::string volume = runTool({"isoinfo", "-d", "-i", dumps[i].string()}).output;
    EXPECT_NE(volume.find("Joliet with UCS level"), std::string::npos) << volume;
    const fs::path out = dir_.path() / ("out" + std::to_string(i + 1));
    const auto extract = runTool(
        {"xorriso", "-indev", dumps[i].string(), "-osirrox", "on", "-extract", "/", out.string()});
    ASSERT_EQ(extract.exitCode, 0) << extract.output;
    const auto files = filesBelow(out);
    EXPECT_FALSE(files.empty()) << "disc " << i + 1;
    for (const auto& [path, bytes] : files) {
      EXPECT_TRUE(discOf.emplace(path, static_cast<std::uint32_t>(i + 1)).second)
          << path << " on more than one disc";
      together[path] = bytes;
    }
  }
  ASSERT_EQ(dumps.size(), 3u);
  EXPECT_EQ(together, filesBelow(dir_.path() / "source"));

  // The log: one line per file, UTF-8, each naming the disc the file was found on.
  const std::string log = readText(logFile);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = log.find('\r', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    ++lines;
    const std::size_t open = line.rfind(" (" + title + "-");
    ASSERT_NE(open, std::string::npos) << line;
    const std::string path = slashed(line.substr(0, open));
    const std::uint32_t disc = static_cast<std::uint32_t>(
        std::stoul(line.substr(open + title.size() + 3, line.size() - open - title.size() - 4)));
    EXPECT_EQ(line.back(), ')');
    ASSERT_TRUE(discOf.count(path)) << line;
    EXPECT_EQ(discOf[path], disc) << line;
  }
  EXPECT_EQ(lines, kLayout.size());
  EXPECT_NE(log.find("notes\\\xC3\xA9t\xC3\xA9.txt (" + title + "-"), std::string::npos) << log;

  // Saved again over a file of that name: asked first; Cancel keeps the file (and offers the
  // panel again), Replace writes the log over it.
  const QString logPath = QString::fromStdString(logFile.string());
  ASSERT_TRUE(writeFileBytes(logPath, "nineteen bytes here"));
  controls().discSpanSaveLogButton->click();
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), false)) << sheetText().toStdString();
  EXPECT_EQ(fileBytes(logPath), QByteArray("nineteen bytes here"));
  EXPECT_EQ(logPanel_.asked.size(), 3u) << "the panel again, for another name";
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true)) << sheetText().toStdString();
  EXPECT_EQ(readText(logFile), log);

  // Saved over a file one of whose attributes the file system refuses the new log (where it
  // keeps user attributes at all): the log is saved, and the user told which attribute it
  // could not keep and why.
  if (::setxattr(logFile.c_str(), "user.comment", "notes", 5, 0) == 0) {
    ASSERT_TRUE(writeFileBytes(logPath, "nineteen bytes here"));
    const AttributesRefusedForTesting refused({"user.comment"}, EDQUOT);
    controls().discSpanSaveLogButton->click();
    ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true)) << sheetText().toStdString();
    EXPECT_EQ(readText(logFile), log);
    const QString said = sheetText();
    EXPECT_TRUE(said.contains(logPath)) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("could not keep its attribute user.comment (") +
                              QString::fromLocal8Bit(std::strerror(EDQUOT)) + ')'))
        << said.toStdString();
  }
}

// The written disc's eject, refused between two discs: the sheet says so once, in the drive's
// words, and no look of the wait sends it out again while it stays. Taken out by hand, the next
// look asks for a blank disc afresh; the written disc put back is sent out once more, and that
// refusal too is told once.
TEST_F(DataWindowSpan, AnEjectRefusedBetweenTwoDiscsIsToldOnceAndNotSentAgain) {
  const MMC_SenseData refusal{0x05, 0x53, 0x02};
  ASSERT_NO_FATAL_FAILURE(spanTheLayout(kSmallDisc, {{"small", kSmallDisc}}));
  DiscSpanning& span = *window_->discSpanning();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
  window_->burnOptionSheet()->BSburnDiscButton->click();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  drive_->addFault(ejectRefused(refusal));
  const std::size_t before = ejectsSent(*drive_);
  finishPart();
  ASSERT_EQ(window_->sheets().currentSheet(), span.insertDiscPanel());
  const auto expectRefusalShown = [&](const char* statusKey) {
    EXPECT_TRUE(statusLine().startsWith(gui(statusKey) + '\n')) << statusLine().toStdString();
    EXPECT_TRUE(statusLine().contains(senseWords(refusal))) << statusLine().toStdString();
  };
  expectRefusalShown("Insert Blank Media");
  EXPECT_TRUE(drive_->hasMedium());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    poll();
    EXPECT_EQ(ejectsSent(*drive_) - before, 1u) << "sent out again";
    expectRefusalShown("Insert Blank Media");
  }

  std::optional<Medium> written = drive_->unload();
  ASSERT_TRUE(written);
  poll();
  EXPECT_EQ(statusLine(), gui("Insert Blank Media"));
  insert(std::move(*written));
  for (int i = 0; i < 3; ++i) poll();
  EXPECT_EQ(ejectsSent(*drive_) - before, 2u);
  expectRefusalShown("Inserted Media Not Blank");
  EXPECT_EQ(window_->sheets().currentSheet(), span.insertDiscPanel()) << "nothing else is told";
  drive_->clearFaults();
  span.cancelSpanDisc(false);
  settle();
}

// With spanning on, a drop on the outline that holds a file no disc takes asks: Cancel takes
// the whole drop out again, Continue keeps it without that file.
TEST_F(DataWindowSpan, ADropOnTheOutlineTooLargeForOneDiscIsUndoneOrTrimmed) {
  writeFiles(dir_.path() / "source", {{"a.txt", 10}});
  writeFiles(dir_.path() / "drop", {{"big.bin", 300 * 2048}, {"ok.txt", 20}});
  drive_ = plugBlank("WRITER", "cd-writer", kCDR, kSmallDisc);
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  window_->setFormatType(512);
  fillDiscSizeList(controls().discSpanList, {{"small", kSmallDisc}});
  controls().discSpanSwitch->click();
  ASSERT_TRUE(window_->layoutState().discSpan);
  LargeFilesSheet* warning = window_->discSpanning()->warningPanel();

  ASSERT_TRUE(dropOnDisc({dir_.path() / "drop"}));
  ASSERT_EQ(window_->sheets().currentSheet(), warning) << sheetText().toStdString();
  EXPECT_EQ(warning->warningTextField()->text(), gui("Remove Large Files"));
  ASSERT_EQ(warning->table()->rowCount(), 1);
  warning->warningCancelButton()->click();
  EXPECT_EQ(discRows(), (QStringList{"a.txt"})) << "the drop is undone";
  // Escape and the close button answer as Cancel: the drop is undone, none of it left
  // flagged for a later Cancel to take out with another drop.
  for (const char* way : {"Escape", "close button"}) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(dropOnDisc({dir_.path() / "drop"}));
    ASSERT_EQ(window_->sheets().currentSheet(), warning);
    if (std::string(way) == "Escape")
      QTest::keyClick(warning, Qt::Key_Escape);
    else
      warning->close();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    EXPECT_EQ(discRows(), (QStringList{"a.txt"})) << "the drop is undone";
  }

  ASSERT_TRUE(dropOnDisc({dir_.path() / "drop"}));
  ASSERT_EQ(window_->sheets().currentSheet(), warning);
  warning->warningContinueButton()->click();
  EXPECT_EQ(discRows(), (QStringList{"a.txt", "drop"}));
  DataLayoutCtlr& model = window_->dataLayoutModel();
  const QModelIndex drop = model.index(1, 0, model.index(0, 0));
  ASSERT_EQ(model.rowCount(drop), 1);
  EXPECT_EQ(model.data(model.index(0, 0, drop)).toString(), QStringLiteral("ok.txt"));
  EXPECT_EQ(controls().discSpanNumber->text(), QStringLiteral("1"));

  // A small drop that fits is kept at once, and a later Cancel does not take it out.
  writeFiles(dir_.path() / "more", {{"c.txt", 30}});
  ASSERT_TRUE(dropOnDisc({dir_.path() / "more" / "c.txt"}));
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  ASSERT_TRUE(dropOnDisc({dir_.path() / "drop" / "big.bin"}));
  ASSERT_EQ(window_->sheets().currentSheet(), warning);
  warning->warningCancelButton()->click();
  EXPECT_EQ(discRows(), (QStringList{"a.txt", "c.txt", "drop"}));
}

// The enabled flag of every item of `popup`, by the item's data.
std::map<std::uint32_t, bool> itemsEnabled(QComboBox* popup) {
  const auto* items = qobject_cast<QStandardItemModel*>(popup->model());
  std::map<std::uint32_t, bool> flags;
  for (int i = 0; items && i < popup->count(); ++i)
    flags[popup->itemData(i).toUInt()] = items->item(i)->isEnabled();
  return flags;
}

// While spanning is on the window offers neither image writer as destination nor a format
// that cannot span; switching off, or a format that turns it off, offers them again.
TEST_F(DataWindowSpan, SpanningDisablesTheImageWritersAndTheFormatsThatCannotSpan) {
  writeFiles(dir_.path() / "source", {{"a.txt", 10}});
  drive_ = plugBlank("WRITER", "cd-writer", kCDR, kSmallDisc);
  startDevices();
  ref_ = emu::DeviceEnvironment::refOf("WRITER");
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  window_->setFormatType(512);
  QComboBox* destinations = window_->driveBar()->layoutDstDriveButton;
  QComboBox* formats = window_->dataLayoutBar()->formatButton;
  const std::set<std::uint32_t> wholeOnly = {1, 257, 513, 64};
  const auto expectAllEnabled = [&](const char* when) {
    for (QComboBox* popup : {destinations, formats})
      for (const auto& [data, enabled] : itemsEnabled(popup))
        EXPECT_TRUE(enabled) << data << " " << when;
  };
  const auto expectSpanningItems = [&](const char* when) {
    const auto dst = itemsEnabled(destinations);
    ASSERT_TRUE(dst.count(ref_) && dst.count(kBP_NativeImageWriter) &&
                dst.count(kBP_ISOImageWriter));
    EXPECT_TRUE(dst.at(ref_)) << when;
    EXPECT_FALSE(dst.at(kBP_NativeImageWriter)) << when;
    EXPECT_FALSE(dst.at(kBP_ISOImageWriter)) << when;
    const auto fmt = itemsEnabled(formats);
    for (std::uint32_t code : wholeOnly) ASSERT_TRUE(fmt.count(code)) << code;
    for (const auto& [code, enabled] : fmt)
      EXPECT_EQ(enabled, !wholeOnly.count(code)) << code << " " << when;
  };
  expectAllEnabled("before spanning");

  // The ISO image writer chosen: switching on leaves it for the first destination.
  chooseDestination(kBP_ISOImageWriter);
  controls().discSpanSwitch->click();
  ASSERT_TRUE(controls().discSpanSwitch->isChecked());
  EXPECT_EQ(destinations->currentIndex(), 0);
  EXPECT_FALSE(isImageWriterRef(window_->burnSettings().dstDriveRef));
  expectSpanningItems("switched on");
  // A destination list made again (drives come and go) keeps the image writers disabled.
  window_->deviceListDidChange();
  expectSpanningItems("list rebuilt");

  controls().discSpanSwitch->click();
  ASSERT_FALSE(controls().discSpanSwitch->isChecked());
  expectAllEnabled("switched off");

  // A format that cannot span turns spanning off, and every item is offered again.
  controls().discSpanSwitch->click();
  expectSpanningItems("on again");
  window_->setFormatType(257);
  EXPECT_FALSE(controls().discSpanSwitch->isChecked());
  expectAllEnabled("HFS hybrid chosen");

  // A layout saved with spanning on opens with the items disabled.
  window_->setFormatType(512);
  controls().discSpanSwitch->click();
  LayoutFileIO saved;
  window_->saveLayout(saved);
  const LayoutFileIO reread = LayoutFileIO::initWithXMLData(saved.XMLData());
  window_.reset();
  makeWindow(&reread);
  ASSERT_TRUE(controls().discSpanSwitch->isChecked());
  destinations = window_->driveBar()->layoutDstDriveButton;
  formats = window_->dataLayoutBar()->formatButton;
  expectSpanningItems("loaded");
}

// A layout saved with spanning on opens with it on, the count shown.
TEST_F(DataWindowSpan, TheSpanningSwitchSurvivesSavingAndLoading) {
  ASSERT_NO_FATAL_FAILURE(spanTheLayout(kSmallDisc, span::standardDiscSizes()));
  ASSERT_TRUE(controls().discSpanSwitch->isChecked());
  LayoutFileIO saved;
  window_->saveLayout(saved);
  const LayoutFileIO reread = LayoutFileIO::initWithXMLData(saved.XMLData());
  window_.reset();
  makeWindow(&reread);
  EXPECT_TRUE(window_->layoutState().discSpan);
  EXPECT_TRUE(controls().discSpanSwitch->isChecked());
  EXPECT_TRUE(controls().discSpanList->isEnabled());
  EXPECT_EQ(controls().discSpanNumber->text(), QStringLiteral("1")) << "the first size holds it";
  EXPECT_EQ(controls().discSpanText->text(), gui("Disc(s)"));
  EXPECT_TRUE(window_->dataLayoutModel().rowCount(window_->dataLayoutModel().index(0, 0)) > 0);
}

// The parts are cut by the disc in the drive. When it takes the layout in another count of
// discs than the size chosen, the user is told so before anything starts: Cancel leaves the
// disc blank and the drive ready; Continue burns what the message said, here the whole
// layout on the one larger disc, read back by xorriso, with no spanning log offered.
TEST_F(DataWindowSpan, ADiscOfAnotherSizeThanTheOneChosenIsNamedBeforeTheBurn) {
  QUILLION_REQUIRE_TOOL("xorriso");
  ASSERT_NO_FATAL_FAILURE(
      spanTheLayout(kLargeSpanDisc, {{"small", kSmallDisc}, {"large", kLargeSpanDisc}}));
  DiscSpanning& span = *window_->discSpanning();
  ASSERT_EQ(controls().discSpanList->currentText(), QStringLiteral("small"));
  ASSERT_EQ(controls().discSpanNumber->text(), QStringLiteral("3"));
  const QString told =
      cfmt(gui("Span Disc Not Chosen Size One Disc"), freeOnTheDisc(), QStringLiteral("small"));

  for (const bool goOn : {false, true}) {
    SCOPED_TRACE(goOn ? "Continue" : "Cancel");
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    ASSERT_TRUE(sheetText().contains(gui("Span Disc Not Chosen Size")))
        << sheetText().toStdString();
    EXPECT_TRUE(sheetText().contains(told)) << sheetText().toStdString();
    QPushButton* answer = sheetButton(goOn ? "Continue" : "Cancel");
    ASSERT_NE(answer, nullptr);
    answer->click();
    if (!goOn) {
      EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
      EXPECT_FALSE(span.isRunning());
      EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
      EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
      emu::DiscStatus status = emu::DiscStatus::Complete;
      ASSERT_TRUE(drive_->withMedium([&](Medium& m) { status = m.status(); }));
      EXPECT_EQ(status, emu::DiscStatus::Blank) << "nothing was written";
    }
  }
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  window_->burnOptionSheet()->BSburnDiscButton->click();
  finishPart();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_TRUE(window_->alertSheet()->ASMsgField->text().startsWith(gui("Burn Complete")));
  EXPECT_FALSE(controls().discSpanSaveLogButton->isVisibleTo(window_->window()));
  window_->alertSheet()->ASOkButton->click();
  settle();

  std::optional<Medium> burnt = drive_->unload();
  ASSERT_TRUE(burnt);
  const fs::path iso = dir_.path() / "whole.iso";
  ASSERT_TRUE(burnt->dumpIso(iso));
  const fs::path out = dir_.path() / "whole";
  const auto extract =
      runTool({"xorriso", "-indev", iso.string(), "-osirrox", "on", "-extract", "/", out.string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.output;
  EXPECT_EQ(filesBelow(out), filesBelow(dir_.path() / "source"));
}

// Files of `tree` by title, or those of them placed on disc `disc` when one is given.
std::multiset<std::string> filesOf(FS_Tree* tree, std::uint32_t disc = 0) {
  struct Walk {
    std::uint32_t disc;
    std::multiset<std::string> titles;
  } walk{disc, {}};
  const FS_WalkProc note = [](FS_Node* node, bool*, void* context, std::uint16_t, bool*) {
    auto* w = static_cast<Walk*>(context);
    if (!IsFolderNode(node) && (w->disc == 0 || NodeDiscID(node) == w->disc))
      w->titles.insert(GetTitleNode(node));
  };
  EXPECT_EQ(WalkWholeTree(tree, note, &walk, nullptr), kNoErr);
  return walk.titles;
}

// Disc 1's part is cut on the spanning worker as the burn begins, and the sizing request
// finds it made; a layout edited since has it cut again there, the request waiting for it.
// The main thread never walks the layout for it (the estimate's worker is held).
TEST_F(DataWindowSpan, TheFirstDiscsPartIsCutOnTheWorkerBeforeTheSizingRequestTakesIt) {
  ASSERT_NO_FATAL_FAILURE(spanTheLayout(kSmallDisc, {{"small", kSmallDisc}}));
  ASSERT_EQ(controls().discSpanNumber->text(), QStringLiteral("3"));
  DiscSpanning& span = *window_->discSpanning();
  FS_Tree* layout = window_->layoutTree();
  const std::string title = GetTreeTitle(layout);
  struct Case {
    const char* name;
    bool editedBeforeSizing;
  };
  for (const Case& c : {Case{"kept from the burn's start", false},
                        Case{"cut again after an edit", true}}) {
    SCOPED_TRACE(c.name);
    figures_.hold();
    executor_.hold();
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    figures_.step();  // the estimate; the pass that starts the run follows
    figures_.stepWork();
    EXPECT_FALSE(filesOf(layout, 1).empty()) << "disc 1's files are placed on the worker";
    EXPECT_EQ(span.currentPart(), nullptr);
    figures_.step();  // its end: the file check is asked for
    if (c.editedBeforeSizing) {
      const burn::TreeEditGate::Edit edit(window_->dataLayoutModel().editGate().get());
    }
    executor_.step();  // the file check; the sizing request waits for disc 1's part
    if (c.editedBeforeSizing) {
      EXPECT_EQ(span.currentPart(), nullptr) << "cut again on the main thread";
      figures_.stepWork();
      EXPECT_EQ(span.currentPart(), nullptr);
    }
    figures_.release();
    executor_.release();
    ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
        << sheetText().toStdString();
    ASSERT_NE(span.currentPart(), nullptr);
    EXPECT_EQ(GetTreeTitle(span.currentPart()), title + "-1");
    EXPECT_EQ(filesOf(span.currentPart()), filesOf(layout, 1));
    EXPECT_LT(filesOf(span.currentPart()).size(), filesOf(layout).size());
    window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
    ASSERT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
    // Given up on the options sheet, the run ends and its part goes: the next burn starts clean.
    EXPECT_FALSE(span.isRunning());
    EXPECT_EQ(span.currentPart(), nullptr);
  }
}

// Disc 1's part, cut in the burn's loan, is cut again when an edit took the tree first; an
// edit at every one of three tries gives the burn up, saying why, rather than keep it waiting.
// The run ends with it, and the next burn goes on to its options with disc 1's part.
TEST_F(DataWindowSpan, ALayoutEditedAtEveryTryOfTheFirstCutGivesTheBurnUp) {
  ASSERT_NO_FATAL_FAILURE(spanTheLayout(kSmallDisc, {{"small", kSmallDisc}}));
  DiscSpanning& span = *window_->discSpanning();
  burn::TreeEditGate* gate = window_->dataLayoutModel().editGate().get();
  figures_.hold();
  executor_.hold();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  figures_.step();  // the estimate
  figures_.step();  // the pass that starts the run; the file check is asked for
  { const burn::TreeEditGate::Edit edit(gate); }
  executor_.step();  // the file check; the sizing request waits for disc 1's part
  for (int tries = 1; tries <= 3; ++tries) {
    SCOPED_TRACE(tries);
    ASSERT_TRUE(span.isRunning());
    EXPECT_NE(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
    { const burn::TreeEditGate::Edit edit(gate); }
    figures_.step();  // the cut finds the edit begun since and is not made
  }
  EXPECT_TRUE(sheetText().contains(gui("Span Layout Kept Changing Message")))
      << sheetText().toStdString();
  EXPECT_FALSE(span.isRunning());
  EXPECT_FALSE(span.firstCutGivenUp());
  EXPECT_EQ(span.currentPart(), nullptr);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  figures_.release();
  executor_.release();
  dismissSheet();
  ASSERT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();

  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get())
      << sheetText().toStdString();
  EXPECT_TRUE(span.isRunning());
  ASSERT_NE(span.currentPart(), nullptr);
  EXPECT_EQ(GetTreeTitle(span.currentPart()),
            std::string(GetTreeTitle(window_->layoutTree())) + "-1");
  window_->burnOptionSheet()->BScancelBurnOptionsButton->click();
}

// A disc smaller than the size chosen takes the layout in more discs, and says how many.
TEST_F(DataWindowSpan, ADiscSmallerThanTheOneChosenSaysHowManyDiscsItTakes) {
  ASSERT_NO_FATAL_FAILURE(
      spanTheLayout(kSmallDisc, {{"large", kLargeSpanDisc}, {"small", kSmallDisc}}));
  ASSERT_EQ(controls().discSpanNumber->text(), QStringLiteral("1"));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_TRUE(sheetText().contains(
      cfmt(gui("Span Disc Not Chosen Size Discs"), freeOnTheDisc(), QStringLiteral("large"), 3, 1)))
      << sheetText().toStdString();
  sheetButton("Cancel")->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

// With spanning on, the drive bar does not say that the layout does not fit the disc in the
// drive: it says how many discs of that size the layout goes onto, the figure the question
// before the burn gives, as information, in the window's own text colour rather than the
// capacity error's red.
TEST_F(DataWindowSpan, TheDriveBarSaysHowManyDiscsOfTheSizeInTheDriveTheLayoutGoesOnto) {
  ASSERT_NO_FATAL_FAILURE(
      spanTheLayout(kSmallDisc, {{"large", kLargeSpanDisc}, {"small", kSmallDisc}}));
  QLabel* line = window_->driveBar()->layoutCapacityField;
  const QString spans = cfmt(gui("Layout Spans Discs"), freeOnTheDisc(), 3);
  // The count starts after the switch's click.
  QCoreApplication::processEvents();
  ASSERT_TRUE(line->isVisibleTo(window_->window()));
  EXPECT_EQ(line->text(), spans);
  EXPECT_EQ(textColourOf(line), window_->window()->palette().color(QPalette::WindowText))
      << textColourOf(line).name().toStdString();
  EXPECT_EQ(controls().discSpanNumber->text(), QStringLiteral("1")) << "of the size chosen";
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_TRUE(sheetText().contains(
      cfmt(gui("Span Disc Not Chosen Size Discs"), freeOnTheDisc(), QStringLiteral("large"), 3, 1)))
      << sheetText().toStdString();
  sheetButton("Cancel")->click();
  EXPECT_EQ(line->text(), spans);

  // Unspanned, the layout's own blocks are weighed against the disc, which holds them.
  controls().discSpanSwitch->click();
  ASSERT_FALSE(window_->layoutState().discSpan);
  QCoreApplication::processEvents();
  EXPECT_FALSE(line->isVisibleTo(window_->window())) << line->text().toStdString();
  controls().discSpanSwitch->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(line->isVisibleTo(window_->window()));
  EXPECT_EQ(line->text(), spans);
}

// The disc sizes offered are weighed by the layout's spanning estimate, which sums the layout's
// folders again into their own nodes: no count copies the layout meanwhile. A count handed to
// its worker before the sizes were weighed, its copy not yet begun, copies nothing; the layout
// is counted again after.
TEST_F(DataWindowSpan, NoCountCopiesTheLayoutWhileTheDiscSizesAreWeighed) {
  ASSERT_NO_FATAL_FAILURE(
      spanTheLayout(kSmallDisc, {{"large", kLargeSpanDisc}, {"small", kSmallDisc}}));
  QCoreApplication::processEvents();
  ASSERT_TRUE(window_->currentLayoutCount()) << "the spanned layout is counted";
  writeFiles(dir_.path() / "more", {{"extra.txt", 100}});

  figures_.hold();
  ASSERT_TRUE(dropOnDisc({dir_.path() / "more" / "extra.txt"}));
  QCoreApplication::processEvents();
  window_->discSpanning()->validateDiscSizeItems();
  figures_.step();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window_->currentLayoutCount()) << "the count held back copied nothing";
  figures_.release();
  // Asked again as the estimates hand the tree back, the count starts in a turn of its own.
  EXPECT_TRUE(quillion::test::waitFor([this] { return window_->currentLayoutCount().has_value(); }))
      << "the layout is counted again";
}

// The paths of the files on `disc`, read back by xorriso.
std::set<std::string> filesOnDisc(Medium& disc, const fs::path& work, const std::string& name) {
  const fs::path iso = work / (name + ".iso");
  EXPECT_TRUE(disc.dumpIso(iso));
  const fs::path out = work / name;
  const auto extract =
      runTool({"xorriso", "-indev", iso.string(), "-osirrox", "on", "-extract", "/", out.string()});
  EXPECT_EQ(extract.exitCode, 0) << extract.output;
  std::set<std::string> paths;
  for (const auto& [path, bytes] : filesBelow(out)) paths.insert(path);
  return paths;
}

// The layout's files that are not among `written`.
std::set<std::string> layoutFilesBut(const std::set<std::string>& written) {
  std::set<std::string> left;
  for (const auto& [path, bytes] : kLayout)
    if (!written.count(path)) left.insert(path);
  return left;
}

// The paths the sheet that tells a stopped spanned burn lists.
std::set<std::string> listedAsOnNoDisc(const LargeFilesSheet& sheet) {
  std::set<std::string> paths;
  const LargeFilesTable& rows = *sheet.table();
  for (int r = 0; r < rows.rowCount(); ++r)
    paths.insert(
        rows.data(rows.index(r, LargeFilesTable::kFileNameColumn)).toString().toStdString());
  return paths;
}

// Cancel on the insert-disc sheet ends the spanned burn, and so do Escape and the window
// manager's close button on it: the wait stops (a blank disc put in afterwards stays blank),
// the drive is ready again and the destination can be changed; no log is offered for a burn
// left unfinished. A sheet then says that one disc was written and lists the files that are
// on none, which are those the written disc does not hold.
TEST_F(DataWindowSpan, CancelBetweenTwoDiscsEndsTheSpannedBurnAndSaysWhatIsOnNoDisc) {
  QUILLION_REQUIRE_TOOL("xorriso");
  ASSERT_NO_FATAL_FAILURE(spanTheLayout(kSmallDisc, {{"small", kSmallDisc}}));
  DiscSpanning& span = *window_->discSpanning();
  InsertDiscSheet* insertSheet = span.insertDiscPanel();
  struct Way {
    const char* name;
    std::function<void()> request;
  };
  const Way ways[] = {
      {"Cancel", [&] { insertSheet->insertDiscCancelButton()->click(); }},
      {"Escape", [&] { QTest::keyClick(insertSheet, Qt::Key_Escape); }},
      {"close button", [&] { insertSheet->close(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
    ASSERT_EQ(window_->sheets().currentSheet(), window_->burnOptionSheet()->dialog.get());
    window_->burnOptionSheet()->BSburnDiscButton->click();
    EXPECT_FALSE(controls().discSpanList->isVisibleTo(window_->window())) << "hidden while burning";
    finishPart();
    ASSERT_EQ(window_->sheets().currentSheet(), insertSheet);
    ASSERT_TRUE(span.isWaitTimerRunning());
    std::optional<Medium> first = drive_->unload();
    ASSERT_TRUE(first);
    const std::set<std::string> onFirst = filesOnDisc(*first, dir_.path(), way.name);
    ASSERT_FALSE(onFirst.empty());

    // The files on no disc are listed by a walk of the layout on the worker: the sheet waits
    // for it, and shows as it lands.
    figures_.hold();
    way.request();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(span.isWaitTimerRunning());
    EXPECT_FALSE(span.isRunning());
    EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
    EXPECT_TRUE(window_->driveBar()->layoutDstDriveButton->isEnabled());
    EXPECT_FALSE(controls().discSpanSaveLogButton->isEnabled());
    LargeFilesSheet* told = span.warningPanel();
    EXPECT_NE(window_->sheets().currentSheet(), told) << "listed on the main thread";
    figures_.release();
    ASSERT_EQ(window_->sheets().currentSheet(), told) << sheetText().toStdString();
    EXPECT_EQ(told->windowTitle(), gui("Span Stopped Sheet Title"));
    EXPECT_EQ(told->warningTextField()->text(), gui("Span Stopped One Disc"));
    EXPECT_EQ(listedAsOnNoDisc(*told), layoutFilesBut(onFirst));
    EXPECT_TRUE(told->warningOKButton()->isVisibleTo(told));
    EXPECT_FALSE(told->warningContinueButton()->isVisibleTo(told));
    told->warningOKButton()->click();
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
    EXPECT_EQ(discRows().size(), 4) << "the layout is as it was";

    insert(blank("after", kSmallDisc));
    timers_.advance(5s);
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "no tick after the cancel";
    emu::DiscStatus status = emu::DiscStatus::Complete;
    ASSERT_TRUE(drive_->withMedium([&](Medium& m) { status = m.status(); }));
    EXPECT_EQ(status, emu::DiscStatus::Blank) << "a disc put in after the stop is not written";
    EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  }
}

// A later disc that fails ends the spanned burn: after its result, the sheet says how many
// discs were written before it and lists the files on none of them, the failed disc's among
// them.
TEST_F(DataWindowSpan, ALaterDiscThatFailsSaysWhatTheWrittenDiscsHold) {
  QUILLION_REQUIRE_TOOL("xorriso");
  ASSERT_NO_FATAL_FAILURE(spanTheLayout(kSmallDisc, {{"small", kSmallDisc}}));
  DiscSpanning& span = *window_->discSpanning();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  window_->burnOptionSheet()->BSburnDiscButton->click();
  finishPart();
  ASSERT_EQ(window_->sheets().currentSheet(), span.insertDiscPanel());
  std::optional<Medium> first = drive_->unload();
  ASSERT_TRUE(first);
  const std::set<std::string> onFirst = filesOnDisc(*first, dir_.path(), "first");
  // Every WRITE to the second disc meets a medium error.
  emu::FaultRule spoilt;
  spoilt.opcode = 0x2A;
  spoilt.key = 0x03;
  spoilt.asc = 0x0C;
  drive_->addFault(spoilt);
  insert(blank("second", kSmallDisc));
  poll();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  // The files on no disc are listed on the worker; the result read before they are in, the
  // sheet that lists them shows as they land.
  figures_.hold();
  finishPart();
  ASSERT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get());
  ASSERT_EQ(window_->runningJob().lastResult, kResultError);
  window_->alertSheet()->ASOkButton->click();
  LargeFilesSheet* told = span.warningPanel();
  EXPECT_NE(window_->sheets().currentSheet(), told) << "listed on the main thread";
  figures_.release();
  ASSERT_EQ(window_->sheets().currentSheet(), told) << sheetText().toStdString();
  EXPECT_EQ(told->warningTextField()->text(), gui("Span Stopped One Disc"));
  EXPECT_EQ(listedAsOnNoDisc(*told), layoutFilesBut(onFirst));
  QTest::keyClick(told, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "Escape answers as OK";
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
  EXPECT_FALSE(span.isRunning());
}

// A later disc whose job cannot be made (the engine refuses a setting): its error shows, and
// the sheet that lists the files on no disc follows its OK, not the next burn's result.
TEST_F(DataWindowSpan, ALaterDiscWhoseJobCannotBeMadeListsTheFilesOnNoDiscAfterItsError) {
  QUILLION_REQUIRE_TOOL("xorriso");
  ASSERT_NO_FATAL_FAILURE(spanTheLayout(kSmallDisc, {{"small", kSmallDisc}}));
  DiscSpanning& span = *window_->discSpanning();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  window_->burnOptionSheet()->BSburnDiscButton->click();
  finishPart();
  ASSERT_EQ(window_->sheets().currentSheet(), span.insertDiscPanel());
  std::optional<Medium> first = drive_->unload();
  ASSERT_TRUE(first);
  const std::set<std::string> onFirst = filesOnDisc(*first, dir_.path(), "first");
  // No speed: the engine refuses the second disc's job as it is made.
  window_->burnSettings().burningSpeed = 0;
  insert(blank("second", kSmallDisc));
  poll();
  ASSERT_TRUE(waitFor([&] { return !span.isRunning(); }));
  // The files on no disc are listed on the worker; listed while the error is up, they wait
  // for its OK.
  QCoreApplication::sendPostedEvents();
  ASSERT_NE(window_->sheets().currentSheet(), nullptr);
  EXPECT_TRUE(sheetText().contains(Msg::engineError(kErrBadArgument))) << sheetText().toStdString();
  LargeFilesSheet* told = span.warningPanel();
  EXPECT_NE(window_->sheets().currentSheet(), told);
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(window_->sheets().currentSheet(), told) << sheetText().toStdString();
  EXPECT_EQ(told->warningTextField()->text(), gui("Span Stopped One Disc"));
  EXPECT_EQ(listedAsOnNoDisc(*told), layoutFilesBut(onFirst));
  told->warningOKButton()->click();
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr);
}

// The smallest disc the sheet names is one a person can act on: a disc with that many free
// blocks takes the next part, one with a block less is refused naming the same figure. The
// biggest file's own blocks are far too few, its file system counting too.
TEST_F(DataWindowSpan, TheSmallestDiscTheSheetAsksForTakesTheNextPart) {
  ASSERT_NO_FATAL_FAILURE(spanTheLayout(kSmallDisc, {{"small", kSmallDisc}}));
  DiscSpanning& span = *window_->discSpanning();
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  window_->burnOptionSheet()->BSburnDiscButton->click();
  finishPart();
  InsertDiscSheet* insertSheet = span.insertDiscPanel();
  ASSERT_EQ(window_->sheets().currentSheet(), insertSheet);
  const std::uint32_t smallest = span.remainder().smallestDisc;
  EXPECT_GT(smallest, span.remainder().biggestBlocks + 1000) << "a file system's share";
  EXPECT_LE(smallest, kSmallDisc);
  EXPECT_EQ(insertSheet->insertDiscMinDiscSizeTextField()->text(), spanSizeText(smallest));
  ASSERT_TRUE(drive_->unload().has_value());

  insert(blank("short", smallest - 1));
  poll();
  EXPECT_EQ(statusLine(), cfmt(gui("Please Insert Size Disc"), spanSizeText(smallest)));
  EXPECT_EQ(span.insertDiscStatus(), span::InsertDiscStatus::kTooSmall);
  EXPECT_TRUE(drive_->trayOpen());
  ASSERT_TRUE(drive_->unload().has_value());

  insert(blank("exact", smallest));
  poll();
  EXPECT_FALSE(span.isWaitTimerRunning()) << statusLine().toStdString();
  EXPECT_EQ(span.discID(), 2u);
  ASSERT_NE(span.currentPart(), nullptr);
  EXPECT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get());
  finishPart();
  if (window_->sheets().currentSheet() == insertSheet)
    insertSheet->insertDiscCancelButton()->click();
  EXPECT_EQ(devices_->statusOfDevice(ref_), kDriveReady);
}

}  // namespace data_window_span_test
