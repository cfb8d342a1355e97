// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/device_info_controller.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QVariant>

#include "framework/messages.h"
#include "framework/notification_center.h"
#include "services/device_list_manager.h"
#include "services/drives_being_asked.h"
#include "services/notification_names.h"

namespace quillion {

namespace {

// Text for the Yes/No rows, looked up through the GUIMsgs table.
QString yesNoText(bool on) {
  return Msg::gui(on ? QStringLiteral("Yes String") : QStringLiteral("No String"));
}

}  // namespace

// Only these four statuses have a text. Any other status gives an empty string, and
// deviceStatusDidChange then leaves the shown status unchanged.
QString driveStatusText(std::uint16_t status) {
  switch (status) {
    case kDriveReady:
      return Msg::gui(QStringLiteral("Drive Ready"));
    case kDriveErasing:
      return Msg::gui(QStringLiteral("Drive Erasing"));
    case kDriveBurning:
      return Msg::gui(QStringLiteral("Drive Burning"));
    case kDriveBusy:
      return Msg::gui(QStringLiteral("Drive Busy"));
    default:
      return {};
  }
}

// Items follow the order drivesOfList gives, and addDrivesBeingAsked then appends its own items.
// Each item's data holds its drive reference, so findData can locate `keep`. When `keep` is 0 or
// no longer listed, the choice stays where clearing and refilling left it: the first item, or none
// when the pop-up is empty.
void fillRecorderPopUp(QComboBox& popup, const DeviceListManager& devices, std::uint32_t keep,
                       bool withInterface, DriveList list) {
  popup.clear();
  for (const int i : devices.drivesOfList(list))
    popup.addItem(devices.titleOfDriveByIndex(i, withInterface),
                  QVariant::fromValue(devices.getDeviceRefByIndex(i)));
  addDrivesBeingAsked(popup, devices, withInterface);
  if (keep != 0) {
    if (const int at = popup.findData(QVariant::fromValue(keep)); at >= 0)
      popup.setCurrentIndex(at);
  }
}

std::uint32_t recorderOfPopUpItem(QComboBox& popup, int index) {
  // An index of -1, as an empty pop-up reports, gives drive 0 and leaves the selection alone.
  if (index < 0 || index >= popup.count()) return 0;
  popup.setCurrentIndex(index);
  return popup.itemData(index).value<std::uint32_t>();
}

// These stay untranslated and in this order: setupDeviceInfoFields pairs keys[i] with values[i],
// and valueForKey matches against these exact texts.
QStringList DeviceInfoController::rowKeys() {
  return {"Model Name",
          "Interface",
          "Firmware Version",
          "Cache Size",
          "Buffer Underrun Protection",
          "Overburn Support",
          "CD-R Speed",
          "CD-RW Speed",
          "DVD-/+R Speed",
          "DVD-/+RW Speed",
          "BD-R/RE Support"};
}

DeviceInfoController::DeviceInfoController(DeviceListManager& devices,
                                           std::uint32_t databaseVersion, QWidget* parent)
    : QWidget(parent, Qt::Window), devices_(devices), bdbVersion_(databaseVersion) {
  setWindowTitle(Msg::gui(QStringLiteral("Drive Information")));
  drives_ = new QComboBox(this);
  status_ = new QLabel(this);
  version_ = new QLabel(QString::number(bdbVersion_), this);
  dds_ = new QLabel(this);
  rows_ = new QStandardItemModel(0, 2, this);
  rows_->setHorizontalHeaderLabels(
      {Msg::gui(QStringLiteral("DeviceInfo")), Msg::gui(QStringLiteral("Supported"))});
  table_ = new QTableView(this);
  table_->setModel(rows_);
  // The table only displays values. Rows cannot be selected, edited or focused.
  table_->setSelectionMode(QAbstractItemView::NoSelection);  // rows are never selected
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setFocusPolicy(Qt::NoFocus);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  close_ = new QPushButton(Msg::gui(QStringLiteral("Close")), this);
  // Close only hides the window, so the panel and its observers live on and it can be shown again.
  connect(close_, &QPushButton::clicked, this, &QWidget::hide);

  auto* form = new QFormLayout;
  form->addRow(Msg::gui(QStringLiteral("Drive:")), drives_);
  form->addRow(Msg::gui(QStringLiteral("Status:")), status_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(table_);
  auto* footer = new QFormLayout;
  footer->addRow(Msg::gui(QStringLiteral("Drive Database Version:")), version_);
  footer->addRow(Msg::gui(QStringLiteral("Speeds From Drive:")), dds_);
  layout->addLayout(footer);
  layout->addWidget(close_, 0, Qt::AlignRight);
  resize(460, 420);

  // activated fires only on a user's choice, not on setCurrentIndex. Refilling the pop-up
  // therefore does not come back here, and deviceListDidChange calls chooseDrive itself.
  connect(drives_, &QComboBox::activated, this, [this](int index) { chooseDrive(index); });
  auto& center = NotificationCenter::instance();
  // Both observers accept any sender. A list update refills the pop-up, while a status change only
  // rewrites the status line.
  center.observe(this, QString::fromLatin1(VUK_DeviceListUpdated), NotificationCenter::AnySender,
                 [this](const Notification&) { deviceListDidChange(); });
  center.observe(this, QString::fromLatin1(VUK_DeviceStatusChangedNotification),
                 NotificationCenter::AnySender,
                 [this](const Notification&) { deviceStatusDidChange(); });
  // Filled once now so the panel shows the current drives before any notification arrives.
  deviceListDidChange();
}

void DeviceInfoController::setCurrentBDBVersion(std::uint32_t version) {
  bdbVersion_ = version;
  version_->setText(QString::number(version));
}

void DeviceInfoController::deviceListDidChange() {
  // The drive shown before is chosen again if it is still listed. Its fields are then rebuilt,
  // because its properties may have changed with the list.
  fillRecorderPopUp(*drives_, devices_, deviceRef_, false);
  chooseDrive(drives_->currentIndex());
}

void DeviceInfoController::chooseDrive(int popupIndex) {
  // An empty pop-up gives index -1 and so drive 0. setupDeviceInfoFields then finds no index and
  // shows no rows.
  deviceRef_ = recorderOfPopUpItem(*drives_, popupIndex);
  setupDeviceInfoFields();
}

void DeviceInfoController::deviceStatusDidChange() {
  // The text comes from shownStatusOfDevice, the status meant for display, which is not
  // necessarily the one statusOfDevice reports.
  const QString text = driveStatusText(devices_.shownStatusOfDevice(deviceRef_));
  if (!text.isEmpty()) status_->setText(text);
}

void DeviceInfoController::setupDeviceInfoFields() {
  // An unknown reference, such as 0, gives a negative index, and the panel is then cleared.
  const int index = devices_.getIndexOfDeviceByRef(deviceRef_);
  // The status line is refreshed before the rows are rebuilt.
  deviceStatusDidChange();
  // With no drive the list is empty and the loop below adds no rows. Otherwise there are exactly
  // eleven values, one for each key.
  const QStringList values = index < 0
                                 ? QStringList()
                                 : QStringList{devices_.titleOfDriveByIndex(index, false),
                                               devices_.driveInterface(index),
                                               devices_.driveFirmware(index),
                                               devices_.driveCacheSize(index),
                                               yesNoText(devices_.driveSupportBurnProof(index)),
                                               yesNoText(devices_.driveSupportOverburn(index)),
                                               devices_.driveCDRSpeedString(index),
                                               devices_.driveCDRWSpeedString(index),
                                               devices_.driveDVDRSpeedString(index),
                                               devices_.driveDVDRWSpeedString(index),
                                               yesNoText(devices_.driveSupportBD(index))};
  // Setting the row count to 0 removes every earlier row, so rows never pile up across drive
  // changes.
  rows_->setRowCount(0);
  const QStringList keys = rowKeys();
  for (int row = 0; row < values.size(); ++row) {
    auto* key = new QStandardItem(keys[row]);
    auto* value = new QStandardItem(values[row]);
    value->setForeground(QColor(0x80, 0x40, 0x00));  // brown: a value, not an editable field
    // With only ItemIsEnabled set, neither cell can be selected or edited.
    for (QStandardItem* item : {key, value}) item->setFlags(Qt::ItemIsEnabled);
    rows_->appendRow({key, value});
  }
  // The speeds-from-drive line is blank when no drive is chosen.
  dds_->setText(index < 0 ? QString() : devices_.driveDDSSupportString(index));
}

// This is a linear scan over column 0. It returns an empty string for an unknown key or an empty
// table, for example when no drive is chosen.
QString DeviceInfoController::valueForKey(const QString& key) const {
  for (int row = 0; row < rows_->rowCount(); ++row)
    if (rows_->item(row, 0)->text() == key) return rows_->item(row, 1)->text();
  return {};
}

QString DeviceInfoController::statusText() const {
  return status_->text();
}

QString DeviceInfoController::databaseVersionText() const {
  return version_->text();
}

QString DeviceInfoController::ddsText() const {
  return dds_->text();
}

// The titles come in pop-up order, and they include any items that addDrivesBeingAsked added.
QStringList DeviceInfoController::driveTitles() const {
  QStringList out;
  for (int i = 0; i < drives_->count(); ++i) out << drives_->itemText(i);
  return out;
}

}  // namespace quillion
