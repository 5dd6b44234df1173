// The float ring: bulk moves across the wrap, partial moves when full or short, and one
// producer and one consumer running concurrently without losing or reordering a sample.

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vindle_io/spsc_ring.hpp"

using namespace vindle_io;

TEST(FloatRing, MovesAcrossTheWrapAndReportsPartialMoves) {
  auto [producer, consumer] = make_ring(8);
  const float a[6] = {1, 2, 3, 4, 5, 6};
  float out[8] = {};
  EXPECT_EQ(producer.write(a, 6), 6u);
  EXPECT_EQ(consumer.read(out, 4), 4u);  // positions now 4 / 6
  EXPECT_EQ(producer.room(), 6u);
  EXPECT_EQ(producer.write(a, 6), 6u);  // wraps
  EXPECT_EQ(producer.write(a, 1), 0u);  // full
  EXPECT_EQ(consumer.fill(), 8u);
  EXPECT_EQ(consumer.read(out, 10), 8u);  // only what is there
  const float expected[8] = {5, 6, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  EXPECT_EQ(consumer.read(out, 1), 0u);
  EXPECT_EQ(consumer.fill(), 0u);
}

TEST(FloatRing, ConcurrentProducerAndConsumerKeepOrder) {
  auto [producer, consumer] = make_ring(1000);
  constexpr int total = 2'000'000;
  std::thread writer([&, p = producer]() mutable {
    float chunk[97];
    int next = 0;
    while (next < total) {
      const int n = std::min(97, total - next);
      for (int i = 0; i < n; ++i) chunk[i] = static_cast<float>((next + i) % 16777216);
      std::size_t done = 0;
      while (done < static_cast<std::size_t>(n)) done += p.write(chunk + done, n - done);
      next += n;
    }
  });
  std::vector<float> buffer(131);
  int expected = 0;
  bool in_order = true;
  while (expected < total) {
    const std::size_t got = consumer.read(buffer.data(), buffer.size());
    for (std::size_t i = 0; i < got; ++i, ++expected) {
      if (buffer[i] != static_cast<float>(expected % 16777216)) in_order = false;
    }
  }
  writer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(consumer.fill(), 0u);
}
