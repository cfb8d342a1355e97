// SPDX-License-Identifier: GPL-2.0-or-later
// The model behind the outline of a picture CD: a data layout's model that starts with the
// "JPG" filter, drags its items under a type of its own (so that picture and data outlines do
// not take each other's items) and marks nothing for disc spanning, which a picture CD does
// not do.
#pragma once

#include "layout/data_layout_ctlr.h"

namespace quillion {

class PictureLayoutCtlr final : public DataLayoutCtlr {
  Q_OBJECT

 public:
  // The filter a new picture layout starts with.
  static constexpr char kPictureFilter[] = "JPG";

  explicit PictureLayoutCtlr(QObject* parent = nullptr);

 protected:
  QString dragMimeType() const override { return QString::fromLatin1(kPictureLayoutMimeType); }
  void nodeAdded(FS_Node*) override {}
};

}  // namespace quillion
