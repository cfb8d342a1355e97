// SPDX-License-Identifier: GPL-2.0-or-later
// The window manager's close button on a window that a sheet blocks. The platform hands the
// request to Qt, which drops it for a blocked window: the window would never hear of it, and
// a window busy with a burn behind its sheet would neither close nor say why. The watch takes
// such a request off the X11 connection and asks the window (a BlockedCloseRequest event)
// whether it closes while blocked; a window that takes it is closed as its own close button
// closes it, and its close handling decides. A request Qt delivers itself (for a window no
// sheet blocks) and every other message are left to Qt. This file alone knows X11.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <cstdint>
#include <memory>
#include <optional>

class QWidget;

namespace quillion {

// The event a blocked window is sent when the window manager asks to close it; the window
// accepts it when it closes while blocked. It arrives ignored.
QEvent::Type blockedCloseRequestType();

// Whether `window` (a top-level widget) is blocked by a modal window: a sheet on it or on a
// window it belongs to, or an application-modal dialog.
bool blockedByModal(const QWidget* window);

// Sends the request to `window` when a modal blocks it; true when the window takes it (and is
// then closed, once the event loop runs again).
bool passCloseToBlockedWindow(QWidget* window);

// The window a sheet (or an alert on a sheet) that holds `widget` hangs from: the first
// window up from it that is not modal; the widget's own window when that is not modal.
QWidget* windowUnderSheets(QWidget* widget);

class BlockedCloseWatch final : public QAbstractNativeEventFilter {
 public:
  // The atoms of the window manager's close request: the message type WM_PROTOCOLS and the
  // protocol WM_DELETE_WINDOW.
  struct Atoms {
    std::uint32_t protocols = 0;
    std::uint32_t deleteWindow = 0;
  };

  explicit BlockedCloseWatch(Atoms atoms) : atoms_(atoms) {}

  // The X11 window a close request in `event` (an xcb event) is for; none for every other
  // event.
  static std::optional<std::uint32_t> closeRequestFor(const void* event, Atoms atoms);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  // A watch for the X11 display the application shows its windows on, which its owner
  // installs (QCoreApplication::installNativeEventFilter) and removes by deleting it; none on
  // another platform.
  static std::unique_ptr<BlockedCloseWatch> forThisDisplay();

 private:
  Atoms atoms_;
};

}  // namespace quillion
