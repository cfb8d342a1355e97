// SPDX-License-Identifier: GPL-2.0-or-later
#include "documents/cd_extra_win_ctlr.h"

namespace quillion {

QString CDExtraWinCtlr::dataPaneIdentifier() const {
  return QStringLiteral("2");
}

QString CDExtraWinCtlr::audioPaneIdentifier() const {
  return QStringLiteral("1");
}

void CDExtraWinCtlr::selectFirstPane() {
  // The audio pane, first of the two, stands as the tab view shows it.
}

}  // namespace quillion
