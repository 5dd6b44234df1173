// Listing and finding devices through the host seam, the configuration the engine can open,
// and the sentences that explain a skipped device.

#include <gtest/gtest.h>

#include "vindle_io/audio_host/test_host.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_io/devices.hpp"

using namespace vindle_io;

namespace {

// Makes a test device with the given identity; a missing name stands for a device whose name
// cannot be read.
TestDevice device(Direction direction, std::string id, std::optional<std::string> name) {
  TestDevice d;
  d.direction = direction;
  d.id = std::move(id);
  d.name = std::move(name);
  return d;
}

// Gives each test its own host with the same six devices. The order they are added in matters: the
// tests expect lists in that order, and the two capture devices called "Microphone" show which one
// a lookup by name returns.
class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.add_device(device(Direction::Playback, "spk", "Speakers"));
    host.add_device(device(Direction::Capture, "mic", "Microphone"));
    host.add_device(device(Direction::Capture, "broken", std::nullopt));  // name query fails
    host.add_device(device(Direction::Playback, "cable-out", "Speakers (Loop Cable)"));
    host.add_device(device(Direction::Capture, "cable-in", "Microphone (Loop Cable)"));
    host.add_device(device(Direction::Capture, "mic-2", "Microphone"));  // same name, later
  }
  TestHost host;
};

}  // namespace

// The unreadable device is left out without failing the listing, while the repeated "Microphone"
// stays in twice: names are not merged.
TEST_F(DeviceListTest, ListsEachDirectionInOrderWithoutUnreadableNames) {
  auto lists = list_devices(host);
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(lists.value().inputs, (std::vector<std::string>{"Microphone", "Microphone (Loop Cable)", "Microphone"}));
  EXPECT_EQ(lists.value().outputs, (std::vector<std::string>{"Speakers", "Speakers (Loop Cable)"}));
}

// A monitor refers to its output by id, but the resulting pair holds display names: "spk" becomes
// "Speakers". Monitors are capture devices too, so the readable ones also appear among the inputs,
// even the orphan that pairs with nothing.
TEST_F(DeviceListTest, EachMonitorIsPairedWithTheOutputItRecords) {
  TestDevice monitor = device(Direction::Capture, "spk.monitor", "Monitor of Speakers");
  monitor.monitor_of = "spk";
  host.add_device(monitor);
  // One of a device that is gone, and an unreadable one, pair with nothing.
  TestDevice orphan = device(Direction::Capture, "gone.monitor", "Monitor of Gone");
  orphan.monitor_of = "gone";
  host.add_device(orphan);
  TestDevice unnamed = device(Direction::Capture, "cable-out.monitor", std::nullopt);
  unnamed.monitor_of = "cable-out";
  host.add_device(unnamed);
  auto lists = list_devices(host);
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(lists.value().monitors, (std::vector<DevicePair>{{"Speakers", "Speakers", "Monitor of Speakers"}}));
  std::string json;
  vindle_core::write_json(json, lists.value());
  // The raw strings need the extra delimiter j because the text itself contains a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(json,
            R"j({"inputs":["Microphone","Microphone (Loop Cable)","Microphone",)j"
            R"j("Monitor of Speakers","Monitor of Gone"],)j"
            R"j("outputs":["Speakers","Speakers (Loop Cable)"],)j"
            R"j("monitors":[{"name":"Speakers","playback":"Speakers","capture":"Monitor of Speakers"}]})j");
}

// A failed enumeration must reach the caller with the host's own words. For a lookup this keeps a
// dead sound server apart from a device that is merely absent, which would read "no such device".
TEST_F(DeviceListTest, EnumerationFailurePassesTheHostsText) {
  host.fail_enumeration("sound server gone");
  auto lists = list_devices(host);
  ASSERT_FALSE(lists);
  EXPECT_EQ(lists.error(), "sound server gone");
  auto found = find_device(host, Direction::Capture, "Microphone");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "sound server gone");
}

TEST_F(DeviceListTest, FindsTheFirstExactNameOfTheDirection) {
  auto found = find_device(host, Direction::Capture, "Microphone");
  ASSERT_TRUE(found);
  // Both "mic" and "mic-2" carry this name; the one added first wins.
  EXPECT_EQ(found.value().id, "mic");
  // Neither letter case nor outer spaces are forgiven, and an empty name matches nothing.
  const char* misses[] = {"microphone", "Microphone ", " Microphone", "Speakers (Loop Cable) ", ""};
  for (const char* name : misses) {
    auto missing = find_device(host, Direction::Capture, name);
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error(), std::string("no such device: ") + name);
  }
  // Names are looked up in their own direction only.
  EXPECT_FALSE(find_device(host, Direction::Capture, "Speakers"));
  EXPECT_EQ(find_device(host, Direction::Playback, "Speakers").value().id, "spk");
}

// Guards against a remembered list: a removed device is gone at the next call, and a new one shows
// up at the end.
TEST_F(DeviceListTest, EveryCallSeesTheDevicesAsTheyAreNow) {
  host.remove_device("spk");
  EXPECT_FALSE(find_device(host, Direction::Playback, "Speakers"));
  host.add_device(device(Direction::Playback, "usb", "USB Headset"));
  EXPECT_EQ(list_devices(host).value().outputs, (std::vector<std::string>{"Speakers (Loop Cable)", "USB Headset"}));
}

// Each case holds either a configuration or a failed query, and the failure's text must come
// through unchanged.
TEST(UsableStreamConfig, OnlyFloat32WithChannelsAndARate) {
  struct Case {
    vindle_core::Result<StreamConfig> config;
    const char* error;  // null: usable
  };
  const Case cases[] = {
      {StreamConfig{2, 48000, "F32"}, nullptr},
      {StreamConfig{1, 8000, "F32"}, nullptr},
      {StreamConfig{2, 48000, "I16"}, "device format I16 unsupported (need F32)"},
      {StreamConfig{2, 48000, "DsdU8"}, "device format DsdU8 unsupported (need F32)"},
      {StreamConfig{0, 48000, "F32"}, "device reports 0 channels"},
      {StreamConfig{2, 0, "F32"}, "device reports a rate of 0 Hz"},
      {vindle_core::fail("config query failed"), "config query failed"},
  };
  for (const Case& c : cases) {
    HostDevice d;
    d.config = c.config;
    auto usable = usable_stream_config(d);
    if (c.error) {
      ASSERT_FALSE(usable) << c.error;
      EXPECT_EQ(usable.error(), c.error);
    } else {
      ASSERT_TRUE(usable) << usable.error();
      // A usable configuration is handed back as it was, without adjusting channels or rate.
      EXPECT_EQ(usable.value(), c.config.value());
    }
  }
}

// Several texts match more than one rule, which fixes the order: "in use" is tested before "not
// found", and "not found" before the unplugged codes. An error that matches no rule becomes the
// reason itself.
TEST(DeviceSkipReason, ExplainsKnownErrorsInOrder) {
  const std::string in_use =
      "another app is using it in exclusive mode (VoiceMeeter or an ASIO/WASAPI-exclusive app). Close that app or "
      "pick another device";
  // The decimal and hexadecimal codes are the same 32 bits: 0x8889000A read as a signed number is
  // -2004287478, and 0x88890004 is -2004287484. "In use" matches in any letter case, unlike the
  // "no device" spellings.
  const std::pair<const char*, std::string> cases[] = {
      {"Error -2004287478 opening", in_use},
      {"HRESULT 0x8889000A", in_use},
      {"Device IN USE right now", in_use},
      {"in use and not found", in_use},
      {"device not found", "it is not connected"},
      {"there is no device", "it is not connected"},
      {"No device here", "it is not connected"},
      {"NO DEVICE", "NO DEVICE"},  // only the three exact spellings
      {"not found, 88890004", "it is not connected"},
      {"status -2004287484", "it was unplugged or disabled"},
      {"0x88890004", "it was unplugged or disabled"},
      {"0x8889000a", "0x8889000a"},  // the hexadecimal form is upper case
      {"something else broke", "something else broke"},
  };
  for (const auto& [error, reason] : cases) {
    // The full stop is added here, so the reasons in the table end without one.
    EXPECT_EQ(device_skip_reason("USB Mic", error), "USB Mic was skipped: " + reason + ".") << error;
  }
  // A missing device shows its name twice.
  EXPECT_EQ(device_skip_reason("Gone", "no such device: Gone"), "Gone was skipped: no such device: Gone.");
}
