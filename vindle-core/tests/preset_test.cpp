// Session records: the default preset byte for byte, the normalised form, the reader's sentences.

#include <gtest/gtest.h>

#include "read_helpers.hpp"

using namespace vindle_test;
using namespace vindle_core;

namespace {

// Folds both results of normalize_preset into one string: the written text on success, or "error:
// " followed by the reader's sentence. A single string comparison can then check accepted and
// refused input alike, and a test that wants only success has to rule out the prefix itself.
std::string normalized(std::string_view text) {
  auto result = normalize_preset(json_of(text));
  return result ? result.value() : "error: " + result.error();
}

// Puts the comma before each item except the first, so no comma trails: repeat("null", 3) gives
// null,null,null. The brackets are left to the caller, and a count of 0 gives an empty string.
std::string repeat(const std::string& item, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? "," : "") + item;
  return out;
}

// These strings are built at start-up in the order they are defined, so this one has to stay above
// DEFAULT_PRESET, which copies it sixteen times.
const std::string DEFAULT_META = R"({"kind":"","name":"","app_exe":"","cable_instance":"","color":""})";

// The comparison is on text, so the order of the keys counts as well as their values. Changing a
// default, adding a member or moving one in the writer means changing this string too.
const std::string DEFAULT_PRESET = R"({"graph":{"strips":[)" + repeat(DEFAULT_STRIP, 8) + R"(],"buses":[)" +
                                   repeat(DEFAULT_BUS, 8) + R"(]},"inputs":[)" + repeat("null", 8) +
                                   R"(],"outputs":[)" + repeat("null", 8) +
                                   R"(],"vban_in":[],"vban_out":[],"bind_ip":"","sample_rate":0,"strip_meta":[)" +
                                   repeat(DEFAULT_META, 8) + R"(],"bus_meta":[)" + repeat(DEFAULT_META, 8) + "]}";

// Fillers of the right length for the preset read as an array. They let a case get past the
// fixed-length members and reach the element it is really about.
const std::string EIGHT_NULLS = "[" + repeat("null", 8) + "]";
const std::string EIGHT_OBJECTS = "[" + repeat("{}", 8) + "]";

}  // namespace

// Reaches the same text in three ways: writing a default record directly, and normalising an
// object without members and an array without elements. The last two also show that the reader
// fills in the same defaults that Preset{} starts with.
TEST(Preset, DefaultIsWrittenByteForByte) {
  std::string out;
  write_preset(Preset{}, out);
  EXPECT_EQ(out, DEFAULT_PRESET);
  EXPECT_EQ(normalized("{}"), DEFAULT_PRESET);
  EXPECT_EQ(normalized("[]"), DEFAULT_PRESET);
}

TEST(Preset, NormalisedStreams) {
  // The offset is looked up in the normalised default but applied to the other text. That works
  // because the two are equal up to "vban_out", with "vban_in" being [] in both. The comparison
  // then runs to the end of the text, so it also covers the members that follow the stream list.
  EXPECT_EQ(normalized(R"({"vban_out":[{}]})").substr(normalized("{}").find(R"("vban_out")")),
            R"("vban_out":[{"bus":0,"to":"127.0.0.1:6980","name":"Stream1","format":"float32","channels":1,)"
            R"("strip":null,"enabled":true}],"bind_ip":"","sample_rate":0,"strip_meta":[)" +
                repeat(DEFAULT_META, 8) + R"(],"bus_meta":[)" + repeat(DEFAULT_META, 8) + "]}");
  const Preset in = read_ok<Preset>(R"({"vban_in":[{}]})");
  EXPECT_EQ(written(in.vban_in), R"([{"strip":0,"port":6980,"name":"","from":"","jitter_ms":20,"enabled":true}])");
  // The outer array is the list and the inner one is a stream given by position, so the 2 lands in
  // the first member, bus. The rest must match default_vban_out().
  const Preset out = read_ok<Preset>(R"({"vban_out":[[2]]})");
  ASSERT_EQ(out.vban_out.size(), 1u);
  VbanOut expected = default_vban_out();
  expected.bus = 2;
  EXPECT_EQ(out.vban_out[0], expected);
  // A missing strip and an explicit null read the same; an index is kept as given.
  EXPECT_EQ(read_ok<VbanOut>(R"({"strip":null})"), read_ok<VbanOut>("{}"));
  // Together with the line above, this fixes the two states of strip: absent or null is written as
  // null, while a number is written as that number.
  EXPECT_EQ(written(read_ok<VbanOut>(R"({"strip":3})")),
            R"({"bus":0,"to":"127.0.0.1:6980","name":"Stream1","format":"float32","channels":1,"strip":3,"enabled":true})");
  // Values the engine will refuse still read and write back unchanged.
  EXPECT_EQ(read_ok<VbanIn>(R"({"strip":1000})").strip, 1000u);
  // With eight buses the last index is 7, so 8 is the first one out of range. The reader checks
  // only that the number fits its type.
  EXPECT_EQ(read_ok<VbanOut>(R"({"bus":8,"channels":0,"name":"a name longer than sixteen bytes"})").bus, 8u);
}

// Each case goes through normalized, so what is compared is the sentence that comes out of the
// whole path from JSON to preset, not that of a single record reader.
TEST(Preset, ReadingSentences) {
  struct Case {
    std::string json;
    std::string sentence;
  };
  // An integer that does not fit is an "invalid value", while a number written with a fraction is
  // an "invalid type", even 48000.0. Arrays of fixed length have two sentences: seven inputs name
  // the required length of 8, whereas nine only ask for fewer elements. Null is accepted for a
  // device or for the strip of an outgoing stream, but refused for the other members tried here.
  // In the array form the elements are read in order, so "[{},null]" fails at inputs, and the
  // ten-element preset needs nine valid ones before its surplus is reported.
  const Case cases[] = {
      {R"({"vban_out":[[0,"a","b","float32",1,null,true,5]]})", "invalid length 8, expected fewer elements in array"},
      {R"({"inputs":[null,null,null,null,null,null,null]})", "invalid length 7, expected an array of length 8"},
      {R"({"inputs":[null,null,null,null,null,null,null,null,null]})",
       "invalid length 9, expected fewer elements in array"},
      {R"({"inputs":null})", "invalid type: null, expected an array of length 8"},
      {R"({"outputs":[null,null,3,null,null,null,null,null]})", "invalid type: integer `3`, expected a string"},
      {R"({"vban_in":{}})", "invalid type: map, expected a sequence"},
      {R"({"vban_in":["x"]})", R"(invalid type: string "x", expected struct VbanIn)"},
      {R"({"vban_out":[7]})", "invalid type: integer `7`, expected struct VbanOut"},
      {R"({"vban_in":[{"port":65536}]})", "invalid value: integer `65536`, expected u16"},
      {R"({"vban_in":[{"port":-1}]})", "invalid value: integer `-1`, expected u16"},
      {R"({"vban_in":[{"port":6980.5}]})", "invalid type: floating point `6980.5`, expected u16"},
      {R"({"vban_in":[{"strip":-1}]})", "invalid value: integer `-1`, expected usize"},
      {R"({"vban_in":[{"strip":null}]})", "invalid type: null, expected usize"},
      {R"({"vban_in":[{"jitter_ms":4294967296}]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"vban_in":[[0,1,"","",20,true,7]]})", "invalid length 7, expected fewer elements in array"},
      {R"({"vban_out":[{"bus":null}]})", "invalid type: null, expected usize"},
      {R"({"vban_out":[{"strip":"1"}]})", R"(invalid type: string "1", expected usize)"},
      {R"({"sample_rate":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"sample_rate":48000.0})", "invalid type: floating point `48000.0`, expected u32"},
      {R"({"sample_rate":null})", "invalid type: null, expected u32"},
      {R"({"bind_ip":null})", "invalid type: null, expected a string"},
      {R"({"graph":null})", "invalid type: null, expected struct Graph"},
      {R"({"graph":"x"})", R"(invalid type: string "x", expected struct Graph)"},
      {R"({"vban_out":[{"format":"Float32"}]})",
       "unknown variant `Float32`, expected one of `int16`, `int24`, `int32`, `float32`, `float64`"},
      {R"({"vban_out":[{"format":{}}]})", "invalid value: map, expected map with a single key"},
      {R"({"vban_out":[{"format":{"int16":null,"int24":null}}]})",
       "invalid value: map, expected map with a single key"},
      {R"({"vban_out":[{"format":{"int16":1}}]})", "invalid type: integer `1`, expected unit"},
      {R"({"vban_out":[{"format":16}]})", "invalid type: integer `16`, expected string or map"},
      {R"({"vban_out":[{"enabled":1}]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"strip_meta":[{"kind":null},{},{},{},{},{},{},{}]})", "invalid type: null, expected a string"},
      {R"({"bus_meta":[{},{},{},{},{},{},{}]})", "invalid length 7, expected an array of length 8"},
      {R"({"bus_meta":[1,{},{},{},{},{},{},{}]})", "invalid type: integer `1`, expected struct Meta"},
      {R"({"strip_meta":[["a","b","c","d","e","f"],{},{},{},{},{},{},{}]})",
       "invalid length 6, expected fewer elements in array"},
      {"[{},null]", "invalid type: null, expected an array of length 8"},
      {"[{}," + EIGHT_NULLS + "," + EIGHT_NULLS + R"(,[],[],"",0,)" + EIGHT_OBJECTS + "," + EIGHT_OBJECTS + ",1]",
       "invalid length 10, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct Preset"},
      {R"("preset")", R"(invalid type: string "preset", expected struct Preset)"},
  };
  for (const auto& c : cases) {
    // The JSON is added to the failure message because all cases share this one line.
    EXPECT_EQ(normalized(c.json), "error: " + c.sentence) << c.json;
  }
}

// The accepted side of the limits in ReadingSentences: 65535 passes where 65536 is refused, and
// 4294967295 passes where 4294967296 is refused. A format may be a plain name or a map whose
// single key is the name and whose value is null.
TEST(Preset, AcceptedEdges) {
  EXPECT_EQ(read_ok<Preset>(R"({"vban_in":[{"port":65535}]})").vban_in[0].port, 65535);
  EXPECT_EQ(read_ok<Preset>(R"({"sample_rate":4294967295})").sample_rate, 4294967295u);
  EXPECT_EQ(read_ok<VbanOut>(R"({"format":{"float32":null}})").format, Format::Float32);
  EXPECT_EQ(read_ok<VbanOut>(R"({"format":"int24"})").format, Format::Int24);
  const Meta meta = read_ok<Meta>(R"(["mic"])");
  EXPECT_EQ(meta.kind, "mic");
  EXPECT_EQ(meta.name, "");
  // Only null means "no device": an empty name is kept as a name.
  const std::string with_empty = normalized(R"({"inputs":["",null,null,null,null,null,null,null]})");
  EXPECT_NE(with_empty.find(R"("inputs":["",null,null,null,null,null,null,null])"), std::string::npos);
}

TEST(Preset, UnknownKeysAreDroppedAtEveryLevel) {
  const std::string text =
      R"({"extra":1,"graph":{"strips":[{"gain":0.5,"junk":[1]},{},{},{},{},{},{},{}],"more":{}},)"
      R"("vban_in":[{"port":7000,"zzz":null}],"strip_meta":[{"kind":"mic","qqq":1},{},{},{},{},{},{},{}]})";
  const std::string out = normalized(text);
  // The search covers the whole output, so each of these words must be one that no regular key or
  // default value contains. A new member with "more" in its name, for example, would break the
  // test.
  for (const char* dropped : {"extra", "junk", "more", "zzz", "qqq"}) {
    EXPECT_EQ(out.find(dropped), std::string::npos) << dropped;
  }
  // The known member beside a dropped one must survive: gain keeps its 0.5 and mute follows it
  // directly, with nothing left of "junk".
  EXPECT_NE(out.find(R"("strips":[{"gain":0.5,"mute":false)"), std::string::npos);
}

TEST(Preset, NormalisingTwiceGivesTheSameText) {
  // The inputs mix the object and array shapes and use spellings the writer may change, such as
  // 1e4 or a bare 1000. The first pass may therefore alter the text, but the second must not. In
  // the second input the graph is an array holding only strips, and its first strip sets gain,
  // mute, solo and routes by position.
  const char* inputs[] = {
      "{}",
      R"({"graph":[[[0.5,true,false,[true,false,true,false,true,false,true,false]],[],[],[],[],[],[],[]]],"inputs":["Mic",null,"",null,null,null,null,null]})",
      R"({"vban_out":[[2,"10.0.0.1:6980","Mix","int16",2,3,false]],"vban_in":[[1,7000,"Cam","::1",40,false]],"bind_ip":" 192.168.1.2 ","sample_rate":44100})",
      R"({"bus_meta":[["out","Speakers","app.exe","inst\\1","#ff0000"],{},{},{},{},{},{},{}]})",
      R"({"graph":{"buses":[{"eq":{"enabled":true,"bands":[["Peak",1000,6,2],["LowShelf",30,-3.5,0.1],["HighShelf",1e4,1e-7,3],["Peak",0.001,0,1]]}},{},{},{},{},{},{},{}]}})",
  };
  for (const char* text : inputs) {
    const std::string once = normalized(text);
    // Needed because normalized also returns errors as text. Without this stop, the error text
    // would be handed to the JSON parser on the next line and hide the real cause.
    ASSERT_FALSE(once.starts_with("error")) << once;
    EXPECT_EQ(normalized(once), once);
    // Reading the written text gives back the same record.
    EXPECT_EQ(read_ok<Preset>(once), read_ok<Preset>(text));
  }
}
