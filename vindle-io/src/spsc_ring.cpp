#include "vindle_io/spsc_ring.hpp"

#include <algorithm>
#include <cstring>

namespace vindle_io {

FloatRing::FloatRing(std::size_t capacity) : capacity_(capacity), buffer_(new float[capacity]()) {}

std::size_t FloatRing::fill() const {
  // Read the consumer's position first: the fill can then only be over-, never under-stated
  // by a concurrent read, and never exceeds the capacity.
  const std::size_t read = read_pos_.load(std::memory_order_acquire);
  const std::size_t written = write_pos_.load(std::memory_order_acquire);
  return std::min(written - read, capacity_);
}

std::size_t FloatRing::write(const float* data, std::size_t count) {
  count_offered(count);
  const std::size_t written = write_pos_.load(std::memory_order_relaxed);
  const std::size_t read = read_pos_.load(std::memory_order_acquire);
  const std::size_t n = std::min(count, capacity_ - (written - read));
  if (n == 0) return 0;  // data may be null for an empty write
  const std::size_t start = written % capacity_;
  const std::size_t first = std::min(n, capacity_ - start);
  std::memcpy(buffer_.get() + start, data, first * sizeof(float));
  std::memcpy(buffer_.get(), data + first, (n - first) * sizeof(float));
  write_pos_.store(written + n, std::memory_order_release);
  return n;
}

std::size_t FloatRing::read(float* data, std::size_t count) {
  const std::size_t read = read_pos_.load(std::memory_order_relaxed);
  const std::size_t written = write_pos_.load(std::memory_order_acquire);
  const std::size_t n = std::min(count, written - read);
  if (n == 0) return 0;  // data may be null for an empty read
  const std::size_t start = read % capacity_;
  const std::size_t first = std::min(n, capacity_ - start);
  std::memcpy(data, buffer_.get() + start, first * sizeof(float));
  std::memcpy(data + first, buffer_.get(), (n - first) * sizeof(float));
  read_pos_.store(read + n, std::memory_order_release);
  return n;
}

RingEnds make_ring(std::size_t capacity) {
  auto ring = std::make_shared<FloatRing>(capacity);
  return {RingProducer(ring), RingConsumer(ring)};
}

}  // namespace vindle_io
