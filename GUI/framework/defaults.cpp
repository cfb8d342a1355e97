// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/defaults.h"

#include <QMetaObject>
#include <QSettings>
#include <optional>
#include <utility>

#include "framework/xdg_paths.h"

namespace quillion {

namespace {
Defaults* g_installed = nullptr;
}

Defaults::Defaults(const QString& filePath, QObject* parent)
    : Defaults(filePath, SettingsWriter::fileStore(filePath), parent) {}

Defaults::Defaults(const QString& filePath, SettingsWriter::StoreFactory store, QObject* parent)
    : QObject(parent),
      filePath_(filePath),
      writer_(std::make_unique<SettingsWriter>(std::move(store), [this](bool ok) {
        // Dropped with the instance when it goes before the main thread takes it.
        QMetaObject::invokeMethod(this, [this, ok] { writeEnded(ok); }, Qt::QueuedConnection);
      })) {
  // A file of a few dozen keys, read once before any window shows.
  const QSettings file(filePath, QSettings::IniFormat);
  for (const QString& key : file.allKeys()) stored_.insert(key, file.value(key));
}

Defaults::~Defaults() {
  if (g_installed == this) g_installed = nullptr;
  // The writer writes what is pending before its thread ends.
  writer_.reset();
}

QString Defaults::standardFilePath() {
  return userConfigDir() + QStringLiteral("/quillion.conf");
}

Defaults& Defaults::shared() {
  if (g_installed) return *g_installed;
  static Defaults fallback(standardFilePath());
  return fallback;
}

void Defaults::setShared(Defaults* defaults) {
  g_installed = defaults;
}

void Defaults::registerDefaults(const QVariantMap& defaults) {
  for (auto it = defaults.begin(); it != defaults.end(); ++it)
    registered_.insert(it.key(), it.value());
}

bool Defaults::isStored(const QString& key) const {
  return stored_.contains(key);
}

QVariant Defaults::value(const QString& key) const {
  // An empty list is stored as an invalid variant by the INI writer; the key is still there,
  // which tells a stored empty list from an absent key, so the registered default does not
  // come back.
  const auto it = stored_.constFind(key);
  return it != stored_.constEnd() ? it.value() : registered_.value(key);
}

bool Defaults::boolValue(const QString& key) const {
  return value(key).toBool();
}
int Defaults::intValue(const QString& key) const {
  return value(key).toInt();
}
QString Defaults::stringValue(const QString& key) const {
  return value(key).toString();
}
QStringList Defaults::stringList(const QString& key) const {
  return value(key).toStringList();
}
QByteArray Defaults::dataValue(const QString& key) const {
  return value(key).toByteArray();
}

bool Defaults::set(const QString& key, const QVariant& newValue) {
  const QVariant before = value(key);
  stored_.insert(key, newValue);
  writer_->change(key, newValue);
  if (before != value(key)) emit changed(key);
  return writer_->lastWriteSucceeded();
}

bool Defaults::remove(const QString& key) {
  const QVariant before = value(key);
  stored_.remove(key);
  writer_->change(key, std::nullopt);
  if (before != value(key)) emit changed(key);
  return writer_->lastWriteSucceeded();
}

void Defaults::writeEnded(bool ok) {
  if (ok) {
    failureTold_ = false;
    return;
  }
  if (failureTold_) return;
  failureTold_ = true;
  emit writeFailed();
}

bool Defaults::flush() {
  return writer_->flush();
}

QString Defaults::filePath() const {
  return filePath_;
}

}  // namespace quillion
