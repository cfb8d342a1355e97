// SPDX-License-Identifier: GPL-2.0-or-later
// The small views: the multiple-drive progress list drawn row by row (segments counted from
// the pixels of a picture of it, each row's drive name read back from its place), its cancel
// buttons and cells, the ring beside its percentage in a wide view, the embossed text field,
// and the outline's selection operations and drag offer.
#include "services/progress_views.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtMath>
#include <array>
#include <cmath>

#include "framework/defaults.h"
#include "framework/messages.h"
#include "services/emboss_text_field.h"
#include "services/outline_view.h"
#include "services/preference_keys.h"
#include "support/gui_test_env.h"

using namespace quillion;
using quillion::test::GuiTest;

namespace {

int colourDistance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
         std::abs(qBlue(a) - qBlue(b));
}

// The ring of a row as the list draws it: its area is the row's first 50 pixels after a
// 5-pixel indent, the segments lie between radii 3 and 4 of an eighth of its shorter side,
// and segment k (1 to 12) is centred k twelfths of a turn clockwise from the top.
struct RowRing {
  QPointF centre;
  double scale;
  QPointF pointOf(int segment, double radius, double degreesOff) const {
    const double angle = qDegreesToRadians(270.0 + 30.0 * segment + degreesOff);
    return centre + QPointF(std::cos(angle), std::sin(angle)) * radius * scale;
  }
};

RowRing ringOfRow(int row) {
  const double height = BurnCustomMultipleProgress::kRowHeight;
  return {QPointF(5 + 25, row * height + height / 2), std::min(50.0, height) / 8};
}

// The pale green of the fill over either stripe; the stripes, the blue outline and the black
// or grey of the text are not green.
bool looksFilled(QRgb p) {
  return qGreen(p) - qRed(p) > 25 && qGreen(p) - qBlue(p) > 15;
}

// Segments that show the fill: each is sampled inside, away from its outline; the percentage
// in the ring's middle may cover a segment's pixels (dark ones are left out), never all.
int filledSegmentsInPicture(const QImage& picture, int row) {
  const RowRing ring = ringOfRow(row);
  int filled = 0;
  for (int segment = 1; segment <= 12; ++segment) {
    int samples = 0, green = 0;
    for (double radius = 3.2; radius <= 3.81; radius += 0.15)
      for (double off = -10.0; off <= 10.0; off += 2.5) {
        const QRgb p = picture.pixel(ring.pointOf(segment, radius, off).toPoint());
        if (qGray(p) < 170) continue;  // the text
        ++samples;
        if (looksFilled(p)) ++green;
      }
    EXPECT_GT(samples, 8) << "segment " << segment;
    if (green * 4 > samples) ++filled;
  }
  return filled;
}

// The name as it should stand in its place: black, bold 12 point, centred in the 250 pixels
// after the ring, below the status line and a 15-pixel gap.
QImage expectedName(const QString& name, const QFont& font, int row, QRect* place) {
  const int height = BurnCustomMultipleProgress::kRowHeight;
  *place = QRect(5 + 50 + 5, row * height + 45, 250, height - 45);
  QImage image(place->size(), QImage::Format_RGB32);
  image.fill(BurnCustomMultipleProgress::rowColor(row));
  QPainter painter(&image);
  QFont bold = font;
  bold.setBold(true);
  bold.setPointSize(12);
  painter.setFont(bold);
  painter.setPen(Qt::black);
  painter.drawText(QRect(QPoint(0, 0), place->size()), Qt::AlignCenter, name);
  return image;
}

// Pixels that differ clearly between the picture's `place` and `expected`.
int differingPixels(const QImage& picture, const QRect& place, const QImage& expected) {
  int differing = 0;
  for (int y = 0; y < place.height(); ++y)
    for (int x = 0; x < place.width(); ++x)
      if (colourDistance(picture.pixel(place.x() + x, place.y() + y), expected.pixel(x, y)) > 60)
        ++differing;
  return differing;
}

int darkPixels(const QImage& image) {
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 100) ++dark;
  return dark;
}

class ProgressViewsTest : public GuiTest {};

struct DriveRow {
  int percentage;
  const char* status;
  const char* name;
  int segments;  // what the picture must show
};

constexpr std::array<DriveRow, 3> kRows = {{
    {0, "Preparing", "1. QUILLION DRIVE A @ usb", 0},
    {40, "Writing", "2. QUILLION DRIVE B @ ata", 5},
    {100, "Done", "3. QUILLION DRIVE C @ scsi", 12},
}};

TEST_F(ProgressViewsTest, EachDrivesRowShowsItsRingStatusAndName) {
  BurnCustomMultipleProgress list;
  list.setRowCount(static_cast<int>(kRows.size()));
  for (int row = 0; row < list.rowCount(); ++row) {
    BurnCustomProgressCell& cell = list.cell(row);
    cell.setDriveNameString(QString::fromLatin1(kRows[row].name));
    cell.setStatusString(QString::fromLatin1(kRows[row].status));
    cell.setPercentage(kRows[row].percentage);
  }
  list.resize(list.sizeHint());
  list.show();
  quillion::test::processEvents();
  const QString png = quillion::test::screenshotPath(QStringLiteral("multiple-drive-progress.png"));
  ASSERT_TRUE(list.grab().save(png, "PNG"));
  const QImage picture = QImage(png).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(picture.size(), list.size());
  EXPECT_EQ(list.height(), 3 * BurnCustomMultipleProgress::kRowHeight);

  for (int row = 0; row < list.rowCount(); ++row) {
    SCOPED_TRACE(row);
    const DriveRow& r = kRows[static_cast<std::size_t>(row)];
    EXPECT_EQ(list.cell(row).driveNameString(), QString::fromLatin1(r.name));
    EXPECT_EQ(filledSegmentsInPicture(picture, row), r.segments);

    QRect place;
    const QImage name = expectedName(QString::fromLatin1(r.name), list.font(), row, &place);
    ASSERT_GT(darkPixels(name), 20);
    EXPECT_LT(differingPixels(picture, place, name), darkPixels(name) / 10)
        << "the row shows its own drive's name";
    const int other = (row + 1) % list.rowCount();
    const QImage wrong = expectedName(
        QString::fromLatin1(kRows[static_cast<std::size_t>(other)].name), list.font(), row, &place);
    EXPECT_GT(differingPixels(picture, place, wrong), darkPixels(name) / 10)
        << "and not another row's";

    // The status line in red over the name.
    int red = 0;
    for (int y = row * 70; y < row * 70 + 30; ++y)
      for (int x = 60; x < 310; ++x) {
        const QRgb p = picture.pixel(x, y);
        if (qRed(p) > 180 && qGreen(p) < 90 && qBlue(p) < 90) ++red;
      }
    EXPECT_GT(red, 10);
    EXPECT_EQ(list.cell(row).cancelButton()->isVisible(), true);
    EXPECT_TRUE(list.rect().contains(list.cell(row).cancelButton()->geometry()));
    EXPECT_TRUE(list.rowRect(row).contains(list.cell(row).progressIndicator()->geometry()));
    EXPECT_EQ(list.cell(row).progressIndicator()->value(), r.percentage);
  }
}

TEST_F(ProgressViewsTest, ARowsCancelButtonCancelsThatDriveOnly) {
  BurnCustomMultipleProgress list;
  list.setRowCount(3);
  QSignalSpy cancelled(&list, &BurnCustomMultipleProgress::cancelRequested);
  int actions = 0;
  list.cell(2).setAction([&](BurnCustomProgressCell& cell) {
    EXPECT_EQ(&cell, &list.cell(2));
    ++actions;
  });
  list.cell(1).setPercentage(40);
  list.cell(2).setPercentage(60);
  EXPECT_EQ(actions, 1) << "the action goes with each new percentage";
  list.cell(1).cancelButton()->click();
  ASSERT_EQ(cancelled.count(), 1);
  EXPECT_EQ(cancelled.front().front().toInt(), 1);
  const BurnCustomProgressCell& cell = list.cell(1);
  EXPECT_TRUE(cell.isCancelled());
  EXPECT_EQ(cell.percentage(), 0);
  EXPECT_EQ(cell.statusString(), Msg::gui("Cancelled"));
  EXPECT_FALSE(cell.cancelButton()->isEnabled());
  EXPECT_EQ(cell.progressIndicator()->maximum(), 0) << "indeterminate";
  list.cell(1).setPercentage(90);
  EXPECT_EQ(list.cell(1).percentage(), 0);
  EXPECT_FALSE(list.cell(2).isCancelled());
  EXPECT_EQ(list.cell(2).progressIndicator()->value(), 60);
  EXPECT_EQ(list.cell(2).objectValue().toInt(), 60);
  list.cell(2).setObjectValue(QStringLiteral("80"));
  EXPECT_EQ(list.cell(2).percentage(), 60) << "only numbers are values";
  list.cell(2).setObjectValue(75);
  EXPECT_EQ(list.cell(2).percentage(), 75);
  list.cell(2).setProgressIndicatorIndeterminate();
  list.cell(2).setPercentage(80);
  EXPECT_EQ(list.cell(2).progressIndicator()->maximum(), 0);

  // A copy shares the cancel button and indicator and keeps the cancelled state.
  const BurnCustomProgressCell copy = list.cell(1);
  EXPECT_EQ(copy.cancelButton(), list.cell(1).cancelButton());
  EXPECT_EQ(copy.progressIndicator(), list.cell(1).progressIndicator());
  EXPECT_TRUE(copy.isCancelled());

  // An empty list is still three stripes high; a new burn's rows start afresh.
  list.setRowCount(0);
  EXPECT_EQ(list.sizeHint().height(), 3 * BurnCustomMultipleProgress::kRowHeight);
  list.setRowCount(2);
  EXPECT_FALSE(list.cell(1).isCancelled());
}

TEST_F(ProgressViewsTest, TheCellsPathIgnoresAnEmptyOne) {
  BurnCustomProgressCell cell;
  const QPainterPath before = cell.circlePath();
  cell.setCirclePath(QPainterPath());
  EXPECT_EQ(cell.circlePath(), before);
  // The segment spans 26 degrees about the top, between radii 3 and 4.
  const QRectF box = before.boundingRect();
  EXPECT_NEAR(box.top(), -4.0, 1e-6);
  // Arcs are drawn as curves that stray from the circle by a few thousandths.
  EXPECT_NEAR(box.bottom(), -3.0 * std::cos(qDegreesToRadians(13.0)), 5e-3);
  EXPECT_NEAR(box.left(), -4.0 * std::sin(qDegreesToRadians(13.0)), 5e-3);
  EXPECT_NEAR(box.right(), 4.0 * std::sin(qDegreesToRadians(13.0)), 5e-3);
}

// In a view much wider than high, as the progress sheet's, the percentage stands beside the
// ring, whole; in a square one it stays in the ring's middle.
TEST_F(ProgressViewsTest, TheRingStandsBesideItsPercentageWhereItIsSmall) {
  Defaults defaults(quillion::test::makeTempDir("ring-settings") + "/q.conf");
  registerPreferenceDefaults(defaults);
  BurnCustomProgress wide(defaults);
  wide.setMinimumSize(0, 0);
  wide.resize(320, 44);
  wide.setPercentage(100);
  const QRectF ring = wide.ringRect();
  const QRectF text = wide.textRect();
  EXPECT_FALSE(ring.intersects(text));
  EXPECT_NEAR(ring.width(), 44, 0.5);
  EXPECT_TRUE(QRectF(wide.rect()).contains(ring));
  EXPECT_TRUE(QRectF(wide.rect()).contains(text));
  EXPECT_GE(text.width(), wide.fontMetrics().horizontalAdvance(QStringLiteral("100 %")));
  wide.show();
  quillion::test::processEvents();
  const QImage picture = wide.grab().toImage();
  ASSERT_TRUE(
      picture.save(quillion::test::screenshotPath(QStringLiteral("ring-beside.png")), "PNG"));
  // The text colour (black by default) shows in the text's place, none of it in the ring's.
  int inText = 0, inRing = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (qGray(picture.pixel(x, y)) < 60) {
        if (text.contains(QPointF(x + 0.5, y + 0.5))) ++inText;
        if (ring.contains(QPointF(x + 0.5, y + 0.5))) ++inRing;
      }
  EXPECT_GT(inText, 20);
  EXPECT_EQ(inRing, 0) << "the ring's pale colours only";

  BurnCustomProgress square(defaults);
  square.resize(120, 120);
  EXPECT_EQ(square.ringRect(), QRectF(square.rect()));
  EXPECT_EQ(square.textRect(), QRectF(square.rect()));
}

TEST_F(ProgressViewsTest, TheEmbossedFieldHasAWhiteCopyOnePixelLeftAndDown) {
  EmbossTextField field(QStringLiteral("Quillion <b>16</b>"));
  QPalette palette = field.palette();
  palette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::WindowText, Qt::black);
  field.setPalette(palette);
  field.setAutoFillBackground(true);
  field.setMargin(4);
  field.resize(field.sizeHint());
  const QImage picture = field.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QRect dark, white;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const int grey = qGray(picture.pixel(x, y));
      if (grey < 30) dark |= QRect(x, y, 1, 1);
      if (grey > 230) white |= QRect(x, y, 1, 1);
    }
  ASSERT_FALSE(dark.isEmpty());
  ASSERT_FALSE(white.isEmpty());
  EXPECT_EQ(white.left(), dark.left() - 1);
  EXPECT_EQ(white.bottom(), dark.bottom() + 1);
  EXPECT_EQ(field.text(), QStringLiteral("Quillion <b>16</b>")) << "shown as plain text";
}

class OutlineTest : public GuiTest {
 protected:
  OutlineTest() {
    model_.setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
    auto* folder = new QStandardItem(QStringLiteral("folder"));
    folder->appendRow({new QStandardItem(QStringLiteral("inner one")), new QStandardItem("1")});
    folder->appendRow({new QStandardItem(QStringLiteral("inner two")), new QStandardItem("2")});
    model_.appendRow({folder, new QStandardItem("3")});
    model_.appendRow(
        {new QStandardItem(QStringLiteral("a long file name.txt")), new QStandardItem("4")});
    view_.setModel(&model_);
    view_.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_.resize(400, 300);
    view_.expandAll();
    view_.show();
    quillion::test::processEvents();
  }
  QModelIndex folder() const { return model_.index(0, 0); }
  QModelIndex inner(int row) const { return model_.index(row, 0, folder()); }
  QModelIndex file() const { return model_.index(1, 0); }

  QStandardItemModel model_;
  MyOutlineView view_;
};

TEST_F(OutlineTest, SelectionOperationsWorkOnTheRowsShown) {
  EXPECT_FALSE(selectedItem(view_).isValid());
  selectItems(view_, {file(), inner(1)}, false);
  EXPECT_EQ(allSelectedItems(view_), (QModelIndexList{inner(1), file()})) << "top to bottom";
  view_.selectionModel()->setCurrentIndex(inner(1), QItemSelectionModel::NoUpdate);
  EXPECT_EQ(selectedItem(view_), inner(1));
  selectItems(view_, {inner(0)}, true);
  EXPECT_EQ(allSelectedItems(view_), (QModelIndexList{inner(0), inner(1), file()}));
  selectItems(view_, {folder()}, false);
  EXPECT_EQ(allSelectedItems(view_), QModelIndexList{folder()}) << "the rest deselected";
  EXPECT_EQ(selectedItem(view_), folder());

  view_.collapse(folder());
  selectItems(view_, {inner(0), file()}, false);
  EXPECT_EQ(allSelectedItems(view_), QModelIndexList{file()}) << "a hidden row is not selected";
  view_.expand(folder());
  view_.selectionModel()->select(inner(0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view_.collapse(folder());
  EXPECT_EQ(allSelectedItems(view_), QModelIndexList{file()}) << "rows without an item skipped";
}

TEST_F(OutlineTest, DragsOfferEverythingInsideAndCopyOutside) {
  EXPECT_EQ(MyOutlineView::draggingSourceOperationMaskForLocal(true),
            Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
  EXPECT_EQ(MyOutlineView::draggingSourceOperationMaskForLocal(false), Qt::CopyAction);
}

TEST_F(OutlineTest, NamesAreNotCutWhileThereIsRoom) {
  EXPECT_EQ(view_.header()->sectionResizeMode(0), QHeaderView::ResizeToContents);
  const QFontMetrics metrics(view_.font());
  const int name = metrics.horizontalAdvance(QStringLiteral("a long file name.txt"));
  EXPECT_GE(view_.columnWidth(0), name + view_.indentation());
  EXPECT_GE(view_.columnWidth(0),
            metrics.horizontalAdvance(QStringLiteral("inner two")) + 2 * view_.indentation());
  EXPECT_LE(view_.columnWidth(0) + view_.columnWidth(1), view_.viewport()->width() + 1);
}

}  // namespace
