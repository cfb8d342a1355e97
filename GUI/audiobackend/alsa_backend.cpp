// SPDX-License-Identifier: GPL-2.0-or-later
#include "audiobackend/alsa_backend.h"

#include <alsa/asoundlib.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "audiobackend/alsa_mixer.h"

namespace quillion::audio {

namespace {

constexpr snd_pcm_uframes_t kPeriodsPerBuffer = 4;
constexpr int kWaitMilliseconds = 50;  // how soon a waiting IO thread sees a stop

std::string hintField(void* hint, const char* id) {
  char* value = snd_device_name_get_hint(hint, id);
  if (!value) return {};
  std::string s(value);
  std::free(value);
  return s;
}

std::vector<PcmHint> readHints() {
  std::vector<PcmHint> hints;
  // A changed configuration (a card plugged in) is read again first.
  (void)snd_config_update();
  void** list = nullptr;
  if (snd_device_name_hint(-1, "pcm", &list) < 0) return hints;
  for (void** h = list; *h; ++h)
    hints.push_back({hintField(*h, "NAME"), hintField(*h, "DESC"), hintField(*h, "IOID")});
  snd_device_name_free_hint(list);
  return hints;
}

// The clients' format on any PCM: the plug layer takes it to what the card has.
int restrictToClientFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw) {
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE);
  if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, kChannels);
  if (err >= 0) err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  return err;
}

int configure(snd_pcm_t* pcm, std::uint32_t periodFrames, double sampleRate) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int err = restrictToClientFormat(pcm, hw);
  const unsigned rate = static_cast<unsigned>(sampleRate);
  if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
  snd_pcm_uframes_t period = periodFrames, buffer = kPeriodsPerBuffer * periodFrames;
  int dir = 0;
  if (err >= 0) err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir);
  if (err >= 0) err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
  if (err < 0 || snd_pcm_stream(pcm) != SND_PCM_STREAM_PLAYBACK) return err;
  // Playback keeps running through an underrun: a late cycle is heard as silence, which ALSA
  // fills in ahead, and the IO thread never has to restart the stream. (Capture still reports
  // its overruns.)
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t boundary = 0;
  err = snd_pcm_sw_params_current(pcm, sw);
  if (err >= 0) err = snd_pcm_sw_params_get_boundary(sw, &boundary);
  if (err >= 0) err = snd_pcm_sw_params_set_stop_threshold(pcm, sw, boundary);
  if (err >= 0) err = snd_pcm_sw_params_set_silence_threshold(pcm, sw, 0);
  if (err >= 0) err = snd_pcm_sw_params_set_silence_size(pcm, sw, boundary);
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
  return err;
}

// The rates people use; a device's formats are listed at those of them its PCM takes.
constexpr unsigned kCommonRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                     48000, 88200, 96000, 176400, 192000};

// A device's PCM opened through the plug layer to be asked, not run; closed when it goes.
struct ProbePcm {
  snd_pcm_t* pcm = nullptr;
  ProbePcm(const DeviceInfo& info, Direction d) {
    const std::string name = plugPcmName(info.uid);
    if (snd_pcm_open(&pcm, name.c_str(),
                     d == Direction::kInput ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK) < 0)
      pcm = nullptr;
  }
  ~ProbePcm() {
    if (pcm) snd_pcm_close(pcm);
  }
  ProbePcm(const ProbePcm&) = delete;
  ProbePcm& operator=(const ProbePcm&) = delete;
};

std::uint64_t hostNanoseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

std::optional<DeviceInfo> deviceFromHint(const PcmHint& hint) {
  // "null" discards and makes silence: no device a person records from or listens to.
  if (hint.name.empty() || hint.name == "null") return std::nullopt;
  DeviceInfo d;
  d.uid = hint.name;
  d.name = hint.desc.substr(0, hint.desc.find('\n'));
  if (d.name.empty()) d.name = hint.name;
  // Every side is offered as stereo: the plug layer mixes up or down to the card.
  d.inputChannels = hint.ioid != "Output" ? kChannels : 0;
  d.outputChannels = hint.ioid != "Input" ? kChannels : 0;
  return d;
}

std::string plugPcmName(const std::string& uid) {
  return "plug:'" + uid + "'";
}

PcmFailure classifyPcmError(int err) {
  switch (err) {
    case -EPIPE:     // overrun or underrun
    case -ESTRPIPE:  // suspended
    case -EINTR:
      return PcmFailure::kRecover;
    case -ENODEV:  // unplugged
    case -EBADFD:
    case -ENXIO:
      return PcmFailure::kGone;
    default:
      return PcmFailure::kFatal;
  }
}

std::uint32_t PcmFigures::latency() const {
  return (buffer > period ? buffer - period : 0) + beyondBuffer.load();
}

namespace {

// The frames a configured PCM holds beside the period a client's cycle fills: a frame
// handed to playback waits behind them, a captured one may wait as long before its cycle.
bool recordFigures(snd_pcm_t* pcm, PcmFigures& f) {
  snd_pcm_uframes_t buffer = 0, period = 0;
  if (snd_pcm_get_params(pcm, &buffer, &period) < 0) return false;
  f.buffer = static_cast<std::uint32_t>(buffer);
  f.period = static_cast<std::uint32_t>(period);
  return true;
}

// The delay ALSA reports beyond the frames in the buffer: what the card, or a sound server
// under the PCM, holds of its own. Measured after each transfer while the device runs.
void measureBeyondBuffer(snd_pcm_t* pcm, PcmFigures& f) {
  snd_pcm_sframes_t avail = 0, delay = 0;
  if (snd_pcm_avail_delay(pcm, &avail, &delay) < 0) return;
  const snd_pcm_sframes_t buffered =
      snd_pcm_stream(pcm) == SND_PCM_STREAM_PLAYBACK ? snd_pcm_sframes_t{f.buffer} - avail : avail;
  f.beyondBuffer = delay > buffered ? static_cast<std::uint32_t>(delay - buffered) : 0;
}

}  // namespace

namespace {

// Where a device can appear, or go, without a udev "sound" event: there is no udev daemon in
// a container, and a device the user defines in ALSA's configuration has no card at all. So
// the card nodes and the configuration files ALSA reads are watched too, each through its
// folder, so that a file made, replaced by a rename or removed is seen as well as one
// written in place. An empty file name stands for every file of the folder.
struct WatchedPlace {
  std::string folder;
  std::string file;
};

std::vector<WatchedPlace> watchedPlaces() {
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string homeDir = home ? home : "";
  const std::string configDir = xdg && *xdg ? xdg : homeDir + "/.config";
  std::vector<WatchedPlace> places = {
      {"/dev/snd", ""},  // a card's nodes come and go with the card
      {"/dev", "snd"},   // the first card makes the folder
      {"/var/lib/alsa/conf.d", ""},
      {"/usr/etc/alsa/conf.d", ""},
      {"/etc/alsa/conf.d", ""},
      {"/etc", "asound.conf"},
      {"/usr/etc", "asound.conf"},
      {configDir + "/alsa", "asoundrc"},
  };
  if (!homeDir.empty()) places.push_back({homeDir, ".asoundrc"});
  return places;
}

}  // namespace

// One running device: its PCMs and its IO thread.
struct AlsaBackend::Running {
  snd_pcm_t* capture = nullptr;
  snd_pcm_t* playback = nullptr;
  std::uint32_t period = kPeriodFrames;  // frames per cycle
  PcmFigures figures[2];                 // by Direction: [0] playback, [1] capture
  IOCallback callback;
  std::atomic<bool> stop{false};
  std::thread thread;

  enum class Transfer : std::uint8_t { kDone, kStopped, kFailed };
  // Moves one period through `pcm`, waiting in short steps so that a stop is seen soon. A
  // period the client filled is still written after a stop, so the end of what it played is
  // not cut off; only a device that stops taking data is given up on.
  Transfer transfer(snd_pcm_t* pcm, float* data, bool reading,
                    const std::function<void()>& overloaded) {
    snd_pcm_uframes_t done = 0;
    while (done < period && !(reading && stop)) {
      const int ready = snd_pcm_wait(pcm, kWaitMilliseconds);
      if (ready == 0) {
        if (stop) break;
        continue;
      }
      snd_pcm_sframes_t n = ready;
      if (ready > 0)
        n = reading ? snd_pcm_readi(pcm, data + done * kChannels, period - done)
                    : snd_pcm_writei(pcm, data + done * kChannels, period - done);
      if (n == -EAGAIN) continue;
      if (n < 0) {
        if (classifyPcmError(static_cast<int>(n)) == PcmFailure::kRecover &&
            snd_pcm_recover(pcm, static_cast<int>(n), 1) >= 0) {
          if (reading) (void)snd_pcm_start(pcm);
          overloaded();
          continue;
        }
        return Transfer::kFailed;  // unplugged or broken alike: the device cannot run
      }
      done += static_cast<snd_pcm_uframes_t>(n);
    }
    return stop ? Transfer::kStopped : Transfer::kDone;
  }

  ~Running() {
    if (capture) snd_pcm_close(capture);
    if (playback) snd_pcm_close(playback);
  }
};

// The udev monitor of "sound" events and the cards' control events, on a thread of its own.
struct AlsaBackend::HotPlug {
  // One card's controls, watched for changes made here or by any other program.
  struct Card {
    int index = -1;
    snd_ctl_t* ctl = nullptr;
    MixerSnapshot last;
  };

  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  int wake = -1;
  int inotify = -1;
  std::vector<WatchedPlace> places = watchedPlaces();
  std::map<int, std::vector<std::size_t>> placesByWatch;  // the places each watch serves
  std::thread thread;
  std::vector<Card> cards;  // the thread's own

  void closeCards() {
    for (Card& c : cards) snd_ctl_close(c.ctl);
    cards.clear();
  }
  // Every card the machine has now.
  void watchCards() {
    closeCards();
    int index = -1;
    while (snd_card_next(&index) >= 0 && index >= 0) {
      Card c;
      c.index = index;
      const std::string name = "hw:" + std::to_string(index);
      if (snd_ctl_open(&c.ctl, name.c_str(), SND_CTL_NONBLOCK) < 0) continue;
      if (snd_ctl_subscribe_events(c.ctl, 1) < 0) {
        snd_ctl_close(c.ctl);
        continue;
      }
      if (const std::unique_ptr<CardMixer> mixer = CardMixer::open(index))
        c.last = mixer->snapshot();
      cards.push_back(std::move(c));
    }
  }

  // Watches every place's folder that exists now; a folder already watched keeps its watch.
  void watchPlaces() {
    if (inotify < 0) return;
    placesByWatch.clear();
    for (std::size_t i = 0; i < places.size(); ++i) {
      const int wd = inotify_add_watch(
          inotify, places[i].folder.c_str(),
          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ONLYDIR);
      if (wd >= 0) placesByWatch[wd].push_back(i);
    }
  }
  // Reads the pending events; true when one of them concerns a watched place.
  bool placeChanged() {
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    for (;;) {
      const ssize_t n = ::read(inotify, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string name = e->len ? std::string(e->name) : std::string();
        const auto served = placesByWatch.find(e->wd);
        if (served == placesByWatch.end()) continue;
        for (std::size_t i : served->second)
          if (places[i].file.empty() || places[i].file == name) changed = true;
      }
    }
    return changed;
  }

  ~HotPlug() {
    if (wake >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
    closeCards();
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
    if (wake >= 0) ::close(wake);
    if (inotify >= 0) ::close(inotify);
  }
};

AlsaBackend::AlsaBackend(Dispatcher dispatch) : dispatch_(std::move(dispatch)) {
  {
    std::unique_lock lock(mutex_);
    reload(lock);
  }
  // Without udev (a container) the list stays as read; recording still works.
  auto hp = std::make_unique<HotPlug>();
  hp->context = udev_new();
  if (hp->context) hp->monitor = udev_monitor_new_from_netlink(hp->context, "udev");
  if (hp->monitor &&
      (udev_monitor_filter_add_match_subsystem_devtype(hp->monitor, "sound", nullptr) < 0 ||
       udev_monitor_enable_receiving(hp->monitor) < 0)) {
    udev_monitor_unref(hp->monitor);
    hp->monitor = nullptr;
  }
  hp->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  hp->watchPlaces();
  hp->wake = eventfd(0, EFD_CLOEXEC);
  if (hp->wake >= 0) {
    HotPlug* raw = hp.get();
    hp->thread = std::thread([this, raw] { watch(*raw); });
  }
  hotPlug_ = std::move(hp);
}

void AlsaBackend::watch(HotPlug& hp) {
  hp.watchCards();
  snd_ctl_event_t* event = nullptr;
  snd_ctl_event_alloca(&event);
  constexpr std::size_t kNoCard = ~std::size_t{0};
  std::vector<pollfd> fds;
  std::vector<std::size_t> owner;  // for each descriptor, its card's place in hp.cards
  for (;;) {
    fds.assign({{hp.wake, POLLIN, 0},
                {hp.monitor ? udev_monitor_get_fd(hp.monitor) : -1, POLLIN, 0},
                {hp.inotify, POLLIN, 0}});
    owner.assign(3, kNoCard);
    for (std::size_t i = 0; i < hp.cards.size(); ++i) {
      const int n = snd_ctl_poll_descriptors_count(hp.cards[i].ctl);
      if (n <= 0) continue;
      std::vector<pollfd> own(static_cast<std::size_t>(n));
      if (snd_ctl_poll_descriptors(hp.cards[i].ctl, own.data(), static_cast<unsigned>(n)) != n)
        continue;
      fds.insert(fds.end(), own.begin(), own.end());
      owner.insert(owner.end(), own.size(), i);
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    bool rewatch = false;
    if (fds[1].revents) {
      bool any = false;
      while (udev_device* dev = udev_monitor_receive_device(hp.monitor)) {
        udev_device_unref(dev);
        any = true;
      }
      if (any) {
        refresh();
        rewatch = true;  // a card came or went
      }
    }
    if (fds[2].revents && hp.placeChanged()) {
      // A new card brings configuration of its own, and a changed file may define devices:
      // ALSA reads its configuration again before the list is.
      rereadConfiguration();
      hp.watchPlaces();  // a folder made meanwhile (the first card's) is watched too
      rewatch = true;
    }
    std::vector<bool> seen(hp.cards.size(), false);
    for (std::size_t f = 3; f < fds.size(); ++f) {
      if (!fds[f].revents || seen[owner[f]]) continue;
      seen[owner[f]] = true;
      HotPlug::Card& card = hp.cards[owner[f]];
      if (fds[f].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        rewatch = true;
        continue;
      }
      while (snd_ctl_read(card.ctl, event) > 0) {
      }
      MixerSnapshot now;
      if (const std::unique_ptr<CardMixer> mixer = CardMixer::open(card.index))
        now = mixer->snapshot();
      const std::vector<PropertyChange> changes = changesBetween(card.last, now);
      card.last = std::move(now);
      if (!changes.empty()) tellCardChanged(card.index, changes);
    }
    if (rewatch) hp.watchCards();
  }
}

void AlsaBackend::tellCardChanged(int card, const std::vector<PropertyChange>& changes) {
  std::vector<DeviceInfo> all = devices();
  for (const DeviceInfo& d : all) {
    if (cardOf(d.id) != card) continue;
    std::vector<PropertyChange> own;
    for (const PropertyChange& c : changes)
      if (d.channels(c.direction) != 0) own.push_back(c);
    if (!own.empty()) tellChanged(d.id, std::move(own));
  }
}

AlsaBackend::~AlsaBackend() {
  hotPlug_.reset();
  std::vector<DeviceId> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, r] : running_) ids.push_back(id);
  }
  for (DeviceId id : ids) stopIO(id);
}

void AlsaBackend::reload(std::unique_lock<std::mutex>&) {
  present_.clear();
  // A card number may be another card's after a card comes or goes: asked again.
  cards_.clear();
  for (const PcmHint& h : readHints()) {
    std::optional<DeviceInfo> d = deviceFromHint(h);
    if (!d) continue;
    auto [it, added] = idByUid_.try_emplace(d->uid, nextId_);
    if (added) ++nextId_;
    d->id = it->second;
    present_[d->id] = *d;
  }
}

void AlsaBackend::tell(std::function<void(const BackendListener&)> fn) {
  std::shared_ptr<BackendListener> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  auto call = [listener, fn = std::move(fn)] { fn(*listener); };
  if (dispatch_)
    dispatch_(std::move(call));
  else
    call();
}

void AlsaBackend::rereadConfiguration() {
  {
    std::lock_guard lock(mutex_);
    (void)snd_config_update_free_global();
  }
  refresh();
}

void AlsaBackend::refresh() {
  const std::lock_guard one(refreshing_);
  const Defaults before = defaults();
  bool changed = false;
  {
    std::unique_lock lock(mutex_);
    std::map<DeviceId, DeviceInfo> previous = present_;
    reload(lock);
    changed = previous.size() != present_.size();
    for (auto a = previous.begin(), b = present_.begin(); !changed && a != previous.end(); ++a, ++b)
      changed = a->first != b->first || a->second.name != b->second.name;
  }
  if (changed)
    tell([](const BackendListener& l) {
      if (l.deviceListChanged) l.deviceListChanged();
    });
  const Defaults after = defaults();
  const std::pair<bool, DefaultDevice> moves[] = {
      {before.input != after.input, DefaultDevice::kInput},
      {before.output != after.output, DefaultDevice::kOutput},
      {before.system != after.system, DefaultDevice::kSystemOutput}};
  for (const auto& [moved, which] : moves)
    if (moved)
      tell([which = which](const BackendListener& l) {
        if (l.defaultDeviceChanged) l.defaultDeviceChanged(which);
      });
}

std::vector<DeviceInfo> AlsaBackend::devices() {
  std::lock_guard lock(mutex_);
  std::vector<DeviceInfo> all;
  for (const auto& [id, d] : present_) all.push_back(d);
  return all;
}

std::optional<DeviceInfo> AlsaBackend::device(DeviceId id) {
  std::lock_guard lock(mutex_);
  auto it = present_.find(id);
  if (it == present_.end()) return std::nullopt;
  return it->second;
}

DeviceId AlsaBackend::deviceForUID(const std::string& uid) {
  std::lock_guard lock(mutex_);
  auto it = idByUid_.find(uid);
  return it != idByUid_.end() && present_.count(it->second) ? it->second : 0;
}

DeviceId AlsaBackend::defaultFor(Direction d) {
  std::lock_guard lock(mutex_);
  // ALSA's "default" PCM is what the user configured; without it, the first that can.
  DeviceId first = 0;
  for (const auto& [id, info] : present_) {
    if (info.channels(d) == 0) continue;
    if (info.uid == "default") return id;
    if (!first) first = id;
  }
  return first;
}

DeviceId AlsaBackend::defaultInputDevice() {
  return defaultFor(Direction::kInput);
}

DeviceId AlsaBackend::defaultOutputDevice() {
  return defaultFor(Direction::kOutput);
}

void AlsaBackend::setListener(BackendListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::make_shared<BackendListener>(std::move(listener));
}

void AlsaBackend::deviceEnded(DeviceId id) {
  tell([id](const BackendListener& l) {
    if (l.deviceEvent) l.deviceEvent(id, DeviceEvent::kDied);
  });
  refresh();
}

OSStatus AlsaBackend::startIO(DeviceId id, IOCallback callback) {
  std::unique_lock lock(mutex_);
  auto info = present_.find(id);
  if (info == present_.end()) return kAudioBadDevice;
  if (auto it = running_.find(id); it != running_.end()) {
    if (!it->second->stop) return kAudioIllegalOperation;
    // An IO thread that ended by itself (the device failed) is collected first.
    std::unique_ptr<Running> ended = std::move(it->second);
    running_.erase(it);
    lock.unlock();
    if (ended->thread.joinable()) ended->thread.join();
    lock.lock();
  }
  auto r = std::make_unique<Running>();
  if (const OSStatus st = openPcms(*r, info->second, settings_[id]); st != kAudioNoError) return st;
  r->callback = std::move(callback);
  Running* raw = r.get();
  r->thread = std::thread([this, raw, id] { runIO(*raw, id); });
  running_[id] = std::move(r);
  return kAudioNoError;
}

OSStatus AlsaBackend::openPcms(Running& r, const DeviceInfo& info, const Settings& settings) {
  const std::string pcmName = plugPcmName(info.uid);
  r.period = settings.periodFrames;
  if (info.inputChannels != 0 &&
      (snd_pcm_open(&r.capture, pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0 ||
       configure(r.capture, settings.periodFrames, settings.rate) < 0 ||
       !recordFigures(r.capture, r.figures[static_cast<int>(Direction::kInput)])))
    return kAudioDeviceUnavailable;
  if (info.outputChannels != 0 &&
      (snd_pcm_open(&r.playback, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) <
           0 ||
       configure(r.playback, settings.periodFrames, settings.rate) < 0 ||
       !recordFigures(r.playback, r.figures[static_cast<int>(Direction::kOutput)])))
    return kAudioDeviceUnavailable;
  if (r.capture && snd_pcm_start(r.capture) < 0) return kAudioDeviceUnavailable;
  return kAudioNoError;
}

void AlsaBackend::runIO(Running& r, DeviceId id) {
  std::vector<float> in(std::size_t{r.period} * kChannels), out(in.size());
  AudioBuffer inBuf{kChannels, static_cast<std::uint32_t>(in.size() * 4), in.data()};
  AudioBuffer outBuf{kChannels, static_cast<std::uint32_t>(out.size() * 4), out.data()};
  const std::function<void()> overloaded = [this, id] {
    tell([id](const BackendListener& l) {
      if (l.deviceEvent) l.deviceEvent(id, DeviceEvent::kOverload);
    });
  };
  double sampleTime = 0;
  Running::Transfer t = Running::Transfer::kDone;
  while (!r.stop) {
    std::fill(in.begin(), in.end(), 0.0f);
    std::fill(out.begin(), out.end(), 0.0f);
    if (r.capture && (t = r.transfer(r.capture, in.data(), true, overloaded)) !=
                         Running::Transfer::kDone)
      break;
    if (r.capture) measureBeyondBuffer(r.capture, r.figures[static_cast<int>(Direction::kInput)]);
    const AudioTimeStamp now{sampleTime, hostNanoseconds()};
    AudioBufferList input{r.capture ? 1u : 0u, &inBuf};
    AudioBufferList output{r.playback ? 1u : 0u, &outBuf};
    (void)r.callback(now, input, now, output, now);
    if (r.playback && (t = r.transfer(r.playback, out.data(), false, overloaded)) !=
                          Running::Transfer::kDone)
      break;
    if (r.playback)
      measureBeyondBuffer(r.playback, r.figures[static_cast<int>(Direction::kOutput)]);
    sampleTime += r.period;
  }
  // A device that failed by itself is told about; its thread is collected by a stop or the
  // next start.
  if (t == Running::Transfer::kFailed && !r.stop.exchange(true)) deviceEnded(id);
}

void AlsaBackend::stopIO(DeviceId id) {
  std::unique_ptr<Running> r;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return;
    r = std::move(it->second);
    running_.erase(it);
  }
  r->stop = true;
  if (r->thread.joinable()) r->thread.join();
  // What the client handed over is played to its end, as the last periods still sit in
  // ALSA's buffer.
  if (r->playback && snd_pcm_nonblock(r->playback, 0) >= 0) (void)snd_pcm_drain(r->playback);
}

AlsaBackend::Defaults AlsaBackend::defaults() {
  return {defaultInputDevice(), defaultOutputDevice(), defaultSystemOutputDevice()};
}

int AlsaBackend::cardOf(DeviceId id) {
  std::string uid;
  bool output = true;
  {
    std::lock_guard lock(mutex_);
    if (auto it = cards_.find(id); it != cards_.end()) return it->second;
    auto it = present_.find(id);
    if (it == present_.end()) return -1;
    uid = it->second.uid;
    output = it->second.outputChannels != 0;
  }
  int card = -1;
  bool known = true;
  if (const std::string cardId = cardIdFromPcmName(uid); !cardId.empty()) {
    card = snd_card_get_index(cardId.c_str());
  } else {
    // A name that names no card ("default", a plug-in of the user's) is asked where it plays.
    snd_pcm_t* pcm = nullptr;
    known = snd_pcm_open(&pcm, uid.c_str(),
                         output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE,
                         SND_PCM_NONBLOCK) >= 0;
    if (known) {
      snd_pcm_info_t* info = nullptr;
      snd_pcm_info_alloca(&info);
      if (snd_pcm_info(pcm, info) >= 0) card = snd_pcm_info_get_card(info);
      snd_pcm_close(pcm);
    }
  }
  if (card < 0) card = -1;
  // A PCM busy now is asked again next time rather than taken for one on no card.
  if (known) {
    std::lock_guard lock(mutex_);
    if (present_.count(id)) cards_[id] = card;
  }
  return card;
}

DeviceId AlsaBackend::defaultSystemOutputDevice() {
  // The "default" PCM when it plays on a card; otherwise the first device that plays.
  DeviceId def = 0, first = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, info] : present_) {
      if (info.outputChannels == 0) continue;
      if (!first) first = id;
      if (info.uid == "default") def = id;
    }
  }
  return def && cardOf(def) >= 0 ? def : first;
}

std::string AlsaBackend::manufacturer(DeviceId id) {
  const std::optional<CardInfo> card = cardInfo(cardOf(id));
  if (!card) return {};
  return card->longName.empty() ? card->driver : card->longName;
}

std::uint32_t AlsaBackend::bufferFrames(DeviceId id) {
  std::lock_guard lock(mutex_);
  if (!present_.count(id)) return 0;
  auto it = settings_.find(id);
  return it == settings_.end() ? Settings{}.periodFrames : it->second.periodFrames;
}

double AlsaBackend::sampleRate(DeviceId id) {
  std::lock_guard lock(mutex_);
  if (!present_.count(id)) return 0;
  auto it = settings_.find(id);
  return it == settings_.end() ? Settings{}.rate : it->second.rate;
}

namespace {

// What the device's PCM takes in the clients' format, asked of a PCM opened for the purpose.
struct PcmRanges {
  FrameRange period;
  RateRange rate;
};
std::optional<PcmRanges> probeRanges(const DeviceInfo& info) {
  const ProbePcm probe(info, info.outputChannels ? Direction::kOutput : Direction::kInput);
  snd_pcm_t* pcm = probe.pcm;
  if (!pcm) return std::nullopt;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  std::optional<PcmRanges> result;
  snd_pcm_uframes_t pmin = 0, pmax = 0;
  unsigned rmin = 0, rmax = 0;
  int dir = 0;
  if (restrictToClientFormat(pcm, hw) >= 0 &&
      snd_pcm_hw_params_get_period_size_min(hw, &pmin, &dir) >= 0 &&
      snd_pcm_hw_params_get_period_size_max(hw, &pmax, &dir) >= 0 &&
      snd_pcm_hw_params_get_rate_min(hw, &rmin, &dir) >= 0 &&
      snd_pcm_hw_params_get_rate_max(hw, &rmax, &dir) >= 0) {
    // A cycle is a whole number of frames the client can be handed in one buffer list.
    constexpr snd_pcm_uframes_t kMost = 1u << 20;
    result = PcmRanges{{static_cast<std::uint32_t>(std::max<snd_pcm_uframes_t>(pmin, 1)),
                        static_cast<std::uint32_t>(std::min(pmax, kMost))},
                       {double(rmin), double(rmax)}};
  }
  return result;
}

}  // namespace

std::optional<FrameRange> AlsaBackend::bufferFrameRange(DeviceId id) {
  const std::optional<DeviceInfo> info = device(id);
  if (!info) return std::nullopt;
  const std::optional<PcmRanges> r = probeRanges(*info);
  if (!r) return std::nullopt;
  return r->period;
}

std::vector<RateRange> AlsaBackend::sampleRateRanges(DeviceId id) {
  const std::optional<DeviceInfo> info = device(id);
  if (!info) return {};
  const std::optional<PcmRanges> r = probeRanges(*info);
  if (!r) return {};
  return {r->rate};
}

OSStatus AlsaBackend::setBufferFrames(DeviceId id, std::uint32_t frames) {
  if (frames == 0) return kAudioBadPropertyValue;
  const OSStatus st = applySettings(id, [frames](Settings& s) { s.periodFrames = frames; });
  if (st == kAudioNoError)
    tellChanged(id, {{kAudioDevicePropertyBufferFrameSize, kMasterChannel, Direction::kOutput},
                     {kAudioDevicePropertyBufferFrameSize, kMasterChannel, Direction::kInput}});
  return st;
}

OSStatus AlsaBackend::setSampleRate(DeviceId id, double rate) {
  // The plug layer takes whole rates only.
  if (!(rate >= 1) || rate > 4'294'967'295.0 || std::floor(rate) != rate)
    return kAudioBadPropertyValue;
  const OSStatus st = applySettings(id, [rate](Settings& s) { s.rate = rate; });
  const std::optional<DeviceInfo> dev = device(id);
  if (st != kAudioNoError || !dev) return st;
  std::vector<PropertyChange> changes{
      {kAudioDevicePropertyNominalSampleRate, kMasterChannel, Direction::kOutput}};
  for (Direction d : {Direction::kOutput, Direction::kInput})
    if (dev->channels(d)) {
      changes.push_back({kAudioDevicePropertyStreamFormat, kMasterChannel, d});
      changes.push_back({kAudioStreamPropertyPhysicalFormat, kMasterChannel, d});
    }
  tellChanged(id, std::move(changes));
  return kAudioNoError;
}

OSStatus AlsaBackend::applySettings(DeviceId id, const std::function<void(Settings&)>& change) {
  std::unique_lock lock(mutex_);
  auto info = present_.find(id);
  if (info == present_.end()) return kAudioBadDevice;
  const DeviceInfo dev = info->second;
  const Settings previous = settings_[id];
  Settings want = previous;
  change(want);
  if (previous.periodFrames == want.periodFrames && previous.rate == want.rate)
    return kAudioNoError;
  auto run = running_.find(id);
  if (run == running_.end() || run->second->stop) {
    // Not running: the figures are kept when the device opens with them.
    lock.unlock();
    Running probe;
    if (openPcms(probe, dev, want) != kAudioNoError) return kAudioBadPropertyValue;
    lock.lock();
    settings_[id] = want;
    return kAudioNoError;
  }
  // Running: the IO ends, the PCMs are opened again with the new figures and the same client
  // goes on; a device that will not take them goes on with the old ones.
  std::unique_ptr<Running> old = std::move(run->second);
  running_.erase(run);
  lock.unlock();
  old->stop = true;
  if (old->thread.joinable()) old->thread.join();
  IOCallback callback = old->callback;
  old.reset();
  lock.lock();
  settings_[id] = want;
  lock.unlock();
  if (startIO(id, callback) == kAudioNoError) return kAudioNoError;
  lock.lock();
  settings_[id] = previous;
  lock.unlock();
  (void)startIO(id, std::move(callback));
  return kAudioBadPropertyValue;
}

void AlsaBackend::tellChanged(DeviceId id, std::vector<PropertyChange> changes) {
  tell([id, changes = std::move(changes)](const BackendListener& l) {
    if (l.propertiesChanged) l.propertiesChanged(id, changes);
  });
}

template <class T, class Fn>
T AlsaBackend::withMixer(DeviceId id, T absent, Fn fn) {
  if (!device(id)) return absent;
  const std::unique_ptr<CardMixer> mixer = CardMixer::open(cardOf(id));
  return mixer ? fn(*mixer) : absent;
}

std::optional<VolumeControl> AlsaBackend::volume(DeviceId id, std::uint32_t channel,
                                                 Direction d) {
  return withMixer(id, std::optional<VolumeControl>{},
                   [&](CardMixer& m) { return m.volume(channel, d); });
}

OSStatus AlsaBackend::setVolume(DeviceId id, std::uint32_t channel, Direction d, float scalar) {
  return withMixer(id, kAudioUnknownProperty,
                   [&](CardMixer& m) { return m.setScalar(channel, d, scalar); });
}

OSStatus AlsaBackend::setVolumeDecibels(DeviceId id, std::uint32_t channel, Direction d,
                                        float decibels) {
  return withMixer(id, kAudioUnknownProperty,
                   [&](CardMixer& m) { return m.setDecibels(channel, d, decibels); });
}

std::optional<float> AlsaBackend::decibelsForScalar(DeviceId id, std::uint32_t channel,
                                                    Direction d, float scalar) {
  return withMixer(id, std::optional<float>{},
                   [&](CardMixer& m) { return m.decibelsForScalar(channel, d, scalar); });
}

std::optional<float> AlsaBackend::scalarForDecibels(DeviceId id, std::uint32_t channel,
                                                    Direction d, float decibels) {
  return withMixer(id, std::optional<float>{},
                   [&](CardMixer& m) { return m.scalarForDecibels(channel, d, decibels); });
}

OSStatus AlsaBackend::setMute(DeviceId id, std::uint32_t channel, Direction d, bool mute) {
  return withMixer(id, kAudioUnknownProperty,
                   [&](CardMixer& m) { return m.setMute(channel, d, mute); });
}

std::optional<DataSources> AlsaBackend::dataSources(DeviceId id, Direction d) {
  return withMixer(id, std::optional<DataSources>{}, [&](CardMixer& m) { return m.sources(d); });
}

OSStatus AlsaBackend::setDataSource(DeviceId id, Direction d, std::uint32_t index) {
  return withMixer(id, kAudioUnknownProperty,
                   [&](CardMixer& m) { return m.setSource(d, index); });
}

// A PCM runs on its card's clock, or on a sound server's: ALSA offers no choice of it.
std::optional<DataSources> AlsaBackend::clockSources(DeviceId, std::uint32_t, Direction) {
  return std::nullopt;
}

OSStatus AlsaBackend::setClockSource(DeviceId id, std::uint32_t, Direction, std::uint32_t) {
  return device(id) ? kAudioUnknownProperty : kAudioBadDevice;
}

// No PCM plays its own capture: a card's analogue loopback, where a card has one, is a mixer
// control of the card, tied to no PCM and not told apart from its other controls.
std::optional<PlayThru> AlsaBackend::playThru(DeviceId, std::uint32_t) {
  return std::nullopt;
}

OSStatus AlsaBackend::setPlayThru(DeviceId id, std::uint32_t, bool) {
  return device(id) ? kAudioUnknownProperty : kAudioBadDevice;
}

std::optional<std::uint32_t> AlsaBackend::latencyFrames(DeviceId id, Direction d) {
  DeviceInfo dev;
  Settings settings;
  {
    std::lock_guard lock(mutex_);
    auto info = present_.find(id);
    if (info == present_.end() || info->second.channels(d) == 0) return std::nullopt;
    if (auto run = running_.find(id); run != running_.end() && !run->second->stop)
      return run->second->figures[static_cast<int>(d)].latency();
    dev = info->second;
    if (auto it = settings_.find(id); it != settings_.end()) settings = it->second;
  }
  // Not running: its PCM as it would be opened to run, asked for its figures.
  const ProbePcm probe(dev, d);
  PcmFigures figures;
  if (!probe.pcm || configure(probe.pcm, settings.periodFrames, settings.rate) < 0 ||
      !recordFigures(probe.pcm, figures))
    return std::nullopt;
  return figures.latency();
}

std::vector<AudioStreamBasicDescription> AlsaBackend::streamFormats(DeviceId id, Direction d) {
  const std::optional<DeviceInfo> info = device(id);
  if (!info || info->channels(d) == 0) return {};
  std::vector<double> rates;
  const ProbePcm probe(*info, d);
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  if (probe.pcm && restrictToClientFormat(probe.pcm, hw) >= 0)
    for (const unsigned rate : kCommonRates)
      if (snd_pcm_hw_params_test_rate(probe.pcm, hw, rate, 0) == 0) rates.push_back(rate);
  // The rate it is set to is one it runs at, also when its PCM is busy and cannot be asked.
  const double current = sampleRate(id);
  if (current > 0 && std::find(rates.begin(), rates.end(), current) == rates.end())
    rates.insert(std::upper_bound(rates.begin(), rates.end(), current), current);
  std::vector<AudioStreamBasicDescription> formats;
  for (const double rate : rates) formats.push_back(runningFormat(info->channels(d), rate));
  return formats;
}

std::optional<AudioStreamBasicDescription> AlsaBackend::matchStreamFormat(
    DeviceId id, Direction d, const AudioStreamBasicDescription& wanted) {
  const std::optional<DeviceInfo> info = device(id);
  const double current = sampleRate(id);
  if (!info || info->channels(d) == 0 || current <= 0) return std::nullopt;
  double rate = current;
  // The nearest whole rate the PCM takes, as ALSA finds it; a PCM that cannot be asked now
  // keeps the rate it is set to.
  if (wanted.mSampleRate >= 1 && wanted.mSampleRate <= 4'294'967'295.0) {
    const ProbePcm probe(*info, d);
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    auto near = static_cast<unsigned>(std::lround(wanted.mSampleRate));
    int dir = 0;
    if (probe.pcm && restrictToClientFormat(probe.pcm, hw) >= 0 &&
        snd_pcm_hw_params_set_rate_near(probe.pcm, hw, &near, &dir) >= 0)
      rate = near;
  }
  return runningFormat(info->channels(d), rate);
}

}  // namespace quillion::audio
