// The filter bank: cookbook coefficients, frequency response of each kind, design caching,
// clamps, and recovery from values that are not finite.

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "vindle_core/dsp/biquad.hpp"
#include "vindle_testing/dsp_fixtures.hpp"

using namespace vindle_core;
using namespace vindle_core::dsp;
using namespace vindle_test;

namespace {

// The cookbook in double precision, normalised by a0: the reference for the float design.
struct Reference {
  double b0, b1, b2, a1, a2;
};

// Applies the same limits to frequency and q as the tests expect of the bank, so that clamped
// bands can be compared too.
Reference cookbook(const Band& band, double rate) {
  // A is the square root of the linear gain, hence 40 and not 20: at a peak's centre the response
  // is (alpha x A) / (alpha / A) = A squared, which for 12 dB is about 3.98.
  const double A = std::pow(10.0, band.gain_db / 40.0);
  // At 48 kHz the upper limit is 0.45 x 48000 = 21600 Hz, below the Nyquist frequency of 24000 Hz.
  const double f = std::min(0.45 * rate, std::max(10.0, static_cast<double>(band.freq)));
  const double w0 = 2.0 * std::numbers::pi * f / rate;
  const double c = std::cos(w0);
  // The floor of 0.1 keeps a q of zero from dividing by zero and a negative one from turning alpha
  // negative.
  const double alpha = std::sin(w0) / (2.0 * std::max(static_cast<double>(band.q), 0.1));
  const double k = 2.0 * std::sqrt(A) * alpha;
  double b0, b1, b2, a0, a1, a2;
  switch (band.kind) {
    case BandKind::LowShelf:
      b0 = A * ((A + 1) - (A - 1) * c + k);
      b1 = 2 * A * ((A - 1) - (A + 1) * c);
      b2 = A * ((A + 1) - (A - 1) * c - k);
      a0 = (A + 1) + (A - 1) * c + k;
      a1 = -2 * ((A - 1) + (A + 1) * c);
      a2 = (A + 1) + (A - 1) * c - k;
      break;
    case BandKind::Peak:
      b0 = 1 + alpha * A;
      b1 = -2 * c;
      b2 = 1 - alpha * A;
      a0 = 1 + alpha / A;
      a1 = -2 * c;
      a2 = 1 - alpha / A;
      break;
    // The high shelf: the low shelf's formulas with the sign of every cosine term turned, and b1
    // and a1 negated to match.
    default:
      b0 = A * ((A + 1) + (A - 1) * c + k);
      b1 = -2 * A * ((A - 1) + (A + 1) * c);
      b2 = A * ((A + 1) + (A - 1) * c - k);
      a0 = (A + 1) - (A - 1) * c + k;
      a1 = 2 * ((A - 1) - (A + 1) * c);
      a2 = (A + 1) - (A - 1) * c - k;
      break;
  }
  // Dividing by a0 makes the leading feedback coefficient 1, which is why Reference has no field
  // for it.
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Passes an empty plane, so the bank computes coefficients but filters nothing and the returned
// state is still that of a fresh filter.
Biquad designed(const Band& band, float rate = RATE) {
  Biquad filter;
  std::array<Biquad, 1> one{filter};
  biquad_bank(one, std::span(&band, 1), rate, {});
  return one[0];
}

// Compares exactly, because both filters are expected to come from the same float design with the
// same effective inputs; a tolerance would hide a clamp that is slightly off.
void expect_same_coefficients(const Biquad& a, const Biquad& b) {
  EXPECT_EQ(a.b0, b.b0);
  EXPECT_EQ(a.b1, b.b1);
  EXPECT_EQ(a.b2, b.b2);
  EXPECT_EQ(a.a1, b.a1);
  EXPECT_EQ(a.a2, b.a2);
}

// Steady-state gain in dB of a fresh single-band bank for a sine at hz: RMS over the second
// half of one second (whole periods for the frequencies used).
double response_db(const Band& band, double hz) {
  std::array<Biquad, 1> filter{};
  const std::vector<float> input = sine(48000, hz);
  std::vector<float> output = input;
  biquad_bank(filter, std::span(&band, 1), RATE, output);
  // The first 24000 samples are left out so that the filter's start-up transient does not count
  // towards the level.
  const std::span<const float> settled_in = std::span(input).subspan(24000);
  const std::span<const float> settled_out = std::span(output).subspan(24000);
  return db(rms(settled_out) / rms(settled_in));
}

}  // namespace

// The bank designs in float and the reference in double, so the coefficients are held to 1e-5
// instead of to equality.
TEST(FilterBank, DesignsTheCookbookCoefficients) {
  const Band cases[] = {
      {BandKind::LowShelf, 120.0f, 6.0f, 0.707f},  {BandKind::LowShelf, 400.0f, -6.0f, 0.707f},
      {BandKind::Peak, 1000.0f, 12.0f, 0.8f},      {BandKind::Peak, 250.0f, -9.0f, 2.0f},
      {BandKind::HighShelf, 6000.0f, 4.0f, 0.707f}, {BandKind::HighShelf, 2500.0f, -12.0f, 1.5f},
      {BandKind::Peak, 30000.0f, 3.0f, 1.0f},  // clamped to 21600 Hz
  };
  for (const Band& band : cases) {
    const Biquad f = designed(band);
    const Reference r = cookbook(band, RATE);
    SCOPED_TRACE(testing::Message() << static_cast<int>(band.kind) << " " << band.freq << " Hz " << band.gain_db << " dB");
    EXPECT_NEAR(f.b0, r.b0, 1e-5);
    EXPECT_NEAR(f.b1, r.b1, 1e-5);
    EXPECT_NEAR(f.b2, r.b2, 1e-5);
    EXPECT_NEAR(f.a1, r.a1, 1e-5);
    EXPECT_NEAR(f.a2, r.a2, 1e-5);
  }
}

// Measures the filtered signal rather than the coefficients, so it also covers the recursion that
// applies them. The tolerance is set per case because a response only approaches its limit away
// from the corner or centre.
TEST(FilterBank, ResponseOfEachKind) {
  struct Case {
    Band band;
    double hz;
    double expected_db;
    double tolerance_db;
  };
  const Case cases[] = {
      // Shelves: full gain far inside the shelf, half the gain (in dB) at the corner, none far outside.
      {{BandKind::LowShelf, 120.0f, 6.0f, 0.707f}, 10.0, 6.0, 0.1},
      {{BandKind::LowShelf, 120.0f, 6.0f, 0.707f}, 120.0, 3.0, 0.05},
      {{BandKind::LowShelf, 120.0f, 6.0f, 0.707f}, 12000.0, 0.0, 0.05},
      {{BandKind::HighShelf, 6000.0f, -8.0f, 0.707f}, 100.0, 0.0, 0.05},
      {{BandKind::HighShelf, 6000.0f, -8.0f, 0.707f}, 6000.0, -4.0, 0.05},
      {{BandKind::HighShelf, 6000.0f, -8.0f, 0.707f}, 20000.0, -8.0, 0.3},
      // Peak: the whole gain at the centre, none far away.
      {{BandKind::Peak, 1000.0f, 9.0f, 0.8f}, 1000.0, 9.0, 0.05},
      {{BandKind::Peak, 1000.0f, 9.0f, 0.8f}, 20.0, 0.0, 0.1},
      {{BandKind::Peak, 1000.0f, -9.0f, 4.0f}, 1000.0, -9.0, 0.05},
      {{BandKind::Peak, 1000.0f, -9.0f, 4.0f}, 4000.0, 0.0, 0.3},
      // 0 dB: flat for every kind.
      {{BandKind::LowShelf, 100.0f, 0.0f, 0.707f}, 50.0, 0.0, 1e-4},
      {{BandKind::Peak, 500.0f, 0.0f, 1.0f}, 500.0, 0.0, 1e-4},
      {{BandKind::HighShelf, 8000.0f, 0.0f, 0.707f}, 12000.0, 0.0, 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.band.kind) << " at " << c.hz << " Hz");
    EXPECT_NEAR(response_db(c.band, c.hz), c.expected_db, c.tolerance_db);
  }
}

TEST(FilterBank, AFlatBandPassesTheSignalOnTheFirstCall) {
  for (BandKind kind : {BandKind::LowShelf, BandKind::Peak, BandKind::HighShelf}) {
    std::array<Biquad, 1> filter{};
    const Band band{kind, 1000.0f, 0.0f, 0.707f};
    const std::vector<float> input = sine(512, 440.0);
    std::vector<float> output = input;
    biquad_bank(filter, std::span(&band, 1), RATE, output);
    // A remembered band shows that the flat filter was designed and run, and that the signal did
    // not pass merely because the stage was skipped.
    ASSERT_TRUE(filter[0].last.has_value());
    for (std::size_t i = 0; i < input.size(); ++i) EXPECT_NEAR(output[i], input[i], 1e-6f);
  }
}

// Uses altered coefficients as markers: a marker that survives a call proves that no design ran,
// and one that is gone proves that it did.
TEST(FilterBank, DesignsOnlyWhenTheBandChangesAndKeepsTheState) {
  std::array<Biquad, 1> filter{};
  Band band{BandKind::Peak, 1000.0f, 6.0f, 1.0f};
  std::vector<float> block = sine(256, 700.0);
  biquad_bank(filter, std::span(&band, 1), RATE, block);

  // The same band again: no redesign, so a tampered coefficient survives.
  const float designed_b0 = filter[0].b0;
  // The bank compares bands, not coefficients, so it has no means of noticing this change.
  filter[0].b0 = 2.0f;
  std::vector<float> empty;
  biquad_bank(filter, std::span(&band, 1), RATE, empty);
  EXPECT_EQ(filter[0].b0, 2.0f);

  // Only q changes: redesigned, state untouched (an empty plane filters nothing).
  const float z1 = filter[0].z1;
  const float z2 = filter[0].z2;
  // Without a state that is not zero, the later checks that it was kept would also pass for a
  // filter that had been reset.
  ASSERT_NE(z1, 0.0f);
  band.q = 2.0f;
  biquad_bank(filter, std::span(&band, 1), RATE, empty);
  // Differing from the marker shows that a design ran; differing from the first design shows that
  // it used the new q.
  EXPECT_NE(filter[0].b0, 2.0f);
  EXPECT_NE(filter[0].b0, designed_b0);
  EXPECT_EQ(filter[0].last->q, 2.0f);
  EXPECT_EQ(filter[0].z1, z1);
  EXPECT_EQ(filter[0].z2, z2);

  // The next sample continues from the kept state: y = b0 x + z1.
  std::vector<float> next{0.25f};
  // Read before the call because the band stays the same, so this coefficient is the one applied
  // to the next sample.
  const float b0 = filter[0].b0;
  biquad_bank(filter, std::span(&band, 1), RATE, next);
  EXPECT_EQ(next[0], b0 * 0.25f + z1);
}

// Each case pairs an out-of-range band with the in-range band it must behave like. A q that is not
// a number counts as the lowest allowed, 0.1.
TEST(FilterBank, ClampsFrequencyAndQualityButRemembersTheBandAsPassed) {
  struct Case {
    Band passed;
    Band designed_as;
  };
  const Case cases[] = {
      {{BandKind::Peak, 5.0f, 6.0f, 1.0f}, {BandKind::Peak, 10.0f, 6.0f, 1.0f}},
      {{BandKind::Peak, 30000.0f, 6.0f, 1.0f}, {BandKind::Peak, 21600.0f, 6.0f, 1.0f}},
      {{BandKind::LowShelf, 200.0f, 6.0f, 0.0f}, {BandKind::LowShelf, 200.0f, 6.0f, 0.1f}},
      {{BandKind::HighShelf, 200.0f, 6.0f, -3.0f}, {BandKind::HighShelf, 200.0f, 6.0f, 0.1f}},
      {{BandKind::Peak, 200.0f, 6.0f, NOT_A_NUMBER}, {BandKind::Peak, 200.0f, 6.0f, 0.1f}},
      {{BandKind::Peak, -INFINITE, 6.0f, 1.0f}, {BandKind::Peak, 10.0f, 6.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.passed.freq << " Hz, q " << c.passed.q);
    std::array<Biquad, 1> filter{};
    biquad_bank(filter, std::span(&c.passed, 1), RATE, {});
    expect_same_coefficients(filter[0], designed(c.designed_as));
    // The remembered frequency is the caller's 5 Hz, not the 10 Hz used for the design. If the
    // clamped value were stored, the same band would look changed on every call. Only the
    // frequency is compared, since the q that is not a number would fail any equality.
    EXPECT_EQ(filter[0].last->freq, c.passed.freq);
  }
  // A clamped band repeated is not redesigned.
  std::array<Biquad, 1> filter{};
  const Band low{BandKind::Peak, 5.0f, 6.0f, 1.0f};
  biquad_bank(filter, std::span(&low, 1), RATE, {});
  // A marker as in the caching test: a second design would overwrite the 7.
  filter[0].b1 = 7.0f;
  biquad_bank(filter, std::span(&low, 1), RATE, {});
  EXPECT_EQ(filter[0].b1, 7.0f);
}

TEST(FilterBank, UsesTheShorterOfTheTwoLists) {
  const std::array<Band, 4> bands{{{BandKind::LowShelf, 100.0f, 3.0f, 0.7f},
                                   {BandKind::Peak, 500.0f, 3.0f, 1.0f},
                                   {BandKind::Peak, 2000.0f, 3.0f, 1.0f},
                                   {BandKind::HighShelf, 8000.0f, 3.0f, 0.7f}}};
  std::array<Biquad, 4> four{};
  std::vector<float> block = sine(64, 1000.0);
  // Three filters against four bands: the last band has no filter and must be ignored, and the
  // fourth filter, outside the span, must stay undesigned.
  biquad_bank(std::span(four).first(3), bands, RATE, block);
  EXPECT_TRUE(four[2].last.has_value());
  EXPECT_FALSE(four[3].last.has_value());

  std::vector<float> same = sine(64, 1000.0);
  std::array<Biquad, 4> again{};
  // The opposite case, four filters against three bands. Both runs apply the same three bands, so
  // their outputs must match exactly.
  biquad_bank(again, std::span(bands).first(3), RATE, same);
  EXPECT_FALSE(again[3].last.has_value());
  EXPECT_EQ(block, same);
}

TEST(FilterBank, CascadeRunsTheFiltersInListOrder) {
  // Two different filters: the bank equals running the first over the plane, then the second.
  const std::array<Band, 2> bands{{{BandKind::LowShelf, 200.0f, 6.0f, 0.7f}, {BandKind::Peak, 3000.0f, -5.0f, 2.0f}}};
  std::array<Biquad, 2> bank{};
  std::vector<float> together = sine(300, 250.0);
  biquad_bank(bank, bands, RATE, together);

  std::array<Biquad, 1> first{};
  std::array<Biquad, 1> second{};
  std::vector<float> apart = sine(300, 250.0);
  biquad_bank(first, std::span(bands).first(1), RATE, apart);
  biquad_bank(second, std::span(bands).subspan(1), RATE, apart);
  // Exact equality holds because each filter sees the same input samples in the same order either
  // way; with the two filters swapped, rounding alone could already break it.
  EXPECT_EQ(together, apart);
}

// A design that does not come out finite must leave every sample exactly as it was, not merely
// close to it.
TEST(FilterBank, ABandThatIsNotFiniteLeavesTheSignalAloneAndIsRedesignedEachCall) {
  const Band bad_bands[] = {
      {BandKind::Peak, 1000.0f, NOT_A_NUMBER, 1.0f},
      {BandKind::LowShelf, NOT_A_NUMBER, 6.0f, 1.0f},
      {BandKind::HighShelf, 1000.0f, INFINITE, 1.0f},
      {BandKind::Peak, 1000.0f, -INFINITE, 1.0f},
      {BandKind::Peak, 1000.0f, 1e30f, 1.0f},  // finite, but 10^(gain/40) is not
  };
  for (const Band& bad : bad_bands) {
    SCOPED_TRACE(testing::Message() << bad.freq << " Hz " << bad.gain_db << " dB");
    std::array<Biquad, 1> filter{};
    const std::vector<float> input = sine(256, 440.0);
    std::vector<float> output = input;
    biquad_bank(filter, std::span(&bad, 1), RATE, output);
    EXPECT_EQ(output, input);
    // A value that is not a number never equals its remembered copy, so those bands ask for a
    // design on every call. Infinite gains and 1e30 do equal theirs, so for them needs_design must
    // answer false.
    EXPECT_TRUE(filter[0].needs_design(bad) == (std::isnan(bad.freq) || std::isnan(bad.gain_db)));
  }
}

// Feeding a bad sample into a recursive filter would otherwise spoil every later output, since
// each new state is computed from the old one.
TEST(FilterBank, StateBrokenByABadSampleRecoversByTheNextBlock) {
  const Band band{BandKind::Peak, 1000.0f, 6.0f, 1.0f};
  for (float bad : {NOT_A_NUMBER, INFINITE, -INFINITE}) {
    std::array<Biquad, 1> filter{};
    std::vector<float> poisoned = sine(256, 440.0);
    // Placed inside the block, so good samples come both before and after it; the output of this
    // block itself is not checked.
    poisoned[100] = bad;
    biquad_bank(filter, std::span(&band, 1), RATE, poisoned);

    // The next block of finite input comes out as from a fresh filter.
    std::array<Biquad, 1> fresh{};
    std::vector<float> next = sine(256, 440.0);
    std::vector<float> expected = next;
    biquad_bank(filter, std::span(&band, 1), RATE, next);
    biquad_bank(fresh, std::span(&band, 1), RATE, expected);
    // Matching a fresh filter exactly means that the state went back to zero while the
    // coefficients stayed usable.
    EXPECT_EQ(next, expected);
  }
}
