// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/start_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "documents/layout_document.h"
#include "framework/defaults.h"
#include "framework/document_controller.h"
#include "framework/messages.h"
#include "layout/base_layout_win_ctlr.h"
#include "services/preference_keys.h"

namespace quillion {

namespace {

// Links a hover tag to the message keys of the drawer's title and description; `tag` matches
// StartKind::hoverTag and the tags given to the two pop-ups.
struct HoverText {
  int tag;
  const char* titleKey;
  const char* descriptionKey;
};

constexpr HoverText kHoverTexts[] = {
    {1, "CD Copy CD String", "CD Copy CD Description"},
    {2, "Data CD String", "Data CD Description"},
    {3, "Audio CD String", "Audio CD Description"},
    {4, "Mixed Mode CD String", "Mixed Mode CD Description"},
    {8, "VCD/SVCD Movie CD String", "VCD/SVCD Movie CD Description"},
    {10, "MP3 CD String", "Full MP3 CD Description"},
    {11, "Live Audio CD String", "Live Audio CD Description"},
    {12, "Multiple CD Copy String", "Multiple CD Copy Description"},
    {13, "Picture CD Copy String", "Picture CD Copy Description"},
};

// Linear search, first match wins; a tag with no entry gives nullptr, and mouseEntered then shows
// nothing.
const HoverText* hoverText(int tag) {
  for (const HoverText& h : kHoverTexts)
    if (h.tag == tag) return &h;
  return nullptr;
}

// How long the pointer must stay on a button or pop-up before the drawer opens (the first tick of
// trackingTimer_); kSplashMs is how long the splash panel stays up.
constexpr auto kTrackingInterval = std::chrono::seconds(1);
constexpr int kSplashMs = 3000;

}  // namespace

// Built once, on first call. The order is the grid's order for the kinds that get a visible
// button, and newLayout looks actions up here; two kinds may share a hover tag or type name, but
// each action is distinct.
const std::vector<StartKind>& startKinds() {
  static const std::vector<StartKind> kinds = {
      {"newCDCopyLayout:", "CD Copy", 1, false},
      {"newDataCDLayout:", "Data CD", 2, false},
      {"newAudioCDLayout:", "Audio CD", 3, false},
      {"newMixCDLayout:", "Mixed CD", 4, false},
      {"newCDExtraLayout:", "CD Extra", 4, false},
      {"newVCDSlideLayout:", "VCD Slide", 0, false},
      {"newSVCDSlideLayout:", "SVCD Slide", 0, false},
      {"newVCDMovieLayout:", "VCD Movie", 8, false},
      {"newSVCDMovieLayout:", "SVCD Movie", 8, false},
      {"newTSVideoCDLayout:", "Data CD", 8, true},
      {"newMp3CDLayout:", "MP3 CD", 10, false},
      {"newLiveAudioLayout:", "LiveAudio CD", 11, false},
      {"newMultipleCDCopyLayout:", "MultipleCDCopy CD", 12, false},
      {"newPictureCDLayout:", "Picture CD", 13, false},
  };
  return kinds;
}

TTLayoutWinCtlr::TTLayoutWinCtlr(DocumentController& documents, Defaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Window), documents_(documents), defaults_(defaults) {
  setWindowTitle(Msg::gui(QStringLiteral("New Layout")));
  auto* grid = new QGridLayout;
  // Buttons for the kinds the pop-ups do not gather.
  int position = 0;
  // Every kind gets a button registered under its action, even one that stays hidden, so buttonFor
  // and newLayout work for all of them.
  for (const StartKind& kind : startKinds()) {
    const QString action = QString::fromLatin1(kind.action);
    auto* button = new QPushButton(Msg::gui(QString::fromLatin1(kind.typeName)), this);
    button->setObjectName(action);
    button->setMinimumHeight(44);
    buttons_[action] = button;
    connect(button, &QPushButton::clicked, this, [this, action] { newLayout(action); });
    // Tags 4 and 8 are gathered by the two pop-ups, and tag 0 has no hover text. That leaves seven
    // visible buttons in grid positions 0 to 6, and the pop-ups fill positions 7 and 8.
    const bool inPopUp = kind.hoverTag == 4 || kind.hoverTag == 8 || kind.hoverTag == 0;
    if (inPopUp) {
      button->hide();  // reached through the pop-ups (or not offered)
      continue;
    }
    if (kind.hoverTag) {
      hoverTags_[button] = kind.hoverTag;
      button->installEventFilter(this);
    }
    // Three columns: position 7 goes to row 7/3 = 2, column 7%3 = 1.
    grid->addWidget(button, position / 3, position % 3);
    ++position;
  }
  mixedPopUp_ = new QComboBox(this);
  mixedPopUp_->addItems({Msg::gui(QStringLiteral("Mixed Mode & CD Extra")),
                         Msg::gui(QStringLiteral("Mixed Mode CD Title")),
                         Msg::gui(QStringLiteral("CD Extra CD Title"))});
  videoPopUp_ = new QComboBox(this);
  videoPopUp_->addItems(
      {Msg::gui(QStringLiteral("Video Discs")), Msg::gui(QStringLiteral("VCD Movie CD Title")),
       Msg::gui(QStringLiteral("SVCD Movie CD Title")), QStringLiteral("VIDEO_TS")});
  // The pop-ups share the buttons' hover handling through hoverTags_, keyed by the watched object.
  hoverTags_[mixedPopUp_] = 4;
  hoverTags_[videoPopUp_] = 8;
  for (QComboBox* popUp : {mixedPopUp_, videoPopUp_}) {
    popUp->installEventFilter(this);
    popUp->setMinimumHeight(44);
    grid->addWidget(popUp, position / 3, position % 3);
    ++position;
  }
  // activated fires on every user choice, even one of the item already current; a change of index
  // made in code does not fire it.
  connect(mixedPopUp_, &QComboBox::activated, this, [this](int i) { selectCustomCD(i); });
  connect(videoPopUp_, &QComboBox::activated, this, [this](int i) { selectVideoCD(i); });

  drawer_ = new QFrame(this);
  drawer_->setFrameShape(QFrame::StyledPanel);
  drawerTitle_ = new QLabel(drawer_);
  QFont bold = drawerTitle_->font();
  bold.setBold(true);
  drawerTitle_->setFont(bold);
  drawerDesc_ = new QLabel(drawer_);
  drawerDesc_->setWordWrap(true);
  drawerCheckbox_ = new QCheckBox(Msg::gui(QStringLiteral("Do not show descriptions")), this);
  drawerCheckbox_->setChecked(defaults_.boolValue(VUKNoPopUpDrawerKey));
  connect(drawerCheckbox_, &QCheckBox::toggled, this, [this](bool on) { setNoPopUpDrawer(on); });
  auto* drawerLayout = new QVBoxLayout(drawer_);
  drawerLayout->addWidget(drawerTitle_);
  drawerLayout->addWidget(drawerDesc_);
  drawer_->hide();

  // A separate top-level splash window with this window as parent; showSplashWindow shows it.
  splash_ = new QLabel(QStringLiteral("Quillion"), this, Qt::SplashScreen);
  splash_->setObjectName(QStringLiteral("splash"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(drawerCheckbox_);
  layout->addWidget(drawer_);
  // Room the window has beyond what it needs goes below everything: spread between the rows
  // of buttons, it was taken back when a description came, the buttons moved up under the
  // pointer, and a click landed on another kind of layout.
  layout->addStretch(1);
}

TTLayoutWinCtlr::~TTLayoutWinCtlr() = default;

// The drawer is closed before the window hides, so it is not still open the next time the window
// shows. An unknown action returns nullptr and leaves the window open.
Document* TTLayoutWinCtlr::newLayout(const QString& action) {
  mouseExited();
  const StartKind* kind = nullptr;
  for (const StartKind& k : startKinds())
    if (action == QLatin1String(k.action)) kind = &k;
  if (!kind) return nullptr;
  Document* doc = documents_.openUntitledDocumentOfType(QString::fromLatin1(kind->typeName));
  // A VIDEO_TS layout opens as the data layout's type, which is then switched over through its
  // layout controller.
  if (doc && kind->videoTS)
    if (auto* layout = qobject_cast<LayoutDocument*>(doc); layout && layout->layoutController())
      layout->layoutController()->setAsVideoTSDoc();
  hide();
  return doc;
}

Document* TTLayoutWinCtlr::selectCustomCD(int index) {
  mouseExited();
  // The pop-up goes back to its title item, so the title shows again after any choice.
  mixedPopUp_->setCurrentIndex(0);
  if (index == 1) return newLayout(QStringLiteral("newMixCDLayout:"));
  if (index == 2) return newLayout(QStringLiteral("newCDExtraLayout:"));
  return nullptr;
}

Document* TTLayoutWinCtlr::selectVideoCD(int index) {
  mouseExited();
  videoPopUp_->setCurrentIndex(0);
  if (index == 1) return newLayout(QStringLiteral("newVCDMovieLayout:"));
  if (index == 2) return newLayout(QStringLiteral("newSVCDMovieLayout:"));
  if (index == 3) return newLayout(QStringLiteral("newTSVideoCDLayout:"));
  return nullptr;
}

// With descriptions turned off nothing starts. Each entry raises counter_, which stopTrackingTimer
// reads to tell whether the pointer is still on another watched widget.
void TTLayoutWinCtlr::mouseEntered(int tag) {
  if (drawerCheckbox_->isChecked()) return;
  const HoverText* text = hoverText(tag);
  if (!text) return;
  layoutType_ = Msg::gui(QString::fromLatin1(text->titleKey));
  layoutDesc_ = Msg::gui(QString::fromLatin1(text->descriptionKey));
  ++counter_;
  (void)trackingTimer_.start(kTrackingInterval, [this] { trackingOnce(); });
}

void TTLayoutWinCtlr::mouseExited() {
  stopTrackingTimer();
  closeDrawer();
}

void TTLayoutWinCtlr::stopTrackingTimer() {
  // Entering the next button before leaving the last keeps the timer (and the drawer) going.
  if (counter_ < 2) {
    trackingTimer_.stop();
    counter_ = 0;
  } else {
    counter_ = 1;
  }
}

void TTLayoutWinCtlr::trackingOnce() {
  // A tick after the timer stopped, or while the window is hidden, only closes the drawer.
  if (trackingTimer_.isRunning() && isVisible()) {
    drawerTitle_->setText(layoutType_);
    drawerDesc_->setText(layoutDesc_);
    // The height is saved only when the drawer first opens, so later ticks do not save a height
    // that already includes the drawer.
    if (drawer_->isHidden()) heightWithoutDrawer_ = height();
    drawer_->show();
    fitDescription();
  } else {
    closeDrawer();
  }
}

void TTLayoutWinCtlr::fitDescription() {
  // A wrapped description needs more lines the narrower the window is, which the window's
  // layout does not ask for by itself: the label asks for them, and the window grows.
  if (drawer_->isHidden() || fitting_) return;
  // activate() can resize the window and come back here through resizeEvent; fitting_ stops that
  // second pass.
  fitting_ = true;
  layout()->activate();
  // The width the label will have: the drawer's, less its margins (the label itself may not
  // be laid out yet).
  const QMargins margins = drawer_->layout()->contentsMargins();
  const int width = drawer_->contentsRect().width() - margins.left() - margins.right();
  // The label answers at least its minimum height: the height asked for before goes first.
  const int before = drawerDesc_->minimumHeight();
  drawerDesc_->setMinimumHeight(0);
  const int lines = drawerDesc_->heightForWidth(width);
  // heightForWidth answers zero or less when it has no height to give, and then the earlier
  // minimum is kept.
  drawerDesc_->setMinimumHeight(lines > 0 ? lines : before);
  layout()->activate();
  fitting_ = false;
}

void TTLayoutWinCtlr::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitDescription();
}

// heightWithoutDrawer_ stays 0 until the drawer first opens, so no resize happens before then. The
// window never shrinks below the height its layout needs now.
void TTLayoutWinCtlr::closeDrawer() {
  if (drawer_->isHidden()) return;
  drawer_->hide();
  // The window gives back the height it grew by for the description.
  layout()->activate();
  if (heightWithoutDrawer_ > 0)
    resize(width(), std::max(heightWithoutDrawer_, minimumSizeHint().height()));
}

bool TTLayoutWinCtlr::drawerOpen() const {
  return drawer_->isVisible();
}

QString TTLayoutWinCtlr::drawerTitle() const {
  return drawerTitle_->text();
}

QString TTLayoutWinCtlr::drawerDescription() const {
  return drawerDesc_->text();
}

void TTLayoutWinCtlr::setNoPopUpDrawer(bool on) {
  // Setting the check box only when it differs: it emits toggled, which comes back here once with
  // the same value and then stops.
  if (drawerCheckbox_->isChecked() != on) drawerCheckbox_->setChecked(on);
  (void)defaults_.set(VUKNoPopUpDrawerKey, on);
  if (on) closeDrawer();
}

void TTLayoutWinCtlr::showSplashWindow() {
  splash_->show();
  // The timer is tied to splash_, so its call is dropped if the panel is destroyed first.
  QTimer::singleShot(kSplashMs, splash_, [splash = splash_] { splash->hide(); });
}

bool TTLayoutWinCtlr::splashVisible() const {
  return splash_->isVisible();
}

QPushButton* TTLayoutWinCtlr::buttonFor(const QString& action) const {
  const auto it = buttons_.find(action);
  return it == buttons_.end() ? nullptr : it->second;
}

QMenuBar* TTLayoutWinCtlr::menuBar() {
  // setMenuBar puts the bar above the window's top layout rather than inside its grid.
  if (!menuBar_) {
    menuBar_ = new QMenuBar(this);
    layout()->setMenuBar(menuBar_);
  }
  return menuBar_;
}

// Only widgets in hoverTags_ are acted on. Every event still goes on to the base filter, so
// buttons and pop-ups keep their own handling.
bool TTLayoutWinCtlr::eventFilter(QObject* watched, QEvent* event) {
  const auto it = hoverTags_.find(watched);
  if (it != hoverTags_.end()) {
    if (event->type() == QEvent::Enter) mouseEntered(it->second);
    if (event->type() == QEvent::Leave) mouseExited();
    // Pressing a pop-up opens its list, and the drawer closes first.
    if (event->type() == QEvent::MouseButtonPress && qobject_cast<QComboBox*>(watched))
      closeDrawer();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quillion
