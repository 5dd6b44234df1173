#include "vindle_core/dsp/bus_chain.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "biquad_lanes.hpp"
#include "vindle_core/dsp/dsp_math.hpp"
#include "vindle_core/dsp/peak_limiter.hpp"
#include "vindle_core/dsp/tone_bands.hpp"

namespace vindle_core::dsp {

namespace {

bool all_same_length(PlaneList planes) {
  return std::all_of(planes.begin(), planes.end(), [&](std::span<float> p) { return p.size() == planes[0].size(); });
}

// Every sample times g, four at a time.
void scale_plane(std::span<float> plane, float g) {
  const Lanes gain = splat(g);
  std::size_t i = 0;
  for (; i + LANES <= plane.size(); i += LANES) store_lanes(&plane[i], load_lanes(&plane[i]) * gain);
  for (; i < plane.size(); ++i) plane[i] = plane[i] * g;
}

float fader_gain(const Bus& settings) { return settings.mute ? 0.0f : settings.gain; }

// Which filter stages of a bus run this block.
struct FilterStages {
  bool tone;
  bool eq;

  explicit FilterStages(const Bus& settings) : tone(!tone_is_flat(settings.tone)), eq(settings.eq.enabled) {}
  bool run() const { return tone || eq; }
  bool same(const FilterStages& other) const { return tone == other.tone && eq == other.eq; }
};

struct BusPart {
  std::size_t bus;
  const Bus* settings;
  PlaneList planes;  // all four, of one length
};

// The engine's case: the four planes of each bus side by side (bus k in lanes 4k ... 4k + 3),
// tone and equalizer as one cascade, the fader on the way out. The buses run the same stages.
void filter_side_by_side(MixDsp& dsp, std::span<const BusPart> parts) {
  const FilterStages stages(*parts[0].settings);
  std::array<ToneBands, 2> tones{};
  for (std::size_t k = 0; k < parts.size(); ++k) tones[k] = tone_bands(parts[k].settings->tone);
  BiquadLanes filters;
  const auto add_stage = [&](std::size_t filter_count, auto filter_of, auto band_of) {
    for (std::size_t j = 0; j < filter_count; ++j) {
      std::array<Biquad*, WIDE_LANES> lanes{};
      std::array<Band, WIDE_LANES> bands{};
      for (std::size_t k = 0; k < parts.size(); ++k) {
        for (std::size_t p = 0; p < PLANES_PER_BUS; ++p) {
          lanes[PLANES_PER_BUS * k + p] = filter_of(parts[k].bus, p, j);
          bands[PLANES_PER_BUS * k + p] = band_of(k, j);
        }
      }
      filters.add(lanes, bands, dsp.rate);
    }
  };
  if (stages.tone) {
    add_stage(
        TONE_FILTERS, [&](std::size_t b, std::size_t p, std::size_t j) { return &dsp.bus_tone[b][p][j]; },
        [&](std::size_t k, std::size_t j) { return tones[k][j]; });
  }
  if (stages.eq) {
    add_stage(
        EQ_FILTERS, [&](std::size_t b, std::size_t p, std::size_t j) { return &dsp.bus_eq[b][p][j]; },
        [&](std::size_t k, std::size_t j) { return parts[k].settings->eq.bands[j]; });
  }
  std::array<std::span<float>, WIDE_LANES> planes{};
  std::array<float, WIDE_LANES> gains{};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    for (std::size_t p = 0; p < PLANES_PER_BUS; ++p) {
      planes[PLANES_PER_BUS * k + p] = parts[k].planes[p];
      gains[PLANES_PER_BUS * k + p] = fader_gain(*parts[k].settings);
    }
  }
  const std::size_t lanes = PLANES_PER_BUS * parts.size();
  filter_planes(filters, std::span(planes).first(lanes), parts[0].planes[0].size(), std::span(gains).first(lanes));
}

bool goes_side_by_side(PlaneList planes, const FilterStages& stages) {
  return planes.size() == PLANES_PER_BUS && all_same_length(planes) && stages.run();
}

// The limiter and the clip, after the filters and the fader.
void finish_bus(MixDsp& dsp, std::size_t bus, const Bus& settings, PlaneList planes) {
  if (settings.limiter.enabled && planes.size() == PLANES_PER_BUS) {
    PeakLimiter(settings.limiter, dsp.rate)
        .process(dsp.limiter_env[bus], planes[FRONT_LEFT], planes[FRONT_RIGHT], planes[REAR_LEFT],
                 planes[REAR_RIGHT]);
  }
  for (std::span<float> plane : planes) clip_plane(plane);
}

}  // namespace

void clip_plane(std::span<float> plane) {
  const auto clip = [](auto x) {
    x = x == x ? x : 0.0f;  // not a number: silence
    x = x < -1.0f ? -1.0f : x;
    return x > 1.0f ? 1.0f : x;
  };
  std::size_t i = 0;
  for (; i + LANES <= plane.size(); i += LANES) store_lanes(&plane[i], clip(load_lanes(&plane[i])));
  for (; i < plane.size(); ++i) plane[i] = clip(plane[i]);
}

void run_bus_chain(MixDsp& dsp, std::size_t bus, const Bus& settings, PlaneList planes) {
  planes = planes.first(std::min(planes.size(), PLANES_PER_BUS));
  const FilterStages stages(settings);
  if (goes_side_by_side(planes, stages)) {
    const BusPart part{bus, &settings, planes};
    filter_side_by_side(dsp, std::span(&part, 1));
  } else {
    const ToneBands tone = tone_bands(settings.tone);
    for (std::size_t p = 0; p < planes.size(); ++p) {
      const std::span<float> plane = planes[p];
      if (stages.tone) biquad_bank(dsp.bus_tone[bus][p], tone, dsp.rate, plane);
      if (stages.eq) biquad_bank(dsp.bus_eq[bus][p], settings.eq.bands, dsp.rate, plane);
      scale_plane(plane, fader_gain(settings));
    }
  }
  finish_bus(dsp, bus, settings, planes);
}

void run_bus_chains(MixDsp& dsp, const std::array<Bus, BUS_COUNT>& buses, PlaneList planes) {
  const std::size_t bus_planes = std::min(planes.size(), BUS_PLANES);
  const auto planes_of = [&](std::size_t b) {
    const std::size_t first = PLANES_PER_BUS * b;
    return planes.subspan(first, std::min(PLANES_PER_BUS, bus_planes - first));
  };
  const std::size_t count = std::min(BUS_COUNT, (bus_planes + PLANES_PER_BUS - 1) / PLANES_PER_BUS);
  std::array<bool, BUS_COUNT> done{};
  for (std::size_t b = 0; b < count; ++b) {
    if (done[b]) continue;
    // Two buses that run the same filter stages over four planes of one length go side by side
    // (the buses are independent, so pairing changes no result).
    const FilterStages stages(buses[b]);
    std::size_t partner = b;
    if (goes_side_by_side(planes_of(b), stages)) {
      for (std::size_t c = b + 1; c < count && partner == b; ++c) {
        const FilterStages other(buses[c]);
        if (!done[c] && goes_side_by_side(planes_of(c), other) && other.same(stages) &&
            planes_of(c)[0].size() == planes_of(b)[0].size()) {
          partner = c;
        }
      }
    }
    if (partner == b) {
      run_bus_chain(dsp, b, buses[b], planes_of(b));
      continue;
    }
    const std::array<BusPart, 2> parts{BusPart{b, &buses[b], planes_of(b)}, BusPart{partner, &buses[partner], planes_of(partner)}};
    filter_side_by_side(dsp, parts);
    finish_bus(dsp, b, buses[b], planes_of(b));
    finish_bus(dsp, partner, buses[partner], planes_of(partner));
    done[partner] = true;
  }
}

}  // namespace vindle_core::dsp
