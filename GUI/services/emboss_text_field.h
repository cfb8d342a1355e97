// SPDX-License-Identifier: GPL-2.0-or-later
// A text field whose text stands out of the window as if pressed into it: its text is drawn
// once in white, one pixel left and one down, and then as usual on top. Its text is plain.
#pragma once

#include <QLabel>

namespace quillion {

class EmbossTextField : public QLabel {
  Q_OBJECT

 public:
  explicit EmbossTextField(QWidget* parent = nullptr);
  explicit EmbossTextField(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillion
