// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/messages.h"

#include <QLoggingCategory>
#include <QSet>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/xdg_paths.h"

namespace quillion {

namespace {

const char kGuiTable[] = "GUIMsgs";
const char kEngineErrorTable[] = "EngineErrorMsgs";

StringTable loadTable(const char* name, const QString& overrideDir) {
  const QString file = QLatin1String(name) + QStringLiteral(".txt");
  StringTable table = StringTable::fromFile(QStringLiteral(":/quillion/strings/") + file);
  if (!overrideDir.isEmpty())
    table.mergeFrom(StringTable::fromFile(overrideDir + QLatin1Char('/') + file));
  return table;
}

// Taken to load or install a catalog, never to look a text up in one: every window's paint
// looks texts up, and a worker holding a lock the window's thread waits for may be put off by
// a busy processor.
std::mutex g_mutex;
std::atomic<const MessageCatalog*> g_current{nullptr};

// Every catalog installed stays, under `g_mutex`: a lookup on another thread may still read one
// as it is replaced (only tests replace one).
std::vector<std::shared_ptr<const MessageCatalog>>& installed() {
  static std::vector<std::shared_ptr<const MessageCatalog>> catalogs;
  return catalogs;
}

const MessageCatalog& current() {
  if (const MessageCatalog* c = g_current.load(std::memory_order_acquire)) return *c;
  const std::lock_guard lock(g_mutex);
  if (const MessageCatalog* c = g_current.load(std::memory_order_acquire)) return *c;
  installed().push_back(
      std::make_shared<const MessageCatalog>(MessageCatalog::load(userDataDir())));
  g_current.store(installed().back().get(), std::memory_order_release);
  return *installed().back();
}

#ifndef QT_NO_DEBUG
Q_LOGGING_CATEGORY(lcMessages, "quillion.messages")

// Each missing key is reported once, in debug builds, so that absent entries are easy to
// collect while the tables are completed.
void reportMiss(const char* tableName, const QString& key) {
  static std::mutex reportedMutex;
  static QSet<QString> reported;
  std::lock_guard lock(reportedMutex);
  if (reported.contains(key)) return;
  reported.insert(key);
  qCDebug(lcMessages) << "no entry in" << tableName << "for" << key;
}
#endif

QString lookupReportingMiss(const StringTable& table, const char* tableName, const QString& key) {
  if (auto text = table.find(key)) return *text;
#ifndef QT_NO_DEBUG
  reportMiss(tableName, key);
#else
  Q_UNUSED(tableName);
#endif
  return key;
}

}  // namespace

MessageCatalog MessageCatalog::load(const QString& overrideDir) {
  MessageCatalog catalog;
  catalog.gui_ = loadTable(kGuiTable, overrideDir);
  catalog.engineErrors_ = loadTable(kEngineErrorTable, overrideDir);
  return catalog;
}

namespace Msg {

void install(std::shared_ptr<const MessageCatalog> newCatalog) {
  const std::lock_guard lock(g_mutex);
  if (newCatalog) installed().push_back(newCatalog);
  g_current.store(newCatalog.get(), std::memory_order_release);
}

std::shared_ptr<const MessageCatalog> catalog() {
  const MessageCatalog* c = &current();
  const std::lock_guard lock(g_mutex);
  for (const std::shared_ptr<const MessageCatalog>& one : installed())
    if (one.get() == c) return one;
  return nullptr;
}

QString gui(const QString& key) {
  return lookupReportingMiss(current().gui(), kGuiTable, key);
}

QString engineError(int status) {
  const auto code = static_cast<std::int16_t>(static_cast<std::uint16_t>(status & 0xFFFF));
  return lookupReportingMiss(current().engineErrors(), kEngineErrorTable, QString::number(code));
}

}  // namespace Msg

}  // namespace quillion
