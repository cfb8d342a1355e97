// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/sheet_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "support/gui_test_env.h"
#include "support/sheet_drag.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

class SheetHostTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    window.show();
  }
  QMessageBox* visibleAlert() {
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
      if (box->isVisible()) return box;
    return nullptr;
  }
  QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
      if (b->text() == text) return b;
    return nullptr;
  }
  QMainWindow window;
  SheetHost host{&window};
};

TEST_F(SheetHostTest, OneSheetAtATimeAndItIsWindowModal) {
  QDialog progress, other;
  int ended = 0, code = -99;
  ASSERT_TRUE(host.beginSheet(&progress, [&](int c) {
    ++ended;
    code = c;
  }));
  EXPECT_TRUE(host.hasAttachedSheet());
  EXPECT_EQ(host.currentSheet(), &progress);
  EXPECT_EQ(progress.windowModality(), Qt::WindowModal);
  EXPECT_TRUE(progress.isVisible());
  EXPECT_FALSE(host.beginSheet(&other)) << "a second sheet waits for the first";
  EXPECT_FALSE(other.isVisible());

  host.endSheet(&other, 5);  // not the attached sheet: nothing happens
  EXPECT_EQ(ended, 0);
  host.endSheet(&progress, 7);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(code, 7);
  EXPECT_FALSE(host.hasAttachedSheet());
  EXPECT_FALSE(progress.isVisible());
  progress.done(3);  // finishing it again does not call the old handler
  EXPECT_EQ(ended, 1);
}

TEST_F(SheetHostTest, AnEndHandlerMayBeginTheNextSheet) {
  QDialog first, second;
  ASSERT_TRUE(host.beginSheet(&first, [&](int) { EXPECT_TRUE(host.beginSheet(&second)); }));
  first.accept();
  EXPECT_EQ(host.currentSheet(), &second);
  second.reject();
  EXPECT_FALSE(host.hasAttachedSheet());
}

TEST_F(SheetHostTest, NoAlertWhileASheetIsAttached) {
  QDialog progress;
  ASSERT_TRUE(host.beginSheet(&progress));
  int answered = 0;
  EXPECT_FALSE(host.alert(QStringLiteral("Media Not Found"), QStringLiteral("Insert a disc"),
                          {QStringLiteral("OK")}, [&](int) { ++answered; }));
  EXPECT_EQ(visibleAlert(), nullptr);
  host.endSheet(&progress, 0);

  int pressed = -5;
  ASSERT_TRUE(host.alert(QStringLiteral("Media Not Found"), QStringLiteral("Insert a disc"),
                         {QStringLiteral("OK"), QStringLiteral("Cancel")}, [&](int b) {
                           ++answered;
                           pressed = b;
                         }));
  QMessageBox* box = visibleAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Media Not Found")) << "a key without a text shows itself";
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  ASSERT_NE(button(box, QStringLiteral("Cancel")), nullptr);
  button(box, QStringLiteral("Cancel"))->click();
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(host.hasAttachedSheet());
}

// An alert's icon says what kind of news it brings.
TEST_F(SheetHostTest, AnAlertsIconFollowsItsStyle) {
  const struct {
    AlertStyle style;
    QMessageBox::Icon icon;
  } cases[] = {{AlertStyle::kWarning, QMessageBox::Warning},
               {AlertStyle::kInformational, QMessageBox::Information},
               {AlertStyle::kCritical, QMessageBox::Critical}};
  for (const auto& c : cases) {
    ASSERT_TRUE(host.alert(QStringLiteral("The tracks were converted."), QString(),
                           {QStringLiteral("OK")}, {}, c.style));
    QMessageBox* box = visibleAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), c.icon) << static_cast<int>(c.style);
    box->buttons().first()->click();
    ASSERT_FALSE(host.hasAttachedSheet());
  }
  ASSERT_TRUE(host.alert(QStringLiteral("Media Not Found"), QStringLiteral("Insert a disc")));
  EXPECT_EQ(visibleAlert()->icon(), QMessageBox::Warning) << "a warning unless told otherwise";
  visibleAlert()->buttons().first()->click();
}

// Every sheet is wide enough for a window manager's title bar to show its whole title (the
// application's name when it has none) beside the bar's own buttons: an alert with a long title
// and a short message, a small dialog with a long title, and one without a title; and a title
// that changes while the sheet is up.
TEST_F(SheetHostTest, ASheetIsWideEnoughForItsWholeTitle) {
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  const QFontMetrics metrics(titleFont);
  const auto expectWholeTitle = [&](QWidget* sheet, const QString& shownTitle) {
    ASSERT_TRUE(sheet->isVisible());
    QCoreApplication::processEvents();
    EXPECT_GE(sheet->width(), metrics.horizontalAdvance(shownTitle) + kTitleBarChromeWidth)
        << shownTitle.toStdString() << " in " << sheet->width() << " pixels";
  };
  const QString longTitle = QStringLiteral("A DVD Cannot Hold This Layout");
  ASSERT_TRUE(host.alert(longTitle, QStringLiteral("OK?")));
  QMessageBox* box = visibleAlert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), longTitle);
  expectWholeTitle(box, longTitle);
  box->buttons().first()->click();

  for (const QString& title : {QStringLiteral("Large Files That Fit On No Disc"), QString()}) {
    QDialog sheet;
    auto* layout = new QVBoxLayout(&sheet);
    layout->addWidget(new QLabel(QStringLiteral("x"), &sheet));
    sheet.setWindowTitle(title);
    ASSERT_TRUE(host.beginSheet(&sheet));
    expectWholeTitle(&sheet,
                     title.isEmpty() ? QGuiApplication::applicationDisplayName() : title);
    // A title that changes while the sheet is up is shown whole too.
    const QString later = QStringLiteral("Copying the disc to the hard disk, then to the recorder");
    sheet.setWindowTitle(later);
    expectWholeTitle(&sheet, later);
    host.endSheet(&sheet, 0);
  }
}

// A sheet sits on its window's centre: when it opens, when its text grows while it is up,
// and when it opens again after the window moved (as the one result sheet of a window does).
TEST_F(SheetHostTest, ASheetSitsOnItsWindowsCentre) {
  window.setGeometry(40, 40, 500, 400);
  QCoreApplication::processEvents();
  QDialog sheet;
  auto* layout = new QVBoxLayout(&sheet);
  auto* text = new QLabel(QStringLiteral("Burn Cancelled."), &sheet);
  layout->addWidget(text);
  const auto expectCentred = [&](const char* when) {
    QCoreApplication::processEvents();
    const QPoint off = sheet.frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 2)
        << when << ": " << off.x() << ", " << off.y() << " from the window's centre";
  };
  ASSERT_TRUE(host.beginSheet(&sheet));
  expectCentred("opened");
  text->setText(QStringLiteral("Burn Cancelled.\nWriting stopped part of the way: this disc "
                               "may not be usable any more.\nA second line\nand a third"));
  sheet.adjustSize();
  expectCentred("grown");
  host.endSheet(&sheet, 0);
  window.move(200, 120);
  QCoreApplication::processEvents();
  ASSERT_TRUE(host.beginSheet(&sheet));
  expectCentred("opened again");
  host.endSheet(&sheet, 0);
}

// Files dragged onto a sheet, which blocks its window from every drag: the sheet takes them,
// as a copy, for the window that takes them (and hands them to it once dropped), and refuses
// them as any dialog does where the window takes none, or where the drag offers no copy.
TEST_F(SheetHostTest, ASheetTakesTheDropsItsWindowTakes) {
  struct Case {
    const char* name;
    bool windowTakesDrops;
    bool accepts;
    Qt::DropActions offered;
    bool taken;
  };
  const Case cases[] = {
      {"no drops taken", false, true, Qt::CopyAction | Qt::MoveAction, false},
      {"not these", true, false, Qt::CopyAction | Qt::MoveAction, false},
      {"move only", true, true, Qt::MoveAction, false},
      {"taken", true, true, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, true},
  };
  const std::filesystem::path file = "/tmp/dropped.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SheetHost sheets(&window);
    QStringList handed;
    if (c.windowTakesDrops)
      sheets.setDrops({[&c](const QMimeData& data) { return c.accepts && data.hasUrls(); },
                       [&handed](const QMimeData& data) {
                         for (const QUrl& url : data.urls()) handed << url.toLocalFile();
                         return true;
                       }});
    QDialog sheet(&window);
    ASSERT_TRUE(sheets.beginSheet(&sheet));
    const test::SheetDragAnswer answer = test::dragFilesOntoSheet(sheet, {file}, c.offered);
    EXPECT_EQ(answer.takenAsCopy(), c.taken);
    EXPECT_EQ(answer.dropped, c.taken);
    EXPECT_EQ(handed, c.taken ? QStringList{QString::fromStdString(file.string())} : QStringList{});
    sheets.endSheet(&sheet, 0);
  }
}

// A sheet begun again on a window that takes no drops (the same dialog shown by another
// window) refuses them: the window it was first begun on is not handed them.
TEST_F(SheetHostTest, ASheetBegunAgainHandsDropsToTheWindowItIsOnNow) {
  QMainWindow other;
  other.show();
  SheetHost otherSheets(&other);
  int taken = 0;
  host.setDrops({[](const QMimeData&) { return true; }, [&taken](const QMimeData&) {
                   ++taken;
                   return true;
                 }});
  QDialog sheet(&window);
  ASSERT_TRUE(host.beginSheet(&sheet));
  EXPECT_TRUE(test::dragFilesOntoSheet(sheet, {"/tmp/first.txt"}).takenAsCopy());
  host.endSheet(&sheet, 0);
  EXPECT_EQ(taken, 1);

  ASSERT_TRUE(otherSheets.beginSheet(&sheet));
  EXPECT_FALSE(test::dragFilesOntoSheet(sheet, {"/tmp/second.txt"}).dropped);
  EXPECT_EQ(taken, 1);
  otherSheets.endSheet(&sheet, 0);
}

}  // namespace
