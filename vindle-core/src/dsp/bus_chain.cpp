#include "vindle_core/dsp/bus_chain.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "biquad_lanes.hpp"
#include "vindle_core/dsp/dsp_math.hpp"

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

// A bus's chain with its settings and planes for one block.
struct BusPart {
  BusToneFilters* tone;
  BusEqFilters* eq;
  PeakLimiter* limiter;
  float rate;
  const Bus* settings;
  PlaneList planes;
};

// The engine's case: the four planes of each bus side by side (bus k in lanes 4k ... 4k + 3),
// tone and equalizer as one cascade, the fader on the way out. The buses run the same stages.
void filter_side_by_side(std::span<const BusPart> parts) {
  const FilterStages stages(*parts[0].settings);
  std::array<ToneBands, 2> tones{};
  for (std::size_t k = 0; k < parts.size(); ++k) tones[k] = tone_bands(parts[k].settings->tone);
  BiquadLanes filters;
  // Filter j of every plane, each designed first if its band changed.
  const auto add_stage = [&](std::size_t filter_count, auto filter_of, auto band_of) {
    for (std::size_t j = 0; j < filter_count; ++j) {
      std::array<Biquad*, WIDE_LANES> lanes{};
      for (std::size_t k = 0; k < parts.size(); ++k) {
        for (std::size_t p = 0; p < PLANES_PER_BUS; ++p) {
          Biquad& filter = filter_of(parts[k], p, j);
          filter.follow(band_of(k, j), parts[k].rate);
          lanes[PLANES_PER_BUS * k + p] = &filter;
        }
      }
      filters.add(lanes);
    }
  };
  if (stages.tone) {
    add_stage(
        TONE_FILTERS, [](const BusPart& part, std::size_t p, std::size_t j) -> Biquad& { return (*part.tone)[p][j]; },
        [&](std::size_t k, std::size_t j) { return tones[k][j]; });
  }
  if (stages.eq) {
    add_stage(
        EQ_FILTERS, [](const BusPart& part, std::size_t p, std::size_t j) -> Biquad& { return (*part.eq)[p][j]; },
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
void finish_buses(std::span<const BusPart> parts) {
  std::array<LimiterBlock, BUS_COUNT> limiters{};
  std::size_t count = 0;
  for (const BusPart& part : parts) {
    if (part.settings->limiter.enabled && part.planes.size() == PLANES_PER_BUS) {
      limiters[count++] = {part.limiter,           &part.settings->limiter, part.planes[FRONT_LEFT],
                           part.planes[FRONT_RIGHT], part.planes[REAR_LEFT],  part.planes[REAR_RIGHT]};
    }
  }
  process_limiters(std::span(limiters).first(count));
  for (const BusPart& part : parts) {
    for (std::span<float> plane : part.planes) clip_plane(plane);
  }
}

void filter_alone(const BusPart& part) {
  const Bus& settings = *part.settings;
  const FilterStages stages(settings);
  if (goes_side_by_side(part.planes, stages)) {
    filter_side_by_side(std::span(&part, 1));
    return;
  }
  const ToneBands tone = tone_bands(settings.tone);
  for (std::size_t p = 0; p < part.planes.size(); ++p) {
    const std::span<float> plane = part.planes[p];
    if (stages.tone) biquad_bank((*part.tone)[p], tone, part.rate, plane);
    if (stages.eq) biquad_bank((*part.eq)[p], settings.eq.bands, part.rate, plane);
    // At unity every sample would stay as it is: a bus without effects at 0 dB skips the pass.
    if (const float gain = fader_gain(settings); gain != 1.0f) scale_plane(plane, gain);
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

BusChain::BusChain(float rate_hz) : rate_(rate_hz), limiter_(rate_hz) {}

void BusChain::process(const Bus& settings, PlaneList planes) {
  const BusPart part{&tone_, &eq_, &limiter_, rate_, &settings, planes.first(std::min(planes.size(), PLANES_PER_BUS))};
  filter_alone(part);
  finish_buses(std::span(&part, 1));
}

void process_bus_chains(std::span<BusChain> chains, std::span<const Bus> settings, PlaneList planes) {
  const std::size_t bus_planes = std::min(planes.size(), BUS_PLANES);
  const std::size_t count = std::min(
      {BUS_COUNT, chains.size(), settings.size(), (bus_planes + PLANES_PER_BUS - 1) / PLANES_PER_BUS});
  std::array<BusPart, BUS_COUNT> parts{};
  for (std::size_t b = 0; b < count; ++b) {
    const std::size_t first = PLANES_PER_BUS * b;
    BusChain& chain = chains[b];
    parts[b] = {&chain.tone_,   &chain.eq_, &chain.limiter_, chain.rate_,
                &settings[b], planes.subspan(first, std::min(PLANES_PER_BUS, bus_planes - first))};
  }
  // Two buses that run the same filter stages over four planes of one length go side by side
  // (the buses are independent, so pairing changes no result).
  std::array<bool, BUS_COUNT> filtered{};
  for (std::size_t b = 0; b < count; ++b) {
    if (filtered[b]) continue;
    const FilterStages stages(settings[b]);
    std::size_t partner = b;
    if (goes_side_by_side(parts[b].planes, stages)) {
      for (std::size_t c = b + 1; c < count && partner == b; ++c) {
        const FilterStages other(settings[c]);
        if (!filtered[c] && goes_side_by_side(parts[c].planes, other) && other.same(stages) &&
            parts[c].planes[0].size() == parts[b].planes[0].size()) {
          partner = c;
        }
      }
    }
    if (partner == b) {
      filter_alone(parts[b]);
    } else {
      filter_side_by_side(std::array<BusPart, 2>{parts[b], parts[partner]});
      filtered[partner] = true;
    }
  }
  finish_buses(std::span(parts).first(count));
}

}  // namespace vindle_core::dsp
