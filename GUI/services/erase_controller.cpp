// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/erase_controller.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "framework/screen_placement.h"
#include "framework/sheet_host.h"
#include "quillion/drive_ref.h"
#include "services/device_list_manager.h"
#include "services/erase_main_controller.h"
#include "services/error_manager.h"
#include "services/notification_names.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

// Looks the key up as a GUI message; the key must be Latin-1 text, since it is read with
// fromLatin1.
QString eraseText(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

}  // namespace

// The widgets are built before any observer is set up, because every handler below reads the
// pop-up, the buttons or the status field.
EraseController::EraseController(DeviceListManager* devices, QObject* parent)
    : QObject(parent), devices_(devices) {
  build();
  NotificationCenter& center = NotificationCenter::instance();
  center.observe(this, QString::fromLatin1(VUK_DeviceListUpdated), NotificationCenter::AnySender,
                 [this](const Notification&) { deviceListDidChange(); });
  // A drive's status change and an update of its information lead to the same step: the status
  // field and buttons are worked out again for the chosen drive.
  for (const char* name : {VUK_DeviceStatusChangedNotification, VUK_DriveInfoUpdated})
    center.observe(this, QString::fromLatin1(name), NotificationCenter::AnySender,
                   [this](const Notification&) { sourceDriveStatusChange(); });
  // Fills the pop-up once at start, so the dialog has a chosen drive before any notification
  // arrives.
  deviceListDidChange();
}

EraseController::~EraseController() {
  // Unregisters every observer of this object, so that no later notification calls a handler on a
  // destroyed controller.
  NotificationCenter::instance().remove(this);
  // The runs are children of this object: each stops its timer and its job as it goes.
}

QWidget* EraseController::window() { return window_.get(); }

void EraseController::showWindow() {
  // The drive may have changed while the window was hidden, so its state is read again before the
  // window shows.
  sourceDriveStatusChange();
  showOnScreen(window_.get());
}

void EraseController::build() {
  window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
  window_->setObjectName(QStringLiteral("EraseDialog"));
  window_->setWindowTitle(eraseText("Erase Disc"));
  auto* layout = new QVBoxLayout(window_.get());
  srcDrivePopUpButton_ = new QComboBox(window_.get());
  srcDrivePopUpButton_->setObjectName(QStringLiteral("srcDrivePopUpButton"));
  quick_ = new QRadioButton(eraseText("Quick Erase"), window_.get());
  quick_->setObjectName(QStringLiteral("quickEraseCell"));
  full_ = new QRadioButton(eraseText("Full Erase"), window_.get());
  full_->setObjectName(QStringLiteral("fullEraseCell"));
  // The two cells start from quickErase_, which is true by default, so a new dialog offers a quick
  // erase.
  quick_->setChecked(quickErase_);
  full_->setChecked(!quickErase_);
  discStatusField_ = new QLabel(window_.get());
  discStatusField_->setObjectName(QStringLiteral("discStatusField"));
  startEraseButton_ = new QPushButton(eraseText("Erase"), window_.get());
  startEraseButton_->setObjectName(QStringLiteral("startEraseButton"));
  startEraseButton_->setDefault(true);
  cancelDialogButton_ = new QPushButton(eraseText("Cancel"), window_.get());
  cancelDialogButton_->setObjectName(QStringLiteral("cancelDialogButton"));
  ejectButton_ = new QPushButton(eraseText("Eject"), window_.get());
  ejectButton_->setObjectName(QStringLiteral("ejectButton"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ejectButton_);
  buttons->addStretch();
  buttons->addWidget(cancelDialogButton_);
  buttons->addWidget(startEraseButton_);
  for (QWidget* w : {static_cast<QWidget*>(srcDrivePopUpButton_), static_cast<QWidget*>(quick_),
                     static_cast<QWidget*>(full_), static_cast<QWidget*>(discStatusField_)})
    layout->addWidget(w);
  layout->addLayout(buttons);
  // activated is sent only when the user picks an item, not when setCurrentIndex or a refill
  // changes it, so the refills below do not re-enter updateSourceDrive.
  connect(srcDrivePopUpButton_, &QComboBox::activated, this, [this] { updateSourceDrive(); });
  // One choice of two cells: the quick cell is tagged 1.
  auto* mode = new QButtonGroup(window_.get());
  mode->addButton(quick_, 1);
  mode->addButton(full_, 0);
  // idToggled is sent for both the cell turned off and the cell turned on, so setEraseMode may run
  // twice per click; it only reads quick_, which gives the same result each time.
  connect(mode, &QButtonGroup::idToggled, this, [this] { setEraseMode(); });
  connect(startEraseButton_, &QPushButton::clicked, this, [this] { (void)startErase(); });
  connect(cancelDialogButton_, &QPushButton::clicked, this, [this] { cancelDialog(); });
  connect(ejectButton_, &QPushButton::clicked, this, [this] { ejectDisc(); });
}

void EraseController::deviceListDidChange() {
  // clear() loses the current item, so the chosen ref is kept first. For example, with recorders
  // ref 5 and ref 9 and remembered 9, findData returns 1 and 9 stays chosen; if 9 is no longer
  // listed, the first item, ref 5, stays current.
  const std::uint32_t remembered = deviceRef_;
  srcDrivePopUpButton_->clear();
  const DeviceListManager* list = devices_.data();
  if (!list) return setupDiscStatusField();
  for (const int i : list->drivesOfList(DriveList::kRecorders))
    srcDrivePopUpButton_->addItem(list->titleOfDriveByIndex(i, true),
                                  QVariant::fromValue(list->getDeviceRefByIndex(i)));
  const ChosenDrive::Change change = chosen_.follow(*list);
  // A chosen drive that has been unplugged gets its own item at the end and stays selected, so no
  // other recorder is silently picked in its place.
  if (chosen_.isGone()) {
    srcDrivePopUpButton_->addItem(cfmt(Msg::gui(QStringLiteral("Drive Gone Item")), chosen_.name()),
                                  QVariant::fromValue(chosen_.ref()));
    srcDrivePopUpButton_->setCurrentIndex(srcDrivePopUpButton_->count() - 1);
  } else if (const std::uint32_t again =
                 change == ChosenDrive::Change::kBack ? chosen_.ref() : remembered;
             isRealDriveRef(again)) {
    const int at = srcDrivePopUpButton_->findData(QVariant::fromValue(again));
    if (at >= 0) srcDrivePopUpButton_->setCurrentIndex(at);
  }
  // With no recorder listed, deviceRef_ keeps its previous value instead of becoming 0.
  if (srcDrivePopUpButton_->count() > 0)
    deviceRef_ = srcDrivePopUpButton_->currentData().value<std::uint32_t>();
  chosen_.choose(deviceRef_, *list);
  setupDiscStatusField();
}

void EraseController::sourceDriveStatusChange() { setupDiscStatusField(); }

bool EraseController::setDeviceRef(std::uint32_t ref) {
  // 0 never becomes the chosen drive. Another ref is accepted even if it is not in the pop-up; in
  // that case setupDiscStatusField simply selects nothing.
  if (ref == 0) return false;
  deviceRef_ = ref;
  chooseListed();
  setupDiscStatusField();
  return true;
}

void EraseController::updateSourceDrive() {
  if (srcDrivePopUpButton_->currentIndex() >= 0)
    deviceRef_ = srcDrivePopUpButton_->currentData().value<std::uint32_t>();
  chooseListed();
  setupDiscStatusField();
}

void EraseController::chooseListed() {
  // The ref of an unplugged drive is taken before choose() runs, because choose() can clear the
  // gone state.
  if (!devices_) return;
  const std::uint32_t gone = chosen_.isGone() ? chosen_.ref() : 0;
  chosen_.choose(deviceRef_, *devices_);
  // Another drive chosen: the one that went away is offered no longer.
  if (gone != 0 && !chosen_.isGone()) {
    // The pop-up's signals are held while the stale item is removed.
    const QSignalBlocker block(srcDrivePopUpButton_);
    if (const int at = srcDrivePopUpButton_->findData(QVariant::fromValue(gone)); at >= 0)
      srcDrivePopUpButton_->removeItem(at);
  }
}

void EraseController::setEraseMode() {
  quickErase_ = quick_->isChecked();
}

void EraseController::setupDiscStatusField() {
  const int at = srcDrivePopUpButton_->findData(QVariant::fromValue(deviceRef_));
  if (at >= 0) srcDrivePopUpButton_->setCurrentIndex(at);
  // A ready drive can hand its disc out; only a rewritable disc in it can be erased.
  if (chosen_.isGone() && chosen_.ref() == deviceRef_) {
    ejectButton_->setEnabled(false);
    startEraseButton_->setEnabled(false);
    discStatusField_->setText(Msg::gui(QStringLiteral("Drive Not Connected")));
    return;
  }
  // Each flag needs the one before it. For example, a ready drive holding a disc that is not
  // rewritable enables Eject, disables Erase and reads "Disc Is Not Rewritable Disc".
  const bool known = devices_ && isRealDriveRef(deviceRef_);
  const bool ready = known && devices_->statusOfDevice(deviceRef_) == kDriveReady;
  const bool discIn = ready && devices_->DDI_getDiscTypeEnum(deviceRef_) != 0;
  const bool rewritable = discIn && devices_->DDI_getRewritable(deviceRef_) != 0;
  ejectButton_->setEnabled(ready);
  startEraseButton_->setEnabled(rewritable);
  if (known && !ready)
    discStatusField_->setText(eraseText("Drive Busy"));
  else if (!discIn && devices_->DDI_isBecomingReady(deviceRef_))
    discStatusField_->setText(eraseText("Becoming Ready"));  // its disc answers later
  else if (!discIn && devices_->DDI_isDiscUnread(deviceRef_))
    discStatusField_->setText(eraseText("Reading Disc"));  // not empty before it is read
  else if (!discIn)
    discStatusField_->setText(eraseText("No Disc"));
  else if (rewritable)
    discStatusField_->setText(
        cfmt(QStringLiteral("%@ %@ (%@ %@)"), eraseText("Disc Is"), eraseText("Rewritable Disc"),
             ZEBUtils::bytesToString(devices_->DDI_getFreeSpace(deviceRef_)), eraseText("Free")));
  else
    discStatusField_->setText(
        cfmt(QStringLiteral("%@ %@"), eraseText("Disc Is"), eraseText("Not Rewritable Disc")));
}

void EraseController::dropFinishedRuns() {
  // Only direct children are looked at. The latest run, a run still going and a run whose sheet is
  // still open are all kept.
  for (EraseMainController* run : findChildren<EraseMainController*>(Qt::FindDirectChildrenOnly))
    if (run != eraseMainController_ && !run->isRunning() && !run->sheets().hasAttachedSheet())
      run->deleteLater();
}

bool EraseController::startErase() {
  // The button is off for a drive that is busy; nothing else may send it BLANK either.
  if (!devices_ || !isRealDriveRef(deviceRef_) || chosen_.isGone() ||
      devices_->statusOfDevice(deviceRef_) != kDriveReady)
    return false;
  dropFinishedRuns();
  // The run is a child of this controller, so it is deleted with it if it has not released itself
  // before.
  auto* run = new EraseMainController(devices_, this);
  // The run lets itself go once the user has acknowledged its end.
  run->onReleased = [run] { run->deleteLater(); };
  eraseMainController_ = run;
  // The dialog is hidden before the run starts. The run's refusal shows the dialog again to place
  // its sheet on it.
  window_->hide();
  // A refusal, now or once the drive has answered, is a sheet on this dialog, which the run
  // shows again for it.
  return run->startErase(deviceRef_, quickErase_, window_.get());
}

void EraseController::cancelDialog() { window_->hide(); }

void EraseController::ejectDisc() {
  // Eject is skipped without a real drive or a device list.
  if (!isRealDriveRef(deviceRef_) || !devices_) return;
  devices_->ejectOrLoad(deviceRef_, this, [this](const ZEBUtils::TrayMove& moved) {
    // The status field is refreshed whether the tray moved or not, so the buttons follow the
    // drive's new state.
    sourceDriveStatusChange();
    if (moved.status == kNoErr) return;
    // The disc stayed where it was: the drive's words say why, on the dialog.
    SheetHost host(window_.get());
    ErrorManager::displayError(moved.status, host, moved.sense);
  });
}

}  // namespace quillion
