// The module arguments of a cable and the files that bring cables back after a restart of the
// sound server: one encoder, no name that ends a value, and no user file touched.

#include <gtest/gtest.h>

#include <fstream>

#include "linux/cable_restart_file.hpp"
#include "linux/made_cables.hpp"
#include "linux/pulse_cable_args.hpp"
#include "vindle_testing/temp_folder.hpp"

using namespace vindle::linux_platform;

namespace {

TEST(PulseCableArgs, OneEncoderForEveryValue) {
  EXPECT_EQ(null_sink_arguments("0001", "Speakers (Auravindle Desk)"),
            "sink_name=auravindle_cable_0001 sink_properties=\"device.description='Speakers (Auravindle Desk)' "
            "auravindle.cable='0001'\"");
  EXPECT_EQ(remap_source_arguments("0002", "Microphone (Bob's \\ x)"),
            "source_name=auravindle_cable_0002_capture master=auravindle_cable_0002.monitor "
            "source_properties=\"device.description='Microphone (Bob\\'s \\\\ x)' auravindle.cable='0002'\"");
  for (const char* unsafe : {"a\"b", "two\nlines", "tab\there", "del\x7F"}) {
    EXPECT_EQ(null_sink_arguments("0001", unsafe), std::nullopt) << unsafe;
  }
}

TEST(PulseCableArgs, ANewCableNumberWasNeverGivenBefore) {
  struct Case {
    const char* last_given;
    std::vector<std::string> in_use;
    const char* next;
  };
  const std::vector<Case> cases{
      {"", {}, "0001"},
      {"", {"0001", "0003"}, "0004"},   // above the highest, not in a gap
      {"0007\n", {}, "0008"},          // every cable removed: the kept number still counts
      {"0002\n", {"0005"}, "0006"},    // a cable made where the number was not kept
      {"9999", {}, "10000"},
      {"seven", {"x1", "0002"}, "0003"},  // what is not a number is passed over
      {"18446744073709551616", {}, "0001"},
      {"99999999999", {"0004"}, "0005"},
  };
  for (const Case& c : cases) EXPECT_EQ(next_cable_number(c.last_given, c.in_use), c.next) << c.last_given;
}

// A cable that went from the server without being removed takes its number back when it is made
// again under its name; a removed one left the record, and a cable of that number still on the
// server is not taken twice.
TEST(MadeCables, ACableMadeAgainTakesItsNumberBack) {
  std::vector<MadeCable> made = read_made_cables("0001\tAuravindle Desktop\n0002\tAuravindle Mic\nbroken line\n\tx\n");
  ASSERT_EQ(made, (std::vector<MadeCable>{{"0001", "Auravindle Desktop"}, {"0002", "Auravindle Mic"}}));
  EXPECT_EQ(number_to_make_again(made, "Auravindle Mic", {"0001"}), "0002");
  EXPECT_EQ(number_to_make_again(made, "Auravindle Mic", {"0001", "0002"}), std::nullopt);  // it is there
  EXPECT_EQ(number_to_make_again(made, "Auravindle mic", {}), std::nullopt);
  EXPECT_EQ(number_to_make_again(made, "Auravindle Game", {}), std::nullopt);

  note_made_cable(made, "0002", "Auravindle Chat");  // renamed
  note_made_cable(made, "0003", "Auravindle Mic");
  EXPECT_EQ(read_made_cables(made_cables_text(made)), made);
  EXPECT_EQ(made_cables_text(made), "0001\tAuravindle Desktop\n0002\tAuravindle Chat\n0003\tAuravindle Mic\n");
  EXPECT_EQ(number_to_make_again(made, "Auravindle Mic", {"0001"}), "0003");
}

std::string read(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(CableRestartFile, PipeWireFragmentAndPulseAudioScript) {
  vindle_test::TempFolder home;
  const CableRestartFile file(home.path());
  const std::vector<KeptCable> cables{{"0001", "Speakers (Auravindle Bob's)", "Microphone (Auravindle Bob's)"}};
  ASSERT_TRUE(file.write(SoundServerKind::PipeWire, cables));
  const std::string fragment = read(file.pipewire_path());
  EXPECT_NE(fragment.find(
                "  { cmd = \"load-module\" args = \"module-null-sink sink_name=auravindle_cable_0001 "
                "sink_properties=\\\"device.description='Speakers (Auravindle Bob\\\\'s)' auravindle.cable='0001'\\\"\" "
                "flags = [ \"nofail\" ] }\n"),
            std::string::npos)
      << fragment;
  EXPECT_FALSE(std::filesystem::exists(file.default_pa_path()));

  // With the user's own default.pa, it stays as it is.
  std::filesystem::create_directories(file.default_pa_path().parent_path());
  std::ofstream(file.default_pa_path()) << "load-module module-null-sink\n";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(file.write(SoundServerKind::PulseAudio, cables));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "to load the cables when PulseAudio starts, add this line to " + file.default_pa_path().string() +
                ": .include " + file.pulseaudio_path().string() + "\n");
  EXPECT_EQ(read(file.default_pa_path()), "load-module module-null-sink\n");
  EXPECT_NE(read(file.pulseaudio_path()).find("\nload-module module-remap-source source_name=auravindle_cable_0001_capture "),
            std::string::npos);

  // A change reaches the running server's file and the other server's existing one; with no
  // cables left both go, and the user's default.pa stays.
  const std::vector<KeptCable> renamed{{"0002", "Speakers (Auravindle Game)", "Microphone (Auravindle Game)"}};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(file.keep(SoundServerKind::PipeWire, renamed));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const auto& path : {file.pipewire_path(), file.pulseaudio_path()}) {
    const std::string text = read(path);
    EXPECT_NE(text.find("sink_name=auravindle_cable_0002 "), std::string::npos) << text;
    EXPECT_EQ(text.find("auravindle_cable_0001"), std::string::npos) << text;
  }
  ASSERT_TRUE(file.keep(SoundServerKind::PulseAudio, {}));
  EXPECT_FALSE(std::filesystem::exists(file.pipewire_path()));
  EXPECT_FALSE(std::filesystem::exists(file.pulseaudio_path()));
  EXPECT_EQ(read(file.default_pa_path()), "load-module module-null-sink\n");
}

TEST(CableRestartFile, TheFirstCableOnPulseAudioBringsItsOwnDefaultPa) {
  vindle_test::TempFolder home;
  const CableRestartFile file(home.path());
  ASSERT_TRUE(file.keep(SoundServerKind::PulseAudio, {{"0001", "Speakers (Auravindle A)", "Microphone (Auravindle A)"}}));
  EXPECT_EQ(read(file.default_pa_path()), file.default_pa_text());
  EXPECT_FALSE(std::filesystem::exists(file.pipewire_path()));
  ASSERT_TRUE(file.keep(SoundServerKind::PulseAudio, {}));
  EXPECT_FALSE(std::filesystem::exists(file.default_pa_path()));
  EXPECT_FALSE(std::filesystem::exists(file.pulseaudio_path()));
}

}  // namespace
