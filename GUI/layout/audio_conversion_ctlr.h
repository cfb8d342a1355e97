// SPDX-License-Identifier: GPL-2.0-or-later
// Saving tracks of a layout as AIFF, WAV or MP3 files: one track through a save panel, several
// into a folder chosen in an open panel. AIFF and WAV files are written by the converter on a
// worker under the wait sheet, whose Cancel stops it between reads; MP3 files go to the MP3
// encoding sheet. The result names every file that was not written, and "Audio Convert
// Success" shows only when every one was.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "framework/file_type_popup.h"
#include "framework/worker_runner.h"
#include "services/audio_bmp_mgr.h"

class QWidget;

namespace quillion {

class SheetHost;
class SavePanel;
class OpenPanel;
class Mp3EncoderWindowController;
namespace burn {
class WaitSheet;
}

class AudioConversionCtlr : public QObject {
  Q_OBJECT

 public:
  AudioConversionCtlr(QWidget* window, SheetHost& sheets, Mp3EncoderWindowController& encoder);
  ~AudioConversionCtlr() override;

  // The panels asked; the platform's unless a test gives its own.
  void setPanels(SavePanel* save, OpenPanel* open);

  // The type a single track is proposed as: "wav" for an AIFF source, else "aif".
  static AudioFileType proposedTypeFor(const QString& source);

  // One track: the save panel titled "Convert Single Track Menu" with the pop-up of types at
  // `type`, then the conversion to the chosen file as the type chosen last. A file already at
  // that name is written over only after the replace question's Replace.
  void convertOneFileSaveMenu(const QString& source, AudioFileType type);
  // Several tracks: a folder from the open panel titled "Convert Multiple Tracks Menu" with
  // the pop-up of types at `type`, then every track into it as the type chosen last, under a
  // name of its own within the batch.
  void convertMultipleFilesOpenMenu(const QStringList& sources, AudioFileType type);
  // The Convert command of a window for the files of its selected tracks: one through the
  // save panel, proposed as proposedTypeFor() unless `type` is given, several through the
  // folder panel, proposed as AIFF unless `type` is given. Nothing without a file.
  void convertTracks(const QStringList& sources, std::optional<AudioFileType> type);
  // The pop-ups' actions: the save panel's and the folder panel's item (AIFF, WAV, MP3).
  void saveAsFileType(int item);
  void saveFilesAsType(int item);
  // Converts the list now: MP3 destinations through the encoding sheet, others on a worker.
  void convert(const ConversionList& files, AudioFileType type);
  // The wait sheet's Cancel.
  void PSImageCancel();

  // Told on the worker as each source of the AIFF and WAV conversions from here on has been
  // opened, before anything reads it (AudioBMP_Mgr::onSourceOpened): a test's hold on that
  // moment.
  void onSourceOpened(AudioBMP_Mgr::SourceOpened opened) { sourceOpened_ = std::move(opened); }

  bool isConverting() const { return running_; }
  burn::WaitSheet* waitSheet() const { return wait_.get(); }
  // The results of the last AIFF or WAV batch, once it ended.
  const std::vector<ConversionResult>& lastResults() const { return results_; }

 private:
  void finished(std::vector<ConversionResult> results);
  // The pop-up of AIFF, WAV and MP3 at `selected`, telling `action` of each choice.
  static FileTypePopUp typePopUp(AudioFileType selected, std::function<void(int)> action);
  // "Audio Convert Success", or the lines that name the sources not converted.
  // `notes`: the converted files that could not keep attributes of the files they replaced.
  void showResult(const QStringList& failed, const QStringList& notes = {});
  // The end of a stopped conversion: that nothing was converted, or which tracks were not.
  void showStopped(int converted, const QStringList& notConverted, const QStringList& notes = {});

  QWidget* window_;
  SheetHost& sheets_;
  Mp3EncoderWindowController& encoder_;
  SavePanel* save_ = nullptr;
  OpenPanel* open_ = nullptr;
  std::unique_ptr<burn::WaitSheet> wait_;
  std::shared_ptr<std::atomic<bool>> cancelConvert_;
  std::vector<ConversionResult> results_;
  AudioBMP_Mgr::SourceOpened sourceOpened_;
  ConversionList mp3Files_;  // the MP3 conversion under way, in the order of its outcome
  // The types the panels' pop-ups show now.
  AudioFileType saveType_ = AudioFileType::kAiff;
  AudioFileType folderType_ = AudioFileType::kAiff;
  bool running_ = false;
  WorkerRunner workers_;  // last: joined before the rest goes
};

}  // namespace quillion
