// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/alsa_test_home.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

namespace quillion::test {

AlsaTestHome::AlsaTestHome(const std::vector<FilePcm>& pcms) {
  std::string rc;
  for (const FilePcm& p : pcms) {
    // "!" replaces a definition of the same name, as the system's own "default". The file
    // plug-in keeps what passes in either direction, so each direction has its own: the
    // playback side keeps what is played, the capture side reads the input and keeps nothing.
    rc += "pcm.!" + p.name + " {\n  type asym\n";
    rc += "  playback.pcm { type file slave.pcm { type null } format \"raw\" file \"" +
          p.played.string() + "\" }\n";
    rc += "  capture.pcm { type file slave.pcm { type null } format \"raw\" file \"/dev/null\"";
    if (p.input) rc += " infile \"" + p.input->string() + "\"";
    rc += " }\n";
    rc += "  hint { show on description \"" + p.description + "\" }\n}\n";
  }
  writeFile(dir_.file(".asoundrc"), rc);
  if (const char* home = std::getenv("HOME")) oldHome_ = home;
  ::setenv("HOME", dir_.path().c_str(), 1);
  (void)snd_config_update_free_global();
}

AlsaTestHome::~AlsaTestHome() {
  if (oldHome_)
    ::setenv("HOME", oldHome_->c_str(), 1);
  else
    ::unsetenv("HOME");
  (void)snd_config_update_free_global();
}

}  // namespace quillion::test
