// SPDX-License-Identifier: GPL-2.0-or-later
// Window-modal dialogs ("sheets") of one window. A window shows at most one sheet at a time;
// an alert asked for while a sheet is attached is not shown at all, as the layout windows
// expect.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <memory>

class QAbstractButton;
class QMessageBox;
class QMimeData;
class QWidget;

namespace quillion {

// What an alert tells: a problem to heed, news that something went well, or a failure.
enum class AlertStyle { kWarning, kInformational, kCritical };

// The room a window manager takes beside the title in a title bar (the window's icon on one
// side, its buttons on the other), in pixels.
inline constexpr int kTitleBarChromeWidth = 160;

// Widens `window` so that its title bar shows the whole title (or the application's name for
// a window without one), up to the screen's width. A message box is widened through its
// layout, which it sizes itself by whenever it is shown. Sheets get this when they begin, and
// again whenever their title changes.
void fitWidthToTitle(QWidget* window);

// A sheet that shows work under way (a burn's progress) is not put away by the window
// manager's close button or by Escape, which would hide the work while it goes on: either
// stands for closing the window the sheet sits on, whose own question decides whether the
// work stops.
void forwardCloseToWindow(QDialog* sheet);

// A sheet whose buttons decide what becomes of what it shows (a burn's options, its result) is
// not put away behind their back either: the window manager's close button and Escape press
// `button` (its Cancel, or its OK), and do nothing while that button is hidden or disabled.
void closeAsButton(QDialog* sheet, QAbstractButton* button);
// The same for a sheet that shows one of several such buttons at a time (OK on one occasion,
// Cancel on another): the first of `buttons` that shows and is enabled is pressed.
void closeAsButton(QDialog* sheet, std::initializer_list<QAbstractButton*> buttons);

// An alert with a single button tells, where one with a choice asks: what it says is to be
// read, and nothing hangs on its answer.
bool alertOnlyTells(const QDialog& sheet);

class SheetHost {
 public:
  explicit SheetHost(QWidget* window);
  ~SheetHost();
  SheetHost(const SheetHost&) = delete;
  SheetHost& operator=(const SheetHost&) = delete;

  bool hasAttachedSheet() const { return !current_->isNull(); }
  QDialog* currentSheet() const { return *current_; }

  // Shows `sheet` window-modal on the window and returns at once; `didEnd` receives the
  // dialog's result code when it finishes (by endSheet() or by its own buttons). Answers
  // false, and shows nothing, while another sheet is attached. The caller keeps ownership.
  bool beginSheet(QDialog* sheet, std::function<void(int returnCode)> didEnd = {});
  void endSheet(QDialog* sheet, int returnCode);

  // Shows a message sheet: title and message looked up in "GUIMsgs", one button per key (the
  // one at `defaultButton` is the default, the one Return presses), with the icon of `style`;
  // a warning or a failure beeps first. `didEnd` receives the index of the pressed button, -1
  // when the sheet was closed without one. Does nothing, and answers false, while a sheet is
  // attached.
  bool alert(const QString& titleKey, const QString& messageKey,
             const QStringList& buttonKeys = {QStringLiteral("OK")},
             std::function<void(int button)> didEnd = {}, AlertStyle style = AlertStyle::kWarning,
             int defaultButton = 0);

  // Asks at once, application-modal, what an alert of the same keys would: the index of the
  // button pressed, -1 when the box was closed without one (or off the main thread).
  int ask(const QString& titleKey, const QString& messageKey, const QStringList& buttonKeys,
          int defaultButton = 0);

  // Runs `dialog` application-modal to its end. Main thread only.
  int runModal(QDialog* dialog);

  // Called once each sheet has ended, after its own end handler: what waits for the window to
  // show no sheet looks again.
  void setSheetEndedWatch(std::function<void()> watch) { *ended_ = std::move(watch); }

  // Files dragged onto the window while a sheet is up. The platform refuses every drag over a
  // window a modal blocks, before any of its widgets hears of it, so the sheet on top is the
  // one place they can be dropped: `accepts` answers whether the window takes what is
  // dragged, `take` takes it once dropped. A drop taken answers Qt::CopyAction, as every drop
  // from outside does (a file manager deletes the source of a move). Without them, or where
  // `accepts` answers false, a sheet refuses the drag as any dialog does.
  struct Drops {
    std::function<bool(const QMimeData&)> accepts;
    std::function<bool(const QMimeData&)> take;
  };
  void setDrops(Drops drops) { *drops_ = std::move(drops); }

 private:
  QMessageBox* messageBox(const QString& titleKey, const QString& messageKey,
                          const QStringList& buttonKeys, AlertStyle style, int defaultButton) const;
  static int pressedButton(const QMessageBox& box);

  QPointer<QWidget> window_;
  // Shared with the sheet's end handler, which may run after this host is gone.
  std::shared_ptr<QPointer<QDialog>> current_ = std::make_shared<QPointer<QDialog>>();
  std::shared_ptr<std::function<void()>> ended_ = std::make_shared<std::function<void()>>();
  // Shared with the sheets that catch drops, which may outlive this host.
  std::shared_ptr<Drops> drops_ = std::make_shared<Drops>();
};

}  // namespace quillion
