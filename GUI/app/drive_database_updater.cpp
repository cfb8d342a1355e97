// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/drive_database_updater.h"

#include <curl/curl.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>
#include <mutex>

#include "framework/defaults.h"
#include "framework/messages.h"
#include "services/drive_database.h"
#include "services/preference_keys.h"

namespace quillion {

namespace {

// State handed to both libcurl callbacks through their user pointer: the buffer being filled, the
// size cap and the stop token. It lives on downloadFile's stack, so it is valid only while
// curl_easy_perform runs.
struct Transfer {
  QByteArray* data;
  std::size_t maxBytes;
  std::stop_token stop;
};

// libcurl write callback. Returning anything other than n makes libcurl end the transfer with a
// write error, so a stop request or a body larger than the cap fails the whole download instead of
// truncating it. For example, with the default cap of 16u << 20 (16,777,216 bytes) and 16,000,000
// bytes already held, a 1,000,000-byte chunk returns 0.
std::size_t collect(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->stop.stop_requested() || static_cast<std::size_t>(t->data->size()) + n > t->maxBytes)
    return 0;
  t->data->append(bytes, static_cast<qsizetype>(n));
  return n;
}

// Called periodically even while no data arrives, so a stop request can end a stalled transfer
// that collect would never see.
int progressCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;  // non-zero aborts
}

// curl_global_init must not run concurrently with other libcurl calls; call_once runs it once even
// when several workers start downloads.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An empty path, or a file that is missing or cannot be opened, yields an empty array rather than
// an error.
QByteArray readInstalled(const QString& path) {
  QFile file(path);
  return !path.isEmpty() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// On every failure data stays empty and error holds the reason; data is filled only when the
// transfer ends with CURLE_OK.
Download downloadFile(const QString& url, std::stop_token stop, std::size_t maxBytes) {
  Download out;
  if (url.isEmpty()) {
    out.error = QStringLiteral("no download address");
    return out;
  }
  initCurlOnce();
  CURL* curl = curl_easy_init();
  if (!curl) {
    out.error = QStringLiteral("no transfer handle");
    return out;
  }
  QByteArray data;
  Transfer transfer{&data, maxBytes, stop};
  const QByteArray address = url.toUtf8();
  curl_easy_setopt(curl, CURLOPT_URL, address.constData());
  // Restricts the transfer to HTTP and HTTPS; redirects are followed, at most five.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // an error page is no database
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // 30 seconds to connect and 300 seconds for the whole transfer; either limit ends it with a
  // libcurl error.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // a worker thread: no alarm signals
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // Progress reporting is off by default in libcurl; without this, progressCheck is never called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &progressCheck);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  const CURLcode code = curl_easy_perform(curl);
  // The handle is freed before the result is examined, so it is released on both the success and
  // the error path.
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    out.error = QString::fromUtf8(curl_easy_strerror(code));
    return out;
  }
  out.data = std::move(data);
  return out;
}

// The checks run in a fixed order: an empty download is NoData, then the comparison with the
// installed copy decides AlreadyUpdated, and only then is anything written. *newVersion is touched
// only on Updated, and only when the pointer is non-null.
UpdateOutcome installDownloadedDatabase(const QByteArray& data, const QString& installedPath,
                                        const QString& userPath, std::uint32_t* newVersion) {
  if (data.isEmpty()) return UpdateOutcome::NoData;
  if (!shouldUpdateDriveDatabase(readInstalled(installedPath), data))
    return UpdateOutcome::AlreadyUpdated;
  // Creates the parent folders of userPath; the result is not checked, because a folder that
  // cannot be made makes open fail below.
  QDir().mkpath(QFileInfo(userPath).absolutePath());
  // A temporary file in the same folder, renamed over the old copy only when whole.
  QSaveFile file(userPath);
  // A short write or a failed commit returns WriteFailed; an uncommitted QSaveFile discards its
  // temporary file, so the previous user copy stays as it was.
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
    return UpdateOutcome::WriteFailed;
  if (newVersion) *newVersion = driveDatabaseVersion(data);
  return UpdateOutcome::Updated;
}

QString updateMessageKey(UpdateOutcome outcome) {
  switch (outcome) {
    case UpdateOutcome::NoData:
      return QStringLiteral("Check Internet Connection");
    case UpdateOutcome::AlreadyUpdated:
      return QStringLiteral("BDB Already Updated");
    case UpdateOutcome::Updated:
      return QStringLiteral("BDB Updated Successfully");
    case UpdateOutcome::WriteFailed:
      return QStringLiteral("BDB Update Failed");
  }
  // Reached only for a value outside the enumerators.
  return {};
}

QString driveDatabaseAddress(const Defaults& defaults) {
  const QString set = defaults.stringValue(VUKDriveDatabaseURLKey);
  // A non-empty setting wins; otherwise the address comes from the build-time macro.
  return set.isEmpty() ? QStringLiteral(QUILLION_DRIVE_DATABASE_URL) : set;
}

DBUpdaterWindowController::DBUpdaterWindowController(Defaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Window), defaults_(defaults) {
  setWindowTitle(Msg::gui(QStringLiteral("Drive Database Update")));
  message_ = new QLabel(this);
  update_ = new QPushButton(Msg::gui(QStringLiteral("Update")), this);
  ok_ = new QPushButton(Msg::gui(QStringLiteral("OK")), this);
  // OK stays disabled until an update starts; updateDatabaseFile enables it as "Cancel".
  ok_->setEnabled(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message_);
  layout->addWidget(update_);
  layout->addWidget(ok_);
  connect(update_, &QPushButton::clicked, this, &DBUpdaterWindowController::updateDatabaseFile);
  // Under either label, "OK" or "Cancel", this button only hides the window.
  connect(ok_, &QPushButton::clicked, this, &QWidget::hide);
}

DBUpdaterWindowController::~DBUpdaterWindowController() {
  // Stops and joins the worker before the widgets are destroyed, because the completion lambda
  // captures this.
  workers_.cancelAndJoin();
}

QString DBUpdaterWindowController::message() const {
  return message_->text();
}

void DBUpdaterWindowController::updateDatabaseFile() {
  // running_ stops a second click from starting a second download while one is pending;
  // downloadFinished clears it.
  if (running_) return;
  running_ = true;
  update_->setEnabled(false);
  ok_->setText(Msg::gui(QStringLiteral("Cancel")));
  ok_->setEnabled(true);
  message_->setText(Msg::gui(QStringLiteral("Downloading BDB")));
  // The address is read at each click, so a changed setting applies to the next update. The URL is
  // captured by value because the first lambda runs on the worker.
  const QString url = driveDatabaseAddress(defaults_);
  workers_.run([url](std::stop_token stop) { return downloadFile(url, stop); },
               [this](Download download) { downloadFinished(download); });
}

// version stays 0 unless the install reports Updated. The controls are restored and running_ is
// cleared before finished is emitted, so a handler may start another update at once.
void DBUpdaterWindowController::downloadFinished(const Download& download) {
  std::uint32_t version = 0;
  const UpdateOutcome outcome = installDownloadedDatabase(
      download.data, installedDriveDatabasePath(), userDriveDatabasePath(), &version);
  message_->setText(Msg::gui(updateMessageKey(outcome)));
  ok_->setText(Msg::gui(QStringLiteral("OK")));
  update_->setEnabled(true);
  running_ = false;
  emit finished(outcome, version);
}

}  // namespace quillion
