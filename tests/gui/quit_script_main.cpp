// SPDX-License-Identifier: GPL-2.0-or-later
// The application as its program runs it (runApplication), with a scripted user, for the
// tests that quit it with a signal from outside: a data layout holding one file goes to the
// emulated drive named on the command line, and then
//   burn   Burn and Burn Disc; the drive holds each WRITE until the burn is told to stop
//          (or a minute has passed), and says "WRITING" on stdout at the first;
//   alert  Burn with no disc in the drive; "ALERT" once the alert shows.
// Or, with no layout: close  the window manager's close of the start window, the application's
// only window; "START WINDOW CLOSED" once asked for.
// Whenever a question about unsaved changes shows, the user answers Don't Save and the
// program says "SAVE QUESTION". Usage: quillion_quit_script burn|alert|close DRIVE FILE
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app_controller.h"
#include "app/application.h"
#include "app/run_application.h"
#include "app/start_window.h"
#include "documents/data_win_ctlr.h"
#include "documents/layout_document.h"
#include "emulated_bus.h"
#include "framework/document_controller.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/data_layout_ctlr.h"

namespace {

using namespace quillion;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

class Script : public QObject {
 public:
  Script(Application& shell, AppController& controller, QString scenario, QString drive,
         QString file)
      : shell_(shell),
        controller_(controller),
        scenario_(std::move(scenario)),
        drive_(std::move(drive)),
        file_(std::move(file)) {
    connect(&tick_, &QTimer::timeout, this, [this] { step(); });
    tick_.start(20);
  }

 private:
  void step() {
    answerSaveQuestion();
    switch (state_) {
      case State::kStart:
        if (scenario_ == QLatin1String("close")) {
          if (closeStartWindow()) state_ = State::kDone;
        } else if (layOut()) {
          state_ = State::kBurnPressed;
        }
        break;
      case State::kBurnPressed:
        if (!window_) return;
        if (scenario_ == QLatin1String("alert")) {
          if (window_->sheets().currentSheet()) {
            say("ALERT");
            state_ = State::kDone;
          }
        } else if (window_->sheets().currentSheet() == window_->burnOptionSheet()->dialog.get()) {
          window_->burnOptionSheet()->BSburnDiscButton->click();
          // The job's record outlives the writer's thread, which the hook runs on.
          shared_ = window_->runningJob().runTimeSharedData;
          state_ = State::kDone;
        }
        break;
      case State::kDone:
        break;
    }
  }

  // A data layout with the file, the drive chosen, Burn pressed; false until the drive is
  // listed.
  bool layOut() {
    if (!window_) {
      auto* document = static_cast<LayoutDocument*>(
          shell_.documents().openUntitledDocumentOfType(QStringLiteral("Data CD")));
      if (!document) return false;
      window_ = static_cast<DataWinCtlr*>(document->layoutController());
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(file_)});
      DataLayoutCtlr& model = window_->dataLayoutModel();
      (void)model.dropMimeData(&data, Qt::CopyAction, -1, 0, model.index(0, 0));
    }
    // The file is read on a worker: Burn waits for the layout that holds it.
    if (window_->dataLayoutModel().isAdding()) return false;
    QComboBox* popup = window_->driveBar()->layoutDstDriveButton;
    const int item = popup->findText(drive_, Qt::MatchContains);
    if (item < 0) return false;
    popup->setCurrentIndex(item);
    if (scenario_ == QLatin1String("burn")) holdWrites();
    (void)window_->BSburnDisc();
    return true;
  }

  // The close the window manager asks for, as the platform hands it over; false until the
  // start window shows.
  bool closeStartWindow() {
    QWidget* start = controller_.startWindow();
    if (!start || !start->isVisible() || !start->windowHandle()) return false;
    say("START WINDOW CLOSED");
    QCloseEvent close;
    QCoreApplication::sendEvent(start->windowHandle(), &close);
    return true;
  }

  // Each WRITE waits in the drive until the window's run is told to stop.
  void holdWrites() {
    auto drive = emu::EmulatedBus::instance().find(drive_.toStdString());
    if (!drive) return;
    emu::FaultRule hold;
    hold.opcode = 0x2A;
    hold.action = emu::FaultAction::Hook;
    hold.hook = [this] {
      if (!said_.exchange(true)) say("WRITING");
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!stopped() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    drive->addFault(hold);
  }

  // Read from the writer's thread: the flag the window's cancel sets.
  bool stopped() const {
    const BP_RuntimeSharedData* shared = shared_.load();
    return shared && shared->writers[0].bForceQuit;
  }

  void answerSaveQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      for (QAbstractButton* b : box->buttons()) {
        if (b->text() != Msg::gui(QStringLiteral("Don't Save"))) continue;
        say("SAVE QUESTION");
        b->click();
        return;
      }
    }
  }

  enum class State { kStart, kBurnPressed, kDone };
  Application& shell_;
  AppController& controller_;
  QString scenario_, drive_, file_;
  QTimer tick_;
  State state_ = State::kStart;
  DataWinCtlr* window_ = nullptr;
  std::atomic<bool> said_{false};
  std::atomic<const BP_RuntimeSharedData*> shared_{nullptr};
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillion"));
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc != 4) return 2;
  std::unique_ptr<Script> script;
  return runApplication({}, [&](Application& shell, AppController& controller) {
    script = std::make_unique<Script>(shell, controller, QString::fromLocal8Bit(argv[1]),
                                      QString::fromLocal8Bit(argv[2]),
                                      QString::fromLocal8Bit(argv[3]));
  });
}
