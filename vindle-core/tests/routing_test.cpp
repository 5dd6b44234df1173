// The routing matrix (position, fader, mute, solo, routes) and the two sample helpers.

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vindle_core/dsp/routing.hpp"
#include "vindle_testing/dsp_fixtures.hpp"

using namespace vindle_core;
using namespace vindle_core::dsp;
using namespace vindle_test;

namespace {

struct RouteRig {
  std::array<Strip, STRIP_COUNT> strips = default_strips();
  StripPlanes strip_planes{};
  BusPlanes bus_planes{};

  void set_strip(std::size_t s, float left, float right) {
    strip_planes[2 * s].fill(left);
    strip_planes[2 * s + 1].fill(right);
  }
  void run() {
    auto strip_list = spans_of(strip_planes);
    auto bus_list = spans_of(bus_planes);
    mix_routes(strips, strip_list, bus_list);
  }
  // The four planes of bus b at frame 0.
  std::array<float, 4> bus(std::size_t b) const {
    return {bus_planes[4 * b][0], bus_planes[4 * b + 1][0], bus_planes[4 * b + 2][0], bus_planes[4 * b + 3][0]};
  }
};

}  // namespace

TEST(Routing, PositionPlacesTheChannelsOnTheFourPlanes) {
  struct Case {
    Xy position;
    float gain;
    std::array<float, 4> planes;  // front left, front right, rear left, rear right
  };
  // Left channel 0.8, right channel -0.4.
  const Case cases[] = {
      {{0.0f, 0.0f}, 1.0f, {0.4f, -0.2f, 0.4f, -0.2f}},  // half on each plane: the fold restores full level
      {{-1.0f, 0.0f}, 1.0f, {0.4f, 0.0f, 0.4f, 0.0f}},   // hard left: the right channel is gone
      {{1.0f, 0.0f}, 1.0f, {0.0f, -0.2f, 0.0f, -0.2f}},
      {{0.5f, 0.0f}, 1.0f, {0.2f, -0.2f, 0.2f, -0.2f}},  // left at 0.5, right at 1
      {{0.0f, -1.0f}, 1.0f, {0.8f, -0.4f, 0.0f, 0.0f}},  // fully front
      {{0.0f, 1.0f}, 1.0f, {0.0f, 0.0f, 0.8f, -0.4f}},   // fully rear
      {{3.0f, -7.0f}, 1.0f, {0.0f, -0.4f, 0.0f, 0.0f}},  // clamped to (1, -1)
      {{0.0f, 0.0f}, 0.5f, {0.2f, -0.1f, 0.2f, -0.1f}},
      {{0.0f, 0.0f}, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position (" << c.position.x << ", " << c.position.y << ") gain " << c.gain);
    RouteRig rig;
    rig.set_strip(0, 0.8f, -0.4f);
    rig.strips[0].routes[0] = true;
    rig.strips[0].position = c.position;
    rig.strips[0].gain = c.gain;
    rig.run();
    const auto planes = rig.bus(0);
    for (std::size_t p = 0; p < 4; ++p) EXPECT_FLOAT_EQ(planes[p], c.planes[p]) << "plane " << p;
    for (std::size_t b = 1; b < BUS_COUNT; ++b) EXPECT_EQ(rig.bus(b), (std::array<float, 4>{}));
  }
}

TEST(Routing, SoloAndMuteDecideWhoIsHeard) {
  struct Case {
    std::array<bool, 3> mute;
    std::array<bool, 3> solo;
    float heard;  // strips 0, 1, 2 carry 0.01, 0.02, 0.04 on their left channel, fully front
  };
  const Case cases[] = {
      {{false, false, false}, {false, false, false}, 0.07f},
      {{false, true, false}, {false, false, false}, 0.05f},
      {{false, false, false}, {true, false, false}, 0.01f},
      {{false, true, false}, {true, true, false}, 0.01f},  // a soloed strip that is muted stays silent
      {{false, false, true}, {false, false, true}, 0.0f},  // the only solo is muted: nobody is heard
      {{false, false, false}, {true, false, true}, 0.05f},
      {{true, true, true}, {false, false, false}, 0.0f},
  };
  for (const Case& c : cases) {
    RouteRig rig;
    for (std::size_t s = 0; s < 3; ++s) {
      rig.set_strip(s, 0.01f * static_cast<float>(1 << s), 0.0f);
      rig.strips[s].routes[2] = true;
      rig.strips[s].position = {0.0f, -1.0f};
      rig.strips[s].mute = c.mute[s];
      rig.strips[s].solo = c.solo[s];
    }
    rig.run();
    EXPECT_FLOAT_EQ(rig.bus(2)[0], c.heard);
  }
}

TEST(Routing, EveryBusPlaneIsClearedFirst) {
  RouteRig rig;
  for (Plane& plane : rig.bus_planes) plane.fill(0.3f);
  rig.set_strip(0, 0.5f, 0.5f);
  rig.strips[0].routes[4] = true;
  rig.run();
  for (std::size_t k = 0; k < BUS_PLANES; ++k) {
    const float expected = k / 4 == 4 ? 0.25f : 0.0f;
    EXPECT_TRUE(std::all_of(rig.bus_planes[k].begin(), rig.bus_planes[k].end(), [&](float x) { return x == expected; }))
        << "plane " << k;
  }
}

TEST(Routing, StripsAddIntoTheBusesTheyRouteTo) {
  RouteRig rig;
  rig.set_strip(0, 0.2f, 0.2f);
  rig.set_strip(5, 0.1f, -0.1f);
  rig.strips[0].routes = {true, false, true, false, false, false, false, false};
  rig.strips[5].routes = {true, true, false, false, false, false, false, true};
  rig.run();
  EXPECT_FLOAT_EQ(rig.bus(0)[0], 0.15f);
  EXPECT_FLOAT_EQ(rig.bus(0)[1], 0.05f);
  EXPECT_FLOAT_EQ(rig.bus(1)[1], -0.05f);
  EXPECT_FLOAT_EQ(rig.bus(2)[3], 0.1f);
  EXPECT_FLOAT_EQ(rig.bus(7)[2], 0.05f);
  EXPECT_EQ(rig.bus(3), (std::array<float, 4>{}));
}

TEST(Routing, PlaneListsOfOtherSizes) {
  // A lone left plane is routed alone; planes beyond 32 are not touched; each pairing runs to the
  // shorter length.
  std::array<Strip, STRIP_COUNT> strips = default_strips();
  strips[0].routes.fill(true);
  std::vector<float> left(10, 0.5f), short_bus(4, 9.0f), long_bus(20, 9.0f), extra(8, 9.0f);
  std::array<std::span<float>, 1> strip_list{left};
  std::vector<std::span<float>> bus_list(33);
  std::vector<std::vector<float>> storage(33, std::vector<float>(10, 9.0f));
  for (std::size_t k = 0; k < 33; ++k) bus_list[k] = storage[k];
  bus_list[0] = short_bus;
  bus_list[4] = long_bus;
  bus_list[32] = extra;
  mix_routes(strips, strip_list, bus_list);
  EXPECT_EQ(short_bus, std::vector<float>(4, 0.25f));
  EXPECT_EQ(std::vector<float>(long_bus.begin(), long_bus.begin() + 10), std::vector<float>(10, 0.25f));
  EXPECT_EQ(std::vector<float>(long_bus.begin() + 10, long_bus.end()), std::vector<float>(10, 0.0f));
  EXPECT_EQ(storage[1], std::vector<float>(10, 0.0f));  // a right plane, and no right channel
  EXPECT_EQ(extra, std::vector<float>(8, 9.0f));
}

TEST(Routing, PositionFactorsAreLinearNotConstantPower) {
  const PositionFactors centre = position_factors({0.0f, 0.0f});
  EXPECT_EQ(centre.front_left + centre.rear_left, 1.0f);
  const PositionFactors right_half = position_factors({0.5f, 1.0f});
  EXPECT_EQ(right_half.rear_left, 0.5f);
  EXPECT_EQ(right_half.rear_right, 1.0f);
  EXPECT_EQ(right_half.front_left, 0.0f);
}

TEST(ClipAdd, ClampsTheSumToFullScale) {
  struct Case {
    float a, b, sum;
  };
  const Case cases[] = {{0.7f, 0.6f, 1.0f}, {-0.7f, -0.6f, -1.0f}, {0.25f, 0.5f, 0.75f}, {1.0f, -1.0f, 0.0f}};
  for (const Case& c : cases) EXPECT_EQ(clip_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
  EXPECT_TRUE(std::isnan(clip_add(NOT_A_NUMBER, 0.5f)));
}

TEST(PeakOf, LargestMagnitudePassingOverNaN) {
  EXPECT_EQ(peak_of({}), 0.0f);
  const std::vector<float> mixed{-0.5f, 0.25f};
  EXPECT_EQ(peak_of(mixed), 0.5f);
  const std::vector<float> with_nan{NOT_A_NUMBER, -0.125f, NOT_A_NUMBER};
  EXPECT_EQ(peak_of(with_nan), 0.125f);
  const std::vector<float> only_nan{NOT_A_NUMBER};
  EXPECT_EQ(peak_of(only_nan), 0.0f);
}

// Planes of every length around the widths the scan works in, the peak and the NaNs at every
// place, against one running peak sample by sample.
TEST(PeakOf, EveryLengthAndPlaceGivesTheRunningPeak) {
  const auto running_peak = [](const std::vector<float>& plane) {
    float peak = 0.0f;
    for (float x : plane) {
      if (std::fabs(x) > peak) peak = std::fabs(x);
    }
    return peak;
  };
  const float INFINITE = std::numeric_limits<float>::infinity();
  for (std::size_t length = 1; length <= 35; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const float loudest : {-0.75f, 0.75f, -INFINITE}) {
        std::vector<float> plane(length);
        for (std::size_t k = 0; k < length; ++k) plane[k] = (k % 2 ? -0.001f : 0.002f) * static_cast<float>(k % 7);
        plane[at] = loudest;
        // NaNs beside the peak and at both ends, where they leave it in place.
        if (at + 1 < length) plane[at + 1] = NOT_A_NUMBER;
        if (at > 0) plane[0] = NOT_A_NUMBER;
        if (length - 1 > at) plane[length - 1] = NOT_A_NUMBER;
        EXPECT_EQ(peak_of(plane), running_peak(plane)) << "length " << length << ", peak at " << at;
        EXPECT_EQ(peak_of(plane), std::fabs(loudest)) << "length " << length << ", peak at " << at;
      }
    }
  }
}
