// Endpoints on the sound server: playback endpoints are its sinks, recording endpoints its
// sources, a sink's monitor among them as the device list shows it (In 1 may record from one, and
// the server may have one as its default) but not the monitor of one of the program's cables,
// whose recording end is its own source; an endpoint's id is the device's name and its
// friendly name the description, numbered where two devices share one (as the audio host
// names them). The server keeps one default per flow, which stands for all
// three roles.

#include "linux_system_audio.hpp"
#include "pulse_link.hpp"
#include "pulse_queries.hpp"
#include "vindle_io/device_names.hpp"

namespace vindle::linux_platform {

namespace {

using vindle_core::Result;
using pulse::Connection;

Result<std::vector<pulse::DeviceEntry>> list_devices(Connection& connection, DataFlow flow) {
  return flow == DataFlow::Playback ? pulse::list_sinks(connection) : pulse::list_sources(connection);
}

bool is_endpoint(const pulse::DeviceEntry& device) { return device.active && !(device.monitor && !device.cable.empty()); }

class PulseDefaultSetter final : public DefaultEndpointSetter {
 public:
  explicit PulseDefaultSetter(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  Result<void> set_default(DataFlow flow, const std::string& id, DeviceRole) override {
    Connection::Lock hold(*connection_);
    return pulse::request(*connection_, [&](pa_context_success_cb_t done, void* userdata) {
      return flow == DataFlow::Playback ? pa_context_set_default_sink(connection_->context(), id.c_str(), done, userdata)
                                        : pa_context_set_default_source(connection_->context(), id.c_str(), done, userdata);
    });
  }

 private:
  std::shared_ptr<Connection> connection_;
};

class PulseEndpoints final : public AudioEndpoints {
 public:
  explicit PulseEndpoints(std::shared_ptr<PulseLink> link) : link_(std::move(link)) {}

  Result<std::vector<Endpoint>> list_endpoints(DataFlow flow) override {
    auto connection = link_->connection();
    if (!connection) return connection.failure();
    Connection::Lock hold(*connection.value());
    auto devices = list_devices(*connection.value(), flow);
    if (!devices) return devices.failure();
    // Named among the devices the audio host lists too (monitors included), so that both agree.
    std::vector<pulse::DeviceEntry> active;
    std::vector<vindle_io::DescribedDevice> described;
    for (pulse::DeviceEntry& device : devices.value()) {
      if (!device.active) continue;
      described.push_back({device.name, device.description});
      active.push_back(std::move(device));
    }
    auto names = vindle_io::process_device_names().name(
        flow == DataFlow::Playback ? vindle_io::Direction::Playback : vindle_io::Direction::Capture, described);
    std::vector<Endpoint> endpoints;
    for (std::size_t i = 0; i < active.size(); ++i) {
      if (is_endpoint(active[i])) endpoints.push_back({active[i].name, std::move(names[i]), active[i].topology});
    }
    return endpoints;
  }

  std::optional<std::string> default_endpoint(DataFlow flow, DeviceRole) override {
    auto connection = link_->connection();
    if (!connection) return std::nullopt;
    Connection::Lock hold(*connection.value());
    const auto defaults = pulse::server_defaults(*connection.value());
    if (!defaults) return std::nullopt;
    const std::string& name = flow == DataFlow::Playback ? defaults.value().sink : defaults.value().source;
    const auto devices = list_devices(*connection.value(), flow);
    if (!devices) return std::nullopt;
    for (const pulse::DeviceEntry& device : devices.value()) {
      if (device.name == name && is_endpoint(device)) return name;
    }
    return std::nullopt;
  }

  Result<std::unique_ptr<DefaultEndpointSetter>> open_default_setter() override {
    auto connection = link_->connection();
    if (!connection) return connection.failure();
    return std::unique_ptr<DefaultEndpointSetter>(std::make_unique<PulseDefaultSetter>(std::move(connection).value()));
  }

 private:
  std::shared_ptr<PulseLink> link_;
};

}  // namespace

std::unique_ptr<AudioEndpoints> make_pulse_endpoints(std::shared_ptr<PulseLink> link) {
  return std::make_unique<PulseEndpoints>(std::move(link));
}

}  // namespace vindle::linux_platform
