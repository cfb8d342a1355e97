// SPDX-License-Identifier: GPL-2.0-or-later
// The CDDB client: the titles of the audio CD in a drive, looked up in a freedb server over
// its text protocol (TCP, port 8880). The disc identifier and the query come from the drive's
// full table of contents; the lookup runs on a worker, and its outcome reaches the main thread
// as the result and the notifications the audio layouts observe, named by the table that
// asked. After an inexact match the connection stays open for the user's choice. While a
// lookup runs, a small status window says how far it has come.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "framework/worker_runner.h"
#include "quillion/clock.h"
#include "services/cddb_client.h"
#include "services/freedb_format.h"
#include "services/gh_socket.h"

class QLabel;
class QProgressBar;
class QWidget;

namespace quillion {

class Defaults;

// Why a lookup ended without an answer; each has its words for the message.
enum class CddbFailure {
  kNone,
  kNameUnknown,       // the server's name finds no address
  kNoConnection,      // no connection could be made
  kTimedOut,          // nothing came within the time-out
  kDropped,           // the server closed the connection
  kLineTooLong,       // a line longer than the protocol's lines
  kRefused,           // the greeting refused the connection
  kHandshakeRefused,  // "cddb hello" was refused
  kUnexpectedReply,   // a line the protocol does not allow there (a code, or none)
  kDatabaseCorrupt,   // the server says its database is corrupt
  kRecordCut,         // a record or a list of candidates ended before its line "."
};

// The server a lookup asks: the settings' host and port, or the public default on 8880.
struct CddbServer {
  QString host;
  std::uint16_t port = 8880;
};
[[nodiscard]] CddbServer cddbServer(const Defaults& defaults);

class FreeDBWindowController final : public QObject, public CddbClient {
  Q_OBJECT

 public:
  // `toc` reads a drive's full table of contents (GDT_GetTOC unless a test says otherwise).
  // `statusPause` is how long a status that ends a step stays on show before the next.
  using TocReader = std::function<std::vector<std::uint8_t>(std::uint32_t ref)>;
  FreeDBWindowController(QString host, std::uint16_t port, TocReader toc = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(20),
                         Clock& clock = engineClock(),
                         std::chrono::milliseconds statusPause = std::chrono::seconds(1));
  ~FreeDBWindowController() override;

  void getCDDBInfo(std::uint32_t ref, const void* view) override;
  CddbDisc getCDDBDiscDict() const override { return disc_; }
  void clearCDDBDictAndArray() override { disc_ = {}; }
  std::vector<CddbCandidate> getMultipleCddbAlbumArray() const override { return candidates_; }
  void multipleAlbumSelect(int row) override;

  // The last status text (its "GUIMsgs" key), for the user and for tests.
  QString status() const { return status_; }
  // Why the last lookup failed, as the message to the window that asked says it; empty when
  // it did not fail.
  QString failureReason() const { return failureReason_; }
  // "host:port", as messages name the server.
  QString serverName() const;
  // The server the next lookup asks (the preferences changed); one under way keeps its own.
  void setServer(const CddbServer& server);
  bool busy() const { return worker_.activeCount() > 0; }

  // The status window: its text and its indicator, shown while a lookup runs.
  QWidget* window() const { return window_.get(); }
  QLabel* statusTextField() const { return statusTextField_; }
  QProgressBar* connectionIndicator() const { return connectionIndicator_; }

  struct Outcome;

 signals:
  // Each status the lookup reaches, in order (its "GUIMsgs" key), on the main thread.
  void statusChanged(const QString& key);

 private:
  void setStatus(const QString& key);
  void showWindow();
  void finish(const Outcome& outcome);
  // The words for a failure; a record cut short names what broke it off.
  QString failureText(CddbFailure failure, CddbFailure brokenBy, const QString& detail,
                      const QString& status) const;

  QString host_;
  std::uint16_t port_;
  TocReader toc_;
  std::chrono::milliseconds timeout_;
  Clock& clock_;
  std::chrono::milliseconds statusPause_;
  std::unique_ptr<QWidget> window_;
  QLabel* statusTextField_ = nullptr;
  QProgressBar* connectionIndicator_ = nullptr;
  const void* view_ = nullptr;
  CddbDisc disc_;
  std::vector<CddbCandidate> candidates_;
  QString status_;
  QString failureReason_;
  // Kept open after an inexact match for the read of the chosen disc.
  std::shared_ptr<GHSocket> connection_;
  WorkerRunner worker_;
};

}  // namespace quillion
