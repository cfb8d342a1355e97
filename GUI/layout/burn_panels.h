// SPDX-License-Identifier: GPL-2.0-or-later
// The drive bar and the burn sheets of a layout window, built in code. A window holds each
// panel only when its kind has it; every field names the control it holds, so the window's
// code reads like the sheet it drives.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "framework/eliding_label.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QWidget;

namespace quillion {

class BurnCustomProgress;
class Defaults;

struct DriveBar {
  QWidget* box = nullptr;
  QComboBox* layoutDstDriveButton = nullptr;
  QLabel* layoutDeviceInterfaceImage = nullptr;
  QLabel* layoutDeviceStatusField = nullptr;
  ElidingLabel* layoutDiscTypeField = nullptr;
  // Shown while the layout needs more room than the disc in the destination has free, or,
  // spanned, how many such discs it takes.
  QLabel* layoutCapacityField = nullptr;
  QPushButton* layoutEjectButton = nullptr;
  QPushButton* layoutEraseButton = nullptr;
  QPushButton* layoutBurnOptionsButton = nullptr;
  QPushButton* layoutChangeImageButton = nullptr;

  static std::unique_ptr<DriveBar> build(QWidget* parent);
  // Shows `text` on the capacity line: a problem in the capacity error's red, information in
  // the window's own text colour.
  enum class Capacity { kProblem, kInformation };
  void showCapacity(const QString& text, Capacity kind);
};

struct BurnOptionsSheet {
  std::unique_ptr<QDialog> dialog;
  QCheckBox* BSsmartSwitch = nullptr;
  QCheckBox* BSsimulateSwitch = nullptr;
  // Shown above the switches whenever the burn will only be simulated.
  QLabel* BSsimulateNotice = nullptr;
  QCheckBox* BSbufferUnderrunSwitch = nullptr;
  QCheckBox* BSsaoSwitch = nullptr;
  // Shown below the switch when it was ticked again for a blank disc the user had it
  // unticked for.
  QLabel* BSsaoNotice = nullptr;
  QCheckBox* BScdTextSwitch = nullptr;
  // Shown below the switch while a layout with CD-Text is to be written track at once.
  QLabel* BScdTextNotice = nullptr;
  // Shown at the top while the burn log cannot be written: this burn keeps no log.
  QLabel* BSlogNotice = nullptr;
  // Shown above the switches while the layout has something to say about the disc this burn
  // writes (the window sets its text).
  QLabel* BSlayoutNotice = nullptr;
  QCheckBox* BSverifyDataSwitch = nullptr;
  QCheckBox* BSrecommendedSwitch = nullptr;
  QSlider* BSspeedSlider = nullptr;
  QLabel* BSminSpeedField = nullptr;
  QLabel* BSmaxSpeedField = nullptr;
  QLabel* BScurSpeedField = nullptr;
  QPushButton* BSburnDiscButton = nullptr;  // tag 1: write and close the disc
  QPushButton* BSburnSessionButton = nullptr;
  QPushButton* BScancelBurnOptionsButton = nullptr;

  static std::unique_ptr<BurnOptionsSheet> build(QWidget* parent);
};

struct ProgressSheet {
  std::unique_ptr<QDialog> dialog;
  BurnCustomProgress* PSburnProgBar = nullptr;
  QLabel* PSburnDstDriveField = nullptr;
  QLabel* PSburnModeField = nullptr;
  QLabel* PSburnSpeedField = nullptr;
  QLabel* PSburnTimeLapsedField = nullptr;
  QLabel* PSappCacheSizeField = nullptr;
  QLabel* PSrecorderCacheSizeField = nullptr;
  QProgressBar* PSrecorderCacheProgBar = nullptr;
  QProgressBar* PSappCacheProgBar = nullptr;
  QPushButton* PSburnProgressCancelButton = nullptr;

  static std::unique_ptr<ProgressSheet> build(QWidget* parent, Defaults& defaults);
};

struct ResultSheet {
  std::unique_ptr<QDialog> dialog;
  QLabel* ASMsgField = nullptr;
  QLabel* ASErrorTitleField = nullptr;
  QLabel* ASErrorMsgField = nullptr;
  // Holds the message: a long one scrolls within the room the screen leaves.
  QScrollArea* ASErrorMsgScroll = nullptr;
  QProgressBar* verifyProgress = nullptr;
  QPushButton* verifyCancelButton = nullptr;
  QPushButton* ASOkButton = nullptr;
  QPushButton* ASLabelSoftwareButton = nullptr;
  // Shown only while a copy's temporary image can still be kept.
  QPushButton* ASSaveImageButton = nullptr;

  static std::unique_ptr<ResultSheet> build(QWidget* parent);
  // Sizes the sheet to its texts, up to the room on its window's screen, and puts it over its
  // window. Called whenever its texts change.
  void fitToText();
};

// The sheet that asks for a blank disc.
struct WaitSheet {
  std::unique_ptr<QDialog> dialog;
  QLabel* PSWaitTextField = nullptr;
  QPushButton* PSWaitOKButton = nullptr;
  QPushButton* PSWaitCancelButton = nullptr;

  static std::unique_ptr<WaitSheet> build(QWidget* parent);
};

}  // namespace quillion
