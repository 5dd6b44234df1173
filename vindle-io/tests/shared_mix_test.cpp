// Peak meters: maximum between takes, reset by a take, nothing lost under concurrent raises.

#include <bit>
#include <thread>

#include <gtest/gtest.h>

#include "vindle_io/shared_mix.hpp"

using namespace vindle_io;

namespace {
float level(std::uint32_t bits) { return std::bit_cast<float>(bits); }
}  // namespace

TEST(PeakMeters, HoldTheMaximumUntilTaken) {
  auto mix = new_shared_mix(vindle_core::Graph{});
  for (std::uint32_t bits : take_peaks(*mix)) EXPECT_EQ(bits, 0u);
  raise_peak(*mix, 3, 0.5f);
  raise_peak(*mix, 3, 0.25f);
  raise_peak(*mix, 4, 0.25f);
  raise_peak(*mix, 4, 0.5f);
  raise_peak(*mix, 15, 1.7f);  // above full scale is kept as it is
  const auto taken = take_peaks(*mix);
  EXPECT_EQ(level(taken[3]), 0.5f);
  EXPECT_EQ(level(taken[4]), 0.5f);
  EXPECT_EQ(level(taken[15]), 1.7f);
  EXPECT_EQ(taken[0], 0u);
  for (std::uint32_t bits : take_peaks(*mix)) EXPECT_EQ(bits, 0u);
}

TEST(PeakMeters, ConcurrentTakesNeverLoseARaise) {
  auto mix = new_shared_mix(vindle_core::Graph{});
  constexpr int rounds = 200000;
  std::atomic<bool> done{false};
  float largest_taken = 0.0f;
  std::thread taker([&] {
    while (!done.load()) largest_taken = std::max(largest_taken, level(take_peaks(*mix)[0]));
  });
  // Rising levels: the last raise must come out of some take, during the race or after it.
  for (int i = 1; i <= rounds; ++i) raise_peak(*mix, 0, static_cast<float>(i));
  done.store(true);
  taker.join();
  largest_taken = std::max(largest_taken, level(take_peaks(*mix)[0]));
  EXPECT_EQ(largest_taken, static_cast<float>(rounds));
}

TEST(LiveGraph, LockedCopyAndPoisoning) {
  auto mix = new_shared_mix(vindle_core::Graph{});
  {
    auto held = mix->graph.lock();
    ASSERT_TRUE(held);
    (*held.value()).strips[0].gain = 0.5f;
  }
  EXPECT_EQ((*mix->graph.lock().value()).strips[0].gain, 0.5f);
  try {
    auto held = mix->graph.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  auto again = mix->graph.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ((*mix->graph.lock_ignoring_poison()).strips[0].gain, 0.5f);
}
