// SPDX-License-Identifier: GPL-2.0-or-later
#include "channel_element.h"

#include <new>

namespace quillion::mp3enc {

int CENew(ChannelElement** holder) {
  // Returns 1 for a null holder or a failed nothrow allocation, leaving *holder null in the latter
  // case.
  if (!holder) return 1;
  *holder = new (std::nothrow) ChannelElement;
  return *holder ? 0 : 1;
}

int InitCE(ChannelElement* element, int mode) {
  // Unlike CENew, success here is 1; on failure the element is left as it was. Only the
  // per-channel mode sets stereo.
  if (!element || (mode != kElementSharedReservoir && mode != kElementPerChannel)) return 0;
  element->mode = mode;
  element->link = nullptr;
  element->stereo = mode == kElementPerChannel ? 1 : 0;
  return 1;
}

void CEDelete(ChannelElement* element) {
  delete element;
}

int CCNew(ChannelCoupling** holder) {
  if (!holder) return 1;
  *holder = new (std::nothrow) ChannelCoupling;
  return *holder ? 0 : 1;
}

void CCDelete(ChannelCoupling* pair[2]) {
  if (!pair) return;
  // Each entry is nulled after freeing, so a second call on the same pair frees nothing twice.
  for (int i = 0; i < 2; ++i) {
    delete pair[i];
    pair[i] = nullptr;
  }
}

}  // namespace quillion::mp3enc
