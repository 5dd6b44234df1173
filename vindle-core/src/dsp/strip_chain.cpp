#include "vindle_core/dsp/strip_chain.hpp"

#include <algorithm>

#include "biquad_lanes.hpp"
#include "vindle_core/dsp/dsp_math.hpp"
#include "vindle_core/dsp/strip_dynamics.hpp"
#include "vindle_core/dsp/tone_bands.hpp"

namespace vindle_core::dsp {

namespace {

// Which filter stages of a strip run this block, and with which bands.
struct FilterPlan {
  bool tone = false;
  bool color = false;
  ToneBands tone_bands{};
  ToneBands color_bands{};

  FilterPlan() = default;
  explicit FilterPlan(const Strip& strip) {
    tone = !tone_is_flat(strip.tone);
    if (tone) tone_bands = dsp::tone_bands(strip.tone);
    const Xy pad = clamped_pad(strip.color);
    color = !color_is_centred(pad);
    if (color) color_bands = dsp::color_bands(pad);
  }
  bool runs() const { return tone || color; }
  bool same_stages(const FilterPlan& other) const { return tone == other.tone && color == other.color; }
};

// Adds filter j of each channel of the given strips (one to four) as one step of the cascade,
// tone first, then colour: the order each channel would pass the two filter banks.
void add_filters(BiquadLanes& cascade, MixDsp& dsp, std::span<const std::size_t> strips,
                 std::span<const FilterPlan> plans) {
  const auto add_stage = [&](std::array<StripFilters, STRIP_COUNT>& filters, auto bands_of) {
    for (std::size_t j = 0; j < TONE_FILTERS; ++j) {
      std::array<Biquad*, WIDE_LANES> lanes{};
      std::array<Band, WIDE_LANES> bands{};
      for (std::size_t k = 0; k < strips.size(); ++k) {
        for (std::size_t channel = 0; channel < PLANES_PER_STRIP; ++channel) {
          lanes[PLANES_PER_STRIP * k + channel] = &filters[strips[k]][channel][j];
          bands[PLANES_PER_STRIP * k + channel] = bands_of(plans[k])[j];
        }
      }
      cascade.add(lanes, bands, dsp.rate);
    }
  };
  if (plans[0].tone) add_stage(dsp.strip_tone, [](const FilterPlan& plan) { return plan.tone_bands; });
  if (plans[0].color) add_stage(dsp.strip_color, [](const FilterPlan& plan) { return plan.color_bands; });
}

}  // namespace

void run_strip_chains(MixDsp& dsp, const std::array<Strip, STRIP_COUNT>& strips, PlaneList planes) {
  const std::size_t count = std::min(STRIP_COUNT, planes.size() / PLANES_PER_STRIP);
  std::array<std::span<float>, STRIP_PLANES> channels;
  for (std::size_t s = 0; s < count; ++s) {
    const std::span<float> left = planes[PLANES_PER_STRIP * s];
    const std::span<float> right = planes[PLANES_PER_STRIP * s + 1];
    const std::size_t frames = std::min(left.size(), right.size());
    channels[PLANES_PER_STRIP * s] = left.first(frames);
    channels[PLANES_PER_STRIP * s + 1] = right.first(frames);
  }
  const auto left_of = [&](std::size_t s) { return channels[PLANES_PER_STRIP * s]; };
  const auto right_of = [&](std::size_t s) { return channels[PLANES_PER_STRIP * s + 1]; };

  // Every gate, then every compressor: each strip still meets its gate before its compressor,
  // and the strips' stages run side by side.
  std::array<GateWork, STRIP_COUNT> gates{};
  std::array<CompressorWork, STRIP_COUNT> compressors{};
  std::size_t gate_count = 0, compressor_count = 0;
  for (std::size_t s = 0; s < count; ++s) {
    const Strip& strip = strips[s];
    if (strip.gate.enabled) {
      gates[gate_count++] = {NoiseGate(strip.gate, dsp.rate), &dsp.gate_env[s], &dsp.gate_gain[s], left_of(s),
                             right_of(s)};
    }
    if (strip.comp.enabled) {
      compressors[compressor_count++] = {Compressor(strip.comp, dsp.rate), &dsp.comp_env[s], left_of(s), right_of(s)};
    }
  }
  run_gates(std::span(gates).first(gate_count));
  run_compressors(std::span(compressors).first(compressor_count));

  // Tone and colour filters, up to four strips side by side when they run the same stages over
  // the same number of frames (the strips are independent, so grouping changes no result).
  constexpr std::size_t GROUP = WIDE_LANES / PLANES_PER_STRIP;
  std::array<bool, STRIP_COUNT> filtered{};
  for (std::size_t s = 0; s < count; ++s) {
    const FilterPlan plan(strips[s]);
    if (filtered[s] || !plan.runs()) continue;
    std::array<std::size_t, GROUP> members{};
    std::array<FilterPlan, GROUP> plans{};
    std::size_t grouped = 0;
    for (std::size_t t = s; t < count && grouped < GROUP; ++t) {
      if (filtered[t] || left_of(t).size() != left_of(s).size()) continue;
      const FilterPlan other = t == s ? plan : FilterPlan(strips[t]);
      if (!other.same_stages(plan)) continue;
      members[grouped] = t;
      plans[grouped] = other;
      filtered[t] = true;
      ++grouped;
    }
    BiquadLanes cascade;
    add_filters(cascade, dsp, std::span(members).first(grouped), std::span(plans).first(grouped));
    std::array<std::span<float>, WIDE_LANES> lanes{};
    for (std::size_t k = 0; k < grouped; ++k) {
      lanes[PLANES_PER_STRIP * k] = left_of(members[k]);
      lanes[PLANES_PER_STRIP * k + 1] = right_of(members[k]);
    }
    filter_planes(cascade, std::span(lanes).first(PLANES_PER_STRIP * grouped), left_of(s).size(), {});
  }

  for (std::size_t s = 0; s < count; ++s) dsp.chorus[s].process(strips[s].modulation, dsp.rate, left_of(s), right_of(s));
}

}  // namespace vindle_core::dsp
