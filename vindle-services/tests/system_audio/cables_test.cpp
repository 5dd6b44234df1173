// The cable naming rules, the matching of a cable's two endpoints, the sorted list, the lookup
// by name and the reading of cable lists.

#include <gtest/gtest.h>

#include "cable_fakes.hpp"
#include "system_audio/cables.hpp"
#include "vindle_core/json_read.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_services/record_info.hpp"

using namespace vindle_test;
using namespace vindle::system_audio;
using vindle::Cable;

namespace {

struct NameCase {
  std::string name;
  std::string device_name;
};

TEST(CableDeviceName, TableOfNames) {
  // 45 letters: 26 small and 19 capitals. The first 40 end at N.
  const std::string forty_five = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS";
  // The prefix is added unless the name already starts with it in exact case. Quotes, parentheses
  // and slashes are dropped, blanks at the ends trimmed, and an apostrophe is kept. A name with
  // nothing left gives the prefix with its trailing space. In the headphone case 39 letters and
  // one four-byte character make 40, so "yz" is cut.
  const std::vector<NameCase> cases{
      {"Desktop", "Auravindle Desktop"},
      {"Auravindle Desktop", "Auravindle Desktop"},
      {"auravindle desktop", "Auravindle auravindle desktop"},
      {"   ", "Auravindle "},
      {"\"()/\\", "Auravindle "},
      {"Game (voice)", "Auravindle Game voice"},
      {"It's \"loud\"", "Auravindle It's loud"},
      {forty_five, "Auravindle " + forty_five.substr(0, 40)},
      // Dropped characters do not count towards the 40; a character beyond the BMP counts as one.
      {"((((" + forty_five, "Auravindle " + forty_five.substr(0, 40)},
      {std::string(39, 'x') + "\xF0\x9F\x8E\xA7" + "yz", "Auravindle " + std::string(39, 'x') + "\xF0\x9F\x8E\xA7"},
      {"  Mic\t", "Auravindle Mic"},
      {"Kanäle ü", "Auravindle Kanäle ü"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(cable_device_name(c.name), c.device_name) << c.name;
}

struct MatchCase {
  std::string render_name;
  // Without a value the endpoint must not be taken for a cable at all, which is different from a
  // cable whose name cannot be read.
  std::optional<std::string> cable_name;
};

TEST(MatchCableEndpoints, NamesReadBackFromThePlaybackEndpoint) {
  // A number, hyphen and space before the prefix are skipped, as in "2- ", and closing parentheses
  // at the end are dropped, even two. Where the prefix is there but no name can be read, the cable
  // is called "Cable": nothing follows it, the digit is missing, or the space after the hyphen is.
  // The prefix in small letters makes no cable.
  const std::vector<MatchCase> cases{
      {"Speakers (Auravindle Desktop)", "Desktop"},
      {"Speakers (2- Auravindle Desktop)", "Desktop"},
      {"Speakers (Auravindle Game Chat))", "Game Chat"},
      {"Auravindle Mic", "Mic"},
      {"Speakers (Auravindle )", "Cable"},
      {"Speakers (Line 1)", std::nullopt},
      {"Speakers (auravindle Desktop)", std::nullopt},
      {"Speakers (- Auravindle Desktop)", "Cable"},
      {"Speakers (12-Auravindle Desktop)", "Cable"},
  };
  // The instance is made from the first three parts: root#media#0002 becomes ROOT\MEDIA\0002, and
  // what follows the third # is left out.
  const std::string topology = "root#media#0002#{6994ad04}\\wave";
  // The right recording end comes second and does not carry the cable's name, so only an equal
  // topology can select it.
  const std::vector<TopologyEndpoint> captures{{"Microphone (other)", "root#media#0003#x"}, {"Microphone (mine)", topology}};
  for (const MatchCase& c : cases) {
    const auto cable = match_cable_endpoints({c.render_name, topology}, captures);
    // Stops the test before the dereferences below if one side has a value and the other has none.
    ASSERT_EQ(cable.has_value(), c.cable_name.has_value()) << c.render_name;
    if (!cable) continue;
    EXPECT_EQ(cable->name, *c.cable_name) << c.render_name;
    EXPECT_EQ(cable->playback, c.render_name);
    EXPECT_EQ(cable->capture, "Microphone (mine)");
    EXPECT_EQ(cable->instance, "ROOT\\MEDIA\\0002");
  }
}

TEST(MatchCableEndpoints, BothEndsOfOneDeviceMustBeThere) {
  const TopologyEndpoint render{"Speakers (Auravindle Desk)", "root#media#0001#w"};
  EXPECT_FALSE(match_cable_endpoints(render, {}));
  // Both belong to root#media#0001 and have fitting names, but "#w" and "#w2" differ: the whole
  // topology text must be equal, not just the instance.
  EXPECT_FALSE(match_cable_endpoints(render, {{"Microphone (Auravindle Desk)", "root#media#0001#w2"}}));
  // No cable mark: not one of the program's devices, whatever its name.
  EXPECT_FALSE(match_cable_endpoints({"Speakers (Auravindle Desk)", "hdaudio#func_01"},
                                     {{"Microphone (Auravindle Desk)", "hdaudio#func_01"}}));
  // The mark anywhere counts; the instance is taken from it.
  const auto cable = match_cable_endpoints({"Speakers (Auravindle Desk)", "{x}#root#media#0010"},
                                           {{"Mic", "{x}#root#media#0010"}});
  ASSERT_TRUE(cable);
  EXPECT_EQ(cable->instance, "ROOT\\MEDIA\\0010");
}

// On the sound server a cable's device is its playback end, whose name is the instance id; the
// ends' names say which a program plays into and which it records from.
TEST(MatchCableEndpoints, ASoundServerCableIsNamedByItsPlaybackEnd) {
  // The first recording end, 0070, has the same digits in another order and must be passed over.
  // Unlike the ROOT\MEDIA form, this instance is kept in small letters as it was found.
  const auto cable = match_cable_endpoints({"Play into (Auravindle Mic)", "auravindle_cable_0007"},
                                           {{"Record from (Auravindle Other)", "auravindle_cable_0070"},
                                            {"Record from (Auravindle Mic)", "auravindle_cable_0007"}});
  ASSERT_TRUE(cable);
  EXPECT_EQ(vindle_core::to_json_text(*cable),
            R"j({"name":"Mic","playback":"Play into (Auravindle Mic)","capture":"Record from (Auravindle Mic)",)j"
            R"j("instance":"auravindle_cable_0007"})j");
  // Another device of the server, named alike, is no cable.
  EXPECT_FALSE(match_cable_endpoints({"Play into (Auravindle Mic)", "my_auravindle_cable_0007"},
                                     {{"Record from (Auravindle Mic)", "my_auravindle_cable_0007"}}));
}

TEST(CableInstances, OneCableInEitherForm) {
  // A local type is enough, as only this test's table uses it.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Two ids name one cable when both have a known prefix, in upper or lower case, and their
  // numbers are equal. The prefix may differ: auravindle_cable_0001 and ROOT\MEDIA\0001 are the
  // same, whereas ROOT\AUDIO is not a cable's prefix, so an equal number does not help.
  const std::vector<Case> cases{
      {"ROOT\\MEDIA\\0001", "root\\media\\0001", true},
      {"auravindle_cable_0001", "ROOT\\MEDIA\\0001", true},  // a session saved before names the old form
      {"AURAVINDLE_CABLE_0001", "auravindle_cable_0001", true},
      {"auravindle_cable_0001", "auravindle_cable_0010", false},
      {"auravindle_cable_", "ROOT\\MEDIA\\", false},  // no number: no cable
      {"ROOT\\AUDIO\\0001", "auravindle_cable_0001", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_cable_instance(c.a, c.b), c.same) << c.a << " " << c.b;
  EXPECT_TRUE(has_cable_instance_prefix("Auravindle_Cable_0003"));
  EXPECT_FALSE(has_cable_instance_prefix("alsa_output.pci-0000_00_1f.3"));
}

TEST(FindEndpointById, TheWholeIdOfTheCable) {
  // The longer id stands first on purpose: auravindle_cable_10000 begins with
  // auravindle_cable_1000, so a plain prefix search would return the wrong endpoint.
  const std::vector<TopologyEndpoint> endpoints{{"Play into (Auravindle Big)", "auravindle_cable_10000"},
                                                {"Play into (Auravindle Small)", "auravindle_cable_1000"},
                                                {"Speakers (Auravindle W)", "root#media#0001#{x}\\wave"}};
  EXPECT_EQ(find_endpoint_by_id(endpoints, "auravindle_cable_1000")->name, "Play into (Auravindle Small)");
  // The id may be followed by # and more of the topology, since a # ends the number.
  EXPECT_EQ(find_endpoint_by_id(endpoints, "root#media#0001")->name, "Speakers (Auravindle W)");
  // Both server ids begin with this text, yet it is the whole id of neither.
  EXPECT_FALSE(find_endpoint_by_id(endpoints, "auravindle_cable_100"));
}

TEST(ListCables, SortedByInstanceAsTextWithNamelessEndpointsLeftOut) {
  const auto device = [](const char* number) { return std::string("root#media#") + number + "#wave"; };
  // Five playback ends, of which three make cables. The one at 0001 has no name, although a
  // recording end waits for it, and "Off" at 0002 has no recording end. The others are given as
  // 0100, 0010, 0009 to make the sorting visible.
  SceneEndpoints endpoints({{{cable_endpoint("Speakers (Auravindle B)", device("0100")),
                              cable_endpoint("Speakers (Auravindle A)", device("0010")),
                              cable_endpoint("Speakers (Auravindle C)", device("0009")),
                              Endpoint{"x", std::nullopt, device("0001")},
                              cable_endpoint("Speakers (Auravindle Off)", device("0002"))},
                             {cable_endpoint("Microphone (Auravindle A)", device("0010")),
                              cable_endpoint("Microphone (Auravindle B)", device("0100")),
                              cable_endpoint("Microphone (Auravindle C)", device("0009")),
                              cable_endpoint("Microphone (Auravindle X)", device("0001"))}}});
  const auto cables = list_cables(endpoints);
  ASSERT_EQ(cables.size(), 3u);
  // Ordered by instance, 0009, 0010, 0100, and neither by name nor by the order of the listing.
  EXPECT_EQ(vindle_core::to_json_text(cables),
            R"j([{"name":"C","playback":"Speakers (Auravindle C)","capture":"Microphone (Auravindle C)","instance":"ROOT\\MEDIA\\0009"},)j"
            R"j({"name":"A","playback":"Speakers (Auravindle A)","capture":"Microphone (Auravindle A)","instance":"ROOT\\MEDIA\\0010"},)j"
            R"j({"name":"B","playback":"Speakers (Auravindle B)","capture":"Microphone (Auravindle B)","instance":"ROOT\\MEDIA\\0100"}])j");
}

TEST(FindCableByName, ExactOrWithThePrefix) {
  const std::vector<Cable> cables{{"desktop", "p0", "c0", "ROOT\\MEDIA\\0001"},
                                  {"Auravindle Desktop", "p1", "c1", "ROOT\\MEDIA\\0002"},
                                  {"Desktop", "p2", "c2", "ROOT\\MEDIA\\0003"}};
  // The first cable in list order wins whose name is either the text or the prefix and the text.
  // "Auravindle Desktop" at 0002 therefore comes before the exact "Desktop" at 0003.
  EXPECT_EQ(find_cable_by_name(cables, "Desktop")->instance, "ROOT\\MEDIA\\0002");
  EXPECT_EQ(find_cable_by_name(cables, "Auravindle Desktop")->instance, "ROOT\\MEDIA\\0002");
  // Case counts: "desktop" matches only the first cable, and "DESKTOP" below matches none.
  EXPECT_EQ(find_cable_by_name(cables, "desktop")->instance, "ROOT\\MEDIA\\0001");
  EXPECT_FALSE(find_cable_by_name(cables, "DESKTOP"));
  EXPECT_FALSE(find_cable_by_name({}, "Desktop"));
}

TEST(ReadCables, ObjectsAndArraysOfFour) {
  // The text must be valid JSON, since the value is taken without a check; the errors tested below
  // come from read_cables, not from the parser.
  const auto read = [](std::string_view text) { return read_cables(vindle_core::parse_json(text).value()); };
  // An object is read by its field names and unknown ones are ignored. An array is read by
  // position: name, playback, capture, instance.
  auto cables = read(R"([{"name":"A","playback":"p","capture":"c","instance":"i","extra":[1,2]},["B","p2","c2","i2"]])");
  ASSERT_TRUE(cables) << cables.error();
  EXPECT_EQ(vindle_core::to_json_text(cables.value()),
            R"([{"name":"A","playback":"p","capture":"c","instance":"i"},{"name":"B","playback":"p2","capture":"c2","instance":"i2"}])");
  // An empty list is a valid result, not an error.
  EXPECT_TRUE(read("[]"));

  EXPECT_EQ(read("{}").error(), "invalid type: map, expected a sequence");
  // An array needs exactly four elements. Too few and too many have messages of their own, and a
  // fifth element is refused although an extra field in an object is not.
  EXPECT_EQ(read(R"([["A","p","c"]])").error(), "invalid length 3, expected struct Cable with 4 elements");
  EXPECT_EQ(read(R"([["A","p","c","i","x"]])").error(), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read(R"([{"name":"A","playback":"p","capture":"c"}])").error(), "missing field `instance`");
  EXPECT_EQ(read(R"([{"name":"A","playback":"p","capture":"c","instance":5}])").error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read(R"([1])").error(), "invalid type: integer `1`, expected struct Cable");
  // One element that does not read fails the whole list.
  EXPECT_FALSE(read(R"([["A","p","c","i"],null])"));
}

}  // namespace
