// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/sheet_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QList>
#include <QMessageBox>
#include <QMimeData>
#include <QVariant>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>
#include <functional>
#include <memory>

#include "framework/blocked_close.h"
#include "framework/main_thread.h"
#include "framework/messages.h"
#include "framework/screen_placement.h"

namespace quillion {

namespace {

constexpr const char* kTitleWidthProperty = "quillionTitleWidth";
constexpr const char* kSheetWatchName = "quillionSheetWatch";
constexpr const char* kSheetDropsName = "quillionSheetDrops";

void centreOnWindow(QWidget* sheet) {
  const QWidget* parent = sheet->parentWidget();
  if (parent == nullptr || !sheet->isWindow()) return;
  QRect frame = sheet->frameGeometry();
  frame.moveCenter(parent->window()->frameGeometry().center());
  // Never off the screen for it: a sheet taller than what the window leaves it is moved in.
  const QRect area = availableScreenArea(parent->window());
  if (area.isValid()) {
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
  }
  if (frame.topLeft() != sheet->frameGeometry().topLeft()) sheet->move(frame.topLeft());
}

// What a sheet needs watched while it is up. A title that changes (a wait sheet says what it
// now waits for) keeps the sheet wide enough for it, and the sheet keeps to its window's
// centre. The Close key belongs to the menu of the
// window the sheet blocks, which cannot take it meanwhile: pressed in the sheet (none of its
// controls using it), it is that window's close request, which the window takes or leaves
// (framework/blocked_close.h).
class SheetWatch final : public QObject {
 public:
  explicit SheetWatch(QWidget* sheet) : QObject(sheet) {
    setObjectName(QLatin1String(kSheetWatchName));
    sheet->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* sheet = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::WindowTitleChange) fitWidthToTitle(sheet);
    // A sheet belongs to its window: shown again, or grown to a longer text, it stays on the
    // window's centre rather than where it first opened.
    if (event->type() == QEvent::Show || event->type() == QEvent::Resize) centreOnWindow(sheet);
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Close))
      return passCloseToBlockedWindow(windowUnderSheets(sheet));
    return false;
  }
};

void watchSheet(QWidget* sheet) {
  if (!sheet->findChild<QObject*>(QLatin1String(kSheetWatchName), Qt::FindDirectChildrenOnly))
    new SheetWatch(sheet);
  fitWidthToTitle(sheet);
  centreOnWindow(sheet);
}

// Drags over a sheet, handed to the window it blocks (SheetHost::Drops). The sheet takes
// every drag that reaches it, over any of its controls that takes none itself: the window
// under it is out of reach the whole time.
class SheetDrops final : public QObject {
 public:
  SheetDrops(QWidget* sheet, std::shared_ptr<const SheetHost::Drops> drops)
      : QObject(sheet), drops_(std::move(drops)) {
    setObjectName(QLatin1String(kSheetDropsName));
    sheet->setAcceptDrops(true);
    sheet->installEventFilter(this);
  }
  void setDrops(std::shared_ptr<const SheetHost::Drops> drops) { drops_ = std::move(drops); }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        answer(*drag, copies(*drag) && drops_->accepts && drops_->accepts(*drag->mimeData()));
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        answer(*drop, copies(*drop) && drops_->take && drops_->take(*drop->mimeData()));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  static bool copies(const QDropEvent& event) {
    return event.mimeData() != nullptr && event.possibleActions().testFlag(Qt::CopyAction);
  }
  static void answer(QDropEvent& event, bool taken) {
    if (!taken) return event.ignore();
    event.setDropAction(Qt::CopyAction);
    event.accept();
  }

  std::shared_ptr<const SheetHost::Drops> drops_;
};

void catchDrops(QWidget* sheet, const std::shared_ptr<SheetHost::Drops>& drops) {
  // A sheet begun again (the add's progress, shown for each long add) keeps its catcher, which
  // hands drops to the window it is begun on now, or refuses them for a window that takes none.
  if (auto* caught = sheet->findChild<SheetDrops*>(QLatin1String(kSheetDropsName),
                                                   Qt::FindDirectChildrenOnly))
    return caught->setDrops(drops);
  if (drops->take) new SheetDrops(sheet, drops);
}

constexpr char kButtonIndex[] = "quillionButtonIndex";

QMessageBox::Icon iconOf(AlertStyle style) {
  switch (style) {
    case AlertStyle::kInformational:
      return QMessageBox::Information;
    case AlertStyle::kCritical:
      return QMessageBox::Critical;
    case AlertStyle::kWarning:
      break;
  }
  return QMessageBox::Warning;
}

}  // namespace

void fitWidthToTitle(QWidget* window) {
  if (window == nullptr) return;
  QString title = window->windowTitle();
  if (title.isEmpty()) title = QGuiApplication::applicationDisplayName();
  // Window managers draw titles in a bold face of about the size Qt's own title bars use.
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  int needed = QFontMetrics(font).horizontalAdvance(title) + kTitleBarChromeWidth;
  if (const QScreen* screen = window->screen())
    needed = std::min(needed, screen->availableGeometry().width());
  if (auto* box = qobject_cast<QMessageBox*>(window)) {
    // A message box fixes its own size from its layout each time it is shown; a spacer as wide
    // as the title bar needs, across every column, makes that size hold the title. Added once.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (grid == nullptr || box->property(kTitleWidthProperty).toInt() >= needed) return;
    box->setProperty(kTitleWidthProperty, needed);
    const QMargins margins = grid->contentsMargins();
    grid->addItem(new QSpacerItem(needed - margins.left() - margins.right(), 0, QSizePolicy::Fixed,
                                  QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
    return;
  }
  if (window->minimumWidth() < needed) window->setMinimumWidth(needed);
}

bool alertOnlyTells(const QDialog& sheet) {
  const auto* box = qobject_cast<const QMessageBox*>(&sheet);
  return box != nullptr && box->buttons().size() <= 1;
}

SheetHost::SheetHost(QWidget* window) : window_(window) {}

SheetHost::~SheetHost() = default;

namespace {

// The window manager's close and Escape in a sheet, taken from it and turned into `action`
// once the sheet's event is over.
class CloseRedirect final : public QObject {
 public:
  CloseRedirect(QDialog* sheet, std::function<void()> action)
      : QObject(sheet), sheet_(sheet), action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != sheet_) return false;
    const bool closing = event->type() == QEvent::Close;
    const bool escape = event->type() == QEvent::KeyPress &&
                        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    if (!closing && !escape) return false;
    event->ignore();
    QMetaObject::invokeMethod(this, action_, Qt::QueuedConnection);
    return true;
  }

 private:
  QDialog* sheet_;
  std::function<void()> action_;
};

}  // namespace

void forwardCloseToWindow(QDialog* sheet) {
  if (sheet == nullptr) return;
  // The window is blocked by its sheet, so the window manager's close never reaches it: the
  // request is passed on. The redirect is the sheet's child, so the sheet is there when it acts.
  sheet->installEventFilter(new CloseRedirect(sheet, [sheet] {
    if (QWidget* window = sheet->parentWidget()) window->close();
  }));
}

void closeAsButton(QDialog* sheet, QAbstractButton* button) {
  closeAsButton(sheet, {button});
}

void closeAsButton(QDialog* sheet, std::initializer_list<QAbstractButton*> buttons) {
  if (sheet == nullptr) return;
  QList<QPointer<QAbstractButton>> choices;
  for (QAbstractButton* b : buttons)
    if (b != nullptr) choices.append(b);
  if (choices.isEmpty()) return;
  // One redirect for them all: the first filter takes the event, so a second would never act.
  sheet->installEventFilter(new CloseRedirect(sheet, [sheet, choices] {
    for (const QPointer<QAbstractButton>& choice : choices) {
      QAbstractButton* pressed = choice.data();
      if (pressed != nullptr && pressed->isVisibleTo(sheet) && pressed->isEnabled()) {
        pressed->click();
        return;
      }
    }
  }));
}

bool SheetHost::beginSheet(QDialog* sheet, std::function<void(int)> didEnd) {
  Q_ASSERT(isMainThread());
  if (sheet == nullptr || hasAttachedSheet() || window_.isNull()) return false;
  if (sheet->parentWidget() != window_)
    sheet->setParent(window_, sheet->windowFlags() | Qt::Dialog);
  sheet->setWindowModality(Qt::WindowModal);
  *current_ = sheet;
  watchSheet(sheet);
  catchDrops(sheet, drops_);
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(sheet, &QDialog::finished, sheet,
                                 [current = current_, ended = ended_, sheet, connection,
                                  didEnd = std::move(didEnd)](int code) {
                                   QObject::disconnect(*connection);
                                   // Cleared before the callback, which may begin the next sheet.
                                   if (*current == sheet) *current = nullptr;
                                   if (didEnd) didEnd(code);
                                   if (*ended) (*ended)();
                                 });
  sheet->open();
  return true;
}

void SheetHost::endSheet(QDialog* sheet, int returnCode) {
  if (sheet != nullptr && sheet == *current_) sheet->done(returnCode);
}

bool SheetHost::alert(const QString& titleKey, const QString& messageKey,
                      const QStringList& buttonKeys, std::function<void(int)> didEnd,
                      AlertStyle style, int defaultButton) {
  if (style != AlertStyle::kInformational) QApplication::beep();
  if (hasAttachedSheet() || window_.isNull()) return false;
  QMessageBox* box = messageBox(titleKey, messageKey, buttonKeys, style, defaultButton);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return beginSheet(box, [box, didEnd = std::move(didEnd)](int) {
    if (didEnd) didEnd(pressedButton(*box));
  });
}

QMessageBox* SheetHost::messageBox(const QString& titleKey, const QString& messageKey,
                                   const QStringList& buttonKeys, AlertStyle style,
                                   int defaultButton) const {
  auto* box = new QMessageBox(window_);
  box->setIcon(iconOf(style));
  box->setWindowTitle(Msg::gui(titleKey));
  box->setText(Msg::gui(titleKey));
  box->setInformativeText(Msg::gui(messageKey));
  QList<QAbstractButton*> buttons;
  for (const QString& key : buttonKeys) {
    const auto role = buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
    QPushButton* button = box->addButton(Msg::gui(key), role);
    // The box orders its buttons by role: the index asked for is kept on each.
    button->setProperty(kButtonIndex, static_cast<int>(buttons.size()));
    buttons.append(button);
  }
  if (defaultButton >= 0 && defaultButton < buttons.size())
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.at(defaultButton)));
  return box;
}

int SheetHost::pressedButton(const QMessageBox& box) {
  const QAbstractButton* pressed = box.clickedButton();
  return pressed ? pressed->property(kButtonIndex).toInt() : -1;
}

int SheetHost::ask(const QString& titleKey, const QString& messageKey,
                   const QStringList& buttonKeys, int defaultButton) {
  if (window_.isNull() || !isMainThread()) return -1;
  QApplication::beep();
  const std::unique_ptr<QMessageBox> box(
      messageBox(titleKey, messageKey, buttonKeys, AlertStyle::kWarning, defaultButton));
  (void)runModal(box.get());
  return pressedButton(*box);
}

int SheetHost::runModal(QDialog* dialog) {
  Q_ASSERT(isMainThread());
  if (dialog == nullptr || !isMainThread()) return QDialog::Rejected;
  dialog->setWindowModality(Qt::ApplicationModal);
  watchSheet(dialog);
  return dialog->exec();
}

}  // namespace quillion
