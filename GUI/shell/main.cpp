// SPDX-License-Identifier: GPL-2.0-or-later
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>

#include "framework/xdg_paths.h"
#include "quillion/VCD.h"
#include "shell/about_panel.h"
#include "shell/app_controller.h"
#include "shell/audio_hardware.h"
#include "shell/application.h"
#include "shell/termination_signals.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillion"));
  QApplication::setOrganizationName(QStringLiteral("Quillion"));
  QApplication::setApplicationVersion(quillion::applicationVersion());
  QApplication::setQuitOnLastWindowClosed(false);

  // --help and --version answer and exit; an unknown option is an error, never a file name.
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Lays out and records CDs, DVDs and Blu-ray discs."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("files"),
                               QStringLiteral("Layouts or disc images to open."),
                               QStringLiteral("[files...]"));
  parser.process(app);

  // Video CD menu pages are drawn over the shipped background; without it a disc with a menu
  // fails its preparation with the reason and discs without one are still made.
  const QString menuBackground = quillion::installedDataFile(QStringLiteral("vcd_bkg.jpg"));
  if (!menuBackground.isEmpty())
    (void)VCD_InstallStillMaker(QFile::encodeName(menuBackground).constData());

  // Audio devices for live recording and the track preview.
  quillion::installAudioHardware(quillion::makeSystemAudioBackend());
  quillion::Application shell;
  quillion::AppController controller(shell);
  shell.setQuitGuard([&controller] { return controller.numberOfDrivesErasing() == 0; });
  // A session ending, or a headless run told to stop, quits the way the Quit command does,
  // so that every drive is given back.
  const quillion::TerminationSignals terminationSignals([&shell] { shell.quit(); });
  if (!controller.launch(parser.positionalArguments())) return 1;
  const int status = QApplication::exec();
  // Every drive is given back and device control stops before the process ends.
  (void)controller.shouldTerminate();
  quillion::removeAudioHardware();
  return status;
}
