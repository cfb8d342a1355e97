// SPDX-License-Identifier: GPL-2.0-or-later
// ALSA without a sound card: a temporary home whose .asoundrc defines PCMs of the file
// plug-in over the null device, which read their capture from a raw file and keep what is
// played in another (one plug-in a direction, joined by asym). ALSA reads the user's configuration from $HOME, so the test's home is
// swapped in for the object's life and ALSA's cached configuration dropped on both sides.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace quillion::test {

struct FilePcm {
  std::string name;         // the PCM's name, "default" for the default device
  std::string description;  // as the device list shows it
  std::filesystem::path played;                // what is played lands here
  std::optional<std::filesystem::path> input;  // capture reads this (raw samples)
};

class AlsaTestHome {
 public:
  explicit AlsaTestHome(const std::vector<FilePcm>& pcms);
  ~AlsaTestHome();
  AlsaTestHome(const AlsaTestHome&) = delete;
  AlsaTestHome& operator=(const AlsaTestHome&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> oldHome_;
};

}  // namespace quillion::test
