// SPDX-License-Identifier: GPL-2.0-or-later
// The device objects over scripted devices whose notices wait in a queue, as they would for
// the main thread, and run when the test says; the hardware's notifications are kept by name.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audiodevice/mt_core_audio_device.h"
#include "tests/support/fake_audio_backend.h"

namespace quillion::test {

class FakeHardwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<FakeAudioBackend>(
        [this](std::function<void()> fn) { queued_.push_back(std::move(fn)); });
    MTCoreAudioDevice::load(backend_, [this](const char* name) { posted_.push_back(name); });
  }
  void TearDown() override { MTCoreAudioDevice::unload(); }
  // Runs what is queued, and what that queues in turn.
  void runQueued() {
    while (!queued_.empty()) {
      auto calls = std::move(queued_);
      queued_.clear();
      for (auto& fn : calls) fn();
    }
  }
  std::shared_ptr<FakeAudioBackend> backend_;
  std::vector<std::function<void()>> queued_;
  std::vector<std::string> posted_;
};

}  // namespace quillion::test
