// SPDX-License-Identifier: GPL-2.0-or-later
#include "layout/drag_payload.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QtEndian>
#include <atomic>

namespace quillion {

namespace {

// "QDRG" and a version byte, so that bytes of another program under our type are refused.
constexpr std::uint32_t kPayloadMagic = 0x51445247u;
constexpr std::uint8_t kPayloadVersion = 1;
// magic, version, process id, source id, token count
constexpr qsizetype kPayloadHeaderSize = 4 + 1 + 8 + 8 + 4;

template <typename T>
void appendBigEndian(QByteArray& out, T value) {
  char bytes[sizeof(T)];
  qToBigEndian(value, bytes);
  out.append(bytes, sizeof(T));
}

template <typename T>
T readBigEndian(const QByteArray& in, qsizetype at) {
  // Reads sizeof(T) bytes at `at` with no bounds check, so a caller must first prove they are
  // there, as decodeDragPayload does with its header size and exact length checks.
  return qFromBigEndian<T>(in.constData() + at);
}

}  // namespace

QMimeData* newDragData(const char* mimeType, std::uint64_t sourceId,
                       std::vector<std::uint64_t> tokens) {
  // An empty selection makes no drag at all rather than a payload with a count of zero.
  if (tokens.empty()) return nullptr;
  DragPayload payload;
  // The process id is recorded so that a drop can tell a drag from another process.
  payload.processId = QCoreApplication::applicationPid();
  payload.sourceId = sourceId;
  payload.tokens = std::move(tokens);
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(mimeType), encodeDragPayload(payload));
  return data;
}

QByteArray encodeDragPayload(const DragPayload& payload) {
  QByteArray out;
  // The header is 25 bytes, plus 8 for each token: three tokens make 49 bytes.
  out.reserve(kPayloadHeaderSize + static_cast<qsizetype>(payload.tokens.size()) * 8);
  appendBigEndian<std::uint32_t>(out, kPayloadMagic);
  out.append(static_cast<char>(kPayloadVersion));
  appendBigEndian<std::int64_t>(out, payload.processId);
  appendBigEndian<std::uint64_t>(out, payload.sourceId);
  appendBigEndian<std::uint32_t>(out, static_cast<std::uint32_t>(payload.tokens.size()));
  for (const std::uint64_t token : payload.tokens) appendBigEndian<std::uint64_t>(out, token);
  return out;
}

std::optional<DragPayload> decodeDragPayload(const QByteArray& bytes) {
  if (bytes.size() < kPayloadHeaderSize) return std::nullopt;
  if (readBigEndian<std::uint32_t>(bytes, 0) != kPayloadMagic) return std::nullopt;
  // The layout is magic at bytes 0 to 3, version at 4, process id at 5 to 12, source at 13 to 20,
  // count at 21 to 24, and tokens from 25.
  if (static_cast<std::uint8_t>(bytes[4]) != kPayloadVersion) return std::nullopt;
  DragPayload payload;
  payload.processId = readBigEndian<std::int64_t>(bytes, 5);
  payload.sourceId = readBigEndian<std::uint64_t>(bytes, 13);
  const auto count = readBigEndian<std::uint32_t>(bytes, 21);
  // The count is capped before it is multiplied or reserved, so a damaged count cannot ask for a
  // huge allocation.
  if (count > kMaxDragTokens) return std::nullopt;
  // The count must account for every byte that follows, no more and no less.
  if (bytes.size() - kPayloadHeaderSize != static_cast<qsizetype>(count) * 8) return std::nullopt;
  payload.tokens.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i)
    payload.tokens.push_back(readBigEndian<std::uint64_t>(bytes, kPayloadHeaderSize + i * 8));
  return payload;
}

std::uint64_t nextDragId() {
  static std::atomic<std::uint64_t> counter{1};
  // Relaxed ordering is enough because only uniqueness of ids is needed, not ordering with other
  // memory.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quillion
