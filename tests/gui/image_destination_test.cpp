// SPDX-License-Identifier: GPL-2.0-or-later
// The data window's image file chosen with Change Image over a file that is there: the file
// keeps every byte until a burn succeeds, and is then the whole image, read back by xorriso.
// A file of the layout is refused as the image, naming it, when it is chosen and at Burn.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "data_window_fixture.h"
#include "disc_readers.h"
#include "framework/messages.h"
#include "run_support.h"
#include "layout/data_layout_ctlr.h"
#include "support/scripted_save_panel.h"
#include "support/tree_lookup.h"

namespace fs = std::filesystem;
using namespace quillion;
using namespace quillion::test;
using namespace std::chrono_literals;

namespace {

QString text(const fs::path& p) {
  return QString::fromStdString(p.string());
}

class ImageDestination : public DataWindowTest {
 protected:
  void SetUp() override {
    source_ = dir_.path() / "source";
    writeFiles(source_, {{"a.txt", 5000}, {"sub/b.bin", 70'000}});
    out_ = dir_.path() / "out";
    fs::create_directories(out_);
    startDevices();
    ASSERT_TRUE(dropContentsOf(source_));
    window_->setFormatType(512);
    window_->setSavePanel(&save_);
    chooseDestination(kBP_ISOImageWriter);
  }

  fs::path source_;
  fs::path out_;
  ScriptedSavePanel save_;
};

}  // namespace

// Change Image over a file and Replace: the path is taken and the file keeps every byte. The
// burn that follows asks nothing more, and its image takes the file's place whole. The next
// burn over the image asks again, and Cancel there leaves it as it is.
TEST_F(ImageDestination, AFileChosenAsTheImageStaysUntilABurnReplacesIt) {
  QUILLION_REQUIRE_TOOL("xorriso");
  const fs::path image = out_ / "precious.iso";
  writeFile(image, std::string_view("a file the user agreed to replace, not yet replaced"));
  const std::vector<std::uint8_t> before = readFile(image);
  save_.path = text(image);
  window_->LayoutChangeImage();
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
  EXPECT_EQ(window_->ISOImageWriterPath(), text(image));
  EXPECT_EQ(readFile(image), before) << "choosing the file changes nothing of it";

  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  EXPECT_EQ(replaceQuestionOn(window_->sheets()), nullptr) << "the user answered already";
  EXPECT_EQ(readFile(image), before) << "sizing the burn changes nothing of it";
  ASSERT_TRUE(runImageBurnToResult()) << sheetText().toStdString();
  dismissResult();
  EXPECT_EQ(entryNamesIn(out_), std::vector<std::string>{"precious.iso"})
      << "nothing left beside it";
  const ReadBack iso = readIso9660Side(image, dir_.path() / "read");
  ASSERT_TRUE(iso.ok) << iso.said;
  EXPECT_EQ(treeDifferences(iso.files, filesBelow(source_)), "");

  const std::vector<std::uint8_t> written = readFile(image);
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), false)) << sheetText().toStdString();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
  EXPECT_EQ(readFile(image), written);
}

// A file of the layout, by its path or through a link, is refused as the image when it is
// chosen: the alert names it, the image path stays, the file keeps its bytes. Given without
// Change Image (a layout file saved with it), the burn refuses it before anything is written.
TEST_F(ImageDestination, AFileOfTheLayoutIsRefusedAsTheImageNamingIt) {
  const fs::path file = source_ / "sub" / "b.bin";
  const std::vector<std::uint8_t> bytes = readFile(file);
  const fs::path link = out_ / "link.iso";
  fs::create_symlink(file, link);
  const QString proposed = window_->ISOImageWriterPath();
  for (const fs::path& chosen : {file, link}) {
    SCOPED_TRACE(chosen.string());
    save_.path = text(chosen);
    window_->LayoutChangeImage();
    ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
    const QString said = sheetText();
    EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("File Name Conflict"))))
        << said.toStdString();
    EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Image Is A Source")))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("b.bin"))) << said.toStdString();
    dismissSheet();
    EXPECT_EQ(window_->ISOImageWriterPath(), proposed);
    EXPECT_EQ(readFile(file), bytes);
  }

  window_->setImageWriterPath(kBP_ISOImageWriter, text(link));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk);
  ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
  const QString said = sheetText();
  EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Image Is A Source")))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("b.bin"))) << said.toStdString();
  dismissSheet();
  EXPECT_EQ(window_->runningJob().BPRef, 0u) << "no job is kept";
  timers_.advance(2s);
  EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "no burn starts";
  EXPECT_EQ(readFile(file), bytes);
  EXPECT_TRUE(fs::is_symlink(link));
}

// Which file of the layout a chosen image would be written over is looked for on a worker,
// through every file of the layout: the window answers meanwhile, and the choice is taken or
// refused when the worker has looked. A file taken out of the layout before the worker
// looked is not the image's source: the worker looks again in the layout as it is then.
TEST_F(ImageDestination, TheLayoutIsLookedThroughForTheChosenImageOnAWorker) {
  const fs::path file = source_ / "sub" / "b.bin";
  const QString proposed = window_->ISOImageWriterPath();
  DataLayoutCtlr& model = window_->dataLayoutModel();
  struct Case {
    const char* name;
    bool takenOut;  // the file leaves the layout while the look waits for the worker
  };
  for (const Case& c : {Case{"in the layout", false}, Case{"taken out meanwhile", true}}) {
    SCOPED_TRACE(c.name);
    save_.path = text(file);
    executor_.hold();
    const int runs = executor_.runs();
    window_->LayoutChangeImage();
    ASSERT_TRUE(answerReplaceQuestion(window_->sheets(), true));
    EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << "no answer before the worker's";
    EXPECT_EQ(executor_.runs(), runs + 1) << "the look waits for the worker";
    EXPECT_EQ(window_->ISOImageWriterPath(), proposed);
    if (c.takenOut) {
      FS_Node* node = nodeAtPath(model.treeData(), "sub/b.bin");
      ASSERT_NE(node, nullptr);
      ASSERT_EQ(model.removeNodes({node}), 1u);
    }
    executor_.release();
    if (c.takenOut) {
      EXPECT_EQ(window_->sheets().currentSheet(), nullptr) << sheetText().toStdString();
      EXPECT_EQ(window_->ISOImageWriterPath(), text(file));
    } else {
      const QString said = sheetText();
      EXPECT_TRUE(said.contains(Msg::gui(QStringLiteral("Image Is A Source"))))
          << said.toStdString();
      dismissSheet();
      EXPECT_EQ(window_->ISOImageWriterPath(), proposed);
    }
  }
}
