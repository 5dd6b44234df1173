// The program's cables on the sound server: a null sink (the playback end) and a remapped copy
// of its monitor (the recording end), both marked with the cable's number. The server cannot
// relabel a sink, so a new name means loading both again under the same names, with the
// streams and defaults they had put back.

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "cable_restart_file.hpp"
#include "linux_system_audio.hpp"
#include "made_cables.hpp"
#include "pulse_cable_args.hpp"
#include "pulse_link.hpp"
#include "pulse_queries.hpp"
#include "vindle_core/unicode_text.hpp"
#include "xdg_files.hpp"

namespace vindle::linux_platform {

namespace {

using namespace std::chrono_literals;
using pulse::Connection;
using vindle_core::fail;
using vindle_core::Result;

// Sessions saved before a cable's instance id was its playback end's name name it so.
constexpr std::string_view OLD_INSTANCE_PREFIX = "ROOT\\MEDIA\\";
constexpr std::string_view LAST_NUMBER_FILE = "last-cable-number";
constexpr std::string_view MADE_CABLES_FILE = "made-cables";
// A module's devices come and go a moment after the server answered its load or unload.
constexpr auto SETTLE_CHECK = 5ms;
constexpr int SETTLE_CHECKS = 400;

// One cable as the server shows it.
struct ServerCable {
  std::string number;
  std::optional<pulse::DeviceEntry> sink;
  std::optional<pulse::DeviceEntry> source;
};

Result<std::vector<ServerCable>> server_cables(Connection& connection) {
  Connection::Lock hold(connection);
  auto sinks = pulse::list_sinks(connection);
  if (!sinks) return sinks.failure();
  auto sources = pulse::list_sources(connection);
  if (!sources) return sources.failure();
  std::vector<ServerCable> cables;
  const auto cable_of = [&](const std::string& number) -> ServerCable& {
    auto found = std::find_if(cables.begin(), cables.end(), [&](const ServerCable& c) { return c.number == number; });
    if (found != cables.end()) return *found;
    return cables.emplace_back(ServerCable{number, std::nullopt, std::nullopt});
  };
  for (auto& sink : sinks.value()) {
    if (!sink.cable.empty()) cable_of(sink.cable).sink = std::move(sink);
  }
  for (auto& source : sources.value()) {
    if (!source.cable.empty() && !source.monitor) cable_of(source.cable).source = std::move(source);
  }
  std::sort(cables.begin(), cables.end(), [](const ServerCable& a, const ServerCable& b) { return a.number < b.number; });
  return cables;
}

std::vector<std::string> numbers_of(const std::vector<ServerCable>& cables) {
  std::vector<std::string> numbers;
  for (const ServerCable& cable : cables) numbers.push_back(cable.number);
  return numbers;
}

// The number of a new cable: never one given before on this user's servers (the last one is kept
// in the settings folder). The server remembers programs' devices by the cable's name, so a new
// cable under a removed one's name would take over the programs once sent to that one.
std::string new_number(const std::vector<ServerCable>& cables, SettingsFiles& settings) {
  std::string number = next_cable_number(settings.read(LAST_NUMBER_FILE).value_or(""), numbers_of(cables));
  if (auto kept = settings.write(LAST_NUMBER_FILE, number + "\n"); !kept) {
    std::fprintf(stderr, "the cable number %s was not kept: %s\n", number.c_str(), kept.error().c_str());
  }
  return number;
}

Result<void> unload_module(Connection& connection, std::uint32_t module) {
  Connection::Lock hold(connection);
  return pulse::request(connection, [&](pa_context_success_cb_t done, void* userdata) {
    return pa_context_unload_module(connection.context(), module, done, userdata);
  });
}

Result<void> unload_modules(Connection& connection, const std::vector<std::uint32_t>& modules) {
  for (std::uint32_t module : modules) {
    if (module == PA_INVALID_INDEX) continue;
    if (auto unloaded = unload_module(connection, module); !unloaded) return unloaded;
  }
  return {};
}

// Waits until the cable with this number shows both ends (present) or neither (!present): the
// server adds and removes devices a moment after it answered the module's load or unload.
Result<std::optional<ServerCable>> settled_cable(Connection& connection, const std::string& number, bool present) {
  for (int check = 0;; ++check) {
    auto cables = server_cables(connection);
    if (!cables) return cables.failure();
    const auto found = std::find_if(cables.value().begin(), cables.value().end(),
                                    [&](const ServerCable& c) { return c.number == number; });
    const bool complete = found != cables.value().end() && found->sink && found->source;
    if (present ? complete : found == cables.value().end()) {
      return present ? std::optional(std::move(*found)) : std::nullopt;
    }
    if (check == SETTLE_CHECKS) {
      if (present) return std::optional<ServerCable>();
      return fail(fmt::format("the sound server did not remove the cable {}", number));
    }
    std::this_thread::sleep_for(SETTLE_CHECK);
  }
}

// Unloads the cable's modules (recording end first: it reads the playback end's monitor) and
// waits until their devices are gone, so their names are free again.
Result<void> unload_cable(Connection& connection, const ServerCable& cable) {
  const auto module_of = [](const std::optional<pulse::DeviceEntry>& device) {
    return device ? device->owner_module : PA_INVALID_INDEX;
  };
  if (auto unloaded = unload_modules(connection, {module_of(cable.source), module_of(cable.sink)}); !unloaded) {
    return unloaded;
  }
  auto gone = settled_cable(connection, cable.number, false);
  if (!gone) return gone.failure();
  return {};
}

std::string description_of(const std::optional<pulse::DeviceEntry>& device) {
  return device && device->description ? *device->description : std::string();
}

// Loads both ends with their descriptions and checks that the server shows them so; else
// neither stays.
Result<void> load_cable(Connection& connection, const std::string& number, const std::string& device_name) {
  // Each end says what programs do with it, in the words of the program's own pages.
  const std::string sink_description = fmt::format("Play into ({})", device_name);
  const std::string source_description = fmt::format("Record from ({})", device_name);
  const std::string unnamed = fmt::format("the sound server could not name the cable {}", device_name);
  const auto sink_arguments = null_sink_arguments(number, sink_description);
  const auto source_arguments = remap_source_arguments(number, source_description);
  if (!sink_arguments || !source_arguments) return fail(unnamed);
  std::vector<std::uint32_t> modules;
  {
    Connection::Lock hold(connection);
    auto sink = pulse::load_module(connection, std::string(NULL_SINK_MODULE), *sink_arguments);
    if (!sink) return sink.failure();
    modules.push_back(sink.value());
    auto source = pulse::load_module(connection, std::string(REMAP_SOURCE_MODULE), *source_arguments);
    if (source) modules.insert(modules.begin(), source.value());
    if (!source) {
      (void)pulse::request(connection, [&](pa_context_success_cb_t done, void* userdata) {
        return pa_context_unload_module(connection.context(), sink.value(), done, userdata);
      });
      return source.failure();
    }
  }
  auto cable = settled_cable(connection, number, true);
  if (!cable) return cable.failure();
  if (!cable.value() || description_of(cable.value()->sink) != sink_description ||
      description_of(cable.value()->source) != source_description) {
    (void)unload_modules(connection, modules);
    (void)settled_cable(connection, number, false);
    return fail(unnamed);
  }
  return {};
}

// The cable number of an instance id (the playback end's name, or the older form); none when
// the id names no cable of ours.
std::optional<std::string> number_of(std::string_view instance) {
  const std::string lower = vindle_core::lower_case(instance);
  const std::string playback_end = cable_sink_name("");
  if (lower.starts_with(playback_end)) return vindle_core::upper_case(lower.substr(playback_end.size()));
  const std::string upper = vindle_core::upper_case(instance);
  if (upper.starts_with(OLD_INSTANCE_PREFIX)) return upper.substr(OLD_INSTANCE_PREFIX.size());
  return std::nullopt;
}

// The cable's streams and the server's defaults before the cable was loaded again (the new
// sink may take the default, and the cable's own ends keep their names).
struct CableUsers {
  std::vector<std::uint32_t> playing;
  std::vector<std::uint32_t> recording;
  std::string default_sink;
  std::string default_source;
};

Result<CableUsers> users_of(Connection& connection, const ServerCable& cable) {
  Connection::Lock hold(connection);
  CableUsers users;
  auto inputs = pulse::list_sink_inputs(connection);
  if (!inputs) return inputs.failure();
  auto outputs = pulse::list_source_outputs(connection);
  if (!outputs) return outputs.failure();
  auto defaults = pulse::server_defaults(connection);
  if (!defaults) return defaults.failure();
  for (const auto& input : inputs.value()) {
    if (cable.sink && input.sink == cable.sink->index) users.playing.push_back(input.index);
  }
  for (const auto& output : outputs.value()) {
    if (cable.source && output.source == cable.source->index) users.recording.push_back(output.index);
  }
  users.default_sink = defaults.value().sink;
  users.default_source = defaults.value().source;
  return users;
}

// Puts the defaults where they were and the streams back on the cable's new ends; a stream that
// ended meanwhile is skipped.
void give_back(Connection& connection, const std::string& number, const CableUsers& users) {
  Connection::Lock hold(connection);
  const std::string sink = cable_sink_name(number);
  const std::string source = cable_source_name(number);
  pa_context* context = connection.context();
  // Defaults first: streams that follow the default move with it, and are then put back.
  if (!users.default_sink.empty()) {
    (void)pulse::request(connection, [&](pa_context_success_cb_t done, void* userdata) {
      return pa_context_set_default_sink(context, users.default_sink.c_str(), done, userdata);
    });
  }
  if (!users.default_source.empty()) {
    (void)pulse::request(connection, [&](pa_context_success_cb_t done, void* userdata) {
      return pa_context_set_default_source(context, users.default_source.c_str(), done, userdata);
    });
  }
  for (std::uint32_t input : users.playing) {
    (void)pulse::request(connection, [&](pa_context_success_cb_t done, void* userdata) {
      return pa_context_move_sink_input_by_name(context, input, sink.c_str(), done, userdata);
    });
  }
  for (std::uint32_t output : users.recording) {
    (void)pulse::request(connection, [&](pa_context_success_cb_t done, void* userdata) {
      return pa_context_move_source_output_by_name(context, output, source.c_str(), done, userdata);
    });
  }
}

std::vector<KeptCable> kept_cables(const std::vector<ServerCable>& cables) {
  std::vector<KeptCable> kept;
  for (const ServerCable& cable : cables) {
    if (cable.sink && cable.source) kept.push_back({cable.number, description_of(cable.sink), description_of(cable.source)});
  }
  return kept;
}

class PulseCableDevices final : public CableDeviceStore {
 public:
  explicit PulseCableDevices(std::shared_ptr<PulseLink> link)
      : link_(std::move(link)), settings_(make_xdg_settings_files()) {}

  DeviceCreation create_device(const std::string& friendly_name) override {
    auto connection = link_->connection();
    if (!connection) return {{}, connection.error()};
    auto cables = server_cables(*connection.value());
    if (!cables) return {{}, cables.error()};
    std::vector<MadeCable> made = made_cables();
    const auto again = number_to_make_again(made, friendly_name, numbers_of(cables.value()));
    const std::string number = again ? *again : new_number(cables.value(), *settings_);
    if (auto loaded = load_cable(*connection.value(), number, friendly_name); !loaded) return {{}, loaded.error()};
    note_made_cable(made, number, friendly_name);
    keep_made_cables(made);
    note_change(*connection.value());
    return {cable_sink_name(number), {}};
  }

  Result<void> set_device_name(const std::string& instance, const std::string& friendly_name) override {
    auto found = find(instance);
    if (!found) return found.failure();
    auto& [connection, cable] = found.value();
    auto users = users_of(*connection, cable);
    if (!users) return users.failure();
    if (auto unloaded = unload_cable(*connection, cable); !unloaded) return unloaded;
    auto loaded = load_cable(*connection, cable.number, friendly_name);
    if (loaded) {
      give_back(*connection, cable.number, users.value());
      std::vector<MadeCable> made = made_cables();
      note_made_cable(made, cable.number, friendly_name);
      keep_made_cables(made);
    }
    note_change(*connection);
    return loaded;
  }

  Result<void> remove_device(const std::string& instance) override {
    auto found = find(instance);
    if (!found) return found.failure();
    auto& [connection, cable] = found.value();
    auto unloaded = unload_cable(*connection, cable);
    if (unloaded) {
      std::vector<MadeCable> made = made_cables();
      // Named apart: clang 14, which builds the fuzz targets, cannot capture a structured binding.
      const auto number = cable.number;
      std::erase_if(made, [number](const MadeCable& entry) { return entry.number == number; });
      keep_made_cables(made);
    }
    note_change(*connection);
    return unloaded;
  }

  Result<void> keep_across_restarts() override {
    auto connection = link_->connection();
    if (!connection) return connection.failure();
    return keep_restart_file(*connection.value());
  }

  Result<void> stop_keeping_across_restarts() override {
    auto home = config_home();
    if (!home) return {};  // with no configuration folder there is no file either
    return CableRestartFile(home.value()).remove();
  }

 private:
  Result<std::pair<std::shared_ptr<Connection>, ServerCable>> find(const std::string& instance) {
    auto connection = link_->connection();
    if (!connection) return connection.failure();
    auto cables = server_cables(*connection.value());
    if (!cables) return cables.failure();
    const auto number = number_of(instance);
    for (ServerCable& cable : cables.value()) {
      if (number && cable.number == *number) return std::pair{connection.value(), std::move(cable)};
    }
    return fail("that cable is no longer on the sound server");
  }

  std::vector<MadeCable> made_cables() { return read_made_cables(settings_->read(MADE_CABLES_FILE).value_or("")); }

  void keep_made_cables(const std::vector<MadeCable>& made) {
    if (auto kept = settings_->write(MADE_CABLES_FILE, made_cables_text(made)); !kept) {
      std::fprintf(stderr, "the list of cables made was not kept: %s\n", kept.error().c_str());
    }
  }

  static Result<SoundServerKind> server_kind(Connection& connection) {
    Connection::Lock hold(connection);
    auto info = pulse::server_defaults(connection);
    if (!info) return info.failure();
    return info.value().server_name.find("PipeWire") != std::string::npos ? SoundServerKind::PipeWire
                                                                           : SoundServerKind::PulseAudio;
  }

  // The restart file with the server's cables as they are now.
  static Result<void> keep_restart_file(Connection& connection) {
    auto home = config_home();
    if (!home) return home.failure();
    auto cables = server_cables(connection);
    if (!cables) return cables.failure();
    auto kind = server_kind(connection);
    if (!kind) return kind.failure();
    return CableRestartFile(home.value()).keep(kind.value(), kept_cables(cables.value()));
  }

  // Every change reaches the restart file, so a cable made once outlasts the server.
  static void note_change(Connection& connection) {
    if (auto kept = keep_restart_file(connection); !kept) std::fprintf(stderr, "%s\n", kept.error().c_str());
  }

  std::shared_ptr<PulseLink> link_;
  std::unique_ptr<SettingsFiles> settings_;
};

}  // namespace

std::unique_ptr<CableDeviceStore> make_pulse_cable_devices(std::shared_ptr<PulseLink> link) {
  return std::make_unique<PulseCableDevices>(std::move(link));
}

}  // namespace vindle::linux_platform
