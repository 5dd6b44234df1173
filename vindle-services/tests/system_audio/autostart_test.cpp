// Start at sign-in over the simulated machine.

#include "sim_audio.hpp"

using namespace vindle_test;

TEST(Autostart, OnWritesTheEntryOffRemovesIt) {
  SimAudio sim(R"({"exe_path":"/opt/Aura Vindle/auravindle"})");
  EXPECT_FALSE(sim.audio().autostart_entry_exists());
  ASSERT_TRUE(sim.audio().set_autostart_entry(true));
  ASSERT_TRUE(sim.audio().set_autostart_entry(true));  // twice replaces it
  EXPECT_EQ(sim.read()["autostart"], json_of(R"({"program":"/opt/Aura Vindle/auravindle","arguments":["--minimized"]})"));
  EXPECT_TRUE(sim.audio().autostart_entry_exists());

  // A program that moved: the entry still counts, and on writes the new path.
  sim.merge(R"({"exe_path":"/usr/bin/auravindle"})");
  EXPECT_TRUE(sim.audio().autostart_entry_exists());
  ASSERT_TRUE(sim.audio().set_autostart_entry(true));
  EXPECT_EQ(sim.read()["autostart"]["program"], "/usr/bin/auravindle");

  ASSERT_TRUE(sim.audio().set_autostart_entry(false));
  EXPECT_FALSE(sim.audio().autostart_entry_exists());
}

TEST(Autostart, FailuresAndTheirSentences) {
  SimAudio sim(R"({"fail":{"remove_autostart":"x","write_autostart":"x"}})");
  // Off without an entry succeeds without removing anything.
  EXPECT_TRUE(sim.audio().set_autostart_entry(false));
  EXPECT_EQ(error_of(sim.audio().set_autostart_entry(true)), "could not change the sign-in setting");
  sim.merge(R"({"autostart":{"program":"/x","arguments":[]}})");
  EXPECT_EQ(error_of(sim.audio().set_autostart_entry(false)), "could not change the sign-in setting");
  sim.merge(R"json({"fail":{"running_executable":"No such file or directory (os error 2)"}})json");
  EXPECT_EQ(error_of(sim.audio().set_autostart_entry(true)), "No such file or directory (os error 2)");
}
