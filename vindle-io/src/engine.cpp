#include "vindle_io/engine.hpp"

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
      server_loss_(std::make_shared<ServerLoss>()),
      heard_(new_heard_list()) {}

Engine::~Engine() {
  stop();
  running_.reset();
  threads_.clear();
  warnings_.clear();
  stats_.clear();
  heard_.reset();
  // Last: a playback device plays silence until its stream goes.
  for (std::unique_ptr<AudioStream>& stream : streams_) stream.reset();
  streams_.clear();
}

std::vector<HeardStream> Engine::heard() const { return heard_snapshot(*heard_); }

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
  void keep_stream(std::unique_ptr<AudioStream> stream, Direction direction, const std::string& device) {
    engine_.streams_.push_back(std::move(stream));
    engine_.opened_devices_.emplace_back(direction, device);
  }
  const SharedServerLoss& server_loss() const { return engine_.server_loss_; }
  // All started before any is waited for, so that they come up together.
  void wait_until_streams_flow() {
    for (const std::unique_ptr<AudioStream>& stream : engine_.streams_) stream->wait_until_flowing();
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
  std::size_t slot = 0;
  std::string name;  // as the preset gives it
  HostDevice device;
  StreamConfig config;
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
                                             EngineBuilder& engine) {
  std::vector<KeptDevice> kept;
  for (std::size_t slot = 0; slot < N; ++slot) {
    if (!slots[slot]) continue;
    const std::string& name = *slots[slot];
    auto listed = listing.devices();
    if (!listed) return listed.failure();
    auto found = find_in(*listed.value(), direction, name);
    if (!found) {
      engine.warn(device_skip_reason(name, found.error()));
      continue;
    }
    auto config = usable_stream_config(found.value());
    if (!config) {
      engine.warn(device_skip_reason(name, config.error()));
      continue;
    }
    kept.push_back(KeptDevice{slot, name, std::move(found).value(), config.value()});
  }
  return kept;
}

// The labels the user knows the buses by.
constexpr std::array<const char*, vindle_core::BUS_COUNT> BUS_LABELS{"A1", "A2", "A3", "A4", "A5", "B1", "B2", "B3"};

// Each stream shows in the sound server as its own strip or bus, so that the server keeps
// nothing of one for another, and the system's tools tell them apart: "Auravindle A1", and an
// input with the device it records ("Auravindle In 1 (USB Microphone)"); node names
// "auravindle_a1", "auravindle_in_1".
StreamSpec bus_stream_spec(const StreamConfig& config, std::size_t slot) {
  const std::string_view label = BUS_LABELS[slot];
  return {config.channels, config.rate, fmt::format("Auravindle {}", label),
          fmt::format("auravindle_{}", vindle_core::lower_case(label))};
}

StreamSpec strip_stream_spec(const StreamConfig& config, std::size_t slot, std::string_view device) {
  return {config.channels, config.rate, fmt::format("Auravindle In {} ({})", slot + 1, device),
          fmt::format("auravindle_in_{}", slot + 1)};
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
  DeviceOpener(AudioHost& host, EngineSetup& setup, std::uint32_t preset_rate) : host_(host), setup_(setup) {
    if (preset_rate != 0) rate_ = preset_rate;
  }

  void open_playback(const KeptDevice& kept) {
    const std::uint32_t rate = choose_rate(kept);
    RingEnds ring = make_ring();
    const bool drift = any_started_;
    // A drift-corrected bus is steered towards its target; the mixer waits for room only at twice that.
    const std::uint64_t target = playback_target(rate);
    const std::uint64_t mixer_target = drift ? 2 * target : target;
    PlaybackState state{kept.config.channels, std::move(ring.consumer), setup_.mixer_wake,
                        new_out_resampler(rate, kept.config.rate, drift), kept.slot,
                        static_cast<std::size_t>(mixer_target * BUS_CHANNELS)};
    const StreamSpec spec = bus_stream_spec(kept.config, kept.slot);
    if (!keep_stream(kept, host_.build_output_stream(kept.device, spec, playback_callback(std::move(state)),
                                                     output_error_callback(server_loss())))) {
      return;  // the callback, and the ring's other end with it, went with the stream
    }
    setup_.mixer_io.bus_outputs[kept.slot] = std::move(ring.producer);
    setup_.mixer_io.bus_targets[kept.slot] = mixer_target;
    setup_.mixer_io.bus_start_fills[kept.slot] = target;
  }

  void open_capture(const KeptDevice& kept) {
    const std::uint32_t rate = choose_rate(kept);
    RingEnds ring = make_ring();
    CaptureState state{kept.config.channels, std::move(ring.producer), setup_.mixer_wake,
                       new_in_resampler(rate, kept.config.rate, any_started_), kept.slot};
    const StreamSpec spec = strip_stream_spec(kept.config, kept.slot, kept.name);
    if (!keep_stream(kept, host_.build_input_stream(kept.device, spec, capture_callback(std::move(state)),
                                                    input_error_callback(server_loss())))) {
      return;
    }
    setup_.mixer_io.strip_inputs[kept.slot] = std::move(ring.consumer);
    setup_.mixer_io.strip_start_fills[kept.slot] = capture_target(rate);
  }

  std::uint32_t engine_rate() const { return rate_.value_or(DEFAULT_ENGINE_RATE); }

 private:
  // Starts a built stream and keeps it; a stream that cannot be built or started is a warning.
  bool keep_stream(const KeptDevice& kept, Result<std::unique_ptr<AudioStream>> built) {
    auto stream = started(std::move(built));
    if (!stream) {
      EngineBuilder(*setup_.engine).warn(device_skip_reason(kept.name, stream.error()));
      return false;
    }
    EngineBuilder(*setup_.engine).keep_stream(std::move(stream).value(), kept.device.direction, kept.name);
    any_started_ = true;
    return true;
  }

  const SharedServerLoss& server_loss() const { return EngineBuilder(*setup_.engine).server_loss(); }

  // Chosen by the first kept device even when its stream then fails.
  std::uint32_t choose_rate(const KeptDevice& kept) {
    if (!rate_) rate_ = kept.config.rate;
    return *rate_;
  }

  AudioHost& host_;
  EngineSetup& setup_;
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
Result<EngineSetup> set_up_engine(const Preset& preset, AudioHost& host) {
  // Checked before anything is opened; the resamplers and the DSP need a sane rate.
  if (auto rate = check_sample_rate(preset.sample_rate); !rate) return rate.failure();

  EngineSetup setup;
  setup.engine = std::make_unique<Engine>();
  setup.mixer_wake = std::make_shared<MixerWake>();
  EngineBuilder engine(*setup.engine);
  engine.set_mixer_wake(setup.mixer_wake);

  StartListing listing(host);
  auto captures = keep_devices(listing, Direction::Capture, preset.inputs, engine);
  if (!captures) return captures.failure();
  auto playbacks = keep_devices(listing, Direction::Playback, preset.outputs, engine);
  if (!playbacks) return playbacks.failure();

  DeviceOpener opener(host, setup, preset.sample_rate);
  for (const KeptDevice& kept : playbacks.value()) opener.open_playback(kept);
  for (const KeptDevice& kept : captures.value()) opener.open_capture(kept);
  // Before the mixer starts: a strip whose stream began late would be taken for stalled.
  engine.wait_until_streams_flow();
  engine.set_rate(opener.engine_rate());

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
  MixerWork work{std::move(mix), engine.running(), engine.rate(), std::move(setup.mixer_io), setup.mixer_wake};
  auto thread = start_mixer_thread(std::move(work));
  if (!thread) return thread.failure();
  engine.keep_thread(std::move(thread).value());
  return std::move(setup.engine);
}

Result<std::unique_ptr<Engine>> start_engine(const Preset& preset, std::shared_ptr<SharedMix> mix,
                                             AudioHost& host) {
  auto setup = set_up_engine(preset, host);
  if (!setup) return setup.failure();
  return start_mixer(std::move(setup).value(), std::move(mix));
}

}  // namespace vindle_io
