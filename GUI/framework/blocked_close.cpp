// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/blocked_close.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillion {

namespace {

// A request sent to a window; ignored until the window takes it.
class BlockedCloseRequest final : public QEvent {
 public:
  // Starts refused, so a window whose event handler does not accept this type leaves it refused,
  // and passCloseToBlockedWindow then lets the close take its usual path.
  BlockedCloseRequest() : QEvent(blockedCloseRequestType()) { setAccepted(false); }
};

// Sends the request and waits for the server's answer. The reply is released with free, as xcb
// allocates it, and a missing reply gives nullopt.
std::optional<std::uint32_t> internAtom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  if (!reply) return std::nullopt;
  return reply->atom;
}

}  // namespace

// Registered on the first call only; the static keeps every later call returning the same type.
QEvent::Type blockedCloseRequestType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// A null window is never blocked. Hidden, non-modal and the window itself are skipped; any other
// application-modal window blocks everything, while a window-modal one blocks only the windows its
// parent chain passes through.
bool blockedByModal(const QWidget* window) {
  if (window == nullptr) return false;
  for (const QWidget* top : QApplication::topLevelWidgets()) {
    if (top == window || !top->isVisible() || top->windowModality() == Qt::NonModal) continue;
    if (top->windowModality() == Qt::ApplicationModal) return true;
    // A sheet blocks the windows it hangs from.
    for (const QWidget* under = top->parentWidget(); under != nullptr;
         under = under->window()->parentWidget())
      if (under->window() == window) return true;
  }
  return false;
}

// Climbs past each modal window to the window of its parent, e.g. a sheet on a sheet on a main
// window yields the main window; a modal window without a parent yields null.
QWidget* windowUnderSheets(QWidget* widget) {
  QWidget* window = widget ? widget->window() : nullptr;
  while (window != nullptr && window->windowModality() != Qt::NonModal) {
    QWidget* under = window->parentWidget();
    window = under ? under->window() : nullptr;
  }
  return window;
}

// Returning true tells the caller the native close was consumed, which happens only when the
// blocked top-level window accepted the request.
bool passCloseToBlockedWindow(QWidget* window) {
  if (window == nullptr || !window->isWindow() || !blockedByModal(window)) return false;
  BlockedCloseRequest request;
  QCoreApplication::sendEvent(window, &request);
  if (!request.isAccepted()) return false;
  // Closed once the platform's event is over, as its close button would close it.
  QMetaObject::invokeMethod(
      window,
      [w = QPointer<QWidget>(window)] {
        // The window may be gone before the queued call runs, so the guarded pointer is checked
        // first.
        if (w) w->close();
      },
      Qt::QueuedConnection);
  return true;
}

std::optional<std::uint32_t> BlockedCloseWatch::closeRequestFor(const void* event, Atoms atoms) {
  const auto* generic = static_cast<const xcb_generic_event_t*>(event);
  // The high bit marks an event another client sent, as a window manager sends this one.
  if (generic == nullptr || (generic->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return {};
  const auto* message = static_cast<const xcb_client_message_event_t*>(event);
  // The format must be 32 before data32 is read; only a WM_DELETE_WINDOW protocol message yields
  // its target window.
  if (message->format != 32 || message->type != atoms.protocols ||
      message->data.data32[0] != atoms.deleteWindow)
    return {};
  return message->window;
}

bool BlockedCloseWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const std::optional<std::uint32_t> target = closeRequestFor(message, atoms_);
  if (!target) return false;
  // Returning true keeps Qt from handling this message, so only a close passed to a blocked window
  // is swallowed.
  return passCloseToBlockedWindow(QWidget::find(static_cast<WId>(*target)));
}

// Null off X11 or when either atom cannot be interned; both are looked up once here, so the filter
// compares plain numbers.
std::unique_ptr<BlockedCloseWatch> BlockedCloseWatch::forThisDisplay() {
  const auto* x11 =
      qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  const std::optional<std::uint32_t> protocols = internAtom(x11->connection(), "WM_PROTOCOLS");
  const std::optional<std::uint32_t> deleteWindow =
      internAtom(x11->connection(), "WM_DELETE_WINDOW");
  if (!protocols || !deleteWindow) return nullptr;
  return std::make_unique<BlockedCloseWatch>(Atoms{*protocols, *deleteWindow});
}

}  // namespace quillion
