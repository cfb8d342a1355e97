// SPDX-License-Identifier: GPL-2.0-or-later
// The application's run from its shell to its end, as main starts it once the command line
// is read: the shell and its controller, the quit guard, termination signals quitting as the
// Quit command does, the documents named on the command line, the event loop, and at the end
// every drive given back and device control stopped.
#pragma once

#include <QStringList>
#include <functional>

namespace quillion {

class Application;
class AppController;

// Answers the process's exit status. `launched` runs once the application has launched,
// before the event loop (a scripted run in a test program).
int runApplication(const QStringList& documents,
                   const std::function<void(Application&, AppController&)>& launched = {});

}  // namespace quillion
