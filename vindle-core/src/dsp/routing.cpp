#include "vindle_core/dsp/routing.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lanes.hpp"
#include "vindle_core/dsp/dsp_math.hpp"

namespace vindle_core::dsp {

namespace {

// plane[i] += source[i] x factor. Four samples at a time: each is still its own multiply and add.
void add_scaled(std::span<float> plane, std::span<const float> source, float factor) {
  const std::size_t frames = std::min(plane.size(), source.size());
  const Lanes c = splat(factor);
  std::size_t i = 0;
  for (; i + LANES <= frames; i += LANES) store_lanes(&plane[i], load_lanes(&plane[i]) + load_lanes(&source[i]) * c);
  for (; i < frames; ++i) plane[i] += source[i] * factor;
}

// What one strip channel adds to a bus plane. Plain fields: a block's table of them is left
// uninitialised.
struct Source {
  const float* samples;
  std::size_t length;
  float factor;
};

// plane = the sources' samples times their factors, summed in their order: the additions
// add_scaled would make one source at a time, done eight samples at a time in registers.
VINDLE_WIDER_WHERE_SUPPORTED
void sum_sources(std::span<float> plane, const Source* sources, std::size_t count) {
  std::size_t i = 0;
  for (; i + WIDE_LANES <= plane.size(); i += WIDE_LANES) {
    WideLanes sum{};
    for (std::size_t s = 0; s < count; ++s) {
      WideLanes x;
      std::memcpy(&x, sources[s].samples + i, sizeof x);
      sum = sum + x * sources[s].factor;
    }
    std::memcpy(plane.data() + i, &sum, sizeof sum);
  }
  for (; i < plane.size(); ++i) {
    float sum = 0.0f;
    for (std::size_t s = 0; s < count; ++s) sum += sources[s].samples[i] * sources[s].factor;
    plane[i] = sum;
  }
}

}  // namespace

PositionFactors position_factors(const Xy& position) {
  const Xy pad = clamped_pad(position);
  const float back = (pad.y + 1.0f) / 2.0f;
  const float left = std::fmin(1.0f - pad.x, 1.0f);
  const float right = std::fmin(1.0f + pad.x, 1.0f);
  return {left * (1.0f - back), right * (1.0f - back), left * back, right * back};
}

void mix_routes(const std::array<Strip, STRIP_COUNT>& strips, PlaneList strip_planes, PlaneList bus_planes) {
  const std::size_t bus_plane_count = std::min(bus_planes.size(), BUS_PLANES);

  const bool any_solo = std::any_of(strips.begin(), strips.end(), [](const Strip& s) { return s.solo; });
  // Per bus plane, the strip channels feeding it, in the order they are added.
  std::array<std::array<Source, STRIP_PLANES>, BUS_PLANES> sources;
  std::array<std::size_t, BUS_PLANES> counts{};
  bool one_length = true;
  for (std::size_t s = 0; s < STRIP_COUNT; ++s) {
    const Strip& strip = strips[s];
    if (strip.mute || (any_solo && !strip.solo)) continue;
    const std::size_t left_index = PLANES_PER_STRIP * s;
    if (left_index >= strip_planes.size()) break;
    const std::span<const float> left = strip_planes[left_index];
    const bool has_right = left_index + 1 < strip_planes.size();
    const std::span<const float> right = has_right ? strip_planes[left_index + 1] : std::span<const float>();

    const PositionFactors f = position_factors(strip.position);
    // Per bus plane: the factor of the strip's left channel and of its right channel.
    const std::array<float, PLANES_PER_BUS> from_left{f.front_left, 0.0f, f.rear_left, 0.0f};
    const std::array<float, PLANES_PER_BUS> from_right{0.0f, f.front_right, 0.0f, f.rear_right};
    for (std::size_t k = 0; k < bus_plane_count; ++k) {
      const std::size_t bus = k / PLANES_PER_BUS;
      const std::size_t p = k % PLANES_PER_BUS;
      if (!strip.routes[bus]) continue;
      const auto add = [&](std::span<const float> samples, float factor) {
        if (factor == 0.0f) return;  // a factor of 0 is skipped entirely
        sources[k][counts[k]++] = {samples.data(), samples.size(), factor};
        one_length = one_length && samples.size() == bus_planes[k].size();
      };
      add(left, from_left[p] * strip.gain);
      if (has_right) add(right, strip.gain * from_right[p]);
    }
  }
  for (std::size_t k = 0; k < bus_plane_count; ++k) {
    if (one_length) {
      sum_sources(bus_planes[k], sources[k].data(), counts[k]);
      continue;
    }
    std::fill(bus_planes[k].begin(), bus_planes[k].end(), 0.0f);
    for (std::size_t s = 0; s < counts[k]; ++s) {
      const Source& source = sources[k][s];
      add_scaled(bus_planes[k], {source.samples, source.length}, source.factor);
    }
  }
}

namespace {

// The one rule, of one sample or lane by lane: a larger magnitude replaces the peak, and a NaN
// never does (it is larger than nothing).
inline float raised(float peak, float magnitude) { return magnitude > peak ? magnitude : peak; }

inline Lanes raised(Lanes peak, Lanes samples) {
  Lanes magnitude = samples;
  clear_sign(magnitude);
  return magnitude > peak ? magnitude : peak;
}

}  // namespace

float peak_of(std::span<const float> plane) {
  // Peaks kept per lane, in two sets so that one maximum need not wait for the last: the largest
  // of them is the same number as one running peak gives, in whatever order the samples come.
  Lanes first{}, second{};
  std::size_t i = 0;
  for (; i + 2 * LANES <= plane.size(); i += 2 * LANES) {
    first = raised(first, load_lanes(&plane[i]));
    second = raised(second, load_lanes(&plane[i + LANES]));
  }
  float peak = 0.0f;
  for (; i < plane.size(); ++i) peak = raised(peak, std::fabs(plane[i]));
  for (std::size_t lane = 0; lane < LANES; ++lane) peak = raised(raised(peak, first[lane]), second[lane]);
  return peak;
}

}  // namespace vindle_core::dsp
