// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/fake_audio_backend.h"

#include <algorithm>

namespace quillion::test {

FakeAudioBackend::FakeAudioBackend(audio::Dispatcher dispatch) : dispatch_(std::move(dispatch)) {}

FakeAudioBackend::~FakeAudioBackend() {
  std::unique_lock lock(mutex_);
  for (auto& [id, d] : devices_) stopLocked(lock, *d);
}

void FakeAudioBackend::notify(std::function<void()> fn) {
  if (dispatch_)
    dispatch_(std::move(fn));
  else
    fn();
}

audio::DeviceId FakeAudioBackend::addDevice(Script script) {
  audio::DeviceId id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    auto d = std::make_unique<Device>();
    d->info = {id, script.uid, script.name, script.inputChannels, script.outputChannels};
    d->script = std::move(script);
    devices_[id] = std::move(d);
  }
  notify([this] {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      fn = listener_.deviceListChanged;
    }
    if (fn) fn();
  });
  return id;
}

void FakeAudioBackend::removeDevice(audio::DeviceId id) {
  bool wasRunning = false;
  {
    std::unique_lock lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return;
    wasRunning = it->second->thread.joinable();
    stopLocked(lock, *it->second);
    devices_.erase(id);
    if (defaultInput_ == id) defaultInput_ = 0;
    if (defaultOutput_ == id) defaultOutput_ = 0;
  }
  notify([this, id, wasRunning] {
    audio::BackendListener l;
    {
      std::lock_guard lock(mutex_);
      l = listener_;
    }
    if (wasRunning && l.deviceEvent) l.deviceEvent(id, audio::DeviceEvent::kDied);
    if (l.deviceListChanged) l.deviceListChanged();
  });
}

void FakeAudioBackend::setDefaults(audio::DeviceId input, audio::DeviceId output) {
  std::lock_guard lock(mutex_);
  defaultInput_ = input;
  defaultOutput_ = output;
}

void FakeAudioBackend::allowCycles(audio::DeviceId id, std::uint64_t maxCycles) {
  std::lock_guard lock(mutex_);
  if (auto it = devices_.find(id); it != devices_.end()) it->second->script.maxCycles = maxCycles;
  changed_.notify_all();
}

std::uint64_t FakeAudioBackend::cyclesRun(audio::DeviceId id) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(id);
  return it == devices_.end() ? 0 : it->second->cycles;
}

bool FakeAudioBackend::waitForCycles(audio::DeviceId id, std::uint64_t n,
                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    auto it = devices_.find(id);
    return it != devices_.end() && it->second->cycles >= n;
  });
}

std::vector<float> FakeAudioBackend::playedOutput(audio::DeviceId id) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(id);
  return it == devices_.end() ? std::vector<float>{} : it->second->played;
}

bool FakeAudioBackend::isRunning(audio::DeviceId id) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(id);
  return it != devices_.end() && it->second->thread.joinable();
}

std::vector<audio::DeviceInfo> FakeAudioBackend::devices() {
  std::lock_guard lock(mutex_);
  std::vector<audio::DeviceInfo> all;
  for (const auto& [id, d] : devices_) all.push_back(d->info);
  return all;
}

std::optional<audio::DeviceInfo> FakeAudioBackend::device(audio::DeviceId id) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return std::nullopt;
  return it->second->info;
}

audio::DeviceId FakeAudioBackend::deviceForUID(const std::string& uid) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, d] : devices_)
    if (d->info.uid == uid) return id;
  return 0;
}

audio::DeviceId FakeAudioBackend::defaultInputDevice() {
  std::lock_guard lock(mutex_);
  return defaultInput_;
}

audio::DeviceId FakeAudioBackend::defaultOutputDevice() {
  std::lock_guard lock(mutex_);
  return defaultOutput_;
}

audio::OSStatus FakeAudioBackend::startIO(audio::DeviceId id, audio::IOCallback callback) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return audio::kAudioBadDevice;
  Device& d = *it->second;
  if (d.thread.joinable()) return audio::kAudioIllegalOperation;
  d.callback = std::move(callback);
  d.stop = false;
  d.thread = std::thread([this, &d] { run(d); });
  return audio::kAudioNoError;
}

void FakeAudioBackend::stopLocked(std::unique_lock<std::mutex>& lock, Device& d) {
  if (!d.thread.joinable()) return;
  d.stop = true;
  changed_.notify_all();
  std::thread t = std::move(d.thread);
  lock.unlock();
  t.join();
  lock.lock();
  d.callback = nullptr;
}

void FakeAudioBackend::stopIO(audio::DeviceId id) {
  std::unique_lock lock(mutex_);
  auto it = devices_.find(id);
  if (it != devices_.end()) stopLocked(lock, *it->second);
}

void FakeAudioBackend::setListener(audio::BackendListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void FakeAudioBackend::run(Device& d) {
  const std::uint32_t frames = d.script.cycleFrames;
  const std::uint32_t inCh = d.info.inputChannels, outCh = d.info.outputChannels;
  std::vector<float> in(std::size_t{frames} * inCh), out(std::size_t{frames} * outCh);
  audio::AudioBuffer inBuf{inCh, static_cast<std::uint32_t>(in.size() * 4), in.data()};
  audio::AudioBuffer outBuf{outCh, static_cast<std::uint32_t>(out.size() * 4), out.data()};
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return d.stop || d.cycles < d.script.maxCycles; });
    if (d.stop) return;
    const std::uint64_t first = d.cycles * frames;
    const Generator generator = d.script.generator;
    lock.unlock();
    std::fill(in.begin(), in.end(), 0.0f);
    std::fill(out.begin(), out.end(), 0.0f);
    if (generator && inCh) generator(first, in.data(), frames, inCh);
    audio::AudioBufferList input{inCh ? 1u : 0u, &inBuf};
    audio::AudioBufferList output{outCh ? 1u : 0u, &outBuf};
    const audio::AudioTimeStamp now{static_cast<double>(first), 0};
    (void)d.callback(now, input, now, output, now);
    lock.lock();
    d.played.insert(d.played.end(), out.begin(), out.end());
    ++d.cycles;
    changed_.notify_all();
  }
}

}  // namespace quillion::test
