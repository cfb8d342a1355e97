// SPDX-License-Identifier: GPL-2.0-or-later
// Copy sources that are not what their names say, chosen through Change Image… of the disc
// copy and the multiple copy windows: each is refused at once with an alert naming the file
// and what is wrong with it, the open panel is not shown again over it, the source stays as it
// was and nothing reaches a drive; a cue sheet is read as it says, whatever its data file is
// called.
#include <random>

#include "burn/sizing_limits.h"
#include "copy_window_fixture.h"
#include "framework/cfmt.h"
#include "services/disk_image_handler.h"
#include "services/error_manager.h"
#include "services/zeb_utils.h"

namespace quillion::test {

namespace copy_windows {

namespace {

// Commands of `opcode` (0x2A: WRITE(10)) the drive has taken so far.
std::ptrdiff_t commandsTaken(const emu::EmulatedDrive& drive, std::uint8_t opcode) {
  const auto log = drive.log();
  return std::count_if(log.begin(), log.end(),
                       [opcode](const auto& c) { return !c.cdb.empty() && c.cdb[0] == opcode; });
}

std::string randomBytes(std::size_t n) {
  std::mt19937 gen(20'000);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

struct NoDiscCase {
  const char* name;
  std::string bytes;
  const char* messageKey;
};

}  // namespace

class CopySource : public CopyWindow, public ::testing::WithParamInterface<const char*> {
 protected:
  // The window of the parameter's document type, a blank CD-R to copy to, and the image reader
  // as the source (its open panel, shown as it is chosen, cancelled).
  void startWithReader() {
    writer_ = plugBlank("CDWRITER", "cd-writer", kCDR, kCdBlocks);
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    chooseSource(kBP_NativeImageWriter);
    openPanel_.asked = 0;
    openPanel_.once = true;
  }

  // The alert now shown: its texts, and that it is an alert rather than the open panel.
  QString alertText() const {
    QDialog* sheet = window_->sheets().currentSheet();
    return sheet && sheet->inherits("QMessageBox") ? sheetText() : QString();
  }

  void expectRefused(const QString& file, const QString& message, const QString& sourceBefore) {
    EXPECT_EQ(openPanel_.asked, 1) << "the open panel is not shown again over the alert";
    const QString shown = alertText();
    EXPECT_TRUE(shown.contains(Msg::gui(QStringLiteral("Format Not Supported"))))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(message)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(file)) << "the file is named: " << shown.toStdString();
    dismissSheet();
    EXPECT_EQ(window_->cdImageReaderPath(), sourceBefore) << "the source stays";
    EXPECT_EQ(window_->runningJob().BPRef, 0u);
  }
};

// A garbage ISO, an empty img, 20,000 random bytes called dmg: none holds a disc, and each is
// told so at once, by name. A Burn after them finds no source image to copy, and the recorder
// never sees a WRITE.
TEST_P(CopySource, AFileThatHoldsNoDiscIsRefusedAtOnceWithItsNameAndWhy) {
  ASSERT_NO_FATAL_FAILURE(startWithReader());
  const NoDiscCase cases[] = {
      {"garbage.iso", "this is not a disc image\n", "Image Smaller Than A Block Message"},
      {"empty.img", "", "Image Empty Message"},
      {"random.dmg", randomBytes(20'000), "Image Holds No Disc Message"},
      {"zeros.cdr", std::string(40'960, '\0'), "Image Holds No Disc Message"},
  };
  for (const NoDiscCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_.path() / c.name;
    writeFile(path, c.bytes);
    openPanel_.asked = 0;
    openPanel_.answer = {text(path)};
    window_->changeImage();
    openPanel_.answer.clear();
    ASSERT_NO_FATAL_FAILURE(expectRefused(
        QString::fromLatin1(c.name),
        cfmt(Msg::gui(QString::fromLatin1(c.messageKey)), QString::fromLatin1(c.name)), QString()));
    EXPECT_EQ(window_->sourcePanel()->srcDiscSizeField->text(),
              Msg::gui(QStringLiteral("Choose Image")));
    EXPECT_EQ(window_->srcDiscInfo(), nullptr);
  }
  // The image chosen before such a file stays the source.
  const fs::path iso = makeVolume("vol");
  chooseSourceImage(iso);
  ASSERT_EQ(window_->cdImageReaderPath(), text(iso));
  openPanel_.asked = 0;
  openPanel_.answer = {text(dir_.path() / "random.dmg")};
  window_->changeImage();
  openPanel_.answer.clear();
  ASSERT_NO_FATAL_FAILURE(expectRefused(
      QStringLiteral("random.dmg"),
      cfmt(Msg::gui(QStringLiteral("Image Holds No Disc Message")), QStringLiteral("random.dmg")),
      text(iso)));
  EXPECT_EQ(commandsTaken(*writer_, 0x2A), 0);
}

// A bin chosen without the cue sheet of its name is told to be copied through its cue sheet,
// which the alert names.
TEST_P(CopySource, ABinWithoutItsCueSheetIsRefusedNamingTheCueSheet) {
  ASSERT_NO_FATAL_FAILURE(startWithReader());
  const fs::path bin = dir_.path() / "lonely.bin";
  writeFile(bin, std::string(2352 * 10, '\0'));
  openPanel_.answer = {text(bin)};
  window_->changeImage();
  openPanel_.answer.clear();
  EXPECT_EQ(openPanel_.asked, 1);
  const QString shown = alertText();
  EXPECT_TRUE(shown.contains(cfmt(Msg::gui(QStringLiteral("Bin Without Cue Message")),
                                  QStringLiteral("lonely.bin"), QStringLiteral("lonely.cue"))))
      << shown.toStdString();
  dismissSheet();
  EXPECT_TRUE(window_->cdImageReaderPath().isEmpty());
}

// A cue sheet whose data file has a name of its own is read as the cue says, from its folder,
// and copied: no bin of the cue's name lies beside it.
TEST_P(CopySource, ACueSheetIsReadAsItSaysWhateverItsDataFileIsCalled) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  QUILLION_REQUIRE_TOOL("isoinfo");
  ASSERT_NO_FATAL_FAILURE(startWithReader());
  const fs::path iso = makeVolume("other");
  const fs::path cue = dir_.path() / "disc.cue";
  std::ofstream(cue) << "FILE \"other.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
  ASSERT_FALSE(fs::exists(dir_.path() / "disc.bin"));
  openPanel_.answer = {text(cue)};
  window_->changeImage();
  openPanel_.answer.clear();
  ASSERT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
  EXPECT_EQ(window_->cdImageReaderPath(), text(cue));
  EXPECT_EQ(window_->fileImageType(), kCopyImageBinCue);
  const GDT_DiscInfo* info = window_->srcDiscInfo();
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->trackCount, 1);
  EXPECT_EQ(GDT_Tracks(info)[0].length, fs::file_size(iso) / 2048);
  if (QString::fromLatin1(window_->kind().controllerClass) != QLatin1String("CDCopyWinCtlr"))
    return;
  chooseDestination(emu::DeviceEnvironment::refOf("CDWRITER"));
  ASSERT_TRUE(burnToDrive()) << sheetText().toStdString();
  expectCopyOf(iso, *writer_, "from-other-name");
  dismissResult();
}

// A source larger than the blank disc in the destination is refused before anything is
// read or written, naming the drive with both figures, in bytes and blocks.
TEST_P(CopySource, ASourceLargerThanTheDiscGivesBothFiguresAndTheDrive) {
  QUILLION_REQUIRE_TOOL("genisoimage");
  const fs::path iso = makeVolume("big", 600'000);
  plugPressed("CDREADER", "reader", iso, kCDROM);
  writer_ = plugBlank("SMALL", "cd-writer", kCDR, 200);
  ASSERT_NO_FATAL_FAILURE(start(GetParam()));
  const std::uint32_t src = emu::DeviceEnvironment::refOf("CDREADER");
  const std::uint32_t dst = emu::DeviceEnvironment::refOf("SMALL");
  chooseSource(src);
  const bool multiple =
      QString::fromLatin1(window_->kind().controllerClass) != QLatin1String("CDCopyWinCtlr");
  if (multiple) {
    auto& table = static_cast<MultipleCDCopyWinCtlr&>(*window_).driveTable();
    ASSERT_TRUE(table.setData(table.index(table.rowOf(dst), MultipleCopyDriveTable::kDeviceUse),
                              Qt::Checked, Qt::CheckStateRole));
  } else {
    chooseDestination(dst);
  }
  // The copy needs the source's blocks and the run-out after them.
  const std::uint32_t used = burn::copyBlocksNeeded(window_->srcDiscInfo()->usedBlocks);
  const std::uint32_t free = devices_->DDI_getDiscInfo(dst)->freeBlocks;
  ASSERT_GT(used, free);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  const auto amount = [](std::uint32_t blocks) {
    return cfmt(Msg::gui(QStringLiteral("Amount In Blocks")),
                ZEBUtils::bytesToString(std::uint64_t{blocks} * 2048), blocks);
  };
  const QString shown = alertText();
  EXPECT_TRUE(shown.contains(Msg::gui(QString::fromLatin1(
      multiple ? "Not Enough Space In Destination(s)" : "Not Enough Space In Destination"))))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(cfmt(Msg::gui(QStringLiteral("Source Needs Disc Space")), amount(used),
                                  devices_->titleOfDrive(dst, true), amount(free))))
      << shown.toStdString();
  dismissSheet();
  EXPECT_EQ(commandsTaken(*writer_, 0x2A), 0);
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
}

INSTANTIATE_TEST_SUITE_P(Windows, CopySource, ::testing::Values("CD Copy", "MultipleCDCopy CD"),
                         [](const auto& p) {
                           return std::string(p.param).find("Multiple") == std::string::npos
                                      ? std::string("DiscCopy")
                                      : std::string("MultipleCopy");
                         });

}  // namespace copy_windows

}  // namespace quillion::test
