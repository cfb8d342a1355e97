// SPDX-License-Identifier: GPL-2.0-or-later
// Lets any number of device objects of one device run IO at once although the device runs one
// IO routine: the multiplexer starts the device with its own routine on the first
// registration, hands every cycle to each registered object in turn, sums their outputs, and
// stops the device when the last object leaves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "audiobackend/audio_backend.h"
#include "audiodevice/mt_object_proxy.h"

namespace quillion {

class MTCoreAudioDevice;

class MTCoreAudioIOProcMux {
 public:
  // The multiplexer of the device's identifier on its backend (made on first use, kept for
  // the rest of the process), then the instance's operation.
  [[nodiscard]] static audio::OSStatus registerDevice(MTCoreAudioDevice& device);
  static void unRegisterDevice(MTCoreAudioDevice& device);
  static MTCoreAudioIOProcMux& muxForDevice(audio::AudioBackend& backend, audio::DeviceId id);

  MTCoreAudioIOProcMux(audio::AudioBackend& backend, audio::DeviceId id);
  ~MTCoreAudioIOProcMux();
  MTCoreAudioIOProcMux(const MTCoreAudioIOProcMux&) = delete;
  MTCoreAudioIOProcMux& operator=(const MTCoreAudioIOProcMux&) = delete;

  // Registering an object twice keeps one entry. A device that cannot start leaves the
  // object unregistered and answers the backend's failure.
  [[nodiscard]] audio::OSStatus registerDevice(MTObjectProxy proxy);
  void unRegisterDevice(MTObjectProxy proxy);

  // One IO cycle, on the device's IO thread.
  audio::OSStatus dispatchIOProcsWithTimeStamp(const audio::AudioTimeStamp& now,
                                               const audio::AudioBufferList& inputData,
                                               const audio::AudioTimeStamp& inputTime,
                                               audio::AudioBufferList& outputData,
                                               const audio::AudioTimeStamp& outputTime);

  bool isRunning() const;
  std::uint32_t registeredCount() const;

 private:
  // Scratch output buffers in the shape of the device's output.
  struct ScratchBuffers {
    std::vector<audio::AudioBuffer> buffers;
    std::vector<std::unique_ptr<float[]>> data;
  };

  bool matchBufferToAudioBufferList(const audio::AudioBufferList& list);
  bool bufferIsEquivalentToAudioBufferList(const audio::AudioBufferList& list) const;
  void releaseAudioBufferList();
  void clearAudioBufferList();
  void mixIntoAudioBufferList(audio::AudioBufferList& list) const;
  void updateDeviceProxyCache();

  audio::AudioBackend& backend_;
  const audio::DeviceId myDeviceID_;
  std::unordered_set<MTObjectProxy> deviceProxies_;
  // The set's members in the order they registered, so every cycle visits them alike.
  std::vector<MTObjectProxy> registrationOrder_;
  std::vector<MTCoreAudioDevice*> deviceProxyListCache_;
  std::uint32_t deviceProxyCountCache_ = 0;
  mutable std::mutex lock_;         // held for a registration change and for each cycle
  std::mutex registrationLock_;     // keeps device starts and stops in registration order
  std::unique_ptr<ScratchBuffers> eachOutputData_;
  bool isRunning_ = false;
};

}  // namespace quillion
