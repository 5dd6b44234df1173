// Which sound device backend start-up picks, and how the PipeWire backend reads the formats a
// device offers and writes the one its streams ask for.

#include <array>
#include <cstdint>
#include <span>

#include <gtest/gtest.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include "pipewire_format.hpp"
#include "vindle_io/audio_host.hpp"

using namespace vindle_io;

namespace {

// One start-up situation and the backend it must lead to. The fields up to pipewire_runs are the
// inputs; pipewire_runs is the answer the server gives if it is asked.
struct ChoiceCase {
  const char* what;
  const char* platform;
  const char* forced;
  bool pulse_server_named;
  bool pipewire_named;
  bool pipewire_runs;
  HostKind expected;
  bool probes;  // whether the choice has to ask the server
};

// Names each case in the test list by what it shows, not by its bytes.
void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.what; }

class HostChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

// Checks the decision and also its cost: the callback counts its calls, so a case already settled
// by the platform, a forced name or a lone Pulse server fails if the server is asked anyway.
TEST_P(HostChoiceTest, PicksTheBackend) {
  const ChoiceCase& c = GetParam();
  int probes = 0;
  const HostChoice choice{c.platform, c.forced, c.pulse_server_named, c.pipewire_named, [&] {
                            ++probes;
                            return c.pipewire_runs;
                          }};
  EXPECT_EQ(choose_audio_host(choice), c.expected);
  // Exactly one call where an answer is needed, so asking twice fails too.
  EXPECT_EQ(probes, c.probes ? 1 : 0);
}

// The cases run from the strongest input to the weakest. The simulation platform beats a forced
// name, and a forced PipeWire is taken even though the server does not run. A lone Pulse server
// wins although PipeWire runs; with both or neither named, the probe decides. The last field of
// each case follows from this. The case texts double as test names, so they hold letters only, as
// GoogleTest wants no spaces or punctuation there.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostChoiceTest,
    ::testing::Values(
        ChoiceCase{"SimulationFirst", "sim", "pipewire", false, true, true, HostKind::Sim, false},
        ChoiceCase{"ForcedPulse", "", "pulse", false, true, true, HostKind::Pulse, false},
        ChoiceCase{"ForcedPipeWire", "", "pipewire", true, false, false, HostKind::PipeWire, false},
        ChoiceCase{"OnlyAPulseServerNamed", "", "", true, false, true, HostKind::Pulse, false},
        ChoiceCase{"BothNamedAndPipeWireRuns", "", "", true, true, true, HostKind::PipeWire, true},
        ChoiceCase{"NothingNamedAndPipeWireRuns", "", "", false, false, true, HostKind::PipeWire, true},
        ChoiceCase{"NothingNamedAndNoPipeWire", "", "", false, false, false, HostKind::Pulse, true},
        ChoiceCase{"UnknownForcedNameIsIgnored", "", "alsa", false, false, false, HostKind::Pulse, true}),
    [](const auto& info) { return std::string(info.param.what); });

// A format parameter as a device node offers it: channels and rate fixed, as a choice, or
// missing (zero).
enum class Shape { Fixed, Range, Enum, Missing };

// Builds the format inside the builder's buffer and returns a pointer into it, so the result is
// valid only as long as that buffer.
const spa_pod* offered_format(spa_pod_builder& builder, Shape channels_shape, int channels, Shape rate_shape,
                              int rate) {
  // Remembers where the open object starts, so that the pop at the end can close it and find it
  // again.
  spa_pod_frame frame;
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  // The argument list has no count; the closing 0 takes the place of a next key and ends it.
  spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
  const auto add = [&](std::uint32_t key, Shape shape, int value) {
    switch (shape) {
      case Shape::Fixed:
        spa_pod_builder_add(&builder, key, SPA_POD_Int(value), 0);
        break;
      case Shape::Range:
        // The first number is the default and the other two are the bounds, so a reader should get
        // the value itself and not 1 or 384000.
        spa_pod_builder_add(&builder, key, SPA_POD_CHOICE_RANGE_Int(value, 1, 384000), 0);
        break;
      case Shape::Enum:
        // Three numbers follow the count: the default, then the alternatives. For 96000 these are
        // 96000, 44100, 96000, so a reader that takes the first alternative instead of the default
        // gets 44100 and fails.
        spa_pod_builder_add(&builder, key, SPA_POD_CHOICE_ENUM_Int(3, value, 44100, value), 0);
        break;
      // The property is left out altogether, which differs from a property holding 0; the value
      // passed in is ignored.
      case Shape::Missing:
        break;
    }
  };
  add(SPA_FORMAT_AUDIO_channels, channels_shape, channels);
  add(SPA_FORMAT_AUDIO_rate, rate_shape, rate);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// Describes how each of the two properties is offered, and what should be read back; an empty
// optional in expected means that the device did not say.
struct FormatCase {
  const char* what;
  Shape channels_shape;
  int channels;
  Shape rate_shape;
  int rate;
  pipewire::FormatDefaults expected;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.what; }

class FormatDefaultsTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatDefaultsTest, ReadsTheValueOrTheChoicesDefault) {
  const FormatCase& c = GetParam();
  std::array<std::uint8_t, 512> buffer;
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  // The pod points into the local buffer, which outlives this call.
  EXPECT_EQ(pipewire::format_defaults(offered_format(builder, c.channels_shape, c.channels, c.rate_shape, c.rate)),
            c.expected);
}

// Channels and rate are read independently: losing one leaves the other intact. An offered 0
// counts the same as a missing property, so ZeroIsNoValue expects both to be empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDefaultsTest,
    ::testing::Values(FormatCase{"Fixed", Shape::Fixed, 2, Shape::Fixed, 44100, {2, 44100}},
                      FormatCase{"RangeDefaults", Shape::Range, 6, Shape::Range, 48000, {6, 48000}},
                      FormatCase{"EnumDefault", Shape::Fixed, 8, Shape::Enum, 96000, {8, 96000}},
                      FormatCase{"NoRate", Shape::Fixed, 1, Shape::Missing, 0, {1, std::nullopt}},
                      FormatCase{"NoChannels", Shape::Missing, 0, Shape::Fixed, 48000, {std::nullopt, 48000}},
                      FormatCase{"ZeroIsNoValue", Shape::Fixed, 0, Shape::Fixed, 0, {}}),
    [](const auto& info) { return std::string(info.param.what); });

// Covers a null pointer and a well-formed pod of the wrong type, here a bare integer; both must
// give empty defaults instead of an error.
TEST(FormatDefaults, AnythingButAFormatSaysNothing) {
  EXPECT_EQ(pipewire::format_defaults(nullptr), pipewire::FormatDefaults{});
  std::array<std::uint8_t, 64> buffer;
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  spa_pod_builder_int(&builder, 2);
  // The integer is the first thing written, so its pod begins at the start of the buffer.
  EXPECT_EQ(pipewire::format_defaults(reinterpret_cast<const spa_pod*>(buffer.data())), pipewire::FormatDefaults{});
}

// The stream's format read back: float32 interleaved, the rate, and the speaker order the
// device channel mapping is written for.
TEST(StreamFormat, AsksForInterleavedFloatsInWindowsSpeakerOrder) {
  struct Layout {
    std::uint32_t channels;
    std::vector<std::uint32_t> positions;
  };
  // Up to eight channels the expected positions are named speakers, with the rear pair before the
  // side pair. Ten channels have no such layout here and get numbered auxiliary positions instead.
  const std::vector<Layout> layouts{
      {1, {SPA_AUDIO_CHANNEL_MONO}},
      {2, {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR}},
      {4, {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR}},
      {6,
       {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL,
        SPA_AUDIO_CHANNEL_RR}},
      {8,
       {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC, SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL,
        SPA_AUDIO_CHANNEL_RR, SPA_AUDIO_CHANNEL_SL, SPA_AUDIO_CHANNEL_SR}},
      {10, {SPA_AUDIO_CHANNEL_AUX0, SPA_AUDIO_CHANNEL_AUX0 + 1, SPA_AUDIO_CHANNEL_AUX0 + 2, SPA_AUDIO_CHANNEL_AUX0 + 3,
            SPA_AUDIO_CHANNEL_AUX0 + 4, SPA_AUDIO_CHANNEL_AUX0 + 5, SPA_AUDIO_CHANNEL_AUX0 + 6,
            SPA_AUDIO_CHANNEL_AUX0 + 7, SPA_AUDIO_CHANNEL_AUX0 + 8, SPA_AUDIO_CHANNEL_AUX0 + 9}},
  };
  for (const Layout& layout : layouts) {
    // Each layout gets a new buffer and builder, so nothing is left over from the previous format.
    std::array<std::uint8_t, 1024> buffer;
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    const spa_pod* format = pipewire::stream_format(builder, layout.channels, 44100);
    ASSERT_NE(format, nullptr);
    spa_audio_info_raw read{};
    // The parser returns a negative number on failure, and then the fields checked below would not
    // be filled in.
    ASSERT_GE(spa_format_audio_raw_parse(format, &read), 0) << layout.channels;
    EXPECT_EQ(read.format, SPA_AUDIO_FORMAT_F32);
    EXPECT_EQ(read.rate, 44100u);
    // Has to stop the test on a mismatch, because the next check uses this count to read the
    // position array.
    ASSERT_EQ(read.channels, layout.channels);
    EXPECT_EQ(std::vector<std::uint32_t>(read.position, read.position + read.channels), layout.positions)
        << layout.channels << " channels";
  }
}

}  // namespace
