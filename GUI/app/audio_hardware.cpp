// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/audio_hardware.h"

#include <QString>

#include "audiodevice/mt_core_audio_device.h"
#include "framework/main_thread.h"
#include "framework/notification_center.h"
#include "audiobackend/alsa_backend.h"

namespace quillion {

// Notices from the ALSA backend may come from any thread; each callback it is handed is queued
// with postToMain, so it runs on the main thread.
std::shared_ptr<audio::AudioBackend> makeSystemAudioBackend() {
  return std::make_shared<audio::AlsaBackend>(
      [](std::function<void()> fn) { postToMain(std::move(fn)); });
}

void installAudioHardware(std::shared_ptr<audio::AudioBackend> backend) {
  // Each hardware notification arrives as a C string name, read as Latin-1, and is posted to the
  // notification centre under that name.
  MTCoreAudioDevice::load(std::move(backend), [](const char* name) {
    NotificationCenter::instance().post(QString::fromLatin1(name));
  });
}

void removeAudioHardware() {
  MTCoreAudioDevice::unload();
}

}  // namespace quillion
