// Runs a WAV file through the mixer DSP at the file's own rate, 256 frames at a time, as the
// mixer thread would, and writes each bus's stereo fold (front + rear, clipped) to its own
// 32-bit float WAV file named <prefix>-A1.wav ... <prefix>-B3.wav.
//
// The file's channels feed the strips in pairs: channels 1 and 2 are In 1 left and right,
// 3 and 4 In 2, and so on up to 16 channels; a lone last channel (a mono file's only one)
// feeds both sides of its strip.

#include "render.hpp"
#include "record_file.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sndfile.h>

#include "vindle_core/dsp/clip.hpp"
#include "vindle_core/dsp/denormals.hpp"
#include "vindle_core/dsp/mix_dsp.hpp"
#include "vindle_core/dsp/planes.hpp"
#include "vindle_core/graph.hpp"
#include "vindle_core/record_json.hpp"

using namespace vindle_core;
using namespace vindle_core::dsp;

namespace {

constexpr int LOWEST_RATE_HZ = 23;  // below it no filter frequency range exists

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

// The strip plane that file channel c feeds; a lone last channel feeds both planes of its strip.
void spread_channels(const std::vector<float>& interleaved, int channels, sf_count_t frames, StripPlanes& strips) {
  for (Plane& plane : strips) plane.fill(0.0f);
  for (sf_count_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const float x = interleaved[static_cast<std::size_t>(i * channels + c)];
      const auto frame = static_cast<std::size_t>(i);
      strips[static_cast<std::size_t>(c)][frame] = x;
      if (c + 1 == channels && c % 2 == 0) strips[static_cast<std::size_t>(c + 1)][frame] = x;
    }
  }
}

}  // namespace

int render_command(std::span<char* const> args) {
  if (args.size() != 3) {
    std::fputs("usage: vindle-tool render graph.json input.wav out-prefix\n", stderr);
    return 2;
  }
  const std::string graph_path = args[0], input_path = args[1], prefix = args[2];
  const auto fail_with = [](const std::string& sentence) {
    std::fprintf(stderr, "%s\n", sentence.c_str());
    return 1;
  };

  auto graph = read_record_file(graph_path, "graph", "a mixer graph", read_graph);
  if (!graph) return fail_with(graph.error());

  SF_INFO info{};
  SoundFile input(sf_open(input_path.c_str(), SFM_READ, &info));
  if (!input) return fail_with(fmt::format("cannot read the sound file {} ({})", input_path, sf_strerror(nullptr)));
  if (info.samplerate < LOWEST_RATE_HZ) {
    return fail_with(fmt::format("{} runs at {} Hz; the mixer needs at least {} Hz", input_path, info.samplerate,
                                 LOWEST_RATE_HZ));
  }
  if (info.channels < 1 || info.channels > static_cast<int>(STRIP_PLANES)) {
    return fail_with(fmt::format("{} has {} channels; the eight strips take 1 to {}", input_path, info.channels,
                                 STRIP_PLANES));
  }

  std::array<SoundFile, BUS_COUNT> outputs;
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    const std::string path = fmt::format("{}-{}.wav", prefix, bus_label(b));
    SF_INFO out_info{};
    out_info.samplerate = info.samplerate;
    out_info.channels = 2;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    outputs[b].reset(sf_open(path.c_str(), SFM_WRITE, &out_info));
    if (!outputs[b]) return fail_with(fmt::format("cannot write {} ({})", path, sf_strerror(nullptr)));
  }

  const DenormalsFlushed flushed;  // as on the mixer thread
  MixDsp dsp = new_mix_dsp(static_cast<std::uint32_t>(info.samplerate));
  auto strips = std::make_unique<StripPlanes>();
  auto buses = std::make_unique<BusPlanes>();
  std::vector<float> interleaved(BLOCK_FRAMES * static_cast<std::size_t>(info.channels));
  std::vector<float> fold(2 * BLOCK_FRAMES);
  for (;;) {
    const sf_count_t frames = sf_readf_float(input.get(), interleaved.data(), BLOCK_FRAMES);
    if (frames <= 0) break;
    spread_channels(interleaved, info.channels, frames, *strips);
    process_block(dsp, graph.value(), *strips, *buses);
    for (std::size_t b = 0; b < BUS_COUNT; ++b) {
      const Plane* planes = &(*buses)[PLANES_PER_BUS * b];
      fold_to_stereo(planes[FRONT_LEFT].data(), planes[FRONT_RIGHT].data(), planes[REAR_LEFT].data(),
                     planes[REAR_RIGHT].data(), static_cast<std::size_t>(frames), fold.data());
      if (sf_writef_float(outputs[b].get(), fold.data(), frames) != frames) {
        return fail_with(fmt::format("cannot write the {} file ({})", bus_label(b), sf_strerror(outputs[b].get())));
      }
    }
    if (frames < static_cast<sf_count_t>(BLOCK_FRAMES)) break;
  }
  if (sf_error(input.get()) != SF_ERR_NO_ERROR) {
    return fail_with(fmt::format("cannot read the sound file {} ({})", input_path, sf_strerror(input.get())));
  }
  return 0;
}
