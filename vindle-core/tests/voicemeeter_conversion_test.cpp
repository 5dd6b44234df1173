// Settings files into a Preset: the worked fixture against its golden file, the failures, and
// the rules one at a time on small hand-written files.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "read_helpers.hpp"
#include "vindle_core/voicemeeter_conversion.hpp"

using namespace vindle_core;
using vindle_test::json_of;

namespace {

// Feeds settings text to convert_voicemeeter and compares the preset, the notes or the error
// sentence with expected values. The tests of single rules build a small file with devices() and
// settings(), run it through converted(), and then read the preset or pass the result to
// notes_before_closing(). The device counts matter there, because they decide which slot a strip
// or bus number lands on. map_slot and meta_color are also called directly with tables of cases.
// The sentences are compared in full, so a change of wording in the converter must be repeated
// here.
const std::string NOT_SETTINGS = "this is not a VoiceMeeter settings file (use VoiceMeeter's Menu > Save Settings)";
const std::string NO_DEVICES = "the file has no device section; is it a complete VoiceMeeter export?";
// A successful conversion ends its notes with this sentence; notes_before_closing relies on it
// being the last one.
const std::string CLOSING_NOTE =
    "VoiceMeeter's virtual input is now Desktop audio and its B1 is To apps. Not imported: its other virtual "
    "inputs/outputs, Modulation, reverb, delay, recorder and MIDI.";
// Added for an EQ or karaoke setting that counts as switched on;
// EqNoteComesOnlyFromASettingAboveZero lists which ones do.
const std::string EQ_NOTE = "VoiceMeeter's EQ and karaoke settings were not imported; use Tone and the bus EQ here.";

// The device names of the test sound server (scripts/pulse-test-server.sh).
const std::vector<std::string> SERVER_INPUTS{"Monitor of Studio Speakers", "Monitor of Speakers (Loop Cable 1)",
                                             "Monitor of Headphones (USB Headset)"};
const std::vector<std::string> SERVER_OUTPUTS{"Studio Speakers", "Speakers (Loop Cable 1)", "Headphones (USB Headset)"};

// Binary mode hands over the bytes with their line endings unchanged. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value; a missing file therefore
// gives an empty text, and the caller's own comparison runs on that.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Voicemeeter's devices: `inputs` hardware inputs and `outputs` hardware outputs, all unset.
std::string devices(int inputs, int outputs) {
  // Indexes start at 1, as the converter expects them. "-" and an empty name both mean that no
  // device is chosen, so these elements raise the device count, on which the slots depend, without
  // adding a note.
  std::string text;
  for (int i = 1; i <= inputs; ++i) text += fmt::format(R"(<InputDev index="{}" name="-"/>)", i);
  for (int i = 1; i <= outputs; ++i) text += fmt::format(R"(<OutputDev index="{}" name=""/>)", i);
  return text;
}

// Wraps the three sections in the marker element. The section tags carry no attributes, because a
// device section whose start tag has one is not found. The arguments are inserted as they are, so
// a name with special characters must already be escaped by the test.
std::string settings(std::string_view device_section, std::string_view parameters = "", std::string_view network = "") {
  return fmt::format(
      "<?xml version=\"1.0\"?>\n<VBAudioVoicemeeterSettings>\n"
      "<VoiceMeeterDeviceConfiguration>{}</VoiceMeeterDeviceConfiguration>\n"
      "<VoiceMeeterParameters>{}</VoiceMeeterParameters>\n"
      "<VBANConfiguration>{}</VBANConfiguration>\n</VBAudioVoicemeeterSettings>\n",
      device_section, parameters, network);
}

// For files that are expected to convert. A failure is recorded together with the XML that caused
// it, and an empty conversion is returned so that the calling test can go on to its other checks.
VoicemeeterConversion converted(const std::string& xml, const std::vector<std::string>& inputs = {},
                                const std::vector<std::string>& outputs = {}) {
  auto result = convert_voicemeeter(xml, inputs, outputs);
  if (!result) {
    ADD_FAILURE() << "conversion failed: " << result.error() << "\n" << xml;
    return {};
  }
  return std::move(result).value();
}

// Checks that the closing sentence comes last and returns what stands before it, so a test can
// compare the notes it caused exactly. The early return matters: EXPECT_FALSE does not stop the
// function, and back() on an empty vector is undefined.
std::vector<std::string> notes_before_closing(const VoicemeeterConversion& conversion) {
  EXPECT_FALSE(conversion.notes.empty());
  if (conversion.notes.empty()) return {};
  EXPECT_EQ(conversion.notes.back(), CLOSING_NOTE);
  return {conversion.notes.begin(), conversion.notes.end() - 1};
}

}  // namespace

TEST(VoicemeeterConversion, WorkedFixtureGivesItsGoldenPresetAndNotes) {
  // The macro holds the fixture folder and has to be defined by the build.
  const std::filesystem::path folder = VINDLE_VOICEMEETER_FIXTURES;
  const auto result = convert_voicemeeter(file_text(folder / "worked.xml"), SERVER_INPUTS, SERVER_OUTPUTS);
  ASSERT_TRUE(result) << result.error();
  // Preset and notes are joined into one JSON array, the shape of the golden file. Both sides are
  // parsed before the comparison, so line breaks and indentation in the golden file do not matter.
  const std::string answer =
      "[" + to_json_text(result.value().preset) + "," + to_json_text(result.value().notes) + "]";
  EXPECT_EQ(json_of(answer), json_of(file_text(folder / "worked.golden.json")));
}

// A file needs the marker, and inside the device section at least one input and one output
// element. One direction alone fails, as do device elements placed in another section or in a
// section whose start tag has an attribute. A missing marker is reported ahead of missing devices:
// the first case has a filled device section and still gives NOT_SETTINGS.
TEST(VoicemeeterConversion, OnlyTheMarkerTheDeviceSectionAndTheSizeFail) {
  const std::string one_each = R"(<InputDev index="1" name="-"/><OutputDev index="1" name="-"/>)";
  const std::pair<std::string, std::string> cases[] = {
      {"<?xml version=\"1.0\"?><VoiceMeeterDeviceConfiguration>" + one_each + "</VoiceMeeterDeviceConfiguration>",
       NOT_SETTINGS},
      {"<vbaudiovoicemeetersettings>" + one_each, NOT_SETTINGS},  // the marker's letter case counts
      {"", NOT_SETTINGS},
      {"<VBAudioVoicemeeterSettings/>", NO_DEVICES},
      {settings(R"(<InputDev index="1" name="Mic"/>)"), NO_DEVICES},
      {settings(R"(<OutputDev index="1" name="Mic"/>)"), NO_DEVICES},
      {"<VBAudioVoicemeeterSettings><VoiceMeeterDeviceConfiguration version=\"2\">" + one_each +
           "</VoiceMeeterDeviceConfiguration>",
       NO_DEVICES},
      {"<VBAudioVoicemeeterSettings><VoiceMeeterParameters>" + one_each + "</VoiceMeeterParameters>", NO_DEVICES},
  };
  for (const auto& [xml, sentence] : cases) {
    const auto result = convert_voicemeeter(xml, {"Mic"}, {"Speakers"});
    // Stops the test here if the conversion succeeded, since there would be no error to read on
    // the next line.
    ASSERT_FALSE(result) << xml;
    EXPECT_EQ(result.error(), sentence) << xml;
  }
  // A device section with only unusable elements still counts them, and converts.
  EXPECT_TRUE(convert_voicemeeter(settings("<InputDev/><OutputDev/>"), {}, {}));
}

// The limit itself is still accepted and one byte more is refused. The padding is blanks after the
// last tag, so the two texts differ in size and not in content.
TEST(VoicemeeterConversion, RefusesATextOverTheSizeLimit) {
  std::string xml = settings(devices(1, 1));
  xml.resize(VOICEMEETER_SIZE_LIMIT, ' ');
  EXPECT_TRUE(convert_voicemeeter(xml, {}, {}));
  xml.push_back(' ');
  const auto refused = convert_voicemeeter(xml, {}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the settings file is larger than 4 MiB");
}

// Numbers start at 1. Hardware numbers up to count take slots 0 to 4, and a sixth hardware channel
// has none. The three numbers after count are the virtual channels on slots 5 to 7: with count 3,
// number 4 is the first virtual one and gives 5, while 7 would be a fourth and gives nothing. The
// rows near MAX catch arithmetic that wraps round: MAX with count MAX - 3 is the third virtual
// channel, slot 7.
TEST(VoicemeeterConversion, MapSlot) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t n, count;
    std::optional<std::size_t> slot;
  } cases[] = {
      {0, 3, std::nullopt}, {1, 3, 0}, {3, 3, 2}, {4, 3, 5}, {5, 3, 6}, {6, 3, 7}, {7, 3, std::nullopt},
      {9, 3, std::nullopt}, {5, 5, 4}, {6, 5, 5}, {6, 6, std::nullopt}, {1, 0, 5}, {3, 0, 7}, {4, 0, std::nullopt},
      {MAX, 0, std::nullopt}, {MAX, 3, std::nullopt}, {MAX, MAX, std::nullopt}, {MAX, MAX - 3, 7},
      {MAX, MAX - 4, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(map_slot(c.n, c.count), c.slot) << c.n << " of " << c.count;
}

// The colour comes from words found in the name, the device and the kind, compared in lower case.
// The order in which words are tried matters: "Mic for apps" gets the colour of "To apps", not the
// red that "mic" gives alone. Text without a known word gives an empty colour.
TEST(VoicemeeterConversion, MetaColor) {
  const struct {
    const char *name, *device, *kind, *color;
  } cases[] = {
      {"Music", "", "", "#46a758"},
      {"Voice chat", "", "apps", "#8e4ec6"},  // "voice", but the text holds "apps"
      {"Desktop audio", "", "desktop", "#0090ff"},
      {"To apps", "", "apps", "#d6409f"},
      {"", "Microsoft Teams", "", "#e5484d"},  // "mic" inside a word counts
      {"Mic for apps", "", "", "#d6409f"},
      {"Game", "", "", "#0090ff"},
      {"", "Headphones (USB Headset)", "", "#ffc53d"},
      {"", "Studio Speakers", "", "#f76b15"},
      {"\u00c9COUTE SPEAKER", "", "", "#f76b15"},  // full Unicode lower-casing
      {"M\u0130C", "", "", ""},                      // "İ" lower-cases to "i̇": no "mic"
      {"Guitar", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(meta_color(c.name, c.device, c.kind), c.color) << c.name << c.device;
}

TEST(VoicemeeterConversion, ChannelsMapOntoSlotsByTheDeviceCounts) {
  // Three hardware inputs: Strip 1 to 3 on In 1 to 3, 4 on In 6, 5 on In 7, 9 nowhere.
  std::string strips;
  // The mute flag serves as a marker: where it turns up in the preset shows which slot the strip
  // number was mapped to. Number 9 would be the sixth virtual strip after three hardware ones, and
  // there are three virtual slots.
  for (int index : {1, 2, 3, 4, 5, 9}) strips += fmt::format(R"(<Strip index="{}" mute="1"/>)", index);
  const Preset by_three = converted(settings(devices(3, 1), strips)).preset;
  const bool expected_mutes[] = {true, true, true, false, false, true, true, false};
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) EXPECT_EQ(by_three.graph.strips[i].mute, expected_mutes[i]) << i;

  // Five outputs: Bus 6 is B1 and 9 nowhere; with six, the sixth hardware output is dropped
  // and 9 is the third virtual one, B3.
  const std::string buses = R"(<Bus index="6" mute="1"/><Bus index="9" mute="1"/>)";
  // With five outputs, number 9 would be the fourth virtual bus, so the single mute expected is
  // that of number 6 in slot 5.
  const Preset by_five = converted(settings(devices(1, 5), buses)).preset;
  for (std::size_t i = 0; i < BUS_COUNT; ++i) EXPECT_EQ(by_five.graph.buses[i].mute, i == 5) << i;
  const Preset by_six = converted(settings(devices(1, 6), buses)).preset;
  for (std::size_t i = 0; i < BUS_COUNT; ++i) EXPECT_EQ(by_six.graph.buses[i].mute, i == 7) << i;
}

TEST(VoicemeeterConversion, DevicesMatchByCaseThenByAUniquePrefix) {
  // Two of these names begin with "Microphone (USB", which makes that prefix ambiguous, while
  // "Line In" begins just one.
  const std::vector<std::string> pc_inputs{"Microphone (USB Audio)", "Microphone (USB Audio 2)", "Line In (Realtek)",
                                           "Headset Mic"};
  const struct {
    const char* written;
    std::optional<std::string> device;
    bool noted;
  } cases[] = {
      {"line in (REALTEK)", "Line In (Realtek)", false},  // ASCII case only: the PC's form
      {"  Line In (Realtek)\u00a0", "Line In (Realtek)", false},
      {"Line In", "Line In (Realtek)", false},          // begins exactly one name
      {"Microphone (USB", std::nullopt, true},          // begins two
      {"line in", std::nullopt, true},                  // a prefix in another case
      {"Microphone (USB Audio)", "Microphone (USB Audio)", false},  // exact wins over the longer name
      {"Speakers", std::nullopt, true},
      {"-", std::nullopt, false},
      {"   ", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The element under test has index 2 but stands before index 1, so finding it in inputs[1]
    // shows that the slot follows the index attribute and not the order in the file. The "-"
    // elements complete the file without adding notes.
    const std::string xml = settings(fmt::format(R"(<InputDev index="2" name="{}"/><InputDev index="1" name="-"/>)"
                                                 R"(<OutputDev index="1" name="-"/>)",
                                                 c.written));
    const VoicemeeterConversion conversion = converted(xml, pc_inputs, {});
    EXPECT_EQ(conversion.preset.inputs[1], c.device) << c.written;
    const auto notes = notes_before_closing(conversion);
    if (c.noted) {
      // The note quotes the name as the file has it, and it must be the only one before the
      // closing note.
      EXPECT_EQ(notes, std::vector<std::string>{fmt::format("\"{}\" is not on this PC; pick a device for that slot.",
                                                            std::string_view(c.written))});
    } else {
      EXPECT_TRUE(notes.empty()) << c.written;
    }
  }
  // A device of a direction the PC lacks is noted; a later element for the same slot replaces the match.
  const VoicemeeterConversion later = converted(
      settings(R"x(<InputDev index="1" name="Headset Mic"/><InputDev index="1" name="line in (realtek)"/>)x"
               R"(<OutputDev index="1" name="Speakers"/><OutputDev name="Speakers"/><OutputDev index="1"/>)"),
      pc_inputs, {});
  // Both elements name a device the PC has, and the second wins. It matches without regard to
  // case, and the preset stores the PC's own spelling.
  EXPECT_EQ(later.preset.inputs[0], "Line In (Realtek)");
  // Exactly one note: the output element without an index and the one without a name add none of
  // their own.
  EXPECT_EQ(notes_before_closing(later), std::vector<std::string>{"\"Speakers\" is not on this PC; pick a device for that slot."});
}

TEST(VoicemeeterConversion, StripAndBusValues) {
  const std::string parameters =
      R"(<Strip index="1" mute="1" dblevel="-80" busa="1" busa2="1" busb3=" 1 "/>)"
      R"(<Strip index="2" mute="0" dblevel="20" busa="true" busb="1" busb2="1"/>)"
      R"(<Strip index="3" mute="true" dblevel="loud" Panel3Dx="0.3" ColorPanelx="2" ColorPanely="-3"/>)"
      R"(<Strip index="2" solo="1"/>)"  // a second element for the same strip keeps what the first set
      R"(<Bus index="1" mute="1" dblevel="20"/>)";
  // Three inputs put strips 1 to 3 on slots 0 to 2. The single output makes A1 the one hardware
  // bus whose route is read.
  const Preset preset = converted(settings(devices(3, 1), parameters)).preset;
  const Strip& first = preset.graph.strips[0];
  EXPECT_TRUE(first.mute);
  // -80 dB is raised to the lower limit of -60 dB, and 10^(-60/20) is 0.001.
  EXPECT_FLOAT_EQ(first.gain, 0.001f);
  // One hardware output: busa2 is not read; the B buses always are.
  EXPECT_EQ(first.routes, (std::array<bool, 8>{true, false, false, false, false, false, false, true}));
  const Strip& second = preset.graph.strips[1];
  EXPECT_FALSE(second.mute);
  // Set by the second element for strip 2, which has no level or routes; those keep the values of
  // the first element in the checks below.
  EXPECT_TRUE(second.solo);
  // 20 dB is lowered to the upper limit of 12 dB, a factor of about 3.98.
  EXPECT_FLOAT_EQ(second.gain, std::pow(10.0f, 12.0f / 20.0f));
  // busa="true" does not switch the route on, because a flag needs the value 1. busb and busb2 are
  // B1 and B2, in slots 5 and 6.
  EXPECT_EQ(second.routes, (std::array<bool, 8>{false, false, false, false, false, true, true, false}));
  const Strip& third = preset.graph.strips[2];
  EXPECT_FALSE(third.mute);
  // "loud" is not a number, so the gain stays at its default of 1, which is 0 dB.
  EXPECT_EQ(third.gain, 1.0f);
  EXPECT_EQ(third.position, Xy{});  // only x given
  // Both coordinates are given, so the pair is taken, and 2 and -3 are limited to the range from
  // -1 to 1.
  EXPECT_EQ(third.color, (Xy{1.0f, -1.0f}));
  EXPECT_TRUE(preset.graph.buses[0].mute);
  EXPECT_FLOAT_EQ(preset.graph.buses[0].gain, std::pow(10.0f, 12.0f / 20.0f));
}

// A number too large for its type is not taken; a note names it, and the rest of the element
// is taken as usual. Words and other unusable values stay unsaid.
TEST(VoicemeeterConversion, NumbersTooLargeForTheirTypeAreNamedInNotes) {
  // The bus level lies exactly halfway between the largest float and the next power of two, 2^128.
  // Rounding to even takes it to infinity, so it is the smallest magnitude that counts as too
  // large. 1e-400 goes the other way: it rounds to zero, which is finite, and gives no note.
  // Neither does "loud".
  const std::string parameters =
      R"(<Strip index="1" mute="1" dblevel="1e39" Panel3Dx="0.5" Panel3Dy="-4e38"/>)"
      R"(<StripComp index="2" gainout=" 1e400 " threshold="-10"/>)"
      R"(<Strip index="2" dblevel="loud" prg_c="1e-400"/>)"
      R"(<Bus index="1" dblevel="-340282356779733661637539395458142568448"/>)";
  const std::string network =
      R"(<VBAN status="1"/><VBANStreamOut name="Out" bus="0" ip="10.0.0.2" port="70000" ch="99999999999999999999"/>)";
  const VoicemeeterConversion conversion = converted(settings(devices(2, 1), parameters, network));
  // The comparison also fixes the order, which here is that of the elements in the file. Values
  // are quoted without their outer blanks, as " 1e400 " shows. The stream notes carry no number,
  // since that element has no index. 70000 is above 65535, the largest port, and the channel count
  // does not fit in 64 bits.
  EXPECT_EQ(notes_before_closing(conversion),
            (std::vector<std::string>{
                "The dblevel of Strip 1 in the file, 1e39, is too large a number and was not imported.",
                "The Panel3Dy of Strip 1 in the file, -4e38, is too large a number and was not imported.",
                "The gainout of StripComp 2 in the file, 1e400, is too large a number and was not imported.",
                "The dblevel of Bus 1 in the file, -340282356779733661637539395458142568448, is too large a number and "
                "was not imported.",
                "The port of VBANStreamOut in the file, 70000, is too large a number and was not imported.",
                "The ch of VBANStreamOut in the file, 99999999999999999999, is too large a number and was not "
                "imported.",
            }));
  const Preset& preset = conversion.preset;
  EXPECT_TRUE(preset.graph.strips[0].mute);
  EXPECT_EQ(preset.graph.strips[0].gain, 1.0f);
  // Panel3Dx was usable, but a position needs both coordinates, so the refused Panel3Dy leaves the
  // default in place.
  EXPECT_EQ(preset.graph.strips[0].position, Xy{});
  EXPECT_EQ(preset.graph.strips[1].comp.makeup_db, Comp{}.makeup_db);
  // Stands in the same element as the refused gainout and is still taken.
  EXPECT_EQ(preset.graph.strips[1].comp.threshold_db, -10.0f);
  EXPECT_EQ(preset.graph.buses[0].gain, 1.0f);
}

TEST(VoicemeeterConversion, ManyNumbersTooLargeAreCountedInOneNote) {
  std::string parameters;
  for (int k = 0; k < 13; ++k) parameters += R"(<Strip index="1" dblevel="1e39"/>)";
  const auto notes = notes_before_closing(converted(settings(devices(1, 1), parameters)));
  // Thirteen refused numbers give ten notes of their own and one that counts the other 3. The
  // ASSERT stops the test before notes[9] and notes[10] are read from a shorter list.
  ASSERT_EQ(notes.size(), 11u);
  EXPECT_EQ(notes[9], "The dblevel of Strip 1 in the file, 1e39, is too large a number and was not imported.");
  EXPECT_EQ(notes[10], "3 more numbers too large to import were left out.");
}

TEST(VoicemeeterConversion, EqNoteComesOnlyFromASettingAboveZero) {
  const std::pair<std::string, bool> cases[] = {
      {R"(<Strip index="1" EQon="1"/>)", true},
      {R"(<Strip index="1" karaoke="2"/>)", true},
      {R"(<Strip index="1" EQon="0" karaoke="1"/>)", false},  // karaoke only counts without EQon
      {R"(<Strip index="1" EQon="x" karaoke="1"/>)", true},
      {R"(<Bus index="1" EQon="0.5"/>)", true},
      {R"(<Bus index="1" karaoke="1"/>)", false},
      {R"(<Strip index="1" EQon="1" cell="0"/>)", false},
      {R"(<Strip index="7" EQon="1"/>)", false},  // no slot
      {R"(<Strip index="1" EQon="-1"/>)", false},
  };
  // Comparing the whole list also shows that the note comes once. Karaoke is looked at when EQon
  // is missing or is not a number, as with "x"; a readable EQon of 0 settles the matter. For a
  // bus, karaoke has no effect. An EQon on an element with cell="0" is passed over. With one
  // hardware input, strip 7 would be the sixth virtual one and has no slot.
  for (const auto& [parameters, noted] : cases) {
    const auto notes = notes_before_closing(converted(settings(devices(1, 1), parameters)));
    EXPECT_EQ(notes, noted ? std::vector<std::string>{EQ_NOTE} : std::vector<std::string>{}) << parameters;
  }
}

TEST(VoicemeeterConversion, Labels) {
  const std::string parameters =
      "<LabelStrip1>Mic</LabelStrip1><LabelStrip0>Zero</LabelStrip0><LabelStripX>X</LabelStripX>"
      "<LabelStrip+2>  Two \u3000</LabelStrip+2><LabelStrip7>Beyond</LabelStrip7>"
      "<LabelVirtualStrip1>Virtual &amp; one</LabelVirtualStrip1>"
      "<LabelVirtualStrip18446744073709551615>Wrapped</LabelVirtualStrip18446744073709551615>"
      "<LabelBus1/><LabelVirtualBus2>Recorder</LabelVirtualBus2><LabelVirtualBus3>Stream</LabelVirtualBus3>";
  // With three inputs, virtual strip 1 is number 4 and lands on slot 5. The number after
  // "LabelStrip" follows the unsigned decimal rule, so "+2" is strip 2 while "0" and "X" are
  // ignored. Adding 3 to 18446744073709551615 in 64 bits would wrap to 2; strip 2 still being
  // called "Two" shows that this label is dropped instead.
  const Preset preset = converted(settings(devices(3, 1), parameters)).preset;
  const std::string strip_names[] = {"Mic", "Two", "", "", "", "Virtual & one", "", ""};
  for (std::size_t i = 0; i < STRIP_COUNT; ++i) EXPECT_EQ(preset.strip_meta[i].name, strip_names[i]) << i;
  // The virtual strip's label keeps "Desktop audio" away, not the kind.
  EXPECT_EQ(preset.strip_meta[5].kind, "desktop");
  // B1 has no label in the file and gets the name "To apps". Virtual buses 2 and 3 are slots 6 and
  // 7, and the empty LabelBus1 leaves its name empty.
  const std::string bus_names[] = {"", "", "", "", "", "To apps", "Recorder", "Stream"};
  for (std::size_t i = 0; i < BUS_COUNT; ++i) EXPECT_EQ(preset.bus_meta[i].name, bus_names[i]) << i;
  // The label "Mic" decides this colour, as the strip has no device.
  EXPECT_EQ(preset.strip_meta[0].color, "#e5484d");
}

TEST(VoicemeeterConversion, OutgoingStreams) {
  // Two hardware outputs, so bus 0 and 1 are A1 and A2 and bus 2 is the first virtual one. The
  // first argument is placed ahead of the stream, so a test can choose the VBAN elements or leave
  // them out.
  const auto stream_out = [](const std::string& first_vban, const std::string& attributes) {
    const std::string network = first_vban + "<VBANStreamOut " + attributes + "/>";
    return converted(settings(devices(1, 2), "", network)).preset.vban_out;
  };
  const std::string on = R"(<VBAN status="1"/>)";
  // Port, name, format and channels are missing here, so the checks below show their defaults:
  // 6980, "Stream1", Float32 and 2.
  const auto plain = stream_out(on, R"(status="1" bus="0" ip="192.168.1.20")");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].bus, 0u);
  EXPECT_EQ(plain[0].to, "192.168.1.20:6980");
  EXPECT_EQ(plain[0].name, "Stream1");
  EXPECT_EQ(plain[0].format, Format::Float32);
  EXPECT_EQ(plain[0].channels, 2u);
  EXPECT_EQ(plain[0].strip, std::nullopt);
  EXPECT_TRUE(plain[0].enabled);
  // Only the first VBAN element switches the network; without one it is off.
  EXPECT_FALSE(stream_out(R"(<VBAN status="0"/><VBAN status="1"/>)", R"(status="1" bus="0" ip="h")").at(0).enabled);
  // A first element without a status still counts as the first one, and leaves the network off. In
  // these off cases the stream itself is kept, merely disabled, and at(0) would throw if it were
  // not.
  EXPECT_FALSE(stream_out(R"(<VBAN/><VBAN status="1"/>)", R"(status="1" bus="0" ip="h")").at(0).enabled);
  EXPECT_FALSE(stream_out("", R"(status="1" bus="0" ip="h")").at(0).enabled);
  EXPECT_FALSE(stream_out(on, R"(status="0" bus="0" ip="h")").at(0).enabled);

  const struct {
    const char* attributes;
    std::string field;  // the field looked at
    std::string value;
  } cases[] = {
      {R"(bus="0" ip="h" name="Twenty characters!!")", "name", "Twenty character"},
      {"bus=\"0\" ip=\"h\" name=\"\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\"",
       "name", "\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4\u00c4"},
      {R"(bus="0" ip="h" name=" pad ")", "name", " pad "},
      {R"(bus="0" ip="h" ch="0")", "channels", "1"},
      {R"(bus="0" ip="h" ch="12")", "channels", "8"},
      {R"(bus="0" ip="h" ch="two")", "channels", "2"},
      {R"(bus="0" ip="h" ch="5")", "channels", "5"},
      {R"(bus="0" ip="h" format="1")", "format", "int16"},
      {R"(bus="0" ip="h" format=" 5 ")", "format", "float64"},
      {R"(bus="0" ip="h" format="6")", "format", "float32"},
      {R"(bus="0" ip="h" format="2x")", "format", "float32"},
      {R"(bus="0" ip="h" port="0")", "to", "h:0"},
      {R"(bus="0" ip="h" port="65536")", "to", "h:6980"},
      {R"(bus="0" ip=" h " port="+7000")", "to", "h:7000"},
      {R"(bus="1" ip="h")", "bus", "1"},
      {R"(bus="2" ip="h")", "bus", "5"},  // the first virtual output: B1
  };
  // Names are cut to 16 characters, not bytes, and keep their outer blanks, whereas the address is
  // trimmed. Channels are limited to 1 to 8, and a word gives the default of 2. Unknown or
  // unreadable formats become float32. Port 0 is taken as written, but 65536 does not fit in 16
  // bits and falls back to 6980.
  for (const auto& c : cases) {
    const auto streams = stream_out(on, c.attributes);
    ASSERT_EQ(streams.size(), 1u) << c.attributes;
    // Going through the stream's JSON lets one table check text and numbers alike: a string is
    // compared as it is, and a number through its printed form.
    const Json written = json_of(to_json_text(streams[0]))[c.field];
    EXPECT_EQ(written.is_string() ? written.get<std::string>() : written.dump(), c.value) << c.attributes;
  }
  // A stream needs both a target address and a bus with a slot. Bus numbers start at 0 here, so
  // with two hardware and three virtual outputs 4 is the last one and 5 has no slot. Adding one to
  // 18446744073709551615 would wrap to 0, which is no channel either.
  for (const char* dropped : {R"(bus="0" ip="0.0.0.0")", R"(bus="0")", R"(bus="0" ip=" ")", R"(ip="h")",
                              R"(bus="5" ip="h")", R"(bus="x" ip="h")", R"(bus="18446744073709551615" ip="h")"}) {
    EXPECT_TRUE(stream_out(on, dropped).empty()) << dropped;
  }
}

TEST(VoicemeeterConversion, IncomingStreamsMoveOffTakenStrips) {
  const std::string on = R"(<VBAN status="1"/>)";
  // In 1 has a device: the stream moves to In 8 with In 1's settings and names it.
  const VoicemeeterConversion moved = converted(
      settings(R"(<InputDev index="1" name="Mic"/><OutputDev index="1" name="-"/>)",
               R"(<Strip index="1" dblevel="-6" solo="1"/>)",
               on + R"(<VBANStreamIn status="1" name="Phone" ip="10.0.0.2" port="7001" in="0"/>)"),
      {"Mic"}, {});
  ASSERT_EQ(moved.preset.vban_in.size(), 1u);
  // The attribute in="0" means In 1, as stream numbers start at 0, and slot 7 is In 8. The stream
  // keeps its own port, name and sender, and it stays on.
  EXPECT_EQ(moved.preset.vban_in[0], (VbanIn{7, 7001, "Phone", "10.0.0.2", 20, true}));
  EXPECT_EQ(moved.preset.graph.strips[7], moved.preset.graph.strips[0]);
  // Solo was set on In 1 in the file. Without this check, the comparison above would also hold for
  // two strips left at their defaults.
  EXPECT_TRUE(moved.preset.graph.strips[7].solo);
  EXPECT_EQ(moved.preset.strip_meta[7].name, "Phone");
  EXPECT_EQ(notes_before_closing(moved),
            std::vector<std::string>{"Stream \"Phone\" moved to In 8 because In 1 already has an input."});

  // Every strip taken (devices on In 1 to 5, the desktop strip, two streams on In 7 and 8):
  // the stream stays on In 1, turned off.
  std::string all_devices;
  for (int i = 1; i <= 5; ++i) all_devices += fmt::format(R"(<InputDev index="{}" name="Mic"/>)", i);
  // With five hardware inputs, in="6" and in="7" are the second and third virtual strips, In 7 and
  // In 8. In 6 belongs to the desktop, so nothing is left for the stream that asks for In 1.
  const VoicemeeterConversion full = converted(
      settings(all_devices + R"(<OutputDev index="1" name="-"/>)", "",
               on + R"(<VBANStreamIn status="1" name="A" ip="h" in="6"/><VBANStreamIn status="1" name="B" ip="h" in="7"/>)"
                    R"(<VBANStreamIn status="1" name="C" ip="h" in="0"/>)"),
      {"Mic"}, {});
  ASSERT_EQ(full.preset.vban_in.size(), 3u);
  // Turned off, it leaves In 1 to the device there. 6980 is the default port, as none is given.
  EXPECT_EQ(full.preset.vban_in[2], (VbanIn{0, 6980, "C", "h", 20, false}));
  EXPECT_EQ(notes_before_closing(full),
            std::vector<std::string>{
                "Stream \"C\" is kept turned off on In 1: every input is in use. Turn it on there to use it instead."});

  // Without a sender: kept when on (any sender), dropped when off.
  const auto senders = converted(settings(devices(3, 1), "",
                                          on + R"(<VBANStreamIn status="1" name="On" in="1"/>)"
                                               R"(<VBANStreamIn status="0" name="Off" in="2"/>)"
                                               R"(<VBANStreamIn status="1" name="Far" ip="h" in="18446744073709551615"/>)"))
                           .preset.vban_in;
  // "Far" is dropped although it is on and has a sender, because its strip number has no slot.
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], (VbanIn{1, 6980, "On", "", 20, true}));
}

TEST(VoicemeeterConversion, StreamsNameUnlabelledChannelsWithoutDevices) {
  const std::string network =
      R"(<VBAN status="1"/>)"
      R"(<VBANStreamIn status="1" name="Enabled" ip="h" in="1"/>)"
      R"(<VBANStreamIn status="0" name="Disabled" ip="h" in="2"/>)"
      R"(<VBANStreamIn status="1" name="" ip="h" in="3"/>)"
      R"(<VBANStreamIn status="1" name="Labelled" ip="h" in="4"/>)"
      R"(<VBANStreamOut status="0" name="Off out" ip="h" bus="1"/>)"
      R"(<VBANStreamOut status="1" name="Has device" ip="h" bus="0"/>)";
  // Five hardware inputs give in="1" to in="4" the strips In 2 to In 5, none of them with a
  // device. The two outputs are written out by hand so that the first one has a device and the
  // second has none.
  const Preset preset = converted(settings(devices(5, 0) + R"(<OutputDev index="1" name="Speakers"/><OutputDev index="2"/>)",
                                           "<LabelStrip5>Mine</LabelStrip5>", network),
                                  {}, {"Speakers"})
                            .preset;
  EXPECT_EQ(preset.strip_meta[1].name, "Enabled");
  // An incoming stream that is off does not lend its name to the strip.
  EXPECT_EQ(preset.strip_meta[2].name, "");
  EXPECT_EQ(preset.strip_meta[3].name, "");
  // A label from the file wins over the name of the stream.
  EXPECT_EQ(preset.strip_meta[4].name, "Mine");
  EXPECT_EQ(preset.strip_meta[1].color, "");  // named after the colours were given
  // Unlike an incoming stream, an outgoing one names its bus even when it is off.
  EXPECT_EQ(preset.bus_meta[1].name, "Off out");
  // The bus plays to a device, so the stream's name is not used, although the stream is on.
  EXPECT_EQ(preset.bus_meta[0].name, "");
  EXPECT_EQ(preset.bus_meta[0].color, "#f76b15");  // from the device name "Speakers"
}
