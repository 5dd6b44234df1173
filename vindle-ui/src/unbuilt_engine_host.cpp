/*
 * Provides an EngineHost for a program without an audio engine. Starting the engine, listing
 * devices and scanning a VBAN port all fail with the one sentence from engine_not_built, so
 * callers show the same reason everywhere. The pairing calls can't report an error, so they answer
 * with no pairs and zero assignments, and the preset passed in stays untouched.
 */
#include "vindle_ui/engine_host.hpp"

#include "vindle_ui/platform/platform.hpp"

namespace vindle_ui {

std::string engine_not_built() { return not_built("the audio engine"); }

namespace {

// Every call fails before a device list or engine exists, so nothing below them is reached.
class UnbuiltEngineHost final : public EngineHost {
 public:
  vindle_core::Result<std::unique_ptr<RunningEngine>> start_engine(std::shared_ptr<vindle_io::SharedMix>,
                                                                   const vindle_core::Preset&) override {
    return vindle_core::fail(engine_not_built());
  }
  vindle_core::Result<DeviceLists> list_devices() override { return vindle_core::fail(engine_not_built()); }
  std::vector<DevicePair> cable_pairs(const DeviceLists&) override { return {}; }
  std::size_t auto_assign(vindle_core::Preset&, const std::vector<DevicePair>&) override { return 0; }
  vindle_core::Result<std::string> scan_vban_port(const IpAddress&, std::uint16_t, std::chrono::milliseconds) override {
    return vindle_core::fail(engine_not_built());
  }
};

}  // namespace

std::unique_ptr<EngineHost> make_unbuilt_engine_host() { return std::make_unique<UnbuiltEngineHost>(); }

}  // namespace vindle_ui
