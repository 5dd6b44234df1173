#include "vindle_io/engine.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "vindle_core/unicode_text.hpp"
#include "vindle_io/device_streams.hpp"
#include "vindle_io/devices.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_io/net/vban_port.hpp"
#include "vindle_io/net/vban_receiver.hpp"
#include "vindle_io/net/vban_sender.hpp"
#include "vindle_io/resampler.hpp"

namespace vindle_io {

using vindle_core::fail;
using vindle_core::Preset;
using vindle_core::Result;

Engine::Engine()
    : running_(std::make_shared<std::atomic<bool>>(true)),
      failures_(std::make_shared<StreamFailures>()),
      heard_(new_heard_list()) {}

Engine::~Engine() {
  stop();
  running_.reset();
  threads_.clear();
  warnings_.clear();
  stats_.clear();
  heard_.reset();
  // Last: a playback device plays silence until its stream goes.
  for (EngineDevice& device : devices_) device.stream.reset();
  // The next engine starts with every slot's meters reading again.
  for (const EngineDevice& device : devices_) mark_lost(device.slot, false);
  devices_.clear();
}

std::vector<HeardStream> Engine::heard() const { return heard_snapshot(*heard_); }

std::size_t Engine::stream_count() const {
  return static_cast<std::size_t>(std::count_if(devices_.begin(), devices_.end(),
                                                [](const EngineDevice& device) { return device.stream != nullptr; }));
}

std::vector<DeviceSlot> Engine::opened_devices() const {
  std::vector<DeviceSlot> opened;
  for (const EngineDevice& device : devices_) {
    if (device.stream) opened.push_back(device.slot);
  }
  return opened;
}

void Engine::mark_lost(const DeviceSlot& slot, bool lost) {
  if (!mix_) return;
  const std::size_t index = slot.direction == Direction::Capture ? slot.slot : vindle_core::STRIP_COUNT + slot.slot;
  mix_->device_lost[index].store(lost, std::memory_order_relaxed);
}

void Engine::mark_device_lost(std::size_t index) {
  mark_lost(devices_.at(index).slot, true);
  // It may be waiting for that very device.
  if (mixer_wake_) mixer_wake_->wake();
}

void Engine::close_device(std::size_t index) {
  mark_device_lost(index);
  devices_.at(index).stream.reset();
}

void Engine::stop() {
  if (running_) running_->store(false, std::memory_order_release);
  // The mixer may be parked for a while with nothing to mix.
  if (mixer_wake_) mixer_wake_->wake();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

// What a start adds to its engine, as it goes.
class EngineBuilder {
 public:
  explicit EngineBuilder(Engine& engine) : engine_(engine) {}

  void warn(std::string sentence) { engine_.warnings_.push_back(std::move(sentence)); }
  void keep_device(EngineDevice device) { engine_.devices_.push_back(std::move(device)); }
  // The place the next kept device will have: what its error callback names it by.
  std::size_t next_device() const { return engine_.devices_.size(); }
  const SharedStreamFailures& failures() const { return engine_.failures_; }
  // All started before any is waited for, so that they come up together.
  void wait_until_streams_flow() {
    for (const EngineDevice& device : engine_.devices_) {
      if (device.stream) device.stream->wait_until_flowing();
    }
  }
  // Before the mixer starts: the slots kept without a stream read as lost from its first block.
  void mark_devices(std::shared_ptr<SharedMix> mix) {
    engine_.mix_ = std::move(mix);
    for (const EngineDevice& device : engine_.devices_) engine_.mark_lost(device.slot, device.stream == nullptr);
  }
  void keep_thread(std::thread thread) { engine_.threads_.push_back(std::move(thread)); }
  void keep_stats(SharedStreamStats stats) { engine_.stats_.push_back(std::move(stats)); }
  void set_mixer_wake(SharedMixerWake wake) { engine_.mixer_wake_ = std::move(wake); }
  void set_rate(std::uint32_t rate) { engine_.rate_ = rate; }
  std::uint32_t rate() const { return engine_.rate_; }
  const std::shared_ptr<std::atomic<bool>>& running() const { return engine_.running_; }
  const SharedHeardList& heard() const { return engine_.heard_; }

 private:
  Engine& engine_;
};

namespace {

// A device named by a slot that looked usable: found, with a float32 default configuration.
struct KeptDevice {
  DeviceSlot slot;
  HostDevice device;
  StreamConfig config;
};

// The start's word on a device it cannot use: a warning, and for an awaited device a slot kept
// without a stream, once the engine's rate is known.
class DeviceSkips {
 public:
  DeviceSkips(EngineBuilder& engine, std::span<const DeviceSlot> awaited) : engine_(engine), awaited_(awaited) {}

  void skip(const DeviceSlot& slot, std::string sentence) {
    engine_.warn(sentence);
    if (std::find(awaited_.begin(), awaited_.end(), slot) != awaited_.end()) missing_.emplace_back(slot, sentence);
  }
  const std::vector<std::pair<DeviceSlot, std::string>>& missing() const { return missing_; }

 private:
  EngineBuilder& engine_;
  std::span<const DeviceSlot> awaited_;
  std::vector<std::pair<DeviceSlot, std::string>> missing_;
};

// The devices as the sound server lists them, asked for once per start and only when a slot
// names one: every listing is a round trip to the server, and a start would otherwise ask once
// per slot.
class StartListing {
 public:
  explicit StartListing(AudioHost& host) : host_(host) {}

  Result<const std::vector<HostDevice>*> devices() {
    if (!listed_) {
      auto listed = host_.enumerate();
      if (!listed) return listed.failure();
      listed_ = std::move(listed).value();
    }
    return &*listed_;
  }

 private:
  AudioHost& host_;
  std::optional<std::vector<HostDevice>> listed_;
};

// Looks up the devices that one direction's slots name; the ones that cannot be used become
// warnings. Fails only when the devices cannot be enumerated at all.
template <std::size_t N>
Result<std::vector<KeptDevice>> keep_devices(StartListing& listing, Direction direction,
                                             const std::array<std::optional<std::string>, N>& slots,
                                             DeviceSkips& skips) {
  std::vector<KeptDevice> kept;
  for (std::size_t slot = 0; slot < N; ++slot) {
    if (!slots[slot]) continue;
    const DeviceSlot named{direction, slot, *slots[slot]};
    auto listed = listing.devices();
    if (!listed) return listed.failure();
    auto found = find_in(*listed.value(), direction, named.name);
    if (!found) {
      skips.skip(named, device_skip_reason(named.name, found.error()));
      continue;
    }
    auto config = usable_stream_config(found.value());
    if (!config) {
      skips.skip(named, device_skip_reason(named.name, config.error()));
      continue;
    }
    kept.push_back(KeptDevice{named, std::move(found).value(), config.value()});
  }
  return kept;
}

// The labels the user knows the buses by.
constexpr std::array<const char*, vindle_core::BUS_COUNT> BUS_LABELS{"A1", "A2", "A3", "A4", "A5", "B1", "B2", "B3"};

// Each stream shows in the sound server as its own strip or bus, so that the server keeps
// nothing of one for another, and the system's tools tell them apart: "Auravindle A1", and an
// input with the device it records ("Auravindle In 1 (USB Microphone)"); node names
// "auravindle_a1", "auravindle_in_1".
StreamSpec stream_spec(const DeviceSlot& slot, const StreamConfig& config) {
  if (slot.direction == Direction::Playback) {
    const std::string_view label = BUS_LABELS[slot.slot];
    return {config.channels, config.rate, fmt::format("Auravindle {}", label),
            fmt::format("auravindle_{}", vindle_core::lower_case(label))};
  }
  return {config.channels, config.rate, fmt::format("Auravindle In {} ({})", slot.slot + 1, slot.name),
          fmt::format("auravindle_in_{}", slot.slot + 1)};
}

// Builds a stream of the device's slot on its callback state, which outlives the stream.
Result<std::unique_ptr<AudioStream>> build_device_stream(AudioHost& host, const EngineDevice& device,
                                                         const HostDevice& listed, const StreamConfig& config,
                                                         const SharedStreamFailures& failures, std::size_t index) {
  const StreamSpec spec = stream_spec(device.slot, config);
  if (device.playback) {
    return host.build_output_stream(listed, spec, playback_callback(device.playback),
                                    output_error_callback(failures, index));
  }
  return host.build_input_stream(listed, spec, capture_callback(device.capture), input_error_callback(failures, index));
}

// Builds a stream and starts it at once; either failure is the stream's error text.
Result<std::unique_ptr<AudioStream>> started(Result<std::unique_ptr<AudioStream>> built) {
  if (!built) return built.failure();
  if (auto run = built.value()->start(); !run) return run.failure();
  return built;
}

Result<void> check_sample_rate(std::uint32_t rate) {
  if (rate != 0 && (rate < MIN_SAMPLE_RATE || rate > MAX_SAMPLE_RATE)) {
    return fail(fmt::format("sample rate {} Hz is out of range ({} to {} Hz)", rate, MIN_SAMPLE_RATE,
                            MAX_SAMPLE_RATE));
  }
  return {};
}

// The device streams of a start: the rate is chosen by the preset, else by the first kept
// device (playback before capture); only the first stream that starts runs without drift
// correction, so the engine follows that device's clock.
class DeviceOpener {
 public:
  DeviceOpener(AudioHost& host, EngineSetup& setup, std::uint32_t preset_rate, DeviceSkips& skips)
      : host_(host), setup_(setup), skips_(skips) {
    if (preset_rate != 0) rate_ = preset_rate;
  }

  void open_playback(const KeptDevice& kept) {
    const std::uint32_t rate = choose_rate(kept);
    const bool drift = any_started_;
    EngineDevice device{kept.slot, nullptr, nullptr, nullptr, std::nullopt};
    RingProducer ring = new_bus(device, rate, kept.config, drift);
    // Failed, the state and the ring's other end with it went with the stream.
    if (keep_stream(std::move(device), kept)) keep_bus(kept.slot.slot, std::move(ring), rate, drift);
  }

  void open_capture(const KeptDevice& kept) {
    const std::uint32_t rate = choose_rate(kept);
    EngineDevice device{kept.slot, nullptr, nullptr, nullptr, std::nullopt};
    RingConsumer ring = new_strip(device, rate, kept.config, any_started_);
    if (keep_stream(std::move(device), kept)) keep_strip(kept.slot.slot, std::move(ring), rate);
  }

  // The awaited devices the start went without keep their slots at the engine's rate, without a
  // stream, drift-corrected as any device but the first: they are opened when they come back.
  void keep_missing() {
    const std::uint32_t rate = engine_rate();
    const StreamConfig config{2, rate, "F32"};  // until the device says what it runs at
    for (const auto& [slot, sentence] : skips_.missing()) {
      EngineDevice device{slot, nullptr, nullptr, nullptr, sentence};
      if (slot.direction == Direction::Playback) {
        RingProducer ring = new_bus(device, rate, config, true);
        keep_bus(slot.slot, std::move(ring), rate, true);
      } else {
        RingConsumer ring = new_strip(device, rate, config, true);
        keep_strip(slot.slot, std::move(ring), rate);
      }
      EngineBuilder(*setup_.engine).keep_device(std::move(device));
    }
  }

  std::uint32_t engine_rate() const { return rate_.value_or(DEFAULT_ENGINE_RATE); }

 private:
  // A bus's playback state on a new ring; the ring's producing end is the mixer's.
  RingProducer new_bus(EngineDevice& device, std::uint32_t rate, const StreamConfig& config, bool drift) {
    RingEnds ring = make_ring();
    const std::uint64_t target = playback_target(rate);
    device.playback = std::make_shared<PlaybackState>(
        PlaybackState{config.channels, std::move(ring.consumer), setup_.mixer_wake,
                      new_out_resampler(rate, config.rate, drift), device.slot.slot,
                      static_cast<std::size_t>(mixer_bus_target(target, drift) * BUS_CHANNELS)});
    return std::move(ring.producer);
  }

  RingConsumer new_strip(EngineDevice& device, std::uint32_t rate, const StreamConfig& config, bool drift) {
    RingEnds ring = make_ring();
    device.capture = std::make_shared<CaptureState>(CaptureState{
        config.channels, std::move(ring.producer), setup_.mixer_wake, new_in_resampler(rate, config.rate, drift),
        device.slot.slot});
    return std::move(ring.consumer);
  }

  // A drift-corrected bus is steered towards its target; the mixer waits for room only at twice that.
  static std::uint64_t mixer_bus_target(std::uint64_t target, bool drift) { return drift ? 2 * target : target; }

  void keep_bus(std::size_t bus, RingProducer ring, std::uint32_t rate, bool drift) {
    const std::uint64_t target = playback_target(rate);
    setup_.mixer_io.bus_outputs[bus] = std::move(ring);
    setup_.mixer_io.bus_targets[bus] = mixer_bus_target(target, drift);
    setup_.mixer_io.bus_start_fills[bus] = target;
  }

  void keep_strip(std::size_t strip, RingConsumer ring, std::uint32_t rate) {
    setup_.mixer_io.strip_inputs[strip] = std::move(ring);
    setup_.mixer_io.strip_start_fills[strip] = capture_target(rate);
  }

  // Starts a stream on the device and keeps both; a stream that cannot be built or started is
  // a skip.
  bool keep_stream(EngineDevice device, const KeptDevice& kept) {
    EngineBuilder engine(*setup_.engine);
    auto stream = started(
        build_device_stream(host_, device, kept.device, kept.config, engine.failures(), engine.next_device()));
    if (!stream) {
      skips_.skip(kept.slot, device_skip_reason(kept.slot.name, stream.error()));
      return false;
    }
    device.stream = std::move(stream).value();
    engine.keep_device(std::move(device));
    any_started_ = true;
    return true;
  }

  // Chosen by the first kept device even when its stream then fails.
  std::uint32_t choose_rate(const KeptDevice& kept) {
    if (!rate_) rate_ = kept.config.rate;
    return *rate_;
  }

  AudioHost& host_;
  EngineSetup& setup_;
  DeviceSkips& skips_;
  std::optional<std::uint32_t> rate_;
  bool any_started_ = false;
};

// The incoming streams of one UDP port.
struct PortGroup {
  std::uint16_t port = 0;
  std::vector<VbanReceiver> receivers;
};

PortGroup& group_of(std::vector<PortGroup>& groups, std::uint16_t port) {
  for (PortGroup& group : groups) {
    if (group.port == port) return group;
  }
  return groups.emplace_back(PortGroup{port, {}});
}

// Accepts the enabled vban_in entries whose strip is free and whose sender is an address;
// each gets a strip ring and its statistics. Fails on a strip beyond In 8.
Result<std::vector<PortGroup>> accept_incoming(const Preset& preset, EngineSetup& setup) {
  EngineBuilder engine(*setup.engine);
  std::vector<PortGroup> groups;
  for (std::size_t p = 0; p < preset.vban_in.size(); ++p) {
    const vindle_core::VbanIn& entry = preset.vban_in[p];
    if (!entry.enabled) continue;
    if (auto strip = check_vban_in_strip(entry); !strip) return strip.failure();
    if (setup.mixer_io.strip_inputs[entry.strip]) {
      engine.warn(vban_in_strip_taken(entry));
      continue;
    }
    auto sender_filter = vban_in_sender_filter(entry);
    if (!sender_filter) {
      engine.warn(sender_filter.error());
      continue;
    }
    RingEnds ring = make_ring();
    setup.mixer_io.strip_inputs[entry.strip] = std::move(ring.consumer);
    SharedStreamStats stats = new_stream_stats(StreamDir::In, p, entry.name);
    engine.keep_stats(stats);
    group_of(groups, entry.port)
        .receivers.push_back(
            new_vban_receiver(entry, sender_filter.value(), std::move(ring.producer), std::move(stats), engine.rate()));
  }
  return groups;
}

// One socket and one receiver thread per port. A port that cannot be bound is skipped with a
// warning: its strips keep inputs that nothing feeds, its streams show as waiting.
Result<void> start_receivers(std::vector<PortGroup> groups, const IpAddress& bind_ip, EngineSetup& setup) {
  EngineBuilder engine(*setup.engine);
  for (PortGroup& group : groups) {
    auto socket = bind_vban_port(bind_ip, group.port);
    if (!socket) {
      engine.warn(socket.error());
      continue;
    }
    if (auto timeout = set_vban_read_timeout(socket.value()); !timeout) return timeout.failure();
    VbanPortWork work;
    work.port = group.port;
    work.socket = std::move(socket).value();
    work.receivers = std::move(group.receivers);
    work.running = engine.running();
    work.mixer_wake = setup.mixer_wake;
    work.engine_rate = engine.rate();
    work.heard = engine.heard();
    auto thread = start_vban_receiver(std::move(work));
    if (!thread) return thread.failure();
    engine.keep_thread(std::move(thread).value());
  }
  return {};
}

Result<void> prepare_senders(const Preset& preset, const IpAddress& bind_ip, EngineSetup& setup) {
  EngineBuilder engine(*setup.engine);
  for (std::size_t p = 0; p < preset.vban_out.size(); ++p) {
    const vindle_core::VbanOut& entry = preset.vban_out[p];
    if (!entry.enabled) continue;
    auto sender = new_vban_sender(entry, p, bind_ip, engine.rate());
    if (!sender) return sender.failure();
    engine.keep_stats(sender.value().stats);
    setup.mixer_io.senders.push_back(std::move(sender).value());
  }
  return {};
}

}  // namespace

// On any failure the setup is released on the way out: the engine's destructor stops and joins
// what it started and closes its streams; rings, sockets and statistics go with their owners.
Result<EngineSetup> set_up_engine(const Preset& preset, AudioHost& host, std::span<const DeviceSlot> awaited) {
  // Checked before anything is opened; the resamplers and the DSP need a sane rate.
  if (auto rate = check_sample_rate(preset.sample_rate); !rate) return rate.failure();

  EngineSetup setup;
  setup.engine = std::make_unique<Engine>();
  setup.mixer_wake = std::make_shared<MixerWake>();
  EngineBuilder engine(*setup.engine);
  engine.set_mixer_wake(setup.mixer_wake);

  StartListing listing(host);
  DeviceSkips skips(engine, awaited);
  auto captures = keep_devices(listing, Direction::Capture, preset.inputs, skips);
  if (!captures) return captures.failure();
  auto playbacks = keep_devices(listing, Direction::Playback, preset.outputs, skips);
  if (!playbacks) return playbacks.failure();

  DeviceOpener opener(host, setup, preset.sample_rate, skips);
  for (const KeptDevice& kept : playbacks.value()) opener.open_playback(kept);
  for (const KeptDevice& kept : captures.value()) opener.open_capture(kept);
  // Before the mixer starts: a strip whose stream began late would be taken for stalled.
  engine.wait_until_streams_flow();
  engine.set_rate(opener.engine_rate());
  opener.keep_missing();

  auto bind_ip = parse_ip(preset.bind_ip);
  if (!bind_ip) return bind_ip.failure();

  auto groups = accept_incoming(preset, setup);
  if (!groups) return groups.failure();
  if (auto receivers = start_receivers(std::move(groups).value(), bind_ip.value(), setup); !receivers) {
    return receivers.failure();
  }
  if (auto senders = prepare_senders(preset, bind_ip.value(), setup); !senders) return senders.failure();
  return setup;
}

Result<std::unique_ptr<Engine>> start_mixer(EngineSetup setup, std::shared_ptr<SharedMix> mix) {
  EngineBuilder engine(*setup.engine);
  engine.mark_devices(mix);
  MixerWork work{std::move(mix), engine.running(), engine.rate(), std::move(setup.mixer_io), setup.mixer_wake};
  auto thread = start_mixer_thread(std::move(work));
  if (!thread) return thread.failure();
  engine.keep_thread(std::move(thread).value());
  return std::move(setup.engine);
}

Result<std::unique_ptr<Engine>> start_engine(const Preset& preset, std::shared_ptr<SharedMix> mix, AudioHost& host,
                                             std::span<const DeviceSlot> awaited) {
  auto setup = set_up_engine(preset, host, awaited);
  if (!setup) return setup.failure();
  return start_mixer(std::move(setup).value(), std::move(mix));
}

namespace {

// Empties a bus ring from its consuming end, as far as it held at the call.
void drain(RingConsumer& ring) {
  std::array<float, BUS_BLOCK_FLOATS> scratch;
  for (std::size_t left = ring.fill(); left > 0;) {
    const std::size_t read = ring.read(scratch.data(), std::min(left, scratch.size()));
    if (read == 0) break;
    left -= read;
  }
}

}  // namespace

Result<void> Engine::reopen_device(std::size_t index, AudioHost& host, const HostDevice& listed) {
  close_device(index);
  EngineDevice& device = devices_.at(index);
  auto config = usable_stream_config(listed);
  if (!config) return config.failure();
  // No stream runs on the state now: it is retuned to the device as it is now.
  if (device.playback) {
    PlaybackState& state = *device.playback;
    state.channels = config.value().channels;
    state.resampler = new_out_resampler(rate_, config.value().rate, state.resampler.drift);
    // What the ring held when the device went is stale.
    drain(state.bus);
    state.refill_to = static_cast<std::size_t>(state.resampler.target) * BUS_CHANNELS;
  } else {
    CaptureState& state = *device.capture;
    state.channels = config.value().channels;
    state.resampler = new_in_resampler(rate_, config.value().rate, state.resampler.drift);
    state.lead_in = static_cast<std::size_t>(state.resampler.target) * STRIP_CHANNELS;
  }
  auto stream = started(build_device_stream(host, device, listed, config.value(), failures_, index));
  if (!stream) return stream.failure();
  stream.value()->wait_until_flowing();
  device.stream = std::move(stream).value();
  device.skipped.reset();
  mark_lost(device.slot, false);
  return {};
}

}  // namespace vindle_io
