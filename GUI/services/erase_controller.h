// SPDX-License-Identifier: GPL-2.0-or-later
// The erase dialog: one shared panel of the application where the user picks a recorder and a
// quick or full erase, and sees what disc the recorder holds. Starting hands the work to a new
// erase run (EraseMainController), which shows its own progress window and reports the end;
// the dialog only follows the drive's status, so a drive being erased reads "Drive Busy" here
// like in every other window.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <memory>

#include "services/chosen_drive.h"
#include "services/erase_main_controller.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

namespace quillion {

class DeviceListManager;

class EraseController : public QObject {
  Q_OBJECT

 public:
  explicit EraseController(DeviceListManager* devices, QObject* parent = nullptr);
  ~EraseController() override;  // runs still going are stopped with it

  // Refills the drive pop-up from the device list and shows the chosen drive's disc.
  void deviceListDidChange();
  // Shows the chosen drive's state again (its status or its disc changed).
  void sourceDriveStatusChange();
  // A non-zero reference becomes the chosen drive; 0 is ignored (answers false).
  bool setDeviceRef(std::uint32_t ref);
  std::uint32_t deviceRef() const { return deviceRef_; }
  // The pop-up's action: the drive at the selected item becomes the chosen one.
  void updateSourceDrive();
  // The quick/full choice's action.
  void setEraseMode();
  bool quickErase() const { return quickErase_; }
  // Hands the chosen drive to a new erase run and hides the dialog. False when no run began
  // (a busy drive, or the run's refusal is then on show); a run that began may still refuse
  // the disc once the drive has answered its worker.
  bool startErase();
  void cancelDialog();
  // Closes an open tray, or unmounts and ejects the disc.
  void ejectDisc();

  // Shows the dialog with the chosen drive.
  void showWindow();
  QWidget* window();

  // The run started last; null before the first or once it has been acknowledged.
  EraseMainController* eraseMainController() const { return eraseMainController_; }

  QComboBox* srcDrivePopUpButton() const { return srcDrivePopUpButton_; }
  QRadioButton* quickSwitch() const { return quick_; }
  QRadioButton* fullSwitch() const { return full_; }
  QPushButton* startEraseButton() const { return startEraseButton_; }
  QPushButton* cancelDialogButton() const { return cancelDialogButton_; }
  QPushButton* ejectButton() const { return ejectButton_; }
  QLabel* discStatusField() const { return discStatusField_; }

 private:
  void build();
  void setupDiscStatusField();
  // `deviceRef_` becomes the drive followed.
  void chooseListed();
  // Runs that ended with an error nobody will acknowledge any more are let go.
  void dropFinishedRuns();

  QPointer<DeviceListManager> devices_;
  std::uint32_t deviceRef_ = 0;
  // The drive chosen stays chosen while it is unplugged, and is chosen again when it comes
  // back: the dialog never offers to erase a drive the user did not pick.
  ChosenDrive chosen_;
  bool quickErase_ = true;
  QPointer<EraseMainController> eraseMainController_;

  std::unique_ptr<QWidget> window_;
  QComboBox* srcDrivePopUpButton_ = nullptr;
  QRadioButton* quick_ = nullptr;
  QRadioButton* full_ = nullptr;
  QPushButton* startEraseButton_ = nullptr;
  QPushButton* cancelDialogButton_ = nullptr;
  QPushButton* ejectButton_ = nullptr;
  QLabel* discStatusField_ = nullptr;
};

}  // namespace quillion
