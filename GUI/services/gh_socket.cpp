// SPDX-License-Identifier: GPL-2.0-or-later
#include "services/gh_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <cstring>

namespace quillion {

namespace {

// How often a wait looks at the connection again; short beside any reply a person waits for.
constexpr std::chrono::milliseconds kSocketPollStep(5);
// Held bytes without a line end beyond this are a broken reply, not a line.
constexpr std::size_t kSocketReadBufferSize = GHSocket::kReadBufferSize;

// Both CR and LF end a line, whichever comes first.
bool isSocketLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// The socket is made unconnected; start() must succeed before any read or write does.
std::unique_ptr<GHSocket> GHSocket::makeSocketFromServer(const QString& host, std::uint16_t port,
                                                         std::chrono::milliseconds timeout,
                                                         Clock& clock) {
  return std::make_unique<GHSocket>(host, port, timeout, clock);
}

GHSocket::GHSocket(QString host, std::uint16_t port, std::chrono::milliseconds timeout, Clock& clock)
    : host_(std::move(host)), port_(port), timeout_(timeout), clock_(clock) {}

GHSocket::~GHSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// Polls without blocking and sleeps in 5 ms steps on the injected clock, so a test clock decides
// when the time-out comes; with a 20 s time-out, that is about 4000 looks. EINTR just looks again,
// while another poll error is kDropped.
bool GHSocket::waitFor(short events) {
  const Clock::MonoTime deadline = clock_.now() + timeout_;
  for (;;) {
    pollfd p{fd_, events, 0};
    const int n = ::poll(&p, 1, 0);
    if (n < 0 && errno != EINTR) {
      transactionErr_ = Error::kDropped;
      return false;
    }
    if (n > 0) return true;
    if (clock_.now() >= deadline) {
      transactionErr_ = Error::kTimedOut;
      return false;
    }
    clock_.sleepFor(kSocketPollStep);
  }
}

// Tries each address the name resolves to until one connects. The non-blocking connect answers
// EINPROGRESS, and the real result is read from SO_ERROR once the socket turns writable.
bool GHSocket::start() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const QByteArray name = host_.toUtf8();
  if (const int rc = ::getaddrinfo(name.constData(), std::to_string(port_).c_str(), &hints, &found);
      rc != 0) {
    transactionErr_ = Error::kNameUnknown;
    systemReason_ = QString::fromLocal8Bit(::gai_strerror(rc));
    return false;
  }
  // The reason the last address gave is the one told: all of them failed.
  Error failure = Error::kNoConnection;
  // The loop ends at the first address whose connection succeeded, since fd_ is then open.
  for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd_ < 0) continue;
    int error = ::connect(fd_, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    // Reset for each address, so the reason told is the last address's: a time-out leaves
    // systemReason_ empty, and a refusal gives strerror's words.
    failure = Error::kNoConnection;
    if (error == EINPROGRESS) {
      if (waitFor(POLLOUT)) {
        socklen_t size = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      } else {
        failure = transactionErr_;
      }
    }
    if (error != 0) {
      systemReason_ = failure == Error::kNoConnection ? QString::fromLocal8Bit(std::strerror(error))
                                                      : QString();
      ::close(fd_);
      fd_ = -1;
    }
  }
  ::freeaddrinfo(found);
  // A success clears the reasons the earlier addresses left.
  transactionErr_ = fd_ >= 0 ? Error::kNone : failure;
  if (fd_ >= 0) systemReason_.clear();
  return fd_ >= 0;
}

bool GHSocket::writeLine(const QString& line) {
  // Once any error is recorded, every later write fails too.
  if (fd_ < 0 || transactionErr_ != Error::kNone) return false;
  // The encoding is read at each write, so a switch to UTF-8 after "proto" applies from the next
  // line.
  const QByteArray bytes = encoding_ == Encoding::kUtf8 ? line.toUtf8() : line.toLatin1();
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.constData() + sent, static_cast<std::size_t>(bytes.size() - sent),
                             MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!waitFor(POLLOUT)) return false;
    } else {
      transactionErr_ = Error::kDropped;
      return false;
    }
  }
  return true;
}

bool GHSocket::readyToRead() {
  if (!readBuffer_.empty()) return true;
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// "A\r\nB" gives "A" and leaves "B". When "A\r" arrives alone, lastLineEnd_ keeps '\r' so that a
// '\n' heading the next bytes is dropped. "\r\r" holds two line ends, an empty line between them.
std::optional<QString> GHSocket::takeHeldLine() {
  // The partner of a line-end pair whose first member closed the previous line.
  if (lastLineEnd_ && !readBuffer_.empty()) {
    if (isSocketLineEnd(readBuffer_[0]) && readBuffer_[0] != lastLineEnd_) readBuffer_.erase(0, 1);
    // Cleared after the first byte is checked, so at most one byte is ever skipped.
    lastLineEnd_ = 0;
  }
  const std::size_t at = readBuffer_.find_first_of("\r\n");
  if (at == std::string::npos) return std::nullopt;
  const auto length = static_cast<qsizetype>(at);
  const QString line = encoding_ == Encoding::kUtf8 ? QString::fromUtf8(readBuffer_.data(), length)
                                                    : QString::fromLatin1(readBuffer_.data(), length);
  lastLineEnd_ = readBuffer_[at];
  readBuffer_.erase(0, at + 1);
  if (!readBuffer_.empty()) {
    if (isSocketLineEnd(readBuffer_[0]) && readBuffer_[0] != lastLineEnd_) readBuffer_.erase(0, 1);
    lastLineEnd_ = 0;
  }
  return line;
}

std::optional<QString> GHSocket::readLine() {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    if (std::optional<QString> line = takeHeldLine()) return line;
    // Lines already held are still returned after an error; only when none is left does the error
    // end reading.
    if (transactionErr_ != Error::kNone) return std::nullopt;
    // recv only asks for the room left, so the buffer never passes kReadBufferSize; a full buffer
    // without a line end is kLineTooLong.
    if (readBuffer_.size() >= kSocketReadBufferSize) {
      transactionErr_ = Error::kLineTooLong;
      return std::nullopt;
    }
    if (!waitFor(POLLIN)) return std::nullopt;
    char buffer[kSocketReadBufferSize];
    const ssize_t n = ::recv(fd_, buffer, kSocketReadBufferSize - readBuffer_.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Zero bytes after POLLIN means the server closed the connection.
    if (n <= 0) {
      transactionErr_ = Error::kDropped;
      return std::nullopt;
    }
    readBuffer_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace quillion
