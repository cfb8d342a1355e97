// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/burn_panels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "framework/eliding_combo_box.h"
#include "framework/eliding_label.h"
#include "framework/messages.h"
#include "framework/screen_placement.h"
#include "framework/sheet_host.h"
#include "services/layout_services.h"
#include "services/progress_views.h"

namespace quillion {

namespace {

constexpr int kDriveNameCharacters = 12;
// The disc's line beside the drive's name keeps as much room at least.
constexpr int kDiscLineCharacters = 12;

template <typename W, typename... Args>
W* named(const char* name, Args&&... args) {
  auto* w = new W(std::forward<Args>(args)...);
  w->setObjectName(QLatin1String(name));
  return w;
}

QString txt(const char* key) {
  return Msg::gui(QString::fromLatin1(key));
}

// On Linux a sheet is a window of its own, with a title bar: the title says what it is for.
std::unique_ptr<QDialog> sheetDialog(QWidget* parent, const char* name, const char* titleKey) {
  auto dialog = std::make_unique<QDialog>(parent);
  dialog->setObjectName(QLatin1String(name));
  dialog->setWindowTitle(txt(titleKey));
  return dialog;
}

QProgressBar* cacheBar(const char* name) {
  auto* bar = named<QProgressBar>(name);
  bar->setRange(0, 100);
  bar->setValue(0);
  return bar;
}

}  // namespace

LayoutServices& layoutServices() {
  static LayoutServices services;
  return services;
}

std::unique_ptr<DriveBar> DriveBar::build(QWidget* parent) {
  auto bar = std::make_unique<DriveBar>();
  bar->box = new QWidget(parent);
  bar->box->setObjectName(QStringLiteral("driveBar"));
  auto* column = new QVBoxLayout(bar->box);
  auto* row = new QHBoxLayout;
  column->addLayout(row);
  // A long drive name is shortened in its middle, keeping its number and its interface.
  bar->layoutDstDriveButton = named<ElidingComboBox>("layoutDstDriveButton", kDriveNameCharacters);
  bar->layoutDeviceInterfaceImage = named<QLabel>("layoutDeviceInterfaceImage");
  auto* texts = new QVBoxLayout;
  bar->layoutDeviceStatusField = named<QLabel>("layoutDeviceStatusField");
  // A long state of the disc (a DVD's kind and room, an image file's path) is shortened in
  // its middle rather than widen the window.
  bar->layoutDiscTypeField = named<ElidingLabel>("layoutDiscTypeField", kDiscLineCharacters);
  // The disc's line says what is free, used or closed: it keeps its whole text (only an image
  // file's path is shortened), and the drive's name, shortened in its middle, gives way.
  bar->layoutDiscTypeField->setShortenable(false);
  bar->layoutDiscTypeField->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  bar->layoutDstDriveButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  bar->layoutCapacityField = named<QLabel>("layoutCapacityField");
  bar->layoutCapacityField->setWordWrap(true);
  // Its line is kept while it is hidden: coming and going, it would move the buttons above it,
  // and a second click meant for Burn would land on another control.
  QSizePolicy keepRoom = bar->layoutCapacityField->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  bar->layoutCapacityField->setSizePolicy(keepRoom);
  bar->layoutCapacityField->setMinimumHeight(bar->layoutCapacityField->fontMetrics().lineSpacing());
  bar->layoutCapacityField->hide();
  texts->addWidget(bar->layoutDeviceStatusField);
  texts->addWidget(bar->layoutDiscTypeField);
  bar->layoutEjectButton = named<QPushButton>("layoutEjectButton", txt("Eject"));
  bar->layoutEraseButton = named<QPushButton>("layoutEraseButton", txt("Erase"));
  bar->layoutChangeImageButton = named<QPushButton>("layoutChangeImageButton", txt("Change Image"));
  bar->layoutBurnOptionsButton = named<QPushButton>("layoutBurnOptionsButton", txt("Burn"));
  row->addWidget(bar->layoutDeviceInterfaceImage);
  row->addWidget(bar->layoutDstDriveButton);
  row->addLayout(texts, 1);
  for (QPushButton* b : {bar->layoutEjectButton, bar->layoutEraseButton,
                         bar->layoutChangeImageButton, bar->layoutBurnOptionsButton})
    row->addWidget(b);
  bar->layoutChangeImageButton->hide();
  // The capacity warning has a line of its own under the bar: beside the status lines it
  // took its width from the drive's name, which then read cut to its number.
  column->addWidget(bar->layoutCapacityField);
  return bar;
}

void DriveBar::showCapacity(const QString& text, Capacity kind) {
  layoutCapacityField->setStyleSheet(kind == Capacity::kProblem ? QStringLiteral("color: #c00000")
                                                                : QString());
  layoutCapacityField->setText(text);
  layoutCapacityField->show();
}

std::unique_ptr<BurnOptionsSheet> BurnOptionsSheet::build(QWidget* parent) {
  auto s = std::make_unique<BurnOptionsSheet>();
  s->dialog = sheetDialog(parent, "burnOptionSheet", "Burn Options Sheet Title");
  auto* grid = new QGridLayout(s->dialog.get());
  s->BSsmartSwitch = named<QCheckBox>("BSsmartSwitch", txt("Recommended Settings"));
  s->BSsimulateSwitch = named<QCheckBox>("BSsimulateSwitch", txt("Simulate"));
  s->BSsimulateNotice = named<QLabel>("BSsimulateNotice", txt("Simulate On Notice"));
  s->BSsimulateNotice->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
  s->BSsimulateNotice->setWordWrap(true);
  s->BSsimulateNotice->hide();
  s->BSbufferUnderrunSwitch =
      named<QCheckBox>("BSbufferUnderrunSwitch", txt("Buffer Underrun Protection"));
  s->BSsaoSwitch = named<QCheckBox>("BSsaoSwitch", txt("Disc At Once"));
  s->BSsaoNotice = named<QLabel>("BSsaoNotice", txt("Disc At Once Again Notice"));
  s->BSsaoNotice->setWordWrap(true);
  s->BSsaoNotice->hide();
  s->BScdTextSwitch = named<QCheckBox>("BScdTextSwitch", txt("CD-Text"));
  s->BScdTextNotice = named<QLabel>("BScdTextNotice", txt("CD-Text Not Written Notice"));
  s->BScdTextNotice->setWordWrap(true);
  s->BScdTextNotice->hide();
  // Its text names the log and the system's reason, set as the sheet opens.
  s->BSlogNotice = named<QLabel>("BSlogNotice");
  s->BSlogNotice->setWordWrap(true);
  s->BSlogNotice->hide();
  s->BSlayoutNotice = named<QLabel>("BSlayoutNotice");
  s->BSlayoutNotice->setWordWrap(true);
  s->BSlayoutNotice->hide();
  s->BSverifyDataSwitch = named<QCheckBox>("BSverifyDataSwitch", txt("Verify Data"));
  s->BSrecommendedSwitch = named<QCheckBox>("BSrecommendedSwitch", txt("Recommended Speed"));
  // Recommended settings and speed until the user chooses otherwise.
  s->BSsmartSwitch->setChecked(true);
  s->BSrecommendedSwitch->setChecked(true);
  s->BSspeedSlider = named<QSlider>("BSspeedSlider", Qt::Horizontal);
  s->BSspeedSlider->setTickPosition(QSlider::TicksBelow);
  s->BSspeedSlider->setTickInterval(1);
  s->BSspeedSlider->setPageStep(1);
  s->BSminSpeedField = named<QLabel>("BSminSpeedField");
  s->BSmaxSpeedField = named<QLabel>("BSmaxSpeedField");
  s->BScurSpeedField = named<QLabel>("BScurSpeedField");
  s->BSburnDiscButton = named<QPushButton>("BSburnDiscButton", txt("Burn Disc"));
  s->BSburnDiscButton->setProperty("tag", 1);
  s->BSburnSessionButton = named<QPushButton>("BSburnSessionButton", txt("Burn Session"));
  s->BSburnSessionButton->setProperty("tag", 0);
  s->BScancelBurnOptionsButton = named<QPushButton>("BScancelBurnOptionsButton", txt("Cancel"));
  int r = 0;
  grid->addWidget(s->BSsimulateNotice, r++, 0, 1, 3);
  grid->addWidget(s->BSlogNotice, r++, 0, 1, 3);
  grid->addWidget(s->BSlayoutNotice, r++, 0, 1, 3);
  for (QWidget* c : std::initializer_list<QWidget*>{
           s->BSsmartSwitch, s->BSsimulateSwitch, s->BSbufferUnderrunSwitch, s->BSsaoSwitch,
           s->BSsaoNotice, s->BScdTextSwitch, s->BScdTextNotice, s->BSverifyDataSwitch})
    grid->addWidget(c, r++, 0, 1, 3);
  grid->addWidget(s->BScurSpeedField, r++, 1, Qt::AlignHCenter);
  grid->addWidget(s->BSminSpeedField, r, 0);
  grid->addWidget(s->BSspeedSlider, r, 1);
  grid->addWidget(s->BSmaxSpeedField, r++, 2);
  grid->addWidget(s->BSrecommendedSwitch, r++, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(s->BScancelBurnOptionsButton);
  buttons->addStretch(1);
  buttons->addWidget(s->BSburnSessionButton);
  buttons->addWidget(s->BSburnDiscButton);
  grid->addLayout(buttons, r, 0, 1, 3);
  closeAsButton(s->dialog.get(), s->BScancelBurnOptionsButton);
  return s;
}

std::unique_ptr<ProgressSheet> ProgressSheet::build(QWidget* parent, Defaults& defaults) {
  auto s = std::make_unique<ProgressSheet>();
  s->dialog = sheetDialog(parent, "progressSheet", "Burn Progress Sheet Title");
  forwardCloseToWindow(s->dialog.get());
  auto* grid = new QGridLayout(s->dialog.get());
  s->PSburnDstDriveField = named<QLabel>("PSburnDstDriveField");
  s->PSburnModeField = named<QLabel>("PSburnModeField");
  s->PSburnProgBar = named<BurnCustomProgress>("PSburnProgBar", defaults);
  // Tall enough that the ring reads at a glance beside its percentage.
  s->PSburnProgBar->setMinimumSize(320, 44);
  s->PSburnSpeedField = named<QLabel>("PSburnSpeedField");
  s->PSburnTimeLapsedField = named<QLabel>("PSburnTimeLapsedField");
  s->PSappCacheSizeField = named<QLabel>("PSappCacheSizeField");
  s->PSrecorderCacheSizeField = named<QLabel>("PSrecorderCacheSizeField");
  s->PSappCacheProgBar = cacheBar("PSappCacheProgBar");
  s->PSrecorderCacheProgBar = cacheBar("PSrecorderCacheProgBar");
  s->PSburnProgressCancelButton = named<QPushButton>("PSburnProgressCancelButton", txt("Cancel"));
  grid->addWidget(s->PSburnDstDriveField, 0, 0, 1, 3);
  grid->addWidget(s->PSburnModeField, 1, 0, 1, 3);
  grid->addWidget(s->PSburnProgBar, 2, 0, 1, 3);
  grid->addWidget(new QLabel(txt("Speed")), 3, 0);
  grid->addWidget(s->PSburnSpeedField, 3, 1);
  grid->addWidget(new QLabel(txt("Time Elapsed")), 4, 0);
  grid->addWidget(s->PSburnTimeLapsedField, 4, 1);
  grid->addWidget(new QLabel(txt("Application Cache")), 5, 0);
  grid->addWidget(s->PSappCacheProgBar, 5, 1);
  grid->addWidget(s->PSappCacheSizeField, 5, 2);
  grid->addWidget(new QLabel(txt("Recorder Cache")), 6, 0);
  grid->addWidget(s->PSrecorderCacheProgBar, 6, 1);
  grid->addWidget(s->PSrecorderCacheSizeField, 6, 2);
  grid->addWidget(s->PSburnProgressCancelButton, 7, 2);
  return s;
}

std::unique_ptr<ResultSheet> ResultSheet::build(QWidget* parent) {
  auto s = std::make_unique<ResultSheet>();
  s->dialog = sheetDialog(parent, "alertSheet", "Burn Result Sheet Title");
  auto* box = new QVBoxLayout(s->dialog.get());
  s->ASMsgField = named<QLabel>("ASMsgField");
  s->ASErrorTitleField = named<QLabel>("ASErrorTitleField");
  s->ASErrorMsgField = named<QLabel>("ASErrorMsgField");
  s->ASErrorMsgField->setWordWrap(true);
  s->ASErrorTitleField->setWordWrap(true);
  s->ASErrorMsgScroll = named<QScrollArea>("ASErrorMsgScroll");
  s->ASErrorMsgScroll->setFrameShape(QFrame::NoFrame);
  s->ASErrorMsgScroll->setWidgetResizable(true);
  s->ASErrorMsgScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  s->ASErrorMsgScroll->setWidget(s->ASErrorMsgField);
  s->verifyProgress = named<QProgressBar>("verifyProgress");
  s->verifyCancelButton = named<QPushButton>("verifyCancelButton", txt("Cancel"));
  s->ASLabelSoftwareButton = named<QPushButton>("ASLabelSoftwareButton", txt("Label"));
  s->ASSaveImageButton = named<QPushButton>("ASSaveImageButton", txt("Save Image..."));
  s->ASSaveImageButton->hide();
  s->ASOkButton = named<QPushButton>("ASOkButton", txt("OK"));
  // Return acknowledges the result. A push button of a dialog that takes the focus becomes
  // its default for as long as it has it, so the others never do.
  for (QPushButton* b : {s->verifyCancelButton, s->ASLabelSoftwareButton, s->ASSaveImageButton})
    b->setAutoDefault(false);
  s->ASOkButton->setDefault(true);
  QFont bold = s->ASMsgField->font();
  bold.setBold(true);
  s->ASMsgField->setFont(bold);
  box->addWidget(s->ASMsgField);
  box->addWidget(s->ASErrorTitleField);
  box->addWidget(s->ASErrorMsgScroll, 1);
  box->addWidget(s->verifyProgress);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(s->verifyCancelButton);
  buttons->addStretch(1);
  buttons->addWidget(s->ASSaveImageButton);
  buttons->addWidget(s->ASLabelSoftwareButton);
  buttons->addWidget(s->ASOkButton);
  box->addLayout(buttons);
  closeAsButton(s->dialog.get(), s->ASOkButton);
  return s;
}

void ResultSheet::fitToText() {
  QWidget* over = dialog->parentWidget() ? dialog->parentWidget()->window() : dialog.get();
  const QRect area = availableScreenArea(over);
  if (area.isEmpty()) return;
  const QMargins frame = windowFrameMargins(dialog.get());
  const QSize room = area.size().shrunkBy(frame);
  // The message wraps at the width its label asks for, within the screen; it takes the height
  // its lines need, within what the rest of the sheet leaves of the screen's, and scrolls
  // beyond that.
  ASErrorMsgScroll->setMinimumSize(0, 0);
  dialog->layout()->activate();
  const QSize around = dialog->layout()->totalSizeHint() - ASErrorMsgScroll->sizeHint();
  const int scrollBar = ASErrorMsgScroll->verticalScrollBar()->sizeHint().width();
  const int width =
      std::min(ASErrorMsgField->sizeHint().width(), room.width() - around.width() - scrollBar);
  const int lines = ASErrorMsgField->text().isEmpty() ? 0 : ASErrorMsgField->heightForWidth(width);
  const int height = std::min(lines, room.height() - around.height());
  ASErrorMsgScroll->setMinimumSize(width + (lines > height ? scrollBar : 0), std::max(height, 0));
  dialog->layout()->activate();
  dialog->resize(dialog->layout()->totalMinimumSize().expandedTo(dialog->layout()->totalSizeHint())
                     .boundedTo(room));
  // Over its window, within the screen.
  if (over != dialog.get()) {
    const QRect outer = dialog->frameGeometry();
    dialog->move(over->frameGeometry().center() - QPoint(outer.width() / 2, outer.height() / 2));
  }
  keepOnScreen(dialog.get());
}

std::unique_ptr<WaitSheet> WaitSheet::build(QWidget* parent) {
  auto s = std::make_unique<WaitSheet>();
  s->dialog = sheetDialog(parent, "PSWaitWindow", "Blank Disc Sheet Title");
  auto* box = new QVBoxLayout(s->dialog.get());
  s->PSWaitTextField = named<QLabel>("PSWaitTextField");
  s->PSWaitOKButton = named<QPushButton>("PSWaitOKButton", txt("OK"));
  s->PSWaitCancelButton = named<QPushButton>("PSWaitCancelButton", txt("Cancel"));
  box->addWidget(s->PSWaitTextField);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(s->PSWaitCancelButton);
  buttons->addStretch(1);
  buttons->addWidget(s->PSWaitOKButton);
  box->addLayout(buttons);
  closeAsButton(s->dialog.get(), s->PSWaitCancelButton);
  return s;
}

}  // namespace quillion
