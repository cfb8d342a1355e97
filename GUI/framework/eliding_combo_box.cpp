// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/eliding_combo_box.h"

#include <QAbstractItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

#include "framework/eliding_label.h"

namespace quillion {

ElidingComboBox::ElidingComboBox(int shownCharacters, QWidget* parent) : QComboBox(parent) {
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(shownCharacters);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The room asked for follows the items.
  QAbstractItemModel* items = model();
  for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
    connect(items, signal, this, [this] { updateGeometry(); });
  connect(items, &QAbstractItemModel::dataChanged, this, [this] { updateGeometry(); });
  connect(items, &QAbstractItemModel::modelReset, this, [this] { updateGeometry(); });
}

QRect ElidingComboBox::textField() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  if (!option.currentIcon.isNull()) field.setLeft(field.left() + option.iconSize.width() + 4);
  return field;
}

QSize ElidingComboBox::sizeHint() const {
  const QSize least = QComboBox::sizeHint();
  int longest = 0;
  for (int i = 0; i < count(); ++i)
    longest = std::max(longest, fontMetrics().horizontalAdvance(itemText(i)));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  if (!option.currentIcon.isNull()) longest += iconSize().width() + 4;
  const QSize face = style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                               QSize(longest, fontMetrics().height()), this);
  return {std::max(least.width(), face.width()), least.height()};
}

QString ElidingComboBox::shownText() const {
  return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, textField().width());
}

void ElidingComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  option.currentText = shownText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool ElidingComboBox::event(QEvent* event) {
  // The whole item as the tip, when the face cannot show it all.
  return showWholeTextAsTip(this, event, shownText(), currentText()) || QComboBox::event(event);
}

}  // namespace quillion
