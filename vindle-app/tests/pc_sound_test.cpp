// What the user is told when the program hands the PC's defaults back at quit.

#include "vindle_app/pc_sound.hpp"
#include "vindle_testing/test_app.hpp"

using namespace vindle_test;

TEST(PcSound, TheNoticeNamesEachDeviceThatCameBack) {
  struct Case {
    vindle::HandedBack back;
    std::optional<std::string> notice;
  };
  // The first member is the playback device, the second the recording one. An empty member drops
  // its half of the sentence, and with both empty there is no notice at all. With both present the
  // ending changes from "takes it over" to "takes them over".
  const Case cases[] = {
      {{}, std::nullopt},
      {{"Studio Speakers", std::nullopt},
       "Your PC's sound is back on Studio Speakers. Auravindle takes it over again when it starts."},
      {{std::nullopt, "USB Microphone"},
       "Apps record from USB Microphone again. Auravindle takes it over again when it starts."},
      {{"Studio Speakers", "USB Microphone"},
       "Your PC's sound is back on Studio Speakers, and apps record from USB Microphone again. "
       "Auravindle takes them over again when it starts."},
  };
  for (const Case& c : cases) EXPECT_EQ(vindle::handed_back_notice(c.back), c.notice);
}
