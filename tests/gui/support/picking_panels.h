// SPDX-License-Identifier: GPL-2.0-or-later
// The folder panel of a person who picks an item of the panel's type pop-up, then the folder:
// it remembers what it was asked and ends at once with OK. The save panel of such a person is
// the scripted one (scripted_save_panel.h) with its `popUpItem` and `path`.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "framework/open_panel.h"

namespace quillion::test {

class PickingFolderPanel final : public OpenPanel {
 public:
  bool beginSheet(SheetHost&, const OpenPanelRequest& request,
                  std::function<void(int, const QStringList&)> didEnd) override {
    asked.push_back(request);
    if (request.typePopUp.action) request.typePopUp.action(item);
    didEnd(kOK, {folder});
    return true;
  }
  std::vector<OpenPanelRequest> asked;
  int item = 0;
  QString folder;
};

}  // namespace quillion::test
