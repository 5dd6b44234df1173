// The wake token: a wake is never lost, whether it comes before or during a park.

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

TEST(MixerWake, WakesNobodyUntilArmed) {
  MixerWake cell;
  cell.wake();
  EXPECT_FALSE(cell.token().park_for(1ms));
  cell.arm();
  cell.wake();
  EXPECT_TRUE(cell.token().park_for(10s));
}
