#pragma once
// A growable byte buffer for a downloaded package. It grows with realloc, which moves large
// blocks by remapping their pages instead of copying them, so a package of unknown length
// never needs twice its size while it arrives. Large blocks ask for huge pages where the
// system has them: the package is written once, front to back, and a fault on every 4 KiB
// page costs more than receiving the bytes.

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

namespace vindle::update {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept { swap(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    ByteBuffer gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~ByteBuffer() { std::free(data_); }

  // False when the memory cannot be had; the buffer is unchanged then.
  [[nodiscard]] bool reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(data_, capacity);
    if (!grown) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
    prefer_huge_pages();
    return true;
  }

  [[nodiscard]] bool append(const void* bytes, std::size_t length) {
    if (length == 0) return true;
    if (size_ + length > capacity_ && !reserve(std::max(size_ + length, capacity_ + capacity_ / 2))) return false;
    std::memcpy(data_ + size_, bytes, length);
    size_ += length;
    return true;
  }

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  void prefer_huge_pages() {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
    const auto start = (reinterpret_cast<std::uintptr_t>(data_) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data_) + capacity_) & ~(HUGE_PAGE - 1);
    if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // only a hint
#endif
  }

  void swap(ByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vindle::update
