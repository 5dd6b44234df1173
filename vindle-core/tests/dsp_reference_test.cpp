// The mixer's fast arithmetic against its formulas computed the slow, plain way: the gate and
// compressor one strip at a time, the compressor's decibel law with the library's logarithm and
// power, the chorus LFO as the sine of its phase, and the filters one plane and one filter at a
// time. Mixes are rendered both
// ways stage by stage, block after block, and every sample must agree to 1e-6 of its size
// (1e-7 near 0).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vindle_core/dsp/bus_chain.hpp"
#include "vindle_core/dsp/denormals.hpp"
#include "vindle_core/dsp/dsp_math.hpp"
#include "vindle_core/dsp/peak_limiter.hpp"
#include "vindle_core/dsp/routing.hpp"
#include "vindle_core/dsp/strip_chain.hpp"
#include "vindle_core/dsp/strip_dynamics.hpp"
#include "vindle_core/dsp/tone_bands.hpp"
#include "vindle_testing/dsp_fixtures.hpp"

using namespace vindle_core;
using namespace vindle_core::dsp;
using namespace vindle_test;

namespace {

constexpr double RELATIVE = 1e-6;
constexpr double ABSOLUTE_NEAR_ZERO = 1e-7;

bool agrees(float actual, float expected) {
  if (std::isnan(expected)) return std::isnan(actual);
  if (actual == expected) return true;  // infinities too
  const double difference = std::fabs(static_cast<double>(actual) - expected);
  return difference <= std::max(RELATIVE * std::fabs(static_cast<double>(expected)), ABSOLUTE_NEAR_ZERO);
}

// The first sample of a block where the two renders part, as a failure message.
testing::AssertionResult same_planes(std::span<const Plane> actual, std::span<const Plane> expected,
                                     const std::string& what) {
  for (std::size_t p = 0; p < actual.size(); ++p) {
    for (std::size_t i = 0; i < BLOCK_FRAMES; ++i) {
      if (!agrees(actual[p][i], expected[p][i])) {
        return testing::AssertionFailure() << what << " plane " << p << " frame " << i << ": " << actual[p][i]
                                           << " against the formula's " << expected[p][i];
      }
    }
  }
  return testing::AssertionSuccess();
}

// The gate as written: an instant-rise envelope and a gain gliding to open or closed.
void reference_gate(const Gate& settings, float rate, float& env, float& gain, std::span<float> left,
                    std::span<float> right) {
  const float attack = smoothing_coef(settings.attack_ms, rate);
  const float release = smoothing_coef(settings.release_ms, rate);
  const float threshold = gain_from_db(settings.threshold_db);
  for (std::size_t i = 0; i < left.size(); ++i) {
    const float peak = stereo_peak(left[i], right[i]);
    env = env < peak ? peak : (env - peak) * release + peak;
    const float target = threshold <= env ? 1.0f : 0.0f;
    gain = (gain - target) * (gain < target ? attack : release) + target;
    left[i] = left[i] * gain;
    right[i] = right[i] * gain;
  }
  restart_if_not_finite(env);
  restart_if_not_finite(gain);
}

// The compressor as written: the envelope in float, then each frame's gain
// 10^((makeup - slope x over) / 20) with over = 20 log10(|e| + 1e-9) - threshold, in double.
void reference_compressor(const Comp& settings, float rate, float& env, std::span<float> left,
                          std::span<float> right) {
  const float attack = smoothing_coef(settings.attack_ms, rate);
  const float release = smoothing_coef(settings.release_ms, rate);
  const double slope = 1.0f - 1.0f / (settings.ratio > 1.0f ? settings.ratio : 1.0f);
  const auto gain_of = [&](float e) {
    const double over = 20.0 * std::log10(static_cast<double>(std::fabs(e) + 1e-9f)) - settings.threshold_db;
    const double db = over > 0.0 ? settings.makeup_db - slope * over : settings.makeup_db;
    return static_cast<float>(std::pow(10.0, db / 20.0));
  };
  for (std::size_t i = 0; i < left.size(); ++i) {
    const float peak = stereo_peak(left[i], right[i]);
    env = (env - peak) * (env < peak ? attack : release) + peak;
    const float gain = gain_of(env);
    left[i] = left[i] * gain;
    right[i] = right[i] * gain;
  }
  restart_if_not_finite(env);
}

// The limiter as written: one envelope over the four planes and the fold's two sums, frames
// above the ceiling scaled down to it.
void reference_limiter(const Limiter& settings, float rate, float& env, std::span<Plane, PLANES_PER_BUS> planes,
                       std::size_t frames = BLOCK_FRAMES) {
  const float ceiling = gain_from_db(settings.ceiling_db);
  const float release = smoothing_coef(50.0f, rate);
  for (std::size_t i = 0; i < frames; ++i) {
    const float left = planes[FRONT_LEFT][i] + planes[REAR_LEFT][i];
    const float right = planes[FRONT_RIGHT][i] + planes[REAR_RIGHT][i];
    float peak = 0.0f;
    for (float x : {planes[0][i], planes[1][i], planes[2][i], planes[3][i], left, right}) {
      if (std::fabs(x) > peak) peak = std::fabs(x);
    }
    peak = bounded_level(peak);
    env = peak > env ? peak : (env - peak) * release + peak;
    if (env > ceiling) {
      for (Plane& plane : planes) plane[i] = plane[i] * (ceiling / env);
    }
  }
  restart_if_not_finite(env);
}

// The chorus as written: frame n of a run reads its delay from sin(2 pi phase_n), phase_n =
// n x inc cycles, the right channel from sin(2 pi (phase_n + 1/4)).
struct ReferenceChorus {
  std::vector<float> left, right;
  std::size_t pos = 0;
  std::uint64_t frames_run = 0;

  explicit ReferenceChorus(float rate) : left(ChorusLine::line_length(rate)), right(left.size()) {}

  void process(const Modulation& settings, float rate, std::span<float> left_io, std::span<float> right_io) {
    const float speed = clamp_keep_nan(settings.x, -1.0f, 1.0f);
    const float depth = (clamp_keep_nan(settings.y, -1.0f, 1.0f) + 1.0f) / 2.0f;
    if (!(depth > 0.0f) || std::isnan(speed)) return;
    const float wet = depth / 2.0f;
    const float dry = 1.0f - wet;
    const float base = 0.012f * rate;
    const float sweep = depth * (0.006f * rate) * 0.5f;
    const float inc = 0.15f * std::pow(20.0f, (speed + 1.0f) / 2.0f) / rate;
    const std::size_t n = left.size();
    const auto read = [&](const std::vector<float>& line, double phase, float x) {
      const auto sine = static_cast<float>(std::sin(2.0 * std::numbers::pi * phase));
      const float d = base + (sine + 1.0f) * sweep;
      float r = std::fmod(static_cast<float>(pos) - d, static_cast<float>(n));
      if (r < 0.0f) r = r + static_cast<float>(n);
      std::size_t i0 = static_cast<std::size_t>(r);
      if (i0 >= n) i0 -= n;
      const std::size_t i1 = i0 + 1 == n ? 0 : i0 + 1;
      const float fr = r - std::trunc(r);
      return (fr * line[i1] + (1.0f - fr) * line[i0]) * wet + x * dry;
    };
    for (std::size_t k = 0; k < left_io.size(); ++k, ++frames_run) {
      const double phase = std::fmod(static_cast<double>(frames_run) * inc, 1.0);
      left[pos] = std::isfinite(left_io[k]) ? left_io[k] : 0.0f;
      right[pos] = std::isfinite(right_io[k]) ? right_io[k] : 0.0f;
      left_io[k] = read(left, phase, left_io[k]);
      right_io[k] = read(right, phase + 0.25, right_io[k]);
      pos = pos + 1 == n ? 0 : pos + 1;
    }
  }
};

// The stages of a strip, each of which the mixer computes its own way.
enum class StripStage { Gate, Compressor, Filters, Chorus };

// The graph with only one stage of every strip on.
Graph only(const Graph& graph, StripStage stage) {
  Graph out = graph;
  for (Strip& strip : out.strips) {
    if (stage != StripStage::Gate) strip.gate.enabled = false;
    if (stage != StripStage::Compressor) strip.comp.enabled = false;
    if (stage != StripStage::Filters) strip.tone = {}, strip.color = {};
    if (stage != StripStage::Chorus) strip.modulation.y = -1.0f;
  }
  return out;
}

// A render case stage by stage: every stage runs the mixer's way and the plain way on copies of
// the same input, to be compared before the mix goes on (the routes only the mixer's way).
// Stage by stage, because a whole render cannot be compared this closely: a float filter's own
// rounding noise (near 1e-4 of the level in a 120 Hz shelf) takes a new course after any
// change of one float step upstream.
struct StagedRender {
  std::array<StripChain, STRIP_COUNT> fast_strips;
  std::array<BusChain, BUS_COUNT> fast_buses;
  // The plain way's envelopes and filters.
  struct PlainStrip {
    float gate_env = 0.0f, gate_gain = 0.0f, comp_env = 0.0f;
    StripFilters tone{}, color{};
  };
  struct PlainBus {
    float limiter_env = 0.0f;
    BusToneFilters tone{};
    BusEqFilters eq{};
  };
  std::array<PlainStrip, STRIP_COUNT> plain_strips{};
  std::array<PlainBus, BUS_COUNT> plain_buses{};
  std::vector<ReferenceChorus> chorus = std::vector<ReferenceChorus>(STRIP_COUNT, ReferenceChorus(RATE));
  std::unique_ptr<StripPlanes> copy = std::make_unique<StripPlanes>();
  std::unique_ptr<BusPlanes> bus_copy = std::make_unique<BusPlanes>();

  StagedRender() {
    for (StripChain& chain : fast_strips) chain = StripChain(RATE);
    for (BusChain& chain : fast_buses) chain = BusChain(RATE);
  }

  testing::AssertionResult block(const Graph& graph, StripPlanes& strips, BusPlanes& buses) {
    const auto run = [&](StripStage stage) {
      process_strip_chains(fast_strips, only(graph, stage).strips, spans_of(strips));
    };
    *copy = strips;
    run(StripStage::Gate);
    for (std::size_t s = 0; s < STRIP_COUNT; ++s) {
      const Gate& gate = graph.strips[s].gate;
      PlainStrip& plain = plain_strips[s];
      if (gate.enabled) reference_gate(gate, RATE, plain.gate_env, plain.gate_gain, (*copy)[2 * s], (*copy)[2 * s + 1]);
    }
    if (auto same = same_planes(strips, *copy, "gate"); !same) return same;

    *copy = strips;
    run(StripStage::Compressor);
    for (std::size_t s = 0; s < STRIP_COUNT; ++s) {
      const Comp& comp = graph.strips[s].comp;
      if (comp.enabled) {
        reference_compressor(comp, RATE, plain_strips[s].comp_env, (*copy)[2 * s], (*copy)[2 * s + 1]);
      }
    }
    if (auto same = same_planes(strips, *copy, "compressor"); !same) return same;

    *copy = strips;
    run(StripStage::Filters);
    for (std::size_t s = 0; s < STRIP_COUNT; ++s) {
      const Strip& strip = graph.strips[s];
      const Xy pad = clamped_pad(strip.color);
      for (std::size_t c = 0; c < PLANES_PER_STRIP; ++c) {
        std::span<float> plane = (*copy)[2 * s + c];
        if (!tone_is_flat(strip.tone)) biquad_bank(plain_strips[s].tone[c], tone_bands(strip.tone), RATE, plane);
        if (!color_is_centred(pad)) biquad_bank(plain_strips[s].color[c], color_bands(pad), RATE, plane);
      }
    }
    if (auto same = same_planes(strips, *copy, "strip filters"); !same) return same;

    *copy = strips;
    run(StripStage::Chorus);
    for (std::size_t s = 0; s < STRIP_COUNT; ++s) {
      chorus[s].process(graph.strips[s].modulation, RATE, (*copy)[2 * s], (*copy)[2 * s + 1]);
    }
    if (auto same = same_planes(strips, *copy, "chorus"); !same) return same;

    mix_routes(graph.strips, spans_of(strips), spans_of(buses));
    *bus_copy = buses;
    Graph bus_stage = only(graph, StripStage::Gate);
    for (Bus& bus : bus_stage.buses) bus.limiter.enabled = false;
    process_bus_chains(fast_buses, bus_stage.buses, spans_of(buses));
    for (std::size_t b = 0; b < BUS_COUNT; ++b) {
      const Bus& bus = bus_stage.buses[b];
      for (std::size_t p = 0; p < PLANES_PER_BUS; ++p) {
        std::span<float> plane = (*bus_copy)[PLANES_PER_BUS * b + p];
        if (!tone_is_flat(bus.tone)) biquad_bank(plain_buses[b].tone[p], tone_bands(bus.tone), RATE, plane);
        if (bus.eq.enabled) biquad_bank(plain_buses[b].eq[p], bus.eq.bands, RATE, plane);
        for (float& x : plane) x = x * (bus.mute ? 0.0f : bus.gain);
        clip_plane(plane);
      }
    }
    if (auto same = same_planes(buses, *bus_copy, "bus filters"); !same) return same;

    // The limiters on their own (the fader at 1 and the filters off): clipped planes still
    // reach 2 in the fold's sums.
    *bus_copy = buses;
    for (std::size_t b = 0; b < BUS_COUNT; ++b) {
      bus_stage.buses[b] = Bus{};
      bus_stage.buses[b].limiter = graph.buses[b].limiter;
    }
    process_bus_chains(fast_buses, bus_stage.buses, spans_of(buses));
    for (std::size_t b = 0; b < BUS_COUNT; ++b) {
      const std::span<Plane, PLANES_PER_BUS> planes(bus_copy->data() + PLANES_PER_BUS * b, PLANES_PER_BUS);
      const Limiter& limiter = graph.buses[b].limiter;
      if (limiter.enabled) reference_limiter(limiter, RATE, plain_buses[b].limiter_env, planes);
      for (Plane& plane : planes) clip_plane(plane);
    }
    return same_planes(buses, *bus_copy, "limiters");
  }
};

// Deterministic broadband noise in -amplitude ... amplitude, different on every channel.
void fill_noise(std::span<Plane> planes, std::uint32_t& seed, float amplitude) {
  for (Plane& plane : planes) {
    for (float& x : plane) {
      seed = seed * 1664525u + 1013904223u;
      x = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
  }
}

// The render tool's sample session: In 1 with gate, compressor and tone into A1 (equalizer and
// limiter) and B1.
Graph sample_session() {
  Graph graph;
  Strip& in1 = graph.strips[0];
  in1.gain = 0.8f;
  in1.routes[0] = in1.routes[5] = true;
  in1.gate = {true, -45.0f, 1.0f, 100.0f};
  in1.comp = {true, -18.0f, 3.0f, 10.0f, 100.0f, 0.0f};
  in1.tone = {2.0f, 0.0f, -1.5f};
  graph.strips[1].mute = true;
  Bus& a1 = graph.buses[0];
  a1.eq.enabled = true;
  a1.eq.bands = {{{BandKind::LowShelf, 80.0f, -2.0f, 0.707f},
                  {BandKind::Peak, 400.0f, 0.0f, 1.0f},
                  {BandKind::Peak, 3000.0f, 1.5f, 1.2f},
                  {BandKind::HighShelf, 9000.0f, 0.0f, 0.707f}}};
  a1.limiter.enabled = true;
  return graph;
}

// Strips and buses running different stages with different settings, so filters of unlike
// strips and buses never share a cascade and like ones do across gaps, each with its own bands;
// the chorus at its fastest and deepest, the compressor at its hardest.
Graph mixed_stages() {
  Graph graph = all_effects_graph();
  for (std::size_t s = 0; s < STRIP_COUNT; ++s) {
    const auto k = static_cast<float>(s);
    graph.strips[s].tone = {k - 4.0f, 3.0f - k * 0.5f, k * 1.5f - 6.5f};
    graph.strips[s].color = {0.25f * k - 0.9f, 0.6f - 0.15f * k};
    graph.strips[s].gate = {true, 3.0f * k - 18.0f, 0.5f + k, 20.0f + 10.0f * k};  // the last ones close
    graph.strips[s].comp = {true, -10.0f - 3.0f * k, 2.0f + k, 1.0f + k, 30.0f + 20.0f * k, k - 2.0f};
  }
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    const auto k = static_cast<float>(b);
    graph.buses[b].tone = {k - 3.5f, 1.0f, 2.0f - k};
    graph.buses[b].eq.bands[1].gain_db = k - 4.0f;
    graph.buses[b].gain = 0.4f + 0.1f * k;
    graph.buses[b].limiter = {b != 4, -1.0f - 2.0f * k};
  }
  for (std::size_t s : {0u, 3u, 6u}) graph.strips[s].color = {};
  for (std::size_t s : {1u, 4u}) graph.strips[s].tone = {};
  graph.strips[7].tone = {};
  graph.strips[7].color = {};
  graph.strips[2].modulation = {1.0f, 1.0f};
  graph.strips[5].modulation = {-1.0f, -0.5f};
  graph.strips[3].comp = {true, -40.0f, 1e30f, 0.0f, 50.0f, 12.0f};
  for (std::size_t b : {1u, 4u, 6u}) graph.buses[b].tone = {};
  for (std::size_t b : {2u, 5u}) graph.buses[b].eq.enabled = false;
  graph.buses[7].tone = {};
  graph.buses[7].eq.enabled = false;
  graph.buses[3].mute = true;
  return graph;
}

struct RenderCase {
  const char* name;
  std::function<Graph()> graph;
  std::function<void(StripPlanes&, std::size_t block)> input;
};

}  // namespace

TEST(DspReference, RenderCasesMatchTheFormulas) {
  const DenormalsFlushed flushed;  // as on the mixer thread
  std::uint32_t seed = 12345;
  const RenderCase cases[] = {
      {"every effect on sines", all_effects_graph, [](StripPlanes& s, std::size_t block) { fill_strips(s, block); }},
      {"every effect on loud noise", all_effects_graph,
       [&seed](StripPlanes& s, std::size_t) { fill_noise(s, seed, 0.9f); }},
      {"the sample session", sample_session, [](StripPlanes& s, std::size_t block) { fill_strips(s, block, 0.5); }},
      {"mixed stages", mixed_stages, [&seed](StripPlanes& s, std::size_t) { fill_noise(s, seed, 0.5f); }},
  };
  constexpr std::size_t BLOCKS = 200;  // a second at 48 kHz
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Graph graph = c.graph();
    StagedRender render;
    auto strips = std::make_unique<StripPlanes>();
    auto buses = std::make_unique<BusPlanes>();
    for (std::size_t block = 0; block < BLOCKS; ++block) {
      c.input(*strips, block);
      ASSERT_TRUE(render.block(graph, *strips, *buses)) << "block " << block;
    }
  }
}

TEST(DspReference, CompressorGainMatchesTheFormulaOverTheDetectorsRange) {
  // Instant times: every frame's envelope is its own peak, swept from silence to the detector's
  // ceiling over every exponent and many mantissas, and a peak that is not a number.
  std::vector<float> peaks{0.0f, NOT_A_NUMBER, LEVEL_CEILING};
  for (float x = 1e-10f; x < LEVEL_CEILING; x *= 1.0137f) peaks.push_back(x);
  struct Case {
    float threshold_db, ratio, makeup_db;
  };
  const Case cases[] = {{-20.0f, 4.0f, 0.0f}, {-60.0f, 1e30f, 24.0f}, {0.0f, 1.5f, -12.0f},
                        {-90.0f, 20.0f, 6.0f}, {-180.0f, 2.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "threshold " << c.threshold_db << " ratio " << c.ratio);
    const Comp settings{true, c.threshold_db, c.ratio, 0.0f, 0.0f, c.makeup_db};
    std::vector<float> left = peaks, right(peaks.size(), 0.0f), plain_left = peaks, plain_right = right;
    float plain_env = 0.0f;
    Compressor compressor(RATE);
    compressor.process(settings, left, right);
    reference_compressor(settings, RATE, plain_env, plain_left, plain_right);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
      ASSERT_TRUE(agrees(left[i], plain_left[i]))
          << "peak " << peaks[i] << ": " << left[i] << " against " << plain_left[i];
    }
  }
}

TEST(DspReference, ChorusStaysOnItsLfoOverALongRun) {
  // Ten minutes at the fastest LFO, in blocks of 256 after one odd block; the output compared
  // in the last second, after any drift of the oscillator would have built up. The formula's
  // phase needs no history, so the plain chorus joins only for the last two seconds.
  const Modulation settings{1.0f, 0.6f};
  ChorusLine fast(RATE);
  ReferenceChorus plain(RATE);
  const std::size_t blocks = 10 * 60 * 48000 / BLOCK_FRAMES;
  const std::vector<float> left = sine(BLOCK_FRAMES, 3000.0, 0.7), right = sine(BLOCK_FRAMES, 2500.0, 0.7);
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t frames = block == 7 ? 100 : BLOCK_FRAMES;  // shifts every later chunk
    std::vector<float> l(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(frames));
    std::vector<float> r(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(frames));
    std::vector<float> plain_l = l, plain_r = r;
    fast.process(settings, l, r);
    if (block + 400 < blocks) {
      plain.frames_run += frames;
      plain.pos = (plain.pos + frames) % plain.left.size();
      continue;
    }
    plain.process(settings, RATE, plain_l, plain_r);
    if (block + 200 < blocks) continue;  // the plain lines are filling
    for (std::size_t i = 0; i < frames; ++i) {
      ASSERT_TRUE(agrees(l[i], plain_l[i]))
          << "block " << block << " frame " << i << ": " << l[i] << " against " << plain_l[i];
      ASSERT_TRUE(agrees(r[i], plain_r[i]))
          << "block " << block << " frame " << i << ": " << r[i] << " against " << plain_r[i];
    }
  }
}

// Gates, compressors and limiters run several strips or buses side by side, four frames at a
// time and the rest one by one: any number of them over any length, with samples that are not
// numbers or infinite, must still follow each one's own formula, block after block.
TEST(DspReference, DynamicsSideBySideMatchTheFormulasAtAnyCountAndLength) {
  struct Case {
    std::size_t count, frames;
  };
  const Case cases[] = {{1, 1}, {3, 7}, {4, 4}, {5, 103}, {7, 2}, {8, BLOCK_FRAMES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " side by side over " << c.frames << " frames");
    std::uint32_t seed = 777;
    auto strips = std::make_unique<StripPlanes>();
    auto buses = std::make_unique<BusPlanes>();
    std::vector<Gate> gate_settings;
    std::vector<Comp> comp_settings;
    std::vector<Limiter> limiter_settings;
    std::vector<NoiseGate> gates(c.count, NoiseGate(RATE));
    std::vector<Compressor> compressors(c.count, Compressor(RATE));
    std::vector<PeakLimiter> limiters(c.count, PeakLimiter(RATE));
    std::vector<float> plain_env(c.count), plain_gain(c.count), plain_comp_env(c.count), plain_limiter_env(c.count);
    const auto first = [&](Plane& plane) { return std::span(plane).first(c.frames); };
    for (std::size_t k = 0; k < c.count; ++k) {
      const auto x = static_cast<float>(k);
      gate_settings.push_back({true, 6.0f * x - 30.0f, 0.5f + x, 20.0f + 10.0f * x});
      limiter_settings.push_back({true, -1.0f - 2.0f * x});
      comp_settings.push_back({true, 4.0f * x - 30.0f, 2.0f + x, 1.0f + x, 30.0f + 10.0f * x, x});
    }
    std::vector<GateBlock> gate_blocks;
    std::vector<CompressorBlock> compressor_blocks;
    std::vector<LimiterBlock> limiter_blocks;
    for (std::size_t k = 0; k < c.count; ++k) {
      gate_blocks.push_back({&gates[k], &gate_settings[k], first((*strips)[2 * k]), first((*strips)[2 * k + 1])});
      compressor_blocks.push_back(
          {&compressors[k], &comp_settings[k], first((*strips)[2 * k]), first((*strips)[2 * k + 1])});
      Plane* planes = &(*buses)[PLANES_PER_BUS * k];
      limiter_blocks.push_back({&limiters[k], &limiter_settings[k], first(planes[0]), first(planes[1]),
                                first(planes[2]), first(planes[3])});
    }
    for (std::size_t block = 0; block < 3; ++block) {
      fill_noise(*strips, seed, 0.9f);
      fill_noise(*buses, seed, 0.9f);
      const std::size_t last = c.frames - 1;
      (*strips)[0][last] = NOT_A_NUMBER;  // in one channel: the other one counts
      (*strips)[2][last / 2] = (*strips)[3][last / 2] = NOT_A_NUMBER;  // in both
      (*strips)[5][0] = -std::numeric_limits<float>::infinity();
      (*buses)[1][last] = NOT_A_NUMBER;
      (*buses)[4][last / 2] = std::numeric_limits<float>::infinity();
      const auto plain_strips = std::make_unique<StripPlanes>(*strips);
      const auto plain_buses = std::make_unique<BusPlanes>(*buses);
      process_gates(gate_blocks);
      process_compressors(compressor_blocks);
      process_limiters(limiter_blocks);
      for (std::size_t k = 0; k < c.count; ++k) {
        reference_gate(gate_settings[k], RATE, plain_env[k], plain_gain[k], first((*plain_strips)[2 * k]),
                       first((*plain_strips)[2 * k + 1]));
        reference_compressor(comp_settings[k], RATE, plain_comp_env[k], first((*plain_strips)[2 * k]),
                             first((*plain_strips)[2 * k + 1]));
        reference_limiter(limiter_settings[k], RATE, plain_limiter_env[k],
                          std::span(*plain_buses).subspan(PLANES_PER_BUS * k).first<PLANES_PER_BUS>(), c.frames);
        EXPECT_TRUE(agrees(gates[k].envelope(), plain_env[k]) && agrees(gates[k].gain(), plain_gain[k]))
            << "gate " << k << " block " << block;
        EXPECT_TRUE(agrees(compressors[k].envelope(), plain_comp_env[k])) << "compressor " << k << " block " << block;
        EXPECT_TRUE(agrees(limiters[k].envelope(), plain_limiter_env[k])) << "limiter " << k << " block " << block;
      }
      ASSERT_TRUE(same_planes(*strips, *plain_strips, "gates and compressors")) << "block " << block;
      ASSERT_TRUE(same_planes(*buses, *plain_buses, "limiters")) << "block " << block;
    }
  }
}
