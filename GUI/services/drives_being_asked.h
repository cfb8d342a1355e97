// SPDX-License-Identifier: GPL-2.0-or-later
// The drives found and not listed yet (being described, or asked what they write), shown in a
// pop-up of drives after its own items: greyed out, with no reference behind them, so that a
// user looking for a drive slow to answer sees it is there and coming.
#pragma once

class QComboBox;

namespace quillion {

class DeviceListManager;

void addDrivesBeingAsked(QComboBox& popup, const DeviceListManager& list, bool withInterface);

}  // namespace quillion
