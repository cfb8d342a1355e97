// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/run_application.h"

#include <QApplication>

#include "app/app_controller.h"
#include "app/application.h"
#include "app/termination_signals.h"
#include "framework/reaper.h"

namespace quillion {

int runApplication(const QStringList& documents,
                   const std::function<void(Application&, AppController&)>& launched) {
  Application shell;
  AppController controller(shell);
  shell.setQuitGuard([&controller] { return controller.numberOfDrivesErasing() == 0; });
  // A session ending, or a headless run told to stop, quits the way the Quit command does,
  // so that every drive is given back; a burn under way is stopped first.
  const TerminationSignals terminationSignals([&shell] { shell.quit(QuitCause::kSignal); });
  if (!controller.launch(documents)) return 1;
  if (launched) launched(shell, controller);
  const int status = QApplication::exec();
  // A burn being readied when its window closed ends at its next pause: its worker, and what
  // it reads, are let go of before the drives are given back. A job's threads that a drive
  // keeps in a command are not waited for: device control lets go of the drive.
  processReaper().finishOwn();
  // Every drive is given back and device control stops before the process ends.
  (void)controller.shouldTerminate();
  return status;
}

}  // namespace quillion
