// Reading another PC's link: accepted forms, each fault's text, and the private-network rule.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pcs/pc_link.hpp"

namespace {

using namespace vindle::pcs;

struct LinkCase {
  std::string link;
  std::string host;  // empty: a fault
  // Compared for accepted links alone; the rows for faults write 0 to fill the place.
  std::uint16_t port = 0;
  // The code when host is set; otherwise the part of the fault's text that follows the common
  // opening, which the test adds.
  std::string code_or_fault;
};

// Names each case in the test list by its link, not by its bytes: quoted and escaped, so that a
// link with line ends or odd white space still makes a name of one line.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << fmt::format("{:?}", c.link); }

class PcLinks : public testing::TestWithParam<LinkCase> {};

// An empty host sends the case down the fault branch, which returns early because a failed result
// has no host, port or code to compare.
TEST_P(PcLinks, ReadAsWritten) {
  const LinkCase& c = GetParam();
  const auto link = parse_pc_link(c.link);
  if (c.host.empty()) {
    ASSERT_FALSE(link) << c.link;
    EXPECT_EQ(link.error(), "not an Auravindle remote link: " + c.code_or_fault) << c.link;
    return;
  }
  ASSERT_TRUE(link) << c.link << ": " << link.error();
  EXPECT_EQ(link.value().host, c.host) << c.link;
  EXPECT_EQ(link.value().port, c.port) << c.link;
  EXPECT_EQ(link.value().code, c.code_or_fault) << c.link;
}

const std::string MISSING = "the ?t= code is missing";
const std::string DAMAGED = "the ?t= code is damaged";
// Covers more than letters: an empty port, a lone sign, a negative number and one above 65535 all
// give this text.
const std::string PORT = "the port is not a number";
// Also the answer for a host name that is malformed or has no accepted ending, and for port 0, not
// just for public addresses.
const std::string FOREIGN = "only PCs on your own network or Tailscale can be controlled";
const std::string PREFIX = "it must start with http://";

INSTANTIATE_TEST_SUITE_P(
    Forms, PcLinks,
    testing::Values(
        LinkCase{"http://192.168.1.20:8686/?t=abc123", "192.168.1.20", 8686, "abc123"},
        LinkCase{"http://192.168.1.20/?t=abc123", "192.168.1.20", 8686, "abc123"},
        LinkCase{"http://192.168.1.20:+8686/?t=abc", "192.168.1.20", 8686, "abc"},
        LinkCase{" \n\thttp://10.0.0.2:9/?t=Ab9\r\n \u3000", "10.0.0.2", 9, "Ab9"},
        LinkCase{"http://Studio.local:8686/?t=abc", "studio.local", 8686, "abc"},
        LinkCase{"http://my-pc.tail1234.ts.net?t=abc", "my-pc.tail1234.ts.net", 8686, "abc"},
        LinkCase{"http://10.0.0.2/?x=1&t=abc", "10.0.0.2", 8686, "abc"},
        LinkCase{"http://10.0.0.2/?t=abc&t=def", "10.0.0.2", 8686, "abc"},
        LinkCase{"http://10.0.0.2//?/?t=abc", "10.0.0.2", 8686, "abc"},
        LinkCase{"http://10.0.0.2/?t=" + std::string(128, 'Z'), "10.0.0.2", 8686, std::string(128, 'Z')},
        LinkCase{"http://100.64.0.1/?t=a", "100.64.0.1", 8686, "a"},
        LinkCase{"http://172.31.255.255/?t=a", "172.31.255.255", 8686, "a"},
        LinkCase{"http://169.254.1.1/?t=a", "169.254.1.1", 8686, "a"},
        LinkCase{"http://127.0.0.1:65535/?t=a", "127.0.0.1", 65535, "a"},
        LinkCase{"HTTP://10.0.0.2/?t=abc", "", 0, PREFIX},
        LinkCase{"https://10.0.0.2/?t=abc", "", 0, PREFIX},
        LinkCase{"10.0.0.2/?t=abc", "", 0, PREFIX},
        LinkCase{"http://10.0.0.2/remote?t=abc", "", 0, MISSING},
        LinkCase{"http://10.0.0.2/", "", 0, MISSING},
        LinkCase{"http://10.0.0.2/?t", "", 0, MISSING},
        LinkCase{"http://10.0.0.2/?t=", "", 0, DAMAGED},
        LinkCase{"http://10.0.0.2/?t=" + std::string(129, 'a'), "", 0, DAMAGED},
        LinkCase{"http://10.0.0.2/?t=ab-c", "", 0, DAMAGED},
        LinkCase{"http://10.0.0.2/?t=abc#top", "", 0, DAMAGED},
        LinkCase{"http://10.0.0.2:86a/?t=abc", "", 0, PORT},
        LinkCase{"http://10.0.0.2:/?t=abc", "", 0, PORT},
        LinkCase{"http://10.0.0.2:70000/?t=abc", "", 0, PORT},
        LinkCase{"http://10.0.0.2:+/?t=abc", "", 0, PORT},
        LinkCase{"http://10.0.0.2:-1/?t=abc", "", 0, PORT},
        LinkCase{"http://10.0.0.2:1:2/?t=abc", "", 0, PORT},
        LinkCase{"http://[fd00::1]:8686/?t=abc", "", 0, PORT},
        LinkCase{"http://10.0.0.2:0/?t=abc", "", 0, FOREIGN},
        LinkCase{"http://8.8.8.8/?t=a", "", 0, FOREIGN},
        LinkCase{"http://172.32.0.1/?t=a", "", 0, FOREIGN},
        LinkCase{"http://100.128.0.1/?t=a", "", 0, FOREIGN},
        LinkCase{"http://192.169.0.1/?t=a", "", 0, FOREIGN},
        LinkCase{"http://example.com/?t=a", "", 0, FOREIGN},
        LinkCase{"http://my_pc.local/?t=a", "", 0, FOREIGN},
        LinkCase{"http://local/?t=a", "", 0, FOREIGN},
        LinkCase{"http:///?t=a", "", 0, FOREIGN},
        LinkCase{"http://user@studio.local/?t=a", "", 0, FOREIGN}));

TEST(PrivateAddress, ResolvedAddressRows) {
  // The EXPECT inside guards the rows themselves: a mistyped literal is reported as such and does
  // not pass as a refused address.
  const auto address = [](const char* text) {
    vindle_io::IpAddress ip;
    EXPECT_TRUE(vindle_io::parse_ip_literal(text, ip)) << text;
    return ip;
  };
  for (const char* allowed : {"10.255.0.1", "100.127.255.255", "127.8.8.8", "172.16.0.1", "192.168.0.1", "::1",
                              "fc00::1", "fdff::2"}) {
    EXPECT_TRUE(private_address(address(allowed))) << allowed;
  }
  for (const char* refused : {"11.0.0.1", "100.63.255.255", "172.15.0.1", "192.167.0.1", "8.8.8.8", "::", "::2",
                              "fe80::1", "fe00::1", "2001:db8::1", "::ffff:10.0.0.1"}) {
    EXPECT_FALSE(private_address(address(refused))) << refused;
  }
}

}  // namespace
