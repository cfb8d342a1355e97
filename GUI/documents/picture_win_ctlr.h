// SPDX-License-Identifier: GPL-2.0-or-later
// The window controller of a picture CD: a Joliet data disc (format 512, neither CD-ROM XA
// nor Apple extensions unless a layout file says so) filled through the picture filter. The
// base window edits the outline and runs the burn road; this window keeps the format, loads
// and saves its tree and destination, refuses unsuitable media and builds the data job for
// either image writer or a drive.
#pragma once

#include <memory>

#include "layout/base_layout_win_ctlr.h"

namespace quillion {

class PictureLayoutCtlr;

class PictureWinCtlr final : public BaseLayoutWinCtlr {
  Q_OBJECT

 public:
  explicit PictureWinCtlr(const LayoutKind& kind);
  ~PictureWinCtlr() override;

  PictureLayoutCtlr& pictureLayoutModel() const { return *model_; }

  void loadLayout(const LayoutFileIO& file) override;
  void saveLayout(LayoutFileIO& file) override;
  // The picture window keeps its format whatever the pop-up says.
  void toggleFormat() override {}

  BurnCheck BSburnDisc() override;
  void BSstartDiscBurn(int senderTag) override;

 protected:
  std::unique_ptr<QMainWindow> makeWindow() override;
  void windowDidLoad() override;
  void setLayoutModelBusy(burn::LayoutModel model, bool busy) override;

 private:
  FS_Tree* layoutTree() const;

  std::unique_ptr<PictureLayoutCtlr> model_;
};

}  // namespace quillion
