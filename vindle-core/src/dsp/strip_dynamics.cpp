#include "vindle_core/dsp/strip_dynamics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "lanes.hpp"
#include "level_math.hpp"
#include "side_by_side.hpp"
#include "vindle_core/dsp/dsp_math.hpp"

namespace vindle_core::dsp {

namespace {

constexpr float LOG_FLOOR = 1e-9f;  // keeps the logarithm of a silent envelope finite
constexpr double DB_PER_OCTAVE = 6.020599913279623904274777894;  // 20 log10(2)

struct GainLaw {
  float threshold_db;
  float makeup_db;
  float slope;
  float makeup_gain;
};

// A gate's coefficients for a block, with its state and channels: what the frame loop needs.
struct GateWork {
  float attack, release, threshold;  // threshold linear
  float* env;
  float* gain;
  std::span<float> left, right;
};

// A compressor's law for a block, with its state and channels.
struct CompressorWork {
  float attack, release;
  GainLaw law;
  float* env;
  std::span<float> left, right;
};

// Each envelope in levels replaced by its frame's gain: 10^((makeup - slope x over) / 20) when
// over = 20 log10(|e| + floor) - threshold is above 0, else the plain make-up gain. Eight frames
// at a time through base-2 logarithms and powers; the room after count, up to the next multiple
// of eight, is overwritten too.
VINDLE_WIDER_WHERE_SUPPORTED
void gains_from_envelopes(float* levels, std::size_t count, const GainLaw& law) {
  const WideDoubles threshold = WideDoubles{} + law.threshold_db, makeup = WideDoubles{} + law.makeup_db;
  const WideDoubles slope = WideDoubles{} + law.slope, makeup_gain = WideDoubles{} + law.makeup_gain;
  for (std::size_t k = 0; k < count; k += WIDE_LANES) {
    WideLanes e;
    std::memcpy(&e, levels + k, sizeof e);
    WideDoubles level = __builtin_convertvector((e < 0.0f ? -e : e) + LOG_FLOOR, WideDoubles);
    log2_in_place(level);
    const WideDoubles over = level * DB_PER_OCTAVE - threshold;
    WideDoubles gain = (makeup - slope * over) * (LOG2_OF_10 / 20.0);
    exp2_in_place(gain);
    const WideLanes out = __builtin_convertvector(over > 0.0 ? gain : makeup_gain, WideLanes);
    std::memcpy(levels + k, &out, sizeof out);
  }
}

}  // namespace

float stereo_peak(float left, float right) {
  return bounded_level(larger_level(std::fabs(left), std::fabs(right)));
}

void NoiseGate::process(const Gate& settings, std::span<float> left, std::span<float> right) {
  const GateBlock block{this, &settings, left, right};
  process_gates(std::span(&block, 1));
}

void Compressor::process(const Comp& settings, std::span<float> left, std::span<float> right) {
  const CompressorBlock block{this, &settings, left, right};
  process_compressors(std::span(&block, 1));
}

namespace {

// A strip's frames: the shorter of its two channels.
template <class Work>
std::size_t frames_of(const Work& work) {
  return std::min(work.left.size(), work.right.size());
}

// stereo_peak in each lane: the same comparisons, as selections in place of branches.
Lanes stereo_peaks(Lanes left, Lanes right) {
  const Lanes a = magnitudes(left), b = magnitudes(right);
  Lanes peak = a < b ? b : a;  // b not a number: a
  peak = a != a ? b : peak;     // a not a number: b
  return bounded_levels(peak);
}

// The strips side by side in the lanes of vectors, frame by frame: each lane does exactly the
// gate's float operations for its strip, and a frame costs one chain per vector instead of K.
template <std::size_t K>
void gates_side_by_side(const GateWork* work, std::size_t frames) {
  auto env = lanes_of<K>(work, [](const GateWork& w) { return *w.env; });
  auto gain = lanes_of<K>(work, [](const GateWork& w) { return *w.gain; });
  const auto attack = lanes_of<K>(work, [](const GateWork& w) { return w.attack; });
  const auto release = lanes_of<K>(work, [](const GateWork& w) { return w.release; });
  const auto threshold = lanes_of<K>(work, [](const GateWork& w) { return w.threshold; });
  const Lanes open = splat(1.0f), closed{};
  in_vector_rows<K>(work, frames, [&](auto n, auto m, auto h, const GateWork* part, std::size_t i) {
    constexpr std::size_t N = decltype(n)::value, M = decltype(m)::value;
    const std::array<Lanes, N> left = rows_of<N, M>(part, &GateWork::left, i);
    const std::array<Lanes, N> right = rows_of<N, M>(part, &GateWork::right, i);
    Lanes& e = env[h];
    Lanes& g = gain[h];
    std::array<Lanes, N> gains;
#pragma GCC unroll 4
    for (std::size_t j = 0; j < N; ++j) {
      const Lanes peak = stereo_peaks(left[j], right[j]);
      e = e < peak ? peak : (e - peak) * release[h] + peak;
      const Lanes target = threshold[h] <= e ? open : closed;
      const Lanes coef = g < target ? attack[h] : release[h];
      g = (g - target) * coef + target;
      gains[j] = g;
    }
    const auto times = [](Lanes x, Lanes factor) { return x * factor; };
    apply_by_rows<N, M>(part, &GateWork::left, i, gains, times);
    apply_by_rows<N, M>(part, &GateWork::right, i, gains, times);
  });
  for (std::size_t k = 0; k < K; ++k) {
    *work[k].env = lane_of(env, k);
    *work[k].gain = lane_of(gain, k);
    restart_if_not_finite(*work[k].env);
    restart_if_not_finite(*work[k].gain);
  }
}

// Per chunk: the envelope of every frame of every strip first (the only serial part), then
// every frame's gain (independent logarithms and powers, back to back), then the scaling.
template <std::size_t K>
void compressors_side_by_side(const CompressorWork* work, std::size_t frames) {
  constexpr std::size_t CHUNK_FRAMES = 256;
  alignas(32) std::array<std::array<float, CHUNK_FRAMES + WIDE_LANES>, K> gains;
  auto env = lanes_of<K>(work, [](const CompressorWork& w) { return *w.env; });
  const auto attack = lanes_of<K>(work, [](const CompressorWork& w) { return w.attack; });
  const auto release = lanes_of<K>(work, [](const CompressorWork& w) { return w.release; });
  for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
    // The strips side by side, as for the gates.
    in_vector_rows<K>(work, count, [&](auto n, auto m, auto h, const CompressorWork* part, std::size_t i) {
      constexpr std::size_t N = decltype(n)::value, M = decltype(m)::value;
      const std::array<Lanes, N> left = rows_of<N, M>(part, &CompressorWork::left, first + i);
      const std::array<Lanes, N> right = rows_of<N, M>(part, &CompressorWork::right, first + i);
      Lanes& e = env[h];
      std::array<Lanes, N> envelopes;
#pragma GCC unroll 4
      for (std::size_t j = 0; j < N; ++j) {
        const Lanes peak = stereo_peaks(left[j], right[j]);
        e = (e - peak) * (e < peak ? attack[h] : release[h]) + peak;
        envelopes[j] = e;
      }
      std::array<float*, M> out;
      for (std::size_t k = 0; k < M; ++k) out[k] = &gains[LANES * h + k][i];
      store_columns<N, M>(envelopes, out);
    });
    for (std::size_t k = 0; k < K; ++k) {
      const CompressorWork& w = work[k];
      std::fill_n(&gains[k][count], WIDE_LANES, 0.0f);  // the last group's spare lanes
      gains_from_envelopes(gains[k].data(), count, w.law);
      for (std::size_t i = 0; i < count; ++i) {
        w.left[first + i] = w.left[first + i] * gains[k][i];
        w.right[first + i] = w.right[first + i] * gains[k][i];
      }
    }
  }
  for (std::size_t k = 0; k < K; ++k) {
    *work[k].env = lane_of(env, k);
    restart_if_not_finite(*work[k].env);
  }
}

}  // namespace

void process_gates(std::span<const GateBlock> blocks) {
  const auto work_of = [](const GateBlock& block) {
    const Gate& settings = *block.settings;
    NoiseGate& gate = *block.gate;
    return GateWork{smoothing_coef(settings.attack_ms, gate.rate_), smoothing_coef(settings.release_ms, gate.rate_),
                    gain_from_db(settings.threshold_db), &gate.env_, &gate.gain_, block.left, block.right};
  };
  in_groups_of<GateWork>(blocks, work_of, frames_of<GateWork>, [](auto k, const GateWork* group, std::size_t frames) {
    gates_side_by_side<decltype(k)::value>(group, frames);
  });
}

void process_compressors(std::span<const CompressorBlock> blocks) {
  const auto work_of = [](const CompressorBlock& block) {
    const Comp& settings = *block.settings;
    Compressor& compressor = *block.compressor;
    const GainLaw law{settings.threshold_db, settings.makeup_db,
                      1.0f - 1.0f / (settings.ratio > 1.0f ? settings.ratio : 1.0f),  // below 1 or NaN: 1
                      gain_from_db(settings.makeup_db - 0.0f)};
    return CompressorWork{smoothing_coef(settings.attack_ms, compressor.rate_),
                          smoothing_coef(settings.release_ms, compressor.rate_), law, &compressor.env_, block.left,
                          block.right};
  };
  in_groups_of<CompressorWork>(blocks, work_of, frames_of<CompressorWork>,
                               [](auto k, const CompressorWork* group, std::size_t frames) {
                                 compressors_side_by_side<decltype(k)::value>(group, frames);
                               });
}

}  // namespace vindle_core::dsp
