// SPDX-License-Identifier: GPL-2.0-or-later
// The burn road every layout window shares: the checks of the Burn command, the options
// sheet, the base half of starting a burn, following it to its end, and the tidy-up when
// the user dismisses the result.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "burn/thread_bridge.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/reaper.h"
#include "framework/sheet_host.h"
#include "layout/base_layout_win_ctlr.h"
#include "layout/data_edit_panels.h"
#include "quillion/GDT.h"
#include "quillion/GU.h"
#include "services/burn_log.h"
#include "services/device_list_manager.h"
#include "services/error_manager.h"
#include "services/layout_services.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"
#include "services/progress_views.h"
#include "services/temp_folder_mgr.h"
#include "services/zeb_utils.h"

namespace quillion {

namespace {

using namespace std::chrono_literals;
constexpr auto kBurnPoll = 200ms;
constexpr auto kSlowPoll = 1s;

void applySwitch(QCheckBox* box, const SwitchState& s) {
  const QSignalBlocker block(box);
  box->setChecked(s.on);
  box->setEnabled(s.enabled);
  // A hidden switch keeps its place in the sheet, as a transparent control does.
  QSizePolicy policy = box->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  box->setSizePolicy(policy);
  box->setVisible(s.shown);
}

void applyButton(QPushButton* button, const ButtonState& s) {
  button->setEnabled(s.enabled);
  button->setDefault(s.key == ButtonKey::kReturn);
  switch (s.key) {
    case ButtonKey::kCommandS:
      button->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
      break;
    case ButtonKey::kCommandD:
      button->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
      break;
    default:
      button->setShortcut(QKeySequence());
      break;
  }
}

BurnLogFacts logFacts() {
  const auto& facts = layoutServices().logFacts;
  return facts ? facts() : BurnLogFacts::fromSystem(0);
}

QString burnLogPath() {
  const QString& path = layoutServices().burnLogPath;
  return path.isEmpty() ? BurnLog::burnLogPath() : path;
}

}  // namespace

// ---- wiring ----

void BaseLayoutWinCtlr::wireSheets() {
  BurnOptionsSheet& s = *burnOptions_;
  connect(s.BSsmartSwitch, &QCheckBox::toggled, this, [this] { BSToggleSmartSwitch(); });
  connect(s.BSsimulateSwitch, &QCheckBox::toggled, this, [this] { BStoggleSimulate(); });
  connect(s.BSbufferUnderrunSwitch, &QCheckBox::toggled, this,
          [this] { BStoggleBufferUnderrun(); });
  connect(s.BSsaoSwitch, &QCheckBox::toggled, this, [this] { BStoggleUseSAO(); });
  connect(s.BScdTextSwitch, &QCheckBox::toggled, this, [this] { BSToggleCDTextSwitch(); });
  connect(s.BSverifyDataSwitch, &QCheckBox::toggled, this,
          [this](bool on) { options_.verify.on = on; });
  connect(s.BSspeedSlider, &QSlider::valueChanged, this, [this] { BSupdateSpeed(); });
  connect(s.BSrecommendedSwitch, &QCheckBox::toggled, this, [this] { BSupdateSpeed(); });
  connect(s.BSburnDiscButton, &QPushButton::clicked, this, [this] { BSstartDiscBurn(1); });
  connect(s.BSburnSessionButton, &QPushButton::clicked, this, [this] { BSstartDiscBurn(0); });
  connect(s.BScancelBurnOptionsButton, &QPushButton::clicked, this, [this] { BSCancelSheet(); });
  connect(progress_->PSburnProgressCancelButton, &QPushButton::clicked, this,
          [this] { PSburnCancel(); });
  connect(result_->ASOkButton, &QPushButton::clicked, this, [this] { ASalertOk(); });
  connect(result_->ASLabelSoftwareButton, &QPushButton::clicked, this, [this] { ASStartLabel(); });
  connect(result_->ASSaveImageButton, &QPushButton::clicked, this, [this] { ASSaveTempImage(); });
  connect(result_->verifyCancelButton, &QPushButton::clicked, this, [this] { verifyCancel(); });
  connect(driveBar_->layoutDstDriveButton, &QComboBox::currentIndexChanged, this, [this] {
    destinationByDefault_ = false;
    LayoutUpdateDrive();
  });
  connect(driveBar_->layoutEjectButton, &QPushButton::clicked, this, [this] { BSeject(); });
  connect(driveBar_->layoutEraseButton, &QPushButton::clicked, this, [this] { BSerase(); });
  connect(driveBar_->layoutChangeImageButton, &QPushButton::clicked, this,
          [this] { LayoutChangeImage(); });
  connect(driveBar_->layoutBurnOptionsButton, &QPushButton::clicked, this,
          [this] { (void)BSburnDisc(); });
  connect(wait_->PSWaitOKButton, &QPushButton::clicked, this, [this] { PSWaitOK(); });
  connect(wait_->PSWaitCancelButton, &QPushButton::clicked, this, [this] { PSWaitCancel(); });
  // Closing a sheet by its window button is its Cancel.
  for (QDialog* d : {s.dialog.get(), progress_->dialog.get(), result_->dialog.get()})
    d->setModal(false);
}

void BaseLayoutWinCtlr::refreshDiscInfo() {
  discInfo_.reset();
  if (!devices() || !isRealDriveRef(settings_.dstDriveRef)) return;
  if (const GDT_DiscInfo* info = discRecordForPress(settings_.dstDriveRef))
    discInfo_ = DiscFacts::of(*info);
}

const GDT_DiscInfo* BaseLayoutWinCtlr::discRecordForPress(std::uint32_t ref) const {
  const DeviceListManager* list = devices();
  if (!list) return nullptr;
  // The list keeps the record up to date on its workers and says when it has changed (a press
  // waits for a reading under way): the record is used as it stands, and the drive is not
  // asked here. A list that hears of no change is read by its owner.
  const DiscInDriveInfo cached = list->getDiscInfo(ref);
  return cached.discInfo ? cached.discInfo->get() : nullptr;
}

bool BaseLayoutWinCtlr::pressWaitsForDiscs(const std::vector<std::uint32_t>& refs) {
  if (pressAwaitsReading_) return true;
  DeviceListManager* list = devices();
  if (!list || !list->followsDiscChanges() || pressAfterReading_) return false;
  std::vector<std::uint32_t> unread;
  for (const std::uint32_t ref : refs)
    if (isRealDriveRef(ref) && !list->discStateCurrent(ref) &&
        std::find(unread.begin(), unread.end(), ref) == unread.end())
      unread.push_back(ref);
  if (unread.empty()) return false;
  // Read on workers (a scratched disc takes seconds), all at once; the press is made again
  // once the last reading has ended.
  pressAwaitsReading_ = true;
  const std::uint64_t serial = ++pressSerial_;
  auto left = std::make_shared<std::size_t>(unread.size());
  // A press for a destination the user has left meanwhile is dropped.
  const std::uint32_t pressedFor = settings_.dstDriveRef;
  for (const std::uint32_t ref : unread)
    list->readDiscThen(ref, this, [this, left, serial, pressedFor] {
      if (--*left > 0 || serial != pressSerial_) return;
      pressAwaitsReading_ = false;
      showPressWaiting(false);
      if (settings_.dstDriveRef != pressedFor) return;
      pressAfterReading_ = true;
      (void)BSburnDisc();
      pressAfterReading_ = false;
    });
  showPressWaiting(true);
  return true;
}

void BaseLayoutWinCtlr::pressGoesOnAfter(std::function<void()> work, std::function<void()> then) {
  pressAwaitsReading_ = true;
  const std::uint64_t serial = ++pressSerial_;
  showPressWaiting(true);
  burnExecutor().run(std::move(work), [this, serial, then = std::move(then)] {
    if (serial != pressSerial_) return;
    pressAwaitsReading_ = false;
    showPressWaiting(false);
    then();
  });
}

void BaseLayoutWinCtlr::dropWaitingPress() {
  if (!pressAwaitsReading_) return;
  ++pressSerial_;
  pressAwaitsReading_ = false;
  showPressWaiting(false);
}

void BaseLayoutWinCtlr::showPressWaiting(bool /*waiting*/) {
  // The drive bar says the disc is being read, so that the press is seen to be taken.
  deviceStatusDidChange();
}

void BaseLayoutWinCtlr::takeRecordedDisc() {
  DeviceListManager* list = devices();
  discInfo_.reset();
  const std::uint32_t ref = settings_.dstDriveRef;
  if (!list || !isRealDriveRef(ref)) return;
  const DiscInDriveInfo recorded = list->getDiscInfo(ref);
  if (recorded.discInfo && recorded.discInfo->get())
    discInfo_ = DiscFacts::of(*recorded.discInfo->get());
}

void BaseLayoutWinCtlr::setDriveStatus(std::uint32_t ref, std::uint16_t status) {
  if (ref == settings_.dstDriveRef) destinationStatus_ = status;
  if (DeviceListManager* list = devices(); list && isRealDriveRef(ref))
    list->updateStatus(ref, status);
}

void BaseLayoutWinCtlr::destinationWentAway() {
  // Only the options sheet stands ready to write to the drive: it is given up (its job was
  // made for the drive that went), and the alert says why. A run already writing fails on
  // its own; the sheets that wait for a disc wait for the drive too.
  if (!burnOptions_ || sheets().currentSheet() != burnOptions_->dialog.get()) return;
  const QString name = chosen_.name();
  BSCancelSheet();
  (void)sheets().alert(QStringLiteral("Drive Gone"), cfmt(guiText("Drive Gone Message"), name));
}

BaseLayoutWinCtlr::BurnCheck BaseLayoutWinCtlr::refuseBecomingReady(std::uint32_t ref) {
  const DeviceListManager* list = devices();
  const QString name = list ? list->titleOfDrive(ref, true) : QString();
  (void)sheets().alert(QStringLiteral("Disc Becoming Ready"),
                       cfmt(guiText("Disc Becoming Ready Message"), name));
  return BurnCheck::kRefused;
}

BaseLayoutWinCtlr::BurnCheck BaseLayoutWinCtlr::refuseGoneDestination() {
  (void)sheets().alert(QStringLiteral("Drive Gone"),
                       cfmt(guiText("Drive Gone Message"), goneDestinationName()));
  return BurnCheck::kRefused;
}

void BaseLayoutWinCtlr::postDeviceStatusChanged() {
  NotificationCenter::instance().post(QString::fromLatin1(VUK_DeviceStatusChangedNotification));
}

// ---- burn start ----

BaseLayoutWinCtlr::BurnCheck BaseLayoutWinCtlr::BSburnDisc() {
  if (DataOptionsDrawer* drawer = optionsDrawer()) drawer->close();
  settings_.cancelConvert = false;
  settings_.needShowDataProcessProgBar = true;
  DeviceListManager* list = devices();
  // A message may be a finished text: without an entry of its own in the table it shows as
  // it stands.
  const auto refuse = [this](const char* title, const QString& message) {
    (void)sheets().alert(QString::fromLatin1(title), message);
    return BurnCheck::kRefused;
  };
  if (!list || !burnOptions_ || settings_.dstDriveRef == kNoDestination)
    return refuse("Media Not Found", "Insert Media");
  if (!goneDestinationName().isEmpty()) return refuseGoneDestination();
  if (list->statusOfDevice(settings_.dstDriveRef) != kDriveReady)
    return refuse("Drive Busy", "Device In Use");
  if (currentLayoutType() == kLayoutCopy) {
    const std::uint32_t src = settings_.srcDriveRef;
    if (isRealDriveRef(src) && list->statusOfDevice(src) != kDriveReady)
      return refuse("Drive Busy", "Source Device In Use");
    if (src == kBP_NativeImageWriter && cdImageReaderPath_.isEmpty())
      return refuse("Choose Source Image", "Select Image");
  }
  if (isRealDriveRef(settings_.dstDriveRef)) {
    // A disc the drive is still bringing up is not asked about (its drive is followed on a
    // worker until it answers), nor called missing.
    if (list->DDI_isBecomingReady(settings_.dstDriveRef))
      return refuseBecomingReady(settings_.dstDriveRef);
    // A disc not known as current is read on a worker, and the press is made again once the
    // reading has ended; a copy's source drive is read alongside (one still bringing its disc
    // up is left to the copy, which says so).
    std::vector<std::uint32_t> read{settings_.dstDriveRef};
    if (currentLayoutType() == kLayoutCopy && !list->DDI_isBecomingReady(settings_.srcDriveRef))
      read.push_back(settings_.srcDriveRef);
    if (pressWaitsForDiscs(read)) return BurnCheck::kRefused;
    refreshDiscInfo();
    // An open tray (a result's OK ejects the disc) is said as such, with what to do: as the
    // last reading of the disc found it.
    if (!discInfo_ && list->DDI_isTrayOpen(settings_.dstDriveRef))
      return refuse("Tray Open", cfmt(guiText("Tray Open Message"), chosen_.name()));
    if (!discInfo_) return refuse("Media Not Found", "Insert Media");
  } else {
    discInfo_.reset();
  }
  options_.simulate.on = burnOptions_->BSsimulateSwitch->isChecked();
  options_.setUpVerify(kindOffersVerification(currentLayoutType(), formatType()),
                       defaults().boolValue(QString::fromLatin1(VUKVerifyDataKey)));
  applySwitch(burnOptions_->BSverifyDataSwitch, options_.verify);
  // The desktop lets go of the disc on the worker that reads its speeds for the options sheet
  // (setupSpeedSlider()), before the job is readied.
  return BurnCheck::kOk;
}

bool BaseLayoutWinCtlr::validateBurningOptions() {
  progressModel_.reset(false, false);
  settings_.cacheMultiplier = static_cast<std::uint32_t>(
      std::max(0, defaults().intValue(QString::fromLatin1(VUKCacheSizeKey))));
  return true;
}

OptionsInputs BaseLayoutWinCtlr::optionsInputs() const {
  OptionsInputs in;
  const std::uint32_t ref = settings_.dstDriveRef;
  DeviceListManager* list = devices();
  const int index = list ? list->getIndexOfDeviceByRef(ref) : -1;
  in.smart = burnOptions_->BSsmartSwitch->isChecked();
  in.realDrive = isRealDriveRef(ref);
  in.driveHasBurnProof = in.realDrive ? list && list->driveSupportBurnProof(index) : true;
  in.cdTextPossible = !in.realDrive || (list && list->driveSupportCDText(index));
  in.wantsCDText = layoutWantsCDText();
  in.isDVD = discInfo_ && discInfo_->isDVD == 1;
  in.dvdKind = discInfo_ ? discInfo_->dvdKind : 0;
  in.blankDisc = !discInfo_ || discInfo_->discStatus == 0;
  in.writeContinueDrive = in.realDrive && list && list->isSONYWriteContinueDrive(ref);
  in.continueOverburn = settings_.continueOverburn;
  in.formatType = formatType();
  return in;
}

void BaseLayoutWinCtlr::applyOptionsState() {
  BurnOptionsSheet& s = *burnOptions_;
  applySwitch(s.BSbufferUnderrunSwitch, options_.underrun);
  applySwitch(s.BSsaoSwitch, options_.sao);
  applySwitch(s.BSsimulateSwitch, options_.simulate);
  // The switch keeps its tick from one burn to the next: whenever it stands, the sheet says
  // plainly that nothing will be written.
  showNotice(s.BSsimulateNotice, options_.simulate.shown && options_.simulateWrite);
  showNotice(s.BSsaoNotice, saoTickedAgain_ && options_.sao.shown && options_.sao.on);
  applySwitch(s.BScdTextSwitch, options_.cdText);
  showNotice(s.BScdTextNotice, options_.cdTextLeftOut());
  applySwitch(s.BSverifyDataSwitch, options_.verify);
  applyButton(s.BSburnDiscButton, options_.burnDisc);
  applyButton(s.BSburnSessionButton, options_.burnSession);
}

void BaseLayoutWinCtlr::showNotice(QLabel* notice, bool shown) {
  BurnOptionsSheet& s = *burnOptions_;
  if (shown == notice->isVisibleTo(s.dialog.get())) return;
  notice->setVisible(shown);
  // The sheet on show grows or shrinks with the notice rather than cutting it off.
  if (s.dialog->isVisible()) s.dialog->adjustSize();
}

void BaseLayoutWinCtlr::BSToggleSmartSwitch() {
  if (!burnOptions_) return;
  if (kind_.smartSAO != SmartSAO::kKeep && burnOptions_->BSsmartSwitch->isChecked()) {
    const bool on = kind_.smartSAO == SmartSAO::kOn;
    options_.sao.on = on;
    options_.useSAO = on;
  }
  options_.toggleSmart(optionsInputs());
  applyOptionsState();
}

void BaseLayoutWinCtlr::BStoggleSimulate() {
  options_.toggleSimulate(burnOptions_->BSsimulateSwitch->isChecked());
  applyOptionsState();
}

void BaseLayoutWinCtlr::BStoggleBufferUnderrun() {
  options_.toggleBufferUnderrun(burnOptions_->BSbufferUnderrunSwitch->isChecked());
  applyOptionsState();
}

void BaseLayoutWinCtlr::BStoggleUseSAO() {
  chosenSAO_ = burnOptions_->BSsaoSwitch->isChecked();
  saoTickedAgain_ = false;
  options_.toggleSAO(burnOptions_->BSsaoSwitch->isChecked(), discInfo_ ? discInfo_->dvdKind : 0,
                     !discInfo_ || discInfo_->discStatus == 0);
  applyOptionsState();
}

void BaseLayoutWinCtlr::BSToggleCDTextSwitch() {
  options_.toggleCDText(burnOptions_->BScdTextSwitch->isChecked());
  applyOptionsState();
}

void BaseLayoutWinCtlr::openBurnOptionsSheet(DiscAtOnce discAtOnce) {
  DeviceListManager* list = devices();
  if (!burnOptions_ || !list) return;
  const std::uint32_t ref = settings_.dstDriveRef;
  if (!goneDestinationName().isEmpty()) {
    // The drive went while the layout was checked and sized: the burn is given up as a
    // cancelled options sheet gives it up, and the user told.
    BSCancelSheet();
    (void)refuseGoneDestination();
    return;
  }
  const int index = list->getIndexOfDeviceByRef(ref);
  if (isRealDriveRef(ref)) {
    // The disc as the press (or the wait for a blank disc) had it read.
    takeRecordedDisc();
    const bool rewritable = discInfo_ && discInfo_->erasable;
    const bool dvd = discInfo_ && discInfo_->isDVD == 1;
    settings_.deviceSpeed =
        dvd ? (rewritable ? list->driveDVDRWSpeed(index) : list->driveDVDRSpeed(index))
            : (rewritable ? list->driveCDRWSpeed(index) : list->driveCDRSpeed(index));
  }
  openingBurnOptions_ = true;
  setupSpeedSlider(index);
  openingBurnOptions_ = false;
  // A blank disc a wait ended with is offered written at once; otherwise the user's last
  // choice stands. Ticked again against that choice, the sheet says so.
  const bool sao = discAtOnce == DiscAtOnce::kAsChosen ? chosenSAO_.value_or(true) : true;
  saoTickedAgain_ = discAtOnce == DiscAtOnce::kTickAgain && chosenSAO_ == false;
  if (saoTickedAgain_) chosenSAO_.reset();
  options_.sao.on = sao;
  options_.useSAO = sao;
  if (isRealDriveRef(ref)) {
    setDriveStatus(ref, kDriveBurning);
    driveBar_->layoutDstDriveButton->setEnabled(false);
    postDeviceStatusChanged();
  }
  BSToggleSmartSwitch();
  tellLogNotKept();
  sheets().beginSheet(burnOptions_->dialog.get());
}

void BaseLayoutWinCtlr::tellLogNotKept() {
  // A burn whose log cannot be written runs all the same; the user learns before it starts
  // that it leaves no log, and why, rather than find none after it.
  const QString log = burnLogPath();
  const int unwritable = BurnLog::burnLogUnwritable(log);
  if (unwritable != 0)
    burnOptions_->BSlogNotice->setText(cfmt(guiText("Burn Log Not Kept Notice"),
                                            QDir::toNativeSeparators(log),
                                            QString::fromLocal8Bit(std::strerror(unwritable))));
  showNotice(burnOptions_->BSlogNotice, unwritable != 0);
}

void BaseLayoutWinCtlr::BSCancelSheet() {
  DeviceListManager* list = devices();
  driveBar_->layoutDstDriveButton->setEnabled(true);
  setDriveStatus(settings_.dstDriveRef, kDriveReady);
  setDriveStatus(settings_.srcDriveRef, kDriveReady);
  postDeviceStatusChanged();
  if (isRealDriveRef(settings_.srcDriveRef))
    (void)ZEBUtils::mountDiskWithRef(settings_.srcDriveRef);
  if (list && isRealDriveRef(settings_.dstDriveRef) && discInfo_ && discInfo_->discStatus != 0)
    (void)ZEBUtils::mountDiskWithRef(settings_.dstDriveRef);
  for (QAbstractItemView* view : {dataLayoutView(), audioLayoutView(), vcdLayoutView()})
    if (view) view->clearSelection();
  // The job a sizing pass left for the burn is not needed any more.
  deleteJob();
  sheets().endSheet(burnOptions_->dialog.get(), 1);
}

BaseLayoutWinCtlr::JobStart BaseLayoutWinCtlr::startLayoutJob(
    int senderTag, const std::function<EngineStatus(BP_JobRef)>& settings,
    const std::function<void(BP_JobRef)>& beforeEngine) {
  if (!beginStartDiscBurn(senderTag)) return JobStart::kNotBegun;
  if (refuseBurnStart()) return JobStart::kRefused;
  const BP_JobRef job =
      jobForBurn(layoutJobCode(currentLayoutType(), settings_.dstDriveRef, JobPurpose::kBurn));
  if (!job) return JobStart::kNoJob;
  if (const EngineStatus status = settings(job); status != kNoErr) {
    failBurnStart(status);
    return JobStart::kRefused;
  }
  BaseLayoutWinCtlr::BSstartDiscBurn(senderTag);
  if (beforeEngine) beforeEngine(job);
  startEngine();
  return JobStart::kStarted;
}

EngineStatus BaseLayoutWinCtlr::applyFileSystemSettings(BP_JobRef job, unsigned format, bool xa) {
  FirstRefusal first;
  first(BP_SetDataDiscFormat(job, static_cast<std::uint16_t>(format & 0xFFFF)));
  first(BP_SetISO9660_XA(job, xa));
  // The switch the layout saves is the one the disc is written with.
  first(BP_SetISO9660_AppendAppleExt(job, useAppleExt()));
  return first.status();
}

bool BaseLayoutWinCtlr::beginStartDiscBurn(int senderTag) {
  if (senderTag >= 0 && isRealDriveRef(settings_.dstDriveRef))
    settings_.closeDiscMethod = closeDiscMethodForTag(senderTag);
  return validateBurningOptions();
}

BP_JobRef BaseLayoutWinCtlr::jobForBurn(BP_JobCode code, std::uint16_t driveCount) {
  if (job_.BPRef) return job_.BPRef;
  BP_RuntimeSharedData* shared = nullptr;
  const BP_JobRef job = BP_Create(code, &shared, driveCount);
  if (job == 0 || !shared) {
    failBurnStart(kErrOutOfMemory);
    return 0;
  }
  job_.BPRef = job;
  job_.runTimeSharedData = shared;
  return job;
}

BaseLayoutWinCtlr::BurnCheck BaseLayoutWinCtlr::refuse(const char* titleKey,
                                                       const char* messageKey) {
  (void)sheets().alert(QString::fromLatin1(titleKey), QString::fromLatin1(messageKey));
  return BurnCheck::kRefused;
}

BaseLayoutWinCtlr::BurnCheck BaseLayoutWinCtlr::refuseUnsuitableCD(const DiscFacts& disc,
                                                                   bool blankOnly) {
  struct Refusal {
    bool applies;
    const char* title;
    const char* message;
    // A CD that can take nothing more goes out; a DVD stays in its drive, which may write
    // another layout on it.
    bool eject;
  };
  const Refusal refusals[] = {
      {disc.isDVD == 1, "DVD Media Not Supported", "Insert Writable CD", false},
      {disc.discStatus == kGDT_DiscClosed, "Media Is Closed", "Insert Writable Media", true},
      {blankOnly && disc.discStatus == kGDT_DiscAppendable, "Media Not Blank", "Insert Blank Media",
       true},
  };
  for (const Refusal& r : refusals) {
    if (!r.applies) continue;
    (void)refuse(r.title, r.message);
    if (r.eject) BSeject();
    return BurnCheck::kRefused;
  }
  return BurnCheck::kOk;
}

EngineStatus BaseLayoutWinCtlr::applyCommonJobSettings() {
  const BP_JobRef job = job_.BPRef;
  const std::uint32_t ref = settings_.dstDriveRef;
  DeviceListManager* list = devices();
  FirstRefusal keep;
  const auto speed =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(settings_.burningSpeed, 0xFFFF));
  driveSettings_ = nullptr;
  // A job a sizing pass prepared for this drive has it as its destination already, its medium
  // as the pass found it on its worker (the disc the window decided by at the press).
  // Otherwise the drive is given to the job where the job is readied, on its worker: given its
  // drive, the engine asks the drive for its medium. Its write speed follows it there.
  const BP_RuntimeSharedData* shared = job_.runTimeSharedData;
  const bool preparedForDrive = isRealDriveRef(ref) && shared && shared->numWriters.load() == 1 &&
                                shared->writers[0].deviceRef.load() == ref;
  if (preparedForDrive) {
    keep(BP_SetWriteSpeed(job, ref, speed));
  } else if (isRealDriveRef(ref)) {
    // A speed the engine would refuse is refused here all the same (it looks at nothing else
    // before the job has the drive).
    keep(BP_SetWriteSpeed(job, ref, speed));
    driveSettings_ = [ref, speed](BP_JobRef readied) {
      FirstRefusal first;
      first(BP_SetDstDevice(readied, ref));
      first(BP_SetWriteSpeed(readied, ref, speed));
      return first.status();
    };
  } else {
    keep(BP_SetDstDevice(job, ref));
    keep(BP_SetWriteSpeed(job, ref, speed));
  }
  if (isImageWriterRef(ref)) {
    const bool native = ref == kBP_NativeImageWriter;
    const QByteArray path = (native ? cdImageWriterPath_ : isoImageWriterPath_).toUtf8();
    keep(BP_SetDstImageFilePath(job, path.constData(),
                                native ? kBP_DstNativeImage : kBP_DstISOImage));
    keep(BP_SetSimulate(job, false));
  } else {
    keep(BP_SetSimulate(job, options_.simulateWrite));
    if (settings_.closeDiscMethod == kCloseDisc) keep(BP_SetCloseDisc(job, true));
    // The user accepted writing into the overburn margin: the engine would refuse it.
    if (settings_.continueOverburn) keep(BP_SetOverburn(job, true));
  }
  std::uint64_t cacheKB = std::uint64_t{settings_.cacheMultiplier} * settings_.burningSpeed;
  if (discInfo_ && discInfo_->isDVD == 1) cacheKB *= 8;
  keep(BP_SetExpectCacheSize(
      job, static_cast<std::uint32_t>(std::min<std::uint64_t>(cacheKB, 0xFFFFFFFFu))));
  keep(BP_SetThreadCreatorCallback(job, TC_ThreadCreateCB));
  if (const std::uint32_t verify = chosenVerifyType(); verify != 0)
    keep(BP_SetVerifyType(job, verify));
  keep(BP_SetBurnProof(job, options_.bufferUnderRunOn));
  if (isRealDriveRef(ref) && list && !list->driveSupportBurnProof(list->getIndexOfDeviceByRef(ref)))
    keep(BP_SetBurnProofType(job, 0));
  return keep.status();
}

void BaseLayoutWinCtlr::failBurnStart(EngineStatus status) {
  deleteJob();
  if (burnOptions_ && sheets().currentSheet() == burnOptions_->dialog.get())
    sheets().endSheet(burnOptions_->dialog.get(), 1);
  setDriveStatus(settings_.dstDriveRef, kDriveReady);
  if (driveBar_) driveBar_->layoutDstDriveButton->setEnabled(true);
  postDeviceStatusChanged();
  QString title, message;
  ErrorManager::returnErrorStrings(status, MMC_SenseData{}, &title, &message);
  QPointer<BaseLayoutWinCtlr> self(this);
  (void)sheets().alert(title, message, {QStringLiteral("OK")},
                       [self](int) {
                         if (BaseLayoutWinCtlr* const window = self.data())
                           window->burnStartFailureRead();
                       },
                       AlertStyle::kCritical);
}

void BaseLayoutWinCtlr::BSstartDiscBurn(int) {
  if (!progress_) return;
  QMainWindow* w = window();
  originalFrameSize_ = w->geometry();
  windowIsSmall_ = true;
  if (sheets().currentSheet() == burnOptions_->dialog.get())
    sheets().endSheet(burnOptions_->dialog.get(), 1);
  ProgressSheet& p = *progress_;
  const std::uint32_t ref = settings_.dstDriveRef;
  DeviceListManager* list = devices();
  const QString notAvailable = cfmt(QStringLiteral("(%@)"), guiText("Not Available"));
  if (isImageWriterRef(ref)) {
    p.PSburnSpeedField->setText(guiText("Max Speed"));
    p.PSappCacheSizeField->setText(notAvailable);
    p.PSburnDstDriveField->setText(
        guiText(ref == kBP_NativeImageWriter ? "CD Image Writer" : "ISO Image Writer"));
    job_.destinationDrive.clear();
    job_.destinationImage = ref == kBP_NativeImageWriter ? cdImageWriterPath_ : isoImageWriterPath_;
    p.PSrecorderCacheSizeField->setText(notAvailable);
  } else {
    p.PSburnSpeedField->setText(
        settings_.burningSpeed == SpeedModel::kDriveDefaultSpeed
            ? guiText("Max Speed")
            : cfmt(QStringLiteral("%dx"), static_cast<int>(settings_.burningSpeed)));
    p.PSappCacheSizeField->setText(cfmt(QStringLiteral("(%dMB)"), 0));
    const int index = list ? list->getIndexOfDeviceByRef(ref) : -1;
    job_.destinationDrive = list ? list->titleOfDrive(ref, true) : QString();
    job_.destinationImage.clear();
    p.PSburnDstDriveField->setText(job_.destinationDrive);
    p.PSrecorderCacheSizeField->setText(
        cfmt(QStringLiteral("(%@)"), list ? list->driveCacheSize(index) : notAvailable));
  }
  p.PSburnModeField->setText(guiText("Phase Preparing"));
  p.PSburnTimeLapsedField->setText(QStringLiteral("0:00"));
  p.PSburnProgBar->resetPercentage();
  p.PSappCacheProgBar->setValue(0);
  p.PSrecorderCacheProgBar->setValue(0);
  progressModel_.reset(options_.simulateWrite && isRealDriveRef(ref), ref == kBP_ISOImageWriter);
  job_.lastResult = -1;
  burnTimer_.start(kBurnPoll, [this] { burnProgressFunction(); });
  sheets().beginSheet(p.dialog.get());
  holdWindowForRun();
  job_.burnTotalTime = std::chrono::steady_clock::now();
  job_.burnTime = QStringLiteral("0:00");
  if (job_.BPRef) openBurnLog();
  setDriveStatus(ref, kDriveBurning);
  postDeviceStatusChanged();
}

void BaseLayoutWinCtlr::openBurnLog() {
  job_.tempLogFile.clear();
  TempFolderMgr* temp = layoutServices().tempFolders;
  if (!temp) return;
  job_.tempLogFile = temp->getTempFilePathBySize(4096);
  if (job_.tempLogFile.isEmpty()) return;
  job_.logRef = GU_Log_Open(job_.tempLogFile.toUtf8().constData());
  if (!job_.logRef) return;
  job_.runTimeSharedData->logFile = job_.logRef;
  job_.driveNames = BurnLog::driveNamesOf(devices());
  BurnLog::writeLogFileHeader(job_.logRef, devices(), settings_.dstDriveRef, logFacts());
}

void BaseLayoutWinCtlr::startEngine() {
  if (!job_.BPRef) return;
  // Opening and measuring every source takes seconds for a long layout: off this thread,
  // the progress sheet painted and its Cancel answered meanwhile.
  runStart_ = RunStart::kReadying;
  if (progress_) progress_->PSburnModeField->setText(preparationText());
  // Burn pressed before the drive answered for its speeds: the disc it unmounts on the way
  // is let go of before the job is readied, which goes on once that worker has ended.
  if (speedsBeingRead_) {
    engineAwaitsDrive_ = true;
    return;
  }
  readyEngine();
}

void BaseLayoutWinCtlr::readyEngine() {
  if (!job_.BPRef || runStart_ != RunStart::kReadying) return;
  RunReadying::EngineStep step = readyStep_;
  // The drive given to the job first, where its medium may be asked about.
  if (auto driveSettings = std::exchange(driveSettings_, nullptr))
    step = [driveSettings = std::move(driveSettings), ready = std::move(step)](BP_JobRef job) {
      const EngineStatus status = driveSettings(job);
      return status != kNoErr ? status : ready(job);
    };
  readying_.start(readyingExecutor(), job_.BPRef, job_.runTimeSharedData, std::move(step),
                  [this](EngineStatus status) { engineReadied(status); },
                  {preparedLayout_.tree, lendableTreeGate()});
}

burn::BurnExecutor& BaseLayoutWinCtlr::readyingExecutor() {
  if (readyingOverride_) return *readyingOverride_;
  if (burn::BurnExecutor* given = givenBurnExecutor()) return *given;
  return readyingExecutor_;
}

QString BaseLayoutWinCtlr::preparationText() const {
  return guiText("Phase Preparing");
}

void BaseLayoutWinCtlr::engineReadied(EngineStatus status) {
  if (runStart_ != RunStart::kReadying) return;
  if (job_.runTimeSharedData && job_.runTimeSharedData->bStop)
    return endUnstartedRun(kResultCancelled);
  if (status != kNoErr) {
    // The engine started nothing: the run ends here as a failure with the engine's texts.
    job_.startFailure = status;
    return endUnstartedRun(kResultError);
  }
  // No disc is spent on sound known to be shorter than the window showed without the user's
  // word.
  if (const QStringList shorter = soundShorterThanShown(); !shorter.isEmpty())
    return askAboutShorterSound(shorter);
  startReadiedRun();
}

void BaseLayoutWinCtlr::askAboutShorterSound(const QStringList& lines) {
  runStart_ = RunStart::kAsking;
  // One sheet at a time: the progress sheet steps aside for the question.
  if (sheets().currentSheet() == progress_->dialog.get())
    sheets().endSheet(progress_->dialog.get(), 1);
  const QString message =
      (QStringList{guiText("Sound Shorter Before Burn Message")} << lines).join(QLatin1Char('\n'));
  // Cancel is the default: a stray Return must not spend a disc on sound nobody has heard.
  constexpr int kBurnButton = 0;
  constexpr int kCancelButton = 1;
  const bool asked = sheets().alert(
      QStringLiteral("Sound Shorter Before Burn"), message,
      {QStringLiteral("Burn As It Is Now"), QStringLiteral("Cancel")},
      [this](int button) {
        if (runStart_ != RunStart::kAsking) return;
        if (button != kBurnButton) return endUnstartedRun(kResultCancelled);
        (void)sheets().beginSheet(progress_->dialog.get());
        startReadiedRun();
      },
      AlertStyle::kWarning, kCancelButton);
  if (!asked) endUnstartedRun(kResultCancelled);
}

void BaseLayoutWinCtlr::startReadiedRun() {
  // The cache and the cue sheets are made, and the threads asked for, off this thread too.
  runStart_ = RunStart::kStarting;
  readying_.start(readyingExecutor(), job_.BPRef, job_.runTimeSharedData, BP_Burn,
                  [this](EngineStatus status) {
                    if (runStart_ != RunStart::kStarting) return;
                    runStart_ = RunStart::kStarted;
                    if (status == kNoErr) return;
                    // A stop asked for before any thread was asked for is no failure.
                    if (status == kErrCancelled && job_.runTimeSharedData &&
                        job_.runTimeSharedData->bStop)
                      return endUnstartedRun(kResultCancelled);
                    job_.startFailure = status;
                    endUnstartedRun(kResultError);
                  },
                  {preparedLayout_.tree, lendableTreeGate()});
}

void BaseLayoutWinCtlr::burnJobOnWorker(std::function<void(EngineStatus)> done,
                                        std::function<EngineStatus(BP_JobRef)> first) {
  RunReadying::EngineStep step = BP_Burn;
  if (first)
    step = [first = std::move(first)](BP_JobRef job) {
      const EngineStatus set = first(job);
      return set != kNoErr ? set : BP_Burn(job);
    };
  readying_.start(readyingExecutor(), job_.BPRef, job_.runTimeSharedData, std::move(step),
                  std::move(done));
}

void BaseLayoutWinCtlr::endUnstartedRun(int result) {
  runStart_ = RunStart::kIdle;
  cancelTimer_.stop();
  burnCompleted(result);
}

// ---- progress, cancel and completion ----

void BaseLayoutWinCtlr::burnProgressFunction() {
  if (!job_.runTimeSharedData) return;
  const RunSnapshot snapshot = snapshotOf(*job_.runTimeSharedData);
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - job_.burnTotalTime)
                           .count();
  const ProgressUpdate u = progressModel_.tick(snapshot, elapsed);
  if (u.completed) {
    burnCompleted(*u.completed);
    return;
  }
  ProgressSheet& p = *progress_;
  // While the job is readied the sheet says what is prepared.
  if (u.phaseText && runStart_ != RunStart::kReadying)
    p.PSburnModeField->setText(guiText(u.phaseText));
  if (u.cacheMB)
    p.PSappCacheSizeField->setText(cfmt(QStringLiteral("(%d MB)"), static_cast<int>(*u.cacheMB)));
  if (u.driveCacheBar) p.PSrecorderCacheProgBar->setValue(*u.driveCacheBar);
  if (u.appCacheBar) p.PSappCacheProgBar->setValue(*u.appCacheBar);
  if (u.elapsedSeconds) {
    job_.burnTime = QString::fromStdString(secondsToTimeString(*u.elapsedSeconds));
    p.PSburnTimeLapsedField->setText(job_.burnTime);
  }
  if (u.percent) p.PSburnProgBar->setPercentage(*u.percent);
  if (u.speed) p.PSburnSpeedField->setText(cfmt(QStringLiteral("%dx"), static_cast<int>(*u.speed)));
}

void BaseLayoutWinCtlr::PSburnCancel() {
  // The question before the first write stands for the progress sheet: a stop now writes
  // nothing.
  if (runStart_ == RunStart::kAsking) {
    if (QDialog* question = sheets().currentSheet()) sheets().endSheet(question, 0);
    if (runStart_ == RunStart::kAsking) endUnstartedRun(kResultCancelled);
    return;
  }
  JobThreads::tellToStop(job_.runTimeSharedData);
  burnTimer_.stop();
  progress_->PSburnModeField->setText(guiText("Burn Cancelling"));
  cancelTimer_.start(kSlowPoll, [this] { cancelBurnProgressFunction(); });
}

void BaseLayoutWinCtlr::cancelBurnProgressFunction() {
  // The job being readied ends with the readying, at its next source; one being started ends
  // with its threads, or at once when none could start.
  if (!job_.runTimeSharedData || runStart_ == RunStart::kReadying ||
      runStart_ == RunStart::kStarting)
    return;
  const RunSnapshot snapshot = snapshotOf(*job_.runTimeSharedData);
  if (!snapshot.finished()) {
    // A writer that has not ended by now waits for its drive to answer (a command cannot be
    // cut short): the sheet says so, rather than look stuck for minutes.
    progress_->PSburnModeField->setText(guiText(cancellingKey(snapshot)));
    return;
  }
  cancelTimer_.stop();
  burnCompleted(kResultCancelled);
}

void BaseLayoutWinCtlr::endProgress(int result) {
  burnTimer_.stop();
  ProgressSheet& p = *progress_;
  p.PSburnProgBar->resetPercentage();
  p.PSappCacheProgBar->setValue(0);
  p.PSrecorderCacheProgBar->setValue(0);
  if (window()->isMinimized()) window()->showNormal();
  if (sheets().currentSheet() == p.dialog.get()) sheets().endSheet(p.dialog.get(), 1);
  job_.lastResult = result;
  // The time of the whole run, also when it ended between two polls.
  if (job_.BPRef)
    job_.burnTime = QString::fromStdString(
        secondsToTimeString(std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::steady_clock::now() - job_.burnTotalTime)
                                .count()));
}

void BaseLayoutWinCtlr::holdWindowForRun() {
  QMainWindow* w = window();
  if (!windowIsSmall_) originalFrameSize_ = w->geometry();
  windowIsSmall_ = true;
  // On this desktop a run's sheet is a window of its own over the layout window: there is
  // nothing to shrink around, and the window keeps the size it has.
  heldFrameSize_ = w->size();
  holdWindowSize(heldFrameSize_);
}

void BaseLayoutWinCtlr::restoreWindowSize() {
  if (!windowIsSmall_) return;
  QMainWindow* w = window();
  releaseWindowSize();
  if (w->size() != originalFrameSize_.size()) w->resize(originalFrameSize_.size());
  windowIsSmall_ = false;
}

QSize BaseLayoutWinCtlr::windowWillResize(const QSize& proposed) const {
  return windowIsSmall_ ? heldFrameSize_ : proposed;
}

void BaseLayoutWinCtlr::holdWindowSize(const QSize& kept) {
  // No resize may change the window while the burn runs: its limits become the one size it
  // keeps.
  QMainWindow* w = window();
  w->setMinimumSize(kept);
  w->setMaximumSize(kept);
}

void BaseLayoutWinCtlr::releaseWindowSize() {
  // A minimum of nothing hands the minimum back to the window's layout.
  QMainWindow* w = window();
  w->setMinimumSize(0, 0);
  w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void BaseLayoutWinCtlr::finishBurnPart(int result) {
  endProgress(result);
  restoreWindowSize();
  finishBurnLog(result);
  deleteJob();
  appendTempLogToBurnLog();
}

void BaseLayoutWinCtlr::appendTempLogToBurnLog() {
  // The append flushes the burn log to disk, which takes long while another program fills it:
  // it goes to the process's reaper, which keeps the burns' order and ends its work before the
  // process does (and before the temporary folders go), and the main thread goes on.
  if (!job_.tempLogFile.isEmpty())
    processReaper().hand(
        [temporaryLog = job_.tempLogFile, path = burnLogPath(), names = job_.driveNames] {
          (void)BurnLog::appendLogFile(temporaryLog, path, names);
        });
  job_.tempLogFile.clear();
}

void BaseLayoutWinCtlr::burnCompleted(int result) {
  endProgress(result);
  resultNotes_.clear();
  ResultSheet& r = *result_;
  r.ASMsgField->setText(outcomeHeadline(result));
  // The first failure of the run, the reader's included, or a start the engine refused.
  std::int32_t code = job_.startFailure;
  MMC_SenseData sense{};
  std::uint32_t unanswered = 0;
  if (code == kNoErr && job_.runTimeSharedData) {
    const RunSnapshot s = snapshotOf(*job_.runTimeSharedData);
    code = s.failureCode();
    sense = s.failureSense();
    unanswered = s.failureUnansweredSeconds();
  }
  job_.errorTitle.clear();
  job_.errorMessage.clear();
  if (code != kNoErr) {
    explainedFailureTexts(code, sense, &job_.errorTitle, &job_.errorMessage);
    if (const QString held = ErrorManager::unansweredText(unanswered); !held.isEmpty())
      job_.errorMessage =
          job_.errorMessage.isEmpty() ? held : job_.errorMessage + QLatin1Char('\n') + held;
    r.ASErrorTitleField->setText(job_.errorTitle);
    r.ASErrorMsgField->setText(job_.errorMessage);
  } else {
    r.ASErrorTitleField->setText(guiText("No Errors"));
    r.ASErrorMsgField->clear();
  }
  const bool realDrive = isRealDriveRef(settings_.dstDriveRef);
  // A stop says what it left: every block written with files not yet proven, or a disc that
  // cannot be erased left part written, which may be of no use any more.
  if (result == kResultCancelled && job_.runTimeSharedData && job_.startFailure == kNoErr) {
    const bool writeOnce = discInfo_ && discInfo_->erasable == 0;
    const char* key = stoppedRunKey(snapshotOf(*job_.runTimeSharedData),
                                    {runIsSimulation(), realDrive && writeOnce && !wroteNothing()});
    if (key) {
      const QString senseText = r.ASErrorMsgField->text();
      const QString said = guiText(key);
      r.ASErrorMsgField->setText(senseText.isEmpty() ? said : senseText + QLatin1Char('\n') + said);
    }
  }
  r.ASLabelSoftwareButton->setVisible(result == kResultCompleted && realDrive);
  if (result != kResultError) tellSimulationOutcome(chosen_.name());
  if (result == kResultCancelled) tellImageNotMade();
  bool verifying = false;
  // A disc whose drive went after writing it has nothing left to read it with.
  if (burnOptions_->BSverifyDataSwitch->isChecked() && result == kResultCompleted && realDrive &&
      code == kNoErr && kindOffersVerification(currentLayoutType(), formatType())) {
    r.ASErrorTitleField->setText(guiText(
        defaults().intValue(QString::fromLatin1(VUKVerifyDataTypeKey)) == 0 ? "Quick Verify"
                                                                            : "Detailed Verify"));
    r.verifyProgress->show();
    verifyHidden_ = false;
    r.verifyCancelButton->setEnabled(true);
    r.verifyCancelButton->show();
    r.ASOkButton->setEnabled(false);
    r.verifyProgress->setRange(0, static_cast<int>(std::min<std::uint32_t>(
                                      job_.runTimeSharedData->totalBlocks, 0x7FFFFFFF)));
    r.verifyProgress->setValue(0);
    verifying = startVerification();
  }
  if (!verifying) {
    r.ASOkButton->setEnabled(true);
    r.verifyProgress->hide();
    verifyHidden_ = true;
    r.verifyCancelButton->setEnabled(false);
    r.verifyCancelButton->hide();
    if (code == kNoErr) r.ASErrorTitleField->setText(guiText("No Errors"));
    finishBurnLog(result);
  }
  r.ASLabelSoftwareButton->setEnabled(false);
  r.fitToText();
  sheets().beginSheet(r.dialog.get());
  if (!verifying) {
    r.ASOkButton->setEnabled(true);
    r.ASLabelSoftwareButton->setEnabled(realDrive);
  }
}

void BaseLayoutWinCtlr::addSoundNotes(const QStringList& lines) {
  if (lines.isEmpty() || !result_) return;
  ResultSheet& r = *result_;
  // A verification under way has the title until it ends.
  if (job_.errorTitle.isEmpty() && !isVerifying())
    r.ASErrorTitleField->setText(guiText("Sound Not As Laid Out"));
  addResultNotes(lines);
}

void BaseLayoutWinCtlr::addResultNotes(const QStringList& lines) {
  if (lines.isEmpty() || !result_) return;
  resultNotes_ += lines;
  ResultSheet& r = *result_;
  const QString before = r.ASErrorMsgField->text();
  const QString notes = lines.join(QLatin1Char('\n'));
  r.ASErrorMsgField->setText(before.isEmpty() ? notes : before + QLatin1Char('\n') + notes);
  if (r.dialog->isVisible()) r.fitToText();
}

void BaseLayoutWinCtlr::showLayoutNotice(const QString& text) {
  if (!burnOptions_) return;
  burnOptions_->BSlayoutNotice->setText(text);
  showNotice(burnOptions_->BSlayoutNotice, !text.isEmpty());
}

bool BaseLayoutWinCtlr::runIsSimulation() const {
  return options_.simulateWrite && isRealDriveRef(settings_.dstDriveRef);
}

QString BaseLayoutWinCtlr::outcomeHeadline(int result) const {
  struct Headline {
    int result;
    const char* burn;
    const char* simulation;
    bool timed;
  };
  static constexpr Headline kHeadlines[] = {
      {kResultCompleted, "Burn Complete", "Simulation Complete", true},
      {kResultCancelled, "Burn Cancelled", "Simulation Cancelled", false},
      {kResultError, "Burn Error", "Simulation Error", false},
  };
  const bool simulated = runIsSimulation();
  for (const Headline& h : kHeadlines) {
    if (h.result != result) continue;
    const QString text = guiText(simulated ? h.simulation : h.burn);
    return h.timed ? cfmt(QStringLiteral("%@ %@: %@"), text, guiText("Time Elapsed"), job_.burnTime)
                   : text;
  }
  return guiText(simulated ? "Simulation Complete" : "Burn Complete");
}

void BaseLayoutWinCtlr::tellImageNotMade() {
  if (!isImageWriterRef(settings_.dstDriveRef) || job_.destinationImage.isEmpty()) return;
  ResultSheet& r = *result_;
  // A stopped image never takes its path's name: what stands there now stood there before.
  const QString said = QFileInfo::exists(job_.destinationImage)
                           ? cfmt(guiText("Image Not Made File Kept"), job_.destinationImage)
                           : cfmt(guiText("Image Not Made"), job_.destinationImage);
  const QString before = r.ASErrorMsgField->text();
  r.ASErrorMsgField->setText(before.isEmpty() ? said : before + QLatin1Char('\n') + said);
}

void BaseLayoutWinCtlr::tellSimulationOutcome(const QString& driveName) {
  if (!runIsSimulation()) return;
  ResultSheet& r = *result_;
  // Nothing was written: there is no disc to label, and the sheet says how to record one.
  r.ASLabelSoftwareButton->setVisible(false);
  const QString said = driveName.isEmpty() ? guiText("Simulation Nothing Written To Drives")
                                           : cfmt(guiText("Simulation Nothing Written"), driveName);
  const QString before = r.ASErrorMsgField->text();
  r.ASErrorMsgField->setText(before.isEmpty() ? said : before + QLatin1Char('\n') + said);
}

void BaseLayoutWinCtlr::failureTexts(std::int32_t code, const MMC_SenseData& sense, QString* title,
                                     QString* message) const {
  ErrorManager::returnErrorStrings(code, sense, title, message);
  const auto append = [message](const QString& line) {
    *message = message->isEmpty() ? line : *message + QLatin1Char('\n') + line;
  };
  // A preparation that refused the job says why in the engine's words, naming the file or
  // drive at fault: its status alone ("Burn Preparation Failed") names nothing.
  std::string refusal;
  if (job_.BPRef && BP_GetRefusalReason(job_.BPRef, &refusal) == kNoErr && !refusal.empty())
    append(cfmt(guiText("Preparation Refused Explanation"), QString::fromStdString(refusal)));
  // Files gone or not to be read before the burn, or written as zeros (or silence) during it,
  // or the one the image would have been written over: the sheet names them, and says when
  // nothing was written because of them.
  if (code == kErrPrepareFailed) {
    std::vector<std::string> own;
    if (!job_.BPRef || BP_GetFailedFiles(job_.BPRef, &own) != kNoErr || own.empty()) return;
    QStringList named;
    for (const std::string& file : own) named << QString::fromStdString(file);
    append(ZEBUtils::messageNamingFiles(QStringLiteral("Image Is A Source"), named));
    return;
  }
  std::vector<BP_FailedFile> failedFiles;
  if (code != kErrFileAccess || !job_.BPRef ||
      BP_GetFailedFileReasons(job_.BPRef, &failedFiles) != kNoErr || failedFiles.empty())
    return;
  append(ErrorManager::failedFilesText(failedFiles, wroteNothing()));
}

bool BaseLayoutWinCtlr::wroteNothing() const {
  if (!job_.BPRef) return false;
  if (job_.startFailure != kNoErr) return true;
  const BP_RuntimeSharedData* shared = job_.runTimeSharedData;
  if (!shared) return false;
  // Blocks are counted a cache block at a time, once it is written whole: a write that failed
  // part way through the first one counts nothing, and is no disc left as it was.
  const std::uint16_t writers = std::min(shared->numWriters.load(), shared->numDrives.load());
  for (std::uint16_t i = 0; i < writers; ++i) {
    const BP_WriterRTInfo& w = shared->writers[i];
    if (w.bSessionBegun || w.sectorsWritten > 0) return false;
  }
  return true;
}

void BaseLayoutWinCtlr::explainedFailureTexts(std::int32_t code, const MMC_SenseData& sense,
                                              QString* title, QString* message) const {
  failureTexts(code, sense, title, message);
  // What happened to which drive or file, and what to do, before the drive's own words.
  const QString explained =
      ErrorManager::explanation(code, {job_.destinationDrive, job_.destinationImage});
  if (!explained.isEmpty())
    *message = message->isEmpty() ? explained : explained + QLatin1Char('\n') + *message;
}

void BaseLayoutWinCtlr::finishBurnLog(int result) {
  if (!job_.logRef) return;
  // The record lets go of the log before its end is written.
  if (job_.runTimeSharedData) job_.runTimeSharedData->logFile = nullptr;
  BurnLog::writeLogFileEnd(job_.logRef, result, job_.burnTime,
                           result == kResultError ? job_.errorTitle : QString(),
                           result == kResultError ? loggedErrorMessage() : QString(), logFacts());
  closeBurnLogAfterJob();
}

void BaseLayoutWinCtlr::closeBurnLogAfterJob() {
  std::FILE* const log = std::exchange(job_.logRef, nullptr);
  if (!log) return;
  // What is written so far is on the disk for the burn log to take it.
  (void)std::fflush(log);
  // A thread of the job may have taken the log from the record before it let go, and still
  // write the line it took it for: a run reported finished has not yet joined its threads.
  // The log closes with the job, once they have ended; a line written to a log already
  // closed would go into freed memory.
  if (job_.BPRef) {
    GU_Log_Close(std::exchange(job_.endedLog, log));
    return;
  }
  // The job went first (a run whose job is gone ends so): its teardown, handed to the reaper
  // before this, joins the threads that may still write; the log closes after it.
  jobReaper().hand([log] { GU_Log_Close(log); });
}

// The engine wrote its refusal of the job into the log in its own line: the log's end points
// to it instead of saying it again.
QString BaseLayoutWinCtlr::loggedErrorMessage() const {
  std::string refusal;
  if (!job_.BPRef || BP_GetRefusalReason(job_.BPRef, &refusal) != kNoErr || refusal.empty())
    return job_.errorMessage;
  const QString said =
      cfmt(guiText("Preparation Refused Explanation"), QString::fromStdString(refusal));
  QStringList lines = job_.errorMessage.split(QLatin1Char('\n'));
  for (QString& line : lines)
    if (line == said) line = guiText("Preparation Refused Above");
  return lines.join(QLatin1Char('\n'));
}

void BaseLayoutWinCtlr::keepSizedJob(BP_JobRef job, BP_RuntimeSharedData* shared) {
  deleteJob();
  job_.BPRef = job;
  job_.runTimeSharedData = shared;
}

void BaseLayoutWinCtlr::deleteJob() {
  driveSettings_ = nullptr;
  if (!job_.BPRef) return;
  // A job whose record goes has no one left to follow its run: its threads are told to stop
  // rather than read and write on to their end for nobody.
  JobThreads::tellToStop(job_.runTimeSharedData);
  // Every thread of the job ends before the job frees what they use. Both grow with the
  // layout (a job of a large tree holds a record of every file), so they happen on the
  // reaper's thread: the job is no longer this window's once handed over.
  jobReaper().hand([job = job_.BPRef, shared = job_.runTimeSharedData,
                   log = std::exchange(job_.endedLog, nullptr)] {
    JobThreads::joinAll(shared);
    if (shared) shared->logFile = nullptr;
    (void)BP_Delete(job);
    GU_Log_Close(log);
  });
  job_.BPRef = 0;
  job_.runTimeSharedData = nullptr;
  job_.startFailure = kNoErr;
}

void BaseLayoutWinCtlr::acknowledgeOutcome() {
  if (!result_ || sheets().currentSheet() != result_->dialog.get()) return;
  if (isVerifying()) verifyCancel();
  ASalertOk();
}

void BaseLayoutWinCtlr::ASalertOk() {
  ResultSheet& r = *result_;
  if (sheets().currentSheet() == r.dialog.get()) sheets().endSheet(r.dialog.get(), 1);
  driveBar_->layoutDstDriveButton->setEnabled(true);
  restoreWindowSize();
  const std::uint32_t ref = settings_.dstDriveRef;
  if (isRealDriveRef(ref)) {
    setDriveStatus(ref, kDriveReady);
    // A disc nothing was written to stays in its drive as it was, ready for the next try; the
    // burn had taken it from the desktop, which gets it back. The tray moves on a worker: a
    // drive still finishing the disc answers late.
    if (!wroteNothing()) {
      if (DeviceListManager* list = devices()) list->eject(ref);
    } else if (discInfo_ && discInfo_->discStatus != kGDT_DiscBlank) {
      (void)ZEBUtils::mountDiskWithRef(ref);
    }
  }
  if (isRealDriveRef(settings_.srcDriveRef)) setDriveStatus(settings_.srcDriveRef, kDriveReady);
  // The verifier reads through the job: it ends, and ends the log, before the job goes.
  finishVerification();
  // A verification that was cancelled leaves its log to be ended here.
  finishBurnLog(job_.lastResult < 0 ? kResultCancelled : job_.lastResult);
  deleteJob();
  appendTempLogToBurnLog();
  postDeviceStatusChanged();
  driveBar_->layoutDstDriveButton->setEnabled(true);
  r.ASErrorTitleField->setText(guiText("No Errors"));
  r.ASErrorMsgField->clear();
  // New media are mounted by the desktop's own automounter.
  resultRead();
}

// ---- waits ----

void BaseLayoutWinCtlr::startWaitForDriveTimer() {
  waitForDriveTimer_.start(kSlowPoll, [this] { waitForDriveProgressFunction(); });
}

void BaseLayoutWinCtlr::stopWaitForDriveTimer() {
  waitForDriveTimer_.stop();
}

void BaseLayoutWinCtlr::startWaitForThreadTimer() {
  settings_.threadsFinished = false;
  waitForThreadTimer_.start(kSlowPoll, [this] { waitForThreadTimerFunction(); });
}

void BaseLayoutWinCtlr::stopWaitForThreadTimer() {
  waitForThreadTimer_.stop();
  settings_.threadsFinished = false;
}

void BaseLayoutWinCtlr::waitForDriveProgressFunction() {
  WaitSheet& w = *wait_;
  if (const QString gone = goneDestinationName(); !gone.isEmpty()) {
    const QString waiting = cfmt(guiText("Drive Gone Waiting"), gone);
    if (w.PSWaitTextField->text() != waiting) {
      w.PSWaitTextField->setText(waiting);
      w.dialog->adjustSize();
    }
    return;
  }
  const std::uint32_t ref = settings_.dstDriveRef;
  DeviceListManager* list = devices();
  if (!list || !isRealDriveRef(ref)) return judgeDiscWaitedFor();
  // The drive is read on the device list's workers, one reading at a time: a drive bringing a
  // disc up answers late, and the window goes on meanwhile. The wait given up since drops it.
  if (blankWaitReading_) return;
  blankWaitReading_ = true;
  list->readDiscThen(ref, this, [this, round = blankWaitRound_] {
    blankWaitReading_ = false;
    if (round == blankWaitRound_) judgeDiscWaitedFor();
  });
}

void BaseLayoutWinCtlr::judgeDiscWaitedFor() {
  WaitSheet& w = *wait_;
  if (settings_.dstDriveRef != kBP_NativeImageWriter) takeRecordedDisc();
  if (!discInfo_) {
    if (w.PSWaitOKButton->isEnabled())
      w.PSWaitTextField->setText(guiText("Waiting For Blank Disc"));
    return;
  }
  if (discInfo_->discStatus != 0) {
    // The disc goes out on a worker; the readings after it find the tray open.
    if (DeviceListManager* list = devices(); list && !list->ejecting())
      list->eject(settings_.dstDriveRef);
    w.PSWaitTextField->setText(guiText("Insert Blank Media"));
    w.PSWaitOKButton->setEnabled(true);
    return;
  }
  stopWaitForDriveTimer();
  if (sheets().currentSheet() == w.dialog.get()) sheets().endSheet(w.dialog.get(), 1);
  w.PSWaitOKButton->setEnabled(true);
  openBurnOptionsSheet();
}

void BaseLayoutWinCtlr::PSWaitOK() {
  WaitSheet& w = *wait_;
  w.PSWaitOKButton->setEnabled(false);
  w.PSWaitTextField->setText(guiText("Checking For Blank Disc"));
  const std::uint32_t dst = settings_.dstDriveRef;
  if (!isRealDriveRef(dst)) return;
  // An open tray is closed on a worker (its motor takes a second or two); the disc is looked
  // at again once it has moved.
  const QPointer<BaseLayoutWinCtlr> self(this);
  readyingExecutor().run(
      [dst] {
        if (GDT_TrayStatus(dst) == 1) (void)GDT_Load(dst, nullptr);
      },
      [self, round = blankWaitRound_] {
        BaseLayoutWinCtlr* const window = self.data();
        if (window && round == window->blankWaitRound_ && window->waitForDriveTimer_.isRunning())
          window->waitForDriveProgressFunction();
      });
}

void BaseLayoutWinCtlr::PSWaitCancel() {
  WaitSheet& w = *wait_;
  ++blankWaitRound_;
  stopWaitForDriveTimer();
  if (sheets().currentSheet() == w.dialog.get()) sheets().endSheet(w.dialog.get(), 0);
  w.PSWaitOKButton->setEnabled(true);
  blankDiscWaitCancelled();
  setDriveStatus(settings_.dstDriveRef, kDriveReady);
  postDeviceStatusChanged();
  driveBar_->layoutDstDriveButton->setEnabled(true);
  deviceStatusDidChange();
}

void BaseLayoutWinCtlr::waitForThreadTimerFunction() {
  if (!settings_.threadsFinished) return;
  stopWaitForThreadTimer();
  BSstartDiscBurn(-1);
}

}  // namespace quillion
