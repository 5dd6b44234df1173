// The peak hold behind the per-app levels: a reading stays readable by every listing for the
// hold time, then goes, and a stream's storage does not grow with the rate of its readings.

#include <gtest/gtest.h>

#include "linux/peak_hold.hpp"

namespace {

using namespace std::chrono_literals;
using Hold = vindle::linux_platform::PeakHold<std::uint32_t>;

const Hold::Clock::time_point START{10s};

TEST(PeakHold, EveryReaderSeesTheHighestReadingOfTheHoldTime) {
  Hold hold(750ms);
  EXPECT_EQ(hold.highest(7, START), 0.0f);  // nothing heard yet
  hold.add(7, 0.8f, START);
  hold.add(7, 0.3f, START + 250ms);
  hold.add(9, 0.5f, START + 250ms);
  // Read again and again, as two pollers out of step would: nothing is taken.
  for (auto at : {START + 250ms, START + 260ms, START + 500ms, START + 500ms}) {
    EXPECT_EQ(hold.highest(7, at), 0.8f);
    EXPECT_EQ(hold.all(at), (std::unordered_map<std::uint32_t, float>{{7, 0.8f}, {9, 0.5f}}));
  }
  // The loud reading has left the hold time; the quieter later one is still inside it.
  EXPECT_EQ(hold.highest(7, START + 800ms), 0.3f);
  EXPECT_EQ(hold.highest(7, START + 1100ms), 0.0f);
}

TEST(PeakHold, AStreamWithNothingLeftIsForgotten) {
  Hold hold(750ms);
  hold.add(1, 1.0f, START);
  hold.add(2, 0.5f, START + 100ms);
  EXPECT_EQ(hold.streams(), 2u);
  hold.add(2, 0.4f, START + 2s);
  EXPECT_EQ(hold.streams(), 1u);
  EXPECT_EQ(hold.highest(1, START + 2s), 0.0f);
  EXPECT_EQ(hold.all(START + 2s), (std::unordered_map<std::uint32_t, float>{{2, 0.4f}}));
  hold.forget(2);
  EXPECT_EQ(hold.streams(), 0u);
}

TEST(PeakHold, ReadingsFarFasterThanTheSlotsKeepTheAnswerAndOneStream) {
  Hold hold(750ms);
  // Five seconds of a falling level read every millisecond: only the last hold time counts.
  for (int ms = 0; ms < 5000; ++ms) {
    hold.add(3, 1.0f - static_cast<float>(ms) / 5000.0f, START + std::chrono::milliseconds(ms));
    ASSERT_EQ(hold.streams(), 1u);
  }
  const float highest = hold.highest(3, START + 4999ms);
  EXPECT_GT(highest, 1.0f - 4375.0f / 5000.0f - 1e-4f);  // the reading of 625 ms before is held
  EXPECT_LE(highest, 1.0f - 4250.0f / 5000.0f + 1e-4f);  // the one of 750 ms before is gone
}

}  // namespace
