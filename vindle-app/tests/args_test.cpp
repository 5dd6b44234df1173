// Argument readers: one table of cases per argument type, with the bridge's exact sentences.

#include "vindle_app/args.hpp"
#include "vindle_core/record_json.hpp"
#include "vindle_testing/test_app.hpp"

using namespace vindle_test;

namespace {

// Runs the argument readers over small JSON payloads and compares one string per case, so that
// values and failures can share a table. A reader function parses the payload, asks ArgReader for
// key v of command cmd, and returns either the value as JSON text or the error sentence. The check
// helper walks a table and names the payload of a case that fails. The last tests leave the
// tables: one hands a reader raw bytes, and one goes through whole commands to pin the order in
// which arguments are read.
struct Case {
  const char* payload;
  const char* expected;  // the value written as JSON, or the whole failure sentence
};

// Reads key "v" of command "cmd" with the reader for T and describes the outcome.
template <class T>
std::string read_required(const char* payload) {
  // The payload is a named local, so it outlives the temporary ArgReader and is still there when
  // the result is turned into text.
  const Payload given(json_of(payload));
  auto read = ArgReader("cmd", given).required<T>("v");
  return read ? vindle_core::to_json_text(read.value()) : read.error();
}

// Differs from read_required in one outcome: a missing key or a null succeeds without a value and
// is written as null. A value of the wrong type still gives the required reader's sentence.
template <class T>
std::string read_optional(const char* payload) {
  const Payload given(json_of(payload));
  auto read = ArgReader("cmd", given).optional<T>("v");
  return read ? vindle_core::to_json_text(read.value()) : read.error();
}

// Read is a template parameter so that both read_required<bool> and a lambda fit. The readers
// return std::string, so the comparison is by content although the table holds plain char
// pointers. A mismatch does not stop the remaining cases.
template <class Read>
void check(const std::vector<Case>& cases, Read read) {
  for (const Case& c : cases) EXPECT_EQ(read(c.payload), c.expected) << c.payload;
}

// Holds only for the command cmd and key v that the reader functions hard-code; changing either
// name there means changing this sentence too.
const char* MISSING = "invalid args `v` for command `cmd`: command cmd missing required key v";

}  // namespace

// Keys are matched by exact case, so "V" leaves v missing. A null that is present is a type error,
// not a missing key, and an empty text is a valid value.
TEST(ArgReaders, Text) {
  check({{R"({"v":"a b"})", R"("a b")"},
         {R"({"v":""})", R"("")"},
         {R"({})", MISSING},
         {R"({"V":"a"})", MISSING},
         {R"({"v":null})", "invalid args `v` for command `cmd`: invalid type: null, expected a string"},
         {R"({"v":5})", "invalid args `v` for command `cmd`: invalid type: integer `5`, expected a string"}},
        read_required<std::string>);
}

// Nothing is converted to a boolean: the text "true" and the number 1 are both refused.
TEST(ArgReaders, Bool) {
  check({{R"({"v":true})", "true"},
         {R"({"v":false})", "false"},
         {R"({})", MISSING},
         {R"({"v":"true"})", "invalid args `v` for command `cmd`: invalid type: string \"true\", expected a boolean"},
         {R"({"v":1})", "invalid args `v` for command `cmd`: invalid type: integer `1`, expected a boolean"}},
        read_required<bool>);
}

// Two failures are kept apart. An integer outside 0 to 65535, such as 70000 or -1, is an invalid
// value; another JSON type is an invalid type, and that includes 80.0 although it is a whole
// number.
TEST(ArgReaders, Unsigned16) {
  check({{R"({"v":0})", "0"},
         {R"({"v":65535})", "65535"},
         {R"({"v":70000})", "invalid args `v` for command `cmd`: invalid value: integer `70000`, expected u16"},
         {R"({"v":-1})", "invalid args `v` for command `cmd`: invalid value: integer `-1`, expected u16"},
         {R"({"v":80.0})", "invalid args `v` for command `cmd`: invalid type: floating point `80.0`, expected u16"},
         {R"({"v":"80"})", "invalid args `v` for command `cmd`: invalid type: string \"80\", expected u16"},
         {R"({})", MISSING}},
        read_required<std::uint16_t>);
}

// 4294967295 is 2^32 - 1, the largest value that fits, and one more is refused. 1e3 counts as
// floating point because of its exponent, and the sentence shows it as 1000.0 rather than as it
// was typed.
TEST(ArgReaders, Unsigned32) {
  check({{R"({"v":4294967295})", "4294967295"},
         {R"({"v":4294967296})", "invalid args `v` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
         {R"({"v":1234.0})", "invalid args `v` for command `cmd`: invalid type: floating point `1234.0`, expected u32"},
         {R"({"v":1e3})", "invalid args `v` for command `cmd`: invalid type: floating point `1000.0`, expected u32"},
         {R"({"v":-1})", "invalid args `v` for command `cmd`: invalid value: integer `-1`, expected u32"},
         {R"({"v":null})", "invalid args `v` for command `cmd`: invalid type: null, expected u32"}},
        read_required<std::uint32_t>);
}

// Integers are accepted here, so 1 reads as 1.0. The 0.1 case requires the short form back, not
// the longer digits a float shows when widened to double. 1e40 is beyond the float maximum of
// about 3.4e38 and must fail instead of becoming infinity.
TEST(ArgReaders, Float32) {
  check({{R"({"v":1})", "1.0"},
         {R"({"v":0.1})", "0.1"},
         {R"({"v":-3})", "-3.0"},
         {R"({"v":1e40})", "invalid args `v` for command `cmd`: invalid value: floating point "
                           "`10000000000000000000000000000000000000000.0`, expected f32"},
         {R"({"v":"0.5"})", "invalid args `v` for command `cmd`: invalid type: string \"0.5\", expected f32"},
         {R"({"v":true})", "invalid args `v` for command `cmd`: invalid type: boolean `true`, expected f32"},
         {R"({})", MISSING}},
        read_required<float>);
}

// Order and duplicates are kept. One bad element fails the whole list, with a sentence that names
// the key but not the position, and a lone text is not wrapped into a list.
TEST(ArgReaders, ListOfTexts) {
  check({{R"({"v":[]})", "[]"},
         {R"({"v":["a","a"]})", R"(["a","a"])"},
         {R"({"v":["a",1]})", "invalid args `v` for command `cmd`: invalid type: integer `1`, expected a string"},
         {R"({"v":"a"})", "invalid args `v` for command `cmd`: invalid type: string \"a\", expected a sequence"},
         {R"({"v":null})", "invalid args `v` for command `cmd`: invalid type: null, expected a sequence"},
         {R"({})", MISSING}},
        read_required<std::vector<std::string>>);
}

TEST(ArgReaders, OptionalTextAndBool) {
  check({{R"({"v":"x"})", R"("x")"},
         {R"({})", "null"},
         {R"({"v":null})", "null"},
         {R"({"v":7})", "invalid args `v` for command `cmd`: invalid type: integer `7`, expected a string"}},
        read_optional<std::string>);
  check({{R"({"v":true})", "true"},
         {R"({})", "null"},
         {R"({"v":null})", "null"},
         {R"({"v":"yes"})", "invalid args `v` for command `cmd`: invalid type: string \"yes\", expected a boolean"}},
        read_optional<bool>);
}

// For any, a null is a value like others and only a missing key fails; optional_any treats both as
// no value. The object case also pins that members are written sorted by name, not in payload
// order.
TEST(ArgReaders, AnyAndOptionalJsonValues) {
  const auto any = [](const char* payload) {
    const Payload given(json_of(payload));
    auto read = ArgReader("cmd", given).any("v");
    return read ? vindle_core::to_json_text(read.value()) : read.error();
  };
  check({{R"({"v":null})", "null"}, {R"({"v":{"b":1,"a":[2]}})", R"({"a":[2],"b":1})"}, {R"({})", MISSING}}, any);
  // Absence is written as none because to_json_text would give null for a JSON null, and the two
  // outcomes could not be told apart.
  const auto optional_any = [](const char* payload) {
    const Payload given(json_of(payload));
    auto read = ArgReader("cmd", given).optional_any("v");
    if (!read) return read.error();
    return read.value() ? vindle_core::to_json_text(*read.value()) : std::string("none");
  };
  check({{R"({"v":null})", "none"}, {R"({})", "none"}, {R"({"v":0})", "0"}, {R"({"v":"x"})", R"("x")"}}, optional_any);
}

// An empty object is a complete Preset equal to a default-constructed one, whereas the strips of a
// Graph must number exactly eight once they are given.
TEST(ArgReaders, PresetAndGraphUseTheRecordSentences) {
  EXPECT_EQ(read_required<vindle_core::Preset>(R"({"v":{}})"), vindle_core::to_json_text(vindle_core::Preset{}));
  EXPECT_EQ(read_required<vindle_core::Preset>(R"({"v":"x"})"),
            "invalid args `v` for command `cmd`: invalid type: string \"x\", expected struct Preset");
  EXPECT_EQ(read_required<vindle_core::Graph>(R"({"v":{"strips":[{},{},{},{},{},{},{}]}})"),
            "invalid args `v` for command `cmd`: invalid length 7, expected an array of length 8");
  EXPECT_EQ(read_required<vindle_core::Graph>(R"({})"), MISSING);
}

// An array or a number as payload is not an error in itself: the required reader reports a missing
// key and the optional one finds no value.
TEST(ArgReaders, PayloadThatIsNotAnObjectHasNoMembers) {
  EXPECT_EQ(read_required<bool>("[true]"), MISSING);
  EXPECT_EQ(read_optional<bool>("5"), "null");
}

// Stricter than a JSON payload that is not an object: here the optional reader fails as well,
// instead of answering that there is no value.
TEST(ArgReaders, BytesPayloadFailsEveryJsonArgument) {
  const Payload bytes(RawBytes{{1, 2, 3}});
  const ArgReader reader("cmd", bytes);
  const std::string expected =
      "invalid args `v` for command `cmd`: command cmd expected a value for key v but the IPC call used a bytes payload";
  EXPECT_EQ(reader.required<std::string>("v").error(), expected);
  EXPECT_EQ(reader.optional<std::string>("v").error(), expected);
  EXPECT_EQ(reader.any("v").error(), expected);
}

TEST(CommandArguments, ReadInTableOrderAndTheFirstFailureEndsTheCall) {
  TestApp test;
  // pid is read before volume: with both wrong, the pid sentence is the answer.
  EXPECT_EQ(test.call("set_app_volume", R"({"pid":"1","volume":"x"})").json,
            failure_json("invalid args `pid` for command `set_app_volume`: invalid type: string \"1\", expected u32"));
  EXPECT_EQ(test.call("set_app_volume", R"({"volume":1})").json,
            failure_json("invalid args `pid` for command `set_app_volume`: command set_app_volume missing required key pid"));
  // Calling without a payload gives the same failure as an object that lacks the key.
  EXPECT_EQ(test.call("start").json,
            failure_json("invalid args `preset` for command `start`: command start missing required key preset"));
  // A command without JSON arguments ignores a bytes payload.
  const Outcome version = test.call_with("app_version", Payload(RawBytes{{0xFF}}));
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.json, R"("0.1.1")");
}
