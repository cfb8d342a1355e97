// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/eliding_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace quillion {

ElidingLabel::ElidingLabel(int shownCharacters, QWidget* parent)
    : QLabel(parent), shownCharacters_(shownCharacters) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString ElidingLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void ElidingLabel::setShortenable(bool shortenable) {
  if (shortenable_ == shortenable) return;
  shortenable_ = shortenable;
  updateGeometry();
}

QSize ElidingLabel::minimumSizeHint() const {
  const QSize whole = QLabel::minimumSizeHint();
  if (!shortenable_) return whole;
  const QMargins m = contentsMargins();
  const int least = fontMetrics().averageCharWidth() * shownCharacters_ + m.left() + m.right();
  return {std::min(whole.width(), least), whole.height()};
}

void ElidingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                        isEnabled(), shownText(), foregroundRole());
}

bool showWholeTextAsTip(QWidget* control, QEvent* event, const QString& shown,
                        const QString& whole) {
  if (event->type() != QEvent::ToolTip || !control->toolTip().isEmpty()) return false;
  if (shown != whole)
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), whole, control);
  else
    QToolTip::hideText();
  return true;
}

bool ElidingLabel::event(QEvent* event) {
  return showWholeTextAsTip(this, event, shownText(), text()) || QLabel::event(event);
}

}  // namespace quillion
