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
#include <vector>

#include "framework/worker_runner.h"
#include "layout/audio_bmp_mgr.h"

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

  // One track: the save panel, then the conversion to the chosen file.
  void convertOneFileSaveMenu(const QString& source, AudioFileType type);
  // Several tracks: a folder from the open panel, then every track into it under a name of
  // its own within the batch.
  void convertMultipleFilesOpenMenu(const QStringList& sources, AudioFileType type);
  // Converts the list now: MP3 destinations through the encoding sheet, others on a worker.
  void convert(const ConversionList& files, AudioFileType type);
  // The wait sheet's Cancel.
  void PSImageCancel();

  bool isConverting() const { return running_; }
  burn::WaitSheet* waitSheet() const { return wait_.get(); }
  // The results of the last AIFF or WAV batch, once it ended.
  const std::vector<ConversionResult>& lastResults() const { return results_; }

 private:
  void finished(std::vector<ConversionResult> results);
  // "Audio Convert Success", or the sources not converted by name.
  void showResult(const QStringList& failed);

  QWidget* window_;
  SheetHost& sheets_;
  Mp3EncoderWindowController& encoder_;
  SavePanel* save_ = nullptr;
  OpenPanel* open_ = nullptr;
  std::unique_ptr<burn::WaitSheet> wait_;
  std::shared_ptr<std::atomic<bool>> cancelConvert_;
  std::vector<ConversionResult> results_;
  bool running_ = false;
  WorkerRunner workers_;  // last: joined before the rest goes
};

}  // namespace quillion
