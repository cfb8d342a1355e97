// SPDX-License-Identifier: GPL-2.0-or-later
#include "shell/freedb_window_controller.h"

#include <QLabel>
#include <QProgressBar>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "framework/defaults.h"
#include "framework/main_thread.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "quillion/GDT.h"
#include "shell/notification_names.h"
#include "shell/preference_keys.h"

namespace quillion {

struct FreeDBWindowController::Outcome {
  enum Kind { kFailed, kFound, kNoMatch, kSeveral } kind = kFailed;
  QString status;
  CddbDisc disc;
  std::vector<CddbCandidate> candidates;
  std::shared_ptr<GHSocket> connection;  // kept after kSeveral
};

namespace {

using Outcome = FreeDBWindowController::Outcome;

// How a lookup on the worker shows where it is: a status key for the window, and a pause that
// leaves a status on show for a moment.
struct Progress {
  std::function<void(const QString& key)> report;
  std::function<void()> pause;
};

// The integer code a reply line begins with; -1 when no line came.
int readCode(GHSocket& socket) {
  const std::optional<QString> line = socket.readLine();
  return line ? line->section(QLatin1Char(' '), 0, 0).toInt() : -1;
}

// What a server that will not talk says in its greeting.
struct RefusedGreeting {
  int code;
  const char* status;
};
constexpr RefusedGreeting kRefusedGreetings[] = {
    {432, "Connection refused"},
    {433, "Connection Refused: too many users"},
    {434, "Connection Refused: server overloaded"},
};

// Hands every line up to the line "." to `take`; false when the connection ends first.
bool readUntilDot(GHSocket& c, const std::function<void(const QString&)>& take) {
  for (;;) {
    const std::optional<QString> line = c.readLine();
    if (!line) return false;
    if (*line == QLatin1String(".")) return true;
    take(*line);
  }
}

// Reads the record of one disc after a match.
Outcome readRecord(GHSocket& c, const CddbCandidate& match) {
  Outcome o;
  if (!c.writeLine(QStringLiteral("cddb read %1 %2\r\n").arg(match.genre, match.discId)) ||
      readCode(c) != 210) {
    o.status = QStringLiteral("Protocol Error");
    return o;
  }
  QStringList lines;
  if (!readUntilDot(c, [&lines](const QString& line) { lines << line; })) {
    o.status = QStringLiteral("Protocol Error");
    return o;
  }
  const std::optional<CddbDisc> disc = freedb::parseRecord(lines);
  if (!disc) return o;  // nothing to name the disc by
  o.disc = *disc;
  o.disc.genre = match.genre;
  o.kind = Outcome::kFound;
  return o;
}

Outcome lookUp(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout,
               Clock& clock, const QString& query, const Progress& progress) {
  Outcome o;
  std::shared_ptr<GHSocket> c = GHSocket::makeSocketFromServer(host, port, timeout, clock);
  if (!c->start()) {
    o.status = QStringLiteral("No Internet Connection");
    progress.report(o.status);
    progress.pause();
    return o;
  }
  const int greeting = readCode(*c);
  if (greeting != 200 && greeting != 201) {
    o.status = QStringLiteral("Unknown result from server");
    for (const RefusedGreeting& r : kRefusedGreetings)
      if (r.code == greeting) o.status = QString::fromLatin1(r.status);
    return o;
  }
  progress.report(QStringLiteral("Connection accepted"));
  if (!c->writeLine(QStringLiteral("cddb hello anonymous unknown Quillion 4.1\r\n"))) {
    o.status = QStringLiteral("Protocol Error");
    return o;
  }
  const int hello = readCode(*c);
  if (hello != 200 && hello != 402) {
    o.status = hello == 431 ? QStringLiteral("Handshake refused by freedb server")
                            : QStringLiteral("Protocol Error");
    return o;
  }
  if (!c->writeLine(query)) {
    o.status = QStringLiteral("Protocol Error");
    return o;
  }
  const std::optional<QString> reply = c->readLine();
  const int code = reply ? reply->section(QLatin1Char(' '), 0, 0).toInt() : -1;
  progress.report(QStringLiteral("Looking up Disc Information..."));
  progress.pause();
  switch (code) {
    case 200:
      return readRecord(*c, freedb::parseMatch(reply->section(QLatin1Char(' '), 1)));
    case 202:
      o.kind = Outcome::kNoMatch;
      o.status = QStringLiteral("Disk not found in database");
      return o;
    case 203:
      o.status = QStringLiteral("The server database is corrupt");
      return o;
    case 211:
      if (!readUntilDot(*c, [&o](const QString& line) { o.candidates.push_back(freedb::parseMatch(line)); })) {
        o.status = QStringLiteral("Protocol Error");
        o.candidates.clear();
        return o;
      }
      if (!o.candidates.empty()) {
        o.kind = Outcome::kSeveral;
        o.connection = c;
      }
      return o;
    default:
      o.status = QStringLiteral("Protocol Error");
      return o;
  }
}

constexpr char kDefaultCddbServer[] = "gnudb.gnudb.org";

std::vector<std::uint8_t> driveToc(std::uint32_t ref) {
  std::uint8_t* toc = nullptr;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> out;
  if (GDT_GetTOC(ref, &toc, &length) == kNoErr && toc) out.assign(toc, toc + length);
  std::free(toc);
  return out;
}

}  // namespace

CddbServer cddbServer(const Defaults& defaults) {
  CddbServer server;
  server.host = defaults.stringValue(VUKCDDBServerKey).trimmed();
  if (server.host.isEmpty()) server.host = QString::fromLatin1(kDefaultCddbServer);
  const int port = defaults.intValue(VUKCDDBPortKey);
  if (port > 0 && port <= 65535) server.port = static_cast<std::uint16_t>(port);
  return server;
}

FreeDBWindowController::FreeDBWindowController(QString host, std::uint16_t port, TocReader toc,
                                               std::chrono::milliseconds timeout, Clock& clock,
                                               std::chrono::milliseconds statusPause)
    : host_(std::move(host)),
      port_(port),
      toc_(std::move(toc)),
      timeout_(timeout),
      clock_(clock),
      statusPause_(statusPause) {
  if (!toc_) toc_ = driveToc;
  window_ = std::make_unique<QWidget>(nullptr, Qt::Window);
  window_->setObjectName(QStringLiteral("FreeDBControl"));
  window_->setWindowTitle(QStringLiteral("CDDB"));
  auto* layout = new QVBoxLayout(window_.get());
  statusTextField_ = new QLabel(window_.get());
  connectionIndicator_ = new QProgressBar(window_.get());
  connectionIndicator_->setRange(0, 1);
  layout->addWidget(statusTextField_);
  layout->addWidget(connectionIndicator_);
}

FreeDBWindowController::~FreeDBWindowController() = default;

void FreeDBWindowController::setStatus(const QString& key) {
  if (key == status_) return;
  status_ = key;
  statusTextField_->setText(Msg::gui(key));
  emit statusChanged(key);
}

void FreeDBWindowController::showWindow() {
  connectionIndicator_->setRange(0, 0);  // indeterminate: running
  window_->show();
  window_->raise();
}

void FreeDBWindowController::getCDDBInfo(std::uint32_t ref, const void* view) {
  view_ = view;
  connection_.reset();
  status_.clear();
  showWindow();
  setStatus(QStringLiteral("Connecting to Freedb Server..."));
  const std::vector<std::uint8_t> toc = toc_(ref);
  const QString query = freedb::requestString(toc);
  // The worker's statuses reach the window on the main thread, in order.
  Progress progress{[this](const QString& key) { postToMain([this, key] { setStatus(key); }, this); },
                    [clock = &clock_, pause = statusPause_] { (void)clock->sleepFor(pause); }};
  worker_.run([host = host_, port = port_, timeout = timeout_, clock = &clock_, query,
               progress](std::stop_token) {
                return lookUp(host, port, timeout, *clock, query, progress);
              },
              [this](Outcome outcome) { finish(outcome); });
}

void FreeDBWindowController::multipleAlbumSelect(int row) {
  if (row < 0 || row >= static_cast<int>(candidates_.size()) || !connection_) return;
  std::shared_ptr<GHSocket> c = std::move(connection_);
  worker_.run([c, match = candidates_[static_cast<std::size_t>(row)]](std::stop_token) {
                return readRecord(*c, match);
              },
              [this](Outcome outcome) { finish(outcome); });
}

void FreeDBWindowController::finish(const Outcome& outcome) {
  if (!outcome.status.isEmpty()) setStatus(outcome.status);
  // The window goes once the lookup has its answer, a choice still to make included.
  window_->hide();
  connectionIndicator_->setRange(0, 1);
  NotificationCenter& center = NotificationCenter::instance();
  const auto post = [&](const char* name) { center.post(QString::fromLatin1(name), view_); };
  switch (outcome.kind) {
    case Outcome::kFound:
      disc_ = outcome.disc;
      post(VUK_CDDBInfoRetrievedNotification);
      break;
    case Outcome::kNoMatch:
      post(VUK_NoCDDBMatchesFoundsNotification);
      break;
    case Outcome::kSeveral:
      candidates_ = outcome.candidates;
      connection_ = outcome.connection;
      // The user chooses; the lookup goes on with multipleAlbumSelect().
      post(VUK_MultipleCDDBMatchesNotification);
      return;
    case Outcome::kFailed:
      break;
  }
  post(VUK_CDDBQueryFinishedNotification);
}

}  // namespace quillion
