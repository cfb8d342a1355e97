// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/freedb_window_controller.h"

#include <QLabel>
#include <QProgressBar>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "framework/cfmt.h"
#include "framework/defaults.h"
#include "framework/main_thread.h"
#include "framework/messages.h"
#include "framework/notification_center.h"
#include "quillion/GDT.h"
#include "services/notification_names.h"
#include "services/preference_keys.h"

namespace quillion {

struct FreeDBWindowController::Outcome {
  enum Kind { kFailed, kFound, kNoMatch, kSeveral } kind = kFailed;
  QString status;
  // Why a lookup failed, what broke a reply off, and what the server said or the system
  // answered, for the message.
  CddbFailure failure = CddbFailure::kNone;
  CddbFailure brokenBy = CddbFailure::kNone;
  QString detail;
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

// The protocol level whose lines are UTF-8; lower levels are ISO 8859-1.
constexpr int kUtf8ProtocolLevel = 6;
// A reply quoted in a message is cut to this many characters.
constexpr qsizetype kQuotedReplyLength = 60;

// A reply line: its three-digit code and the line itself.
struct Reply {
  int code = -1;  // -1: a line that begins with no code
  QString line;
};

// What each error of the connection means for a lookup.
struct SocketFailure {
  GHSocket::Error error;
  CddbFailure failure;
};
constexpr SocketFailure kSocketFailures[] = {
    {GHSocket::Error::kNameUnknown, CddbFailure::kNameUnknown},
    {GHSocket::Error::kNoConnection, CddbFailure::kNoConnection},
    {GHSocket::Error::kTimedOut, CddbFailure::kTimedOut},
    {GHSocket::Error::kLineTooLong, CddbFailure::kLineTooLong},
    {GHSocket::Error::kDropped, CddbFailure::kDropped},
};

// The outcome a failed read or write leaves: why, from the socket's error.
Outcome socketFailure(const GHSocket& c, const QString& status) {
  Outcome o;
  o.status = status;
  o.failure = CddbFailure::kDropped;  // a socket that failed without saying why is of no use
  for (const SocketFailure& f : kSocketFailures)
    if (f.error == c.transactionErr()) o.failure = f.failure;
  o.detail = c.systemReason();
  return o;
}

// A list of lines (a record, the candidates) that ended before its line ".".
Outcome cutShort(const GHSocket& c, const QString& status) {
  Outcome o = socketFailure(c, status);
  o.brokenBy = o.failure;
  o.failure = CddbFailure::kRecordCut;
  return o;
}

// A reply the protocol does not allow at this point.
Outcome unexpected(const Reply& reply, const QString& status) {
  Outcome o;
  o.status = status;
  o.failure = CddbFailure::kUnexpectedReply;
  o.detail = reply.line;
  return o;
}

Outcome failed(CddbFailure failure, const QString& status) {
  Outcome o;
  o.status = status;
  o.failure = failure;
  return o;
}

std::optional<Reply> readReply(GHSocket& socket) {
  const std::optional<QString> line = socket.readLine();
  if (!line) return std::nullopt;
  Reply r;
  r.line = *line;
  const QString code = line->left(3);
  bool ok = code.size() == 3 && std::all_of(code.begin(), code.end(), [](QChar c) { return c.isDigit(); });
  if (ok && line->size() > 3) ok = (*line)[3] == QLatin1Char(' ') || (*line)[3] == QLatin1Char('-');
  if (ok) r.code = code.toInt();
  return r;
}

// Hands every line up to the line "." to `take`; false when the connection ends first.
bool readUntilDot(GHSocket& c, const std::function<void(const QString&)>& take) {
  for (;;) {
    const std::optional<QString> line = c.readLine();
    if (!line) return false;
    if (*line == QLatin1String(".")) return true;
    take(*line);
  }
}

// Asks for the protocol level whose lines are UTF-8 where the server offers it; lines stay
// ISO 8859-1, the encoding of the lower levels, where it does not. "proto" answers "200 CDDB
// protocol level: current n, supported m"; a server without the command answers 500.
std::optional<Outcome> agreeOnEncoding(GHSocket& c) {
  const QString status = QStringLiteral("Protocol Error");
  if (!c.writeLine(QStringLiteral("proto\r\n"))) return socketFailure(c, status);
  const std::optional<Reply> offer = readReply(c);
  if (!offer) return socketFailure(c, status);
  if (offer->code != 200) return std::nullopt;
  const qsizetype at = offer->line.lastIndexOf(QLatin1String("supported "));
  const int supported = at < 0 ? 0 : offer->line.mid(at + 10).trimmed().toInt();
  if (supported < kUtf8ProtocolLevel) return std::nullopt;
  if (!c.writeLine(QStringLiteral("proto %1\r\n").arg(kUtf8ProtocolLevel)))
    return socketFailure(c, status);
  const std::optional<Reply> set = readReply(c);
  if (!set) return socketFailure(c, status);
  // 201: the level is set now; 502: it was already.
  if (set->code == 201 || set->code == 502) c.setStringEncoding(GHSocket::Encoding::kUtf8);
  return std::nullopt;
}

// Reads the record of one disc after a match.
Outcome readRecord(GHSocket& c, const CddbCandidate& match) {
  const QString status = QStringLiteral("Protocol Error");
  if (!c.writeLine(QStringLiteral("cddb read %1 %2\r\n").arg(match.genre, match.discId)))
    return socketFailure(c, status);
  const std::optional<Reply> reply = readReply(c);
  if (!reply) return socketFailure(c, status);
  if (reply->code != 210) return unexpected(*reply, status);
  QStringList lines;
  if (!readUntilDot(c, [&lines](const QString& line) { lines << line; })) return cutShort(c, status);
  Outcome o;
  const std::optional<CddbDisc> disc = freedb::parseRecord(lines);
  if (!disc) return o;  // nothing to name the disc by
  o.disc = *disc;
  o.disc.genre = match.genre;
  o.kind = Outcome::kFound;
  return o;
}

Outcome lookUp(const QString& host, std::uint16_t port, std::chrono::milliseconds timeout,
               Clock& clock, const QString& query, const Progress& progress) {
  std::shared_ptr<GHSocket> c = GHSocket::makeSocketFromServer(host, port, timeout, clock);
  if (!c->start()) {
    Outcome o = socketFailure(*c, QStringLiteral("No Internet Connection"));
    progress.report(o.status);
    progress.pause();
    return o;
  }
  const QString unknown = QStringLiteral("Unknown result from server");
  const std::optional<Reply> greeting = readReply(*c);
  if (!greeting) return socketFailure(*c, unknown);
  if (greeting->code != 200 && greeting->code != 201) {
    for (const RefusedGreeting& r : kRefusedGreetings)
      if (r.code == greeting->code) return failed(CddbFailure::kRefused, QString::fromLatin1(r.status));
    return unexpected(*greeting, unknown);
  }
  progress.report(QStringLiteral("Connection accepted"));
  const QString protocolError = QStringLiteral("Protocol Error");
  if (!c->writeLine(QStringLiteral("cddb hello anonymous unknown Quillion 4.1\r\n")))
    return socketFailure(*c, protocolError);
  const std::optional<Reply> hello = readReply(*c);
  if (!hello) return socketFailure(*c, protocolError);
  if (hello->code == 431)
    return failed(CddbFailure::kHandshakeRefused, QStringLiteral("Handshake refused by freedb server"));
  if (hello->code != 200 && hello->code != 402) return unexpected(*hello, protocolError);
  if (std::optional<Outcome> broken = agreeOnEncoding(*c)) return *broken;
  if (!c->writeLine(query)) return socketFailure(*c, protocolError);
  const std::optional<Reply> reply = readReply(*c);
  progress.report(QStringLiteral("Looking up Disc Information..."));
  progress.pause();
  if (!reply) return socketFailure(*c, protocolError);
  switch (reply->code) {
    case 200: {
      // Without its category and disc id the match names no record to read.
      const std::optional<CddbCandidate> match =
          freedb::parseMatch(reply->line.section(QLatin1Char(' '), 1));
      if (!match) return unexpected(*reply, protocolError);
      return readRecord(*c, *match);
    }
    case 202: {
      Outcome o;
      o.kind = Outcome::kNoMatch;
      o.status = QStringLiteral("Disk not found in database");
      return o;
    }
    case 203:
      return failed(CddbFailure::kDatabaseCorrupt, QStringLiteral("The server database is corrupt"));
    case 211: {
      Outcome o;
      // A candidate the user could choose but whose record cannot be named spoils the list.
      std::optional<Reply> malformed;
      const bool whole = readUntilDot(*c, [&](const QString& line) {
        if (const std::optional<CddbCandidate> match = freedb::parseMatch(line))
          o.candidates.push_back(*match);
        else if (!malformed)
          malformed = Reply{-1, line};
      });
      if (!whole) return cutShort(*c, protocolError);
      if (malformed) return unexpected(*malformed, protocolError);
      if (!o.candidates.empty()) {
        o.kind = Outcome::kSeveral;
        o.connection = c;
      }
      return o;
    }
    default:
      return unexpected(*reply, protocolError);
  }
}

constexpr char kDefaultCddbServer[] = "gnudb.gnudb.org";

// The words for each way a lookup fails ("GUIMsgs" formats of one argument each).
struct FailureText {
  CddbFailure failure;
  const char* key;
};
constexpr FailureText kFailureTexts[] = {
    {CddbFailure::kNameUnknown, "CDDB Server Name Unknown"},
    {CddbFailure::kNoConnection, "CDDB Server Not Reached"},
    {CddbFailure::kTimedOut, "CDDB Server Silent"},
    {CddbFailure::kDropped, "CDDB Server Hung Up"},
    {CddbFailure::kLineTooLong, "CDDB Reply Too Long"},
    {CddbFailure::kRefused, "CDDB Server Refused"},
    {CddbFailure::kHandshakeRefused, "CDDB Handshake Refused"},
    {CddbFailure::kUnexpectedReply, "CDDB Reply Not Understood"},
    {CddbFailure::kDatabaseCorrupt, "CDDB Database Corrupt"},
    {CddbFailure::kRecordCut, "CDDB Record Cut"},
};

// A server's line as a message quotes it: printable, and not too long.
QString quoted(const QString& line) {
  QString out;
  for (const QChar c : line) out += c.isPrint() ? c : QChar(u'\uFFFD');
  if (out.size() > kQuotedReplyLength) out = out.left(kQuotedReplyLength) + QChar(u'\u2026');
  return out;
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

QString FreeDBWindowController::serverName() const {
  return QStringLiteral("%1:%2").arg(host_).arg(port_);
}

void FreeDBWindowController::setServer(const CddbServer& server) {
  host_ = server.host;
  port_ = server.port;
}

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
  // The worker's statuses reach the window on the main thread, in order.
  Progress progress{[this](const QString& key) { postToMain([this, key] { setStatus(key); }, this); },
                    [clock = &clock_, pause = statusPause_] { (void)clock->sleepFor(pause); }};
  // The disc's TOC too is read on the worker: a drive can take its time to answer.
  worker_.run([host = host_, port = port_, timeout = timeout_, clock = &clock_, toc = toc_, ref,
               progress](std::stop_token) {
                return lookUp(host, port, timeout, *clock, freedb::requestString(toc(ref)),
                              progress);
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

QString FreeDBWindowController::failureText(CddbFailure failure, CddbFailure brokenBy,
                                            const QString& detail, const QString& status) const {
  const auto seconds = static_cast<int>(
      std::max<std::int64_t>(1, (timeout_.count() + 999) / 1000));
  QVariant argument = detail;
  switch (failure) {
    case CddbFailure::kTimedOut:
      argument = seconds;
      break;
    case CddbFailure::kLineTooLong:
      argument = static_cast<int>(GHSocket::kReadBufferSize);
      break;
    case CddbFailure::kRefused:
      argument = Msg::gui(status);
      break;
    case CddbFailure::kUnexpectedReply:
      argument = quoted(detail);
      break;
    case CddbFailure::kRecordCut:
      argument = failureText(brokenBy, CddbFailure::kNone, detail, status);
      break;
    default:
      break;
  }
  for (const FailureText& t : kFailureTexts)
    if (t.failure == failure) return cfmt(Msg::gui(QString::fromLatin1(t.key)), QVariantList{argument});
  return Msg::gui(status);
}

void FreeDBWindowController::finish(const Outcome& outcome) {
  if (!outcome.status.isEmpty()) setStatus(outcome.status);
  failureReason_.clear();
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
      // Said to the window that asked, naming the server and what went wrong.
      if (outcome.failure != CddbFailure::kNone) {
        failureReason_ = failureText(outcome.failure, outcome.brokenBy, outcome.detail, outcome.status);
        center.post(QString::fromLatin1(VUK_CDDBLookupFailedNotification), view_,
                    {{QString::fromLatin1(kCddbServerKey), serverName()},
                     {QString::fromLatin1(kCddbReasonKey), failureReason_}});
      }
      break;
  }
  post(VUK_CDDBQueryFinishedNotification);
}

}  // namespace quillion
