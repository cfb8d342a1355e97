// SPDX-License-Identifier: GPL-2.0-or-later
// The destination drive a window's user chose, followed across the device list's rebuilds by
// what the drive says it is (vendor, model, revision). While it is gone it stays the
// destination, named as it was, and nothing else is put in its place; a drive of the same
// identity that arrives later is that drive coming back (a disc changed by unplugging and
// plugging the drive again). Drive references are never reused, so the returning drive has a
// reference the list did not hold at the last look, and a twin listed all along is never
// taken for it.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace quillion {

class DeviceListManager;

class ChosenDrive {
 public:
  enum class Change { kNone, kGone, kBack };

  // `ref` becomes the destination (image writers and 0 are followed as themselves). Choosing
  // the reference of the drive that is gone keeps it chosen and gone.
  void choose(std::uint32_t ref, const DeviceListManager& list);
  // After the list was rebuilt: whether the chosen drive left it or came back into it.
  Change follow(const DeviceListManager& list);

  std::uint32_t ref() const { return ref_; }
  bool isGone() const { return gone_; }
  // "VENDOR MODEL" of a real drive, the same whatever its place in the list.
  const QString& name() const { return name_; }

 private:
  void rememberListed(const DeviceListManager& list);
  bool wasListed(std::uint32_t ref) const;

  std::uint32_t ref_ = 0;
  QString vendor_, model_, revision_, name_;
  bool gone_ = false;
  std::vector<std::uint32_t> listed_;  // the real drives of the list at the last look
};

}  // namespace quillion
