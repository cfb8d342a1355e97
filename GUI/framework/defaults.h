// SPDX-License-Identifier: GPL-2.0-or-later
// The user's settings under string keys, with defaults registered at start-up that are never
// written to disk. The values are read from the file once and kept; every change is handed at
// once to a writer on a thread of its own, so a change never waits for the disk, and a second
// process reads the new value as soon as that write is done. flush() (at quit, and when the
// instance goes) waits for every change to be on disk. Used on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>

#include "framework/settings_writer.h"

namespace quillion {

class Defaults : public QObject {
  Q_OBJECT

 public:
  // `filePath` is the settings file (INI form). The shared instance uses standardFilePath().
  explicit Defaults(const QString& filePath, QObject* parent = nullptr);
  // The values of `filePath`, their changes written to `store` instead (a test's).
  Defaults(const QString& filePath, SettingsWriter::StoreFactory store, QObject* parent = nullptr);
  ~Defaults() override;

  // $XDG_CONFIG_HOME/quillion/quillion.conf
  static QString standardFilePath();

  // The instance the application installed; without one, a process-wide instance on the
  // standard file with nothing registered.
  static Defaults& shared();
  // Installs `defaults` as the shared instance (nullptr restores the process-wide one). The
  // caller keeps ownership and must outlive its use.
  static void setShared(Defaults* defaults);

  void registerDefaults(const QVariantMap& defaults);

  // The stored value, else the registered default, else an invalid variant.
  QVariant value(const QString& key) const;
  bool isStored(const QString& key) const;
  bool boolValue(const QString& key) const;
  int intValue(const QString& key) const;
  QString stringValue(const QString& key) const;
  QStringList stringList(const QString& key) const;
  QByteArray dataValue(const QString& key) const;

  // Stores the value and hands it to the writer; emits changed() when the value read back
  // differs from before. Answers false while the newest write that ended could not write the
  // file.
  bool set(const QString& key, const QVariant& value);
  // Forgets the stored value, so the registered default shows again.
  bool remove(const QString& key);

  // Waits until every change made so far is on disk; false when the file could not be
  // written.
  [[nodiscard]] bool flush();

  QString filePath() const;

 signals:
  void changed(const QString& key);
  // A write of the file failed where the one before it had not (or was the first): the
  // changes stay in this process, and go to the file with the next write that can make it.
  // Emitted on the main thread, once until a write succeeds again.
  void writeFailed();

 private:
  void writeEnded(bool ok);

  QString filePath_;
  QVariantMap stored_;
  QVariantMap registered_;
  bool failureTold_ = false;
  std::unique_ptr<SettingsWriter> writer_;
};

}  // namespace quillion
