// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/audio_conversion_ctlr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/cfmt.h"
#include "framework/main_thread.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/open_panel.h"
#include "framework/replace_question.h"
#include "framework/save_panel.h"
#include "framework/sheet_host.h"
#include "layout/mp3_encode_failures.h"
#include "layout/mp3_encoder_window_controller.h"
#include "layout/wait_sheet.h"
#include "quillion/GU.h"
#include "services/audio_bmp_mgr.h"
#include "services/notification_names.h"
#include "services/unkept_attributes.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

QStringList otherExtensions(AudioFileType type) {
  const char* other = audioFileOtherExtension(type);
  return other ? QStringList{QString::fromLatin1(other)} : QStringList{};
}

// A source not converted, named as the window lists it: with the file it was to become and
// the system's reason when that file could not be written, so that the user need not guess
// between a full disk, a folder that went and one that may not be written to.
QString notConvertedLine(const ConversionResult& r) {
  const QString source = QString::fromStdString(r.source);
  if (r.outcome != ConversionOutcome::kWriteFailed || r.writeError == 0) return source;
  return cfmt(Msg::gui(QStringLiteral("Audio Convert Failed File")), source,
              cfmt(Msg::gui(QStringLiteral("Audio Convert Not Written")),
                   QString::fromStdString(r.destination),
                   QString::fromLocal8Bit(std::strerror(r.writeError))));
}

}  // namespace

AudioConversionCtlr::AudioConversionCtlr(QWidget* window, SheetHost& sheets,
                                         Mp3EncoderWindowController& encoder)
    : window_(window), sheets_(sheets), encoder_(encoder) {
  // MP3 files are written by the encoding sheet; its end is told the same way.
  NotificationCenter::instance().observe(
      this, QString::fromLatin1(VUK_Mp3FinishedEncodingForAudioConversionNotification), window,
      [this](const Notification& n) {
        const Mp3EncodeOutcome& outcome = encoder_.lastOutcome();
        // Each track the encoding could not make is named with the reason.
        QStringList failed = mp3FailureLines(outcome.failures);
        QStringList notes;
        for (const Mp3UnkeptAttributes& f : outcome.unkeptAttributes)
          notes << unkeptAttributeLines(f.destination, f.unkept);
        if (!n.userInfo.value(QString::fromLatin1(kCancelKey)).toBool()) {
          showResult(failed, notes);
          return;
        }
        // Stopped: the tracks it did not reach, or stopped in, are named too.
        int converted = 0;
        for (std::size_t i = 0; i < mp3Files_.size(); ++i) {
          const std::string& source = mp3Files_[i].first;
          const bool done = i < outcome.succeeded.size() && outcome.succeeded[i];
          if (done) ++converted;
          const bool named = std::ranges::any_of(
              outcome.failures, [&source](const Mp3FailedFile& f) { return f.source == source; });
          if (!done && !named) failed << QString::fromStdString(source);
        }
        showStopped(converted, failed, notes);
      });
}

void AudioConversionCtlr::showResult(const QStringList& failed, const QStringList& notes) {
  // A file converted whole without attributes of the file it replaced is named after the
  // rest, with what it lost.
  if (failed.isEmpty()) {
    (void)sheets_.alert(QStringLiteral("Audio Convert Success"), notes.join(QLatin1Char('\n')),
                        {QStringLiteral("OK")}, {}, AlertStyle::kInformational);
    return;
  }
  // Every file not written is named; the alert's message is shown as it stands, since the
  // table has no entry for it.
  (void)sheets_.alert(QStringLiteral("Audio Convert Failed"),
                      (QStringList{Msg::gui(QStringLiteral("Audio Convert Failed Files"))}
                       << failed << notes)
                          .join(QLatin1Char('\n')));
}

void AudioConversionCtlr::showStopped(int converted, const QStringList& notConverted,
                                      const QStringList& notes) {
  // A stop that came after the last track was written stopped nothing.
  if (notConverted.isEmpty()) {
    showResult({}, notes);
    return;
  }
  // A file the user agreed to replace stays as it was when its track was not converted: the
  // sheet says which tracks, or that there was none at all.
  const QString message = converted == 0
                              ? Msg::gui(QStringLiteral("Audio Convert Stopped Nothing"))
                              : Msg::gui(QStringLiteral("Audio Convert Stopped Files")) +
                                    QLatin1Char('\n') + notConverted.join(QLatin1Char('\n'));
  (void)sheets_.alert(QStringLiteral("Audio Convert Stopped"),
                      notes.isEmpty() ? message : message + QLatin1Char('\n') + notes.join(QLatin1Char('\n')));
}

AudioConversionCtlr::~AudioConversionCtlr() {
  if (cancelConvert_) *cancelConvert_ = true;
  workers_.cancelAndJoin();
}

void AudioConversionCtlr::setPanels(SavePanel* save, OpenPanel* open) {
  save_ = save;
  open_ = open;
}

AudioFileType AudioConversionCtlr::proposedTypeFor(const QString& source) {
  const QString ext = QFileInfo(source).suffix().toLower();
  return ext == QLatin1String("aif") || ext == QLatin1String("aiff") ? AudioFileType::kWav
                                                                     : AudioFileType::kAiff;
}

FileTypePopUp AudioConversionCtlr::typePopUp(AudioFileType selected,
                                             std::function<void(int)> action) {
  FileTypePopUp popUp;
  popUp.label = Msg::gui(QStringLiteral("Audio File Format"));
  // In the order of AudioFileType, which is the pop-ups' item order.
  for (const auto& [title, type] :
       {std::pair{"AIFF", AudioFileType::kAiff}, std::pair{"WAV", AudioFileType::kWav},
        std::pair{"MP3", AudioFileType::kMp3}})
    popUp.items.push_back({QString::fromLatin1(title),
                           QString::fromLatin1(audioFileExtension(type)), otherExtensions(type)});
  popUp.selected = static_cast<int>(selected);
  popUp.action = std::move(action);
  return popUp;
}

void AudioConversionCtlr::convertTracks(const QStringList& sources,
                                        std::optional<AudioFileType> type) {
  if (sources.size() == 1)
    convertOneFileSaveMenu(sources.front(), type.value_or(proposedTypeFor(sources.front())));
  else if (!sources.isEmpty())
    convertMultipleFilesOpenMenu(sources, type.value_or(AudioFileType::kAiff));
}

void AudioConversionCtlr::saveAsFileType(int item) {
  if (item >= 0 && item <= static_cast<int>(AudioFileType::kMp3))
    saveType_ = static_cast<AudioFileType>(item);
}

void AudioConversionCtlr::saveFilesAsType(int item) {
  if (item >= 0 && item <= static_cast<int>(AudioFileType::kMp3))
    folderType_ = static_cast<AudioFileType>(item);
}

void AudioConversionCtlr::convertOneFileSaveMenu(const QString& source, AudioFileType type) {
  saveType_ = type;
  SavePanelRequest request;
  request.title = Msg::gui(QStringLiteral("Convert Single Track Menu"));
  request.requiredType = QString::fromLatin1(audioFileExtension(type));
  request.directory = QDir::homePath();
  request.fileName = QFileInfo(source).completeBaseName() + QLatin1Char('.') + request.requiredType;
  request.typePopUp = typePopUp(type, [this](int item) { saveAsFileType(item); });
  SavePanel& panel = save_ ? *save_ : SavePanel::platform();
  // A file already at the chosen name is written over only after the user's Replace.
  (void)chooseFileToWrite(panel, sheets_, request, [this, source](int code, const QString& chosen) {
    if (code != SavePanel::kOK || chosen.isEmpty()) return;
    // The file is of the type the pop-up shows last, and its name says so.
    const AudioFileType chosenType = saveType_;
    const QString path = withRequiredType(
        chosen, QString::fromLatin1(audioFileExtension(chosenType)), otherExtensions(chosenType));
    const auto start = [this, source, path, chosenType](bool write) {
      if (!write) return;
      // A track is not converted into its own file: the choice is refused, naming it.
      if (GU_SameFile(QFile::encodeName(source).constData(), QFile::encodeName(path).constData())) {
        (void)sheets_.alert(
            QStringLiteral("File Name Conflict"),
            ZEBUtils::messageNamingFiles(QStringLiteral("Audio Convert Over Source"), {source}));
        return;
      }
      // The panel's sheet has ended; the conversion's own sheet follows it.
      postToMain(
          [this, source, path, chosenType] {
            convert({{source.toStdString(), path.toStdString()}}, chosenType);
          },
          this);
    };
    // A name that took its type's extension only here was not the one asked about.
    if (path == chosen)
      start(true);
    else
      askReplaceFile(sheets_, path, start);
  });
}

void AudioConversionCtlr::convertMultipleFilesOpenMenu(const QStringList& sources,
                                                       AudioFileType type) {
  folderType_ = type;
  OpenPanelRequest request;
  request.title = Msg::gui(QStringLiteral("Convert Multiple Tracks Menu"));
  request.directory = QDir::homePath();
  request.allowsMultipleSelection = false;
  request.allowsFiles = false;
  request.typePopUp = typePopUp(type, [this](int item) { saveFilesAsType(item); });
  OpenPanel& panel = open_ ? *open_ : OpenPanel::platform();
  (void)panel.beginSheet(sheets_, request, [this, sources](int code, const QStringList& paths) {
    if (code != OpenPanel::kOK || paths.size() != 1 || !QFileInfo(paths.front()).isDir()) return;
    const AudioFileType chosenType = folderType_;
    std::vector<std::string> list;
    for (const QString& s : sources) list.push_back(s.toStdString());
    const ConversionList files =
        batchDestinations(paths.front().toStdString(), list, audioFileExtension(chosenType));
    postToMain([this, files, chosenType] { convert(files, chosenType); }, this);
  });
}

void AudioConversionCtlr::convert(const ConversionList& files, AudioFileType type) {
  if (files.empty() || running_) return;
  if (type == AudioFileType::kMp3) {
    if (encoder_.startEncodingFileForAudioConversion(files)) mp3Files_ = files;
    return;
  }
  if (!wait_) {
    wait_ = std::make_unique<burn::WaitSheet>(window_);
    wait_->setOnCancel([this] { PSImageCancel(); });
  }
  wait_->setTitleKey(QStringLiteral("Converting Audio Track"));
  wait_->setText(QString());
  wait_->setDeterminate(100);
  wait_->setValue(0);
  wait_->setCancelVisible(true);
  wait_->cancelButton()->setEnabled(false);
  if (!sheets_.beginSheet(wait_.get())) return;
  wait_->cancelButton()->setEnabled(true);
  running_ = true;
  cancelConvert_ = std::make_shared<std::atomic<bool>>(false);
  // The worker's progress reaches the sheet on the main thread; the sheet is looked up
  // through a guard, since the window may close first.
  QPointer<burn::WaitSheet> sheet = wait_.get();
  auto progress = [sheet](double percent) {
    postToMain([sheet, percent] {
      if (sheet) sheet->setValue(static_cast<int>(percent));
    });
  };
  auto current = [sheet](const std::string& name) {
    postToMain([sheet, text = QString::fromStdString(name)] {
      if (sheet) sheet->setText(text);
    });
  };
  auto cancel = cancelConvert_;
  workers_.run(
      [files, progress, current, cancel, opened = sourceOpened_](std::stop_token) {
        AudioBMP_Mgr converter(files, progress, current, cancel.get());
        // A track is saved over a file only from a source proven unchanged over its read.
        converter.proveSources();
        converter.onSourceOpened(opened);
        return converter.convertFile();
      },
      [this](std::vector<ConversionResult> results) { finished(std::move(results)); });
}

void AudioConversionCtlr::PSImageCancel() {
  if (cancelConvert_) *cancelConvert_ = true;
  if (wait_ && sheets_.currentSheet() == wait_.get()) sheets_.endSheet(wait_.get(), 1);
}

void AudioConversionCtlr::finished(std::vector<ConversionResult> results) {
  running_ = false;
  results_ = std::move(results);
  if (wait_ && sheets_.currentSheet() == wait_.get()) sheets_.endSheet(wait_.get(), 1);
  if (window_ && window_->isMinimized()) window_->showNormal();
  const bool cancelled = cancelConvert_ && cancelConvert_->load();
  QStringList failed;
  QStringList notes;
  for (const ConversionResult& r : results_) {
    if (r.outcome != ConversionOutcome::kConverted) failed << notConvertedLine(r);
    else notes << unkeptAttributeLines(r.destination, r.unkeptAttributes);
  }
  if (cancelled)
    showStopped(static_cast<int>(results_.size()) - static_cast<int>(failed.size()), failed, notes);
  else
    showResult(failed, notes);
}

}  // namespace quillion
