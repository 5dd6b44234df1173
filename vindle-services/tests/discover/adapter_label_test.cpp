// The adapter list's names: the connection's name first, else the interface's kind beside its
// system name, else the system name alone.

#include <gtest/gtest.h>

#include "discover/adapter_label.hpp"

namespace {

using vindle::discover::adapter_label;
using vindle::discover::InterfaceFacts;

// The link-layer types given as hardware_type in the cases. This one alone does not make an
// interface Ethernet: bridges, VLANs and veth pairs carry it too.
constexpr unsigned ETHER = 1;
// A PPP link gets no kind beside its name.
constexpr unsigned PPP = 512;
// Without a more telling fact this reads as a VPN, but the wwan devtype comes first: mbim0 has
// this type and is mobile broadband.
constexpr unsigned NO_LINK_LAYER = 65534;
// Keeps an interface from being called Ethernet for a name that starts with "en".
constexpr unsigned INFINIBAND = 32;

// One interface and the label it must get. The first member is the text printed for the case, both
// in the test list and when the check fails.
struct LabelCase {
  const char* what;
  InterfaceFacts facts;
  const char* label;
};

// Names each case in the test list by what it shows, not by its bytes.
void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.what; }

// Each case runs as a test of its own, so one failure does not stop the others.
class AdapterLabel : public testing::TestWithParam<LabelCase> {};

TEST_P(AdapterLabel, FromTheInterfaceFacts) {
  EXPECT_EQ(adapter_label(GetParam().facts), GetParam().label) << GetParam().what;
}

// Facts not named in a case keep their defaults, so the cases show which source decides. A
// connection name beats everything. Then comes the manager's type: veth0 with type 1 is Ethernet,
// though veth1a2b with the same hardware type and no manager is shown bare. A manager type without
// a word of its own, such as 13, adds no kind. Next come the kernel's facts, where a devtype of
// bridge or vlan rules Ethernet out even for eth-br. The name alone decides when nothing else is
// known, as for eno1, and also makes a container's eth0 Ethernet without a device behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterLabel,
    testing::Values(
        LabelCase{"connection name wins", {.name = "wlp2s0", .connection = "Home", .manager_type = 2, .wireless = true}, "Home"},
        LabelCase{"connection name wins over an unknown kind", {.name = "br0", .connection = "Lab bridge", .devtype = "bridge"}, "Lab bridge"},
        LabelCase{"manager's Wi-Fi, not connected", {.name = "wlp2s0", .manager_type = 2}, "Wi-Fi (wlp2s0)"},
        LabelCase{"manager's Ethernet over a software interface", {.name = "veth0", .manager_type = 1, .hardware_type = ETHER}, "Ethernet (veth0)"},
        LabelCase{"manager's modem", {.name = "wwan0", .manager_type = 8}, "Mobile broadband (wwan0)"},
        LabelCase{"manager's Bluetooth", {.name = "bnep0", .manager_type = 5}, "Bluetooth (bnep0)"},
        LabelCase{"manager's WireGuard", {.name = "home", .manager_type = 29}, "VPN (home)"},
        LabelCase{"manager's bridge leaves the kernel's word", {.name = "br0", .manager_type = 13, .hardware_type = ETHER, .devtype = "bridge"}, "br0"},
        LabelCase{"kernel's wireless folder", {.name = "wlan0", .wireless = true, .hardware_type = ETHER, .hardware = true}, "Wi-Fi (wlan0)"},
        LabelCase{"kernel's wlan devtype, any name", {.name = "radio0", .hardware_type = ETHER, .devtype = "wlan", .hardware = true}, "Wi-Fi (radio0)"},
        LabelCase{"kernel's wwan devtype", {.name = "mbim0", .hardware_type = NO_LINK_LAYER, .devtype = "wwan", .hardware = true}, "Mobile broadband (mbim0)"},
        LabelCase{"kernel's bluetooth devtype", {.name = "pan0", .hardware_type = ETHER, .devtype = "bluetooth"}, "Bluetooth (pan0)"},
        LabelCase{"Ethernet card", {.name = "enp3s0", .hardware_type = ETHER, .hardware = true}, "Ethernet (enp3s0)"},
        LabelCase{"Ethernet card with any name", {.name = "lan", .hardware_type = ETHER, .hardware = true}, "Ethernet (lan)"},
        LabelCase{"container's eth0 has no device", {.name = "eth0", .hardware_type = ETHER}, "Ethernet (eth0)"},
        LabelCase{"bridge named like Ethernet", {.name = "eth-br", .hardware_type = ETHER, .devtype = "bridge"}, "eth-br"},
        LabelCase{"docker's bridge", {.name = "docker0", .hardware_type = ETHER, .devtype = "bridge"}, "docker0"},
        LabelCase{"VLAN on a card", {.name = "enp3s0.10", .hardware_type = ETHER, .devtype = "vlan"}, "enp3s0.10"},
        LabelCase{"software Ethernet", {.name = "veth1a2b", .hardware_type = ETHER}, "veth1a2b"},
        LabelCase{"tunnel without a link layer", {.name = "tailscale0", .hardware_type = NO_LINK_LAYER}, "VPN (tailscale0)"},
        LabelCase{"PPP link", {.name = "ppp0", .hardware_type = PPP}, "ppp0"},
        LabelCase{"InfiniBand named like Ethernet", {.name = "en-ib", .hardware_type = INFINIBAND, .hardware = true}, "en-ib"},
        LabelCase{"only the name: predictable Wi-Fi", {.name = "wlp0s20f3"}, "Wi-Fi (wlp0s20f3)"},
        LabelCase{"only the name: predictable Ethernet", {.name = "eno1"}, "Ethernet (eno1)"},
        LabelCase{"only the name: mobile", {.name = "wwan0"}, "Mobile broadband (wwan0)"},
        LabelCase{"only the name: WireGuard", {.name = "wg0"}, "VPN (wg0)"},
        LabelCase{"only the name: unknown", {.name = "ifb0"}, "ifb0"}));

}  // namespace
