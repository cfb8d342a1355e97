// SPDX-License-Identifier: GPL-2.0-or-later
// The result sheet's Label button after a burn to an emulated CD-R, pressed as a person
// would: a data, an audio and a mixed-mode window each write their label file, byte for
// byte as the labelling application reads it, and hand it to that application; the save
// panel asks before it replaces a file, on the result sheet, which stays up.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data_window_fixture.h"
#include "documents/audio_win_ctlr.h"
#include "documents/mixed_mode_win_ctlr.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/audio_layout_ctlr.h"
#include "layout/data_layout_ctlr.h"
#include "quillion/FS.h"
#include "run_support.h"
#include "support/scripted_save_panel.h"
#include "support/sound_files.h"
#include "window_burn_fixture.h"

namespace fs = std::filesystem;

namespace quillion::test {
namespace {

// The date text of the C library for the creation date of the tree's disc: 24 characters and
// the line feed that the label's date field keeps.
std::string asctimeOfDisc(FS_Tree* tree) {
  const std::optional<std::tm> created = creationDate(GetRootTreeNode(tree));
  std::tm date = created.value_or(std::tm{});
  char text[64] = {};
  return asctime_r(&date, text) ? std::string(text) : std::string();
}

// What every label's panel proposes: the document's name with "export", in the home folder.
void expectLabelPanel(const SavePanelRequest& request) {
  EXPECT_EQ(request.requiredType, QStringLiteral("export"));
  EXPECT_EQ(request.fileName, Msg::gui(QStringLiteral("Untitled")) + QStringLiteral(".export"));
  EXPECT_EQ(QDir::cleanPath(request.directory), QDir::cleanPath(QDir::homePath()));
  EXPECT_TRUE(request.canHideExtension);
}

// Presses Label on the result sheet; the save panel answers `path` and the labelling
// application records what it was handed (answering `opens`).
class LabelButton {
 public:
  LabelButton(BaseLayoutWinCtlr& window, fs::path path) : window_(window), path_(std::move(path)) {
    panel_.path = QString::fromStdString(path_.string());
    window_.setSavePanel(&panel_);
    window_.setLabelLauncher([this](const QString& file) {
      launched.push_back(file);
      return opens;
    });
  }

  void press() {
    QPushButton* button = window_.alertSheet()->ASLabelSoftwareButton;
    ASSERT_TRUE(button->isVisibleTo(window_.alertSheet()->dialog.get()));
    ASSERT_TRUE(button->isEnabled());
    button->click();
  }

  // The first press: the panel asked as for every label, the file handed to the labelling
  // application; answers the file's bytes.
  std::string pressFirst() {
    press();
    EXPECT_EQ(panel_.asked.size(), 1u);
    if (!panel_.asked.empty()) expectLabelPanel(panel_.asked.front());
    EXPECT_EQ(launched, std::vector<QString>{QString::fromStdString(path_.string())});
    return readText(path_);
  }

  // The sheet now shown on the result sheet, of the kind asked for.
  template <class Sheet>
  Sheet* onResultSheet() const {
    for (Sheet* s : window_.alertSheet()->dialog->findChildren<Sheet*>())
      if (s->isVisible()) return s;
    return nullptr;
  }

  std::vector<QString> launched;
  bool opens = true;

 private:
  BaseLayoutWinCtlr& window_;
  fs::path path_;
  ScriptedSavePanel panel_;
};

class DataLabel : public DataWindowTest {};

TEST_F(DataLabel, ADataDiscGivesItsTitleAndDateAndTheFileIsReplacedOnlyAfterAsking) {
  plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  writeFiles(dir_.path() / "source", {{"a.txt", 5000}, {"sub/b.bin", 70'000}});
  startDevices();
  ASSERT_TRUE(dropContentsOf(dir_.path() / "source"));
  FS_Tree* tree = window_->dataLayoutModel().treeData();
  ASSERT_EQ(SetTreetitle(tree, "Holiday \xc3\xa9t\xc3\xa9"), kNoErr);
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("writer"))) << sheetText().toStdString();

  const fs::path label = dir_.path() / "disc.export";
  LabelButton button(*window_, label);
  const std::string text = button.pressFirst();
  // Two lines whatever the number of files; the date's line feed stays inside its field.
  const std::string date = asctimeOfDisc(tree);
  ASSERT_EQ(date.size(), 25u);
  EXPECT_EQ(text,
            "Title\tDate\tSize\tKind\tTime\tComments\tLocation\r"
            "Holiday \xc3\xa9t\xc3\xa9\t" +
                date + "\t\t\t\t\t\r");
  EXPECT_EQ(window_->sheets().currentSheet(), window_->alertSheet()->dialog.get())
      << "the result stays up";

  // Again, to the same file: the question comes first, on the result sheet; Replace writes
  // it, and an application that does not start is told there too.
  writeFile(label, "kept until replaced");
  button.opens = false;
  button.press();
  QMessageBox* question = button.onResultSheet<QMessageBox>();
  ASSERT_NE(question, nullptr);
  ASSERT_EQ(question->objectName(), QStringLiteral("replaceFileQuestion"));
  EXPECT_EQ(readText(label), "kept until replaced");
  EXPECT_EQ(button.launched.size(), 1u);
  QPushButton* replace = nullptr;
  for (QAbstractButton* b : question->buttons())
    if (b->text() == Msg::gui(QStringLiteral("Replace"))) replace = qobject_cast<QPushButton*>(b);
  ASSERT_NE(replace, nullptr);
  replace->click();
  processEvents();
  EXPECT_EQ(readText(label).substr(0, 6), "Title\t");
  EXPECT_EQ(button.launched.size(), 2u);
  QMessageBox* told = button.onResultSheet<QMessageBox>();
  ASSERT_NE(told, nullptr);
  EXPECT_EQ(told->text(), Msg::gui(QStringLiteral("Label Not Opened")));
  told->accept();
  processEvents();
  window_->alertSheet()->ASOkButton->click();
  EXPECT_EQ(window_->runningJob().BPRef, 0u);
}

class AudioLabel : public WindowBurnTest<AudioWinCtlr> {
 protected:
  void SetUp() override {
    if (!toolAvailable("sox")) GTEST_SKIP() << "sox is missing";
    defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  }

  std::vector<fs::path> tones() {
    const fs::path one = dir_.path() / "sources" / "one.wav";
    const fs::path two = dir_.path() / "sources" / "two.flac";
    makeTone(one, 4.0, 440);
    makeTone(two, 65.5, 660, 0.1);
    return {one, two};
  }
};

TEST_F(AudioLabel, AnAudioCDGivesOneLineOfEightFieldsPerTrack) {
  plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  makeLayoutWindow("Audio CD", nullptr);
  QStringList paths;
  for (const fs::path& p : tones()) paths << QString::fromStdString(p.string());
  ASSERT_TRUE(window_->audioLayoutModel().addPaths(paths, -1));
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("writer"))) << sheetText().toStdString();

  const fs::path label = dir_.path() / "tracks.export";
  LabelButton button(*window_, label);
  EXPECT_EQ(button.pressFirst(),
            "Track Title\tTrack Duration\tComposer\tKind\tTime\tComments\tLocation\r"
            "one.wav\t0:04\t\t\t\t\t\t\r"
            "two.flac\t1:05\t\t\t\t\t\t\r");
}

class MixedLabel : public WindowBurnTest<MixedModeWinCtlr> {};

TEST_F(MixedLabel, AMixedModeCDGivesItsDiscLineBeforeItsTracks) {
  if (!toolAvailable("sox")) GTEST_SKIP() << "sox is missing";
  defaults_.set(QString::fromLatin1(VUKVolumeBalanceKey), false);
  plugBlank("writer", "cd-writer", 0x09, kCdBlocks);
  startDrives();
  makeLayoutWindow("Mixed CD", nullptr);
  const fs::path readme = dir_.path() / "data" / "readme.txt";
  fs::create_directories(readme.parent_path());
  writeFile(readme, std::string(5000, 'r'));
  DataLayoutCtlr& outline = window_->dataLayoutModel();
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(readme.string()))});
  ASSERT_TRUE(outline.dropMimeData(&files, Qt::CopyAction, -1, 0, outline.index(0, 0)));
  FS_Tree* tree = outline.treeData();
  ASSERT_EQ(outline.rowCount(outline.index(0, 0)), 1);
  const fs::path track = dir_.path() / "sources" / "song.aiff";
  makeTone(track, 5.0, 550);
  ASSERT_TRUE(window_->audioLayoutModel().addPaths({QString::fromStdString(track.string())}, -1));
  ASSERT_EQ(SetTreetitle(tree, "Mixed"), kNoErr);
  ASSERT_TRUE(burnToDrive(emu::DeviceEnvironment::refOf("writer"))) << sheetText().toStdString();

  const fs::path label = dir_.path() / "mixed.export";
  LabelButton button(*window_, label);
  EXPECT_EQ(button.pressFirst(),
            "Title\tDate\tTrack Duration\tKind\tTime\tComments\tLocation\r"
            "Mixed\t" +
                asctimeOfDisc(tree) +
                "\t\t\t\t\t\r"
                "song.aiff\t\t0:05\t\t\t\t\r");
}

}  // namespace
}  // namespace quillion::test
