// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/progress_views.h"

#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

#include "framework/cfmt.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"

namespace quillion {

namespace {

// The ring has twelve segments, so neighbouring segments sit kSegmentTurn = 30 degrees apart.
constexpr int kSegments = 12;
constexpr double kSegmentTurn = 360.0 / kSegments;
// The ring's radii are 3 and 4 of a scale that is an eighth of the area's shorter side.
constexpr double kScalePerSide = 0.125;
// The inner radius is 3 scale units, so the hole is 6 × 0.125 = 0.75 of the shorter side; an 80 ×
// 80 view leaves a 60-pixel hole for the text.
constexpr double kInnerDiameterPerSide = 6 * kScalePerSide;
// Between the ring and the percentage when they stand side by side.
constexpr qreal kTextGap = 6;
// The side of the ring in the side-by-side layout at the smallest size minimumSizeHint asks for.
constexpr int kSmallestRing = 24;

// The colour is taken by value, so only the copy gets the new alpha and the caller's colour is
// unchanged.
QColor withAlpha(QColor color, float alpha) {
  color.setAlphaF(alpha);
  return color;
}

}  // namespace

int filledRingSegments(int percentage) {
  // Integer division truncates, so 40 gives 5, 95 gives 11 and 96 gives 12; results outside 0 to
  // 12 are clamped, so 150 gives 12 and -8 gives 0.
  return std::clamp(percentage / 8, 0, kSegments);
}

QPainterPath createCirclePath() {
  // Qt counts arc angles counter-clockwise on the screen; the ring's angles run clockwise
  // (y grows downwards), so each is negated: 270 degrees is the top.
  const QRectF outer(-4, -4, 8, 8);
  const QRectF inner(-3, -3, 6, 6);
  QPainterPath path;
  // The Qt angle -257 is 103 degrees, 13 degrees left of the top on screen, so the outline starts
  // at the segment's left outer corner.
  path.arcMoveTo(outer, -257);
  // A negative sweep runs clockwise on screen: 26 degrees along the outer edge to 13 degrees right
  // of the top.
  path.arcTo(outer, -257, -26);
  // arcTo first draws a straight line in to the inner radius, then the inner arc sweeps back 26
  // degrees.
  path.arcTo(inner, -283, 26);
  path.arcTo(outer, -257, -1);
  // Closing the outline makes the segment a closed area that fillPath can fill.
  path.closeSubpath();
  return path;
}

void drawRing(QPainter& painter, const QRectF& area, const QPainterPath& segment, int percentage,
              const QColor& stroke, const QColor& fill) {
  // The outer radius of 4 scale units is then half the shorter side, so the ring touches the
  // shorter edges: an 80 × 60 area gives scale 7.5 and outer radius 30.
  const double scale = std::min(area.width(), area.height()) * kScalePerSide;
  const QPointF centre = area.center();
  int toFill = filledRingSegments(percentage);
  // save and restore keep the antialiasing hint from reaching the caller's painter.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  double rotation = 0;
  for (int i = 0; i < kSegments; ++i) {
    // The rotation grows before the first segment is placed, so segment 0 sits 30 degrees
    // clockwise from the top and the last sits at 360, the top; the filled ones are the first
    // toFill in this clockwise order.
    rotation += kSegmentTurn;
    // Points are scaled first, then rotated, then moved to the centre, which is the reverse of the
    // order the calls are written in.
    QTransform placement;
    placement.translate(centre.x(), centre.y());
    placement.rotate(rotation);
    placement.scale(scale, scale);
    // The path is mapped instead of transforming the painter, so the 1.0 pen below stays one pixel
    // wide at any scale.
    const QPainterPath placed = placement.map(segment);
    painter.strokePath(placed, QPen(stroke, 1.0));
    if (toFill > 0) {
      painter.fillPath(placed, fill);
      --toFill;
    }
  }
  painter.restore();
}

QString percentageText(int percentage) {
  // The percent sign is passed as an argument, not written into the format string.
  return cfmt(QStringLiteral("%d %@"), percentage, QStringLiteral("%"));
}

QFont progressFont(const QFont& base) {
  // Only the weight and the size change; the family and other attributes of `base` are kept.
  QFont bold = base;
  bold.setBold(true);
  bold.setPointSize(12);
  return bold;
}

// ---- the ring view ----

BurnCustomProgress::BurnCustomProgress(Defaults& defaults, QWidget* parent)
    : QWidget(parent), defaults_(defaults) {
  // The font must be set before any layout, because widestTextWidth and textFitsInsideRing measure
  // with the widget's own font metrics.
  setFont(progressFont(font()));
  setMinimumSize(80, 80);
  // Reads the colours once now; the observer below reads them again on every colour-change
  // notification, from any sender.
  BPcolorDidChange();
  NotificationCenter::instance().observe(this, QString::fromLatin1(VUK_ColorDidChangeNotification),
                                         NotificationCenter::AnySender,
                                         [this](const Notification&) { BPcolorDidChange(); });
}

void BurnCustomProgress::setPercentage(int percentage) {
  // The value is stored unclamped: the ring clamps its segment count, but the text shows the raw
  // number.
  percentage_ = percentage;
  update();
}

void BurnCustomProgress::setBorderColor(const QColor& border, const QColor& fill,
                                        const QColor& text) {
  // Passing false to each setter means the three changes cause a single repaint.
  setBorderColor(border, false);
  setFillColor(fill, false);
  setTextColor(text, false);
  update();  // once, for all three
}

void BurnCustomProgress::setBorderColor(const QColor& border, bool display) {
  border_ = border;
  if (display) update();
}

void BurnCustomProgress::setFillColor(const QColor& fill, bool display) {
  fill_ = fill;
  if (display) update();
}

void BurnCustomProgress::setTextColor(const QColor& text, bool display) {
  text_ = text;
  if (display) update();
}

void BurnCustomProgress::BPcolorDidChange() {
  setBorderColor(preferenceColor(defaults_, VUKBorderColor),
                 preferenceColor(defaults_, VUKFillColor),
                 preferenceColor(defaults_, VUKTextColor));
}

void BurnCustomProgress::setCirclePath(const QPainterPath& path) {
  // Setting the path already held is ignored, so it does not trigger a repaint.
  if (path.isEmpty() || path == circlePath_) return;
  circlePath_ = path;
  update();
}

int BurnCustomProgress::widestTextWidth() const {
  // Measures the text for 100 so the layout does not move as the percentage changes.
  return fontMetrics().horizontalAdvance(percentageText(100));
}

bool BurnCustomProgress::textFitsInsideRing() const {
  const double inner = std::min(width(), height()) * kInnerDiameterPerSide;
  // Kept clear of the segments' inner edge on every side.
  return widestTextWidth() <= inner * 0.8 && fontMetrics().height() <= inner * 0.6;
}

QRectF BurnCustomProgress::ringRect() const {
  const QRectF bounds = rect();
  if (textFitsInsideRing()) return bounds;
  const qreal textWidth = widestTextWidth();
  // The ring side is the height, or less when the row is too narrow for the ring, gap and text; it
  // never goes below 0.
  const qreal side =
      std::max<qreal>(0, std::min(bounds.height(), bounds.width() - kTextGap - textWidth));
  const qreal group = side + kTextGap + textWidth;
  // The ring, gap and text are centred as one group: in a 300 × 40 view with text 40 wide, side =
  // min(40, 254) = 40, group = 86 and left = 107.
  const qreal left = bounds.left() + std::max<qreal>(0, (bounds.width() - group) / 2);
  return {left, bounds.top() + (bounds.height() - side) / 2, side, side};
}

QRectF BurnCustomProgress::textRect() const {
  const QRectF bounds = rect();
  if (textFitsInsideRing()) return bounds;
  const QRectF ring = ringRect();
  // The text starts one gap to the right of the ring and takes the full height, so AlignVCenter
  // centres it vertically.
  return {ring.right() + kTextGap, bounds.top(), static_cast<qreal>(widestTextWidth()),
          bounds.height()};
}

QSize BurnCustomProgress::minimumSizeHint() const {
  // The side-by-side layout at its smallest: a 24-pixel ring, the gap and the widest text.
  return {kSmallestRing + static_cast<int>(kTextGap) + widestTextWidth(), kSmallestRing};
}

void BurnCustomProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The stroke is drawn at 60 % alpha and the fill at 20 %, in the preference colours.
  drawRing(p, ringRect(), circlePath_, percentage_, withAlpha(border_, 0.6f),
           withAlpha(fill_, 0.2f));
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(text_);
  const Qt::Alignment align =
      textFitsInsideRing() ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter;
  p.drawText(textRect(), static_cast<int>(align), percentageText(percentage_));
}

// ---- one drive's cell ----

BurnCustomProgressCell::Areas BurnCustomProgressCell::areasForFrame(const QRectF& frame) {
  // The frame moves 5 points right; 50 points of it are the ring, the next 250 the texts,
  // which with the rest move 5 points further.
  const QRectF f = frame.translated(5, 0);
  const auto width = [](qreal w) { return std::max<qreal>(0, w); };
  Areas a;
  // The `width` helper clamps negative widths to 0, so a narrow frame gives empty rectangles
  // instead of inverted ones.
  a.ring = QRectF(f.left(), f.top(), std::min<qreal>(50, width(f.width())), f.height());
  const qreal textLeft = f.left() + 50 + 5;
  const QRectF text(textLeft, f.top(), std::min<qreal>(250, width(f.width() - 50)), f.height());
  a.status = QRectF(text.left(), text.top(), text.width(), std::min<qreal>(30, text.height()));
  a.driveName = QRectF(text.left(), text.top() + 45, text.width(), width(text.height() - 45));
  // For frame (0, 0, 400, 70): ring (5, 0, 50, 70); status (60, 0, 250, 30); name (60, 45, 250,
  // 25); remainder starts at 305 and is 100 wide.
  a.remainder = QRectF(f.left() + 300 + 5, f.top(), width(f.width() - 300), f.height());
  return a;
}

void BurnCustomProgressCell::setPercentage(int percentage) {
  // A cancelled cell keeps 0 whatever it is told.
  percentage_ = cancelled_ ? 0 : percentage;
  // Without a control view the action is not sent either.
  if (!controlView_) return;
  controlView_->updateCell(*this);
  if (action_) action_(*this);
}

void BurnCustomProgressCell::setObjectValue(const QVariant& value) {
  // Only numeric types are accepted; Bool, Char and strings fall through to the default branch.
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
      setPercentage(value.toInt());
      break;
    default:
      break;  // only numbers: a text that happens to read as one is not a value
  }
}

void BurnCustomProgressCell::setStatusString(const QString& status) {
  // Keeps "Cancelled" once the cell is cancelled; the drive name below has no such guard.
  if (cancelled_) return;
  status_ = status;
  if (controlView_) controlView_->updateCell(*this);
}

void BurnCustomProgressCell::setDriveNameString(const QString& name) {
  driveName_ = name;
  if (controlView_) controlView_->updateCell(*this);
}

void BurnCustomProgressCell::cancelAction() {
  cancelled_ = true;
  status_ = Msg::gui(QStringLiteral("Cancelled"));
  indeterminate_ = true;
  // The indicator is made busy right away, because updateCell runs only when a view is set; a
  // range of 0 to 0 is Qt's busy indicator.
  if (progressIndicator_) progressIndicator_->setRange(0, 0);
  // Set directly rather than through setPercentage, so cancelling does not send the action.
  percentage_ = 0;
  if (controlView_) controlView_->updateCell(*this);
}

void BurnCustomProgressCell::sendActionToTarget() {
  if (controlView_ && action_) action_(*this);
}

void BurnCustomProgressCell::setCirclePath(const QPainterPath& path) {
  // Stores the path without redrawing; the cell is drawn only when its list paints.
  if (path.isEmpty() || path == circlePath_) return;
  circlePath_ = path;
}

void BurnCustomProgressCell::drawCircle(QPainter& painter, const QRectF& area) const {
  // These colours are fixed: the cell does not read the colour preferences.
  drawRing(painter, area, circlePath_, percentage_, withAlpha(QColor(Qt::blue), 0.6f),
           withAlpha(QColor(Qt::green), 0.2f));
}

void BurnCustomProgressCell::drawWithFrame(QPainter& painter, const QRectF& frame) const {
  const Areas a = areasForFrame(frame);
  // The font and pen are restored afterwards, so the next row's cell starts again from the list
  // painter's own font.
  painter.save();
  painter.setFont(progressFont(painter.font()));
  // The metrics come from the bold font so elision measures the text exactly as it is drawn.
  const QFontMetricsF metrics(painter.font());
  painter.setPen(Qt::red);
  painter.drawText(a.status, Qt::AlignCenter,
                   metrics.elidedText(status_, Qt::ElideRight, a.status.width()));
  drawCircle(painter, a.ring);
  painter.setPen(Qt::black);
  // The percentage is centred over the ring's area, inside the ring.
  painter.drawText(a.ring, Qt::AlignCenter, percentageText(percentage_));
  // A long drive name keeps its number and its interface, the ends that tell drives apart.
  painter.drawText(a.driveName, Qt::AlignCenter,
                   metrics.elidedText(driveName_, Qt::ElideMiddle, a.driveName.width()));
  painter.restore();
}

// ---- the multiple-drive list ----

BurnCustomMultipleProgress::BurnCustomMultipleProgress(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

BurnCustomMultipleProgress::~BurnCustomMultipleProgress() = default;

void BurnCustomMultipleProgress::setRowCount(int rows) {
  for (const auto& old : cells_) {
    // A row may go from inside its own cancel button's signal: its controls leave later.
    for (QWidget* control :
         std::initializer_list<QWidget*>{old->cancelButton(), old->progressIndicator()}) {
      if (!control) continue;
      control->hide();
      // Hidden now so they stop showing at once; deleting later keeps a button alive while its own
      // clicked signal is still running.
      control->deleteLater();
    }
  }
  // The cells are destroyed here; the cancel lambdas only compare their raw pointer by address in
  // rowOf and never dereference it after this.
  cells_.clear();
  // A negative count gives an empty list.
  for (int row = 0; row < std::max(rows, 0); ++row) {
    auto cell = std::make_unique<BurnCustomProgressCell>();
    // The controls are children of the list, so Qt deletes any left when the list is deleted.
    auto* indicator = new QProgressBar(this);
    indicator->setRange(0, 100);
    indicator->setValue(0);
    indicator->setTextVisible(false);
    indicator->setFixedSize(kIndicatorSize);
    auto* cancel = new QPushButton(Msg::gui(QStringLiteral("Cancel")), this);
    cell->setProgressIndicator(indicator);
    cell->setCancelButton(cancel);
    cell->setControlView(this);
    BurnCustomProgressCell* raw = cell.get();
    // Using `this` as the context ends the connection when the list is destroyed.
    connect(cancel, &QPushButton::clicked, this, [this, raw, cancel] {
      const int at = rowOf(*raw);
      // A click on a row that is no longer in cells_ is ignored.
      if (at < 0) return;
      raw->cancelAction();
      // The button is disabled so the row cannot be cancelled or signalled twice; the signal comes
      // last, when the cell already reads as cancelled.
      cancel->setEnabled(false);
      emit cancelRequested(at);
    });
    cells_.push_back(std::move(cell));
    // Children added to a widget that is already visible stay hidden until shown.
    indicator->show();
    cancel->show();
  }
  placeRowControls();
  // The size hint depends on the row count, so layouts must ask again.
  updateGeometry();
  update();
}

int BurnCustomMultipleProgress::rowOf(const BurnCustomProgressCell& cell) const {
  for (std::size_t i = 0; i < cells_.size(); ++i)
    if (cells_[i].get() == &cell) return static_cast<int>(i);
  return -1;
}

QRect BurnCustomMultipleProgress::rowRect(int row) const {
  // Rows are stacked 70 pixels apart: row 2 covers y 140 to 209.
  return {0, row * kRowHeight, width(), kRowHeight};
}

QColor BurnCustomMultipleProgress::rowColor(int row) {
  return row % 2 == 0 ? QColor::fromRgbF(0.929f, 0.953f, 0.996f) : QColor(Qt::white);
}

void BurnCustomMultipleProgress::updateCell(const BurnCustomProgressCell& cell) {
  const int row = rowOf(cell);
  // Cells from another list, or from a replaced set of rows, are ignored.
  if (row < 0) return;
  if (QProgressBar* indicator = cell.progressIndicator()) {
    if (cell.indeterminate()) {
      indicator->setRange(0, 0);
    } else {
      indicator->setRange(0, 100);
      indicator->setValue(std::clamp(cell.percentage(), 0, 100));
    }
  }
  // Only the cell's own row is repainted.
  update(rowRect(row));
}

int BurnCustomMultipleProgress::contentWidth() const {
  int cancelWidth = 0;
  for (const auto& cell : cells_)
    if (const QWidget* cancel = cell->cancelButton())
      cancelWidth = std::max(cancelWidth, cancel->sizeHint().width());
  const QRectF remainder =
      BurnCustomProgressCell::areasForFrame(QRectF(0, 0, 0, kRowHeight)).remainder;
  // Matches placeRowControls: 305 + 5 to the indicator, its 80, 10 to the button, the button, and
  // 10 margin; a 90-wide button gives 500.
  return static_cast<int>(remainder.left()) + 5 + kIndicatorSize.width() + 10 + cancelWidth + 10;
}

QSize BurnCustomMultipleProgress::sizeHint() const {
  // The height is at least three rows: 210 for zero to three rows, 350 for five.
  return {contentWidth(), std::max(rowCount(), kMinimumRows) * kRowHeight};
}

QSize BurnCustomMultipleProgress::minimumSizeHint() const {
  // The fixed vertical size policy, together with this, keeps the list at exactly its hinted
  // height.
  return sizeHint();
}

void BurnCustomMultipleProgress::placeRowControls() {
  for (int row = 0; row < rowCount(); ++row) {
    const BurnCustomProgressCell& c = cell(row);
    const QRect frame = rowRect(row);
    const int left =
        static_cast<int>(BurnCustomProgressCell::areasForFrame(frame).remainder.left()) + 5;
    // QRect's centre for rows 0 to 69 is 34, so the 14-high indicator goes at y 27.
    const int middle = frame.center().y();
    if (QProgressBar* indicator = c.progressIndicator())
      indicator->move(left, middle - kIndicatorSize.height() / 2);
    if (QPushButton* cancel = c.cancelButton()) {
      const QSize size = cancel->sizeHint();
      cancel->setGeometry(left + kIndicatorSize.width() + 10, middle - size.height() / 2,
                          size.width(), size.height());
    }
  }
}

void BurnCustomMultipleProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Stripes cover at least three rows even when there are fewer cells, and the cells are drawn
  // over them.
  const int stripes = std::max(rowCount(), kMinimumRows);
  for (int row = 0; row < stripes; ++row) p.fillRect(rowRect(row), rowColor(row));
  for (int row = 0; row < rowCount(); ++row) cell(row).drawWithFrame(p, rowRect(row));
}

void BurnCustomMultipleProgress::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Controls are placed again after every resize.
  placeRowControls();
}

}  // namespace quillion
