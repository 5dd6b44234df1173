#pragma once
// Flushes denormal floats to zero on the calling thread while the guard lives. Decaying filter
// memories and envelopes otherwise pass through denormals, which some processors handle up to
// a hundred times slower; the mixer thread (and whatever stands in for it) holds one of these.

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace vindle_core::dsp {

class DenormalsFlushed {
 public:
  DenormalsFlushed() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE__)
    saved_ = _mm_getcsr();
    _mm_setcsr(saved_ | FLUSH_TO_ZERO | DENORMALS_ARE_ZERO);
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    saved_ = fpcr;
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr | FLUSH_TO_ZERO_A64));
#endif
  }
  ~DenormalsFlushed() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE__)
    _mm_setcsr(static_cast<unsigned>(saved_));
#elif defined(__aarch64__)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
#endif
  }
  DenormalsFlushed(const DenormalsFlushed&) = delete;
  DenormalsFlushed& operator=(const DenormalsFlushed&) = delete;

 private:
  static constexpr unsigned FLUSH_TO_ZERO = 0x8000;      // MXCSR.FTZ
  static constexpr unsigned DENORMALS_ARE_ZERO = 0x0040;  // MXCSR.DAZ
  static constexpr std::uint64_t FLUSH_TO_ZERO_A64 = std::uint64_t{1} << 24;  // FPCR.FZ
  std::uint64_t saved_ = 0;
};

}  // namespace vindle_core::dsp
