#include "vindle_core/dsp/bus_chain.hpp"

#include <algorithm>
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
  const std::size_t count = std::min(planes.size(), PLANES_PER_BUS);
  const float g = settings.mute ? 0.0f : settings.gain;
  const bool tone_runs = !tone_is_flat(settings.tone);
  const ToneBands tone = tone_bands(settings.tone);

  if (count == PLANES_PER_BUS && all_same_length(planes) && (tone_runs || settings.eq.enabled)) {
    // The engine's case: the four planes side by side, tone and equalizer as one cascade.
    BiquadLanes filters;
    auto& tone_filters = dsp.bus_tone[bus];
    auto& eq_filters = dsp.bus_eq[bus];
    const auto band_for_all = [](const Band& band) { return std::array<Band, LANES>{band, band, band, band}; };
    if (tone_runs) {
      for (std::size_t j = 0; j < TONE_FILTERS; ++j) {
        filters.add({&tone_filters[0][j], &tone_filters[1][j], &tone_filters[2][j], &tone_filters[3][j]},
                    band_for_all(tone[j]), dsp.rate);
      }
    }
    if (settings.eq.enabled) {
      for (std::size_t j = 0; j < EQ_FILTERS; ++j) {
        filters.add({&eq_filters[0][j], &eq_filters[1][j], &eq_filters[2][j], &eq_filters[3][j]},
                    band_for_all(settings.eq.bands[j]), dsp.rate);
      }
    }
    filter_planes(filters, planes, planes[0].size(), splat(g));
  } else {
    for (std::size_t p = 0; p < count; ++p) {
      const std::span<float> plane = planes[p];
      if (tone_runs) biquad_bank(dsp.bus_tone[bus][p], tone, dsp.rate, plane);
      if (settings.eq.enabled) biquad_bank(dsp.bus_eq[bus][p], settings.eq.bands, dsp.rate, plane);
      scale_plane(plane, g);
    }
  }
  if (settings.limiter.enabled && count == PLANES_PER_BUS) {
    PeakLimiter(settings.limiter, dsp.rate)
        .process(dsp.limiter_env[bus], planes[FRONT_LEFT], planes[FRONT_RIGHT], planes[REAR_LEFT],
                 planes[REAR_RIGHT]);
  }
  for (std::size_t p = 0; p < count; ++p) clip_plane(planes[p]);
}

}  // namespace vindle_core::dsp
