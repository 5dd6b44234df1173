// Names the user picks devices by: unique among a direction's devices, and kept by each device
// for as long as it stays.

#include <gtest/gtest.h>

#include "vindle_io/device_names.hpp"

using namespace vindle_io;

namespace {

using Names = std::vector<std::optional<std::string>>;

}  // namespace

TEST(DeviceNames, AlikeDescriptionsAreNumberedInTheServersOrder) {
  DeviceNames names;
  EXPECT_EQ(names.name(Direction::Playback, {{"usb_a", "USB Audio"}, {"speakers", "Speakers"}, {"usb_b", "USB Audio"},
                                             {"usb_c", "USB Audio"}, {"odd", std::nullopt}}),
            (Names{"USB Audio", "Speakers", "USB Audio (2)", "USB Audio (3)", std::nullopt}));
  // The directions are apart: a source may be described as a sink is.
  EXPECT_EQ(names.name(Direction::Capture, {{"usb_a.monitor", "USB Audio"}}), (Names{"USB Audio"}));
}

TEST(DeviceNames, EachDeviceKeepsItsNameWhileItStays) {
  DeviceNames names;
  names.name(Direction::Playback, {{"usb_a", "USB Audio"}, {"usb_b", "USB Audio"}});
  // The first goes: the second stays "USB Audio (2)", so a session naming it still reaches it.
  EXPECT_EQ(names.name(Direction::Playback, {{"usb_b", "USB Audio"}}), (Names{"USB Audio (2)"}));
  // A newcomer takes the free plain name; one described like a given name gets a number.
  EXPECT_EQ(names.name(Direction::Playback,
                       {{"usb_c", "USB Audio"}, {"usb_b", "USB Audio"}, {"usb_d", "USB Audio (2)"}}),
            (Names{"USB Audio", "USB Audio (2)", "USB Audio (2) (2)"}));
  // Gone and back, a device is named afresh; a renamed one by its new description.
  names.name(Direction::Playback, {{"usb_c", "USB Audio"}});
  EXPECT_EQ(names.name(Direction::Playback, {{"usb_b", "USB Audio"}, {"usb_c", "USB Audio"}}),
            (Names{"USB Audio (2)", "USB Audio"}));
  EXPECT_EQ(names.name(Direction::Playback, {{"usb_b", "Desk"}, {"usb_c", "USB Audio"}}), (Names{"Desk", "USB Audio"}));
}

TEST(DeviceNames, ServerDevicesAreNamedByTheirIdsPerDirection) {
  // Through the process's memory, as the sound-server hosts name what they list.
  auto device = [](Direction direction, std::string id, std::string name) {
    HostDevice made;
    made.direction = direction;
    made.id = std::move(id);
    made.name = std::move(name);
    return made;
  };
  std::vector<HostDevice> devices{device(Direction::Playback, "test_names_a", "Twin Card"),
                                  device(Direction::Capture, "test_names_a.monitor", "Monitor of Twin Card"),
                                  device(Direction::Playback, "test_names_b", "Twin Card"),
                                  device(Direction::Capture, "test_names_b.monitor", "Monitor of Twin Card")};
  name_server_devices(devices);
  EXPECT_EQ(devices[0].name, "Twin Card");
  EXPECT_EQ(devices[1].name, "Monitor of Twin Card");
  EXPECT_EQ(devices[2].name, "Twin Card (2)");
  EXPECT_EQ(devices[3].name, "Monitor of Twin Card (2)");
  EXPECT_EQ(process_device_names().name(Direction::Playback, {{"test_names_a", "Twin Card"}, {"test_names_b", "Twin Card"}}),
            (Names{"Twin Card", "Twin Card (2)"}));
}
