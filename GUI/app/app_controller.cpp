// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/app_controller.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/about_panel.h"
#include "app/application.h"
#include "app/device_info_controller.h"
#include "app/disc_info_controller.h"
#include "app/drive_database_updater.h"
#include "app/preference_controller.h"
#include "app/start_window.h"
#include "app/web_pages.h"
#include "documents/layout_document.h"
#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/document_controller.h"
#include "framework/messages.h"
#include "framework/screen_placement.h"
#include "quillion/DC.h"
#include "quillion/GDT.h"
#include "quillion/drive_ref.h"
#include "services/burn_log.h"
#include "services/device_list_manager.h"
#include "services/drive_database.h"
#include "services/erase_controller.h"
#include "services/freedb_window_controller.h"
#include "services/layout_services.h"
#include "services/playlist_import.h"
#include "services/preference_keys.h"
#include "services/temp_folder_mgr.h"

namespace quillion {

namespace {

// The freedb server the titles of audio CDs are asked from.

// Runs `then` once every alert of the application's own (one without a window) now on the
// screen has been answered; at once when there is none.
void afterAlertsAnswered(QObject* context, const std::function<void()>& then) {
  auto pending = std::make_shared<int>(0);
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (!box || !box->isVisible() || box->parentWidget() != nullptr) continue;
    ++*pending;
    QObject::connect(box, &QDialog::finished, context, [pending, then] {
      if (--*pending == 0) then();
    });
  }
  if (*pending == 0) then();
}

std::uint32_t installedDatabaseVersion() {
  QFile file(installedDriveDatabasePath());
  return file.open(QIODevice::ReadOnly) ? driveDatabaseVersion(file.read(kBdbHeaderBytes)) : 0;
}

}  // namespace

AppController::AppController(Application& app, Hooks hooks, QObject* parent)
    : QObject(parent), app_(app), hooks_(std::move(hooks)) {
  app_.setExtraMenus([this](QMenuBar* bar) { addMenus(bar); });
}

AppController::~AppController() {
  app_.setExtraMenus({});
  app_.setQuitWithLastWindow({});
  delete about_;
  // The panels read the device list: they go first.
  delete deviceInfo_;
  delete discInfo_;
  delete dbUpdater_;
  layoutCtlr_.reset();
  preferences_.reset();
  if (running_) {
    releaseDrives();
    layoutServices() = LayoutServices{};
    devices_->abandonDriveWork();
    devices_.reset();
    DC_Term();
  }
}

bool AppController::launch(const QStringList& documents) {
  if (hooks_.startCddbClient) hooks_.startCddbClient();
  // Not DC_Init, which describes the drives present before it returns: the first window shows
  // while they answer, each listed as soon as it has.
  (void)startDeviceControl(kInterfaceKitVersion);
  running_ = true;
  devices_ = std::make_unique<DeviceListManager>(installedDriveDatabasePath());
  devices_->attachToEngine();
  devices_->checkDiskStatusProgress(0, true);  // every drive, read afresh
  tempFolders_ =
      std::make_unique<TempFolderMgr>(QString::fromLatin1(kTempFolderName), app_.defaults());
  // The layout windows burn with the shell's drives, settings and temporary folders.
  // One erase dialog for the menu and every window; each erase run it starts counts itself
  // in the erase count, and quitting waits while that is not 0.
  auto eraser = std::make_shared<EraseController>(devices_.get());
  layoutServices() = LayoutServices{
      devices_.get(),     &app_.defaults(),
      tempFolders_.get(), [] { return BurnLogFacts::fromSystem(installedDatabaseVersion()); },
      QString(),          eraser};
  // Titles for tracks taken from audio CDs.
  const CddbServer server = cddbServer(app_.defaults());
  cddb_ = std::make_unique<FreeDBWindowController>(server.host, server.port);
  layoutServices().cddb = cddb_.get();
  // The preferences set the server; the next lookup asks the one they name.
  connect(&app_.defaults(), &Defaults::changed, this, [this](const QString& key) {
    if (cddb_ && (key == QLatin1String(VUKCDDBServerKey) || key == QLatin1String(VUKCDDBPortKey)))
      cddb_->setServer(cddbServer(app_.defaults()));
  });
  layoutCtlr_ = std::make_unique<TTLayoutWinCtlr>(app_.documents(), app_.defaults());
  // The start window is often the only window: it has the menus every window has.
  app_.buildMenus(layoutCtlr_->menuBar(), layoutCtlr_.get(), nullptr);
  preferences_ = std::make_unique<PreferenceController>(app_.defaults(), tempFolders_.get());
  preferences_->allowCDDBSwitch();
  // Nothing on screen leaves the user nothing to reach the application by: the close of its
  // last window quits it, and a quit that does not happen brings the start window back.
  app_.setQuitWithLastWindow([this] { newDocument(); });
  // A document named on the command line opens without splash or start window. When none
  // opens, each one's alert says why, and the start window follows once they are answered.
  if (!documents.isEmpty()) {
    if (!app_.start(documents)) afterAlertsAnswered(this, [this] { newDocument(); });
    return true;
  }
  if (!app_.defaults().boolValue(VUKSkipSplashBoolKey)) layoutCtlr_->showSplashWindow();
  newDocument();
  return true;
}

void AppController::newDocument() {
  if (!layoutCtlr_) return;
  layoutCtlr_->stopTrackingTimer();
  showOnScreen(layoutCtlr_.get());
}

void AppController::releaseDrives() {
  if (!devices_) return;
  for (int i = 0; i < devices_->numberOfAllDrives(); ++i) {
    const std::uint32_t ref = devices_->getDeviceRefByIndex(i);
    if (ref != kBP_NativeImageWriter) (void)GDT_ReserveDrive(ref, false);
  }
}

bool AppController::shouldTerminate() {
  if (numberOfDrivesErasing() != 0) return false;
  app_.setQuitWithLastWindow({});
  if (running_) {
    releaseDrives();
    devices_->detachFromEngine();
    // The quit waits for no drive: one still answering a command is let go of, its access
    // closed when it answers (a drive held for the application is given back at once).
    devices_->abandonDriveWork();
    DC_Term();
    running_ = false;
  }
  delete about_;
  delete deviceInfo_;
  delete discInfo_;
  delete dbUpdater_;
  layoutCtlr_.reset();
  layoutServices() = LayoutServices{};
  devices_.reset();
  preferences_.reset();
  tempFolders_.reset();
  cddb_.reset();
  return true;
}

DeviceInfoController* AppController::showDeviceInfoPanel() {
  if (!devices_) return nullptr;
  if (!deviceInfo_) deviceInfo_ = new DeviceInfoController(*devices_, installedDatabaseVersion());
  deviceInfo_->deviceListDidChange();
  showOnScreen(deviceInfo_);
  return deviceInfo_;
}

void AppController::showErasePanel() {
  if (hooks_.showErasePanel) return hooks_.showErasePanel();
  const std::shared_ptr<EraseController> eraser = layoutServices().eraser;
  if (!eraser || !devices_) return;
  // The first recorder, unless one was chosen before.
  std::uint32_t first = 0;
  for (int i = 0; i < devices_->numberOfAllDrives() && first == 0; ++i) {
    const std::uint32_t ref = devices_->getDeviceRefByIndex(i);
    if (devices_->isSupportedDrive(i) && !isImageWriterRef(ref)) first = ref;
  }
  if (eraser->deviceRef() == 0) (void)eraser->setDeviceRef(first);
  eraser->showWindow();
}

DiscInfoController* AppController::showDiscInfoPanel() {
  if (hooks_.showDiscInfoPanel) {
    hooks_.showDiscInfoPanel();
    return nullptr;
  }
  if (!devices_) return nullptr;
  if (!discInfo_) {
    // The panel hands its drive to the one erase panel of the application.
    discInfo_ = new DiscInfoController(*devices_, [](std::uint32_t ref) -> QWidget* {
      const std::shared_ptr<EraseController> eraser = layoutServices().eraser;
      if (!eraser) return nullptr;
      (void)eraser->setDeviceRef(ref);
      eraser->showWindow();
      return eraser->window();
    });
  }
  discInfo_->deviceListDidChange();
  showOnScreen(discInfo_);
  return discInfo_;
}

bool AppController::viewLogFile() {
  const QString path = BurnLog::burnLogPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile log(path);
  if (!log.exists() && !log.open(QIODevice::WriteOnly)) return false;
  log.close();
  return openUrl(QUrl::fromLocalFile(path));
}

bool AppController::clearLogFile() {
  const QString path = BurnLog::burnLogPath();
  return !QFileInfo::exists(path) || QFile::remove(path);
}

PreferenceController* AppController::showPreferencePanel() {
  if (!preferences_) return nullptr;
  showOnScreen(preferences_.get());
  preferences_->showAnimationIfNeeded();
  return preferences_.get();
}

DBUpdaterWindowController* AppController::showDBUpdaterPanel() {
  if (!dbUpdater_) {
    dbUpdater_ = new DBUpdaterWindowController(app_.defaults());
    connect(dbUpdater_, &DBUpdaterWindowController::finished, this,
            [this](UpdateOutcome outcome, std::uint32_t version) {
              if (outcome == UpdateOutcome::Updated && deviceInfo_)
                deviceInfo_->setCurrentBDBVersion(version);
            });
  }
  showOnScreen(dbUpdater_);
  return dbUpdater_;
}

AboutPanel* AppController::showAbout() {
  if (!about_) about_ = new AboutPanel;
  about_->setVersionText(QStringLiteral("v") + applicationVersion());
  // The drive information knows the database in use, also after an update.
  if (!deviceInfo_ && devices_)
    deviceInfo_ = new DeviceInfoController(*devices_, installedDatabaseVersion());
  about_->setBDBVersionText(deviceInfo_ ? QStringLiteral("BDB Version: ") +
                                              QString::number(deviceInfo_->getCurrentBDBVersion())
                                        : QString());
  about_->setCreditText(applicationCredit());
  if (const QScreen* screen = about_->screen()) {
    QRect frame = about_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    about_->move(frame.topLeft());
  }
  about_->show();
  about_->raise();
  about_->activateWindow();
  return about_;
}

bool AppController::openUrl(const QUrl& url) const {
  return hooks_.openUrl ? hooks_.openUrl(url) : QDesktopServices::openUrl(url);
}

namespace {

bool isUsableWebAddress(const QUrl& url) {
  return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

}  // namespace

bool AppController::openWebPage(const QString& action) {
  const WebPage* page = findWebPage(action);
  if (!page) return false;
  const QUrl url = webPageAddress(*page, app_.defaults());
  return isUsableWebAddress(url) && openUrl(url);
}

namespace {

// The shortcut desktops give their preferences command (Ctrl+, where the platform names
// none).
QList<QKeySequence> preferencesShortcuts() {
  QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Preferences);
  const QKeySequence common(Qt::CTRL | Qt::Key_Comma);
  if (!keys.contains(common)) keys.append(common);
  return keys;
}

QAction* addNamedAction(QMenu* menu, const char* key, const char* name) {
  QAction* item = menu->addAction(Msg::gui(QString::fromLatin1(key)));
  item->setObjectName(QString::fromLatin1(name));
  return item;
}

}  // namespace

void AppController::addFileItems(QMenu* file, QWidget* window) {
  if (!file) return;
  // The start window after the New submenu, the playlist import after Open.
  const QList<QAction*> items = file->actions();
  QAction* afterNew = items.size() > 1 ? items[1] : nullptr;
  QAction* start = new QAction(Msg::gui(QStringLiteral("New Layout...")), file);
  start->setObjectName(QStringLiteral("newDocument:"));
  start->setShortcut(QKeySequence::New);
  connect(start, &QAction::triggered, this, [this] { newDocument(); });
  file->insertAction(afterNew, start);
  QAction* open = file->findChild<QAction*>(QStringLiteral("openDocument:"));
  const int openAt = open ? static_cast<int>(file->actions().indexOf(open)) : -1;
  QAction* afterOpen = openAt >= 0 && openAt + 1 < file->actions().size()
                           ? file->actions()[openAt + 1]
                           : nullptr;
  QAction* playlist = new QAction(Msg::gui(QStringLiteral("Import Playlist...")), file);
  playlist->setObjectName(QStringLiteral("importPlaylist:"));
  QPointer<QWidget> parent = window;
  connect(playlist, &QAction::triggered, this, [this, parent] { (void)choosePlaylist(parent); });
  file->insertAction(afterOpen, playlist);
}

void AppController::addDriveItems(QMenuBar* bar) {
  QMenu* drives = bar->addMenu(Msg::gui(QStringLiteral("Drives Menu")));
  drives->setObjectName(QStringLiteral("drivesMenu"));
  connect(addNamedAction(drives, "Disc Information...", "showDiscInfoPanel:"),
          &QAction::triggered, this, [this] { (void)showDiscInfoPanel(); });
  connect(addNamedAction(drives, "Drive Information...", "showDeviceInfoPanel:"),
          &QAction::triggered, this, [this] { (void)showDeviceInfoPanel(); });
  connect(addNamedAction(drives, "Erase Disc...", "showErasePanel:"), &QAction::triggered,
          this, [this] { showErasePanel(); });
  connect(addNamedAction(drives, "Update Drive Database...", "showDBUpdaterPanel:"),
          &QAction::triggered, this, [this] { (void)showDBUpdaterPanel(); });
  drives->addSeparator();
  connect(addNamedAction(drives, "View Burn Log", "viewLogFile:"), &QAction::triggered, this,
          [this] { (void)viewLogFile(); });
  connect(addNamedAction(drives, "Clear Burn Log", "clearLogFile:"), &QAction::triggered, this,
          [this] { (void)clearLogFile(); });
}

void AppController::addMenus(QMenuBar* bar) {
  addFileItems(bar->findChild<QMenu*>(QStringLiteral("fileMenu")), bar->window());
  // Preferences where desktops keep them: the Edit menu, with the desktop's shortcut.
  QMenu* edit = bar->addMenu(Msg::gui(QStringLiteral("Edit")));
  edit->setObjectName(QStringLiteral("editMenu"));
  QAction* preferences = addNamedAction(edit, "Preferences...", "showPreferencePanel:");
  preferences->setShortcuts(preferencesShortcuts());
  preferences->setMenuRole(QAction::PreferencesRole);
  connect(preferences, &QAction::triggered, this, [this] { (void)showPreferencePanel(); });
  addDriveItems(bar);
  QMenu* internet = bar->addMenu(Msg::gui(QStringLiteral("Internet")));
  internet->setObjectName(QStringLiteral("internetMenu"));
  for (const WebPage& page : webPages()) {
    const QString action = QString::fromLatin1(page.action);
    QAction* item = internet->addAction(Msg::gui(QString::fromLatin1(page.title)), this,
                                        [this, action] { openWebPage(action); });
    item->setObjectName(action);
  }
  // A page without an address cannot be opened: its item is greyed out rather than silent.
  const auto refresh = [this, internet] {
    for (QAction* item : internet->actions()) {
      const WebPage* page = findWebPage(item->objectName());
      if (page) item->setEnabled(isUsableWebAddress(webPageAddress(*page, app_.defaults())));
    }
  };
  refresh();
  connect(internet, &QMenu::aboutToShow, this, refresh);
  QMenu* help = bar->addMenu(Msg::gui(QStringLiteral("Help")));
  help->setObjectName(QStringLiteral("helpMenu"));
  connect(addNamedAction(help, "About Quillion", "showAbout:"), &QAction::triggered, this,
          [this] { showAbout(); });
}

QWidget* AppController::choosePlaylist(QWidget* parent) {
  auto* panel = new QFileDialog(parent, Msg::gui(QStringLiteral("Import Playlist...")),
                                QDir::homePath(),
                                Msg::gui(QStringLiteral("Playlists")) +
                                    QStringLiteral(" (*.txt *.xml)"));
  panel->setObjectName(QStringLiteral("importPlaylistPanel"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  connect(panel, &QFileDialog::fileSelected, this,
          [this](const QString& path) { (void)importPlaylist(path); });
  panel->open();
  return panel;
}

bool AppController::importPlaylist(const QString& path) {
  const auto refuse = [](const QString& title, const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Information, title, message, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("InvalidPlaylistAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
  };
  const QString suffix = QFileInfo(path).suffix();
  // A name typed into the panel may be of any kind: one it cannot read is said so.
  if (suffix != QLatin1String("txt") && suffix != QLatin1String("xml")) {
    return refuse(Msg::gui(QStringLiteral("Playlist Kind Not Read")),
                  cfmt(Msg::gui(QStringLiteral("Playlist Kind Not Read Message")),
                       QFileInfo(path).fileName()));
  }
  QFile file(path);
  std::optional<Playlist> playlist;
  if (file.open(QIODevice::ReadOnly)) {
    if (suffix == QLatin1String("txt"))
      playlist = parseTXTPlaylist(QString::fromUtf8(file.readAll()), mountedVolumes());
    else
      playlist = parseXMLPlaylist(file.readAll());
  }
  if (!playlist) {
    return refuse(Msg::gui(QStringLiteral("Invalid Playlist")),
                  Msg::gui(QStringLiteral("Not A Valid Playlist!")));
  }
  Document* doc = app_.documents().openUntitledDocumentOfType(QStringLiteral("Audio CD"));
  auto* layout = qobject_cast<AudioDoc*>(doc);
  if (!layout) return false;
  layout->loadPlayList(*playlist);
  return true;
}

}  // namespace quillion
