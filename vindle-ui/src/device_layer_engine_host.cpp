/*
 * Implements the engine host on top of a shared audio host. Listing devices asks that host, while
 * pairing cables and assigning them to a preset work from the lists, pairs and preset the caller
 * passes in. A port scan hands its findings back as JSON text. Starting an engine fails with a
 * fixed sentence, whatever mix and preset are given.
 */
#include <utility>

#include "vindle_io/net/vban_scan.hpp"
#include "vindle_ui/engine_host.hpp"
#include "vindle_ui/platform/platform.hpp"

namespace vindle_ui {

std::string engine_not_built() { return not_built("the audio engine"); }

namespace {

// The device layer and the VBAN port scan over the platform's audio host; starting an engine
// waits for the engine library.
class DeviceLayerEngineHost final : public EngineHost {
 public:
  explicit DeviceLayerEngineHost(std::shared_ptr<vindle_io::AudioHost> host) : host_(std::move(host)) {}

  vindle_core::Result<std::unique_ptr<RunningEngine>> start_engine(std::shared_ptr<vindle_io::SharedMix>,
                                                                   const vindle_core::Preset&) override {
    // Callers get a failure here, never a success holding a null engine.
    return vindle_core::fail(engine_not_built());
  }
  vindle_core::Result<DeviceLists> list_devices() override { return vindle_io::list_devices(*host_); }
  std::vector<DevicePair> cable_pairs(const DeviceLists& lists) override { return vindle_io::cable_pairs(lists); }
  std::size_t auto_assign(vindle_core::Preset& preset, const std::vector<DevicePair>& pairs) override {
    return vindle_io::auto_assign(preset, pairs);
  }
  vindle_core::Result<std::string> scan_vban_port(const IpAddress& address, std::uint16_t port,
                                                  std::chrono::milliseconds listen) override {
    auto heard = vindle_io::scan_vban_port(address, port, listen);
    // The failure has to leave before value() is read, which holds a result only after a
    // successful scan.
    if (!heard) return heard.failure();
    return vindle_core::to_json_text(heard.value());
  }

 private:
  // Shared ownership keeps the audio host alive for as long as this object may list devices.
  std::shared_ptr<vindle_io::AudioHost> host_;
};

}  // namespace

std::unique_ptr<EngineHost> make_engine_host(std::shared_ptr<vindle_io::AudioHost> host) {
  return std::make_unique<DeviceLayerEngineHost>(std::move(host));
}

}  // namespace vindle_ui
