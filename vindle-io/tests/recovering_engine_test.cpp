// An engine that looks after its devices: one that goes away leaves its slot silent and says so
// while the others play on, and is opened again when a device of its name is back; a lost sound
// server (a stream says so, or the server stops answering after its devices went) is said until
// the server is back, and the engine then starts again from the same preset, awaiting the
// devices that start goes without.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.hpp"
#include "fake_device.hpp"
#include "vindle_io/audio_host/test_host.hpp"
#include "vindle_io/recovering_engine.hpp"

using namespace std::chrono_literals;
using namespace vindle_io;
using vindle_test::eventually;
using vindle_test::fake;

namespace {

const std::string ENTITY_KILLED = "stream failed: device removed or disabled (Entity killed)";
const std::string CONNECTION_LOST = "stream failed: Connection terminated";

// Two microphones and two outputs, each microphone on both outputs.
struct Recovery : ::testing::Test {
  void SetUp() override {
    for (const char* name : {"Mic", "Line"}) host->add_device(fake(Direction::Capture, name));
    for (const char* name : {"Speakers", "Phones"}) host->add_device(fake(Direction::Playback, name));
    preset.inputs[0] = "Mic";
    preset.inputs[1] = "Line";
    preset.outputs[0] = "Speakers";
    preset.outputs[1] = "Phones";
    for (std::size_t s : {0, 1}) preset.graph.strips[s].routes[0] = preset.graph.strips[s].routes[1] = true;
    preset.sample_rate = 44100;
    mix = new_shared_mix(preset.graph);
    auto started = RecoveringEngine::start(preset, mix, host);
    ASSERT_TRUE(started) << started.error();
    engine = std::move(started).value();
  }

  void TearDown() override {
    playing = false;
    if (server.joinable()) server.join();
  }

  // The sound server's part: 10 ms buffers into every microphone and out of every output, on
  // whichever stream is the device's newest, at about real time until the test ends. The level
  // each output played last is kept.
  void play() {
    server = std::thread([this] {
      const std::vector<float> input(2 * 441, 0.25f);
      while (playing) {
        for (const char* name : {"Mic", "Line"}) {
          if (auto stream = host->stream_on(name)) stream->push(input);
        }
        for (std::size_t bus : {0, 1}) {
          auto stream = host->stream_on(bus == 0 ? "Speakers" : "Phones");
          const std::vector<float> output = stream ? stream->pull(441) : std::vector<float>{};
          if (!output.empty()) played[bus] = output.back();
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }

  EngineStatus status() const { return engine->status(std::nullopt, "pc", Instant{}); }
  std::size_t streams_built() const { return host->streams().size(); }
  // The meters once the one asked for reads above 0.1 (the sound is through), or the last taken.
  Meters meters_once(std::size_t peak_index) {
    Meters meters;
    eventually([&] {
      meters = take_meters(*mix);
      const float level = peak_index < 8 ? meters.strips[peak_index] : meters.buses[peak_index - 8];
      return level > 0.1f;
    });
    return meters;
  }

  std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
  vindle_core::Preset preset;
  std::shared_ptr<SharedMix> mix;
  std::unique_ptr<RecoveringEngine> engine;
  std::thread server;
  std::atomic<bool> playing{true};
  std::array<std::atomic<float>, 2> played{};
};

struct GoneDevice {
  const char* name;
  Direction direction;
  std::size_t peak;   // its slot's meter
  std::size_t other;  // the meter of the other slot of its kind
  const char* said;
};

void PrintTo(const GoneDevice& device, std::ostream* out) { *out << device.name; }

struct DeviceGoesAndComesBack : Recovery, ::testing::WithParamInterface<GoneDevice> {};

}  // namespace

TEST_P(DeviceGoesAndComesBack, ItsSlotIsSilentAndSaidUntilADeviceOfItsNameIsBack) {
  const GoneDevice gone = GetParam();
  play();
  ASSERT_TRUE(eventually([&] { return played[0] > 0.4f && played[1] > 0.4f; }));
  const auto first = host->stream_on(gone.name);
  std::vector<std::shared_ptr<TestStream>> others;
  for (const char* name : {"Mic", "Line", "Speakers", "Phones"}) {
    if (name != std::string(gone.name)) others.push_back(host->stream_on(name));
  }

  // Unplugged: the server lists it no more and its stream fails.
  host->remove_device(gone.name);
  first->fail(ENTITY_KILLED);
  // At once, as the stream says so: the mixer, which would wait for the device, is told then.
  EXPECT_TRUE(mix->device_lost[gone.peak].load());
  ASSERT_TRUE(eventually([&] { return !status().warnings.empty(); }));
  EngineStatus away = status();
  EXPECT_EQ(away.warnings, std::vector<std::string>{gone.said});
  EXPECT_EQ(away.error, std::nullopt);
  EXPECT_TRUE(away.running);
  EXPECT_TRUE(first->released());
  // Its meter reads nothing; the other slot of its kind and every other device play on.
  take_meters(*mix);
  Meters meters = meters_once(gone.other);
  EXPECT_GT(gone.other < 8 ? meters.strips[gone.other] : meters.buses[gone.other - 8], 0.1f);
  EXPECT_EQ(gone.peak < 8 ? meters.strips[gone.peak] : meters.buses[gone.peak - 8], 0.0f);
  played[1] = 0.0f;
  EXPECT_TRUE(eventually([&] { return played[1] > 0.2f; }));
  for (const auto& other : others) EXPECT_FALSE(other->released());

  // Back under its name: opened again on its slot, the other streams untouched.
  host->add_device(fake(gone.direction, gone.name));
  ASSERT_TRUE(eventually([&] { return host->stream_on(gone.name) != first && status().warnings.empty(); }))
      << ::testing::PrintToString(status().warnings);
  const auto again = host->stream_on(gone.name);
  EXPECT_TRUE(again->started());
  EXPECT_EQ(again->spec().name, first->spec().name);
  for (const auto& other : others) EXPECT_FALSE(other->released());
  EXPECT_EQ(streams_built(), 5u);
  // And it carries sound again.
  take_meters(*mix);
  meters = meters_once(gone.peak);
  EXPECT_GT(gone.peak < 8 ? meters.strips[gone.peak] : meters.buses[gone.peak - 8], 0.1f);
  played[0] = 0.0f;
  EXPECT_TRUE(eventually([&] { return played[0] > 0.2f; }));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceGoesAndComesBack,
    ::testing::Values(GoneDevice{"Speakers", Direction::Playback, 8, 9,
                                 "Speakers went away (stream failed: device removed or disabled (Entity killed)): A1 "
                                 "is silent until it is back."},
                      GoneDevice{"Mic", Direction::Capture, 0, 1,
                                 "Mic went away (stream failed: device removed or disabled (Entity killed)): In 1 is "
                                 "silent until it is back."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recovery, ALostServerIsReportedUntilItIsBackAndTheSessionStartsAgain) {
  ASSERT_EQ(status().error, std::nullopt);
  const auto first_mic = host->stream_on("Mic");
  const auto first_speakers = host->stream_on("Speakers");

  // The server goes: every stream fails with it, and it does not answer for a while.
  host->fail_enumeration("Connection refused");
  for (const auto& stream : host->streams()) stream->fail(CONNECTION_LOST, true);
  ASSERT_TRUE(eventually([&] { return status().error.has_value(); }));
  EngineStatus lost = status();
  EXPECT_TRUE(lost.running);
  EXPECT_EQ(lost.rate, 44100u);
  EXPECT_EQ(*lost.error,
            "Audio stopped: the sound server went away (stream failed: Connection terminated). It starts again when the "
            "server is back.");
  EXPECT_EQ(lost.warnings, std::vector<std::string>{});
  // Its devices are lost with it: their meters read nothing.
  for (std::size_t i : {0, 1, 8, 9}) EXPECT_TRUE(eventually([&] { return mix->device_lost[i].load(); })) << i;

  // Back, without the microphone yet: the engine waits for the devices it had.
  host->remove_device("Mic");
  host->fail_enumeration(std::nullopt);
  host->add_device(fake(Direction::Capture, "Mic"));
  ASSERT_TRUE(eventually([&] { return !status().error; })) << *status().error;
  EngineStatus again = status();
  EXPECT_TRUE(again.running);
  EXPECT_EQ(again.rate, 44100u);  // the same preset
  EXPECT_EQ(again.warnings, std::vector<std::string>{});
  EXPECT_EQ(streams_built(), 8u);
  EXPECT_TRUE(first_mic->released());
  EXPECT_TRUE(first_speakers->released());
  EXPECT_EQ(host->stream_on("Speakers")->spec().name, "Auravindle A1");
  EXPECT_EQ(host->stream_on("Speakers")->spec().node, "auravindle_a1");
  EXPECT_EQ(host->stream_on("Mic")->spec().name, "Auravindle In 1 (Mic)");
  EXPECT_EQ(host->stream_on("Mic")->spec().node, "auravindle_in_1");
  for (std::size_t i : {0, 1, 8, 9}) EXPECT_FALSE(mix->device_lost[i].load()) << i;

  // And again, for the new engine.
  host->stream_on("Mic")->fail(CONNECTION_LOST, true);
  ASSERT_TRUE(eventually([&] { return streams_built() == 12u && !status().error; }));
}

// The session manager stops its devices before the server: the streams fail as if unplugged, and
// only then does the server stop answering.
TEST_F(Recovery, AServerThatStopsAnsweringAfterItsDevicesWentIsLost) {
  const std::vector<std::string> names{"Mic", "Line", "Speakers", "Phones"};
  for (const std::string& name : names) host->remove_device(name);
  for (const auto& stream : host->streams()) stream->fail(ENTITY_KILLED);
  ASSERT_TRUE(eventually([&] { return status().warnings.size() == 4; }));
  EXPECT_EQ(status().error, std::nullopt);

  host->fail_enumeration("cannot connect to the sound server: Connection refused");
  ASSERT_TRUE(eventually([&] { return status().error.has_value(); }));
  EXPECT_EQ(*status().error,
            "Audio stopped: the sound server went away (cannot connect to the sound server: Connection refused). It "
            "starts again when the server is back.");
  EXPECT_TRUE(status().running);

  // Back with every device: a new engine plays them all, and nothing is away any more.
  for (const std::string& name : names) {
    host->add_device(fake(name == "Mic" || name == "Line" ? Direction::Capture : Direction::Playback, name));
  }
  host->fail_enumeration(std::nullopt);
  ASSERT_TRUE(eventually([&] { return !status().error && status().warnings.empty(); }))
      << status().error.value_or("") << ::testing::PrintToString(status().warnings);
  EXPECT_EQ(streams_built(), 8u);
  for (const std::string& name : names) EXPECT_TRUE(host->stream_on(name)->started()) << name;
}

// A device the engine cannot open when it starts again after the server came back is said as a
// start's warnings are, and opened once it can be.
TEST_F(Recovery, ADeviceSkippedWhenTheEngineStartsAgainIsSaidUntilItOpens) {
  play();
  host->fail_enumeration("Connection refused");
  for (const auto& stream : host->streams()) stream->fail(CONNECTION_LOST, true);
  ASSERT_TRUE(eventually([&] { return status().error.has_value(); }));
  host->remove_device("Mic");
  TestDevice busy = fake(Direction::Capture, "Mic");
  busy.build_error = "cannot open the stream: it is held";
  host->add_device(busy);
  host->fail_enumeration(std::nullopt);

  ASSERT_TRUE(eventually([&] { return !status().error; })) << *status().error;
  EXPECT_EQ(status().warnings, std::vector<std::string>{"Mic was skipped: cannot open the stream: it is held."});
  take_meters(*mix);
  const Meters without = meters_once(1);
  EXPECT_EQ(without.strips[0], 0.0f);
  EXPECT_GT(without.strips[1], 0.1f);

  host->remove_device("Mic");
  host->add_device(fake(Direction::Capture, "Mic"));
  ASSERT_TRUE(eventually([&] { return status().warnings.empty(); })) << ::testing::PrintToString(status().warnings);
  EXPECT_EQ(host->stream_on("Mic")->spec().name, "Auravindle In 1 (Mic)");
  take_meters(*mix);
  EXPECT_GT(meters_once(0).strips[0], 0.1f);
}

TEST_F(Recovery, EndsWhileTheServerIsStillAway) {
  host->fail_enumeration("Connection refused");
  host->stream_on("Speakers")->fail(CONNECTION_LOST, true);
  ASSERT_TRUE(eventually([&] { return status().error.has_value(); }));
  const auto speakers = host->stream_on("Speakers");
  engine.reset();
  EXPECT_TRUE(speakers->released());
  EXPECT_EQ(streams_built(), 4u);
  // The next engine's meters read again.
  for (std::size_t i : {0, 1, 8, 9}) EXPECT_FALSE(mix->device_lost[i].load()) << i;
}

TEST(StreamFailureReports, EachIsKeptInOrderAndToldUntilTheListenerStops) {
  auto failures = std::make_shared<StreamFailures>();
  output_error_callback(failures, 2)(StreamFailure{ENTITY_KILLED, false});
  // A listener that comes after a report is told at once, then once per report.
  int told = 0;
  failures->listen([&](const StreamFailures::Failed&) { ++told; });
  EXPECT_EQ(told, 1);
  input_error_callback(failures, 5)(StreamFailure{CONNECTION_LOST, true});
  EXPECT_EQ(told, 2);
  const auto taken = failures->take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].device, 2u);
  EXPECT_EQ(taken[0].failure.description, ENTITY_KILLED);
  EXPECT_FALSE(taken[0].failure.server_lost);
  EXPECT_EQ(taken[1].device, 5u);
  EXPECT_TRUE(taken[1].failure.server_lost);
  EXPECT_TRUE(failures->take().empty());

  failures->stop_listening();
  output_error_callback(failures, 0)(StreamFailure{ENTITY_KILLED, false});
  EXPECT_EQ(told, 2);
  EXPECT_EQ(failures->take().size(), 1u);
}
