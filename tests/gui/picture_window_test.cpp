// SPDX-License-Identifier: GPL-2.0-or-later
// The picture CD window made as a "Picture CD" document makes it: JPEG files ffmpeg made are
// dropped with files of other kinds, which the picture filter leaves out; the layout is
// burned to the ISO image writer and to an emulated CD-R, listed by isoinfo -J and extracted
// by bsdtar, each file equal to its source. Then its drags, its refusals and its layout file.
#include <QComboBox>
#include <QMimeData>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "burn/thread_bridge.h"
#include "documents/data_win_ctlr.h"
#include "documents/picture_win_ctlr.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/data_edit_panels.h"
#include "layout/data_layout_ctlr.h"
#include "layout/picture_layout_ctlr.h"
#include "support/tree_lookup.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quillion::test {
namespace {

class PictureWindowTest : public WindowBurnTest<PictureWinCtlr> {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "isoinfo", "bsdtar"})
      if (!toolAvailable(tool)) GTEST_SKIP() << tool << " is missing";
  }

  // Two JPEG pictures (one with an upper-case extension) in a sub-folder, and a PNG and a
  // text file beside them.
  void makeSources() {
    const fs::path src = dir_.path() / "pictures";
    fs::create_directories(src / "trip");
    const auto picture = [](const fs::path& out, const char* size) {
      const ToolResult r =
          runTool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                   std::string("testsrc=size=") + size + ":rate=1:duration=1", "-frames:v", "1",
                   out.string()});
      ASSERT_EQ(r.exitCode, 0) << r.output;
    };
    picture(src / "beach.jpg", "160x120");
    picture(src / "trip" / "HILL.JPG", "96x64");
    picture(src / "drawing.png", "64x64");
    writeFile(src / "notes.txt", std::string_view("not a picture"));
  }

  bool dropOnDisc(const std::vector<fs::path>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const fs::path& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
    data.setUrls(urls);
    DataLayoutCtlr& model = window_->pictureLayoutModel();
    return model.dropMimeData(&data, Qt::CopyAction, -1, 0, model.index(0, 0));
  }

  // isoinfo's Joliet listing and bsdtar's copy of the disc: the two pictures only, each equal
  // to its source.
  void checkImage(const fs::path& iso, const std::string& name) {
    const ToolResult list = runTool({"isoinfo", "-J", "-f", "-i", iso.string()});
    ASSERT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find("/beach.jpg"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("/trip/HILL.JPG"), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find("drawing.png"), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find("notes.txt"), std::string::npos) << list.output;
    const fs::path out = dir_.path() / name;
    fs::create_directories(out);
    const ToolResult x = runTool({"bsdtar", "-x", "-f", iso.string(), "-C", out.string()});
    ASSERT_EQ(x.exitCode, 0) << x.output;
    const fs::path src = dir_.path() / "pictures";
    EXPECT_TRUE(readFile(out / "beach.jpg") == readFile(src / "beach.jpg"));
    EXPECT_TRUE(readFile(out / "trip" / "HILL.JPG") == readFile(src / "trip" / "HILL.JPG"));
  }
};

TEST_F(PictureWindowTest, PicturesAreBurnedToTheIsoWriterAndToADrive) {
  ASSERT_NO_FATAL_FAILURE(makeSources());
  auto drive = plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  makeLayoutWindow("Picture CD", nullptr);
  EXPECT_EQ(window_->formatType(), 512u);
  EXPECT_FALSE(window_->useAppleExt());
  EXPECT_FALSE(window_->useCDXAFormat());
  EXPECT_EQ(window_->pictureLayoutModel().filter(), "JPG");
  // The recommended settings write a picture CD track at once.
  window_->burnOptionSheet()->BSsaoSwitch->setChecked(true);
  window_->BStoggleUseSAO();
  window_->burnOptionSheet()->BSsmartSwitch->setChecked(true);
  window_->BSToggleSmartSwitch();
  EXPECT_FALSE(window_->useSAO());
  const fs::path src = dir_.path() / "pictures";
  ASSERT_TRUE(dropOnDisc({src / "beach.jpg", src / "drawing.png", src / "notes.txt", src / "trip"}));

  chooseDestination(kBP_ISOImageWriter);
  const fs::path iso = dir_.path() / "pictures.iso";
  window_->setImageWriterPath(kBP_ISOImageWriter, QString::fromStdString(iso.string()));
  ASSERT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kOk) << sheetText().toStdString();
  timers_.advance(1s);
  ASSERT_EQ(window_->sheets().currentSheet(), window_->progressSheet()->dialog.get())
      << sheetText().toStdString();
  JobThreads::joinAll(window_->runningJob().runTimeSharedData);
  timers_.advance(200ms);
  ASSERT_EQ(window_->runningJob().lastResult, kResultCompleted) << sheetText().toStdString();
  window_->alertSheet()->ASOkButton->click();
  checkImage(iso, "from-iso");

  const std::uint32_t ref = emu::DeviceEnvironment::refOf("writer");
  ASSERT_TRUE(burnToDrive(ref)) << sheetText().toStdString();
  // Before the result is dismissed, which ejects the disc.
  checkImage(dumpDisc(*drive, "disc"), "from-disc");
}

// The filter pop-up shows the filter the drops use: "JPG" in a new picture layout, which
// leaves the PNG picture out; chosen "All", the pop-up and the drops take it too. A layout
// saved with a filter opens with it shown.
TEST_F(PictureWindowTest, TheFilterPopUpShowsTheFilterTheDropsUse) {
  ASSERT_NO_FATAL_FAILURE(makeSources());
  startDrives();
  makeLayoutWindow("Picture CD", nullptr);
  QComboBox* popup = window_->dataLayoutBar()->dataFilterButton;
  const fs::path src = dir_.path() / "pictures";
  EXPECT_EQ(popup->currentText(), QStringLiteral("JPG"));
  EXPECT_EQ(window_->pictureLayoutModel().filter(), popup->currentText());
  ASSERT_TRUE(dropOnDisc({src / "drawing.png", src / "beach.jpg"}));
  PictureLayoutCtlr& model = window_->pictureLayoutModel();
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 1) << "the PNG picture is left out";

  const int all = popup->findText(Msg::gui(QStringLiteral("All")));
  ASSERT_GE(all, 0);
  popup->setCurrentIndex(all);
  emit popup->activated(all);  // as a person's choice
  EXPECT_EQ(model.filter(), Msg::gui(QStringLiteral("All")));
  ASSERT_TRUE(dropOnDisc({src / "drawing.png"}));
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 2) << "taken under All";

  // Chosen again and saved, "JPG" is what the layout opens with.
  const int jpg = popup->findText(QStringLiteral("JPG"));
  ASSERT_GE(jpg, 0);
  popup->setCurrentIndex(jpg);
  emit popup->activated(jpg);
  LayoutFileIO file;
  window_->saveLayout(file);
  makeLayoutWindow("Picture CD", &file);
  EXPECT_EQ(window_->dataLayoutBar()->dataFilterButton->currentText(), QStringLiteral("JPG"));
  EXPECT_EQ(window_->pictureLayoutModel().filter(), QStringLiteral("JPG"));
}

TEST_F(PictureWindowTest, DragsStayAmongPictureOutlinesAndTheIsoDestinationIsSaved) {
  ASSERT_NO_FATAL_FAILURE(makeSources());
  startDrives();
  makeLayoutWindow("Picture CD", nullptr);
  const fs::path src = dir_.path() / "pictures";
  ASSERT_TRUE(dropOnDisc({src / "beach.jpg"}));
  PictureLayoutCtlr& model = window_->pictureLayoutModel();
  const QModelIndex disc = model.index(0, 0);
  std::unique_ptr<QMimeData> drag(model.mimeData({model.index(0, 0, disc)}));
  ASSERT_NE(drag, nullptr);
  EXPECT_TRUE(drag->hasFormat(QString::fromLatin1(kPictureLayoutMimeType)));
  EXPECT_FALSE(drag->hasFormat(QString::fromLatin1(kDataLayoutMimeType)));
  // Another picture layout copies it; a data layout does not take it.
  PictureLayoutCtlr other;
  EXPECT_TRUE(other.dropMimeData(drag.get(), Qt::CopyAction, -1, 0, other.index(0, 0)));
  EXPECT_EQ(NumNodeChildren(other.treeData(), GetRootTreeNode(other.treeData())), 1u);
  DataLayoutCtlr data;
  EXPECT_FALSE(data.canDropMimeData(drag.get(), Qt::CopyAction, -1, 0, data.index(0, 0)));

  // An empty layout is refused.
  makeLayoutWindow("Picture CD", nullptr);
  chooseDestination(kBP_ISOImageWriter);
  EXPECT_EQ(window_->BSburnDisc(), BaseLayoutWinCtlr::BurnCheck::kRefused);
  EXPECT_TRUE(sheetText().contains(Msg::gui(QStringLiteral("Select Data"))));
  window_->sheets().endSheet(window_->sheets().currentSheet(), 0);

  // The ISO destination comes back from a saved layout.
  const QString isoPath = QString::fromStdString((dir_.path() / "saved.iso").string());
  window_->setImageWriterPath(kBP_ISOImageWriter, isoPath);
  ASSERT_TRUE(dropOnDisc({src / "beach.jpg"}));
  LayoutFileIO file;
  window_->saveLayout(file);
  makeLayoutWindow("Picture CD", &file);
  EXPECT_EQ(window_->ISOImageWriterPath(), isoPath);
  EXPECT_EQ(window_->burnSettings().dstDriveRef, kBP_ISOImageWriter);
  FS_Tree* tree = window_->pictureLayoutModel().treeData();
  EXPECT_EQ(NumNodeChildren(tree, GetRootTreeNode(tree)), 1u);
}

TEST_F(PictureWindowTest, ACopyFromAnotherPictureWindowGoesOnAfterAnImportedFolder) {
  ASSERT_NO_FATAL_FAILURE(makeSources());
  startDrives();
  makeLayoutWindow("Picture CD", nullptr);
  const fs::path src = dir_.path() / "pictures";
  // The other window: a folder imported from an earlier session, holding an imported picture
  // and one added since, then a folder and a picture of its own.
  PictureLayoutCtlr other;
  FS_Tree* tree = other.treeData();
  FS_Node* imported = initNode(nullptr, "Old (Imported)", nullptr, false);
  SetISO9660ImportItem(imported, true);
  ASSERT_EQ(AddTreeNode(tree, imported, nullptr), kNoErr);
  FS_Node* oldPicture = initNode(nullptr, "old.jpg", nullptr, false);
  SetISO9660ImportItem(oldPicture, true);
  ASSERT_EQ(AddTreeNode(tree, oldPicture, imported), kNoErr);
  ASSERT_EQ(AddTreeNode(tree, initNode((src / "beach.jpg").c_str(), "beach.jpg", nullptr, false),
                        imported),
            kNoErr);
  FS_Node* trip = initNode(nullptr, "Trip", nullptr, false);
  ASSERT_EQ(AddTreeNode(tree, trip, nullptr), kNoErr);
  ASSERT_EQ(AddTreeNode(tree, initNode((src / "trip" / "HILL.JPG").c_str(), "HILL.JPG", nullptr,
                                       false),
                        trip),
            kNoErr);
  FS_Node* loose = initNode((src / "beach.jpg").c_str(), "loose.jpg", nullptr, false);
  ASSERT_EQ(AddTreeNode(tree, loose, nullptr), kNoErr);
  other.reloadData();

  std::unique_ptr<QMimeData> drag(other.mimeData(
      {other.indexForNode(imported), other.indexForNode(trip), other.indexForNode(loose)}));
  ASSERT_NE(drag, nullptr);
  PictureLayoutCtlr& model = window_->pictureLayoutModel();
  ASSERT_TRUE(model.dropMimeData(drag.get(), Qt::CopyAction, -1, 0, model.index(0, 0)));
  FS_Tree* copy = model.treeData();
  EXPECT_NE(nodeAtPath(copy, "Old (Imported)/beach.jpg"), nullptr);
  EXPECT_EQ(nodeAtPath(copy, "Old (Imported)/old.jpg"), nullptr);
  // Everything dragged after the imported folder is copied too.
  EXPECT_NE(nodeAtPath(copy, "Trip/HILL.JPG"), nullptr);
  EXPECT_NE(nodeAtPath(copy, "loose.jpg"), nullptr);
  EXPECT_EQ(NumNodeChildren(copy, GetRootTreeNode(copy)), 3u);
  // A copy between windows: the other window keeps its nodes.
  EXPECT_EQ(GetParentNode(loose), GetRootTreeNode(tree));
  EXPECT_EQ(NumNodeChildren(tree, trip), 1u);
}

}  // namespace
}  // namespace quillion::test
