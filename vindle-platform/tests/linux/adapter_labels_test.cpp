// The adapter names read from a sysfs network folder of the test's own, without NetworkManager.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "linux/adapter_labels.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using vindle::NetAdapter;
using vindle::linux_platform::kernel_facts;
using vindle::linux_platform::label_adapters;
using vindle_test::TempFolder;

// The type is kept as text so that a test can write contents that are no number, as odd0 does.
struct FakeInterface {
  std::string name;
  std::string type;
  std::string uevent;
  bool device = false;
  bool wireless = false;
};

// /sys/class/net as the kernel lays it out, for the interfaces given.
void make_interfaces(const fs::path& root, const std::vector<FakeInterface>& interfaces) {
  for (const FakeInterface& interface : interfaces) {
    const fs::path folder = root / interface.name;
    fs::create_directories(folder);
    std::ofstream(folder / "type") << interface.type << "\n";
    std::ofstream(folder / "uevent") << interface.uevent;
    if (interface.device) {
      // The card goes beside root, and the interface folder only links to it. An interface with
      // device set therefore needs a root below the test's temporary folder, or its card would be
      // created outside that folder.
      const fs::path card = root.parent_path() / "devices" / interface.name;
      fs::create_directories(card);
      fs::create_directory_symlink(card, folder / "device");
    }
    if (interface.wireless) fs::create_directory(folder / "wireless");
  }
}

class KernelInterfaces : public testing::Test {
 protected:
  void SetUp() override {
    // Each entry differs in a way the tests rely on. The phone has DEVTYPE on its last uevent line
    // where others have it first, so the reader may not count on line order; enp3s0 and tun0 have
    // no DEVTYPE at all.
    make_interfaces(root_, {
        {"wlp2s0", "1", "DEVTYPE=wlan\nINTERFACE=wlp2s0\nIFINDEX=3\n", true, true},
        {"enp3s0", "1", "INTERFACE=enp3s0\nIFINDEX=2\n", true, false},
        {"docker0", "1", "DEVTYPE=bridge\nINTERFACE=docker0\nIFINDEX=4\n", false, false},
        {"tun0", "65534", "INTERFACE=tun0\nIFINDEX=5\n", false, false},
        {"phone", "1", "INTERFACE=phone\nIFINDEX=6\nDEVTYPE=wwan\n", true, false},
        {"odd0", "not a number", "", false, false},
    });
  }

  TempFolder folder_;
  // folder_ must stay declared above root_, whose initializer reads its path. The extra "net"
  // level leaves room for folders beside the interfaces that are still inside the temporary one.
  fs::path root_ = fs::path(folder_.path()) / "net";
};

TEST_F(KernelInterfaces, FactsAreReadFromTheInterfaceFolder) {
  const auto wifi = kernel_facts(root_, "wlp2s0");
  EXPECT_TRUE(wifi.wireless);
  EXPECT_EQ(wifi.hardware_type, 1u);
  EXPECT_EQ(wifi.devtype, "wlan");
  EXPECT_TRUE(wifi.hardware);
  const auto tunnel = kernel_facts(root_, "tun0");
  EXPECT_FALSE(tunnel.wireless);
  EXPECT_EQ(tunnel.hardware_type, 65534u);
  EXPECT_EQ(tunnel.devtype, "");
  EXPECT_FALSE(tunnel.hardware);
  EXPECT_EQ(kernel_facts(root_, "phone").devtype, "wwan");
  // A type file that does not parse gives no value at all, not 0, so it stays distinct from a type
  // that was read.
  EXPECT_EQ(kernel_facts(root_, "odd0").hardware_type, std::nullopt);
}

TEST_F(KernelInterfaces, NamesOutsideTheFolderAreNotLookedUp) {
  // A folder beside the interfaces that looks like a wireless card.
  make_interfaces(folder_.path(), {{"outside", "1", "DEVTYPE=wlan\n", false, true}});
  // From root_, "../outside" reaches the folder just made, ".." the temporary folder, and "." and
  // "" root_ itself, so each would lead to an existing folder if simply appended. missing0 is a
  // plain name with no folder. The name comes back as given in every case, while the facts stay
  // empty.
  for (const char* name : {"../outside", "..", ".", "", "missing0"}) {
    const auto facts = kernel_facts(root_, name);
    EXPECT_EQ(facts.name, name);
    EXPECT_FALSE(facts.wireless) << name;
    EXPECT_FALSE(facts.hardware_type) << name;
    EXPECT_EQ(facts.devtype, "") << name;
    EXPECT_FALSE(facts.hardware) << name;
  }
}

TEST_F(KernelInterfaces, WithoutNetworkManagerTheKindNamesTheAdapter) {
  // enp3s0 appears twice because an interface can have several addresses, and each entry must be
  // labelled. gone0 has no folder and docker0 is a bridge, so both keep their bare names.
  std::vector<NetAdapter> adapters{{"wlp2s0", "192.168.1.20", std::nullopt},
                                   {"enp3s0", "10.0.0.5", vindle_io::IpAddress::unspecified_v4()},
                                   {"enp3s0", "10.0.1.5", std::nullopt},
                                   {"docker0", "172.17.0.1", std::nullopt},
                                   {"tun0", "10.8.0.2", std::nullopt},
                                   {"phone", "100.64.0.9", std::nullopt},
                                   {"gone0", "192.168.9.9", std::nullopt}};
  // The null connection means no manager can be asked, which leaves the folder under root_ and the
  // name itself as sources.
  label_adapters(adapters, nullptr, root_, std::chrono::milliseconds(300));
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Wi-Fi (wlp2s0)", "192.168.1.20"}, {"Ethernet (enp3s0)", "10.0.0.5"}, {"Ethernet (enp3s0)", "10.0.1.5"},
      {"docker0", "172.17.0.1"},          {"VPN (tun0)", "10.8.0.2"},         {"Mobile broadband (phone)", "100.64.0.9"},
      {"gone0", "192.168.9.9"}};
  ASSERT_EQ(adapters.size(), expected.size());
  // Names and addresses are compared by position, so a labelling that reordered or merged entries
  // would fail here.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(adapters[i].name, expected[i].first);
    EXPECT_EQ(adapters[i].ip, expected[i].second);
  }
  // The scan's broadcast address stays with its adapter.
  EXPECT_EQ(adapters[1].broadcast, vindle_io::IpAddress::unspecified_v4());
  // This entry has the same interface name as the one before but came without a broadcast address,
  // so copying by name would show up.
  EXPECT_FALSE(adapters[2].broadcast);
}

}  // namespace
