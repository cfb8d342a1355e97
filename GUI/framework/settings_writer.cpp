// SPDX-License-Identifier: GPL-2.0-or-later
#include "framework/settings_writer.h"

#include <QSettings>
#include <memory>
#include <utility>

namespace quillion {

namespace {

class FileStore final : public SettingsWriter::Store {
 public:
  explicit FileStore(const QString& filePath) : filePath_(filePath) {}
  bool write(const SettingsWriter::Batch& batch) override {
    for (const auto& [key, value] : batch) unwritten_[key] = value;
    // QSettings keeps the first error it met for good: after a failed write a new one is
    // made, and given every change no write has put in the file yet.
    if (!settings_ || settings_->status() != QSettings::NoError)
      settings_ = std::make_unique<QSettings>(filePath_, QSettings::IniFormat);
    for (const auto& [key, value] : unwritten_) {
      if (value)
        settings_->setValue(key, *value);
      else
        settings_->remove(key);
    }
    // Reads the file again first, so that what another process wrote meanwhile is kept, and
    // replaces it whole.
    settings_->sync();
    if (settings_->status() != QSettings::NoError) return false;
    unwritten_.clear();
    return true;
  }

 private:
  QString filePath_;
  SettingsWriter::Batch unwritten_;
  // Its file cache is shared with other instances on the same file behind Qt's own lock,
  // which only this thread holds for long.
  std::unique_ptr<QSettings> settings_;
};

}  // namespace

SettingsWriter::StoreFactory SettingsWriter::fileStore(const QString& filePath) {
  return [filePath]() -> std::unique_ptr<Store> { return std::make_unique<FileStore>(filePath); };
}

SettingsWriter::SettingsWriter(StoreFactory store, Written written)
    : makeStore_(std::move(store)), written_(std::move(written)) {}

SettingsWriter::~SettingsWriter() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SettingsWriter::change(const QString& key, std::optional<QVariant> value) {
  {
    const std::lock_guard lock(mutex_);
    pending_[key] = std::move(value);
    ++handedOver_;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

bool SettingsWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t wanted = handedOver_;
  writeEnded_.wait(lock, [&] { return writtenUpTo_ >= wanted; });
  return lastWriteOk_;
}

bool SettingsWriter::lastWriteSucceeded() const {
  const std::lock_guard lock(mutex_);
  return lastWriteOk_;
}

void SettingsWriter::run() {
  const std::unique_ptr<Store> store = makeStore_();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !pending_.empty(); });
    if (pending_.empty()) return;  // ending, and everything is written
    const Batch batch = std::exchange(pending_, {});
    const std::uint64_t upTo = handedOver_;
    lock.unlock();
    const bool ok = store && store->write(batch);
    // Told before the write counts as ended: whoever waits for it hears of a failure first.
    if (written_) written_(ok);
    lock.lock();
    writtenUpTo_ = upTo;
    lastWriteOk_ = ok;
    writeEnded_.notify_all();
  }
}

}  // namespace quillion
