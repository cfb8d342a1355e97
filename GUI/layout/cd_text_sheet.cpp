// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/cd_text_sheet.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "layout/audio_cd_text.h"
#include "layout/audio_layout_ctlr.h"
#include "quillion/FS.h"

namespace quillion {

namespace {

constexpr const char* kFieldKeys[CdTextSheet::kFieldCount] = {"Title", "Performer", "Song Writer",
                                                              "Composer", "Arranger"};

QString& textOf(CdTextFields& f, int field) {
  switch (field) {
    case CdTextSheet::kTitle:
      return f.title;
    case CdTextSheet::kPerformer:
      return f.performer;
    case CdTextSheet::kSongwriter:
      return f.songWriter;
    case CdTextSheet::kComposer:
      return f.composer;
    default:
      return f.arranger;
  }
}

QWidget* fieldsPage(std::array<QLineEdit*, CdTextSheet::kFieldCount>& fields, QLabel** location) {
  auto* page = new QWidget;
  auto* form = new QFormLayout(page);
  for (int i = 0; i < CdTextSheet::kFieldCount; ++i) {
    fields[static_cast<std::size_t>(i)] = new QLineEdit(page);
    form->addRow(Msg::gui(QString::fromLatin1(kFieldKeys[i])) + QLatin1Char(':'),
                 fields[static_cast<std::size_t>(i)]);
  }
  if (location) {
    *location = new QLabel(page);
    (*location)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(Msg::gui(QStringLiteral("Location")) + QLatin1Char(':'), *location);
  }
  return page;
}

}  // namespace

CdTextSheet::CdTextSheet(QWidget* window, AudioLayoutCtlr& model)
    : model_(model), dialog_(std::make_unique<QDialog>(window)) {
  dialog_->setObjectName(QStringLiteral("CDTWindow"));
  dialog_->setWindowTitle(Msg::gui(QStringLiteral("CD-Text")));
  auto* layout = new QVBoxLayout(dialog_.get());
  CDTTabView = new QTabWidget(dialog_.get());
  CDTTabView->addTab(fieldsPage(discFields, nullptr), Msg::gui(QStringLiteral("Disc")));
  CDTTabView->addTab(fieldsPage(trackFields, &CDTTrackLocationField),
                     Msg::gui(QStringLiteral("Track")));
  layout->addWidget(CDTTabView);
  auto* applyRow = new QHBoxLayout;
  applyRow->addWidget(new QLabel(Msg::gui(QStringLiteral("Apply To All")) + QLatin1Char(':')));
  for (int i = 0; i < kFieldCount; ++i) {
    auto* b = new QPushButton(Msg::gui(QString::fromLatin1(kFieldKeys[i])), dialog_.get());
    applyButtons[static_cast<std::size_t>(i)] = b;
    applyRow->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, i] { CDTapplyToAll(static_cast<Field>(i)); });
  }
  layout->addLayout(applyRow);
  auto* buttons = new QHBoxLayout;
  CDTPreviousTrackButton = new QPushButton(Msg::gui(QStringLiteral("Previous")), dialog_.get());
  CDTNextTrackButton = new QPushButton(Msg::gui(QStringLiteral("Next")), dialog_.get());
  CDTCancelButton = new QPushButton(Msg::gui(QStringLiteral("Cancel")), dialog_.get());
  CDTOKButton = new QPushButton(Msg::gui(QStringLiteral("OK")), dialog_.get());
  CDTOKButton->setDefault(true);
  buttons->addWidget(CDTPreviousTrackButton);
  buttons->addWidget(CDTNextTrackButton);
  buttons->addStretch(1);
  buttons->addWidget(CDTCancelButton);
  buttons->addWidget(CDTOKButton);
  layout->addLayout(buttons);
  connect(CDTPreviousTrackButton, &QPushButton::clicked, this, &CdTextSheet::CDTpreviousTrack);
  connect(CDTNextTrackButton, &QPushButton::clicked, this, &CdTextSheet::CDTnextTrack);
  connect(CDTCancelButton, &QPushButton::clicked, this, &CdTextSheet::CDTcancelCDText);
  connect(CDTOKButton, &QPushButton::clicked, this, &CdTextSheet::CDTapplyCDText);
  connect(CDTTabView, &QTabWidget::currentChanged, this, &CdTextSheet::tabChanged);
}

CdTextSheet::~CdTextSheet() = default;

CdTextFields CdTextSheet::textsOf(const std::array<QLineEdit*, kFieldCount>& fields) {
  CdTextFields out;
  for (int i = 0; i < kFieldCount; ++i) textOf(out, i) = fields[static_cast<std::size_t>(i)]->text();
  return out;
}

bool CdTextSheet::open(SheetHost& host, int row, std::function<void(int)> ended) {
  if (host.hasAttachedSheet()) return false;
  host_ = &host;
  ended_ = std::move(ended);
  fillDiscTab();
  if (row >= 0 && row < model_.trackCount()) {
    lastTrack_ = row;
    fillTrackTab(row);
    selectTab(kTrackTab);
  } else {
    lastTrack_ = model_.trackCount() > 0 ? 0 : -1;
    if (lastTrack_ >= 0) fillTrackTab(lastTrack_);
    selectTab(kDiscTab);
  }
  return host.beginSheet(dialog_.get(), [this](int) {
    if (ended_) ended_(lastTrack_);
  });
}

void CdTextSheet::selectTab(Tab tab) {
  if (CDTTabView->currentIndex() == tab) {
    shown_ = tab;
    CDTPreviousTrackButton->setEnabled(tab == kTrackTab);
    CDTNextTrackButton->setEnabled(tab == kDiscTab ? model_.trackCount() > 0
                                                   : lastTrack_ + 1 < model_.trackCount());
    return;
  }
  CDTTabView->setCurrentIndex(tab);
}

void CdTextSheet::fillDiscTab() {
  CdTextFields disc = cdTextFieldsOf(model_.discCdText());
  for (int i = 0; i < kFieldCount; ++i)
    discFields[static_cast<std::size_t>(i)]->setText(textOf(disc, i));
}

void CdTextSheet::fillTrackTab(int row) {
  CdTextFields texts = model_.trackCdText(row);
  for (int i = 0; i < kFieldCount; ++i)
    trackFields[static_cast<std::size_t>(i)]->setText(textOf(texts, i));
  FS_Node* node = model_.nodeAtRow(row);
  CDTTrackLocationField->setText(node ? QString::fromUtf8(GetFullPathNameNode(node)) : QString());
  CDTTabView->setTabText(kTrackTab, cfmt(QStringLiteral("%@ %d"), Msg::gui(QStringLiteral("Track")),
                                         row + 1));
  trackFields[kTitle]->selectAll();
}

void CdTextSheet::CDTstoreCDText(Tab tab) {
  if (tab == kDiscTab) {
    model_.setDiscCdText(textsOf(discFields));
  } else if (lastTrack_ >= 0 && lastTrack_ < model_.trackCount()) {
    model_.setTrackCdText(lastTrack_, textsOf(trackFields));
  }
}

void CdTextSheet::tabChanged(int index) {
  // The tab being left is stored before the other shows.
  CDTstoreCDText(shown_);
  shown_ = index == kTrackTab ? kTrackTab : kDiscTab;
  if (shown_ == kTrackTab && lastTrack_ >= 0) fillTrackTab(lastTrack_);
  if (shown_ == kDiscTab) fillDiscTab();
  selectTab(shown_);
}

void CdTextSheet::close() {
  if (host_) host_->endSheet(dialog_.get(), 1);
}

void CdTextSheet::CDTapplyCDText() {
  CDTstoreCDText(shown_);
  close();
}

void CdTextSheet::CDTcancelCDText() {
  close();
}

void CdTextSheet::CDTnextTrack() {
  if (shown_ == kDiscTab) {
    if (model_.trackCount() == 0) return;
    lastTrack_ = std::max(lastTrack_, 0);
    selectTab(kTrackTab);
    return;
  }
  if (lastTrack_ + 1 >= model_.trackCount()) {
    CDTNextTrackButton->setEnabled(false);
    return;
  }
  CDTstoreCDText(kTrackTab);
  ++lastTrack_;
  fillTrackTab(lastTrack_);
  selectTab(kTrackTab);
}

void CdTextSheet::CDTpreviousTrack() {
  if (shown_ != kTrackTab) return;
  CDTstoreCDText(kTrackTab);
  if (lastTrack_ > 0) {
    --lastTrack_;
    fillTrackTab(lastTrack_);
    selectTab(kTrackTab);
  } else {
    // Before the first track stands the disc.
    selectTab(kDiscTab);
  }
}

void CdTextSheet::CDTapplyToAll(Field field) {
  const bool onTrack = shown_ == kTrackTab && lastTrack_ >= 0;
  const QString text = (onTrack ? trackFields : discFields)[field]->text();
  if (onTrack) {
    // The disc takes the track's text too.
    discFields[field]->setText(text);
    CdTextFields disc = textsOf(discFields);
    model_.setDiscCdText(disc);
  }
  for (int row = 0; row < model_.trackCount(); ++row) {
    if (onTrack && row == lastTrack_) continue;
    CdTextFields texts = model_.trackCdText(row);
    textOf(texts, field) = text;
    model_.setTrackCdText(row, texts);
  }
}

}  // namespace quillion
