// This machine's own addresses, read without sending anything anywhere
// outside the loopback network.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/network_addresses.h"

using namespace corvanta;

TEST(NetworkAddresses, outgoing_address_towards_a_target)
{
    EXPECT_EQ(platform::outgoing_ipv4_address("127.0.0.1", 80), "127.0.0.1");
    EXPECT_EQ(platform::outgoing_ipv4_address("127.1.2.3", 9), "127.0.0.1");
    for (const char* bad : {"", "localhost", "256.1.1.1", "::1"})
        EXPECT_FALSE(platform::outgoing_ipv4_address(bad, 80)) << bad;
}

TEST(NetworkAddresses, interface_addresses_include_loopback)
{
    const auto addresses = platform::interface_addresses();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    for (const auto& address : addresses)
        EXPECT_EQ(address.find('%'), std::string::npos) << address; // no zone
}
