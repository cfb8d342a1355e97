// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/drives_being_asked.h"

#include <QComboBox>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QString>
#include <QStringList>

#include "services/device_list_manager.h"

namespace quillion {

void addDrivesBeingAsked(QComboBox& popup, const DeviceListManager& list, bool withInterface) {
  auto* items = qobject_cast<QStandardItemModel*>(popup.model());
  for (const QString& title : list.titlesOfDrivesBeingAsked(withInterface)) {
    popup.addItem(title);
    // Not to be chosen: the drive cannot be used before it is listed.
    if (items) items->item(popup.count() - 1)->setEnabled(false);
  }
}

}  // namespace quillion
