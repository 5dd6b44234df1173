#pragma once
// A single-producer single-consumer ring of 32-bit floats, shared by one producing end and one
// consuming end. Bulk reads and writes report how many floats they moved; neither ever blocks,
// locks or allocates, so both ends can sit on a real-time thread.

#include <atomic>
#include <cstddef>
#include <memory>

namespace vindle_io {

// Floats per strip or bus ring: 32768 stereo frames or 16384 four-channel frames.
inline constexpr std::size_t RING_FLOATS = 65536;

class FloatRing {
 public:
  explicit FloatRing(std::size_t capacity = RING_FLOATS);

  std::size_t capacity() const { return capacity_; }
  // Floats waiting to be read, seen from either end.
  std::size_t fill() const;
  // Floats the producer has offered since the ring was made, whether they fitted or not: its
  // input keeps counting while the ring is full.
  std::size_t offered() const { return offered_.load(std::memory_order_relaxed); }

  // Producer side: writes up to count floats, returns how many fitted.
  std::size_t write(const float* data, std::size_t count);
  // Producer side: counts floats offered and dropped without a write.
  void drop(std::size_t count) { count_offered(count); }
  // Consumer side: reads up to count floats, returns how many were read.
  std::size_t read(float* data, std::size_t count);

 private:
  void count_offered(std::size_t count) {
    offered_.store(offered_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
  }

  const std::size_t capacity_;
  const std::unique_ptr<float[]> buffer_;
  // Positions grow without wrapping (64-bit); index = position % capacity.
  alignas(64) std::atomic<std::size_t> write_pos_{0};
  std::atomic<std::size_t> offered_{0};  // the producer's, beside its position
  alignas(64) std::atomic<std::size_t> read_pos_{0};
};

// The two ends of one ring; each keeps the ring alive.
class RingProducer {
 public:
  RingProducer() = default;
  explicit RingProducer(std::shared_ptr<FloatRing> ring) : ring_(std::move(ring)) {}
  explicit operator bool() const { return ring_ != nullptr; }
  std::size_t fill() const { return ring_->fill(); }
  std::size_t room() const { return ring_->capacity() - ring_->fill(); }
  std::size_t write(const float* data, std::size_t count) { return ring_->write(data, count); }
  void drop(std::size_t count) { ring_->drop(count); }

 private:
  std::shared_ptr<FloatRing> ring_;
};

class RingConsumer {
 public:
  RingConsumer() = default;
  explicit RingConsumer(std::shared_ptr<FloatRing> ring) : ring_(std::move(ring)) {}
  explicit operator bool() const { return ring_ != nullptr; }
  std::size_t fill() const { return ring_->fill(); }
  std::size_t offered() const { return ring_->offered(); }
  std::size_t read(float* data, std::size_t count) { return ring_->read(data, count); }

 private:
  std::shared_ptr<FloatRing> ring_;
};

struct RingEnds {
  RingProducer producer;
  RingConsumer consumer;
};

// A new ring of RING_FLOATS floats and its two ends.
RingEnds make_ring(std::size_t capacity = RING_FLOATS);

}  // namespace vindle_io
