// SPDX-License-Identifier: GPL-2.0-or-later
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>

#include "app/about_panel.h"
#include "app/audio_hardware.h"
#include "app/run_application.h"
#include "framework/xdg_paths.h"
#include "quillion/VCD.h"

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
  const int status = quillion::runApplication(parser.positionalArguments());
  quillion::removeAudioHardware();
  return status;
}
