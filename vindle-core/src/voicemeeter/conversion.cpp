/*
 * Converts a VoiceMeeter settings file into a Preset plus notes for the user. Converter first
 * counts the devices, because map_slot needs those counts to place every later channel, then reads
 * labels and parameters, and finally the streams, which look for strips not yet in use. Values
 * that are absent or unusable leave the preset's defaults in place. Notes gather in the order the
 * steps run, and the closing ones come last.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "vindle_core/excerpt.hpp"
#include "vindle_core/text_search.hpp"
#include "vindle_core/unicode_text.hpp"
#include "vindle_core/utf8.hpp"
#include "vindle_core/voicemeeter_conversion.hpp"
#include "vindle_core/voicemeeter_xml.hpp"

namespace vindle_core {

namespace {

constexpr std::string_view NOT_A_SETTINGS_FILE =
    "this is not a VoiceMeeter settings file (use VoiceMeeter's Menu > Save Settings)";
constexpr std::string_view NO_DEVICE_SECTION = "the file has no device section; is it a complete VoiceMeeter export?";
constexpr std::string_view TOO_LARGE = "the settings file is larger than 4 MiB";
constexpr std::string_view EQ_NOTE = "VoiceMeeter's EQ and karaoke settings were not imported; use Tone and the bus EQ here.";
constexpr std::string_view CLOSING_NOTE =
    "VoiceMeeter's virtual input is now Desktop audio and its B1 is To apps. Not imported: its other virtual "
    "inputs/outputs, Modulation, reverb, delay, recorder and MIDI.";

constexpr std::size_t HARDWARE_SLOTS = 5;  // slots 0 to 4; the virtual channels take 5 to 7
constexpr std::size_t STREAM_NAME_CHARACTERS = 16;
constexpr std::uint32_t STREAM_JITTER_MS = 20;
constexpr std::uint64_t DEFAULT_STREAM_CHANNELS = 2;
constexpr std::uint64_t MAX_STREAM_CHANNELS = 8;
// Numbers too large to import are named one note each up to this many, then counted in one.
constexpr std::size_t MAX_TOO_LARGE_NOTES = 10;

struct ColorGroup {
  std::array<std::string_view, 6> keywords;  // unused places are empty
  std::string_view color;
};

// Tried in order; the first group with a keyword in the text gives the colour.
constexpr ColorGroup COLOR_KEYWORDS[] = {
    {{"mic", "vocal", "voice"}, "#e5484d"},  // only when the text does not contain "apps"
    {{"spotify", "music", "song"}, "#46a758"},
    {{"discord", "chat", "call", "teams", "zoom", "skype"}, "#8e4ec6"},
    {{"desktop", "game", "system"}, "#0090ff"},
    {{"apps"}, "#d6409f"},
    {{"headphone", "headset"}, "#ffc53d"},
    {{"speaker"}, "#f76b15"},
};

// Checked: a sum that does not fit names no channel, so it can never wrap onto a low slot.
std::optional<std::uint64_t> checked_sum(std::optional<std::uint64_t> a, std::uint64_t b) {
  // Compares before adding, since an unsigned sum would wrap silently. A missing number stays
  // missing.
  if (!a || *a > std::numeric_limits<std::uint64_t>::max() - b) return std::nullopt;
  return *a + b;
}

std::optional<std::size_t> slot_of(std::optional<std::uint64_t> n, std::uint64_t count) {
  return n ? map_slot(*n, count) : std::nullopt;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  // Only A to Z are folded; bytes of non-ASCII characters must match exactly.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The first PC device equal to the name but for ASCII letter case; else the only one that
// begins with it exactly.
std::optional<std::string> match_device(std::string_view wanted, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (ascii_equal_ignoring_case(name, wanted)) return name;
  }
  // A prefix counts only if it is unambiguous: "Speakers" picks "Speakers (USB)" when that is the
  // one name starting so, but nothing when "Speakers (HDMI)" is there too. An empty name would be
  // a prefix of every device, so read_device turns it away beforehand.
  const std::string* only = nullptr;
  for (const std::string& name : names) {
    if (!name.starts_with(wanted)) continue;
    if (only) return std::nullopt;
    only = &name;
  }
  return only ? std::optional<std::string>(*only) : std::nullopt;
}

// The first `count` characters (not bytes) of the text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // Steps over whole sequences, so the cut never splits a valid character. An invalid sequence
  // counts as one character, and the test against the size keeps utf8_sequence within the text.
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) end += utf8_sequence(text, end).length;
  return text.substr(0, end);
}

template <class Visit>
void for_each_element(std::string_view section, Visit&& visit) {
  XmlScanner scanner(section);
  while (const XmlElement* element = scanner.next()) visit(*element);
}

// Amplitude ratio from decibels: 0 dB gives 1, -60 dB gives 0.001 and 12 dB about 3.98.
float gain_of_db(float db) { return std::pow(10.0f, db / 20.0f); }

// The route attribute of bus slot k: busa, busa2 to busa5, busb, busb2, busb3.
std::string route_attribute(std::size_t bus) {
  if (bus == 0) return "busa";
  // The first bus of each group has no number, so slot 1 is busa2 and, below, slot 6 is busb2.
  if (bus < HARDWARE_SLOTS) return fmt::format("busa{}", bus + 1);
  if (bus == HARDWARE_SLOTS) return "busb";
  return fmt::format("busb{}", bus - 4);
}

std::optional<Format> stream_format(const std::vector<XmlAttribute>& attributes) {
  const auto value = attr_value(attributes, "format");
  if (!value) return std::nullopt;
  const std::string_view code = trim_white_space(*value);
  // Exactly one digit from 1 to 5 is accepted; it becomes the enumerator value one lower, so this
  // depends on the order of Format.
  if (code.size() != 1 || code[0] < '1' || code[0] > '5') return std::nullopt;
  return static_cast<Format>(code[0] - '1');
}

std::uint64_t stream_channels(std::optional<std::uint64_t> channels) {
  if (!channels) return DEFAULT_STREAM_CHANNELS;
  // A file value of 0 becomes 1 and 12 becomes 8; the default of 2 is only for a missing or
  // unusable number.
  return std::clamp<std::uint64_t>(*channels, 1, MAX_STREAM_CHANNELS);
}

// An "InputDev" or "OutputDev" element with an index and a name.
struct DeviceElement {
  bool output = false;
  std::uint64_t index = 0;
  std::string name;  // trimmed
};

// Holds the state of one conversion. Use an instance for a single run: run moves the preset and
// the notes out, and the counts are never reset. The device name lists are held by reference and
// must outlive it.
class Converter {
 public:
  Converter(const std::vector<std::string>& input_names, const std::vector<std::string>& output_names)
      : input_names_(input_names), output_names_(output_names) {}

  Result<VoicemeeterConversion> run(std::string_view xml) {
    // The size is tested first, so an oversized file is refused before any searching or scanning.
    if (xml.size() > VOICEMEETER_SIZE_LIMIT) return fail(std::string(TOO_LARGE));
    if (find_text(xml, VOICEMEETER_MARKER) == std::string_view::npos) return fail(std::string(NOT_A_SETTINGS_FILE));
    // Sections are scanned element by element, never kept whole. The device elements are kept
    // (only what matching needs), since the counts decide their slots.
    std::vector<DeviceElement> devices;
    for_each_element(xml_section(xml, "VoiceMeeterDeviceConfiguration"), [&](const XmlElement& element) {
      const bool output = element.name == "OutputDev";
      if (!output && element.name != "InputDev") return;
      // Counted even without a usable index or name, because the number of device elements decides
      // where the virtual channels begin.
      ++(output ? output_count_ : input_count_);
      const auto index = index_attr(element.attributes);
      const auto name = attr_value(element.attributes, "name");
      if (index && name) devices.push_back({output, *index, std::string(trim_white_space(*name))});
    });
    if (input_count_ == 0 || output_count_ == 0) return fail(std::string(NO_DEVICE_SECTION));

    // From here on both counts are final; every slot lookup below relies on that.
    for (const DeviceElement& device : devices) read_device(device);
    for_each_element(xml_section(xml, "VoiceMeeterParameters"), [&](const XmlElement& element) {
      read_label(element);
      read_parameters(element);
    });
    // Must follow the labels, so that a name from the file wins over the default one, and precede
    // the streams, so that strip_taken sees the desktop strip as occupied.
    mark_desktop_and_apps();
    note_cables();
    // Colours are settled before the streams are read, so they come from labels, devices and
    // kinds, not from stream names.
    set_colours();
    read_streams(xml_section(xml, "VBANConfiguration"));
    name_after_streams();
    // With 13 such numbers, ten have their own note and this one reports the other 3.
    if (too_large_numbers_ > MAX_TOO_LARGE_NOTES) {
      notes_.push_back(fmt::format("{} more numbers too large to import were left out.",
                                   too_large_numbers_ - MAX_TOO_LARGE_NOTES));
    }
    if (eq_seen_) notes_.emplace_back(EQ_NOTE);
    notes_.emplace_back(CLOSING_NOTE);
    return VoicemeeterConversion{std::move(preset_), std::move(notes_)};
  }

 private:
  // The strip and the bus that Voicemeeter's first virtual input and output become.
  std::size_t desktop_strip() const { return *map_slot(input_count_ + 1, input_count_); }
  std::size_t apps_bus() const { return *map_slot(output_count_ + 1, output_count_); }

  void read_device(const DeviceElement& device) {
    const auto slot = map_slot(device.index, device.output ? output_count_ : input_count_);
    // A name of "-" is treated like an empty one: the slot stays as it is and no note is written.
    if (!slot || device.name.empty() || device.name == "-") return;
    auto& slot_device = device.output ? preset_.outputs[*slot] : preset_.inputs[*slot];
    // Inputs and outputs are matched against their own lists. Without a match the slot keeps its
    // value and the user is told which device to replace.
    if (auto match = match_device(device.name, device.output ? output_names_ : input_names_)) {
      slot_device = std::move(match);
    } else {
      notes_.push_back(fmt::format("\"{}\" is not on this PC; pick a device for that slot.", device.name));
    }
  }

  void read_label(const XmlElement& element) {
    struct LabelKind {
      std::string_view prefix;
      bool virtual_channel;
      bool strip;
    };
    // None of these prefixes begins another, so the order of the table does not matter.
    static constexpr LabelKind LABELS[] = {
        {"LabelStrip", false, true},
        {"LabelVirtualStrip", true, true},
        {"LabelBus", false, false},
        {"LabelVirtualBus", true, false},
    };
    for (const LabelKind& kind : LABELS) {
      if (!element.name.starts_with(kind.prefix)) continue;
      const auto n = parse_unsigned_decimal(element.name.substr(kind.prefix.size()));
      const std::uint64_t count = kind.strip ? input_count_ : output_count_;
      // Virtual labels count from 1 within their own group, so the hardware count is added first:
      // with 3 inputs, LabelVirtualStrip2 becomes channel 5, which is slot 6. A suffix that is not
      // a number gives no slot and the label is dropped.
      const auto slot = slot_of(kind.virtual_channel ? checked_sum(n, count) : n, count);
      if (slot) (kind.strip ? preset_.strip_meta : preset_.bus_meta)[*slot].name = element.text;
      return;
    }
  }

  void read_parameters(const XmlElement& element) {
    const auto& attributes = element.attributes;
    const auto index = index_attr(attributes);
    // Elements with a "cell" attribute are passed over whatever its value, as are those without a
    // usable index.
    if (!index || attr_value(attributes, "cell")) return;
    if (element.name == "Bus") {
      // Buses are placed by the number of outputs, while the strip elements below use the number
      // of inputs.
      if (const auto slot = map_slot(*index, output_count_)) read_bus(element, preset_.graph.buses[*slot]);
      return;
    }
    const auto slot = map_slot(*index, input_count_);
    if (!slot) return;
    Strip& strip = preset_.graph.strips[*slot];
    // Gate and compressor settings come in elements of their own, tied to the strip only by the
    // same index, so the three kinds may appear in any order.
    if (element.name == "Strip") read_strip(element, strip);
    if (element.name == "StripGate") read_gate(element, strip.gate);
    if (element.name == "StripComp") read_comp(element, strip.comp);
  }

  // Numbers by their rules. One that is a number all the same, only too large for its type, is
  // not taken: a note names it, so that a setting the file holds is never dropped unsaid.
  std::optional<float> float_of(const XmlElement& element, std::string_view name) {
    const auto value = float_attr(element.attributes, name);
    // Callers get the same empty result for a missing, malformed or too large number; only the
    // last leaves a note.
    if (!value) note_if_too_large(element, name, too_large_float_text);
    return value;
  }

  std::optional<std::uint64_t> uint_of(const XmlElement& element, std::string_view name, UintWidth width) {
    const auto value = uint_attr(element.attributes, name, width);
    // The width is captured so that the size test uses the same limit as the parse that just
    // failed.
    const auto too_large = [width](std::string_view text) { return too_large_unsigned_text(text, width); };
    if (!value) note_if_too_large(element, name, too_large);
    return value;
  }

  // Decides whether a failed parse deserves a note. The predicate receives the trimmed text and
  // says whether it is a number beyond the range of its type; missing attributes and other
  // unusable text pass silently.
  template <class TooLarge>
  void note_if_too_large(const XmlElement& element, std::string_view name, TooLarge too_large) {
    const auto text = attr_value(element.attributes, name);
    if (!text || !too_large(trim_white_space(*text))) return;
    // The count goes on rising past the limit, because run needs the total for its summary note.
    if (++too_large_numbers_ > MAX_TOO_LARGE_NOTES) return;
    const auto index = attr_value(element.attributes, "index");
    // The element is named together with its index, as in "Strip 3", or alone when it has none.
    const std::string where =
        index ? fmt::format("{} {}", element.name, excerpt(trim_white_space(*index))) : std::string(element.name);
    notes_.push_back(fmt::format("The {} of {} in the file, {}, is too large a number and was not imported.", name,
                                 where, excerpt(trim_white_space(*text))));
  }

  void set_clamped(const XmlElement& element, std::string_view name, float low, float high, float& field) {
    // A readable number outside the range is pulled to the nearest limit without a note; without a
    // number the field keeps its default.
    if (const auto value = float_of(element, name)) field = std::clamp(*value, low, high);
  }

  static void set_flag(const XmlElement& element, std::string_view name, bool& field) {
    if (const auto flag = flag_attr(element.attributes, name)) field = *flag;
  }

  void set_gain(const XmlElement& element, float& gain) {
    // Clamped while still in decibels, so 20 dB is taken as 12 dB and stored as about 3.98.
    if (const auto db = float_of(element, "dblevel")) gain = gain_of_db(std::clamp(*db, -60.0f, 12.0f));
  }

  // A pad's x and y, written only when both are usable.
  void set_pad(const XmlElement& element, std::string_view x_name, std::string_view y_name, Xy& pad) {
    // Both are read before either is tested, so that a too large x does not hide the note for a
    // too large y.
    const auto x = float_of(element, x_name);
    const auto y = float_of(element, y_name);
    if (x && y) pad = Xy{std::clamp(*x, -1.0f, 1.0f), std::clamp(*y, -1.0f, 1.0f)};
  }

  void note_eq(std::optional<float> value) {
    // The flag is only ever set, so one active EQ anywhere is enough for the single note at the
    // end.
    if (value && *value > 0.0f) eq_seen_ = true;
  }

  void read_bus(const XmlElement& element, Bus& bus) {
    set_flag(element, "mute", bus.mute);
    set_gain(element, bus.gain);
    note_eq(float_of(element, "EQon"));  // the bus EQ itself is not taken over
  }

  void read_gate(const XmlElement& element, Gate& gate) {
    set_clamped(element, "thresin", -90.0f, 0.0f, gate.threshold_db);
    set_clamped(element, "attack", 0.1f, 500.0f, gate.attack_ms);
    set_clamped(element, "release", 1.0f, 5000.0f, gate.release_ms);
  }

  void read_comp(const XmlElement& element, Comp& comp) {
    set_clamped(element, "threshold", -60.0f, 0.0f, comp.threshold_db);
    set_clamped(element, "comprate", 1.0f, 20.0f, comp.ratio);
    set_clamped(element, "attack", 0.1f, 500.0f, comp.attack_ms);
    set_clamped(element, "release", 1.0f, 5000.0f, comp.release_ms);
    set_clamped(element, "gainout", -24.0f, 24.0f, comp.makeup_db);
  }

  void read_strip(const XmlElement& element, Strip& strip) {
    set_flag(element, "mute", strip.mute);
    set_flag(element, "solo", strip.solo);
    set_gain(element, strip.gain);
    // With 3 outputs, slots 0 to 2 and the virtual slots 5 to 7 are read, while 3 and 4 keep their
    // default routes.
    for (std::size_t bus = 0; bus < BUS_COUNT; ++bus) {
      // A hardware bus beyond Voicemeeter's own outputs is not read.
      if (bus < HARDWARE_SLOTS && bus >= output_count_) continue;
      set_flag(element, route_attribute(bus), strip.routes[bus]);
    }
    // These switches are read as numbers: above zero is on, zero or below is off, and without a
    // usable number the default stays.
    if (const auto on = float_of(element, "prg_c")) strip.comp.enabled = *on > 0.0f;
    if (const auto on = float_of(element, "prg_g")) strip.gate.enabled = *on > 0.0f;
    set_pad(element, "Panel3Dx", "Panel3Dy", strip.position);
    set_pad(element, "ColorPanelx", "ColorPanely", strip.color);
    auto eq = float_of(element, "EQon");
    // Karaoke is consulted only when EQon yields no number; an EQon of 0 settles the matter.
    if (!eq) eq = float_of(element, "karaoke");
    note_eq(eq);
  }

  void mark_desktop_and_apps() {
    Meta& desktop = preset_.strip_meta[desktop_strip()];
    // The kind does more than label the strip: strip_taken treats a strip with a kind as in use,
    // and the kind is part of the text that meta_color searches.
    desktop.kind = "desktop";
    if (desktop.name.empty()) desktop.name = "Desktop audio";
    Meta& apps = preset_.bus_meta[apps_bus()];
    apps.kind = "apps";
    if (apps.name.empty()) apps.name = "To apps";
  }

  void note_cables() {
    for (const auto& device : preset_.inputs) {
      // Lower-casing first lets "CABLE Output" match too. This searches the names matched on this
      // PC, so devices that were not found produce no cable note.
      if (device && lower_case(*device).find("cable") != std::string::npos) {
        notes_.push_back(fmt::format(
            "\"{}\" is a virtual cable an app plays into. Auravindle can give that app its own cable instead: add it "
            "as an App input.",
            *device));
      }
    }
  }

  void set_colours() {
    for (std::size_t i = 0; i < STRIP_COUNT; ++i) {
      Meta& meta = preset_.strip_meta[i];
      meta.color = meta_color(meta.name, preset_.inputs[i].value_or(""), meta.kind);
    }
    for (std::size_t i = 0; i < BUS_COUNT; ++i) {
      Meta& meta = preset_.bus_meta[i];
      meta.color = meta_color(meta.name, preset_.outputs[i].value_or(""), meta.kind);
    }
  }

  // The fields that incoming and outgoing streams have in common, gathered once before the two
  // paths part.
  struct StreamFields {
    std::string name;     // at most 16 characters, untrimmed
    std::string address;  // trimmed
    std::uint16_t port = VBAN_DEFAULT_PORT;
    bool active = false;
  };

  void read_streams(std::string_view section) {
    // The network switch is looked up once, when the lambda is created, by a separate scan of the
    // section. The "VBAN" element therefore need not come before the streams.
    for_each_element(section, [&, network_on = network_switch(section)](const XmlElement& element) {
      const bool out = element.name == "VBANStreamOut";
      if (!out && element.name != "VBANStreamIn") return;
      const auto& attributes = element.attributes;
      StreamFields stream;
      stream.name = first_characters(attr_value(attributes, "name").value_or(""), STREAM_NAME_CHARACTERS);
      stream.address = trim_white_space(attr_value(attributes, "ip").value_or(""));
      // A port that is missing or does not fit 16 bits falls back to the default, so the cast
      // loses nothing.
      stream.port = static_cast<std::uint16_t>(uint_of(element, "port", UintWidth::Bits16).value_or(VBAN_DEFAULT_PORT));
      // A stream counts as active only if both the network switch and its own status are on.
      stream.active = network_on && flag_attr(attributes, "status").value_or(false);
      if (out) {
        read_stream_out(element, std::move(stream));
      } else {
        read_stream_in(attributes, std::move(stream));
      }
    });
  }

  // The network is on when the first "VBAN" element's status is "1"; later ones do not count.
  static bool network_switch(std::string_view section) {
    XmlScanner scanner(section);
    while (const XmlElement* element = scanner.next()) {
      if (element->name == "VBAN") return flag_attr(element->attributes, "status").value_or(false);
    }
    return false;
  }

  void read_stream_out(const XmlElement& element, StreamFields stream) {
    const auto& attributes = element.attributes;
    // "bus" counts from 0.
    const auto bus = slot_of(checked_sum(uint_attr(attributes, "bus", UintWidth::Bits64), 1), output_count_);
    // An outgoing stream needs a bus to take sound from and a real destination; otherwise it is
    // left out without a note.
    if (!bus || stream.address.empty() || stream.address == "0.0.0.0") return;
    VbanOut out;
    out.bus = *bus;
    out.to = fmt::format("{}:{}", stream.address, stream.port);
    out.name = stream.name.empty() ? "Stream1" : std::move(stream.name);
    out.format = stream_format(attributes).value_or(Format::Float32);
    out.channels = stream_channels(uint_of(element, "ch", UintWidth::Bits64));
    out.strip = std::nullopt;
    out.enabled = stream.active;
    preset_.vban_out.push_back(std::move(out));
  }

  // A strip is in use if it has a device, a kind such as "desktop", or an incoming stream placed
  // earlier, even one that is turned off.
  bool strip_taken(std::size_t slot) const {
    return preset_.inputs[slot] || !preset_.strip_meta[slot].kind.empty() || stream_on_strip_[slot];
  }

  void read_stream_in(const std::vector<XmlAttribute>& attributes, StreamFields stream) {
    // "in" counts from 0.
    const auto requested = slot_of(checked_sum(uint_attr(attributes, "in", UintWidth::Bits64), 1), input_count_);
    // A stream with neither an address nor an active state is treated as an unused entry. Having
    // either one is enough to keep it.
    if (!requested || (stream.address.empty() && !stream.active)) return;
    std::size_t slot = *requested;
    if (strip_taken(slot)) {
      std::optional<std::size_t> free;
      // Searches from the highest strip down. The decrement inside the condition lets the unsigned
      // counter reach strip 0 and stop there without wrapping.
      for (std::size_t candidate = STRIP_COUNT; candidate-- > 0;) {
        if (!strip_taken(candidate)) {
          free = candidate;
          break;
        }
      }
      if (free) {
        // The settings read for the requested strip go along, so the stream keeps its gain, routes
        // and effects in the new place. The old strip keeps them as well.
        preset_.graph.strips[*free] = preset_.graph.strips[slot];
        preset_.strip_meta[*free].name = stream.name;
        notes_.push_back(fmt::format("Stream \"{}\" moved to In {} because In {} already has an input.", stream.name,
                                     *free + 1, slot + 1));
        // Changed only after the note is built, which needs both positions; the note counts strips
        // from 1, the code from 0.
        slot = *free;
      } else {
        notes_.push_back(fmt::format(
            "Stream \"{}\" is kept turned off on In {}: every input is in use. Turn it on there to use it instead.",
            stream.name, slot + 1));
        // The stream stays on the strip it asked for, next to the input already there, and so must
        // not start by itself.
        stream.active = false;
      }
    }
    VbanIn in;
    in.strip = slot;
    in.port = stream.port;
    in.name = std::move(stream.name);
    in.from = std::move(stream.address);
    in.jitter_ms = STREAM_JITTER_MS;
    in.enabled = stream.active;
    // Reserves the strip for the streams still to come, whether or not this one is enabled.
    stream_on_strip_[slot] = true;
    preset_.vban_in.push_back(std::move(in));
  }

  // Gives strips and buses that have neither a name nor a device the name of their stream. Where
  // several streams share a bus, the first with a name wins, since the name is then no longer
  // empty. An incoming stream must be enabled for this; an outgoing one need not be.
  void name_after_streams() {
    for (const VbanIn& in : preset_.vban_in) {
      Meta& meta = preset_.strip_meta[in.strip];
      if (in.enabled && meta.name.empty() && !preset_.inputs[in.strip] && !in.name.empty()) meta.name = in.name;
    }
    for (const VbanOut& out : preset_.vban_out) {
      Meta& meta = preset_.bus_meta[out.bus];
      if (meta.name.empty() && !preset_.outputs[out.bus] && !out.name.empty()) meta.name = out.name;
    }
  }

  const std::vector<std::string>& input_names_;
  const std::vector<std::string>& output_names_;
  // Device elements found in the file. These may exceed the five hardware slots; map_slot deals
  // with the surplus.
  std::uint64_t input_count_ = 0;
  std::uint64_t output_count_ = 0;
  bool eq_seen_ = false;
  std::size_t too_large_numbers_ = 0;
  std::array<bool, STRIP_COUNT> stream_on_strip_{};  // an incoming stream already plays there
  Preset preset_;
  std::vector<std::string> notes_;
};

}  // namespace

// Turns a channel number counted from 1 into a slot counted from 0, with hardware channels first
// and three virtual ones after them. With a count of 3, channel 3 is slot 2, channels 4 to 6 are
// slots 5 to 7, and channel 7 has none.
std::optional<std::size_t> map_slot(std::uint64_t n, std::uint64_t count) {
  if (n == 0) return std::nullopt;
  // With more than five hardware devices, the sixth onward has no slot; it must not fall through
  // into the virtual ones.
  if (n <= count) return n <= HARDWARE_SLOTS ? std::optional<std::size_t>(n - 1) : std::nullopt;
  // Written as a difference so that no channel number can wrap around.
  if (n - count <= 3) return static_cast<std::size_t>(n - count + 4);
  return std::nullopt;
}

std::string meta_color(std::string_view name, std::string_view device, std::string_view kind) {
  // The spaces keep a keyword from matching across two fields. Matching is by substring, so
  // "Microphone" contains "mic".
  const std::string text = lower_case(fmt::format("{} {} {}", name, device, kind));
  // The guard matters for the unused keyword places: an empty word is found in every text and
  // would make the first group with a gap win.
  const auto contains = [&](std::string_view word) { return !word.empty() && text.find(word) != std::string::npos; };
  for (std::size_t group = 0; group < std::size(COLOR_KEYWORDS); ++group) {
    // A bus of kind "apps" named "Voice" skips the microphone colour and reaches the "apps" group
    // instead.
    if (group == 0 && contains("apps")) continue;
    const ColorGroup& colors = COLOR_KEYWORDS[group];
    if (std::any_of(colors.keywords.begin(), colors.keywords.end(), contains)) return std::string(colors.color);
  }
  // Without any keyword the colour stays empty.
  return {};
}

Result<VoicemeeterConversion> convert_voicemeeter(std::string_view xml, const std::vector<std::string>& input_names,
                                                  const std::vector<std::string>& output_names) {
  // A new Converter for each call, so nothing carries over from one file to the next.
  return Converter(input_names, output_names).run(xml);
}

}  // namespace vindle_core
