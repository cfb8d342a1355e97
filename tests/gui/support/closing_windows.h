// SPDX-License-Identifier: GPL-2.0-or-later
// Closing a window as the user does: a document that only holds the window, so that its close
// button goes through the document, and the question a close or a quit asks on a sheet.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QByteArray>
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include <QMainWindow>

#include "framework/defaults.h"
#include "framework/document.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "framework/window_controller.h"
#include "layout/base_layout_win_ctlr.h"
#include "services/preference_keys.h"

namespace quillion::test {

class HoldingDocument final : public Document {
 public:
  // What a save writes, asked for when it writes: nothing unless a test says.
  std::function<QByteArray()> contents;

  std::optional<QByteArray> dataRepresentationOfType(const QString&) override {
    return contents ? contents() : QByteArray();
  }
  bool loadDataRepresentation(const QByteArray&, const QString&) override { return true; }
  void makeWindowControllers() override {}
};

// The question shown on `sheet`; null when none shows.
inline QMessageBox* shownQuestion(QWidget* sheet) {
  for (QMessageBox* box : sheet->findChildren<QMessageBox*>())
    if (box->isVisible()) return box;
  return nullptr;
}

inline int shownQuestions(QWidget* sheet) {
  int shown = 0;
  for (QMessageBox* box : sheet->findChildren<QMessageBox*>()) shown += box->isVisible() ? 1 : 0;
  return shown;
}

// The button of `box` whose title is the "GUIMsgs" text of `key`; null when it has none.
inline QAbstractButton* questionButton(QMessageBox* box, const char* key) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == Msg::gui(QString::fromLatin1(key))) return b;
  return nullptr;
}

// Presses "Don't Show Again" on the protected-file notice up on `window`, which turns the
// notice off: `defaults` then holds it off, and neither it nor one of its kind that waited its
// turn is shown.
inline void turnProtectedNoticeOff(BaseLayoutWinCtlr& window, Defaults& defaults) {
  auto* notice = qobject_cast<QMessageBox*>(window.sheets().currentSheet());
  ASSERT_NE(notice, nullptr);
  QAbstractButton* off = questionButton(notice, "Don't Show Again");
  ASSERT_NE(off, nullptr);
  off->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(defaults.boolValue(QString::fromLatin1(VUKM4PTracksKey)));
  EXPECT_EQ(window.sheets().currentSheet(), nullptr) << "the notice turned off is not shown";
  EXPECT_EQ(window.alertsWaiting(), 0u);
}

// Closes `window` as its close button does, checks the question then shown on `sheet` (its
// title the "GUIMsgs" text of `titleKey`, its message naming `named`) and answers it with the
// button of `buttonKey`.
inline void closeAndAnswer(WindowController& window, QWidget* sheet, const char* titleKey,
                           const QString& named, const char* buttonKey) {
  window.window()->close();
  QMessageBox* asked = shownQuestion(sheet);
  ASSERT_NE(asked, nullptr) << "the close asks before it stops what runs";
  EXPECT_EQ(asked->text(), Msg::gui(QString::fromLatin1(titleKey)));
  EXPECT_TRUE(asked->informativeText().contains(named)) << asked->informativeText().toStdString();
  QAbstractButton* answer = questionButton(asked, buttonKey);
  ASSERT_NE(answer, nullptr) << buttonKey;
  answer->click();
}

}  // namespace quillion::test
