// SPDX-License-Identifier: GPL-2.0-or-later
// The platform's save panel as a sheet of a window: what it starts with, the answer it gives
// on OK (the required extension added) and on Cancel, and its refusal while a sheet is up.
// The pop-up of file types of the save panel and of the folder panel: the type chosen in it,
// or typed with the name, is the one the answer ends with and the one the action hears of.
#include "framework/save_panel.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <vector>

#include "framework/open_panel.h"
#include "framework/sheet_host.h"
#include "support/gui_test_env.h"

using namespace quillion;
using quillion::test::GuiTest;

TEST(RequiredType, IsAddedUnlessTheNameEndsWithIt) {
  const struct {
    const char* path;
    const char* type;
    const char* expected;
  } cases[] = {
      {"/a/b", "wlt", "/a/b.wlt"},       {"/a/b.wlt", "wlt", "/a/b.wlt"},
      {"/a/b.WLT", "wlt", "/a/b.WLT"},   {"/a/b.iso.wlt", "iso", "/a/b.iso.wlt.iso"},
      {"/a/bwlt", "wlt", "/a/bwlt.wlt"}, {"/a/b", "", "/a/b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(withRequiredType(QString::fromLatin1(c.path), QString::fromLatin1(c.type)),
              QString::fromLatin1(c.expected))
        << c.path;
}

class PlatformSavePanel : public GuiTest {
 protected:
  PlatformSavePanel() { window_.show(); }
  QFileDialog* shownDialog() { return qobject_cast<QFileDialog*>(sheets_.currentSheet()); }

  QMainWindow window_;
  SheetHost sheets_{&window_};
  QString folder_ = quillion::test::makeTempDir("save-panel");
};

TEST_F(PlatformSavePanel, OKAnswersTheChosenPathWithTheRequiredType) {
  int code = -1;
  QString answer;
  SavePanelRequest request;
  request.prompt = QStringLiteral("Save Image");
  request.requiredType = QStringLiteral("wlt");
  request.directory = folder_;
  request.fileName = QStringLiteral("VUK_CDImage.wlt");
  ASSERT_TRUE(SavePanel::platform().beginSheet(sheets_, request, [&](int c, const QString& p) {
    code = c;
    answer = p;
  }));
  QFileDialog* dialog = shownDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("wlt"));
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Save Image"));
  EXPECT_EQ(QDir::cleanPath(dialog->directory().absolutePath()), QDir::cleanPath(folder_));

  // A second panel is refused while this one is up.
  bool secondEnded = false;
  EXPECT_FALSE(SavePanel::platform().beginSheet(sheets_, request,
                                                [&](int, const QString&) { secondEnded = true; }));
  EXPECT_EQ(shownDialog(), dialog);

  dialog->selectFile(folder_ + QStringLiteral("/mine"));
  static_cast<QDialog*>(dialog)->accept();  // as its Save button
  quillion::test::processEvents();
  EXPECT_EQ(code, SavePanel::kOK);
  EXPECT_EQ(answer, folder_ + QStringLiteral("/mine.wlt"));
  EXPECT_FALSE(sheets_.hasAttachedSheet());
  EXPECT_FALSE(secondEnded);
}

TEST_F(PlatformSavePanel, CancelAnswersNoPath) {
  int code = -1;
  QString answer = QStringLiteral("unset");
  SavePanelRequest request;
  request.requiredType = QStringLiteral("iso");
  request.directory = folder_;
  ASSERT_TRUE(SavePanel::platform().beginSheet(sheets_, request, [&](int c, const QString& p) {
    code = c;
    answer = p;
  }));
  ASSERT_NE(shownDialog(), nullptr);
  shownDialog()->reject();
  quillion::test::processEvents();
  EXPECT_EQ(code, SavePanel::kCancel);
  EXPECT_TRUE(answer.isEmpty());
}

namespace {

// AIFF, WAV and MP3 at `selected`, recording every item the action hears of.
FileTypePopUp audioTypes(int selected, std::vector<int>& heard) {
  FileTypePopUp popUp;
  popUp.label = QStringLiteral("Format:");
  popUp.items = {{QStringLiteral("AIFF"), QStringLiteral("aif"), {QStringLiteral("aiff")}},
                 {QStringLiteral("WAV"), QStringLiteral("wav"), {}},
                 {QStringLiteral("MP3"), QStringLiteral("mp3"), {}}};
  popUp.selected = selected;
  popUp.action = [&heard](int item) { heard.push_back(item); };
  return popUp;
}

}  // namespace

TEST(FileTypePopUpItems, AreFoundByTheTypeANameEndsWith) {
  std::vector<int> heard;
  const FileTypePopUp popUp = audioTypes(0, heard);
  EXPECT_EQ(popUp.itemForPath(QStringLiteral("/m/x.mp3")), 2);
  EXPECT_EQ(popUp.itemForPath(QStringLiteral("/m/x.WAV")), 1);
  EXPECT_EQ(popUp.itemForPath(QStringLiteral("/m/x.mp3.aif")), 0);
  EXPECT_EQ(popUp.itemForPath(QStringLiteral("/m/x.Aiff")), 0) << "the type's other extension";
  EXPECT_EQ(popUp.itemForPath(QStringLiteral("/m/x")), -1);
  EXPECT_EQ(popUp.itemForPath(QStringLiteral("/m/x.flac")), -1);
}

TEST_F(PlatformSavePanel, ThePopUpOfTypesChoosesTheTypeTheAnswerEndsWith) {
  const struct {
    int chosenFilter;   // -1: the one shown first
    const char* typed;  // the name typed into the panel
    const char* answer;
    std::vector<int> heard;
  } cases[] = {
      {-1, "first", "first.wav", {}},  // the proposed name's type is shown first
      {2, "mine", "mine.mp3", {2}},    // the pop-up's choice names the type
      {0, "x.mp3", "x.mp3", {0, 2}},   // a name typed with a type chooses it
      {2, "y.wav", "y.wav", {2, 1}},
      {2, "Hour.aiff", "Hour.aiff", {2, 0}},  // the type's other extension is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::vector<int> heard;
    QString answer;
    SavePanelRequest request;
    request.title = QStringLiteral("Convert Single Track Menu");
    request.directory = folder_;
    request.fileName = QStringLiteral("song.wav");
    request.typePopUp = audioTypes(0, heard);
    ASSERT_TRUE(SavePanel::platform().beginSheet(sheets_, request,
                                                 [&](int, const QString& p) { answer = p; }));
    QFileDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), request.title);
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"AIFF (*.aif)", "WAV (*.wav)", "MP3 (*.mp3)"}));
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("WAV (*.wav)"));
    ASSERT_EQ(heard, std::vector<int>{1}) << "the action hears of the type shown first";
    heard.clear();
    if (c.chosenFilter >= 0) {
      // As a person picks the item: the dialog's own pop-up of types.
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      ASSERT_NE(types, nullptr);
      types->setCurrentIndex(c.chosenFilter);
      emit types->activated(c.chosenFilter);
      emit types->textActivated(types->currentText());
    }
    dialog->selectFile(folder_ + QLatin1Char('/') + QLatin1String(c.typed));
    static_cast<QDialog*>(dialog)->accept();
    quillion::test::processEvents();
    EXPECT_EQ(answer, folder_ + QLatin1Char('/') + QLatin1String(c.answer));
    EXPECT_EQ(heard, c.heard);
  }
}

TEST_F(PlatformSavePanel, TheFolderPanelChoosesOneFolderWithItsPopUpOfTypes) {
  std::vector<int> heard;
  QStringList answer;
  OpenPanelRequest request;
  request.title = QStringLiteral("Convert Multiple Tracks Menu");
  request.directory = folder_;
  request.allowsMultipleSelection = false;
  request.allowsFiles = false;
  request.typePopUp = audioTypes(1, heard);
  ASSERT_TRUE(OpenPanel::platform().beginSheet(sheets_, request,
                                               [&](int, const QStringList& p) { answer = p; }));
  QFileDialog* dialog = shownDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), request.title);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
  auto* types = dialog->findChild<QComboBox*>(QStringLiteral("typePopUp"));
  ASSERT_NE(types, nullptr);
  EXPECT_TRUE(types->isVisibleTo(dialog));
  ASSERT_EQ(types->count(), 3);
  EXPECT_EQ(types->itemText(2), QStringLiteral("MP3"));
  EXPECT_EQ(types->currentIndex(), 1);
  types->setCurrentIndex(2);
  EXPECT_EQ(heard, std::vector<int>{2});
  QDir(folder_).mkdir(QStringLiteral("out"));
  dialog->setDirectory(folder_);
  dialog->selectFile(folder_ + QStringLiteral("/out"));
  static_cast<QDialog*>(dialog)->accept();
  quillion::test::processEvents();
  EXPECT_EQ(answer, QStringList{folder_ + QStringLiteral("/out")});
}
