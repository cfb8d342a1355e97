// SPDX-License-Identifier: GPL-2.0-or-later
// Holds a device object by identity without owning it, so a set can tell registered objects
// apart even when two of them stand for the same device and compare equal.
#pragma once

#include <cstddef>
#include <functional>

namespace quillion {

class MTCoreAudioDevice;

class MTObjectProxy {
 public:
  explicit MTObjectProxy(MTCoreAudioDevice* object = nullptr) : myObject_(object) {}
  static MTObjectProxy proxyForObject(MTCoreAudioDevice* object) { return MTObjectProxy(object); }
  MTCoreAudioDevice* object() const { return myObject_; }
  void setObject(MTCoreAudioDevice* object) { myObject_ = object; }
  std::size_t hash() const { return std::hash<const void*>{}(myObject_); }
  friend bool operator==(const MTObjectProxy& a, const MTObjectProxy& b) {
    return a.myObject_ == b.myObject_;
  }

 private:
  MTCoreAudioDevice* myObject_;
};

}  // namespace quillion

template <>
struct std::hash<quillion::MTObjectProxy> {
  std::size_t operator()(const quillion::MTObjectProxy& p) const noexcept { return p.hash(); }
};
