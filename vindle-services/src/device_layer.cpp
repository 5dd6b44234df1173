/*
 * Puts the vindle_io functions behind the DeviceLayer interface, so callers hold only interface
 * types. make_device_layer wraps the audio host in a layer; start_engine hands that host to a
 * RecoveringEngine and returns the started engine as a RunningEngine. The host is shared between
 * them, while each engine has a single owner. Device listing goes through the host too, but
 * pairing, assignment and the port scan work from their arguments alone.
 */
#include <utility>

#include "vindle_io/engine_status.hpp"
#include "vindle_io/recovering_engine.hpp"
#include "vindle_io/net/vban_scan.hpp"
#include "vindle_services/device_layer.hpp"
#include "vindle_services/platform.hpp"

namespace vindle {

namespace {

// The engine in the App's slot, started again by itself after the sound server came back;
// releasing it stops the engine and joins its threads.
class EngineInSlot final : public RunningEngine {
 public:
  explicit EngineInSlot(std::unique_ptr<vindle_io::RecoveringEngine> engine) : engine_(std::move(engine)) {}

  std::vector<std::string> warnings() const override { return engine_->warnings(); }
  vindle_io::EngineStatus status(std::optional<std::string> local_ip, std::string host_name) const override {
    // The steady clock is read at each call, so the status is taken as of the moment of asking.
    return engine_->status(std::move(local_ip), std::move(host_name), vindle_io::steady_clock().now());
  }

 private:
  std::unique_ptr<vindle_io::RecoveringEngine> engine_;
};

// The engine, the device layer and the VBAN port scan over the platform's audio host.
class AudioHostDeviceLayer final : public DeviceLayer {
 public:
  explicit AudioHostDeviceLayer(std::shared_ptr<vindle_io::AudioHost> host) : host_(std::move(host)) {}

  vindle_core::Result<std::unique_ptr<RunningEngine>> start_engine(std::shared_ptr<vindle_io::SharedMix> shared,
                                                                   const vindle_core::Preset& preset) override {
    // host_ is passed without a move, so the layer keeps its share and can list devices or start
    // another engine later.
    auto engine = vindle_io::RecoveringEngine::start(preset, std::move(shared), host_);
    if (!engine) return engine.failure();
    // The pointer is converted to the interface type here, so the Result receives exactly the
    // value type it holds.
    return std::unique_ptr<RunningEngine>(std::make_unique<EngineInSlot>(std::move(engine).value()));
  }
  vindle_core::Result<DeviceLists> list_devices() override { return vindle_io::list_devices(*host_); }
  std::vector<DevicePair> cable_pairs(const DeviceLists& lists) override { return vindle_io::cable_pairs(lists); }
  std::size_t auto_assign(vindle_core::Preset& preset, const std::vector<DevicePair>& pairs) override {
    return vindle_io::auto_assign(preset, pairs);
  }
  vindle_core::Result<std::vector<vindle_io::HeardStream>> scan_vban_port(
      const IpAddress& address, std::uint16_t port, std::chrono::milliseconds listen) override {
    return vindle_io::scan_vban_port(address, port, listen);
  }

 private:
  std::shared_ptr<vindle_io::AudioHost> host_;
};

}  // namespace

std::unique_ptr<DeviceLayer> make_device_layer(std::shared_ptr<vindle_io::AudioHost> host) {
  return std::make_unique<AudioHostDeviceLayer>(std::move(host));
}

}  // namespace vindle
