// SPDX-License-Identifier: GPL-2.0-or-later
// The window controller of a CD Extra: the mixed-mode window with the audio session first.
// Its audio pane is the first tab and its data pane the second, the data is always written
// in CD-ROM XA form, and no pane is chosen for the user when the window opens.
#pragma once

#include "documents/mixed_mode_win_ctlr.h"

namespace quillion {

class CDExtraWinCtlr final : public MixedModeWinCtlr {
  Q_OBJECT

 public:
  explicit CDExtraWinCtlr(const LayoutKind& kind) : MixedModeWinCtlr(kind) {}

  QString dataPaneIdentifier() const override;
  QString audioPaneIdentifier() const override;

 protected:
  void selectFirstPane() override;
};

}  // namespace quillion
