// SPDX-License-Identifier: GPL-2.0-or-later
// The MP3 layout model's test fixture: a model whose sources are measured on a test executor,
// its temporary files made in a folder of the test's own, and the warnings the program logs.
#pragma once

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QMessageLogContext>
#include <QMimeData>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/notification_center.h"
#include "layout/mp3_layout_ctlr.h"
#include "services/notification_names.h"
#include "support/gui_test_env.h"
#include "support/inline_executor.h"
#include "support/sound_files.h"
#include "support/tree_lookup.h"
#include "tests/support/test_support.h"

namespace quillion::test {

namespace fs = std::filesystem;

inline std::unique_ptr<QMimeData> urlDrop(const std::vector<fs::path>& paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const auto& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
  data->setUrls(urls);
  return data;
}

// The warnings the program logs while it lives, from any thread, each as its category and
// text.
class LoggedWarnings {
 public:
  LoggedWarnings() {
    current_ = this;
    previous_ = qInstallMessageHandler(&LoggedWarnings::note);
  }
  ~LoggedWarnings() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  LoggedWarnings(const LoggedWarnings&) = delete;
  LoggedWarnings& operator=(const LoggedWarnings&) = delete;
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  static void note(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    LoggedWarnings* self = current_;
    if (self == nullptr || type != QtWarningMsg) return;
    const std::lock_guard lock(self->mutex_);
    self->lines_.push_back(std::string(context.category != nullptr ? context.category : "") + ": " +
                           text.toStdString());
  }

  static inline std::atomic<LoggedWarnings*> current_{nullptr};
  QtMessageHandler previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class Mp3LayoutModelTest : public GuiTest {
 protected:
  Mp3LayoutModelTest() {
    src_ = dir_.path() / "src";
    temp_ = dir_.path() / "temp";
    fs::create_directories(src_ / "A");
    fs::create_directories(temp_);
    writeFile(src_ / "A" / "x.mp3", std::string(3000, 'x'));
    writeFile(src_ / "y.mp3", std::string(2000, 'y'));
    // Two seconds and half a second of sound: their MP3s are sized by their playing time.
    makeTone(src_ / "song.wav", 2.0, 440);
    makeTone(src_ / "tune.flac", 0.5, 660);
    writeFile(src_ / "notes.txt", "text");
    useTemporaryFolder(model_);
    // Each source is measured within the add that queues it.
    model_.setMeasureExecutor([this]() -> burn::BurnExecutor& { return measures_; });
  }

  void useTemporaryFolder(Mp3LayoutCtlr& model) {
    model.setTempFiles(
        [this](std::uint64_t bytes, const QString& name) {
          const fs::path dir = temp_ / std::to_string(++reserved_);
          fs::create_directories(dir);
          const fs::path p = dir / (name.isEmpty() ? "encoded" : name.toStdString());
          writeFile(p, std::string_view());
          placedFor_[p.string()] = bytes;
          if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++placedOnMain_;
          return noSpace_ ? QString() : QString::fromStdString(p.string());
        },
        [this](const QString& path) {
          return path.startsWith(QString::fromStdString(temp_.string()));
        });
  }

  bool drop(const std::vector<fs::path>& paths) {
    return model_.dropMimeData(urlDrop(paths).get(), Qt::CopyAction, -1, 0, model_.index(0, 0));
  }
  // A model of its own whose sources wait to be measured until released, read on a worker
  // when asked.
  struct HeldModel {
    // Before the model: its end hands them work.
    InlineExecutor measures;
    InlineExecutor reads;
    Mp3LayoutCtlr model;
  };
  void holdMeasures(HeldModel& held, bool onWorker) {
    useTemporaryFolder(held.model);
    held.model.setMeasureExecutor([&held]() -> burn::BurnExecutor& { return held.measures; });
    if (onWorker)
      held.model.setAddingExecutor([&held]() -> burn::BurnExecutor& { return held.reads; });
    held.measures.hold();
  }
  // Counts in `told` each notice that the sources are measured, while `owner` lives.
  static void countSourcesMeasured(QObject& owner, int& told) {
    NotificationCenter::instance().observe(
        &owner, QString::fromLatin1(VUK_SourcesMeasuredNotification),
        NotificationCenter::AnySender, [&told](const Notification&) { ++told; });
  }
  FS_Node* at(const std::string& relative) const { return nodeAtPath(model_.treeData(), relative); }
  std::string pathOf(FS_Node* node) const { return GetFullPathNameNode(node); }

  TempDir dir_;
  InlineExecutor measures_;
  fs::path src_, temp_;
  int reserved_ = 0;
  std::map<std::string, std::uint64_t> placedFor_;  // each temporary file, the room asked for it
  int placedOnMain_ = 0;  // temporary files asked for on the main thread
  bool noSpace_ = false;
  Mp3LayoutCtlr model_;
  QAbstractItemModelTester outlineTester_{&model_,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal};
  QAbstractItemModelTester tableTester_{model_.playlistModel(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal};
};

}  // namespace quillion::test
