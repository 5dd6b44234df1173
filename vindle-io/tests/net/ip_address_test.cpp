// Address texts: parse_ip with its sentence, socket addresses as written, and their texts.

#include <gtest/gtest.h>

#include "vindle_core/preset.hpp"
#include "vindle_io/net/ip_address.hpp"
#include "vindle_io/net/vban_receiver.hpp"

using namespace vindle_io;

TEST(ParseIp, ReadsTrimmedAddressesAndBlankAsEveryAdapter) {
  struct Case {
    const char* text;
    const char* address;
  };
  const Case cases[] = {
      {"", "0.0.0.0"},
      {"  ", "0.0.0.0"},
      {"\t\n", "0.0.0.0"},
      {"192.168.1.20", "192.168.1.20"},
      {" 10.0.0.1\r\n", "10.0.0.1"},
      {"\xC2\xA0" "10.0.0.2" "\xE3\x80\x80", "10.0.0.2"},  // no-break and ideographic spaces
      {"fe80::1", "fe80::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
  };
  for (const Case& c : cases) {
    auto ip = parse_ip(c.text);
    ASSERT_TRUE(ip.ok()) << c.text << ": " << ip.error();
    EXPECT_EQ(to_string(ip.value()), c.address);
  }
  EXPECT_TRUE(parse_ip("").value().is_v4());
}

// The sentences are compared whole, so their wording is fixed here. The address in them is quoted
// after trimming: " localhost " is reported as localhost.
TEST(ParseIp, RefusesWhatIsNotAnAddressWithTheTrimmedText) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"192.168.1.20:80", "network adapter address 192.168.1.20:80 is not an IP: invalid IP address syntax"},
      {" localhost ", "network adapter address localhost is not an IP: invalid IP address syntax"},
      {"192.168.1", "network adapter address 192.168.1 is not an IP: invalid IP address syntax"},
      {"256.1.1.1", "network adapter address 256.1.1.1 is not an IP: invalid IP address syntax"},
      {"fe80::1%eth0", "network adapter address fe80::1%eth0 is not an IP: invalid IP address syntax"},
      {"[::1]", "network adapter address [::1] is not an IP: invalid IP address syntax"},
      {"1.2.3.4 5", "network adapter address 1.2.3.4 5 is not an IP: invalid IP address syntax"},
  };
  for (const Case& c : cases) {
    auto ip = parse_ip(c.text);
    ASSERT_FALSE(ip.ok()) << c.text;
    EXPECT_EQ(ip.error(), c.error);
  }
}

TEST(ParseSocketAddress, TakesTheTextExactlyAsWritten) {
  struct Case {
    const char* text;
    const char* address;  // null: refused
  };
  // Leading zeros in a port are accepted and dropped, so 065535 reads as 65535, while 65536 no
  // longer fits 16 bits. Brackets are required around IPv6 and refused around IPv4.
  const Case cases[] = {
      {"127.0.0.1:6980", "127.0.0.1:6980"},
      {"[::1]:6980", "[::1]:6980"},
      {"[fe80::1]:0", "[fe80::1]:0"},
      {"10.0.0.1:065535", "10.0.0.1:65535"},
      {"127.0.0.1:6980 ", nullptr},
      {" 127.0.0.1:6980", nullptr},
      {"localhost:6980", nullptr},
      {"127.0.0.1", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:-1", nullptr},
      {"::1:6980", nullptr},
      {"[::1]6980", nullptr},
      {"[1.2.3.4]:80", nullptr},
      {"[::1]:", nullptr},
  };
  for (const Case& c : cases) {
    auto address = parse_socket_address(c.text);
    if (c.address) {
      ASSERT_TRUE(address.ok()) << c.text;
      EXPECT_EQ(to_string(address.value()), c.address);
    } else {
      ASSERT_FALSE(address.ok()) << c.text;
      EXPECT_EQ(address.error(), "invalid socket address syntax");
    }
  }
}

TEST(VbanInSenderFilter, BlankMeansAnySenderAndGarbageSkipsTheStream) {
  vindle_core::VbanIn entry;
  entry.name = "Mic";
  entry.from = "  ";
  // Two layers: the outer result says the entry is usable, the inner optional is empty when no
  // sender is demanded.
  EXPECT_FALSE(vban_in_sender_filter(entry).value().has_value());
  entry.from = " 192.168.1.20 ";
  EXPECT_EQ(to_string(*vban_in_sender_filter(entry).value()), "192.168.1.20");
  entry.from = " my-pc ";
  EXPECT_EQ(vban_in_sender_filter(entry).error(), "Incoming stream Mic skipped: bad sender IP my-pc");
}
