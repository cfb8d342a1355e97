// SPDX-License-Identifier: GPL-2.0-or-later
// A one-line text that shows as much as its width allows, the middle left out, so that a
// long text (a disc's state, an image file's path) never pushes the controls beside it out
// of the window or widens the window. It asks for room for `shownCharacters` at least and for
// its whole text where there is room; text() stays the whole text, and so does the tip over
// it.
#pragma once

#include <QLabel>

namespace quillion {

// A tool tip asked of a control that shows `whole` shortened to `shown`: the whole text is its
// tip, and no tip when nothing was left out. True when `event` was such a request (and is
// answered); a control with a tip of its own is left to it.
bool showWholeTextAsTip(QWidget* control, QEvent* event, const QString& shown,
                        const QString& whole);

class ElidingLabel final : public QLabel {
 public:
  explicit ElidingLabel(int shownCharacters, QWidget* parent = nullptr);

  // The text shown now.
  QString shownText() const;
  // Whether the text may be shortened at all (a path may; a disc's state, whose words and
  // figures each carry meaning, may not): a label that may not asks for its whole text.
  void setShortenable(bool shortenable);

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int shownCharacters_;
  bool shortenable_ = true;
};

}  // namespace quillion
