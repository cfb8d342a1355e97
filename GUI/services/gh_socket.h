// SPDX-License-Identifier: GPL-2.0-or-later
// A line-oriented TCP client for the freedb text protocol. Lines read end at CR or at LF, the
// other member of a CR LF or LF CR pair is skipped; every wait, the connection included, ends
// after the socket's time-out on the injected clock, so a silent server never holds a lookup.
// Lines are read and written in the socket's encoding: ISO 8859-1 until the protocol level
// in use says UTF-8. Failures are values: a call answers false or nothing, transactionErr()
// says why and systemReason() gives the system's own words where it has some.
#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quillion/clock.h"

namespace quillion {

class GHSocket {
 public:
  enum class Error {
    kNone,
    kNameUnknown,   // the host name resolves to no address
    kNoConnection,  // no address accepted the connection
    kDropped,       // the server closed the connection, or it failed
    kTimedOut,      // nothing came (or could be sent) within the time-out
    kLineTooLong,   // a line longer than the read buffer: no reply of the protocol
  };
  enum class Encoding { kLatin1, kUtf8 };
  // Bytes a line may have: a longer one is no reply of the protocol.
  static constexpr std::size_t kReadBufferSize = 8000;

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
  // The system's words for a failed connection ("Connection refused"); empty otherwise.
  const QString& systemReason() const { return systemReason_; }
  void setStringEncoding(Encoding encoding) { encoding_ = encoding; }
  Encoding stringEncoding() const { return encoding_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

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
  QString systemReason_;
  Encoding encoding_ = Encoding::kLatin1;
  std::string readBuffer_;
};

}  // namespace quillion
