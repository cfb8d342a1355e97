// SPDX-License-Identifier: GPL-2.0-or-later
// The prompts as the user meets them: sheets on the document's window, answered here by
// clicking their buttons.
#include "framework/document_prompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>

#include "documents/layout_document.h"
#include "documents/layout_document_kinds.h"
#include "framework/document_controller.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "support/builtin_messages.h"
#include "support/gui_test_env.h"
#include "support/scripted_save_panel.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

// Each test gets a document controller whose prompts appear as sheets on the document's window.
// Members are built in declaration order, so the messages and `prompts` exist before `controller`
// is constructed with `prompts`.
class SheetPromptsTest : public GuiTest {
 protected:
  // Registering the layout kinds before every test lets `openUntitledDocumentOfType` create "Data
  // CD", "Audio CD" and "CD Copy" documents.
  void SetUp() override { registerLayoutDocumentTypes(controller); }
  // Searches every descendant button for an exact text match and clicks only the first one found.
  // A missing button is a non-fatal failure, so the test goes on and its later checks show what
  // the sheet held.
  static void press(QDialog* box, const QString& text) {
    for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) {
      if (b->text() == text) {
        b->click();
        return;
      }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
  }
  // Marking one change as done makes the new untitled document edited, so closing it raises the
  // save question instead of closing at once.
  LayoutDocument* editedDocument(const char* type) {
    auto* d =
        static_cast<LayoutDocument*>(controller.openUntitledDocumentOfType(QLatin1String(type)));
    d->updateChangeCount(Document::Change::Done);
    return d;
  }

  test::ScopedBuiltInMessages messages;
  SheetPrompts prompts;
  DocumentController controller{prompts};
};

// The prompts of a controller whose save panel answers from a script.
class SheetPromptsWithPanel : public GuiTest {
 protected:
  void SetUp() override { registerLayoutDocumentTypes(controller); }

  test::ScopedBuiltInMessages messages;
  test::ScriptedSavePanel savePanel;
  // With the scripted panel, a save that needs a path takes it from `savePanel.answers` and is
  // recorded in `savePanel.asked`.
  SheetPrompts prompts{&savePanel};
  DocumentController controller{prompts};
};

TEST_F(SheetPromptsTest, ClosingAnEditedWindowAsksOnItsSheet) {
  LayoutDocument* d = editedDocument("Data CD");
  QMainWindow* window = d->layoutController()->window();
  SheetHost& sheets = d->layoutController()->sheets();

  // Closing an edited window does not close it. A window-modal box attaches as a sheet, and the
  // document stays open until a button is pressed.
  window->close();  // the window's close button
  ASSERT_TRUE(sheets.hasAttachedSheet());
  auto* box = qobject_cast<QMessageBox*>(sheets.currentSheet());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(box->text().contains(QStringLiteral("Untitled")));
  EXPECT_FALSE(d->isClosed());

  press(box, QStringLiteral("Cancel"));
  EXPECT_FALSE(d->isClosed());
  EXPECT_TRUE(window->isVisible());

  window->close();
  // The second close raises a fresh sheet; "Don't Save" closes the document and hides its window.
  press(sheets.currentSheet(), QStringLiteral("Don't Save"));
  EXPECT_TRUE(d->isClosed());
  EXPECT_FALSE(window->isVisible());
  // The controller drops the closed document only once pending events run, so the list is checked
  // after processing them.
  test::processEvents();
  EXPECT_TRUE(controller.documents().empty());
}

TEST_F(SheetPromptsTest, SaveOnAnUntitledDocumentAsksForAPathOnTheSameWindow) {
  LayoutDocument* d = editedDocument("Audio CD");
  SheetHost& sheets = d->layoutController()->sheets();
  const QString dir = test::makeTempDir(QStringLiteral("prompts"));
  bool closed = false;
  // `tryClose` reports through its callback. `closed` stays false until the save started by "Save"
  // has finished.
  d->tryClose([&](bool c) { closed = c; });
  press(sheets.currentSheet(), QStringLiteral("Save"));

  auto* dialog = qobject_cast<QFileDialog*>(sheets.currentSheet());
  ASSERT_NE(dialog, nullptr) << "the save question follows the first sheet";
  EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("qlaudio"));
  dialog->selectFile(dir + QStringLiteral("/songs.qlaudio"));
  // Accepting the dialog passes the selected path on, the file is written, and the close callback
  // is then called with true.
  static_cast<QDialog*>(dialog)->accept();  // what the dialog's Save button does
  EXPECT_TRUE(closed);
  EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/songs.qlaudio")));
}

TEST_F(SheetPromptsTest, AWindowBusyWithASheetDoesNotClose) {
  LayoutDocument* d = editedDocument("CD Copy");
  QDialog progress;
  // With a sheet already attached, `tryClose` answers false at once and puts up no sheet of its
  // own; ending the sheet afterwards releases the window.
  ASSERT_TRUE(d->layoutController()->sheets().beginSheet(&progress));
  bool closed = true;
  d->tryClose([&](bool c) { closed = c; });
  EXPECT_FALSE(closed);
  EXPECT_EQ(d->layoutController()->sheets().currentSheet(), &progress);
  d->layoutController()->sheets().endSheet(&progress, 0);
}

TEST_F(SheetPromptsTest, AFileThatCannotOpenIsReportedWithoutAWindow) {
  const QString path = test::makeTempDir(QStringLiteral("bad")) + QStringLiteral("/x.qldata");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("garbage");
  f.close();
  // The file holds bytes that are not a layout, so opening it fails. The alert becomes a top-level
  // box because no document window exists; the loop keeps the last visible one.
  EXPECT_EQ(controller.openDocumentWithContentsOfFile(path), nullptr);
  QMessageBox* shown = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) shown = box;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(), Msg::gui(QStringLiteral("Invalid Layout File")));
  EXPECT_EQ(shown->windowTitle(), Msg::gui(QStringLiteral("Invalid Layout File")));
  // The file's contents are at fault, not the system: the path alone follows the message.
  EXPECT_EQ(shown->informativeText(), Msg::gui(QStringLiteral("Not A Valid Layout File!")) +
                                          QStringLiteral("\n\n") + QDir::toNativeSeparators(path));
  // Accepting the box leaves no visible alert behind.
  shown->accept();
}

// A layout saved under the name of a file that is there writes over it only after Replace;
// Cancel offers the panel again, and its Cancel leaves the document unsaved.
TEST_F(SheetPromptsWithPanel, SaveAsOverAFileThatIsThereAsksFirst) {
  auto* d = static_cast<LayoutDocument*>(
      controller.openUntitledDocumentOfType(QStringLiteral("Data CD")));
  ASSERT_NE(d, nullptr);
  SheetHost& sheets = d->layoutController()->sheets();
  const QString taken = test::makeTempDir(QStringLiteral("taken")) + QStringLiteral("/mine.qldata");
  // The known bytes show later whether the existing file was overwritten.
  const QByteArray kept("nineteen bytes here");
  ASSERT_TRUE(test::writeFileBytes(taken, kept));

  std::vector<bool> saved;
  // Only one path is scripted. After Cancel on the replace question the panel is asked a second
  // time, the attempt ends with the callback reporting false, and the file is untouched.
  savePanel.answers = {taken};
  d->saveDocumentAs([&](bool ok) { saved.push_back(ok); });
  ASSERT_EQ(savePanel.asked.size(), 1u);
  EXPECT_EQ(savePanel.asked[0].requiredType, QStringLiteral("qldata"));
  ASSERT_NE(test::replaceQuestionOn(sheets), nullptr);
  EXPECT_TRUE(saved.empty());
  ASSERT_TRUE(test::answerReplaceQuestion(sheets, false));
  EXPECT_EQ(savePanel.asked.size(), 2u) << "the panel again, for another name";
  EXPECT_EQ(saved, std::vector<bool>{false});
  EXPECT_EQ(test::fileBytes(taken), kept);
  EXPECT_TRUE(d->isUntitled());

  savePanel.answers = {taken};
  d->saveDocumentAs([&](bool ok) { saved.push_back(ok); });
  // This time Replace writes the layout over the file and gives the document its path.
  ASSERT_TRUE(test::answerReplaceQuestion(sheets, true));
  EXPECT_EQ(saved, (std::vector<bool>{false, true}));
  EXPECT_EQ(d->filePath(), taken);
  EXPECT_NE(test::fileBytes(taken), kept);
  // Reopening the overwritten file checks that it now holds a valid layout.
  EXPECT_NE(controller.openDocumentWithContentsOfFile(taken), nullptr) << "a layout again";
}

}  // namespace
