// SPDX-License-Identifier: GPL-2.0-or-later
#include "audiodevice/mt_core_audio_io_proc_mux.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audiodevice/mt_core_audio_device.h"

namespace quillion {

namespace {

std::mutex& muxTableLock() {
  static std::mutex lock;
  return lock;
}

using MuxKey = std::pair<const audio::AudioBackend*, audio::DeviceId>;

std::map<MuxKey, std::unique_ptr<MTCoreAudioIOProcMux>>& muxTable() {
  static auto* table = new std::map<MuxKey, std::unique_ptr<MTCoreAudioIOProcMux>>;
  return *table;
}

}  // namespace

MTCoreAudioIOProcMux& MTCoreAudioIOProcMux::muxForDevice(audio::AudioBackend& backend,
                                                         audio::DeviceId id) {
  std::lock_guard guard(muxTableLock());
  auto& slot = muxTable()[MuxKey{&backend, id}];
  if (!slot) slot = std::make_unique<MTCoreAudioIOProcMux>(backend, id);
  return *slot;
}

audio::OSStatus MTCoreAudioIOProcMux::registerDevice(MTCoreAudioDevice& device) {
  audio::AudioBackend* backend = MTCoreAudioDevice::hardware();
  if (!backend) return audio::kAudioBadDevice;
  return muxForDevice(*backend, device.deviceID())
      .registerDevice(MTObjectProxy::proxyForObject(&device));
}

void MTCoreAudioIOProcMux::unRegisterDevice(MTCoreAudioDevice& device) {
  if (audio::AudioBackend* backend = MTCoreAudioDevice::hardware())
    muxForDevice(*backend, device.deviceID())
        .unRegisterDevice(MTObjectProxy::proxyForObject(&device));
}

MTCoreAudioIOProcMux::MTCoreAudioIOProcMux(audio::AudioBackend& backend, audio::DeviceId id)
    : backend_(backend), myDeviceID_(id) {}

MTCoreAudioIOProcMux::~MTCoreAudioIOProcMux() = default;

void MTCoreAudioIOProcMux::updateDeviceProxyCache() {
  deviceProxyListCache_.clear();
  for (const MTObjectProxy& proxy : registrationOrder_)
    deviceProxyListCache_.push_back(proxy.object());
  deviceProxyCountCache_ = static_cast<std::uint32_t>(deviceProxyListCache_.size());
}

audio::OSStatus MTCoreAudioIOProcMux::registerDevice(MTObjectProxy proxy) {
  std::lock_guard registration(registrationLock_);
  bool start = false;
  {
    std::lock_guard cycle(lock_);
    if (deviceProxies_.insert(proxy).second) registrationOrder_.push_back(proxy);
    updateDeviceProxyCache();
    if (!isRunning_) {
      isRunning_ = true;
      start = true;
    }
  }
  if (!start) return audio::kAudioNoError;
  // Outside the cycle lock: the device's first cycle may come before startIO returns.
  const audio::OSStatus status = backend_.startIO(
      myDeviceID_, [this](const audio::AudioTimeStamp& now, const audio::AudioBufferList& in,
                          const audio::AudioTimeStamp& inTime, audio::AudioBufferList& out,
                          const audio::AudioTimeStamp& outTime) {
        return dispatchIOProcsWithTimeStamp(now, in, inTime, out, outTime);
      });
  if (status != audio::kAudioNoError) {
    std::lock_guard cycle(lock_);
    deviceProxies_.erase(proxy);
    std::erase(registrationOrder_, proxy);
    updateDeviceProxyCache();
    isRunning_ = false;
  }
  return status;
}

void MTCoreAudioIOProcMux::unRegisterDevice(MTObjectProxy proxy) {
  std::lock_guard registration(registrationLock_);
  bool stop = false;
  {
    std::lock_guard cycle(lock_);
    if (deviceProxies_.erase(proxy) == 0) return;
    std::erase(registrationOrder_, proxy);
    updateDeviceProxyCache();
    if (deviceProxyCountCache_ == 0 && isRunning_) {
      isRunning_ = false;
      stop = true;
    }
  }
  if (stop) backend_.stopIO(myDeviceID_);
}

bool MTCoreAudioIOProcMux::isRunning() const {
  std::lock_guard cycle(lock_);
  return isRunning_;
}

std::uint32_t MTCoreAudioIOProcMux::registeredCount() const {
  std::lock_guard cycle(lock_);
  return deviceProxyCountCache_;
}

bool MTCoreAudioIOProcMux::bufferIsEquivalentToAudioBufferList(
    const audio::AudioBufferList& list) const {
  if (!eachOutputData_ || eachOutputData_->buffers.size() != list.mNumberBuffers) return false;
  for (std::uint32_t i = 0; i < list.mNumberBuffers; ++i) {
    const audio::AudioBuffer& mine = eachOutputData_->buffers[i];
    if (mine.mNumberChannels != list.mBuffers[i].mNumberChannels ||
        mine.mDataByteSize != list.mBuffers[i].mDataByteSize)
      return false;
  }
  return true;
}

void MTCoreAudioIOProcMux::releaseAudioBufferList() {
  eachOutputData_.reset();
}

bool MTCoreAudioIOProcMux::matchBufferToAudioBufferList(const audio::AudioBufferList& list) {
  if (bufferIsEquivalentToAudioBufferList(list)) return true;
  releaseAudioBufferList();
  auto scratch = std::unique_ptr<ScratchBuffers>(new (std::nothrow) ScratchBuffers);
  if (!scratch) return false;
  try {
    for (std::uint32_t i = 0; i < list.mNumberBuffers; ++i) {
      const audio::AudioBuffer& shape = list.mBuffers[i];
      const std::size_t samples = (shape.mDataByteSize + sizeof(float) - 1) / sizeof(float);
      scratch->data.push_back(std::make_unique<float[]>(samples));  // zeroed
      scratch->buffers.push_back(
          audio::AudioBuffer{shape.mNumberChannels, shape.mDataByteSize, scratch->data.back().get()});
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  eachOutputData_ = std::move(scratch);
  return true;
}

void MTCoreAudioIOProcMux::clearAudioBufferList() {
  for (audio::AudioBuffer& b : eachOutputData_->buffers) std::memset(b.mData, 0, b.mDataByteSize);
}

void MTCoreAudioIOProcMux::mixIntoAudioBufferList(audio::AudioBufferList& list) const {
  for (std::uint32_t i = 0; i < list.mNumberBuffers; ++i) {
    auto* into = static_cast<float*>(list.mBuffers[i].mData);
    const auto* from = static_cast<const float*>(eachOutputData_->buffers[i].mData);
    const std::uint32_t samples = list.mBuffers[i].mDataByteSize / sizeof(float);
    for (std::uint32_t s = 0; s < samples; ++s) into[s] += from[s];
  }
}

audio::OSStatus MTCoreAudioIOProcMux::dispatchIOProcsWithTimeStamp(
    const audio::AudioTimeStamp& now, const audio::AudioBufferList& inputData,
    const audio::AudioTimeStamp& inputTime, audio::AudioBufferList& outputData,
    const audio::AudioTimeStamp& outputTime) {
  std::lock_guard cycle(lock_);
  if (deviceProxyCountCache_ == 1) {
    deviceProxyListCache_.front()->dispatchIOProcWithTimeStamp(now, inputData, inputTime,
                                                               outputData, outputTime);
  } else if (deviceProxyCountCache_ > 1) {
    // What the device hands in is where the sum starts; each client writes into zeroed
    // scratch buffers of the same shape, which are then added in.
    if (!matchBufferToAudioBufferList(outputData)) {
      releaseAudioBufferList();
      return audio::kAudioNoError;
    }
    audio::AudioBufferList scratch{static_cast<std::uint32_t>(eachOutputData_->buffers.size()),
                                   eachOutputData_->buffers.data()};
    for (MTCoreAudioDevice* device : deviceProxyListCache_) {
      clearAudioBufferList();
      device->dispatchIOProcWithTimeStamp(now, inputData, inputTime, scratch, outputTime);
      mixIntoAudioBufferList(outputData);
    }
  }
  return audio::kAudioNoError;
}

}  // namespace quillion
