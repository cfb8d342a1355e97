// SPDX-License-Identifier: GPL-2.0-or-later
// The files and emulated drives the stall benchmark runs on, made in its scratch folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/scratch_dir.h"

namespace quillion::bench::window_stalls {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text);

// A recorder with a blank disc of `profile` and `capacity` blocks.
void defineDrive(const fs::path& folder, const std::string& name, const char* preset,
                 const char* profile, std::uint32_t capacity);

// HOME, the XDG folders and the emulated drives of the run.
void setEnvironment(const bench::ScratchDir& scratch);

// `count` files of up to 6,000 bytes named .mp3, a hundred a folder, as a person's archive
// of small files is laid out.
void makeFiles(const fs::path& top, std::size_t count);

// `count` WAV files of 24-bit stereo samples at 48 kHz, `secondsLong` of a tone each.
std::vector<fs::path> makeWavs(const fs::path& top, int count, int secondsLong);

// `count` files of 2,000 bytes that hold no sound and no movie, a hundred a folder.
void makeOtherFiles(const fs::path& top, std::size_t count);

// A Video CD movie of two seconds, made by ffmpeg; empty without ffmpeg.
fs::path makeMovie(const fs::path& folder);

// `count` files as makeFiles makes them, as hard links to those of `files` (no bytes copied),
// with `wavs` spread among their folders.
void linkFilesWithWavs(const fs::path& files, const fs::path& top, std::size_t count,
                       const std::vector<fs::path>& wavs);

}  // namespace quillion::bench::window_stalls
