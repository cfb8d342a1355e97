// SPDX-License-Identifier: GPL-2.0-or-later
// A window's close asked for as a person asks for it while a sheet blocks the window: the
// window manager's close button, as the X11 server hands its request to the application, and
// the Close key pressed in the sheet.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QKeySequence>
#include <QList>
#include <QTest>
#include <QWidget>
#include <cstdint>

#include "framework/blocked_close.h"

namespace quillion::test {

// The atoms a server gives the window manager's close request, for the watches tests make.
inline constexpr BlockedCloseWatch::Atoms kCloseAtoms{301, 302};

// A client message to `window` as another client (the window manager) sends it.
inline xcb_client_message_event_t clientMessage(std::uint32_t window, std::uint32_t type,
                                                std::uint32_t protocol, std::uint8_t format = 32) {
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE | 0x80;
  m.format = format;
  m.window = window;
  m.type = type;
  m.data.data32[0] = protocol;
  return m;
}

// The window manager's close request for `window`, handed to the native event filters
// installed (a BlockedCloseWatch made with kCloseAtoms among them), then the events it posted
// delivered; true when a filter took it.
inline bool windowManagerCloses(QWidget* window) {
  xcb_client_message_event_t request = clientMessage(
      static_cast<std::uint32_t>(window->winId()), kCloseAtoms.protocols, kCloseAtoms.deleteWindow);
  qintptr result = 0;
  const bool taken = QAbstractEventDispatcher::instance()->filterNativeEvent(
      QByteArrayLiteral("xcb_generic_event_t"), &request, &result);
  QCoreApplication::sendPostedEvents();
  return taken;
}

// The platform's Close key pressed in `widget`, then the events it posted delivered.
inline void pressCloseKey(QWidget* widget) {
  const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Close);
  ASSERT_FALSE(keys.isEmpty());
  const QKeyCombination key = keys.first()[0];
  QTest::keyClick(widget, key.key(), key.keyboardModifiers());
  QCoreApplication::sendPostedEvents();
}

}  // namespace quillion::test
