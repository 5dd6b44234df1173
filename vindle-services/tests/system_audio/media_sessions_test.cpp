// Media sessions over the simulated machine: display names, the current session first, and
// the commands with their sentences.

#include "sim_audio.hpp"
#include "system_audio/media_sessions.hpp"

using namespace vindle_test;

TEST(MediaSessions, AppNamesFromTheirIds) {
  using vindle::system_audio::media_app_name;
  // Some ids map to fixed names. For the others the part after the last "!" counts, then a ".exe"
  // ending is cut, then the part after the last dot is taken and its first letter raised. So
  // "Foo.Bar.exe" becomes "Foo.Bar" and then "Bar", while "Player.EXE" keeps its ending and gives
  // "EXE".
  const std::vector<std::pair<const char*, const char*>> cases{
      {"Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic", "Media Player"},
      {"308046B0AF4A39CB", "Firefox"},
      {"MSEdge", "Microsoft Edge"},
      {"Chrome", "Google Chrome"},
      {"Spotify.exe", "Spotify"},
      {"Foo.Bar.exe", "Bar"},
      {"a!b!c", "C"},
      {"Player.EXE", "EXE"},  // only a lower-case ending is cut
      {"steamwebhelper.exe", "Steam"},
      {"org.mpris.MediaPlayer2.vlc!vlc", "Vlc"},
      {"org.mpris.MediaPlayer2.rhythmbox!org.gnome.Rhythmbox3", "Rhythmbox3"},
      {"org.mpris.MediaPlayer2.chromium.instance42!chromium", "Chromium"},
      {"", ""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(media_app_name(id), name) << id;
}

TEST(MediaSessions, TheCurrentSessionComesFirst) {
  // Two sessions share the current id and neither is first, which shows that both move to the
  // front and keep their order. The entry b.exe has nothing but an id and must come out with empty
  // texts and playing false.
  SimAudio sim(R"({"media":[{"id":"a.exe","title":"One","artist":"Band","playing":false},
                            {"id":"Spotify.exe","title":"Two","artist":"Singer","playing":true},
                            {"id":"b.exe"},
                            {"id":"Spotify.exe","title":"Three","playing":false}],
                   "current_media":"Spotify.exe"})");
  EXPECT_EQ(vindle_core::to_json_text(value_of(sim.audio().list_media_sessions())),
            R"([{"id":"Spotify.exe","app":"Spotify","title":"Two","artist":"Singer","playing":true},)"
            R"({"id":"Spotify.exe","app":"Spotify","title":"Three","artist":"","playing":false},)"
            R"({"id":"a.exe","app":"A","title":"One","artist":"Band","playing":false},)"
            R"({"id":"b.exe","app":"B","title":"","artist":"","playing":false}])");
  // Without a current session nothing is moved, so a.exe leads again.
  sim.merge(R"({"current_media":null})");
  EXPECT_EQ(value_of(sim.audio().list_media_sessions())[0].id, "a.exe");  // the system's order
  sim.merge(R"({"fail":{"read_media_sessions":"Class not registered"}})");
  EXPECT_EQ(sim.audio().list_media_sessions().error(), "Class not registered");
}

TEST(MediaSessions, CommandsAndTheirSentences) {
  SimAudio sim(R"({"media":[]})");
  EXPECT_EQ(value_of(sim.audio().list_media_sessions()).size(), 0u);
  EXPECT_EQ(error_of(sim.audio().send_media_command(std::nullopt, "next")), "nothing is playing");
  // The session is looked up before the command is checked, so with no session even an unknown
  // command gets this sentence.
  EXPECT_EQ(error_of(sim.audio().send_media_command(std::nullopt, "stop")), "nothing is playing");
  EXPECT_EQ(error_of(sim.audio().send_media_command(std::string("Spotify.exe"), "next")),
            "Spotify is not playing anymore");

  sim.merge(R"({"media":[{"id":"Spotify.exe","playing":true},{"id":"vlc.exe","refuse":true}],
                "current_media":"Spotify.exe"})");
  // Now that there is a current session, the same command gets as far as the check of its name,
  // which is sensitive to case.
  EXPECT_EQ(error_of(sim.audio().send_media_command(std::nullopt, "stop")), "unknown media command stop");
  EXPECT_EQ(error_of(sim.audio().send_media_command(std::nullopt, "Next")), "unknown media command Next");
  EXPECT_EQ(error_of(sim.audio().send_media_command(std::string("vlc.exe"), "next")), "Vlc refused the command");
  // Ids must match exactly, so "VLC.exe" does not find "vlc.exe". The sentence takes its name from
  // the id that was asked for, hence "VLC" and not "Vlc".
  EXPECT_EQ(error_of(sim.audio().send_media_command(std::string("VLC.exe"), "next")), "VLC is not playing anymore");
  EXPECT_TRUE(sim.audio().send_media_command(std::nullopt, "next"));
  EXPECT_TRUE(sim.audio().send_media_command(std::string("Spotify.exe"), "prev"));
  EXPECT_TRUE(sim.audio().send_media_command(std::string("Spotify.exe"), "play_pause"));
  // Just the three accepted commands were recorded; unknown and refused ones left no trace. The
  // call without an id went to the current session.
  EXPECT_EQ(sim.read()["media_commands"],
            json_of(R"([{"id":"Spotify.exe","cmd":"next"},{"id":"Spotify.exe","cmd":"prev"},
                        {"id":"Spotify.exe","cmd":"play_pause"}])"));
  sim.merge(R"({"fail":{"send_media_command":"The operation was canceled."}})");
  EXPECT_EQ(error_of(sim.audio().send_media_command(std::nullopt, "next")), "The operation was canceled.");
}
