// SPDX-License-Identifier: GPL-2.0-or-later
#include "audiodevice/mt_core_audio_device.h"

#include <algorithm>

#include "audiodevice/mt_core_audio_io_proc_mux.h"
#include "audiodevice/mt_core_audio_stream.h"

namespace quillion {

namespace {

// Process-wide state. The backend's notices arrive on its dispatch thread (the main thread
// in the application), which is also the only thread that loads, sets delegates and creates
// or destroys device objects; the IO threads only reach the multiplexer.
struct Hardware {
  std::shared_ptr<audio::AudioBackend> backend;
  MTCoreAudioDevice::NotificationSink sink;
  MTCoreAudioHardwareDelegate* delegate = nullptr;
  std::vector<MTCoreAudioDevice*> withDelegates;
};

Hardware& hw() {
  static auto* state = new Hardware;
  return *state;
}

void hardwareDeviceListChanged() {
  if (hw().delegate) hw().delegate->audioHardwareDeviceListDidChange();
  if (hw().sink) hw().sink(MTCoreAudioHardwareDeviceListDidChangeNotification);
}

std::unique_ptr<MTCoreAudioDevice> existing(audio::DeviceId id) {
  if (id == 0) return nullptr;
  return std::make_unique<MTCoreAudioDevice>(id);
}

}  // namespace

void MTCoreAudioDevice::load(std::shared_ptr<audio::AudioBackend> backend,
                             NotificationSink sink) {
  unload();
  hw().backend = std::move(backend);
  hw().sink = std::move(sink);
  if (hw().backend)
    hw().backend->setListener(audio::BackendListener{
        [] { hardwareDeviceListChanged(); },
        [](audio::DeviceId id, audio::DeviceEvent e) { dispatchDeviceNotification(id, e); }});
}

void MTCoreAudioDevice::unload() {
  if (hw().backend) hw().backend->setListener({});
  hw().backend.reset();
  hw().sink = {};
  hw().delegate = nullptr;
}

audio::AudioBackend* MTCoreAudioDevice::hardware() {
  return hw().backend.get();
}

std::vector<std::unique_ptr<MTCoreAudioDevice>> MTCoreAudioDevice::allDevices() {
  std::vector<std::unique_ptr<MTCoreAudioDevice>> all;
  if (!hardware()) return all;
  for (const audio::DeviceInfo& d : hardware()->devices())
    all.push_back(std::make_unique<MTCoreAudioDevice>(d.id));
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
  return all;
}

std::unique_ptr<MTCoreAudioDevice> MTCoreAudioDevice::deviceWithID(audio::DeviceId id) {
  return std::make_unique<MTCoreAudioDevice>(id);
}

std::unique_ptr<MTCoreAudioDevice> MTCoreAudioDevice::deviceWithUID(const std::string& uid) {
  if (!hardware()) return nullptr;
  auto device = existing(hardware()->deviceForUID(uid));
  if (!device || device->deviceUID() != uid) return nullptr;
  return device;
}

std::unique_ptr<MTCoreAudioDevice> MTCoreAudioDevice::defaultInputDevice() {
  return hardware() ? existing(hardware()->defaultInputDevice()) : nullptr;
}

std::unique_ptr<MTCoreAudioDevice> MTCoreAudioDevice::defaultOutputDevice() {
  return hardware() ? existing(hardware()->defaultOutputDevice()) : nullptr;
}

void MTCoreAudioDevice::setDelegate(MTCoreAudioHardwareDelegate* delegate) {
  hw().delegate = delegate;
}

MTCoreAudioHardwareDelegate* MTCoreAudioDevice::delegate() {
  return hw().delegate;
}

MTCoreAudioDevice::MTCoreAudioDevice(audio::DeviceId id) : myDevice_(id) {}

MTCoreAudioDevice::~MTCoreAudioDevice() {
  removeIOProc();
  setDeviceDelegate(nullptr);
}

std::unique_ptr<MTCoreAudioDevice> MTCoreAudioDevice::clone() const {
  return std::make_unique<MTCoreAudioDevice>(myDevice_);
}

std::optional<audio::DeviceInfo> MTCoreAudioDevice::info() const {
  if (!hardware()) return std::nullopt;
  return hardware()->device(myDevice_);
}

std::optional<std::string> MTCoreAudioDevice::deviceName() const {
  auto d = info();
  if (!d || d->name.empty()) return std::nullopt;
  return d->name;
}

std::optional<std::string> MTCoreAudioDevice::deviceUID() const {
  auto d = info();
  if (!d || d->uid.empty()) return std::nullopt;
  return d->uid;
}

int MTCoreAudioDevice::compare(const MTCoreAudioDevice& other) const {
  const auto a = deviceName(), b = other.deviceName();
  if (a && !b) return -1;
  if (!a && b) return 1;
  if (a && b && *a != *b) return *a < *b ? -1 : 1;
  const std::string ua = deviceUID().value_or(""), ub = other.deviceUID().value_or("");
  return ua == ub ? 0 : (ua < ub ? -1 : 1);
}

void MTCoreAudioDevice::setDeviceDelegate(MTCoreAudioDeviceDelegate* delegate) {
  auto& list = hw().withDelegates;
  if (delegate && !myDelegate_) list.push_back(this);
  if (!delegate && myDelegate_) std::erase(list, this);
  myDelegate_ = delegate;
}

void MTCoreAudioDevice::dispatchDeviceNotification(audio::DeviceId id, audio::DeviceEvent event) {
  // A copy: a delegate may drop its device while it is told.
  const std::vector<MTCoreAudioDevice*> targets = hw().withDelegates;
  for (MTCoreAudioDevice* device : targets) {
    if (device->myDevice_ != id) continue;
    if (std::find(hw().withDelegates.begin(), hw().withDelegates.end(), device) ==
            hw().withDelegates.end() ||
        !device->myDelegate_)
      continue;
    switch (event) {
      case audio::DeviceEvent::kDied: device->myDelegate_->audioDeviceDidDie(*device); break;
      case audio::DeviceEvent::kOverload:
        device->myDelegate_->audioDeviceDidOverload(*device);
        break;
    }
  }
}

std::vector<std::unique_ptr<MTCoreAudioStream>> MTCoreAudioDevice::streamsForDirection(
    audio::Direction d) {
  std::vector<std::unique_ptr<MTCoreAudioStream>> streams;
  if (channelsForDirection(d) != 0)
    streams.push_back(
        std::make_unique<MTCoreAudioStream>(MTCoreAudioStream::streamIDFor(myDevice_, d), *this));
  return streams;
}

std::vector<std::uint32_t> MTCoreAudioDevice::channelsByStreamForDirection(
    audio::Direction d) const {
  const auto i = info();
  if (!i || i->channels(d) == 0) return {};
  return {i->channels(d)};
}

std::uint32_t MTCoreAudioDevice::channelsForDirection(audio::Direction d) const {
  std::uint32_t sum = 0;
  for (std::uint32_t n : channelsByStreamForDirection(d)) sum += n;
  return sum;
}

std::optional<MTCoreAudioStreamDescription> MTCoreAudioDevice::streamDescriptionForChannel(
    std::uint32_t, audio::Direction d) const {
  const std::uint32_t n = channelsForDirection(d);
  if (n == 0) return std::nullopt;
  return MTCoreAudioStreamDescription(audio::runningFormat(n));
}

std::uint32_t MTCoreAudioDevice::deviceBufferSizeInFrames() const {
  return info() ? audio::kPeriodFrames : 0;
}

double MTCoreAudioDevice::nominalSampleRate() const {
  return info() ? audio::kSampleRate : 0;
}

double MTCoreAudioDevice::actualSampleRate() const {
  if (!hardware()) return 0;
  return MTCoreAudioIOProcMux::muxForDevice(*hardware(), myDevice_).isRunning() ? audio::kSampleRate
                                                                                : 0;
}

float MTCoreAudioDevice::volumeForChannel(std::uint32_t, audio::Direction) const {
  return 0;
}

std::optional<std::string> MTCoreAudioDevice::dataSourceForDirection(audio::Direction) const {
  return std::nullopt;
}

void MTCoreAudioDevice::setIOProc(MTIOProc proc, void* clientData) {
  removeIOProc();
  myIOProc_ = proc;
  myIOProcClientData_ = clientData;
}

void MTCoreAudioDevice::setIOTarget(MTIOTarget target, void* clientData) {
  removeIOProc();
  myIOTarget_ = std::move(target);
  myIOProcClientData_ = clientData;
}

void MTCoreAudioDevice::removeIOProc() {
  if (!myIOProc_ && !myIOTarget_) return;
  deviceStop();
  myIOProc_ = nullptr;
  myIOTarget_ = nullptr;
  myIOProcClientData_ = nullptr;
}

audio::OSStatus MTCoreAudioDevice::deviceStart() {
  if ((!myIOProc_ && !myIOTarget_) || deviceIOStarted_) return audio::kAudioNoError;
  const audio::OSStatus status = MTCoreAudioIOProcMux::registerDevice(*this);
  deviceIOStarted_ = status == audio::kAudioNoError;
  return status;
}

void MTCoreAudioDevice::deviceStop() {
  if (!deviceIOStarted_) return;
  MTCoreAudioIOProcMux::unRegisterDevice(*this);
  deviceIOStarted_ = false;
}

void MTCoreAudioDevice::dispatchIOProcWithTimeStamp(const audio::AudioTimeStamp& now,
                                                    const audio::AudioBufferList& inputData,
                                                    const audio::AudioTimeStamp& inputTime,
                                                    audio::AudioBufferList& outputData,
                                                    const audio::AudioTimeStamp& outputTime) {
  // The result of the client is not used: one client's failure must not end the others' IO.
  if (myIOProc_)
    (void)myIOProc_(myDevice_, &now, &inputData, &inputTime, &outputData, &outputTime,
                    myIOProcClientData_);
  else if (myIOTarget_)
    (void)myIOTarget_(*this, now, inputData, inputTime, outputData, outputTime,
                      myIOProcClientData_);
}

}  // namespace quillion
