// Device labels, cable keys, virtual-device words, cable pairing and the automatic
// assignment of cables to the virtual strips and buses.

#include <gtest/gtest.h>

#include "vindle_io/devices.hpp"

using namespace vindle_io;

struct NameCase {
  const char* name;
  const char* label;
  const char* base;
};

TEST(DeviceNames, LabelAndBase) {
  const NameCase cases[] = {
      {"Speakers (Loop Cable 2)", "Loop Cable 2", "loop cable 2"},
      {"Microphone (Loop Cable 2)", "Loop Cable 2", "loop cable 2"},
      {"Studio Loopback Output", "Studio Loopback Output", "studio loopback"},
      {"Studio Loopback Input", "Studio Loopback Input", "studio loopback"},
      // Only the last "(" counts, and only when the name ends with ")".
      {"Speakers (USB) (Desk Cable)", "Desk Cable", "desk cable"},
      {"Speakers (Loop Cable) ", "Speakers (Loop Cable)", "speakers (loop cable)"},
      {"  Line ( Cable A )", "Cable A", "cable a"},
      // One suffix at most, and only with its leading space, at the very end.
      {"Line Input Output", "Line Input Output", "line input"},
      {"Input", "Input", "input"},
      {"Cable Output Input", "Cable Output Input", "cable output"},
      {"Cable Input  ", "Cable Input", "cable"},
      {"Cable Inputs", "Cable Inputs", "cable inputs"},
      // Full Unicode: non-ASCII letters lower-case, non-ASCII white space trims.
      {"Lautsprecher (\u00c4RGER KABEL\u00a0)", "\u00c4RGER KABEL", "\u00e4rger kabel"},
      {"\u03a3\u0395\u0399\u03a1\u0391\u03a3 Output", "\u03a3\u0395\u0399\u03a1\u0391\u03a3 Output",
       "\u03c3\u03b5\u03b9\u03c1\u03b1\u03c2"},
      {"()", "", ""},
      {"", "", ""},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(device_label(c.name), c.label) << c.name;
    EXPECT_EQ(base_device_name(c.name), c.base) << c.name;
  }
}

TEST(DeviceNames, VirtualDeviceWords) {
  const std::pair<const char*, bool> cases[] = {
      {"Loop Cable 2", true},
      {"VIRTUAL Mic", true},
      {"BlackHole 2ch", true},
      {"Studio Loopback", true},
      {"Auravindle Cable 1", true},
      {"Speakers", false},
      {"Voicemeeter Virtual Bus", false},
      {"VOICEMEETER cable", false},
      {"\u00c4RGER KABEL", false},
      {"C\u00c1BLE", false},  // lower-cases to "cáble", which is not "cable"
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_virtual_device(text), expected) << text;
}

TEST(CablePairs, PairsPlaybackEndsWithTheFirstMatchingCaptureEnd) {
  const DeviceLists lists{
      {"Microphone (Realtek)", "Microphone (Loop Cable 2)", "Studio Loopback Input", "Monitor of Loop Cable 2",
       "Capture (Virtual Desk)"},
      {"Speakers (Loop Cable 2)", "Speakers (Realtek)", "Studio Loopback Output",
       "Speakers (Voicemeeter Virtual Bus)", "Second (Loop Cable 2)", "Lonely Virtual Output"},
  };
  const std::vector<DevicePair> expected{
      {"Loop Cable 2", "Speakers (Loop Cable 2)", "Microphone (Loop Cable 2)"},
      {"Studio Loopback Output", "Studio Loopback Output", "Studio Loopback Input"},
      // Capture ends are not used up.
      {"Loop Cable 2", "Second (Loop Cable 2)", "Microphone (Loop Cable 2)"},
  };
  EXPECT_EQ(cable_pairs(lists), expected);
}

TEST(CablePairs, OnlyThePlaybackLabelDecidesWhatIsVirtual) {
  // The capture end's label is virtual, the playback end's is not.
  const DeviceLists lists{{"Loopback Cable (Desk)"}, {"Speakers (Desk)"}};
  EXPECT_TRUE(cable_pairs(lists).empty());
  // The name is the playback end's label in its own letter case.
  const DeviceLists mixed{{"mic (LOOP CABLE)"}, {"Speakers (Loop Cable)"}};
  ASSERT_EQ(cable_pairs(mixed).size(), 1u);
  EXPECT_EQ(cable_pairs(mixed)[0].name, "Loop Cable");
}

TEST(CablePairs, WriteAsJsonInDeclarationOrder) {
  const DeviceLists lists{{"Mic \"A\""}, {}};
  EXPECT_EQ(vindle_core::to_json_text(lists), R"({"inputs":["Mic \"A\""],"outputs":[],"monitors":[]})");
  const std::vector<DevicePair> pairs{{"C", "P", "Q"}};
  EXPECT_EQ(vindle_core::to_json_text(pairs), R"([{"name":"C","playback":"P","capture":"Q"}])");
}

namespace {

std::vector<DevicePair> three_cables() {
  return {{"Cable 1", "Out 1", "In 1"}, {"Cable 2", "Out 2", "In 2"}, {"Cable 3", "Out 3", "In 3"}};
}

}  // namespace

TEST(AutoAssign, VisitsTheVirtualSlotsInTurnAndNeverSharesACable) {
  vindle_core::Preset preset;
  preset.inputs[5] = "Some Mic";
  EXPECT_EQ(auto_assign(preset, three_cables()), 3u);
  EXPECT_EQ(preset.inputs[5], "Some Mic");
  EXPECT_EQ(preset.outputs[5], "Out 1");  // B1
  EXPECT_EQ(preset.inputs[6], "In 2");    // In 7
  EXPECT_EQ(preset.outputs[6], "Out 3");  // B2
  EXPECT_FALSE(preset.inputs[7]);
  EXPECT_FALSE(preset.outputs[7]);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(preset.inputs[i]);
    EXPECT_FALSE(preset.outputs[i]);
  }
}

TEST(AutoAssign, FillsAllSixSlotsAndLeavesTheRestOfThePreset) {
  vindle_core::Preset preset;
  preset.sample_rate = 44100;
  std::vector<DevicePair> six;
  for (int i = 1; i <= 7; ++i) six.push_back({"C", "Out " + std::to_string(i), "In " + std::to_string(i)});
  vindle_core::Preset expected = preset;
  expected.inputs[5] = "In 1";
  expected.outputs[5] = "Out 2";
  expected.inputs[6] = "In 3";
  expected.outputs[6] = "Out 4";
  expected.inputs[7] = "In 5";
  expected.outputs[7] = "Out 6";
  EXPECT_EQ(auto_assign(preset, six), 6u);
  EXPECT_EQ(preset, expected);
}

TEST(AutoAssign, SkipsCablesAlreadyInUseAndStripsFedByAStream) {
  vindle_core::Preset preset;
  preset.outputs[0] = "Out 1";  // cable 1's playback end is used by A1
  preset.inputs[2] = "In 2";    // cable 2's capture end is used by In 3
  vindle_core::VbanIn disabled;
  disabled.strip = 6;  // In 7, even though the stream is off
  disabled.enabled = false;
  preset.vban_in.push_back(disabled);
  EXPECT_EQ(auto_assign(preset, three_cables()), 1u);
  EXPECT_EQ(preset.inputs[5], "In 3");  // In 6 takes the only free cable
  EXPECT_FALSE(preset.outputs[5]);
  EXPECT_FALSE(preset.inputs[6]);
}

TEST(AutoAssign, AnEmptyNameStillCountsAsNamed) {
  vindle_core::Preset preset;
  preset.inputs[5] = "";
  EXPECT_EQ(auto_assign(preset, three_cables()), 3u);
  EXPECT_EQ(preset.inputs[5], "");
  EXPECT_EQ(preset.outputs[5], "Out 1");
}
