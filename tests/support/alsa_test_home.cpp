// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/support/alsa_test_home.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

namespace quillion::test {

AlsaTestHome::AlsaTestHome(const std::vector<FilePcm>& pcms) {
  std::string rc;
  for (const FilePcm& p : pcms) {
    // "!" replaces a definition of the same name, as the system's own "default".
    rc += "pcm.!" + p.name + " {\n  type file\n  slave.pcm { type null }\n  format \"raw\"\n";
    rc += "  file \"" + p.played.string() + "\"\n";
    if (p.input) rc += "  infile \"" + p.input->string() + "\"\n";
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
