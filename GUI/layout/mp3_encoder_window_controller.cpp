// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/mp3_encoder_window_controller.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "framework/defaults.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/sheet_host.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/temp_folder_mgr.h"

namespace quillion {
namespace mp3_encoder_sheet_detail {

constexpr auto kEncodeTimerInterval = std::chrono::milliseconds(200);
// The bars count in kilobytes so that large rows stay inside an int.
constexpr double kBarUnit = 1024.0;

int barValue(double bytes) {
  return static_cast<int>(bytes / kBarUnit);
}

const Defaults& layoutDefaults() {
  return layoutServices().defaults ? *layoutServices().defaults : Defaults::shared();
}

}  // namespace mp3_encoder_sheet_detail

using namespace mp3_encoder_sheet_detail;

Mp3Recipe chosenMp3Recipe() {
  constexpr int kStandardKbps = 128;
  const Defaults& defaults = layoutDefaults();
  const int kbps = defaults.intValue(QString::fromLatin1(VUKMP3BitRateKey));
  return mp3RecipeFor(kbps > 0 ? kbps : kStandardKbps,
                      defaults.intValue(QString::fromLatin1(VUKMP3QualityKey)),
                      defaults.intValue(QString::fromLatin1(VUKMP3ChannelKey)));
}

Mp3EncoderWindowController::Mp3EncoderWindowController(QWidget* window, SheetHost& sheets)
    : window_(window), sheets_(sheets) {}

Mp3EncoderWindowController::~Mp3EncoderWindowController() {
  if (cancelEncoding_) *cancelEncoding_ = true;
  workers_.cancelAndJoin();
  encodeTimer_.stop();
  delete sheet_;
}

void Mp3EncoderWindowController::buildSheet() {
  if (sheet_ != nullptr) return;
  sheet_ = new QDialog(window_);
  sheet_->setObjectName(QStringLiteral("Mp3Encoder"));
  sheet_->setWindowTitle(Msg::gui(QStringLiteral("Encoding MP3")));
  auto* layout = new QVBoxLayout(sheet_);
  fileName_ = new QLabel(sheet_);
  current_ = new QProgressBar(sheet_);
  overall_ = new QProgressBar(sheet_);
  cancelButton_ = new QPushButton(Msg::gui(QStringLiteral("Cancel")), sheet_);
  layout->addWidget(fileName_);
  layout->addWidget(current_);
  layout->addWidget(overall_);
  layout->addWidget(cancelButton_, 0, Qt::AlignRight);
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelEncode(); });
  if (closeForwarded_) forwardCloseToWindow(sheet_);
}

void Mp3EncoderWindowController::forwardSheetCloseToWindow() {
  if (closeForwarded_) return;
  closeForwarded_ = true;
  if (sheet_ != nullptr) forwardCloseToWindow(sheet_);
}

bool Mp3EncoderWindowController::startEncodingFile(std::vector<Mp3EncodeItem> items) {
  return start(std::move(items), VUK_Mp3FinishedEncodingNotification);
}

bool Mp3EncoderWindowController::startEncodingFileForAudioConversion(const ConversionList& files) {
  std::vector<Mp3EncodeItem> items;
  for (const auto& [source, destination] : files)
    items.push_back(
        {source, destination, std::filesystem::path(destination).filename().string(), {}});
  return start(std::move(items), VUK_Mp3FinishedEncodingForAudioConversionNotification);
}

void Mp3EncoderWindowController::cancelEncode() {
  if (cancelEncoding_) *cancelEncoding_ = true;
}

bool Mp3EncoderWindowController::start(std::vector<Mp3EncodeItem> items, const char* finishedName) {
  if (running_ || sheets_.hasAttachedSheet()) return false;
  buildSheet();
  progress_ = std::make_shared<Mp3EncodeProgress>();
  cancelEncoding_ = std::make_shared<std::atomic<bool>>(false);
  outcome_ = {};
  fileName_->clear();
  current_->setValue(0);
  overall_->setValue(0);
  cancelButton_->setEnabled(false);
  if (!sheets_.beginSheet(sheet_)) return false;
  cancelButton_->setEnabled(true);
  running_ = true;
  (void)encodeTimer_.start(kEncodeTimerInterval, [this] { encodeTimerFunction(); });

  encode(std::move(items), chosenMp3Recipe(), finishedName);
  return true;
}

void Mp3EncoderWindowController::encode(std::vector<Mp3EncodeItem> items, const Mp3Recipe& recipe,
                                        const char* finishedName) {
  Mp3EncodeSettings settings;
  settings.recipe = recipe;
  settings.sourceOpened = sourceOpened_;
  // Each WAV copy is reserved by the job once it has opened its source, sized for the sound of
  // the file it opened and decodes: a file renamed over the source before then is what is
  // opened, sized and decoded, one after it none of these. Without temporary folders none is
  // reserved: the job names the sources that need one.
  if (TempFolderMgr* temp = layoutServices().tempFolders)
    settings.tempFile = [temp](std::uint64_t bytes, const std::string& name) {
      return temp->getTempFilePathBySize(bytes, QString::fromStdString(name)).toStdString();
    };
  auto progress = progress_;
  auto cancel = cancelEncoding_;
  auto outcome = std::make_shared<Mp3EncodeOutcome>();
  // Nothing of a source is read here: every one is opened, looked into and measured by the
  // job, on the worker, however slow its disk, the sheet and its Cancel up meanwhile. An
  // executor may end the work before run() returns: everything above is in place by then.
  executor().run([items = std::move(items), settings, progress, cancel,
                  outcome] { *outcome = runMp3Encoding(items, settings, *progress, *cancel); },
                 [this, finishedName, outcome] { finished(std::move(*outcome), finishedName); });
}

void Mp3EncoderWindowController::encodeTimerFunction() {
  if (!progress_) return;
  current_->setMaximum(std::max(1, barValue(progress_->currentTotalBytes)));
  current_->setValue(std::min(current_->maximum(), barValue(progress_->currentBytesRead)));
  overall_->setMaximum(std::max(1, barValue(progress_->overallTotalBytes)));
  overall_->setValue(std::min(overall_->maximum(), barValue(progress_->overallBytesRead)));
  const std::string name = progress_->fileName();
  if (!name.empty()) fileName_->setText(QString::fromStdString(name));
}

void Mp3EncoderWindowController::finished(Mp3EncodeOutcome outcome, const char* finishedName) {
  encodeTimerFunction();
  encodeTimer_.stop();
  running_ = false;
  // Cancel asked for during the last file is a cancel all the same: what was asked to stop
  // does not go on to its next step.
  if (cancelEncoding_ && cancelEncoding_->load()) outcome.cancelled = true;
  if (window_ && window_->isMinimized()) window_->showNormal();
  sheets_.endSheet(sheet_, 1);
  outcome_ = std::move(outcome);
  QStringList failed;
  for (const Mp3FailedFile& f : outcome_.failures) failed << QString::fromStdString(f.source);
  const bool conversion =
      std::string(finishedName) == VUK_Mp3FinishedEncodingForAudioConversionNotification;
  NotificationCenter::instance().post(
      QString::fromLatin1(finishedName), window_.data(),
      {{QString::fromLatin1(kNumEncodedKey), conversion ? 0 : outcome_.numEncoded},
       {QString::fromLatin1(kCancelKey), outcome_.cancelled},
       {QString::fromLatin1(kEncodeFailKey), outcome_.failed()},
       {QString::fromLatin1(kFailedFilesKey), failed}});
}

}  // namespace quillion
