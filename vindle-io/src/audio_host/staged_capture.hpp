#pragma once
// Hands captured frames to the engine's callback straight from a sound server's buffer when it
// is float-aligned, else through a staging buffer made once, with the stream.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vindle_io/audio_host.hpp"

namespace vindle_io {

class StagedCapture {
 public:
  // Capture buffers that are not float-aligned go through a buffer of this many floats.
  static constexpr std::size_t STAGING_FLOATS = 1024;

  StagedCapture(CaptureCallback callback, std::size_t frame_bytes)
      : callback_(std::move(callback)), frame_bytes_(frame_bytes), staging_(callback_ ? STAGING_FLOATS : 0) {}

  // bytes holds whole frames only. Never allocates.
  void deliver(const unsigned char* bytes, std::size_t size) const {
    if (size == 0) return;
    if (reinterpret_cast<std::uintptr_t>(bytes) % alignof(float) == 0) {
      callback_(reinterpret_cast<const float*>(bytes), size / sizeof(float));
      return;
    }
    const std::size_t chunk = staging_.size() * sizeof(float) - staging_.size() * sizeof(float) % frame_bytes_;
    for (std::size_t done = 0; done < size;) {
      const std::size_t n = std::min(chunk, size - done);
      std::memcpy(staging_.data(), bytes + done, n);
      callback_(staging_.data(), n / sizeof(float));
      done += n;
    }
  }

  // A frame joined from two pieces.
  void deliver_frame(const float* frame) const { callback_(frame, frame_bytes_ / sizeof(float)); }

 private:
  CaptureCallback callback_;
  std::size_t frame_bytes_;
  mutable std::vector<float> staging_;
};

}  // namespace vindle_io
