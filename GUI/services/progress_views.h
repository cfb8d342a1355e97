// SPDX-License-Identifier: GPL-2.0-or-later
// The burn progress ring: twelve segments filled one per 8 percent, the percentage beside or
// inside it, in the user's colours (re-read whenever the preferences announce a colour
// change); the cell that draws one drive's row of the multiple-drive progress list; and that
// list, one row per drive, each with its own cancel button.
//
// The ring is drawn in y-down coordinates: its first segment sits one twelfth of a turn
// clockwise from the top, and the segments fill clockwise, like a clock's hand.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace quillion {

class Defaults;
class BurnCustomMultipleProgress;

// Segments filled at a percentage: one per 8 %, all twelve from 96 %.
int filledRingSegments(int percentage);

// One segment of the ring about the origin, between radii 3 and 4, 26 degrees wide and
// centred on the top.
QPainterPath createCirclePath();

// The ring's twelve segments over `area`, scaled to its shorter side and centred in it, each
// stroked with `stroke` and the first filledRingSegments(percentage) filled with `fill`.
void drawRing(QPainter& painter, const QRectF& area, const QPainterPath& segment, int percentage,
              const QColor& stroke, const QColor& fill);

// The percentage as the ring shows it: "40 %".
QString percentageText(int percentage);

// The bold 12-point font the progress views write in.
QFont progressFont(const QFont& base);

class BurnCustomProgress : public QWidget {
  Q_OBJECT

 public:
  explicit BurnCustomProgress(Defaults& defaults, QWidget* parent = nullptr);

  void setPercentage(int percentage);
  void incrementPercentage(int by) { setPercentage(percentage_ + by); }
  void resetPercentage() { setPercentage(0); }
  int percentage() const { return percentage_; }

  // All three, then one redraw.
  void setBorderColor(const QColor& border, const QColor& fill, const QColor& text);
  void setBorderColor(const QColor& border, bool display);
  void setFillColor(const QColor& fill, bool display);
  void setTextColor(const QColor& text, bool display);
  void BPcolorDidChange();  // re-reads the three colour settings
  QColor borderColor() const { return border_; }
  QColor fillColor() const { return fill_; }
  QColor textColor() const { return text_; }

  // An empty path, or the one already held, is ignored.
  const QPainterPath& circlePath() const { return circlePath_; }
  void setCirclePath(const QPainterPath& path);

  // Where the ring and the percentage go. When the text fits inside the ring it sits in the
  // ring's middle; otherwise (a view much wider than high, as in the progress sheet) the
  // ring takes a square at the left of a centred group and the text stands beside it, so
  // neither covers the other.
  QRectF ringRect() const;
  QRectF textRect() const;

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool textFitsInsideRing() const;
  int widestTextWidth() const;

  Defaults& defaults_;
  QColor border_, fill_, text_;
  QPainterPath circlePath_ = createCirclePath();
  int percentage_ = 0;
};

// One drive's row of the multiple-drive progress list: its ring, its status line and the
// drive's name. The cell holds values and draws; the list that holds it places the cancel
// button and the progress indicator it is given. Once cancelled it shows 0 and "Cancelled"
// whatever it is told afterwards. A copy shares the cancel button and progress indicator.
class BurnCustomProgressCell {
 public:
  // The areas of a row: the ring at the left, then the status line over the drive's name,
  // then the rest, where the list puts the cell's progress indicator and cancel button.
  struct Areas {
    QRectF ring;
    QRectF status;
    QRectF driveName;
    QRectF remainder;
  };
  static Areas areasForFrame(const QRectF& frame);

  // Updates the control view's row and sends the action, when both are set.
  void setPercentage(int percentage);
  int percentage() const { return percentage_; }
  // A number sets the percentage; anything else is ignored.
  void setObjectValue(const QVariant& value);
  QVariant objectValue() const { return percentage_; }
  void setStatusString(const QString& status);
  QString statusString() const { return status_; }
  void setDriveNameString(const QString& name);
  QString driveNameString() const { return driveName_; }
  // The drive was cancelled: "Cancelled", percentage 0 for good, the indicator indeterminate.
  void cancelAction();
  bool isCancelled() const { return cancelled_; }
  // Asks the holder to show the progress indicator as indeterminate.
  void setProgressIndicatorIndeterminate() { indeterminate_ = true; }
  bool indeterminate() const { return indeterminate_; }

  void setCancelButton(QPushButton* button) { cancelButton_ = button; }
  QPushButton* cancelButton() const { return cancelButton_; }
  void setProgressIndicator(QProgressBar* indicator) { progressIndicator_ = indicator; }
  QProgressBar* progressIndicator() const { return progressIndicator_; }

  void setControlView(BurnCustomMultipleProgress* view) { controlView_ = view; }
  BurnCustomMultipleProgress* controlView() const { return controlView_; }
  // What the cell sends when its percentage changes.
  void setAction(std::function<void(BurnCustomProgressCell&)> action) {
    action_ = std::move(action);
  }
  void sendActionToTarget();

  // An empty path, or the one already held, is ignored.
  const QPainterPath& circlePath() const { return circlePath_; }
  void setCirclePath(const QPainterPath& path);

  // The ring in blue and green over `area`.
  void drawCircle(QPainter& painter, const QRectF& area) const;
  // The whole row: status in red, the ring with its percentage, the drive's name in black,
  // in the bold form of the painter's font.
  void drawWithFrame(QPainter& painter, const QRectF& frame) const;

 private:
  int percentage_ = 0;
  QString status_, driveName_;
  bool cancelled_ = false;
  bool indeterminate_ = false;
  QPointer<QPushButton> cancelButton_;
  QPointer<QProgressBar> progressIndicator_;
  QPointer<BurnCustomMultipleProgress> controlView_;
  std::function<void(BurnCustomProgressCell&)> action_;
  QPainterPath circlePath_ = createCirclePath();
};

// The multiple-drive progress list: one row per drive, drawn by its cell, on alternating
// light and white stripes, at least three rows high. Each row has a progress indicator and a
// cancel button; pressing it cancels the row's cell and says which row it was.
class BurnCustomMultipleProgress : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 70;
  static constexpr int kMinimumRows = 3;
  static constexpr QSize kIndicatorSize{80, 14};

  explicit BurnCustomMultipleProgress(QWidget* parent = nullptr);
  ~BurnCustomMultipleProgress() override;

  // Replaces every row by `rows` fresh ones (rows of a burn that ended go).
  void setRowCount(int rows);
  int rowCount() const { return static_cast<int>(cells_.size()); }
  BurnCustomProgressCell& cell(int row) { return *cells_.at(static_cast<std::size_t>(row)); }
  const BurnCustomProgressCell& cell(int row) const {
    return *cells_.at(static_cast<std::size_t>(row));
  }
  // The row of a cell of this list, -1 for another.
  int rowOf(const BurnCustomProgressCell& cell) const;
  QRect rowRect(int row) const;
  // The stripe colour of a row: even rows light blue, odd rows white.
  static QColor rowColor(int row);

  // Redraws the cell's row and brings its progress indicator up to date.
  void updateCell(const BurnCustomProgressCell& cell);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A row's cancel button was pressed; its cell is cancelled already.
  void cancelRequested(int row);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeRowControls();
  int contentWidth() const;

  std::vector<std::unique_ptr<BurnCustomProgressCell>> cells_;
};

}  // namespace quillion
