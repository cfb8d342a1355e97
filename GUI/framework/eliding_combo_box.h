// SPDX-License-Identifier: GPL-2.0-or-later
// A pop-up whose face shows as much of the chosen item as its width allows, the middle left
// out, so that a long item (a drive's name, a file system's) never pushes the controls beside
// it out of the window. It needs room for `shownCharacters` and asks for room for its longest
// item whole; its list shows every item whole, and so does the tip over it.
#pragma once

#include <QComboBox>

namespace quillion {

class ElidingComboBox final : public QComboBox {
 public:
  explicit ElidingComboBox(int shownCharacters, QWidget* parent = nullptr);

  // The text the face shows now.
  QString shownText() const;

  // A face that shows the longest item whole.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QRect textField() const;
};

}  // namespace quillion
