// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/disc_span_sheets.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/sheet_host.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

// Looks up the interface text for a Latin-1 key in the GUI message table; every label, title and
// button text in this file goes through it.
QString spanText(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

// Gives the button its translated text and a fixed object name, so the window can find it by name
// whatever the language.
QPushButton* spanButton(const char* key, const char* name, QWidget* parent) {
  auto* b = new QPushButton(spanText(key), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QLabel* spanField(const char* name, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

}  // namespace

// ---- the disc-size list ----

void fillDiscSizeList(QComboBox* list, const std::vector<span::DiscSize>& sizes) {
  // Clears first, so calling this again replaces the items instead of adding to them; each item
  // keeps its size in blocks as its data.
  list->clear();
  for (const span::DiscSize& s : sizes)
    list->addItem(QString::fromStdString(s.title), QVariant::fromValue(s.blocks));
  // An empty list keeps index -1, which selectedDiscSize() turns into 0.
  if (!sizes.empty()) list->setCurrentIndex(0);
}

std::uint32_t selectedDiscSize(const QComboBox* list) {
  const int at = list->currentIndex();
  // Index -1 (empty list or nothing selected) yields 0 rather than reading item data.
  return at < 0 ? 0 : list->itemData(at).toUInt();
}

std::vector<std::uint32_t> discSizesOf(const QComboBox* list) {
  std::vector<std::uint32_t> sizes;
  // Reads every item's block count in list order; an item without numeric data counts as 0.
  for (int i = 0; i < list->count(); ++i) sizes.push_back(list->itemData(i).toUInt());
  return sizes;
}

bool selectDiscSize(QComboBox* list, std::uint32_t blocks) {
  // Matches the exact block count; when two items have the same size, the first one is selected.
  const int at = list->findData(QVariant::fromValue(blocks));
  if (at < 0) return false;
  list->setCurrentIndex(at);
  return true;
}

// ---- the warning sheet ----

void LargeFilesTable::setRows(std::vector<span::LargeFiles::Row> rows) {
  // The reset brackets the swap so attached views drop any cached rows and counts before the new
  // vector takes their place.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int LargeFilesTable::rowCount(const QModelIndex& parent) const {
  // The table is flat: only the invisible root has rows, and no cell has children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LargeFilesTable::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QVariant LargeFilesTable::data(const QModelIndex& index, int role) const {
  // Guards the row index against a stale view index after a reset; any role other than display
  // shows nothing.
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  const auto& row = rows_[static_cast<std::size_t>(index.row())];
  if (index.column() == kFileNameColumn) return QString::fromStdString(row.title);
  // The size column shows the row's bytes formatted by ZEBUtils, not the raw number.
  if (index.column() == kSizeColumn) return ZEBUtils::bytesToString(row.bytes);
  return {};
}

QVariant LargeFilesTable::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  if (section == kFileNameColumn) return spanText("FileName");
  if (section == kSizeColumn) return spanText("Size");
  return {};
}

LargeFilesSheet::LargeFilesSheet(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("warningPanel"));
  setWindowTitle(spanText("Large Files Sheet Title"));
  auto* layout = new QVBoxLayout(this);
  text_ = spanField("warningTextField", this);
  text_->setWordWrap(true);
  table_ = new LargeFilesTable(this);
  view_ = new QTableView(this);
  view_->setObjectName(QStringLiteral("warningFileList"));
  view_->setModel(table_);
  // The file-name column takes all the spare width, while the size column keeps its own width.
  view_->horizontalHeader()->setSectionResizeMode(LargeFilesTable::kFileNameColumn,
                                                  QHeaderView::Stretch);
  view_->verticalHeader()->hide();
  // The list is only for reading; there is nothing to select or act on in it.
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  ok_ = spanButton("OK", "warningOKButton", this);
  cancel_ = spanButton("Cancel", "warningCancelButton", this);
  continue_ = spanButton("Continue", "warningContinueButton", this);
  layout->addWidget(text_);
  layout->addWidget(view_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_);
  buttons->addWidget(continue_);
  buttons->addWidget(ok_);
  layout->addLayout(buttons);
  // OK and Cancel share one callback; the window tells them apart through reason(), since fill()
  // shows only one of them at a time.
  const auto dismiss = [this] {
    if (onDismiss_) onDismiss_();
  };
  connect(ok_, &QPushButton::clicked, this, dismiss);
  connect(cancel_, &QPushButton::clicked, this, dismiss);
  connect(continue_, &QPushButton::clicked, this, [this] {
    if (onContinue_) onContinue_();
  });
  // Escape and the close button answer as the OK or Cancel in view: put away unanswered, a
  // drop would stay flagged for a later Cancel to take out with another.
  closeAsButton(this, {ok_, cancel_});
}

// The reason picks the message key; any reason other than the first two gets the "Before Burning"
// text, and kSpanStopped comes through prepareStopped() instead.
void LargeFilesSheet::prepare(Reason reason, const span::LargeFiles& files) {
  fill(reason,
       spanText(reason == Reason::kFilesWontFit       ? "Files won't fit"
                : reason == Reason::kRemoveLargeFiles ? "Remove Large Files"
                                                      : "Remove Large Files Before Burning"),
       files.rows());
}

void LargeFilesSheet::prepareStopped(std::uint32_t discsWritten,
                                     std::vector<span::LargeFiles::Row> left) {
  // The count picks the singular or plural key: 1 gives "Span Stopped One Disc", and 3 gives "Span
  // Stopped Discs" with 3 filled in.
  fill(Reason::kSpanStopped,
       cfmt(spanText(discsWritten == 1 ? "Span Stopped One Disc" : "Span Stopped Discs"),
            static_cast<int>(discsWritten)),
       std::move(left));
}

void LargeFilesSheet::fill(Reason reason, const QString& text,
                           std::vector<span::LargeFiles::Row> rows) {
  // Stored so the dismiss callback can tell later which question was on screen.
  reason_ = reason;
  const bool onlyOk = reason == Reason::kFilesWontFit || reason == Reason::kSpanStopped;
  // The same dialog serves both uses, so the title is set again on every fill.
  setWindowTitle(spanText(reason == Reason::kSpanStopped ? "Span Stopped Sheet Title"
                                                         : "Large Files Sheet Title"));
  text_->setText(text);
  table_->setRows(std::move(rows));
  // OK alone for the two notices; Cancel and Continue for the questions.
  ok_->setVisible(onlyOk);
  cancel_->setVisible(!onlyOk);
  continue_->setVisible(!onlyOk);
  (onlyOk ? ok_ : continue_)->setDefault(true);
}

// ---- the insert-disc sheet ----

QString spanSizeText(std::uint32_t blocks) {
  // The product is taken in 64 bits: 359844 blocks gives 736960512 bytes, and a 32-bit product
  // would wrap from 2097152 blocks (4 GiB) upward.
  return cfmt(spanText("Size With Blocks"), ZEBUtils::bytesToString(std::uint64_t{blocks} * 2048),
              blocks);
}

QString insertDiscStatusText(const span::StatusText& text) {
  const QString format = Msg::gui(QString::fromStdString(text.key));
  // The key's text is shown as it is unless the status carries a block count, which fills its
  // placeholder with spanSizeText().
  return text.blocks ? cfmt(format, spanSizeText(*text.blocks)) : format;
}

InsertDiscSheet::InsertDiscSheet(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("insertDiscPanel"));
  setWindowTitle(spanText("Insert Disc Sheet Title"));
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel(spanText("Insert Next Disc"), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  layout->addWidget(title);
  auto* form = new QFormLayout;
  currentDisc_ = spanField("insertDiscCurrentDiscTextField", this);
  items_ = spanField("insertDiscItemsTextField", this);
  size_ = spanField("insertDiscSizeTextField", this);
  minSize_ = spanField("insertDiscMinDiscSizeTextField", this);
  form->addRow(spanText("Span Disc Number"), currentDisc_);
  form->addRow(spanText("Span Items Left"), items_);
  form->addRow(spanText("Span Size Left"), size_);
  form->addRow(spanText("Span Minimum Disc Size"), minSize_);
  layout->addLayout(form);
  status_ = spanField("insertDiscSizeStatusTextField", this);
  status_->setWordWrap(true);
  layout->addWidget(status_);
  cancel_ = spanButton("Cancel", "insertDiscCancelButton", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (onCancel_) onCancel_();
  });
  // Put away any other way, the sheet would leave the wait running with no way to stop it,
  // the drive held and the next disc put in written: Escape and the close button cancel.
  closeAsButton(this, cancel_);
}

void InsertDiscSheet::prepare(std::uint32_t discID, const span::Remainder& left) {
  // These fields are set once for each disc; status_ changes later through showStatus() and
  // showRefusal().
  currentDisc_->setText(QString::number(discID));
  items_->setText(countText(left.files));
  size_->setText(spanSizeText(left.blocks));
  minSize_->setText(spanSizeText(left.smallestDisc));
  // The plain status is kept apart from the label so a refusal can be added under it and taken
  // away again.
  statusText_ = spanText("Insert Blank Media");
  status_->setText(statusText_);
}

void InsertDiscSheet::showStatus(const span::StatusText& text) {
  statusText_ = insertDiscStatusText(text);
  status_->setText(statusText_);
}

void InsertDiscSheet::showRefusal(const QString& words) {
  // The refusal goes on its own line under the kept status; adjustSize() grows the sheet so the
  // longer text is not cut off.
  status_->setText(statusText_ + QLatin1Char('\n') + words);
  adjustSize();
}

void InsertDiscSheet::clearRefusal() {
  // Only the refusal is dropped; showStatus() also drops it, since it rewrites both the kept
  // status and the label.
  status_->setText(statusText_);
}

}  // namespace quillion
