// Engines started and released many times over leave nothing behind. This runs in a program of
// its own under LeakSanitizer, which fails it at its end on any block no longer reachable: the
// page starts the engine again on every change of a device, a stream or the rate.

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "fake_device.hpp"
#include "vindle_io/audio_host/test_host.hpp"
#include "vindle_io/recovering_engine.hpp"

using namespace vindle_io;
using vindle_test::eventually;
using vindle_test::fake;

TEST(EngineLeaks, ManyStartsOfAWatchedEngineLeaveNothingBehind) {
  auto host = std::make_shared<TestHost>();
  host->add_device(fake(Direction::Capture, "Mic"));
  host->add_device(fake(Direction::Playback, "Speakers"));
  vindle_core::Preset preset;
  preset.inputs[0] = "Mic";
  preset.outputs[0] = "Speakers";
  auto mix = new_shared_mix(preset.graph);
  for (int start = 0; start < 200; ++start) {
    auto started = RecoveringEngine::start(preset, mix, host);
    ASSERT_TRUE(started) << started.error();
    // Now and then a device fails and is opened again meanwhile, or the server goes.
    const RecoveringEngine& engine = *started.value();
    if (start % 50 == 1) {
      const std::size_t built = host->streams().size();
      host->stream_on("Speakers")->fail("stream failed: device removed or disabled (Entity killed)");
      ASSERT_TRUE(eventually([&] { return host->streams().size() == built + 1; }));
    } else if (start % 50 == 2) {
      host->stream_on("Mic")->fail("stream failed: Connection terminated", true);
      ASSERT_TRUE(eventually([&] { return engine.status(std::nullopt, "pc", Instant{}).error.has_value(); }));
    }
  }
}
