#pragma once
// The resamplers between a device's rate and the engine's: 4-point Catmull-Rom interpolation
// with a step corrected slowly towards a target ring fill, which absorbs the drift between
// the device clock and the engine clock.
//
// The correction is a pitch change, so it stays small and moves smoothly: at most 0.08 % (a
// tenth of a semitone is 0.6 %; two devices' clocks differ by a few hundredths of a per cent),
// and it moves towards what the fill asks for by a small step every frame, never by a jump at
// a callback. A ring thrown off its target (a device that delivered late, or lost a piece)
// comes back over seconds at a pitch nobody hears, not at half a per cent for half a minute.

#include <array>
#include <cstddef>
#include <cstdint>

#include "vindle_io/spsc_ring.hpp"

namespace vindle_io {

inline constexpr std::size_t BUS_CHANNELS = 4;    // front left, front right, rear left, rear right
inline constexpr std::size_t STRIP_CHANNELS = 2;  // left, right

// Reads a bus ring (4-channel frames at the engine rate) at the device rate.
struct OutResampler {
  double ratio = 1.0;  // engine frames per device frame, before correction
  double pos = 0.0;    // between the second and third history frames
  std::array<std::array<float, 4>, BUS_CHANNELS> history{};  // per channel, oldest first
  double fill_avg = 0.0;  // bus ring fill in frames, averaged
  double target = 0.0;    // desired fill in frames
  bool drift = false;     // whether the step is corrected
  double correction = 0.0;  // relative step correction applied now
};

// Writes device frames into a strip ring (stereo frames at the engine rate).
struct InResampler {
  double ratio = 1.0;  // device frames per engine frame, before correction
  double pos = 0.0;
  std::array<std::array<float, 4>, STRIP_CHANNELS> history{};
  double fill_avg = 0.0;  // strip ring fill in stereo frames, averaged
  double target = 0.0;
  bool drift = false;
  double correction = 0.0;
};

// Fill targets in frames: 30 ms of engine frames but at least 1024 for a playback stream,
// 20 ms but at least 512 for a capture stream.
std::uint64_t playback_target(std::uint32_t engine_rate);
std::uint64_t capture_target(std::uint32_t engine_rate);

// Fresh resamplers: pos 0, silent history, fill average at the target.
OutResampler new_out_resampler(std::uint32_t engine_rate, std::uint32_t device_rate, bool drift);
InResampler new_in_resampler(std::uint32_t engine_rate, std::uint32_t device_rate, bool drift);

// Passes through y1 at t = 0 and y2 at t = 1.
float catmull_rom(float y0, float y1, float y2, float y3, float t);

// The largest correction, and how far it moves per frame (from none to the largest in about a
// second at 48 kHz).
inline constexpr double DRIFT_LIMIT = 0.0008;
inline constexpr double DRIFT_SLEW = DRIFT_LIMIT / 40'000;

// The correction the fill asks for: its relative excess x 0.002, within +-DRIFT_LIMIT.
double wanted_correction(double fill_avg, double target);
// One frame's step: with drift, the correction moves towards the wanted one by at most
// DRIFT_SLEW and the step is ratio x (1 + correction); without, ratio.
double drift_step(double ratio, double& correction, double fill_avg, double target, bool drift);
// Moves the average 5 % of the way to the current fill (in frames).
void update_fill_avg(double& fill_avg, std::size_t fill_frames);

// One device frame out of the bus ring; a short ring reads as silence, never a stall.
std::array<float, BUS_CHANNELS> resample_out(OutResampler& resampler, RingConsumer& bus);
// One device frame in; writes zero or more engine frames into the strip ring (dropped when full).
void resample_in(InResampler& resampler, float left, float right, RingProducer& strip);

}  // namespace vindle_io
