// The wake token: a wake is never lost, whether it comes before or during a park. The mixer
// wake: producers wake the mixer only when they bring the last (or any one) of what it waits for.

#include <thread>

#include <gtest/gtest.h>

#include "vindle_io/wake_token.hpp"

using namespace std::chrono_literals;
using namespace vindle_io;

TEST(WakeToken, WakeBeforeParkReturnsAtOnceAndIsConsumed) {
  WakeToken token;
  token.wake();
  token.wake();  // tokens do not count up
  EXPECT_TRUE(token.park_for(10s));
  EXPECT_FALSE(token.park_for(1ms));
}

TEST(WakeToken, WakeDuringParkEndsThePark) {
  WakeToken token;
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    token.wake();
  });
  EXPECT_TRUE(token.park_for(60s));  // a lost wake would hang here until the test times out
  waker.join();
}

TEST(MixerWake, WakesTheMixerOnlyForWhatItWaitsFor) {
  MixerWake cell;
  const auto woken = [&] { return cell.token().park_for(0ms); };
  // Before the mixer waits for anything, producers wake nobody.
  cell.strip_ready(0);
  cell.bus_room(0);
  EXPECT_FALSE(woken());

  // Nothing to mix: the first strip with a block ends the wait, a strip without a ring never.
  cell.expect(WAIT_FOR_ANY | strip_bit(0) | strip_bit(3));
  cell.strip_ready(5);
  EXPECT_FALSE(woken());
  cell.strip_ready(3);
  EXPECT_TRUE(woken());
  cell.strip_ready(0);  // the wait is over: no second wake
  EXPECT_FALSE(woken());

  // A block held back for strip 2 and bus A3: only the last of them wakes the mixer.
  cell.expect(strip_bit(1) | bus_bit(2));
  cell.bus_room(2);
  cell.bus_room(2);
  EXPECT_FALSE(woken());
  cell.strip_ready(1);
  EXPECT_TRUE(woken());

  // What the mixer finds itself ends the wait without a wake.
  cell.expect(strip_bit(1) | strip_bit(2));
  EXPECT_FALSE(cell.settle(strip_bit(1)));
  EXPECT_TRUE(cell.settle(strip_bit(2)));
  EXPECT_FALSE(woken());

  // A stop wakes it whatever it waits for.
  cell.expect(0);
  cell.wake();
  EXPECT_TRUE(woken());
}
