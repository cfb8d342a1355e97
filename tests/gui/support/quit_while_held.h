// SPDX-License-Identifier: GPL-2.0-or-later
// The application's Quit while a command that a closed window's work sent still waits at a
// shut gate (a drive that does not answer): the quit must reach its end, the documents closed
// and the event loop about to be left, without waiting for it.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>

#include "app/application.h"
#include "command_gate.h"
#include "support/close_while_held.h"
#include "support/gui_test_env.h"
#include "support/wait_for.h"

namespace quillion::test {

// Whether the quit reached its end with the command still held.
inline bool quitWhileHeld(CommandGate& gate) {
  Application app(makeTempDir(QStringLiteral("quit-settings")) + QStringLiteral("/quillion.conf"));
  bool quitting = false;
  QObject::connect(&app, &Application::quitting, [&quitting] { quitting = true; });
  const bool heldThrough = closedWhileHeld(gate, [&] {
    app.quit();
    (void)waitFor([&quitting] { return quitting; }, std::chrono::seconds(30));
  });
  return heldThrough && quitting;
}

}  // namespace quillion::test
