// SPDX-License-Identifier: GPL-2.0-or-later
#include "shell/freedb_window_controller.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QStringList>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "framework/notification_center.h"
#include "quillion/GDT.h"
#include "shell/notification_names.h"

namespace quillion {

// One TCP connection speaking lines: reads end at CR or LF, the other member of a CR LF or
// LF CR pair is skipped; every wait is bounded.
struct FreeDBWindowController::Connection {
  int fd = -1;
  std::chrono::milliseconds timeout;
  std::string held;
  char lastEnd = 0;

  ~Connection() {
    if (fd >= 0) ::close(fd);
  }

  bool connectTo(const QString& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    if (::getaddrinfo(name.constData(), std::to_string(port).c_str(), &hints, &found) != 0)
      return false;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
      fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    ::freeaddrinfo(found);
    return fd >= 0;
  }

  bool writeLine(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    qsizetype sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }

  std::optional<QString> readLine() {
    for (;;) {
      std::size_t at = 0;
      // The second member of a line-end pair that began in an earlier read.
      if (!held.empty() && lastEnd && (held[0] == '\r' || held[0] == '\n') && held[0] != lastEnd) {
        held.erase(0, 1);
        lastEnd = 0;
      }
      at = held.find_first_of("\r\n");
      if (at != std::string::npos) {
        const QString line = QString::fromUtf8(held.data(), static_cast<qsizetype>(at));
        lastEnd = held[at];
        held.erase(0, at + 1);
        if (!held.empty() && (held[0] == '\r' || held[0] == '\n') && held[0] != lastEnd) {
          held.erase(0, 1);
          lastEnd = 0;
        }
        return line;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
      char buffer[8000];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;  // the connection was dropped
      held.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int readCode() {
    const std::optional<QString> line = readLine();
    return line ? line->section(QLatin1Char(' '), 0, 0).toInt() : -1;
  }
};

struct FreeDBWindowController::Outcome {
  enum Kind { kFailed, kFound, kNoMatch, kSeveral } kind = kFailed;
  QString status;
  CddbDisc disc;
  std::vector<CddbCandidate> candidates;
  std::shared_ptr<Connection> connection;  // kept after kSeveral
};

namespace {

using Outcome = FreeDBWindowController::Outcome;
using Connection = FreeDBWindowController::Connection;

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
bool readUntilDot(Connection& c, const std::function<void(const QString&)>& take) {
  for (;;) {
    const std::optional<QString> line = c.readLine();
    if (!line) return false;
    if (*line == QLatin1String(".")) return true;
    take(*line);
  }
}

// Reads the record of one disc after a match.
Outcome readRecord(Connection& c, const CddbCandidate& match) {
  Outcome o;
  if (!c.writeLine(QStringLiteral("cddb read %1 %2\n\r").arg(match.genre, match.discId)) ||
      c.readCode() != 210) {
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
  o.kind = Outcome::kFound;
  return o;
}

Outcome lookUp(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout,
               const QString& query) {
  Outcome o;
  auto c = std::make_shared<Connection>();
  c->timeout = timeout;
  if (!c->connectTo(host, port)) {
    o.status = QStringLiteral("No Internet Connection");
    return o;
  }
  const int greeting = c->readCode();
  if (greeting != 200 && greeting != 201) {
    o.status = QStringLiteral("Unknown result from server");
    for (const RefusedGreeting& r : kRefusedGreetings)
      if (r.code == greeting) o.status = QString::fromLatin1(r.status);
    return o;
  }
  if (!c->writeLine(QStringLiteral("cddb hello anonymous unknown Quillion 4.1\n\r"))) return o;
  const int hello = c->readCode();
  if (hello != 200 && hello != 402) {
    o.status = hello == 431 ? QStringLiteral("Handshake refused by freedb server")
                            : QStringLiteral("Protocol Error");
    return o;
  }
  if (!c->writeLine(query)) return o;
  const std::optional<QString> reply = c->readLine();
  const int code = reply ? reply->section(QLatin1Char(' '), 0, 0).toInt() : -1;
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

std::vector<std::uint8_t> driveToc(std::uint32_t ref) {
  std::uint8_t* toc = nullptr;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> out;
  if (GDT_GetTOC(ref, &toc, &length) == kNoErr && toc) out.assign(toc, toc + length);
  std::free(toc);
  return out;
}

}  // namespace

FreeDBWindowController::FreeDBWindowController(QString host, std::uint16_t port, TocReader toc,
                           std::chrono::milliseconds timeout)
    : host_(std::move(host)), port_(port), toc_(std::move(toc)), timeout_(timeout) {
  if (!toc_) toc_ = driveToc;
}

FreeDBWindowController::~FreeDBWindowController() = default;

void FreeDBWindowController::getCDDBInfo(std::uint32_t ref, const void* view) {
  view_ = view;
  connection_.reset();
  status_ = QStringLiteral("Connecting to Freedb Server...");
  const std::vector<std::uint8_t> toc = toc_(ref);
  const QString query = freedb::requestString(toc);
  worker_.run([host = host_, port = port_, timeout = timeout_,
               query](std::stop_token) { return lookUp(host, port, timeout, query); },
              [this](Outcome outcome) { finish(outcome); });
}

void FreeDBWindowController::multipleAlbumSelect(int row) {
  if (row < 0 || row >= static_cast<int>(candidates_.size()) || !connection_) return;
  std::shared_ptr<Connection> c = std::move(connection_);
  worker_.run([c, match = candidates_[static_cast<std::size_t>(row)]](std::stop_token) {
                return readRecord(*c, match);
              },
              [this](Outcome outcome) { finish(outcome); });
}

void FreeDBWindowController::finish(const Outcome& outcome) {
  if (!outcome.status.isEmpty()) status_ = outcome.status;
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
