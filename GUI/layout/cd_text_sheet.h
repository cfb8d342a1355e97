// SPDX-License-Identifier: GPL-2.0-or-later
// The CD-Text sheet of an audio layout: a disc tab and a track tab with the five texts each,
// buttons that step to the next or previous track, buttons that copy one text to every track,
// OK and Cancel. Stepping, switching tabs and OK store the tab being left into the model's
// records; Cancel stores nothing more.
#pragma once

#include <QObject>
#include <array>
#include <functional>
#include <memory>

#include "layout/layout_file_io.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace quillion {

class AudioLayoutCtlr;
class SheetHost;

class CdTextSheet : public QObject {
  Q_OBJECT

 public:
  enum Tab { kDiscTab = 0, kTrackTab = 1 };
  enum Field { kTitle = 0, kPerformer, kSongwriter, kComposer, kArranger, kFieldCount };

  CdTextSheet(QWidget* window, AudioLayoutCtlr& model);
  ~CdTextSheet() override;

  // Opens the sheet on `row`'s track, or on the disc when `row` is -1. `ended` runs when it
  // closes (with the row the track tab showed last), for the window to refresh itself.
  bool open(SheetHost& host, int row, std::function<void(int lastRow)> ended = {});

  void CDTstoreCDText(Tab tab);
  void CDTapplyCDText();
  void CDTcancelCDText();
  void CDTnextTrack();
  void CDTpreviousTrack();
  void CDTapplyToAll(Field field);
  void selectTab(Tab tab);

  QDialog* dialog() const { return dialog_.get(); }
  QTabWidget* CDTTabView = nullptr;
  std::array<QLineEdit*, kFieldCount> discFields{};
  std::array<QLineEdit*, kFieldCount> trackFields{};
  std::array<QPushButton*, kFieldCount> applyButtons{};
  QLabel* CDTTrackLocationField = nullptr;
  QPushButton* CDTOKButton = nullptr;
  QPushButton* CDTCancelButton = nullptr;
  QPushButton* CDTNextTrackButton = nullptr;
  QPushButton* CDTPreviousTrackButton = nullptr;
  int lastTrack() const { return lastTrack_; }

 private:
  void fillTrackTab(int row);
  void fillDiscTab();
  void tabChanged(int index);
  void close();
  static CdTextFields textsOf(const std::array<QLineEdit*, kFieldCount>& fields);

  AudioLayoutCtlr& model_;
  std::unique_ptr<QDialog> dialog_;
  SheetHost* host_ = nullptr;
  std::function<void(int)> ended_;
  int lastTrack_ = -1;
  Tab shown_ = kDiscTab;
  bool switching_ = false;
};

}  // namespace quillion
