// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/emboss_text_field.h"

#include <QPainter>
#include <QStyle>

namespace quillion {

EmbossTextField::EmbossTextField(QWidget* parent) : EmbossTextField(QString(), parent) {}

EmbossTextField::EmbossTextField(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // The white copy is drawn as plain text; markup would show as characters in it.
  setTextFormat(Qt::PlainText);
}

void EmbossTextField::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setPen(Qt::white);
    int flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment()));
    if (wordWrap()) flags |= Qt::TextWordWrap;
    const int margin = this->margin();
    const QRect area = contentsRect().adjusted(margin, margin, -margin, -margin);
    painter.drawText(area.translated(-1, 1), flags, text());
  }
  QLabel::paintEvent(event);
}

}  // namespace quillion
