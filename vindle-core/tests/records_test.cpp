// Graph, strip, bus and effect records: defaults, both reading shapes, the error sentences.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "read_helpers.hpp"

using namespace vindle_test;
using namespace vindle_core;

// Fixes the order of the members and the spelling of numbers: a whole float keeps its ".0", and
// 0.707 is written back as 0.707 instead of the longer decimal expansion of the stored float.
TEST(EffectRecords, DefaultsAreWrittenExactly) {
  EXPECT_EQ(written(Gate{}), R"({"enabled":false,"threshold_db":-50.0,"attack_ms":1.0,"release_ms":100.0})");
  EXPECT_EQ(written(Comp{}),
            R"({"enabled":false,"threshold_db":-20.0,"ratio":4.0,"attack_ms":10.0,"release_ms":100.0,"makeup_db":0.0})");
  EXPECT_EQ(written(Tone{}), R"({"bass":0.0,"mid":0.0,"treble":0.0})");
  EXPECT_EQ(written(Xy{}), R"({"x":0.0,"y":0.0})");
  // Xy and Modulation have the same member names but different defaults: y rests at -1.0 here and
  // at 0.0 in Xy. One cannot stand in for the other.
  EXPECT_EQ(written(Modulation{}), R"({"x":0.0,"y":-1.0})");
  EXPECT_EQ(written(Limiter{}), R"({"enabled":false,"ceiling_db":-1.0})");
  EXPECT_EQ(written(Strip{}), DEFAULT_STRIP);
  EXPECT_EQ(written(Bus{}), DEFAULT_BUS);
}

// Band is absent from this list on purpose of its rules: it has no optional members, and both
// empty shapes are errors, as BandsAndKinds shows.
TEST(EffectRecords, EmptyObjectAndEmptyArrayReadAsDefaults) {
  for (const char* empty : {"{}", "[]"}) {
    EXPECT_EQ(read_ok<Gate>(empty), Gate{});
    EXPECT_EQ(read_ok<Comp>(empty), Comp{});
    EXPECT_EQ(read_ok<Tone>(empty), Tone{});
    EXPECT_EQ(read_ok<Xy>(empty), Xy{});
    EXPECT_EQ(read_ok<Modulation>(empty), Modulation{});
    EXPECT_EQ(read_ok<Eq>(empty), Eq{});
    EXPECT_EQ(read_ok<Limiter>(empty), Limiter{});
    EXPECT_EQ(read_ok<Strip>(empty), Strip{});
    EXPECT_EQ(read_ok<Bus>(empty), Bus{});
    EXPECT_EQ(read_ok<Graph>(empty), Graph{});
  }
}

// Defaults are filled in per member, not per record. In an object the absent keys keep their
// default; in an array the elements fill the members from the front and the tail keeps its
// defaults.
TEST(EffectRecords, MissingMembersDefaultOneByOne) {
  EXPECT_EQ(read_ok<Modulation>(R"({"x":0.5})"), (Modulation{0.5f, -1.0f}));
  EXPECT_EQ(read_ok<Modulation>("[0.5]"), (Modulation{0.5f, -1.0f}));
  EXPECT_EQ(read_ok<Xy>(R"({"x":0.5})"), (Xy{0.5f, 0.0f}));
  EXPECT_EQ(read_ok<Xy>("[0.5]"), (Xy{0.5f, 0.0f}));
  // The two elements set enabled and threshold_db. The members after them stay at their defaults,
  // of which ratio 4 and makeup_db 0 are checked.
  const Comp comp = read_ok<Comp>("[true,-30]");
  EXPECT_TRUE(comp.enabled);
  EXPECT_EQ(comp.threshold_db, -30.0f);
  EXPECT_EQ(comp.ratio, 4.0f);
  EXPECT_EQ(comp.makeup_db, 0.0f);
  EXPECT_EQ(read_ok<Tone>(R"({"bass":3})").bass, 3.0f);
  // A tone of 30, a negative release time and a ratio below 1 are all stored unchanged. The reader
  // judges type and shape, not whether a setting makes sense, so code that uses a record must cope
  // with such values.
  EXPECT_EQ(read_ok<Tone>(R"({"bass":30,"mid":30,"treble":30})"), (Tone{30.0f, 30.0f, 30.0f}));
  EXPECT_EQ(read_ok<Gate>(R"({"release_ms":-5})").release_ms, -5.0f);
  EXPECT_EQ(read_ok<Comp>(R"({"ratio":0.5})").ratio, 0.5f);
  const Eq eq = read_ok<Eq>(R"({"enabled":true})");
  EXPECT_TRUE(eq.enabled);
  // A missing "bands" gives the four default bands as a whole. Once the key is present, all four
  // bands have to be given in full.
  EXPECT_EQ(eq.bands, DEFAULT_EQ_BANDS);
}

TEST(GraphRecords, ReadingSentences) {
  struct Case {
    // Points to read_error for one record type. All its instantiations have the same signature,
    // which lets one table mix graphs, strips, buses and effects.
    std::string (*read)(std::string_view);
    std::string json;
    std::string sentence;
  };
  const std::string seven = "[" + std::string("{},{},{},{},{},{},{}") + "]";
  const std::string nine = "[" + std::string("{},{},{},{},{},{},{},{},{}") + "]";
  const std::string eight = "[" + std::string("{},{},{},{},{},{},{},{}") + "]";
  // Elements of an array are read in order, and a surplus is reported only after the known members
  // have been read. The strip cases with eleven elements show it: a strip has ten members, yet the
  // sentence is about the bad routes in fourth place. ShapesAndKeys has the counterpart, where the
  // routes are valid and the length 11 is reported. Null never stands for a default here: it is
  // refused for numbers, arrays and nested records alike.
  const Case cases[] = {
      {read_error<Graph>, R"({"strips":)" + seven + "}", "invalid length 7, expected an array of length 8"},
      {read_error<Graph>, R"({"strips":)" + nine + "}", "invalid length 9, expected fewer elements in array"},
      {read_error<Graph>, R"({"strips":{}})", "invalid type: map, expected an array of length 8"},
      {read_error<Graph>, R"({"strips":null})", "invalid type: null, expected an array of length 8"},
      {read_error<Graph>, R"({"buses":)" + seven + "}", "invalid length 7, expected an array of length 8"},
      {read_error<Graph>, R"({"buses":null})", "invalid type: null, expected an array of length 8"},
      {read_error<Graph>, "[" + eight + "," + eight + ",[]]", "invalid length 3, expected fewer elements in array"},
      {read_error<Graph>, "5", "invalid type: integer `5`, expected struct Graph"},
      {read_error<Graph>, R"({"strips":[1,{},{},{},{},{},{},{}]})", "invalid type: integer `1`, expected struct Strip"},
      {read_error<Graph>, R"({"buses":["x",{},{},{},{},{},{},{}]})",
       R"(invalid type: string "x", expected struct Bus)"},
      {read_error<Strip>, R"({"routes":[true]})", "invalid length 1, expected an array of length 8"},
      {read_error<Strip>, R"({"routes":[1,2,3,4,5,6,7,8]})", "invalid type: integer `1`, expected a boolean"},
      {read_error<Strip>, R"({"routes":{}})", "invalid type: map, expected an array of length 8"},
      {read_error<Strip>, R"({"gain":"1"})", R"(invalid type: string "1", expected f32)"},
      {read_error<Strip>, R"({"gain":null})", "invalid type: null, expected f32"},
      {read_error<Strip>, R"({"mute":1})", "invalid type: integer `1`, expected a boolean"},
      {read_error<Strip>, R"({"gate":5})", "invalid type: integer `5`, expected struct Gate"},
      {read_error<Strip>, R"({"color":0})", "invalid type: integer `0`, expected struct Xy"},
      {read_error<Strip>, R"({"modulation":null})", "invalid type: null, expected struct Modulation"},
      {read_error<Strip>, "[1,false,false,[],{},{},{},{},{},{},{}]", "invalid length 0, expected an array of length 8"},
      {read_error<Strip>, "[1,false,false,null,{},{},{},{},{},{},{}]",
       "invalid type: null, expected an array of length 8"},
      // Keys are read in ascending byte order: the error of the key that sorts first wins.
      {read_error<Strip>, R"({"gain":"x","comp":5})", "invalid type: integer `5`, expected struct Comp"},
      {read_error<Gate>, R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {read_error<Gate>, R"({"enabled":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {read_error<Gate>, "[1]", "invalid type: integer `1`, expected a boolean"},
      {read_error<Comp>, "[true,1,2,3,4,5,6]", "invalid length 7, expected fewer elements in array"},
      {read_error<Tone>, "true", "invalid type: boolean `true`, expected struct Tone"},
      {read_error<Bus>, R"({"limiter":[true,-1,0]})", "invalid length 3, expected fewer elements in array"},
      {read_error<Bus>, R"({"eq":"on"})", R"(invalid type: string "on", expected struct Eq)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.json), c.sentence) << c.json;
  }
}

TEST(GraphRecords, ShapesAndKeys) {
  const Strip strip = read_ok<Strip>("[0.5,true]");
  EXPECT_EQ(strip.gain, 0.5f);
  EXPECT_TRUE(strip.mute);
  EXPECT_FALSE(strip.solo);
  EXPECT_EQ(strip.gate, Gate{});
  // Ten members and eleven elements, with every element valid for its place, so the length is the
  // only thing left to refuse.
  EXPECT_EQ(read_error<Strip>("[1,false,false,[false,false,false,false,false,false,false,false],{},{},{},{},{},{},{}]"),
            "invalid length 11, expected fewer elements in array");
  // Keys are exact and case-sensitive; unknown keys are dropped with any value.
  EXPECT_EQ(read_ok<Strip>(R"({"Gain":0.1,"MUTE":true,"Solo":true})"), Strip{});
  // The key "x" belongs to Xy and Modulation but not to Strip, so at this level it is unknown, and
  // its null is dropped instead of being refused as a bad number.
  EXPECT_EQ(read_ok<Strip>(R"({"whatever":[[[{"deep":1}]]],"x":null})"), Strip{});
  // A float member takes an integer, while an integer member refuses a float: sample_rate does not
  // read 48000.0.
  EXPECT_EQ(read_ok<Strip>(R"({"gain":1})").gain, 1.0f);
  // Nested records pick their shape independently.
  EXPECT_EQ(read_ok<Strip>(R"({"gate":[true,-40]})").gate, (Gate{true, -40.0f, 1.0f, 100.0f}));
  // A graph with only buses keeps the default strips.
  const Graph graph = read_ok<Graph>(R"({"buses":[{"gain":0.5},{},{},{},{},{},{},{}]})");
  // An absent list takes the default strips. A list that is present must have all eight entries,
  // which is why the text above pads the buses with empty objects.
  EXPECT_EQ(graph.strips, default_strips());
  EXPECT_EQ(graph.buses[0].gain, 0.5f);
  // A nested record error discards the whole read.
  Graph kept;
  // 0.25 is neither the default gain nor the 2 in the text below. The first strip there is valid
  // and the second fails, so finding 0.25 afterwards rules out both a partly written graph and one
  // reset to defaults.
  kept.strips[0].gain = 0.25f;
  EXPECT_TRUE(read_json(json_of(R"({"strips":[{"gain":2},{"mute":1},{},{},{},{},{},{}]})"), kept).has_value());
  EXPECT_EQ(kept.strips[0].gain, 0.25f);
}

// JSON has no spelling for infinity, so writing succeeds but the text cannot be read back. The
// round trip holds for finite values only.
TEST(GraphRecords, InfiniteGainIsWrittenAsNull) {
  Strip strip;
  strip.gain = std::numeric_limits<float>::infinity();
  // Gain is the first member written, so checking the start of the text is enough.
  EXPECT_TRUE(written(strip).starts_with(R"({"gain":null,)"));
  EXPECT_EQ(read_error<Strip>(written(strip)), "invalid type: null, expected f32");
}

// A number beyond the float range is refused with the path of its field, in either shape of
// every enclosing record and list.
TEST(GraphRecords, NumbersBeyondFloatsNameTheirField) {
  // The largest float is about 3.4e38, so 1e39 is a valid JSON number that does not fit. The
  // sentence spells it out in full, without an exponent.
  const std::string beyond = "invalid value: floating point `1000000000000000000000000000000000000000.0`, expected f32";
  struct Case {
    std::string (*read)(std::string_view);
    const char* json;
    std::string sentence;
  };
  // The path uses member names and zero-based indices whichever shape the input has. In the second
  // graph case the outer array's first element is strips, its last entry is index 7, and the
  // second element of comp is threshold_db, which gives strips.7.comp.threshold_db. A value of
  // 1e308 still fits a double but not a float, so it is refused in the same way. The missing
  // "kind" shows that not every sentence gets a path, even for a deeply nested record.
  const Case cases[] = {
      {read_error<Strip>, R"({"gain":1e39})", beyond + " for `gain`"},
      {read_error<Strip>, "[1e39]", beyond + " for `gain`"},
      {read_error<Graph>, R"({"strips":[{},{},{"gain":1e39},{},{},{},{},{}]})", beyond + " for `strips.2.gain`"},
      {read_error<Graph>, R"([[[],[],[],[],[],[],[],{"comp":[true,-1e39]}]])",
       "invalid value: floating point `-1000000000000000000000000000000000000000.0`, expected f32 for "
       "`strips.7.comp.threshold_db`"},
      {read_error<Graph>, R"({"buses":[{},{"eq":{"bands":[{},{},{},{}]}},{},{},{},{},{},{}]})", "missing field `kind`"},
      {read_error<Graph>,
       R"({"buses":[{},{},{},{"eq":{"bands":[["Peak",1,0,1],["Peak",1,1e308,1],["Peak",1,0,1],["Peak",1,0,1]]}},)"
       R"({},{},{},{}]})",
       "invalid value: floating point `1" + std::string(308, '0') +
           ".0`, expected f32 for `buses.3.eq.bands.1.gain_db`"},
      {read_error<Preset>, R"({"graph":{"buses":[{},{},{},{},{},{},{},{"limiter":{"ceiling_db":1e39}}]}})",
       beyond + " for `graph.buses.7.limiter.ceiling_db`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.json), c.sentence) << c.json;
  }
}

// Unlike the other effect records, a band has no defaults to fall back on: all four members are
// required in both shapes. The list around it must hold exactly four bands.
TEST(EqRecords, BandsAndKinds) {
  struct Case {
    std::string (*read)(std::string_view);
    const char* json;
    const char* sentence;
  };
  const char* band = R"({"kind":"Peak","freq":1,"gain_db":0,"q":1})";
  const std::string three = std::string(R"({"bands":[)") + band + "," + band + "," + band + "]}";
  const std::string five =
      std::string(R"({"bands":[)") + band + "," + band + "," + band + "," + band + "," + band + "]}";
  // The three in the name counts the elements of the outer array: enabled, a list of four valid
  // bands and a surplus 3. An Eq has two members, so the length 3 is refused.
  const std::string eq_of_three = std::string("[true,[") + band + "," + band + "," + band + "," + band + "],3]";
  // The table keeps bare pointers from c_str(), so the strings above must outlive it and stay
  // unmodified. A kind given as a map is checked in steps: exactly one key, then a known name,
  // then a null value. That is why {"Bad":1} reports the unknown name and {"Peak":1} the value. In
  // an array a bad element also comes before the missing ones: ["Peak","x"] is too short, but the
  // sentence is about "x". The line break inside a\nPeak is shown escaped, which keeps the
  // sentence on one line.
  const Case cases[] = {
      {read_error<Eq>, three.c_str(), "invalid length 3, expected an array of length 4"},
      {read_error<Eq>, five.c_str(), "invalid length 5, expected fewer elements in array"},
      {read_error<Eq>, R"({"bands":null})", "invalid type: null, expected an array of length 4"},
      {read_error<Eq>, R"({"bands":[1,2,3,4]})", "invalid type: integer `1`, expected struct Band"},
      {read_error<Eq>, eq_of_three.c_str(), "invalid length 3, expected fewer elements in array"},
      {read_error<Band>, "{}", "missing field `kind`"},
      {read_error<Band>, R"({"kind":"Peak","freq":100})", "missing field `gain_db`"},
      {read_error<Band>, R"({"freq":100,"gain_db":0,"q":1})", "missing field `kind`"},
      // A bad value is reported before a missing member.
      {read_error<Band>, R"({"q":"x"})", R"(invalid type: string "x", expected f32)"},
      {read_error<Band>, R"({"kind":"peak","freq":1,"gain_db":0,"q":1})",
       "unknown variant `peak`, expected one of `LowShelf`, `Peak`, `HighShelf`"},
      {read_error<Band>, R"({"kind":{},"freq":1,"gain_db":0,"q":1})",
       "invalid value: map, expected map with a single key"},
      {read_error<Band>, R"({"kind":{"Peak":null,"LowShelf":null},"freq":1,"gain_db":0,"q":1})",
       "invalid value: map, expected map with a single key"},
      {read_error<Band>, R"({"kind":{"Peak":1},"freq":1,"gain_db":0,"q":1})", "invalid type: integer `1`, expected unit"},
      {read_error<Band>, R"({"kind":{"Bad":1},"freq":1,"gain_db":0,"q":1})",
       "unknown variant `Bad`, expected one of `LowShelf`, `Peak`, `HighShelf`"},
      {read_error<Band>, R"({"kind":"a\nPeak","freq":1,"gain_db":0,"q":1})",
       "unknown variant `a\\nPeak`, expected one of `LowShelf`, `Peak`, `HighShelf`"},
      {read_error<Band>, R"({"kind":1,"freq":1,"gain_db":0,"q":1})", "invalid type: integer `1`, expected string or map"},
      {read_error<Band>, R"(["Peak",1000,6])", "invalid length 3, expected struct Band with 4 elements"},
      {read_error<Band>, "[]", "invalid length 0, expected struct Band with 4 elements"},
      {read_error<Band>, R"(["Peak",1000,6,2,5])", "invalid length 5, expected fewer elements in array"},
      {read_error<Band>, R"(["Peak","x"])", R"(invalid type: string "x", expected f32)"},
      {read_error<Limiter>, "[true,-1,5]", "invalid length 3, expected fewer elements in array"},
      {read_error<Limiter>, R"({"ceiling_db":"-1"})", R"(invalid type: string "-1", expected f32)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.json), c.sentence) << c.json;
  }
  EXPECT_EQ(read_ok<Band>(R"(["Peak",1000,6,2])"), (Band{BandKind::Peak, 1000.0f, 6.0f, 2.0f}));
  // The map form with a null value means the same as the plain name "HighShelf".
  EXPECT_EQ(read_ok<Band>(R"({"kind":{"HighShelf":null},"freq":1,"gain_db":0,"q":1})").kind, BandKind::HighShelf);
  // Values are stored as read; only the processing limits them.
  const Band odd = read_ok<Band>(R"({"kind":"LowShelf","freq":0,"gain_db":40,"q":-1})");
  EXPECT_EQ(written(odd), R"({"kind":"LowShelf","freq":0.0,"gain_db":40.0,"q":-1.0})");
  // A ceiling above 0 dB is kept as well, and enabled, which the input leaves out, is written with
  // its default.
  EXPECT_EQ(written(read_ok<Limiter>(R"({"ceiling_db":3})")), R"({"enabled":false,"ceiling_db":3.0})");
}

TEST(GraphRecords, WriteThenReadGivesTheSameGraph) {
  // Varied finite values in every member, from a fixed pseudo-random sequence.
  std::uint32_t seed = 12345;
  // The multiplication wraps modulo 2^32, which is well defined for unsigned numbers. Shifting
  // right by one keeps the value within a signed 32-bit integer, so the remainder lies in 0 to
  // 200000 and the result between about -100.3 and 100.3. The first call gives 99242 / 997, about
  // 99.54. Dividing by 997 yields mostly long fractions, which test whether the written digits are
  // enough to restore the exact float.
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>(static_cast<std::int32_t>(seed >> 1) % 200001 - 100000) / 997.0f;
  };
  // Also advances the sequence by one step, so adding or removing a flag changes every value after
  // it.
  const auto flag = [&] { return next() > 0; };
  for (int round = 0; round < 50; ++round) {
    Graph graph;
    for (Strip& s : graph.strips) {
      // Values in braces are evaluated from left to right, so every compiler gives each member the
      // same number; ordinary function arguments would not promise that. The empty braces leave
      // routes to the loop below.
      s = Strip{next(), flag(), flag(), {}, {flag(), next(), next(), next()},
                {flag(), next(), next(), next(), next(), next()}, {next(), next(), next()}, {next(), next()},
                {next(), next()}, {next(), next()}};
      for (bool& r : s.routes) r = flag();
    }
    for (Bus& b : graph.buses) {
      b.gain = next();
      b.mute = flag();
      b.eq.enabled = flag();
      // The seed is read before the three calls that follow it in the braces, so the kind comes
      // from the previous step. The remainder is 0, 1 or 2, for the three kinds.
      for (Band& band : b.eq.bands) band = {static_cast<BandKind>(seed % 3), next(), next(), next()};
      b.limiter = {flag(), next()};
      b.tone = {next(), next(), next()};
    }
    std::string text;
    write_graph(graph, text);
    auto back = read_graph(json_of(text));
    // Has to be fatal, because the next lines use back.value(), which exists only after a
    // successful read.
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back.value(), graph) << text;
    std::string again;
    write_graph(back.value(), again);
    // Compares the text as well as the values, since floats that compare equal, such as 0.0 and
    // -0.0, may still be spelled differently.
    ASSERT_EQ(again, text);
  }
}
