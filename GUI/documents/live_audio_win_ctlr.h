// SPDX-License-Identifier: GPL-2.0-or-later
// The live audio window: the audio CD window with a recording panel. A recording takes the
// chosen input device's signal through the audio device layer, scales and clips it to 16-bit
// stereo and writes it, at 44,100 frames a second, into an AIFF file in the temporary folder;
// when it stops the file gets its header and joins the track list as an ordinary track.
//
// The record and monitor targets run on the devices' IO threads and do a fixed amount of work
// there: no disk, no locks, no widgets. Blocks go to the writer thread and to the monitor
// through wait-free rings; the duration and the meters reach the widgets through a short
// timer on the main thread that reads what the IO thread published.
#pragma once

#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audiodevice/mt_core_audio_device.h"
#include "audiodevice/spsc_ring.h"
#include "documents/audio_win_ctlr.h"
#include "documents/live_audio_recording.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace quillion {

// One row of cells, each showing the on or the off image.
class LevelMeter final : public QWidget {
 public:
  LevelMeter(int columns, QWidget* parent);
  int numberOfColumns() const { return columns_; }
  void setImages(const QPixmap& on, const QPixmap& off);
  void setLitCells(int lit);
  int litCells() const { return lit_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int columns_;
  int lit_ = 0;
  QPixmap on_, off_;
};

// The recording panel.
struct RecordingPanel {
  QWidget* m_scrollView = nullptr;
  QComboBox* m_inputDeviceMenu = nullptr;  // item data: the device identifier
  // Shown instead of silence while no input device is listed.
  QLabel* m_noInputDeviceField = nullptr;
  QPushButton* m_startRecord = nullptr;
  QCheckBox* m_speaker = nullptr;
  QSlider* m_volSlider = nullptr;  // gain in decibels
  QLabel* m_curDuration = nullptr;
  LevelMeter* m_leftBar = nullptr;
  LevelMeter* m_rightBar = nullptr;
};

class LiveAudioWinCtlr final : public AudioWinCtlr, public MTCoreAudioDeviceDelegate {
  Q_OBJECT

 public:
  static constexpr int kMeterColumns = 20;
  static constexpr int kCapacityExceeded = -1;
  static constexpr int kDeviceDisappeared = -2;
  // The take's file could not be written for another reason than room: its own alert says
  // which step failed and why.
  static constexpr int kWriteFailed = -3;

  explicit LiveAudioWinCtlr(const LayoutKind& kind);
  ~LiveAudioWinCtlr() override;

  RecordingPanel* recordingPanel() const { return panel_.get(); }
  bool initAudioDeviceAndGUI();
  void refreshInputDeviceMenu();
  void LA_AudioDeviceChanged() { refreshInputDeviceMenu(); }
  // A device chosen in the menu by hand: it is chosen again whenever it is listed again (a
  // device unplugged and plugged back), until another is chosen.
  void LA_chooseInputDevice(int index);
  // The record button: stops a recording, else starts one.
  void LA_doStartRecord();
  void LA_doStopRecord();
  // Finishes the file of a stopped take on a worker; the take joins the track list once its
  // file is whole, when anything was `heard`.
  void finishTake(std::unique_ptr<live::RecordingWriter> writer, const QString& path, bool heard);
  // A take whose file could not be finished: said with the step that failed and why, and
  // where its file was left, once the window shows no other sheet.
  // `keptPastQuit` false: the file stays in this process's temporary folder, which the quit
  // removes, and the alert says so.
  void tellTakeNotFinished(const live::WriteFailure& failure, const QString& path,
                           bool keptPastQuit);
  // The words held back while another sheet was up (why the recording ended, takes not
  // finished), one alert at a time.
  void tellWordsHeldBack() override;
  void tellUntoldWords();
  void LA_doAdjustVolume();
  void LA_doToggleSpeaker(bool on);
  void checkToStopRecording();
  // The stop a failed writer asks for: no room is told as the disc's room running out; any
  // other failure only by the take's own alert, with the system's reason.
  static int writerStopCode(const live::RecordingWriter& writer);
  // Says why a recording ended by itself; false while another sheet (a close's question) is
  // up, when it is said once that question has gone or in that sheet's place at a quit or a
  // close. `didEnd` runs once it has been read; without it, the takes held back are told.
  bool displayErrorSheet(int code, std::function<void(int)> didEnd = {});
  void updateDurationString(std::uint32_t frames);
  void updateLightswithLeftRight(std::int16_t left, std::int16_t right);
  void BSstartDiscBurn(int senderTag) override;
  void ASalertOk() override;
  // A recording device that stops working, even one still listed, ends the recording.
  void audioDeviceDidDie(MTCoreAudioDevice& device) override;
  void windowWillClose() override;
  // A recording that ended by itself while a quit or a close asked says why, once the question
  // has gone with it.
  void quitOrCloseGivenUp() override;

  bool isRecording() const { return m_stopTimer.isRunning(); }
  // Takes stopped whose files are still being finished off the window.
  int takesFinishing() const { return takesFinishing_; }
  // The calls each take's file is written and finished with from the next take on.
  void setTakeFileCalls(live::FileCalls calls) { takeFileCalls_ = calls; }
  int forceQuit() const { return m_forceQuit.load(); }
  std::uint32_t maxSecondsForCurrent() const { return m_maxSecondsForCurrent.load(); }
  std::uint32_t curSeconds() const { return m_curSeconds.load(); }
  std::uint32_t recordedFrames() const { return m_curRecordedSamples.load(); }
  QString currentTempFilePath() const { return m_curTempFilePath; }
  MTCoreAudioDevice* outputDevice() const { return outputDevice_.get(); }
  // The images by name ("la_indicator_on", "startRecord_off", …).
  static QPixmap liveAudioImage(const QString& name);

 protected:
  std::unique_ptr<QMainWindow> makeWindow() override;
  void windowDidLoad() override;
  // A recording is a run: a quit or a close asks before it stops it, and what was recorded
  // joins the layout before the document is asked to close.
  bool runUnderWay() const override;
  // A take stopped but still being finished: nothing records, and nothing is left to stop.
  bool runEndsByItself() const override;
  // A held word that waited behind the sheets put away shows (a take's that it could not be
  // finished, the only word of where it was kept, or why the recording ended); one that is up
  // stays, as every word held back does (wordUp_).
  void endSheetsForQuit() override;
  void cancelRun() override;
  RunKind runKind() const override;
  QString runDriveName() override;

 private:
  void buildRecordingPanel(QMainWindow* window);
  void showRecordImages(bool recording);
  void refuseStart();
  void startOutputDevice();
  void stopOutputDevice();
  // On the main thread, while recording: the duration and the meters as last published.
  void showProgress();
  audio::OSStatus recordIO(const audio::AudioBufferList& input);
  audio::OSStatus playbackIO(audio::AudioBufferList& output);

  std::unique_ptr<RecordingPanel> panel_;
  bool m_awoke = false;
  std::string chosenInputUID_;  // the device last chosen by hand; empty before
  std::unique_ptr<MTCoreAudioDevice> inputDevice_;
  std::unique_ptr<MTCoreAudioDevice> outputDevice_;
  std::atomic<double> adjustLeft_{1.0}, adjustRight_{1.0};
  QPixmap onIndicator_, offIndicator_;
  QPixmap m_stopRecordOffImg, m_stopRecordOnImg, m_startRecordOffImg, m_startRecordOnImg;

  // IO thread only.
  std::uint64_t last_write = 0;
  live::RecordBlock block_;
  std::array<float, live::kBlockFrames * 2> buf_{};
  // From the record target to the monitor target: four blocks at most.
  SpscRing<float> monitorRing_{live::kBlockFrames * 2 * 4};
  // Published by the IO thread, read on the main thread.
  std::atomic<std::uint32_t> m_curRecordedSamples{0};
  std::atomic<std::uint32_t> m_curSeconds{0};
  std::atomic<std::uint32_t> m_maxSecondsForCurrent{0};
  std::atomic<int> m_forceQuit{0};
  std::atomic<bool> monitoring_{false};
  std::atomic<std::uint64_t> meterUpdates_{0};
  std::atomic<std::int16_t> peakLeft_{0}, peakRight_{0};
  std::uint64_t meterUpdatesShown_ = 0;
  std::uint32_t secondsShown_ = 0;

  int untoldStop_ = 0;  // why the last recording ended, while it could not be said
  // What a recording stopped for room is told: how long the layout or the take may be, and
  // what sets that limit (the disc in the drive, a CD's usual room, the disk of the file).
  QString roomWords_;
  // The CD frames the layout may hold: the blank CD's in the chosen drive, else a CD's usual
  // room; `roomWords_` set to say which, for `totalFrames` of sound in all.
  std::int64_t discFramesForLayout();
  void sayDiscRoom(std::int64_t totalFrames);
  std::uint32_t discDrive_ = 0;  // the drive whose blank CD gave the room, else 0
  QStringList untoldTakes_;  // takes not finished, while another sheet was up
  live::FileCalls takeFileCalls_;
  std::unique_ptr<live::RecordingWriter> writer_;
  int takesFinishing_ = 0;
  QString m_curTempFilePath;
  RepeatingTimer m_stopTimer;
  RepeatingTimer displayTimer_;
};

}  // namespace quillion
