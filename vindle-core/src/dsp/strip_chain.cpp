#include "vindle_core/dsp/strip_chain.hpp"

#include <algorithm>

#include "biquad_lanes.hpp"
#include "vindle_core/dsp/dsp_math.hpp"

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

// A strip's filters for one block: its filter banks, its plan and the rate they are designed for.
struct FilterWork {
  StripFilters* tone;
  StripFilters* color;
  float rate;
  FilterPlan plan;
};

// Adds filter j of each channel of the given strips (one to four) as one step of the cascade,
// tone first, then colour: the order each channel would pass the two filter banks. Each filter
// is designed first if its band changed.
void add_filters(BiquadLanes& cascade, std::span<const FilterWork> strips) {
  const auto add_stage = [&](StripFilters* FilterWork::*bank, auto bands_of) {
    for (std::size_t j = 0; j < TONE_FILTERS; ++j) {
      std::array<Biquad*, WIDE_LANES> lanes{};
      for (std::size_t k = 0; k < strips.size(); ++k) {
        for (std::size_t channel = 0; channel < PLANES_PER_STRIP; ++channel) {
          Biquad& filter = (*(strips[k].*bank))[channel][j];
          filter.follow(bands_of(strips[k].plan)[j], strips[k].rate);
          lanes[PLANES_PER_STRIP * k + channel] = &filter;
        }
      }
      cascade.add(lanes);
    }
  };
  if (strips[0].plan.tone) add_stage(&FilterWork::tone, [](const FilterPlan& plan) { return plan.tone_bands; });
  if (strips[0].plan.color) add_stage(&FilterWork::color, [](const FilterPlan& plan) { return plan.color_bands; });
}

}  // namespace

StripChain::StripChain(float rate_hz)
    : rate_(rate_hz), gate_(rate_hz), compressor_(rate_hz), chorus_(rate_hz) {}

void StripChain::process(const Strip& settings, std::span<float> left, std::span<float> right) {
  const std::array<std::span<float>, PLANES_PER_STRIP> planes{left, right};
  process_strip_chains(std::span(this, 1), std::span(&settings, 1), planes);
}

void process_strip_chains(std::span<StripChain> chains, std::span<const Strip> settings, PlaneList planes) {
  const std::size_t count = std::min({STRIP_COUNT, chains.size(), settings.size(), planes.size() / PLANES_PER_STRIP});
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
  std::array<GateBlock, STRIP_COUNT> gates{};
  std::array<CompressorBlock, STRIP_COUNT> compressors{};
  std::size_t gate_count = 0, compressor_count = 0;
  for (std::size_t s = 0; s < count; ++s) {
    const Strip& strip = settings[s];
    if (strip.gate.enabled) gates[gate_count++] = {&chains[s].gate_, &strip.gate, left_of(s), right_of(s)};
    if (strip.comp.enabled) {
      compressors[compressor_count++] = {&chains[s].compressor_, &strip.comp, left_of(s), right_of(s)};
    }
  }
  process_gates(std::span(gates).first(gate_count));
  process_compressors(std::span(compressors).first(compressor_count));

  // Tone and colour filters, up to four strips side by side when they run the same stages over
  // the same number of frames.
  constexpr std::size_t GROUP = WIDE_LANES / PLANES_PER_STRIP;
  std::array<bool, STRIP_COUNT> filtered{};
  for (std::size_t s = 0; s < count; ++s) {
    const FilterPlan plan(settings[s]);
    if (filtered[s] || !plan.runs()) continue;
    std::array<FilterWork, GROUP> members{};
    std::array<std::span<float>, WIDE_LANES> lanes{};
    std::size_t grouped = 0;
    for (std::size_t t = s; t < count && grouped < GROUP; ++t) {
      if (filtered[t] || left_of(t).size() != left_of(s).size()) continue;
      const FilterPlan other = t == s ? plan : FilterPlan(settings[t]);
      if (!other.same_stages(plan)) continue;
      members[grouped] = {&chains[t].tone_, &chains[t].color_, chains[t].rate_, other};
      lanes[PLANES_PER_STRIP * grouped] = left_of(t);
      lanes[PLANES_PER_STRIP * grouped + 1] = right_of(t);
      filtered[t] = true;
      ++grouped;
    }
    BiquadLanes cascade;
    add_filters(cascade, std::span(members).first(grouped));
    filter_planes(cascade, std::span(lanes).first(PLANES_PER_STRIP * grouped), left_of(s).size(), {});
  }

  for (std::size_t s = 0; s < count; ++s) chains[s].chorus_.process(settings[s].modulation, left_of(s), right_of(s));
}

}  // namespace vindle_core::dsp
