// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/about_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/messages.h"

namespace quillion {

// The version string is fixed at build time from the QUILLION_VERSION macro.
QString applicationVersion() {
  return QStringLiteral(QUILLION_VERSION);
}

// The credit text comes from the message catalogue under this key, so it follows the interface
// language.
QString applicationCredit() {
  return Msg::gui(QStringLiteral("About Credit"));
}

// Qt::Window makes the panel a separate top-level window even when it is given a parent.
AboutPanel::AboutPanel(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(Msg::gui(QStringLiteral("About Quillion")));
  auto* name = new QLabel(QStringLiteral("Quillion"), this);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  mainVersion_ = new QLabel(this);
  bdbVersion_ = new QLabel(this);
  copyRight_ = new QLabel(this);
  copyRight_->setWordWrap(true);
  auto* close = new QPushButton(Msg::gui(QStringLiteral("Close")), this);
  // Close only hides the panel, so it and its labels survive to be shown again.
  connect(close, &QPushButton::clicked, this, &QWidget::hide);
  auto* layout = new QVBoxLayout(this);
  for (QLabel* label : {name, mainVersion_, bdbVersion_, copyRight_}) {
    label->setAlignment(Qt::AlignCenter);
    // Plain text keeps version or credit strings from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
  }
  layout->addWidget(close, 0, Qt::AlignCenter);
  resize(360, 220);
}

void AboutPanel::setVersionText(const QString& text) {
  mainVersion_->setText(text);
}

void AboutPanel::setBDBVersionText(const QString& text) {
  bdbVersion_->setText(text);
}

void AboutPanel::setCreditText(const QString& text) {
  copyRight_->setText(text);
}

// The getters return exactly what the labels show, empty until a setter has run.
QString AboutPanel::versionText() const {
  return mainVersion_->text();
}

QString AboutPanel::bdbVersionText() const {
  return bdbVersion_->text();
}

QString AboutPanel::creditText() const {
  return copyRight_->text();
}

}  // namespace quillion
