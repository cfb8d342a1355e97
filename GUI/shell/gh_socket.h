// SPDX-License-Identifier: GPL-2.0-or-later
// A line-oriented TCP client for the freedb text protocol. Lines read end at CR or at LF, the
// other member of a CR LF or LF CR pair is skipped; every wait, the connection included, ends
// after the socket's time-out on the injected clock, so a silent server never holds a lookup.
// Failures are values: a call answers false or nothing and transactionErr() says why.
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quillion/clock.h"

namespace quillion {

class GHSocket {
 public:
  enum class Error { kNone, kNoConnection, kDropped, kTimedOut };

  static std::unique_ptr<GHSocket> makeSocketFromServer(const QString& host, std::uint16_t port,
                                                        std::chrono::milliseconds timeout,
                                                        Clock& clock = engineClock());
  GHSocket(QString host, std::uint16_t port, std::chrono::milliseconds timeout, Clock& clock);
  ~GHSocket();
  GHSocket(const GHSocket&) = delete;
  GHSocket& operator=(const GHSocket&) = delete;

  // Connects; false (kNoConnection) when no address of the host accepts in time.
  [[nodiscard]] bool start();
  // Sends the text as it stands: no line end is added.
  [[nodiscard]] bool writeLine(const QString& line);
  // Whether bytes are waiting, held or on the connection.
  [[nodiscard]] bool readyToRead();
  // The next line without its line end; nothing when the connection dropped or stayed silent
  // for the time-out.
  [[nodiscard]] std::optional<QString> readLine();

  Error transactionErr() const { return transactionErr_; }

 private:
  bool waitFor(short events);
  std::optional<QString> takeHeldLine();

  QString host_;
  std::uint16_t port_;
  std::chrono::milliseconds timeout_;
  Clock& clock_;
  int fd_ = -1;
  // The line end that closed the last line, when its pair partner may still come.
  char lastLineEnd_ = 0;
  Error transactionErr_ = Error::kNone;
  std::string readBuffer_;
};

}  // namespace quillion
