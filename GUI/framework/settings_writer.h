// SPDX-License-Identifier: GPL-2.0-or-later
// Writes a settings file (INI form) on a thread of its own. A write and its flushes to disk
// take a second or more while another program fills the disk, and the interface's thread may
// not wait for them: it hands its changes over and goes on at once. Changes handed over while
// a write is under way go into the next one, the newest value of a key winning; nothing is
// written twice for nothing and nothing is lost. The file is replaced whole by each write.
#pragma once

#include <QString>
#include <QVariant>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillion {

class SettingsWriter {
 public:
  using Batch = std::map<QString, std::optional<QVariant>>;
  // Where the changes go: made, used and ended on the writer's thread.
  class Store {
   public:
    virtual ~Store() = default;
    // Applies `batch` (a key and its new value, or none when the key goes) and puts the
    // result on disk; false when it could not.
    virtual bool write(const Batch& batch) = 0;
  };
  using StoreFactory = std::function<std::unique_ptr<Store>()>;

  // The settings file `filePath` in INI form.
  static StoreFactory fileStore(const QString& filePath);

  // Told on the writer's thread as each write ends: whether it could write the file.
  using Written = std::function<void(bool ok)>;

  explicit SettingsWriter(StoreFactory store, Written written = {});
  // Writes what is still pending, then ends its thread.
  ~SettingsWriter();
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  // Hands a change over and returns at once: `key` takes `value`, or goes (nullopt).
  void change(const QString& key, std::optional<QVariant> value);

  // Waits until every change handed over before the call is on disk; false when the file
  // could not be written.
  [[nodiscard]] bool flush();

  // False when the newest write that ended could not write the file.
  bool lastWriteSucceeded() const;

 private:
  void run();

  const StoreFactory makeStore_;
  const Written written_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;      // a change was handed over, or the writer is to end
  std::condition_variable writeEnded_;  // a write ended
  Batch pending_;
  // Changes are counted as they are handed over; the writer says up to which one it wrote.
  std::uint64_t handedOver_ = 0;
  std::uint64_t writtenUpTo_ = 0;
  bool lastWriteOk_ = true;
  bool ending_ = false;
  std::thread thread_;  // started with the first change
};

}  // namespace quillion
