// Device callbacks driven through fake devices: the channel mapping of playback, the stereo
// intake of capture, sanitising of device samples, waking the mixer, and the error lines.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "fake_device.hpp"
#include "vindle_io/audio_host/test_host.hpp"
#include "vindle_io/device_streams.hpp"

using namespace std::chrono_literals;
using namespace vindle_io;
using vindle_test::fake;

namespace {

// A value the fake device puts in its buffer before the callback runs, so a sample still equal to
// it was never written.
constexpr float UNTOUCHED = TestStream::UNTOUCHED;

// One started stream on a fake device, and the mixer wake its callbacks hold.
struct Rig {
  // The order of these fields matters: members are destroyed last to first, so the stream, whose
  // callback may still use the wake, goes before the wake and the host.
  TestHost host;
  SharedMixerWake wake = std::make_shared<MixerWake>();
  std::unique_ptr<AudioStream> stream;
  std::shared_ptr<TestStream> device;

  template <class Build>
  void open(Direction direction, Build build) {
    host.add_device(fake(direction, "device"));
    // The host holds just the one device added above, so index 0 is the one to open. Build runs
    // once, which lets the rigs move their callback state out of the lambda.
    stream = std::move(build(host.enumerate().value().at(0))).value();
    EXPECT_TRUE(stream->start());
    device = host.stream_on("device");
  }
};

// Playback fed from a bus ring at the device's own rate.
struct PlaybackRig : Rig {
  RingProducer bus;

  explicit PlaybackRig(std::uint16_t channels) {
    auto [producer, consumer] = make_ring();
    bus = producer;
    // With drift correction off and equal rates the resampler's step is exactly 1, so samples come
    // through unchanged and the tests can compare floats for equality.
    PlaybackState state{channels, consumer, wake, new_out_resampler(48000, 48000, false)};
    open(Direction::Playback, [&](const HostDevice& target) {
      return host.build_output_stream(target, {channels, 48000}, playback_callback(std::move(state)),
                                      output_error_callback(nullptr, 0));
    });
  }
};

// Capture into a strip ring at the device's own rate.
struct CaptureRig : Rig {
  RingConsumer strip;

  explicit CaptureRig(std::uint16_t channels) {
    auto [producer, consumer] = make_ring();
    strip = consumer;
    CaptureState state{channels, producer, wake, new_in_resampler(48000, 48000, false)};
    open(Direction::Capture, [&](const HostDevice& source) {
      return host.build_input_stream(source, {channels, 48000}, capture_callback(std::move(state)),
                                     input_error_callback(nullptr, 0));
    });
  }

  std::vector<float> drain() {
    // Sized from the fill before reading, so the read takes everything the ring holds at that
    // moment.
    std::vector<float> out(strip.fill());
    strip.read(out.data(), out.size());
    return out;
  }
};

}  // namespace

TEST(OnPlayback, MapsTheBusOntoTheDevicesChannels) {
  // Front left, front right, rear left, rear right: the folds clip to 1.0 and -0.75.
  const float frame[4] = {0.7f, -0.25f, 0.6f, -0.5f};
  struct Case {
    std::uint16_t channels;
    std::vector<float> expected;
  };
  // Four, six and eight channels carry the rears separately, from the fifth channel on for six and
  // eight. The other layouts from two channels up get the stereo fold and silence after it. Left
  // is 0.7 + 0.6 = 1.3, clipped to 1.0, and right is -0.25 - 0.5 = -0.75. Mono is the mean of the
  // clipped sides, (1.0 - 0.75) / 2 = 0.125; without the clip it would be 0.275.
  const Case cases[] = {
      {1, {0.125f}},
      {2, {1.0f, -0.75f}},
      {3, {1.0f, -0.75f, 0.0f}},
      {4, {0.7f, -0.25f, 0.6f, -0.5f}},
      {5, {1.0f, -0.75f, 0.0f, 0.0f, 0.0f}},
      {6, {0.7f, -0.25f, 0.0f, 0.0f, 0.6f, -0.5f}},
      {7, {1.0f, -0.75f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
      {8, {0.7f, -0.25f, 0.0f, 0.0f, 0.6f, -0.5f, 0.0f, 0.0f}},
      {9, {1.0f, -0.75f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    PlaybackRig rig(c.channels);
    for (int i = 0; i < 8; ++i) rig.bus.write(frame, 4);
    // Eight whole frames and (beyond mono) one sample of a ninth, which must stay as it was.
    const std::size_t partial = c.channels > 1 ? 1 : 0;
    const std::vector<float> out = rig.device->pull_samples(8u * c.channels + partial);
    ASSERT_EQ(out.size(), 8u * c.channels + partial);
    for (std::size_t f = 3; f < 8; ++f) {  // the resampler's three frames of delay come first
      for (std::size_t s = 0; s < c.channels; ++s) {
        EXPECT_EQ(out[f * c.channels + s], c.expected[s]) << c.channels << " channels, frame " << f << " sample " << s;
      }
    }
    for (std::size_t s = 0; s < 3u * c.channels; ++s) EXPECT_EQ(out[s], 0.0f) << c.channels;
    if (partial) {
      EXPECT_EQ(out.back(), UNTOUCHED) << c.channels;
    }
  }
}

TEST(OnPlayback, UpdatesTheFillAverageOncePerCallbackAndWakesTheMixerWaitingForRoom) {
  auto [producer, consumer] = make_ring();
  auto wake = std::make_shared<MixerWake>();
  // The last two values are the bus this stream plays, whose bit the mixer waits on below, and the
  // mixer's target for its ring, in samples: 1024 frames of four channels.
  PlaybackState state{2, consumer, wake, new_out_resampler(48000, 48000, true), 2, 4 * 1024};
  const double target = state.resampler.target;
  // 1024 + 480 = 1504 frames: the first callback of 480 frames brings the ring down to about the
  // mixer's target, and the second takes it well below.
  const std::vector<float> full(4 * 1024 + 4 * 480, 0.25f);
  producer.write(full.data(), full.size());
  // The wait must be registered before the callbacks run, since they wake the mixer only for what
  // it expects.
  wake->expect(bus_bit(2));
  std::vector<float> buffer(2 * 480);
  on_playback(state, buffer.data(), buffer.size());
  // The average starts at the target and moves 5 % of the way to the 1504 frames found before the
  // read. Updated for each of the 480 frames instead, it would end almost at the measured fill.
  EXPECT_DOUBLE_EQ(state.resampler.fill_avg, target + (1504 - target) * 0.05);  // counted once
  EXPECT_FALSE(wake->token().park_for(0ms));  // still at the mixer's target: no room yet
  on_playback(state, buffer.data(), buffer.size());
  EXPECT_TRUE(wake->token().park_for(0ms));
}

TEST(OnCapture, WakesTheMixerWaitingForItsStripOnceAWholeBlockIsIn) {
  auto [producer, consumer] = make_ring();
  auto wake = std::make_shared<MixerWake>();
  CaptureState state{2, producer, wake, new_in_resampler(48000, 48000, false), 5};
  wake->expect(WAIT_FOR_ANY | strip_bit(5));
  const std::vector<float> half(STRIP_BLOCK_FLOATS / 2, 0.25f);
  on_capture(state, half.data(), half.size());
  // Half a block is in the strip, so the mixer could not use it yet.
  EXPECT_FALSE(wake->token().park_for(0ms));
  on_capture(state, half.data(), half.size());
  on_capture(state, half.data(), half.size());  // the resampler's delay: a block once past it
  // Checked only after the third half, so the test does not fix which of the last two callbacks
  // gave the wake.
  EXPECT_TRUE(wake->token().park_for(0ms));
}

TEST(OnCapture, AMonoMicrophoneIsHeardOnBothSides) {
  CaptureRig rig(1);
  const float samples[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  ASSERT_TRUE(rig.device->push(samples));
  const std::vector<float> out = rig.drain();
  ASSERT_EQ(out.size(), 10u);
  // Each mono sample fills both sides of a frame. The last two, 0.4 and 0.5, are still inside the
  // resampler when the strip is drained.
  const float expected[] = {0, 0, 0, 0, 0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f};  // two frames late
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(OnCapture, TakesTheFirstTwoChannelsAndIgnoresAPartialFrame) {
  CaptureRig rig(4);
  std::vector<float> samples;
  for (int f = 0; f < 6; ++f) {
    // The value names its place: 23 is frame 2, channel 3. A sample taken from the wrong channel
    // or frame therefore shows up as a wrong number.
    for (int c = 0; c < 4; ++c) samples.push_back(static_cast<float>(f * 10 + c));
  }
  samples.push_back(99.0f);  // a partial frame
  ASSERT_TRUE(rig.device->push(samples));
  const std::vector<float> out = rig.drain();
  ASSERT_EQ(out.size(), 12u);  // six frames in, six out
  // Input frame f comes out as frame f + 2, so only four of the six frames can be compared.
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(out[(f + 2) * 2], static_cast<float>(f * 10));
    EXPECT_EQ(out[(f + 2) * 2 + 1], static_cast<float>(f * 10 + 1));
  }
}

TEST(OnCapture, SamplesThatAreNotFiniteBecomeZero) {
  CaptureRig rig(2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Three frames to check, then two of silence that push them out past the resampler's delay.
  // Values are replaced one by one: the 0.5 beside the NaN must survive.
  const float samples[] = {nan, 0.5f, -inf, inf, 0.25f, -0.25f, 0, 0, 0, 0};
  ASSERT_TRUE(rig.device->push(samples));
  const std::vector<float> out = rig.drain();
  ASSERT_EQ(out.size(), 10u);
  for (float sample : out) EXPECT_TRUE(std::isfinite(sample));
  const float expected[] = {0, 0, 0, 0, 0, 0.5f, 0, 0, 0.25f, -0.25f};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

// A device opened again on its slot's ring starts as at an engine's start: a playback device
// with the ring's start fill in hand, a capture device with the strip's start fill of silence.
TEST(OnPlayback, OpenedAgainItPlaysSilenceReadingNothingUntilTheRingHoldsItsStartFill) {
  auto [bus, consumer] = make_ring();
  PlaybackState state{2, consumer, nullptr, new_out_resampler(48000, 48000, false)};
  // Counted in samples, not frames: eight frames of the bus.
  state.refill_to = 8 * BUS_CHANNELS;
  const std::vector<float> frames(4 * BUS_CHANNELS, 0.5f);
  // Prefilled with a value other than zero, so the check below proves that silence is written and
  // not merely left there.
  std::vector<float> out(2 * 16, UNTOUCHED);
  bus.write(frames.data(), frames.size());
  on_playback(state, out.data(), out.size());
  EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));
  EXPECT_EQ(bus.fill(), 4 * BUS_CHANNELS);

  // With the four frames already waiting this makes twelve, past the eight that playback waits
  // for.
  bus.write(frames.data(), frames.size());
  bus.write(frames.data(), frames.size());
  on_playback(state, out.data(), out.size());
  // Zero ends the waiting, so the start fill holds playback back only once.
  EXPECT_EQ(state.refill_to, 0u);
  EXPECT_EQ(bus.fill(), 0u);
  // Its twelve frames, two frames late as at every start of the resampler (four channels at 0.5
  // fold to 1.0).
  for (std::size_t frame = 0; frame < 16; ++frame) {
    // Twelve frames fill outputs 3 to 14. Frame 15 is silent because the ring has run empty.
    EXPECT_EQ(out[2 * frame], frame >= 3 && frame <= 14 ? 1.0f : 0.0f) << frame;
  }
}

TEST(OnCapture, OpenedAgainItPutsTheStripsStartFillOfSilenceBeforeItsFirstFrames) {
  auto [producer, strip] = make_ring();
  CaptureState state{2, producer, nullptr, new_in_resampler(48000, 48000, false)};
  // Also in samples: six frames of silence owed to the strip before the first captured ones.
  state.lead_in = 6 * STRIP_CHANNELS;
  const std::vector<float> frames(2 * 4, 0.25f);
  on_capture(state, frames.data(), frames.size());
  on_capture(state, frames.data(), frames.size());
  EXPECT_EQ(state.lead_in, 0u);
  std::vector<float> held(strip.fill());
  strip.read(held.data(), held.size());
  // Six frames of silence and two callbacks of four frames. Silence put in by both callbacks would
  // make it twenty frames.
  ASSERT_EQ(held.size(), (6 + 8) * STRIP_CHANNELS);
  EXPECT_EQ(std::vector<float>(held.begin(), held.begin() + 6 * STRIP_CHANNELS),
            std::vector<float>(6 * STRIP_CHANNELS, 0.0f));
  EXPECT_EQ(held.back(), 0.25f);
}

TEST(StreamErrors, WriteOneLineAndLeaveTheStreamRunning) {
  // Each rig has a host of its own, so both can call their device by the same name.
  PlaybackRig out(2);
  CaptureRig in(2);
  // Begun after both streams are open, so only the lines of the two failures are compared.
  testing::internal::CaptureStderr();
  out.device->fail("device unplugged");
  in.device->fail("Entity killed");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "output error: device unplugged\ninput error: Entity killed\n");
  // Four stereo frames. A stopped stream would give back an empty buffer.
  EXPECT_EQ(out.device->pull(4).size(), 8u);
  const float samples[] = {0.1f, 0.1f};
  EXPECT_TRUE(in.device->push(samples));
}

TEST(TestHost, InjectedStreamFailuresAndRelease) {
  TestHost host;
  TestDevice no_build = fake(Direction::Playback, "no-build");
  no_build.build_error = "cannot open the stream: device in use";
  TestDevice no_start = fake(Direction::Capture, "no-start");
  no_start.start_error = "cannot start the stream";
  host.add_device(no_build);
  host.add_device(no_start);
  host.add_device(fake(Direction::Playback, "fine"));
  const auto devices = host.enumerate().value();

  // The indexes follow the order in which the devices were added.
  auto built = host.build_output_stream(devices[0], {2, 48000}, [](float*, std::size_t) {}, nullptr);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "cannot open the stream: device in use");

  // Here building succeeds and only the start fails, so the stream exists and the host can still
  // find it by name.
  auto unstarted = host.build_input_stream(devices[1], {2, 48000}, [](const float*, std::size_t) {}, nullptr);
  ASSERT_TRUE(unstarted);
  auto started = unstarted.value()->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "cannot start the stream");
  const float samples[] = {0.0f, 0.0f};
  EXPECT_FALSE(host.stream_on("no-start")->push(samples));  // never started: no callback

  // Declared before the stream because its callback holds a reference to the counter.
  int calls = 0;
  auto fine = host.build_output_stream(devices[2], {2, 48000}, [&](float*, std::size_t) { ++calls; }, nullptr);
  ASSERT_TRUE(fine);
  ASSERT_TRUE(fine.value()->start());
  // Taken while the stream lives: this handle still answers after the release, which is how the
  // test sees its effect.
  auto control = host.stream_on("fine");
  EXPECT_EQ(control->pull(16).size(), 32u);
  fine.value().reset();  // release stops it
  EXPECT_TRUE(control->released());
  EXPECT_TRUE(control->pull(16).empty());
  // Only the pull before the release reached the callback.
  EXPECT_EQ(calls, 1);

  host.remove_device("fine");
  // The device comes from the list made before the removal, so the host must look it up again at
  // build time rather than rely on that list.
  auto gone = host.build_output_stream(devices[2], {2, 48000}, [](float*, std::size_t) {}, nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "device not found: fine");
}
