// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "audiodevice/mt_core_audio_device.h"
#include "audiodevice/mt_core_audio_stream.h"
#include "audiobackend/alsa_backend.h"
#include "audiobackend/alsa_mixer.h"
#include "tests/support/alsa_test_home.h"

namespace quillion {
namespace {

using namespace audio;

// The null device takes periods as fast as they come, and a busy machine schedules the IO
// thread as it likes: every wait is for what the test needs to have happened there (a count
// of cycles, or cycles of a kind), and its bound only ends a test whose event never comes.
template <typename Done>
bool waitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

bool waitForCycles(const std::atomic<std::uint32_t>& cycles, std::uint32_t n) {
  return waitUntil([&] { return cycles >= n; });
}

TEST(AlsaHints, EachHintBecomesAStereoDeviceOnTheSidesItHas) {
  struct Case {
    PcmHint hint;
    bool device;
    const char* name;
    std::uint32_t in, out;
  };
  const Case cases[] = {
      {{"default", "Default ALSA Output (currently PipeWire Media Server)", ""}, true,
       "Default ALSA Output (currently PipeWire Media Server)", 2, 2},
      {{"sysdefault:CARD=PCH", "HDA Intel PCH, ALC892 Analog\nDefault Audio Device", ""}, true,
       "HDA Intel PCH, ALC892 Analog", 2, 2},
      {{"front:CARD=Device,DEV=0", "USB Audio\nFront output / input", "Output"}, true, "USB Audio",
       0, 2},
      {{"dsnoop:CARD=Device,DEV=0", "USB Audio\nDirect sample snooping device", "Input"}, true,
       "USB Audio", 2, 0},
      {{"hw:CARD=X,DEV=0", "", ""}, true, "hw:CARD=X,DEV=0", 2, 2},
      {{"null", "Discard all samples (playback) or generate zero samples (capture)", ""}, false,
       "", 0, 0},
      {{"", "nameless", ""}, false, "", 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<DeviceInfo> d = deviceFromHint(c.hint);
    ASSERT_EQ(d.has_value(), c.device) << c.hint.name;
    if (!d) continue;
    EXPECT_EQ(d->uid, c.hint.name);
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(d->inputChannels, c.in) << c.hint.name;
    EXPECT_EQ(d->outputChannels, c.out) << c.hint.name;
  }
  EXPECT_EQ(plugPcmName("hw:CARD=X,DEV=0"), "plug:'hw:CARD=X,DEV=0'");
}

TEST(AlsaHints, FailuresAreRecoveredOrEndTheDevice) {
  EXPECT_EQ(classifyPcmError(-EPIPE), PcmFailure::kRecover);
  EXPECT_EQ(classifyPcmError(-ESTRPIPE), PcmFailure::kRecover);
  EXPECT_EQ(classifyPcmError(-ENODEV), PcmFailure::kGone);
  EXPECT_EQ(classifyPcmError(-EIO), PcmFailure::kFatal);
}

// Real ALSA, no card: the file plug-in's capture reads a raw ramp; the client copies each
// input period to the output, which the plug-in keeps in a file. The null device is not
// paced, so the test counts periods and compares what those periods hold.
TEST(AlsaBackend, ADeviceOfTheFilePluginRecordsAndPlaysThroughThePlugLayer) {
  test::TempDir dir;
  constexpr std::uint32_t kPeriods = 6;
  std::vector<float> ramp(std::size_t{kPeriods} * kPeriodFrames * kChannels);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<float>(i % 2 ? -1.0 : 1.0) * static_cast<float>(i) / ramp.size();
  std::string raw(ramp.size() * 4, '\0');
  std::memcpy(raw.data(), ramp.data(), raw.size());
  test::writeFile(dir.file("in.raw"), raw);
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), dir.file("in.raw")},
                           {"usbout", "USB Audio|Output only", dir.file("usb.raw"), std::nullopt}});

  AlsaBackend backend({});
  const std::vector<DeviceInfo> all = backend.devices();
  const DeviceId def = backend.deviceForUID("default");
  ASSERT_NE(def, 0u);
  EXPECT_EQ(backend.defaultInputDevice(), def);
  EXPECT_EQ(backend.defaultOutputDevice(), def);
  EXPECT_EQ(backend.device(def)->name, "Test Audio");
  EXPECT_EQ(backend.deviceForUID("null"), 0u);
  EXPECT_EQ(backend.deviceForUID("no-such-pcm"), 0u);

  std::atomic<std::uint32_t> cycles = 0;
  ASSERT_EQ(backend.startIO(def,
                            [&](const AudioTimeStamp& now, const AudioBufferList& in,
                                const AudioTimeStamp&, AudioBufferList& out,
                                const AudioTimeStamp&) {
                              EXPECT_EQ(now.mSampleTime, double(cycles) * kPeriodFrames);
                              if (in.mNumberBuffers == 1 && out.mNumberBuffers == 1 &&
                                  cycles < kPeriods)
                                std::memcpy(out.mBuffers[0].mData, in.mBuffers[0].mData,
                                            in.mBuffers[0].mDataByteSize);
                              ++cycles;
                              return OSStatus{0};
                            }),
            kAudioNoError);
  EXPECT_EQ(backend.startIO(def, [](auto&&...) { return OSStatus{0}; }), kAudioIllegalOperation);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (cycles < kPeriods + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  backend.stopIO(def);
  backend.stopIO(def);
  ASSERT_GE(cycles, kPeriods + 2);
  const std::string played = test::readText(dir.file("out.raw"));
  ASSERT_GE(played.size(), raw.size());
  EXPECT_EQ(played.compare(0, raw.size(), raw), 0);
  // After the copied periods the client left the output silent.
  EXPECT_EQ(played.find_first_not_of('\0', raw.size()), std::string::npos);
}

// What a udev "sound" event starts: the list read again. A configuration that gained a PCM
// (written beside and renamed over, as ALSA notices a new file) tells the listener once;
// identifiers stay with their PCM names.
TEST(AlsaBackend, ARefreshFindsANewDeviceAndKeepsTheIdentifiers) {
  test::TempDir dir;
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), std::nullopt}});
  AlsaBackend backend({});
  // Counted from the backend's watch thread too, which may refresh beside the test's calls.
  std::atomic<int> changes{0};
  backend.setListener({[&changes] { ++changes; }, {}, {}, {}});
  const DeviceId def = backend.deviceForUID("default");
  ASSERT_NE(def, 0u);
  backend.refresh();
  EXPECT_EQ(changes.load(), 0) << "nothing changed";
  const std::string rc = test::readText(home.path() / ".asoundrc");
  test::writeFile(home.path() / ".asoundrc.new",
                  rc + "pcm.usb { type file slave.pcm { type null } format \"raw\" file \"" +
                      dir.file("usb.raw").string() +
                      "\" hint { show on description \"USB Audio\" } }\n");
  std::filesystem::rename(home.path() / ".asoundrc.new", home.path() / ".asoundrc");
  backend.refresh();
  EXPECT_EQ(changes.load(), 1);
  EXPECT_EQ(backend.deviceForUID("default"), def);
  const DeviceId usb = backend.deviceForUID("usb");
  ASSERT_NE(usb, 0u);
  EXPECT_NE(usb, def);
  EXPECT_EQ(backend.device(usb)->name, "USB Audio");
}

// A device that goes away while running: its configuration is gone and its PCM stops taking
// data (here its file plug-in writes to /dev/full, whose writes fail as an unplugged card's
// do). The IO thread ends, the device is reported dead and the list read again without it,
// both through the dispatcher; the client never sees another cycle.
TEST(AlsaBackend, ADeviceThatFailsWhileRunningIsReportedDeadAndLeavesTheList) {
  test::TempDir dir;
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), std::nullopt},
                           {"usb", "USB Audio", "/dev/full", std::nullopt}});
  std::mutex queueMutex;
  std::vector<std::function<void()>> queued;
  AlsaBackend backend([&](std::function<void()> fn) {
    std::lock_guard lock(queueMutex);
    queued.push_back(std::move(fn));
  });
  std::vector<std::pair<DeviceId, DeviceEvent>> events;
  int listChanges = 0;
  backend.setListener({[&listChanges] { ++listChanges; },
                       [&events](DeviceId id, DeviceEvent e) { events.emplace_back(id, e); },
                       {},
                       {}});
  const DeviceId usb = backend.deviceForUID("usb");
  const DeviceId def = backend.deviceForUID("default");
  ASSERT_NE(usb, 0u);

  std::atomic<bool> unplugged = false;
  std::atomic<int> cycles = 0;
  ASSERT_EQ(backend.startIO(usb,
                            [&](const AudioTimeStamp&, const AudioBufferList&,
                                const AudioTimeStamp&, AudioBufferList& out,
                                const AudioTimeStamp&) {
                              // The first cycle waits until the configuration has lost the
                              // device, so the failure is seen after it.
                              while (!unplugged) std::this_thread::yield();
                              std::fill_n(static_cast<float*>(out.mBuffers[0].mData),
                                          out.mBuffers[0].mDataByteSize / 4, 0.5f);
                              ++cycles;
                              return OSStatus{0};
                            }),
            kAudioNoError);
  test::writeFile(home.path() / ".asoundrc.new",
                  "pcm.!default { type file slave.pcm { type null } format \"raw\" file \"" +
                      dir.file("out.raw").string() +
                      "\" hint { show on description \"Test Audio\" } }\n");
  std::filesystem::rename(home.path() / ".asoundrc.new", home.path() / ".asoundrc");
  unplugged = true;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto runQueued = [&] {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(queueMutex);
      now.swap(queued);
    }
    for (auto& fn : now) fn();
  };
  while (std::chrono::steady_clock::now() < deadline && (events.empty() || listChanges == 0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runQueued();
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, usb);
  EXPECT_EQ(events[0].second, DeviceEvent::kDied);
  EXPECT_EQ(listChanges, 1);
  EXPECT_EQ(backend.deviceForUID("usb"), 0u);
  EXPECT_FALSE(backend.device(usb).has_value());
  EXPECT_EQ(backend.deviceForUID("default"), def) << "the other device keeps its identifier";
  const int seen = cycles;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(cycles, seen) << "no cycle after the device died";
  backend.stopIO(usb);
  EXPECT_EQ(backend.startIO(usb, [](auto&&...) { return OSStatus{0}; }), kAudioBadDevice);
}

TEST(AlsaBackend, AnUnknownDeviceDoesNotStart) {
  AlsaBackend backend({});
  EXPECT_EQ(backend.startIO(999'999, [](auto&&...) { return OSStatus{0}; }), kAudioBadDevice);
}

// Which of a card's mixer elements carries a side's volume or the input's source: the names
// cards give them first, any element that can otherwise.
TEST(AlsaMixer, TheElementOfEachSideIsChosenByTheNamesCardsGiveThem) {
  const std::vector<MixerElementInfo> hda = {
      {"Headphone", true, false, false}, {"Master", true, false, false},
      {"PCM", true, false, false},       {"Capture", false, true, false},
      {"Mic Boost", false, true, false}, {"Input Source", false, false, true}};
  const std::vector<MixerElementInfo> usb = {{"Speaker", true, false, false},
                                             {"Mic", false, true, false}};
  const std::vector<MixerElementInfo> odd = {{"Digital", true, true, false},
                                             {"Rec Select", false, false, true}};
  const std::vector<MixerElementInfo> none = {{"Auto-Mute Mode", false, false, false}};
  struct Case {
    const std::vector<MixerElementInfo>* elements;
    Direction side;
    std::optional<std::size_t> volume, source;
  };
  const Case cases[] = {
      {&hda, Direction::kOutput, 1, std::nullopt}, {&hda, Direction::kInput, 3, 5},
      {&usb, Direction::kOutput, 0, std::nullopt}, {&usb, Direction::kInput, 1, std::nullopt},
      {&odd, Direction::kOutput, 0, std::nullopt}, {&odd, Direction::kInput, 0, 1},
      {&none, Direction::kOutput, std::nullopt, std::nullopt},
      {&none, Direction::kInput, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((*c.elements)[0].name + (c.side == Direction::kInput ? " in" : " out"));
    EXPECT_EQ(volumeElementFor(*c.elements, c.side), c.volume);
    EXPECT_EQ(sourceElementFor(*c.elements, c.side), c.source);
  }
}

TEST(AlsaMixer, StepsReadAsAScalarAndBackToTheNearestStep) {
  struct Case {
    long raw, minimum, maximum;
    float scalar;
  };
  const Case cases[] = {{0, 0, 31, 0.0f},      {31, 0, 31, 1.0f},    {-6, -12, 0, 0.5f},
                        {64, 0, 127, 64 / 127.0f}, {200, 0, 127, 1.0f}, {5, 5, 5, 0.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(scalarForRaw(c.raw, c.minimum, c.maximum), c.scalar);
  EXPECT_EQ(rawForScalar(0.5f, 0, 31), 16);  // 15.5 rounds away from zero
  EXPECT_EQ(rawForScalar(0.5f, -12, 0), -6);
  EXPECT_EQ(rawForScalar(1.5f, 0, 127), 127);
  EXPECT_EQ(rawForScalar(-1.0f, 0, 127), 0);
  for (long raw = 0; raw <= 37; ++raw)
    EXPECT_EQ(rawForScalar(scalarForRaw(raw, 0, 37), 0, 37), raw) << "every step round-trips";

  const std::pair<const char*, const char*> names[] = {
      {"front:CARD=Device,DEV=0", "Device"}, {"sysdefault:CARD=PCH", "PCH"},
      {"hw:CARD=\"My Card\",DEV=3", "My Card"}, {"default", ""},
      {"plughw:0,0", ""},                      {"CARD=X", ""}};
  for (const auto& [pcm, card] : names) EXPECT_EQ(cardIdFromPcmName(pcm), card) << pcm;
}

// A card's control event is told as what differs between the controls before and after.
TEST(AlsaMixer, TwoSnapshotsTellWhatChanged) {
  const VolumeControl half{true, 0.5f, -20.0f, true, true, false};
  VolumeControl louder = half;
  louder.scalar = 0.75f;
  VolumeControl muted = half;
  muted.muted = true;
  VolumeControl both = louder;
  both.muted = true;
  const VolumeControl noSwitch{true, 0.5f, -20.0f, false, false, false};
  using Key = std::pair<Direction, std::uint32_t>;
  const Key out0{Direction::kOutput, 0}, in1{Direction::kInput, 1};
  auto snap = [](std::map<Key, VolumeControl> v, std::map<Direction, std::uint32_t> s = {}) {
    return MixerSnapshot{std::move(v), std::move(s)};
  };
  const PropertyChange volOut0{kAudioDevicePropertyVolumeScalar, 0, Direction::kOutput};
  const PropertyChange muteOut0{kAudioDevicePropertyMute, 0, Direction::kOutput};
  const PropertyChange volIn1{kAudioDevicePropertyVolumeScalar, 1, Direction::kInput};
  const PropertyChange muteIn1{kAudioDevicePropertyMute, 1, Direction::kInput};
  const PropertyChange sourceIn{kAudioDevicePropertyDataSource, 0, Direction::kInput};
  struct Case {
    const char* what;
    MixerSnapshot before, after;
    std::vector<PropertyChange> changes;
  };
  const Case cases[] = {
      {"nothing", snap({{out0, half}}, {{Direction::kInput, 1}}),
       snap({{out0, half}}, {{Direction::kInput, 1}}), {}},
      {"volume", snap({{out0, half}}), snap({{out0, louder}}), {volOut0}},
      {"mute", snap({{out0, half}}), snap({{out0, muted}}), {muteOut0}},
      {"both", snap({{out0, half}}), snap({{out0, both}}), {volOut0, muteOut0}},
      {"output before input", snap({{out0, half}, {in1, half}}),
       snap({{out0, louder}, {in1, muted}}), {volOut0, muteIn1}},
      {"a control came", snap({}), snap({{in1, half}}), {volIn1, muteIn1}},
      {"a control without a switch went", snap({{in1, noSwitch}}), snap({}), {volIn1}},
      {"source", snap({}, {{Direction::kInput, 0}}), snap({}, {{Direction::kInput, 2}}),
       {sourceIn}},
      {"source choice went", snap({}, {{Direction::kInput, 0}}), snap({}), {sourceIn}},
  };
  for (const Case& c : cases) EXPECT_EQ(changesBetween(c.before, c.after), c.changes) << c.what;
}

// Without a sound card (a device of the file plug-in): no mixer, so no volume and no source
// choice, nobody named as maker, and the system's sounds go to the first device that plays,
// as the default PCM plays on no card.
TEST(AlsaBackend, ADeviceOnNoCardHasNoMixerAndNoMaker) {
  test::TempDir dir;
  test::AlsaTestHome home({{"mic", "Mic Only", dir.file("unused.raw"), dir.file("unused.raw")},
                           {"default", "Test Audio", dir.file("out.raw"), std::nullopt},
                           {"usbout", "USB Audio", dir.file("usb.raw"), std::nullopt}});
  AlsaBackend backend({});
  const DeviceId def = backend.deviceForUID("default");
  ASSERT_NE(def, 0u);
  EXPECT_EQ(backend.volume(def, 0, Direction::kOutput), std::nullopt);
  EXPECT_EQ(backend.setVolume(def, 0, Direction::kOutput, 0.5f), kAudioUnknownProperty);
  EXPECT_EQ(backend.setMute(def, 0, Direction::kOutput, true), kAudioUnknownProperty);
  EXPECT_EQ(backend.decibelsForScalar(def, 0, Direction::kOutput, 0.5f), std::nullopt);
  EXPECT_FALSE(backend.dataSources(def, Direction::kInput).has_value());
  EXPECT_EQ(backend.setDataSource(def, Direction::kInput, 0), kAudioUnknownProperty);
  EXPECT_EQ(backend.manufacturer(def), "");
  DeviceId firstPlayer = 0;
  for (const DeviceInfo& d : backend.devices())
    if (d.outputChannels && !firstPlayer) firstPlayer = d.id;
  ASSERT_NE(firstPlayer, 0u);
  ASSERT_NE(firstPlayer, def) << "the list starts with another device that plays";
  EXPECT_EQ(backend.defaultSystemOutputDevice(), firstPlayer);
  EXPECT_EQ(backend.defaultOutputDevice(), def);
}

// A cycle size set before the start is the size of every cycle, through ALSA's plug layer;
// set while the device runs, the device is opened again and the next cycles have it.
TEST(AlsaBackend, ACycleSizeSetOnADeviceIsTheSizeOfItsCycles) {
  test::TempDir dir;
  constexpr std::uint32_t kFrames = 256, kPeriods = 6;
  std::vector<float> ramp(std::size_t{kPeriods} * kFrames * kChannels);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / ramp.size();
  std::string raw(ramp.size() * 4, '\0');
  std::memcpy(raw.data(), ramp.data(), raw.size());
  test::writeFile(dir.file("in.raw"), raw);
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), dir.file("in.raw")}});
  AlsaBackend backend({});
  const DeviceId def = backend.deviceForUID("default");
  ASSERT_NE(def, 0u);
  EXPECT_EQ(backend.bufferFrames(def), kPeriodFrames);
  const std::optional<FrameRange> range = backend.bufferFrameRange(def);
  ASSERT_TRUE(range.has_value());
  EXPECT_LE(range->minimum, 64u);
  EXPECT_GE(range->maximum, 4096u);
  EXPECT_EQ(backend.setBufferFrames(def, 0), kAudioBadPropertyValue);
  EXPECT_EQ(backend.setBufferFrames(999'999, kFrames), kAudioBadDevice);
  ASSERT_EQ(backend.setBufferFrames(def, kFrames), kAudioNoError);
  EXPECT_EQ(backend.bufferFrames(def), kFrames);

  std::mutex seenMutex;
  std::vector<std::pair<std::uint32_t, double>> seen;  // frames, sample time
  std::atomic<std::uint32_t> cycles = 0;
  const IOCallback client = [&](const AudioTimeStamp& now, const AudioBufferList& in,
                                const AudioTimeStamp&, AudioBufferList& out,
                                const AudioTimeStamp&) {
    {
      std::lock_guard lock(seenMutex);
      seen.emplace_back(in.mBuffers[0].mDataByteSize / 8, now.mSampleTime);
      if (seen.size() <= kPeriods)
        std::memcpy(out.mBuffers[0].mData, in.mBuffers[0].mData, in.mBuffers[0].mDataByteSize);
    }
    ++cycles;
    return OSStatus{0};
  };
  auto waitFor = [&cycles](std::uint32_t n) { return waitForCycles(cycles, n); };
  ASSERT_EQ(backend.startIO(def, client), kAudioNoError);
  ASSERT_TRUE(waitFor(kPeriods + 2));
  backend.stopIO(def);
  // What the first periods played is what the capture read, cycle for cycle.
  const std::string played = test::readText(dir.file("out.raw"));
  ASSERT_GE(played.size(), raw.size());
  EXPECT_EQ(played.compare(0, raw.size(), raw), 0);
  {
    std::lock_guard lock(seenMutex);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, kFrames) << "cycle " << i;
      EXPECT_EQ(seen[i].second, double(i) * kFrames) << "cycle " << i;
    }
    seen.clear();
  }

  // While running: the device is opened again and counts its frames from there.
  cycles = 0;
  ASSERT_EQ(backend.startIO(def, client), kAudioNoError);
  ASSERT_TRUE(waitFor(2));
  std::size_t before = 0;
  {
    std::lock_guard lock(seenMutex);
    before = seen.size();
  }
  ASSERT_EQ(backend.setBufferFrames(def, 128), kAudioNoError);
  // The old IO may deliver any number of cycles before the reopening stops it: wait for
  // cycles of the new size, not for a count of cycles of either.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(seenMutex);
    return std::count_if(seen.begin(), seen.end(),
                         [](const auto& cycle) { return cycle.first == 128u; }) >= 3;
  }));
  backend.stopIO(def);
  EXPECT_EQ(backend.bufferFrames(def), 128u);
  std::lock_guard lock(seenMutex);
  // The old size up to where the device was opened again (the old IO runs on until the call
  // has stopped it), the new one from there, counted from 0.
  std::size_t changedAt = 0;
  while (changedAt < seen.size() && seen[changedAt].first == kFrames) ++changedAt;
  EXPECT_GE(changedAt, before);
  ASSERT_LT(changedAt, seen.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, i < changedAt ? kFrames : 128u) << "cycle " << i;
    const double first = i < changedAt ? double(i) * kFrames : double(i - changedAt) * 128;
    EXPECT_EQ(seen[i].second, first) << "cycle " << i;
  }
}

// A rate set on a device is the rate of the clients' frames; the plug layer converts it to
// what the PCM under it takes. Here that PCM is held at 44,100 Hz and keeps what it is given
// in a file, so a signal played at 22,050 Hz arrives with twice the frames, at its level.
TEST(AlsaBackend, ARateSetOnADeviceIsConvertedByThePlugLayer) {
  test::TempDir dir;
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), std::nullopt}});
  const std::string rc = test::readText(home.path() / ".asoundrc");
  test::writeFile(home.path() / ".asoundrc",
                  rc + "pcm.held { type plug slave { pcm { type file slave.pcm { type null } "
                       "format \"raw\" file \"" +
                      dir.file("held.raw").string() +
                      "\" } rate 44100 format FLOAT_LE channels 2 } "
                      "hint { show on description \"Held\" } }\n");
  AlsaBackend backend({});
  const DeviceId held = backend.deviceForUID("held");
  ASSERT_NE(held, 0u);
  EXPECT_EQ(backend.sampleRate(held), kSampleRate);
  const std::vector<RateRange> rates = backend.sampleRateRanges(held);
  ASSERT_FALSE(rates.empty());
  EXPECT_LE(rates[0].minimum, 22050);
  EXPECT_GE(rates[0].maximum, 96000);
  for (double refused : {0.0, -44100.0, 22050.5})
    EXPECT_EQ(backend.setSampleRate(held, refused), kAudioBadPropertyValue) << refused;
  ASSERT_EQ(backend.setSampleRate(held, 22050), kAudioNoError);
  EXPECT_EQ(backend.sampleRate(held), 22050);

  constexpr std::uint32_t kLoud = 8;  // cycles of level 0.5, then silence
  std::atomic<std::uint32_t> cycles = 0;
  ASSERT_EQ(backend.startIO(held,
                            [&](const AudioTimeStamp&, const AudioBufferList&,
                                const AudioTimeStamp&, AudioBufferList& out,
                                const AudioTimeStamp&) {
                              if (cycles < kLoud)
                                std::fill_n(static_cast<float*>(out.mBuffers[0].mData),
                                            out.mBuffers[0].mDataByteSize / 4, 0.5f);
                              ++cycles;
                              return OSStatus{0};
                            }),
            kAudioNoError);
  const bool ran = waitForCycles(cycles, kLoud + 4);
  backend.stopIO(held);
  ASSERT_TRUE(ran);
  const std::string bytes = test::readText(dir.file("held.raw"));
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  std::size_t loud = 0;
  for (float v : samples) loud += v > 0.25f;
  // Twice the frames, give or take the converter's edges.
  const double expected = 2.0 * kLoud * kPeriodFrames * kChannels;
  EXPECT_NEAR(static_cast<double>(loud), expected, 8.0 * kChannels);
  // The level holds between the edges.
  const auto firstLoud = std::find_if(samples.begin(), samples.end(),
                                      [](float v) { return v > 0.25f; });
  ASSERT_NE(firstLoud, samples.end());
  for (auto it = firstLoud + 16; it < firstLoud + static_cast<std::ptrdiff_t>(expected) - 16; ++it)
    ASSERT_NEAR(*it, 0.5f, 1e-4f) << "sample " << (it - samples.begin());
}

// A configuration that loses its "default" moves the default devices to the first that can;
// each move is told once, through the dispatcher.
TEST(AlsaBackend, ARefreshThatMovesTheDefaultsTellsEachMove) {
  test::TempDir dir;
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), std::nullopt},
                           {"usb", "USB Audio", dir.file("usb.raw"), std::nullopt}});
  AlsaBackend backend({});
  // The backend's watch of the configuration may refresh on its own thread as well, and with
  // no dispatcher it tells the moves there.
  std::mutex movesLock;
  std::vector<DefaultDevice> moves;
  backend.setListener({{}, {}, {}, [&](DefaultDevice which) {
                         const std::lock_guard<std::mutex> hold(movesLock);
                         moves.push_back(which);
                       }});
  const auto told = [&] {
    const std::lock_guard<std::mutex> hold(movesLock);
    return moves;
  };
  const DeviceId def = backend.deviceForUID("default"), usb = backend.deviceForUID("usb");
  ASSERT_NE(usb, 0u);
  EXPECT_EQ(backend.defaultOutputDevice(), def);
  backend.refresh();
  EXPECT_TRUE(told().empty());
  test::writeFile(home.path() / ".asoundrc.new",
                  "pcm.usb { type file slave.pcm { type null } format \"raw\" file \"" +
                      dir.file("usb.raw").string() +
                      "\" hint { show on description \"USB Audio\" } }\n");
  std::filesystem::rename(home.path() / ".asoundrc.new", home.path() / ".asoundrc");
  backend.refresh();
  EXPECT_EQ(backend.defaultOutputDevice(), usb);
  EXPECT_EQ(backend.defaultInputDevice(), usb);
  EXPECT_EQ(told(), (std::vector<DefaultDevice>{DefaultDevice::kInput, DefaultDevice::kOutput,
                                                DefaultDevice::kSystemOutput}));
}

// The device layer over ALSA without a card. A device's latency is its PCM's: a cycle of 512
// frames in a buffer of four such periods has three periods standing beside it, a smaller
// cycle fewer, and a running device adds the delay ALSA measures beyond its buffer, which the
// null device has none of. Its formats are the clients' float stereo at each common rate the
// plug layer takes, and the closest of them to a wanted format is at ALSA's nearest rate.
// ALSA offers no clock source and no play-through: their reads answer nothing and their sets
// change nothing.
TEST(AlsaDevice, LatencyAndFormatsComeFromThePcmAndClockSourcesAndPlayThruAreAbsent) {
  test::TempDir dir;
  test::writeFile(dir.file("in.raw"), std::string(64 * 1024, '\0'));
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), dir.file("in.raw")}});
  MTCoreAudioDevice::load(std::make_shared<AlsaBackend>(Dispatcher{}));
  const std::unique_ptr<MTCoreAudioDevice> device = MTCoreAudioDevice::deviceWithUID("default");
  ASSERT_NE(device, nullptr);
  for (const Direction d : {Direction::kOutput, Direction::kInput})
    EXPECT_EQ(device->deviceLatencyFramesForDirection(d), 3u * kPeriodFrames);
  ASSERT_TRUE(device->setDeviceBufferSizeInFrames(256));
  EXPECT_EQ(device->deviceLatencyFramesForDirection(Direction::kOutput), 3u * 256);
  std::atomic<std::uint32_t> cycles = 0;
  device->setIOTarget([&cycles](auto&&...) {
    ++cycles;
    return OSStatus{0};
  }, nullptr);
  ASSERT_EQ(device->deviceStart(), kAudioNoError);
  ASSERT_TRUE(waitForCycles(cycles, 4));
  for (const Direction d : {Direction::kOutput, Direction::kInput})
    EXPECT_EQ(device->deviceLatencyFramesForDirection(d), 3u * 256) << "running";
  device->deviceStop();

  const std::vector<MTCoreAudioStreamDescription> formats =
      device->streamDescriptionsForChannel(0, Direction::kOutput);
  std::vector<float> rates;
  for (const MTCoreAudioStreamDescription& f : formats) {
    EXPECT_EQ(f.audioStreamBasicDescription(), runningFormat(2, f.sampleRate()));
    rates.push_back(f.sampleRate());
  }
  EXPECT_EQ(rates, (std::vector<float>{8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200,
                                       96000, 176400, 192000}));
  const auto input = device->streamsForDirection(Direction::kInput);
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0]->streamDescriptionsForSide(true).size(), rates.size());
  MTCoreAudioStreamDescription wanted;  // 16-bit mono
  wanted.setChannelsPerFrame(1);
  wanted.setBitsPerChannel(16);
  wanted.setFormatFlags(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
  wanted.setSampleRate(22050);
  EXPECT_EQ(device->matchStreamDescription(wanted, 0, Direction::kOutput)
                ->audioStreamBasicDescription(),
            runningFormat(2, 22050));
  // Below the lowest rate the plug layer converts: that lowest rate.
  wanted.setSampleRate(1000);
  const auto lowest = device->nominalSampleRates();
  ASSERT_FALSE(lowest.empty());
  EXPECT_EQ(input[0]->matchStreamDescription(wanted, true)->sampleRate(),
            static_cast<float>(lowest.front().first));
  wanted.setSampleRate(0);
  EXPECT_EQ(device->matchStreamDescription(wanted, 0, Direction::kInput)->sampleRate(), 44100.0f);

  EXPECT_EQ(device->clockSourceForChannel(0, Direction::kOutput), std::nullopt);
  EXPECT_EQ(device->clockSourcesForChannel(0, Direction::kInput), std::nullopt);
  device->setClockSource("Internal", 0, Direction::kOutput);
  EXPECT_EQ(input[0]->clockSource(), std::nullopt);
  EXPECT_EQ(input[0]->clockSources(), std::nullopt);
  device->setPlayThru(true, 0);
  const MTCoreAudioVolumeInfo info = device->volumeInfoForChannel(0, Direction::kOutput);
  EXPECT_FALSE(info.playThruSettable);
  EXPECT_FALSE(info.playThruOn);

  const std::unique_ptr<MTCoreAudioDevice> gone = MTCoreAudioDevice::deviceWithID(999'999);
  EXPECT_EQ(gone->deviceLatencyFramesForDirection(Direction::kOutput), 0u);
  EXPECT_TRUE(gone->streamDescriptionsForChannel(0, Direction::kOutput).empty());
  EXPECT_EQ(gone->matchStreamDescription(wanted, 0, Direction::kOutput), std::nullopt);
  MTCoreAudioDevice::unload();
}

// Without a udev event, as in a container without a udev daemon, or for a device that lives
// in ALSA's configuration alone: the backend sees the user's configuration change by itself,
// reads it afresh and tells the listener; a device taken out of it leaves the list as well.
TEST(AlsaBackend, ADeviceWrittenIntoTheConfigurationComesAndGoesWithoutBeingAsked) {
  test::TempDir dir;
  test::AlsaTestHome home({{"default", "Test Audio", dir.file("out.raw"), std::nullopt}});
  const std::string before = test::readText(home.path() / ".asoundrc");
  AlsaBackend backend({});
  std::atomic<int> changes{0};
  backend.setListener({[&changes] { ++changes; }, {}, {}, {}});
  ASSERT_EQ(backend.deviceForUID("usb"), 0u);
  test::writeFile(home.path() / ".asoundrc.new",
                  before + "pcm.usb { type file slave.pcm { type null } format \"raw\" file \"" +
                      dir.file("usb.raw").string() +
                      "\" hint { show on description \"USB Audio\" } }\n");
  std::filesystem::rename(home.path() / ".asoundrc.new", home.path() / ".asoundrc");
  ASSERT_TRUE(waitUntil([&] { return backend.deviceForUID("usb") != 0; }))
      << "the new device is listed";
  EXPECT_TRUE(waitUntil([&] { return changes >= 1; })) << "and the listener told";
  EXPECT_EQ(backend.device(backend.deviceForUID("usb"))->name, "USB Audio");
  // Written in place this time, as an editor may.
  const int told = changes;
  test::writeFile(home.path() / ".asoundrc", before);
  ASSERT_TRUE(waitUntil([&] { return backend.deviceForUID("usb") == 0; })) << "it goes again";
  EXPECT_TRUE(waitUntil([&] { return changes > told; }));
  EXPECT_NE(backend.deviceForUID("default"), 0u);
}

}  // namespace
}  // namespace quillion
