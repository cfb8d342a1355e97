// SPDX-License-Identifier: GPL-2.0-or-later
// The audio device layer's place in the application: the machine's ALSA devices, with the
// backend's notices run on the main thread and the hardware's notifications posted to the
// notification centre there.
#pragma once

#include <memory>

#include "audiobackend/audio_backend.h"

namespace quillion {

// ALSA, its notices dispatched to the main thread.
std::shared_ptr<audio::AudioBackend> makeSystemAudioBackend();
// Makes `backend` the devices every audio device object sees. Main thread only.
void installAudioHardware(std::shared_ptr<audio::AudioBackend> backend);
void removeAudioHardware();

}  // namespace quillion
