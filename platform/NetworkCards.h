#pragma once
// The host's network cards and their factory-set hardware addresses.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Names of the network interfaces other than loopback, in interface index order.
std::vector<std::string> ListNetworkCards();

// The permanent (factory) hardware address of an interface as the driver reports it (ethtool),
// 6 bytes. false when the driver reports none: virtual links (veth, dummy, bridges) have none.
bool ReadPermanentHardwareAddress(const std::string& interfaceName, std::uint8_t (&address)[6]);

} // namespace platform
