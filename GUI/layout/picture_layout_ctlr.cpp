// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/picture_layout_ctlr.h"

namespace quillion {

PictureLayoutCtlr::PictureLayoutCtlr(QObject* parent) : DataLayoutCtlr(parent) {
  // Every picture layout starts with the kPictureFilter ("JPG") filter as it is made.
  setNewFilter(QString::fromLatin1(kPictureFilter));
}

}  // namespace quillion
