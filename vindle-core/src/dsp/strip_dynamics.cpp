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
VINDLE_WIDEST_WHERE_SUPPORTED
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

// stereo_peak of one frame or of a vector of frames: the same comparisons, as selections in
// place of branches.
template <class V>
[[gnu::always_inline]] inline void stereo_peak_into(V& peak, const V& left, const V& right) {
  V a = left, b = right;
  clear_sign(a);
  clear_sign(b);
  peak = a < b ? b : a;      // b not a number: a
  peak = a != a ? b : peak;  // a not a number: b
  peak = peak > LEVEL_CEILING ? V{} + LEVEL_CEILING : peak;
}

// Each of count frames' stereo_peak into levels; the frames are independent, so they go eight
// at a time.
VINDLE_WIDER_WHERE_SUPPORTED
void stereo_peaks(const float* left, const float* right, std::size_t count, float* levels) {
  std::size_t i = 0;
  for (; i + WIDE_LANES <= count; i += WIDE_LANES) {
    WideLanes l, r, peak;
    std::memcpy(&l, left + i, sizeof l);
    std::memcpy(&r, right + i, sizeof r);
    stereo_peak_into(peak, l, r);
    std::memcpy(levels + i, &peak, sizeof peak);
  }
  for (; i < count; ++i) stereo_peak_into(levels[i], left[i], right[i]);
}

// Both channels' count frames times each frame's gain, eight at a time.
VINDLE_WIDER_WHERE_SUPPORTED
void apply_gains(float* left, float* right, std::size_t count, const float* gains) {
  for (float* x : {left, right}) {
    std::size_t i = 0;
    for (; i + WIDE_LANES <= count; i += WIDE_LANES) {
      WideLanes v, gain;
      std::memcpy(&v, x + i, sizeof v);
      std::memcpy(&gain, gains + i, sizeof gain);
      v = v * gain;
      std::memcpy(x + i, &v, sizeof v);
    }
    for (; i < count; ++i) x[i] = x[i] * gains[i];
  }
}

// Per chunk: every strip's frame levels (independent), then the envelopes and gains of the
// strips side by side in the lanes of vectors, frame by frame (the only serial part: each lane
// does exactly the gate's float operations for its strip, and a frame costs one chain per
// vector instead of K), then the scaling.
template <std::size_t K>
void gates_side_by_side(const GateWork* work, std::size_t frames) {
  alignas(32) std::array<std::array<float, CHUNK_FRAMES>, K> levels;
  std::array<Column, K> columns;
  for (std::size_t k = 0; k < K; ++k) columns[k].values = levels[k];
  auto env = lanes_of<K>(work, [](const GateWork& w) { return *w.env; });
  auto gain = lanes_of<K>(work, [](const GateWork& w) { return *w.gain; });
  const auto attack = lanes_of<K>(work, [](const GateWork& w) { return w.attack; });
  const auto release = lanes_of<K>(work, [](const GateWork& w) { return w.release; });
  const auto threshold = lanes_of<K>(work, [](const GateWork& w) { return w.threshold; });
  const Lanes open = splat(1.0f), closed{};
  for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
    for (std::size_t k = 0; k < K; ++k) {
      stereo_peaks(work[k].left.data() + first, work[k].right.data() + first, count, levels[k].data());
    }
    // Each frame's level replaced by its gain.
    step_columns(columns, count, [&](auto h, Lanes peak) {
      Lanes& e = env[h];
      Lanes& g = gain[h];
      e = e < peak ? peak : (e - peak) * release[h] + peak;
      const Lanes target = threshold[h] <= e ? open : closed;
      const Lanes coef = g < target ? attack[h] : release[h];
      g = (g - target) * coef + target;
      return g;
    });
    for (std::size_t k = 0; k < K; ++k) {
      apply_gains(work[k].left.data() + first, work[k].right.data() + first, count, levels[k].data());
    }
  }
  for (std::size_t k = 0; k < K; ++k) {
    *work[k].env = lane_of(env, k);
    *work[k].gain = lane_of(gain, k);
    restart_if_not_finite(*work[k].env);
    restart_if_not_finite(*work[k].gain);
  }
}

// Per chunk: every strip's frame levels, then the envelope of every frame of every strip side
// by side (the only serial part), then every frame's gain (independent logarithms and powers,
// back to back), then the scaling.
template <std::size_t K>
void compressors_side_by_side(const CompressorWork* work, std::size_t frames) {
  alignas(32) std::array<std::array<float, CHUNK_FRAMES + WIDE_LANES>, K> gains;
  std::array<Column, K> columns;
  for (std::size_t k = 0; k < K; ++k) columns[k].values = gains[k];
  auto env = lanes_of<K>(work, [](const CompressorWork& w) { return *w.env; });
  const auto attack = lanes_of<K>(work, [](const CompressorWork& w) { return w.attack; });
  const auto release = lanes_of<K>(work, [](const CompressorWork& w) { return w.release; });
  for (std::size_t first = 0; first < frames; first += CHUNK_FRAMES) {
    const std::size_t count = std::min(CHUNK_FRAMES, frames - first);
    for (std::size_t k = 0; k < K; ++k) {
      stereo_peaks(work[k].left.data() + first, work[k].right.data() + first, count, gains[k].data());
    }
    // Each frame's level replaced by its envelope, the strips side by side as for the gates.
    step_columns(columns, count, [&](auto h, Lanes peak) {
      Lanes& e = env[h];
      e = (e - peak) * (e < peak ? attack[h] : release[h]) + peak;
      return e;
    });
    for (std::size_t k = 0; k < K; ++k) {
      const CompressorWork& w = work[k];
      std::fill_n(&gains[k][count], WIDE_LANES, 0.0f);  // the last group's spare lanes
      gains_from_envelopes(gains[k].data(), count, w.law);
      apply_gains(w.left.data() + first, w.right.data() + first, count, gains[k].data());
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
