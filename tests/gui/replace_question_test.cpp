// SPDX-License-Identifier: GPL-2.0-or-later
// The question before a file is written over, on a real (offscreen) window: asked only when
// something lies at the path, answered once with Replace or Cancel, never shown over another
// sheet; a save panel that names a taken file counts as answered only after Replace, and
// Cancel shows the panel again. The platform's panel leaves the question to it, so a person
// is asked once.
#include "framework/replace_question.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <optional>
#include <string_view>

#include "framework/messages.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "support/gui_test_env.h"
#include "support/scripted_save_panel.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

using quillion::test::ScriptedSavePanel;

void writeBytes(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(quillion::test::writeFileBytes(path, bytes));
}

QByteArray bytesOf(const QString& path) {
  return quillion::test::fileBytes(path);
}

class ReplaceQuestion : public GuiTest {
 protected:
  ReplaceQuestion() { window_.show(); }

  QMessageBox* question() const { return quillion::test::replaceQuestionOn(sheets_); }
  void press(const char* key) {
    ASSERT_NE(question(), nullptr);
    ASSERT_TRUE(quillion::test::answerReplaceQuestion(sheets_, std::string_view(key) == "Replace"))
        << "no button " << key;
  }

  QMainWindow window_;
  SheetHost sheets_{&window_};
  QString folder_ = quillion::test::makeTempDir("replace-question");
};

struct ThereCase {
  const char* name;
  void (*make)(const QString& path);
  bool asked;
};

const ThereCase kThereCases[] = {
    {"nothing", [](const QString&) {}, false},
    {"a file", [](const QString& p) { writeBytes(p, "kept"); }, true},
    {"an empty file", [](const QString& p) { writeBytes(p, ""); }, true},
    {"a dangling link", [](const QString& p) { ASSERT_TRUE(QFile::link(p + ".nowhere", p)); },
     true},
};

TEST_F(ReplaceQuestion, IsAskedOnlyWhenSomethingIsThereAndEachAnswerComesOnce) {
  for (const ThereCase& c : kThereCases) {
    for (const bool replace : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (replace ? ", Replace" : ", Cancel"));
      const QString path = folder_ + QStringLiteral("/%1-%2.iso").arg(c.name).arg(replace);
      c.make(path);
      const QByteArray before = bytesOf(path);
      std::vector<bool> answers;
      askReplaceFile(sheets_, path, [&](bool r) { answers.push_back(r); });
      if (!c.asked) {
        EXPECT_EQ(answers, std::vector<bool>{true}) << "a free path is answered at once";
        EXPECT_FALSE(sheets_.hasAttachedSheet());
        continue;
      }
      ASSERT_NE(question(), nullptr);
      EXPECT_TRUE(question()->text().contains(QFileInfo(path).fileName()));
      EXPECT_EQ(question()->defaultButton()->text(), Msg::gui(QStringLiteral("Cancel")));
      EXPECT_TRUE(answers.empty()) << "nothing is answered before a button";
      press(replace ? "Replace" : "Cancel");
      quillion::test::processEvents();
      EXPECT_EQ(answers, std::vector<bool>{replace});
      EXPECT_FALSE(sheets_.hasAttachedSheet());
      // The question itself never touches the file.
      EXPECT_EQ(bytesOf(path), before);
      EXPECT_TRUE(somethingAt(path));
    }
  }
}

TEST_F(ReplaceQuestion, WithAnotherSheetUpTheAnswerIsNo) {
  const QString path = folder_ + QStringLiteral("/taken.wlt");
  writeBytes(path, "kept");
  QDialog other;
  ASSERT_TRUE(sheets_.beginSheet(&other));
  std::vector<bool> answers;
  askReplaceFile(sheets_, path, [&](bool r) { answers.push_back(r); });
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(sheets_.currentSheet(), &other);
  sheets_.endSheet(&other, 0);
  EXPECT_EQ(bytesOf(path), QByteArray("kept"));
}

TEST_F(ReplaceQuestion, APanelNamingATakenFileNeedsReplaceAndCancelShowsItAgain) {
  const QString taken = folder_ + QStringLiteral("/taken.wlt");
  const QString free = folder_ + QStringLiteral("/free.wlt");
  writeBytes(taken, "kept");
  ScriptedSavePanel panel;
  SavePanelRequest request;
  request.requiredType = QStringLiteral("wlt");
  request.directory = folder_;
  request.fileName = QStringLiteral("VUK_CDImage.wlt");
  std::vector<std::pair<int, QString>> ended;
  const auto didEnd = [&](int code, const QString& path) { ended.emplace_back(code, path); };

  // Cancel in the question: the panel again, at the taken name; a free name then ends it.
  panel.answers = {taken, free};
  ASSERT_TRUE(chooseFileToWrite(panel, sheets_, request, didEnd));
  ASSERT_NE(question(), nullptr);
  EXPECT_TRUE(ended.empty());
  press("Cancel");
  ASSERT_EQ(panel.asked.size(), 2u);
  EXPECT_EQ(panel.asked[1].fileName, QStringLiteral("taken.wlt"));
  EXPECT_EQ(panel.asked[1].directory, folder_);
  EXPECT_EQ(panel.asked[1].requiredType, QStringLiteral("wlt"));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], std::make_pair(int{SavePanel::kOK}, free));

  // Replace: the taken name is the answer.
  ended.clear();
  panel.answers = {taken};
  ASSERT_TRUE(chooseFileToWrite(panel, sheets_, request, didEnd));
  press("Replace");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], std::make_pair(int{SavePanel::kOK}, taken));

  // Cancel in the question, then in the panel: no file at all.
  ended.clear();
  panel.answers = {taken};
  ASSERT_TRUE(chooseFileToWrite(panel, sheets_, request, didEnd));
  press("Cancel");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], std::make_pair(int{SavePanel::kCancel}, QString()));
  EXPECT_EQ(bytesOf(taken), QByteArray("kept"));
}

// The platform's panel does not ask on its own: with its own question as well, a person
// would be asked twice (and a test would wait for the nested one forever).
TEST_F(ReplaceQuestion, ThePlatformPanelLeavesTheQuestionToTheCaller) {
  const QString taken = folder_ + QStringLiteral("/mine.iso");
  writeBytes(taken, "kept");
  SavePanelRequest request;
  request.requiredType = QStringLiteral("iso");
  request.directory = folder_;
  std::optional<std::pair<int, QString>> ended;
  ASSERT_TRUE(chooseFileToWrite(SavePanel::platform(), sheets_, request,
                                [&](int code, const QString& path) { ended.emplace(code, path); }));
  auto* dialog = qobject_cast<QFileDialog*>(sheets_.currentSheet());
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
  dialog->selectFile(taken);
  static_cast<QDialog*>(dialog)->accept();  // as its Save button
  quillion::test::processEvents();
  ASSERT_NE(question(), nullptr) << "the one question is the caller's";
  EXPECT_FALSE(ended.has_value());
  press("Replace");
  quillion::test::processEvents();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, std::make_pair(int{SavePanel::kOK}, taken));
}

}  // namespace
