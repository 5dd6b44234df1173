// Starting and stopping engines on fake devices: warnings and failures in their order, the rate,
// which streams correct drift, the mixer's bus targets, the order streams are opened in, and
// that a failed start or a stop leaves no thread running and no port bound.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_device.hpp"
#include "net/udp_test_peer.hpp"
#include "thread_census.hpp"
#include "vindle_io/audio_host/test_host.hpp"
#include "vindle_io/engine.hpp"
#include "vindle_io/engine_status.hpp"
#include "vindle_io/resampler.hpp"

using namespace std::chrono_literals;
using namespace vindle_io;
using vindle_test::fake;
using vindle_core::Preset;

namespace {

TestDevice fake_out(const std::string& name, std::uint32_t rate = 48000) {
  return fake(Direction::Playback, name, rate);
}
TestDevice fake_in(const std::string& name, std::uint32_t rate = 48000) { return fake(Direction::Capture, name, rate); }

vindle_core::VbanIn incoming(std::uint64_t strip, std::uint16_t port = vindle_core::VBAN_DEFAULT_PORT) {
  vindle_core::VbanIn entry;
  entry.strip = strip;
  entry.port = port;
  return entry;
}
template <class Change>
vindle_core::VbanOut outgoing(Change change) {
  vindle_core::VbanOut entry;
  change(entry);
  return entry;
}

bool port_is_free(std::uint16_t port) { return UdpSocket::bind({IpAddress::unspecified_v4(), port}).ok(); }

// Whether an equal-rate stream corrects drift, from how many frames it moves in one callback:
// without correction its step is exactly 1. A playback stream pulls 4000 frames from a bus ring
// well above its target (a corrected step reads faster); a capture stream pushes 20000 frames
// into its empty strip ring (a corrected step writes more).
bool playback_drifts(TestStream& device, RingProducer bus) {
  // Long enough for the correction, which rises a little every frame, to read ahead by frames.
  const std::vector<float> frames(4 * 16000, 0.1f);
  bus.write(frames.data(), frames.size());
  device.pull(15000);
  const std::size_t consumed = 16000 - bus.fill() / 4;
  EXPECT_TRUE(consumed == 14999 || consumed == 15001) << consumed;  // the first pull reads one frame less
  return consumed > 14999;
}
bool capture_drifts(TestStream& device, const RingConsumer& strip) {
  const std::size_t before = strip.fill() / 2;
  device.push(std::vector<float>(2 * 20000, 0.1f));
  const std::size_t written = strip.fill() / 2 - before;
  EXPECT_TRUE(written >= 20000 && written <= 20003) << written;
  return written > 20000;
}

EngineSetup set_up(const Preset& preset, AudioHost& host) {
  auto setup = set_up_engine(preset, host);
  EXPECT_TRUE(setup.ok()) << setup.error();
  return setup.ok() ? std::move(setup).value() : EngineSetup{};
}

}  // namespace

TEST(StartEngine, APresetWithoutDevicesOrStreamsRunsOnlyTheMixer) {
  const auto census = vindle_test::thread_ids();
  TestHost host;
  auto mix = new_shared_mix(vindle_core::Graph{});
  for (const auto& [asked, rate] : {std::pair{0u, 48000u}, {44100u, 44100u}, {8000u, 8000u}, {192000u, 192000u}}) {
    Preset preset;
    preset.sample_rate = asked;
    auto engine = start_engine(preset, mix, host);
    ASSERT_TRUE(engine.ok()) << engine.error();
    EXPECT_EQ(engine.value()->rate(), rate);
    EXPECT_TRUE(engine.value()->warnings().empty());
    EXPECT_EQ(engine.value()->stream_count(), 0u);
    EXPECT_EQ(engine.value()->thread_count(), 1u);
    EXPECT_EQ(vindle_test::threads_since(census, 1), 1u);  // the mixer
  }
  EXPECT_EQ(vindle_test::threads_since(census, 0), 0u);
}

TEST(StartEngine, WarningsComeInTheOrderOfTheStart) {
  TestHost host;
  host.add_device(fake_in("Mic"));
  TestDevice old_mic = fake_in("Old Mic");
  old_mic.config = StreamConfig{2, 48000, "I16"};
  host.add_device(old_mic);
  TestDevice busy_mic = fake_in("Busy Mic");
  busy_mic.build_error = "cannot open the stream (0x8889000A)";
  host.add_device(busy_mic);
  TestDevice no_config = fake_in("Odd Mic");
  no_config.config = vindle_core::fail("no default configuration");
  host.add_device(no_config);
  host.add_device(fake(Direction::Capture, "Zero Channels", 48000, 0));
  TestDevice broken = fake_out("Broken", 32000);
  broken.start_error = "cannot start the stream (-2004287484)";
  host.add_device(broken);
  host.add_device(fake_out("Speakers", 44100));
  host.add_device(fake_out("No Rate", 0));

  vindle_test::UdpTestPeer squatter;  // holds the port of the last incoming stream
  Preset preset;
  preset.inputs = {"Mic", "Missing", "Old Mic", "Busy Mic", "Odd Mic", "Zero Channels", "", std::nullopt};
  preset.outputs = {"Broken", "Speakers", "No Rate", "Gone Speakers", std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt};
  vindle_core::VbanIn taken;
  taken.name = "Taken";
  taken.strip = 0;
  vindle_core::VbanIn bad_sender;
  bad_sender.name = "Bad";
  bad_sender.strip = 6;
  bad_sender.from = " not-an-ip ";
  vindle_core::VbanIn disabled;
  disabled.strip = 9;
  disabled.enabled = false;
  vindle_core::VbanIn first = incoming(5, vindle_test::free_port());
  first.name = "First";
  vindle_core::VbanIn second = first;  // the strip's input is a network stream now
  second.name = "Second";
  vindle_core::VbanIn blocked;
  blocked.name = "Blocked";
  blocked.strip = 7;
  blocked.port = squatter.port();
  preset.vban_in = {taken, bad_sender, disabled, first, second, blocked};

  auto engine = start_engine(preset, new_shared_mix(vindle_core::Graph{}), host);
  ASSERT_TRUE(engine.ok()) << engine.error();
  const std::vector<std::string> expected = {
      // capture devices looked up, in strip order
      "Missing was skipped: no such device: Missing.",
      "Old Mic was skipped: device format I16 unsupported (need F32).",
      "Odd Mic was skipped: no default configuration.",
      "Zero Channels was skipped: device reports 0 channels.",
      " was skipped: no such device: .",
      // playback devices looked up, in bus order
      "No Rate was skipped: device reports a rate of 0 Hz.",
      "Gone Speakers was skipped: no such device: Gone Speakers.",
      // playback streams, then capture streams
      "Broken was skipped: it was unplugged or disabled.",
      "Busy Mic was skipped: another app is using it in exclusive mode (VoiceMeeter or an ASIO/WASAPI-exclusive "
      "app). Close that app or pick another device.",
      // incoming streams, then their ports
      "Incoming stream Taken skipped: In 1 already has a device",
      "Incoming stream Bad skipped: bad sender IP not-an-ip",
      "Incoming stream Second skipped: In 6 already has a device",
      "Incoming streams on port " + std::to_string(squatter.port()) +
          " skipped: another app (VoiceMeeter?) is using that port (Address already in use (os error 98))",
  };
  EXPECT_EQ(engine.value()->warnings(), expected);
  // The first playback device chose the rate although its stream then failed.
  EXPECT_EQ(engine.value()->rate(), 32000u);
  // The stream of the unbound port is kept and shown waiting; its strip has an input nothing feeds.
  const EngineStatus status = engine_status(engine.value().get(), std::nullopt, "", steady_clock().now());
  ASSERT_EQ(status.net.size(), 2u);
  EXPECT_EQ(status.net[0].name, "First");
  EXPECT_EQ(status.net[0].index, 3u);
  EXPECT_EQ(status.net[1].name, "Blocked");
  EXPECT_EQ(status.net[1].index, 5u);
  EXPECT_EQ(status.net[1].state, "waiting");
  EXPECT_EQ(engine.value()->thread_count(), 2u);  // the receiver of First's port, then the mixer
}

TEST(StartEngine, FailuresAnswerOneSentenceAndLeaveNothingRunningOrBound) {
  struct Case {
    const char* what;
    std::function<void(Preset&)> change;
    std::string error;
  };
  const std::uint16_t port = vindle_test::free_port();
  const auto census = vindle_test::thread_ids();
  const Case cases[] = {
      {"rate below the range", [](Preset& p) { p.sample_rate = 7999; },
       "sample rate 7999 Hz is out of range (8000 to 192000 Hz)"},
      {"rate above the range", [](Preset& p) { p.sample_rate = 192001; },
       "sample rate 192001 Hz is out of range (8000 to 192000 Hz)"},
      {"largest rate", [](Preset& p) { p.sample_rate = 4294967295u; },
       "sample rate 4294967295 Hz is out of range (8000 to 192000 Hz)"},
      {"bind address", [](Preset& p) { p.bind_ip = " my-pc "; },
       "network adapter address my-pc is not an IP: invalid IP address syntax"},
      {"incoming strip", [](Preset& p) { p.vban_in.push_back(incoming(8)); },
       "VBAN in: strip 9 out of range"},
      {"outgoing bus", [](Preset& p) { p.vban_out.push_back(outgoing([](auto& e) { e.bus = 8; })); },
       "VBAN out: bus 9 out of range"},
      {"outgoing channels", [](Preset& p) { p.vban_out.push_back(outgoing([](auto& e) { e.channels = 0; })); },
       "VBAN out: 0 channels (1 to 8 allowed)"},
      {"outgoing address", [](Preset& p) { p.vban_out.push_back(outgoing([](auto& e) { e.to = "my-pc:6980"; })); },
       "VBAN out: bad address my-pc:6980: invalid socket address syntax"},
      {"huge outgoing address",
       [](Preset& p) { p.vban_out.push_back(outgoing([](auto& e) { e.to.assign(100000, 'x'); })); },
       "VBAN out: bad address " + std::string(200, 'x') + "\u2026: invalid socket address syntax"},
  };
  for (const Case& c : cases) {
    TestHost host;
    host.add_device(fake_out("Speakers"));
    host.add_device(fake_in("Mic"));
    // A device warning and a started receiver before the failing check.
    Preset preset;
    preset.outputs[0] = "Speakers";
    preset.inputs[0] = "Mic";
    preset.inputs[1] = "Missing";
    preset.vban_in.push_back(incoming(2, port));
    c.change(preset);
    auto engine = start_engine(preset, new_shared_mix(vindle_core::Graph{}), host);
    ASSERT_FALSE(engine.ok()) << c.what;
    EXPECT_EQ(engine.error(), c.error) << c.what;
    EXPECT_EQ(vindle_test::threads_since(census, 0), 0u) << c.what;
    EXPECT_TRUE(port_is_free(port)) << c.what;
    for (const auto& stream : host.streams()) EXPECT_TRUE(stream->released()) << c.what;
  }
}

TEST(StartEngine, AnEnumerationFailureFailsOnlyWhenADeviceIsNamed) {
  TestHost host;
  host.fail_enumeration("cannot list the sound devices: Connection refused");
  Preset preset;
  EXPECT_TRUE(start_engine(preset, new_shared_mix(vindle_core::Graph{}), host).ok());
  preset.outputs[4] = "Speakers";
  auto engine = start_engine(preset, new_shared_mix(vindle_core::Graph{}), host);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error(), "cannot list the sound devices: Connection refused");
}

TEST(StartEngine, OpensPlaybackInBusOrderThenCaptureInStripOrder) {
  TestHost host;
  host.add_device(fake_out("Speakers", 44100));
  host.add_device(fake(Direction::Playback, "Surround", 48000, 6));
  host.add_device(fake(Direction::Capture, "Mic", 48000, 1));
  Preset preset;
  preset.inputs[3] = "Mic";
  preset.inputs[1] = "Mic";  // one device in two slots: two streams
  preset.outputs[2] = "Speakers";
  preset.outputs[0] = "Surround";
  const EngineSetup setup = set_up(preset, host);
  const auto streams = host.streams();
  ASSERT_EQ(streams.size(), 4u);
  const std::pair<std::string, StreamSpec> expected[] = {
      {"Surround", {6, 48000}}, {"Speakers", {2, 44100}}, {"Mic", {1, 48000}}, {"Mic", {1, 48000}}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(streams[k]->device_id(), expected[k].first) << k;
    EXPECT_EQ(streams[k]->spec().channels, expected[k].second.channels) << k;
    EXPECT_EQ(streams[k]->spec().rate, expected[k].second.rate) << k;
    EXPECT_TRUE(streams[k]->started()) << k;
  }
  EXPECT_EQ(setup.engine->stream_count(), 4u);
  EXPECT_EQ(setup.engine->rate(), 48000u);  // the first playback device's
  // Strip rings exactly where a capture stream started; bus rings where a playback stream did.
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) EXPECT_EQ(bool(setup.mixer_io.strip_inputs[i]), i == 1 || i == 3) << i;
  for (std::size_t b = 0; b < BUS_COUNT; ++b) EXPECT_EQ(bool(setup.mixer_io.bus_outputs[b]), b == 0 || b == 2) << b;
}

TEST(StartEngine, StartsEveryStreamThenWaitsUntilEachFlowsBeforeTheMixerRuns) {
  // A sound server may run a stream only once it is linked: started one by one and waited for
  // together, they come up at about the same time, and no strip begins late enough to be taken
  // for stalled. A stream that failed to start is not waited for.
  TestHost host;
  host.add_device(fake_out("Speakers"));
  TestDevice broken = fake_out("Broken");
  broken.start_error = "cannot start the stream: busy";
  host.add_device(broken);
  host.add_device(fake_in("Mic"));
  host.add_device(fake_in("Line"));
  Preset preset;
  preset.outputs[0] = "Speakers";
  preset.outputs[1] = "Broken";
  preset.inputs[0] = "Mic";
  preset.inputs[1] = "Line";
  const EngineSetup setup = set_up(preset, host);
  EXPECT_EQ(host.stream_calls(), (std::vector<std::string>{"start Speakers", "start Broken", "start Mic", "start Line",
                                                           "wait Speakers", "wait Mic", "wait Line"}));
}

TEST(StartEngine, OnlyTheFirstStartedStreamFollowsItsOwnClock) {
  TestHost host;
  TestDevice broken = fake_out("Broken", 44100);
  broken.start_error = "cannot start the stream: Connection terminated";
  host.add_device(broken);
  host.add_device(fake_out("Speakers", 44100));
  host.add_device(fake_out("Phones", 44100));
  host.add_device(fake_in("Mic", 44100));
  Preset preset;
  preset.outputs = {"Broken", "Speakers", std::nullopt, "Phones"};
  preset.inputs[0] = "Mic";
  EngineSetup setup = set_up(preset, host);
  EXPECT_EQ(setup.engine->rate(), 44100u);  // chosen by Broken, which then failed
  EXPECT_EQ(setup.engine->warnings(), std::vector<std::string>{
                                        "Broken was skipped: cannot start the stream: Connection terminated."});
  // Speakers started first: no drift correction, its bus target not doubled.
  const std::uint64_t target = playback_target(44100);
  EXPECT_EQ(target, 1323u);
  EXPECT_FALSE(playback_drifts(*host.stream_on("Speakers"), setup.mixer_io.bus_outputs[1]));
  EXPECT_EQ(setup.mixer_io.bus_targets[1], target);
  EXPECT_TRUE(playback_drifts(*host.stream_on("Phones"), setup.mixer_io.bus_outputs[3]));
  EXPECT_EQ(setup.mixer_io.bus_targets[3], 2 * target);
  EXPECT_TRUE(capture_drifts(*host.stream_on("Mic"), setup.mixer_io.strip_inputs[0]));
  // Each ring starts at the target its drift correction steers to.
  EXPECT_EQ(setup.mixer_io.bus_start_fills[1], target);
  EXPECT_EQ(setup.mixer_io.bus_start_fills[3], target);
  EXPECT_EQ(setup.mixer_io.strip_start_fills[0], capture_target(44100));
}

TEST(StartEngine, ACaptureDeviceChoosesTheRateOnlyWithoutPlayback) {
  TestHost host;
  host.add_device(fake_in("Mic", 32000));
  host.add_device(fake_in("Line", 32000));
  Preset preset;
  preset.inputs[2] = "Mic";
  preset.inputs[5] = "Line";
  EngineSetup setup = set_up(preset, host);
  EXPECT_EQ(setup.engine->rate(), 32000u);
  EXPECT_FALSE(capture_drifts(*host.stream_on("Mic"), setup.mixer_io.strip_inputs[2]));
  EXPECT_TRUE(capture_drifts(*host.stream_on("Line"), setup.mixer_io.strip_inputs[5]));
}

TEST(StartEngine, DevicesAtOtherRatesAreResampledToTheEngineRate) {
  // The edge case of a 44100 Hz output and a 48000 Hz input at rate 0: the engine follows the output.
  TestHost host;
  host.add_device(fake_out("Speakers", 44100));
  host.add_device(fake_in("Mic", 48000));
  Preset preset;
  preset.outputs[0] = "Speakers";
  preset.inputs[0] = "Mic";
  EngineSetup setup = set_up(preset, host);
  ASSERT_EQ(setup.engine->rate(), 44100u);
  EXPECT_FALSE(playback_drifts(*host.stream_on("Speakers"), setup.mixer_io.bus_outputs[0]));
  // Half a second of the microphone becomes half a second at 44100 Hz, 0.01 % more for the drift
  // correction of a strip ring below its target.
  host.stream_on("Mic")->push(std::vector<float>(2 * 24000, 0.1f));
  const std::size_t written = setup.mixer_io.strip_inputs[0].fill() / 2;
  EXPECT_GE(written, 22051u);
  EXPECT_LE(written, 22054u);

  // A chosen rate overrides the devices'; at 48000 Hz the bus targets are 1440 and 2880 frames.
  host.add_device(fake_out("Phones", 44100));
  preset.sample_rate = 48000;
  preset.outputs[1] = "Phones";
  EngineSetup chosen = set_up(preset, host);
  EXPECT_EQ(chosen.engine->rate(), 48000u);
  EXPECT_EQ(chosen.mixer_io.bus_targets[0], 1440u);
  EXPECT_EQ(chosen.mixer_io.bus_targets[1], 2880u);
}

TEST(StopEngine, EndsTheThreadsAndKeepsTheStreamsUntilReleased) {
  const auto census = vindle_test::thread_ids();
  TestHost host;
  host.add_device(fake_out("Speakers"));
  host.add_device(fake_in("Mic"));
  Preset preset;
  preset.outputs[0] = "Speakers";
  preset.inputs[0] = "Mic";
  preset.vban_in.push_back(incoming(1, vindle_test::free_port()));
  auto engine = start_engine(preset, new_shared_mix(vindle_core::Graph{}), host);
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(engine.value()->thread_count(), 2u);
  // No input delivers anything: the mixer is parked, and still ends at once.
  engine.value()->stop();
  EXPECT_EQ(engine.value()->thread_count(), 0u);
  EXPECT_EQ(vindle_test::threads_since(census, 0), 0u);
  engine.value()->stop();  // a second stop only clears the flag again
  // The devices run on without a mixer: playback plays silence.
  const std::vector<float> played = host.stream_on("Speakers")->pull(64);
  ASSERT_EQ(played.size(), 128u);
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](float s) { return s == 0.0f; }));
  engine.value().reset();
  for (const auto& stream : host.streams()) EXPECT_TRUE(stream->released());
}
