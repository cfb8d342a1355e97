// SPDX-License-Identifier: GPL-2.0-or-later
// SIGTERM from outside, as a session ending sends it, to the application run as its program
// runs it (runApplication) with a scripted user (quit_script_main.cpp), against emulated
// drives defined in a folder: during a burn the burn stops as Cancel stops it, the disc is
// ejected and the process ends; with an alert open the alert goes and the quit reaches the
// question about unsaved changes, then the process ends. Without a signal, the close of the
// start window, the only window, ends it too. A lost signal (or a close that does not quit)
// leaves the process running, which the bound below reports as a failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/gui_test_env.h"

namespace {

// A bound that only a lost signal reaches: the scripted run takes a few seconds.
constexpr int kBoundMs = 180'000;

struct ScriptRun {
  bool finished = false;
  bool normalExit = false;
  int exitCode = -1;
  QString out;
};

class QuitByProcess : public ::testing::Test {
 protected:
  QuitByProcess() : folder_(quillion::test::makeTempDir("quit-drives")) {}

  // A drive file for the folder, with its disc (a blank DVD-R) when `blank`.
  void defineDrive(const QString& name, bool blank) {
    QString text = QStringLiteral("preset = dvd-writer\nproduct = %1\n").arg(name.toUpper());
    if (blank) {
      QDir(folder_).mkpath(name + "-disc");
      writeText(folder_ + "/" + name + "-disc/medium.json",
                R"({"schema":1,"profile":"DVD-R","capacity":2298496})");
      text += QStringLiteral("medium = %1-disc\n").arg(name);
    }
    writeText(folder_ + "/" + name + ".drive", text.toUtf8());
  }

  // Runs the script; `signalAt` is the line after which SIGTERM is sent, none when empty (the
  // process is then to end by itself).
  ScriptRun run(const QString& scenario, const QString& drive, const QString& signalAt) {
    const QString file = quillion::test::makeTempDir("quit-source") + "/notes.txt";
    writeText(file, "a file for the layout\n");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
      env.insert(var, quillion::test::makeTempDir(QString::fromLatin1(var).toLower()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUILLION_SYSTEM_DRIVES", "0");
    env.insert("QUILLION_EMULATED_DRIVES", folder_);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(qEnvironmentVariable("QUILLION_BINARY_DIR") + "/tests/gui/quillion_quit_script",
                  {scenario, drive, file});
    ScriptRun r;
    if (!process.waitForStarted(kBoundMs)) return r;
    QElapsedTimer waited;
    waited.start();
    while (!r.out.contains(signalAt) && waited.elapsed() < kBoundMs &&
           process.state() == QProcess::Running) {
      (void)process.waitForReadyRead(1000);
      r.out += QString::fromUtf8(process.readAllStandardOutput());
    }
    if (!signalAt.isEmpty() && r.out.contains(signalAt))
      ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    r.finished = process.waitForFinished(kBoundMs);
    if (!r.finished) {
      process.kill();
      process.waitForFinished();
    }
    r.out += QString::fromUtf8(process.readAllStandardOutput());
    r.normalExit = process.exitStatus() == QProcess::NormalExit;
    r.exitCode = process.exitCode();
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (r.exitCode != 0) ADD_FAILURE() << err.toStdString();
    return r;
  }

  // The CDBs the drive's disc was sent, in order, as its commands.log keeps them.
  std::vector<std::string> commandsOf(const QString& name) const {
    std::ifstream in((folder_ + "/" + name + "-disc/commands.log").toStdString());
    std::vector<std::string> cdbs;
    for (std::string line; std::getline(in, line);)
      cdbs.push_back(line.substr(0, line.find(" ->")));
    return cdbs;
  }

  static void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }

  QString folder_;
};

bool startsWith(const std::string& cdb, const char* opcode) {
  return cdb.rfind(opcode, 0) == 0;
}

// The signal came after `signalAt`, the quit reached the question about the changes, and the
// process ended well.
void expectQuitAfter(const ScriptRun& r, const char* signalAt) {
  ASSERT_TRUE(r.out.contains(signalAt)) << r.out.toStdString();
  EXPECT_TRUE(r.finished) << "the signal was lost: " << r.out.toStdString();
  EXPECT_TRUE(r.normalExit);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.contains("SAVE QUESTION")) << "the quit went on to the documents";
}

TEST_F(QuitByProcess, ASignalDuringABurnStopsItGivesTheDriveBackAndEnds) {
  defineDrive("writer", true);
  const ScriptRun r = run("burn", "writer", "WRITING");
  expectQuitAfter(r, "WRITING");

  // The burn stopped after its first write, and the result was taken as read, whose eject
  // lifts the drive's lock on its disc (the eject itself goes with the disc out of its log).
  const std::vector<std::string> cdbs = commandsOf("writer");
  std::size_t writes = 0, lastWrite = 0, allowed = 0;
  for (std::size_t i = 0; i < cdbs.size(); ++i) {
    if (startsWith(cdbs[i], "2a ")) {
      ++writes;
      lastWrite = i + 1;
    }
    if (cdbs[i] == "1e 00 00 00 00 00") allowed = i + 1;
  }
  EXPECT_EQ(writes, 1u) << "the burn went on after the signal";
  EXPECT_GT(allowed, lastWrite) << "the disc was not given back after the burn stopped";
  QFile medium(folder_ + "/writer-disc/medium.json");
  ASSERT_TRUE(medium.open(QIODevice::ReadOnly));
  EXPECT_FALSE(medium.readAll().contains("\"complete\"")) << "the disc was never closed";
}

TEST_F(QuitByProcess, ASignalWhileAnAlertIsOpenReachesTheQuestionAndEnds) {
  defineDrive("empty", false);
  expectQuitAfter(run("alert", "empty", "ALERT"), "ALERT");
}

// Started with no document, the start window is the application's only window: its close, as
// the window manager asks for it, ends the process as the Quit command does.
TEST_F(QuitByProcess, ClosingTheStartWindowEndsTheProcess) {
  defineDrive("writer", true);
  const ScriptRun r = run("close", "writer", QString());
  ASSERT_TRUE(r.out.contains("START WINDOW CLOSED")) << r.out.toStdString();
  EXPECT_TRUE(r.finished) << "the process went on with no window";
  EXPECT_TRUE(r.normalExit);
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
