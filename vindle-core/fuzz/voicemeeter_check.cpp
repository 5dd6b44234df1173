/*
 * Feeds one text to the settings-file scanner and then to the converter, and aborts the process at
 * the first property that does not hold. The scanner's names must be slices of the input, and on
 * shorter texts its elements must equal those of a plain reference scan kept here. The converter
 * must either fail with a known sentence or give a preset whose checked values are in range. For
 * valid UTF-8 input that preset must also come back equal after being written as JSON and read
 * again. The two checks pass nothing to each other.
 */
#include "voicemeeter_check.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vindle_core/record_json.hpp"
#include "vindle_core/unicode_text.hpp"
#include "vindle_core/utf8.hpp"
#include "vindle_core/voicemeeter_conversion.hpp"
#include "vindle_core/voicemeeter_xml.hpp"

namespace vindle_fuzz {

namespace {

using namespace vindle_core;

constexpr std::size_t NONE = std::string_view::npos;
// The reference scan searches afresh every time; it is only run on texts this short.
constexpr std::size_t REFERENCE_LIMIT = 1 << 16;

[[noreturn]] void settings_file_broken(const char* what, std::string_view detail) {
  // A string_view need not end in a null byte, so the length is passed along; printing still stops
  // at a null inside the text.
  std::fprintf(stderr, "settings-file property broken: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// May return text.size(), so callers compare with the size before they index.
std::size_t skip_white(std::string_view text, std::size_t at) {
  while (at < text.size() && white_space_length(text, at) > 0) at += white_space_length(text, at);
  return at;
}

// close is the index of a '>'. In "x> hi <y" close is 1 and the next '<' is at 6, so the four
// characters " hi " are cut out and trimmed to "hi". Trimming comes before unescaping, so white
// space that unescaping produces is kept.
std::string text_after(std::string_view text, std::size_t close) {
  const std::size_t next = text.find('<', close + 1);
  return xml_unescape(trim_white_space(text.substr(close + 1, (next == NONE ? text.size() : next) - close - 1)));
}

// The scan written out step by step, every search started afresh: what the linear scanner must
// give for every text.
std::vector<XmlElement> reference_scan(std::string_view text) {
  std::vector<XmlElement> out;
  std::size_t position = 0;
  while (true) {
    const std::size_t open = text.find('<', position);
    if (open == NONE) return out;
    // Only the '<' is passed over, not the whole comment or closing tag, so a tag written inside a
    // comment still becomes an element.
    if (open + 1 < text.size() && (text[open + 1] == '!' || text[open + 1] == '/' || text[open + 1] == '?')) {
      position = open + 1;
      continue;
    }
    // A '<' that is the last byte also gets here and yields an element with an empty name.
    XmlElement element;
    std::size_t at = open + 1;
    while (at < text.size() && text[at] != '/' && text[at] != '>' && white_space_length(text, at) == 0) {
      // Steps over whole sequences, so the delimiter and white-space tests are made at the start
      // of a character.
      at += utf8_sequence(text, at).length;
    }
    element.name = text.substr(open + 1, at - open - 1);
    bool over = false;
    while (true) {
      at = skip_white(text, at);
      if (at == text.size()) {
        // The text ended inside the tag: the element is still kept, but the scan stops after it.
        over = true;
        break;
      }
      if (text[at] == '/') break;
      if (text[at] == '>') {
        element.text = text_after(text, at);
        break;
      }
      // The search is not limited to this tag: a word without '=' takes everything up to a later
      // tag's '=' into its attribute name. The linear scanner must agree on this too.
      const std::size_t equals = text.find('=', at);
      if (equals == NONE) break;
      const std::size_t quote = skip_white(text, equals + 1);
      if (quote == text.size()) {
        over = true;
        break;
      }
      // A value without quotes drops the attribute and ends the tag; text is read only if a '>'
      // stands where the quote should be.
      if (text[quote] != '"' && text[quote] != '\'') {
        if (text[quote] == '>') element.text = text_after(text, quote);
        at = quote;
        break;
      }
      const std::size_t close = text.find(text[quote], quote + 1);
      if (close == NONE) {
        at = quote;
        break;
      }
      element.attributes.push_back(
          {trim_white_space(text.substr(at, equals - at)), xml_unescape(text.substr(quote + 1, close - quote - 1))});
      at = close + 1;
    }
    out.push_back(std::move(element));
    if (over) return out;
    // at is at least open + 1, so every round moves forward and the loop ends.
    position = at;
  }
}

bool same_elements(const std::vector<XmlElement>& a, const std::vector<XmlElement>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].text != b[i].text || a[i].attributes.size() != b[i].attributes.size()) {
      return false;
    }
    for (std::size_t k = 0; k < a[i].attributes.size(); ++k) {
      if (a[i].attributes[k].name != b[i].attributes[k].name || a[i].attributes[k].value != b[i].attributes[k].value) {
        return false;
      }
    }
  }
  return true;
}

// An empty part passes whatever its pointer, since an empty view need not point into the text.
bool inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void check_scan(std::string_view text) {
  const auto elements = scan_xml_elements(text);
  for (const XmlElement& element : elements) {
    if (!inside(element.name, text)) settings_file_broken("element name is not a slice of the text", element.name);
    for (const XmlAttribute& attribute : element.attributes) {
      if (!inside(attribute.name, text)) settings_file_broken("attribute name is not a slice of the text", attribute.name);
    }
  }
  // The size is tested first because the reference can take quadratic time: in a long run of "<a "
  // each element searches the whole rest for a '=' that never comes.
  if (text.size() <= REFERENCE_LIMIT && !same_elements(elements, reference_scan(text))) {
    settings_file_broken("the linear scan differs from the step-by-step one", text);
  }
}

void check_conversion(std::string_view text) {
  static const std::vector<std::string> inputs{"Mic", "Microphone (USB)", "Line In (Cable A)"};
  static const std::vector<std::string> outputs{"Speakers", "Headphones", "Speakers (Cable A)"};
  const auto result = convert_voicemeeter(text, inputs, outputs);
  if (!result) {
    const std::string& sentence = result.error();
    // This list is closed: a failure sentence added or reworded in the converter must be changed
    // here too, or the check aborts.
    if (sentence != "this is not a VoiceMeeter settings file (use VoiceMeeter's Menu > Save Settings)" &&
        sentence != "the file has no device section; is it a complete VoiceMeeter export?" &&
        sentence != "the settings file is larger than 4 MiB") {
      settings_file_broken("unexpected failure sentence", sentence);
    }
    return;
  }
  const VoicemeeterConversion& conversion = result.value();
  // rfind with position 0 tests for a prefix. The empty test comes first because back() needs at
  // least one note.
  if (conversion.notes.empty() || conversion.notes.back().rfind("VoiceMeeter's virtual input is now", 0) != 0) {
    settings_file_broken("the closing note is not last", text);
  }
  const Preset& preset = conversion.preset;
  for (const Strip& strip : preset.graph.strips) {
    // Written as a negated range so that a gain that is not a number fails as well. -60 dB is
    // 10^(-60/20) = 0.001; +12 dB is about 3.98, just under the limit of 4.
    if (!(strip.gain >= 0.001f && strip.gain <= 4.0f)) settings_file_broken("strip gain outside -60 to +12 dB", text);
  }
  for (const VbanIn& in : preset.vban_in) {
    if (in.strip >= STRIP_COUNT) settings_file_broken("incoming stream on no strip", text);
  }
  for (const VbanOut& out : preset.vban_out) {
    if (out.bus >= BUS_COUNT || out.channels < 1 || out.channels > 8) settings_file_broken("outgoing stream out of range", text);
  }
  if (preset.strip_meta[5].kind != "desktop" || preset.bus_meta[5].kind != "apps") settings_file_broken("desktop or apps kind lost", text);
  // What the command answers reads back as the same preset (texts from a JSON string are UTF-8).
  if (is_valid_utf8(text)) {
    auto parsed = parse_json(to_json_text(preset));
    if (!parsed) settings_file_broken("written preset is not JSON", parsed.error());
    auto read = read_preset(parsed.value());
    if (!read || !(read.value() == preset)) settings_file_broken("written preset does not read back", text);
  }
}

}  // namespace

void check_voicemeeter(std::string_view text) {
  check_scan(text);
  check_conversion(text);
}

}  // namespace vindle_fuzz
