// Cost of the device callbacks on the audio path: one 10 ms buffer of a stereo device at
// 44100 Hz against a 48000 Hz engine, drift correction on, with the mixer's side of the ring
// (writing or reading 10 ms of engine frames) done in the same loop to keep the fill steady.
// The fraction of one core is the time per iteration divided by 10 ms.

#include <vector>

#include <benchmark/benchmark.h>

#include "vindle_io/device_streams.hpp"

using namespace vindle_io;

namespace {

constexpr std::uint32_t ENGINE_RATE = 48000;
constexpr std::uint32_t DEVICE_RATE = 44100;
constexpr std::size_t DEVICE_FRAMES = DEVICE_RATE / 100;
constexpr std::size_t ENGINE_FRAMES = ENGINE_RATE / 100;

void playback_callback_10ms(benchmark::State& state) {
  const auto channels = static_cast<std::uint16_t>(state.range(0));
  auto [producer, consumer] = make_ring();
  PlaybackState playback{channels, consumer, std::make_shared<MixerWake>(),
                         new_out_resampler(ENGINE_RATE, DEVICE_RATE, true)};
  std::vector<float> engine_block(ENGINE_FRAMES * BUS_CHANNELS, 0.25f);
  std::vector<float> device_buffer(DEVICE_FRAMES * channels);
  for (int i = 0; i < 3; ++i) producer.write(engine_block.data(), engine_block.size());
  for (auto _ : state) {
    producer.write(engine_block.data(), engine_block.size());
    on_playback(playback, device_buffer.data(), device_buffer.size());
    benchmark::DoNotOptimize(device_buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(DEVICE_FRAMES));
}
BENCHMARK(playback_callback_10ms)->Arg(1)->Arg(2)->Arg(6);

void capture_callback_10ms(benchmark::State& state) {
  const auto channels = static_cast<std::uint16_t>(state.range(0));
  auto [producer, consumer] = make_ring();
  CaptureState capture{channels, producer, std::make_shared<MixerWake>(),
                       new_in_resampler(ENGINE_RATE, DEVICE_RATE, true)};
  std::vector<float> device_buffer(DEVICE_FRAMES * channels, 0.25f);
  std::vector<float> engine_block(ENGINE_FRAMES * STRIP_CHANNELS);
  for (auto _ : state) {
    on_capture(capture, device_buffer.data(), device_buffer.size());
    consumer.read(engine_block.data(), engine_block.size());
    benchmark::DoNotOptimize(engine_block.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(DEVICE_FRAMES));
}
BENCHMARK(capture_callback_10ms)->Arg(1)->Arg(2);

}  // namespace
