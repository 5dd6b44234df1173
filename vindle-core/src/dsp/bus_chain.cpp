#include "vindle_core/dsp/bus_chain.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// The limiters (of every bus given that has one and all four planes) and the clips, after the
// filters and the fader.
void finish_buses(MixDsp& dsp, std::span<const BusPart> parts) {
  std::array<LimiterWork, BUS_COUNT> limiters{};
  std::size_t count = 0;
  for (const BusPart& part : parts) {
    if (part.settings->limiter.enabled && part.planes.size() == PLANES_PER_BUS) {
      limiters[count++] = {PeakLimiter(part.settings->limiter, dsp.rate), &dsp.limiter_env[part.bus],
                           part.planes[FRONT_LEFT], part.planes[FRONT_RIGHT], part.planes[REAR_LEFT],
                           part.planes[REAR_RIGHT]};
    }
  }
  run_limiters(std::span(limiters).first(count));
  for (const BusPart& part : parts) {
    for (std::span<float> plane : part.planes) clip_plane(plane);
  }
}

void filter_alone(MixDsp& dsp, const BusPart& part) {
  const Bus& settings = *part.settings;
  const FilterStages stages(settings);
  if (goes_side_by_side(part.planes, stages)) {
    filter_side_by_side(dsp, std::span(&part, 1));
    return;
  }
  const ToneBands tone = tone_bands(settings.tone);
  for (std::size_t p = 0; p < part.planes.size(); ++p) {
    const std::span<float> plane = part.planes[p];
    if (stages.tone) biquad_bank(dsp.bus_tone[part.bus][p], tone, dsp.rate, plane);
    if (stages.eq) biquad_bank(dsp.bus_eq[part.bus][p], settings.eq.bands, dsp.rate, plane);
    scale_plane(plane, fader_gain(settings));
  }
}

}  // namespace

// The wider copy works eight samples at a time; its vectors are passed by reference only.
VINDLE_WIDER_WHERE_SUPPORTED
void clip_plane(std::span<float> plane) {
  const auto clip = [](auto& x) {
    x = x == x ? x : 0.0f;  // not a number: silence
    x = x < -1.0f ? -1.0f : x;
    x = x > 1.0f ? 1.0f : x;
  };
  std::size_t i = 0;
  for (; i + WIDE_LANES <= plane.size(); i += WIDE_LANES) {
    WideLanes x;
    std::memcpy(&x, &plane[i], sizeof x);
    clip(x);
    std::memcpy(&plane[i], &x, sizeof x);
  }
  for (; i < plane.size(); ++i) clip(plane[i]);
}

void run_bus_chain(MixDsp& dsp, std::size_t bus, const Bus& settings, PlaneList planes) {
  const BusPart part{bus, &settings, planes.first(std::min(planes.size(), PLANES_PER_BUS))};
  filter_alone(dsp, part);
  finish_buses(dsp, std::span(&part, 1));
}

void run_bus_chains(MixDsp& dsp, const std::array<Bus, BUS_COUNT>& buses, PlaneList planes) {
  const std::size_t bus_planes = std::min(planes.size(), BUS_PLANES);
  const std::size_t count = std::min(BUS_COUNT, (bus_planes + PLANES_PER_BUS - 1) / PLANES_PER_BUS);
  std::array<BusPart, BUS_COUNT> parts{};
  for (std::size_t b = 0; b < count; ++b) {
    const std::size_t first = PLANES_PER_BUS * b;
    parts[b] = {b, &buses[b], planes.subspan(first, std::min(PLANES_PER_BUS, bus_planes - first))};
  }
  // Two buses that run the same filter stages over four planes of one length go side by side
  // (the buses are independent, so pairing changes no result).
  std::array<bool, BUS_COUNT> filtered{};
  for (std::size_t b = 0; b < count; ++b) {
    if (filtered[b]) continue;
    const FilterStages stages(buses[b]);
    std::size_t partner = b;
    if (goes_side_by_side(parts[b].planes, stages)) {
      for (std::size_t c = b + 1; c < count && partner == b; ++c) {
        const FilterStages other(buses[c]);
        if (!filtered[c] && goes_side_by_side(parts[c].planes, other) && other.same(stages) &&
            parts[c].planes[0].size() == parts[b].planes[0].size()) {
          partner = c;
        }
      }
    }
    if (partner == b) {
      filter_alone(dsp, parts[b]);
    } else {
      filter_side_by_side(dsp, std::array<BusPart, 2>{parts[b], parts[partner]});
      filtered[partner] = true;
    }
  }
  finish_buses(dsp, std::span(parts).first(count));
}

}  // namespace vindle_core::dsp
