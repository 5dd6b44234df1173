// An engine that lost its sound server says so, and starts again by itself from the same preset
// once the server lists its devices again; a device that fails alone is only reported.

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "fake_device.hpp"
#include "vindle_io/audio_host/test_host.hpp"
#include "vindle_io/recovering_engine.hpp"

using namespace vindle_io;
using vindle_test::eventually;
using vindle_test::fake;

namespace {

struct Recovery : ::testing::Test {
  void SetUp() override {
    host->add_device(fake(Direction::Capture, "Mic"));
    host->add_device(fake(Direction::Playback, "Speakers"));
    preset.inputs[0] = "Mic";
    preset.outputs[0] = "Speakers";
    preset.sample_rate = 44100;
    auto started = RecoveringEngine::start(preset, new_shared_mix(preset.graph), host);
    ASSERT_TRUE(started) << started.error();
    engine = std::move(started).value();
  }

  EngineStatus status() const { return engine->status(std::nullopt, "pc", Instant{}); }
  std::size_t streams_built() const { return host->streams().size(); }

  std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
  vindle_core::Preset preset;
  std::unique_ptr<RecoveringEngine> engine;
};

}  // namespace

TEST_F(Recovery, ALostServerIsReportedUntilItIsBackAndTheSessionStartsAgain) {
  ASSERT_EQ(status().error, std::nullopt);
  const auto first_mic = host->stream_on("Mic");
  const auto first_speakers = host->stream_on("Speakers");

  // The server goes: every stream fails with it, and it does not answer for a while.
  host->fail_enumeration("Connection refused");
  first_mic->fail("stream failed: Connection terminated", true);
  first_speakers->fail("stream failed: Connection terminated", true);
  ASSERT_TRUE(eventually([&] { return status().error.has_value(); }));
  EngineStatus lost = status();
  EXPECT_TRUE(lost.running);
  EXPECT_EQ(lost.rate, 44100u);
  EXPECT_EQ(*lost.error,
            "Audio stopped: the sound server went away (stream failed: Connection terminated). It starts again when the "
            "server is back.");
  EXPECT_EQ(streams_built(), 2u);

  // Back, without the microphone yet: the engine waits for the devices it had.
  host->remove_device("Mic");
  host->fail_enumeration(std::nullopt);
  host->add_device(fake(Direction::Capture, "Mic"));
  ASSERT_TRUE(eventually([&] { return !status().error; })) << *status().error;
  EngineStatus again = status();
  EXPECT_TRUE(again.running);
  EXPECT_EQ(again.rate, 44100u);  // the same preset
  EXPECT_EQ(streams_built(), 4u);
  EXPECT_TRUE(first_mic->released());
  EXPECT_TRUE(first_speakers->released());
  EXPECT_EQ(host->stream_on("Speakers")->spec().name, "Auravindle A1");
  EXPECT_EQ(host->stream_on("Speakers")->spec().node, "auravindle_a1");
  EXPECT_EQ(host->stream_on("Mic")->spec().name, "Auravindle In 1 (Mic)");
  EXPECT_EQ(host->stream_on("Mic")->spec().node, "auravindle_in_1");

  // And again, for the new engine.
  host->stream_on("Mic")->fail("stream failed: Connection terminated", true);
  ASSERT_TRUE(eventually([&] { return streams_built() == 6u && !status().error; }));
}

TEST(ServerLossReport, OnlyALostServerIsToldAndOnlyTheFirstReason) {
  auto loss = std::make_shared<ServerLoss>();
  int told = 0;
  loss->listen([&] { ++told; });
  // A device that fails alone is only reported: the rest of the engine plays on.
  output_error_callback(loss)(StreamFailure{"stream failed: device removed or disabled (Entity killed)", false});
  EXPECT_EQ(loss->reason(), std::nullopt);
  input_error_callback(loss)(StreamFailure{"stream failed: Connection terminated", true});
  output_error_callback(loss)(StreamFailure{"stream failed: something else", true});
  EXPECT_EQ(loss->reason(), "stream failed: Connection terminated");
  EXPECT_EQ(told, 1);
  // A listener that comes after the loss is told at once.
  loss->listen([&] { ++told; });
  EXPECT_EQ(told, 2);
}

TEST_F(Recovery, EndsWhileTheServerIsStillAway) {
  host->fail_enumeration("Connection refused");
  host->stream_on("Speakers")->fail("stream failed: Connection terminated", true);
  ASSERT_TRUE(eventually([&] { return status().error.has_value(); }));
  const auto speakers = host->stream_on("Speakers");
  engine.reset();
  EXPECT_TRUE(speakers->released());
  EXPECT_EQ(streams_built(), 2u);
}
