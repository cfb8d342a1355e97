// SPDX-License-Identifier: GPL-2.0-or-later
// The MP3 encoding sheet of a layout window: the file being encoded and two progress bars
// (the file, the whole row) over the window while a worker encodes, with a Cancel button
// that ends the file being encoded at its next block and leaves no part of its MP3. It serves the MP3 disc window, which encodes the queued
// files of its layout before a burn, and the audio conversion, which saves tracks as MP3
// files. The end is posted on the main thread, with the window as sender:
// "VUK_Mp3FinishedEncodingNotification" (disc) or
// "VUK_Mp3FinishedEncodingForAudioConversionNotification" (conversion), whose information
// holds "NumEncodedKey", "CancelKey", "EncodeFailKey" and "FailedFilesKey" (the sources that
// failed).
#pragma once

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "burn/burn_executor.h"
#include "framework/repeating_timer.h"
#include "framework/worker_runner.h"
#include "layout/mp3_encode_job.h"
#include "layout/qt_burn_executor.h"
#include "services/audio_bmp_mgr.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillion {

class SheetHost;

inline constexpr char kNumEncodedKey[] = "NumEncodedKey";
inline constexpr char kCancelKey[] = "CancelKey";
inline constexpr char kEncodeFailKey[] = "EncodeFailKey";
inline constexpr char kFailedFilesKey[] = "FailedFilesKey";

// The recipe the preferences choose (128 kbit/s when no bit rate is set): what the encoding
// uses and what the layout's estimates assume.
Mp3Recipe chosenMp3Recipe();

class Mp3EncoderWindowController : public QObject {
  Q_OBJECT

 public:
  // `window` is the layout window the sheet sits on and the notifications' sender.
  Mp3EncoderWindowController(QWidget* window, SheetHost& sheets);
  ~Mp3EncoderWindowController() override;

  // The MP3 disc: encodes each item to its destination (a queued node's encoded file).
  // Answers false, and starts nothing, while a sheet is up or an encoding runs.
  bool startEncodingFile(std::vector<Mp3EncodeItem> items);
  // The audio conversion: source -> destination (".mp3").
  bool startEncodingFileForAudioConversion(const ConversionList& files);
  void cancelEncode();
  // Where the next encoding runs: on a worker of this controller, or where `executor` runs
  // its work (a test's); null goes back to the controller's own.
  void setExecutor(burn::BurnExecutor* executor) { executor_ = executor; }
  // The sheet's close button and Escape stand for closing the window, whose question decides
  // whether the encoding stops, instead of putting the sheet away while it goes on.
  void forwardSheetCloseToWindow();
  // Told on the worker as each source of the encodings from here on has been opened, before
  // anything reads it (Mp3EncodeSettings::sourceOpened): a test's hold on that moment.
  void onSourceOpened(std::function<void(const std::string& source)> opened) {
    sourceOpened_ = std::move(opened);
  }

  bool isEncoding() const { return running_; }
  QDialog* sheet() const { return sheet_; }
  QLabel* currentFileTextField() const { return fileName_; }
  QProgressBar* currentProgBar() const { return current_; }
  QProgressBar* overallProgBar() const { return overall_; }
  // The outcome of the last encoding, once it ended.
  const Mp3EncodeOutcome& lastOutcome() const { return outcome_; }

 private:
  bool start(std::vector<Mp3EncodeItem> items, const char* finishedName);
  // The encoding handed to the executor.
  void encode(std::vector<Mp3EncodeItem> items, const Mp3Recipe& recipe, const char* finishedName);
  burn::BurnExecutor& executor() { return executor_ != nullptr ? *executor_ : ownExecutor_; }
  void encodeTimerFunction();
  void finished(Mp3EncodeOutcome outcome, const char* finishedName);
  void buildSheet();

  QPointer<QWidget> window_;
  SheetHost& sheets_;
  QDialog* sheet_ = nullptr;
  QLabel* fileName_ = nullptr;
  QProgressBar* current_ = nullptr;
  QProgressBar* overall_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  std::shared_ptr<Mp3EncodeProgress> progress_;
  std::shared_ptr<std::atomic<bool>> cancelEncoding_;
  RepeatingTimer encodeTimer_;
  Mp3EncodeOutcome outcome_;
  bool running_ = false;
  bool closeForwarded_ = false;
  burn::BurnExecutor* executor_ = nullptr;
  std::function<void(const std::string& source)> sourceOpened_;
  WorkerRunner workers_;  // last but one: joined before the rest goes
  burn::WorkerRunnerExecutor ownExecutor_{workers_};
};

}  // namespace quillion
