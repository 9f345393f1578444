// Which program holds a local UDP port, as the system tells it.
#pragma once

#include <cstdint>
#include <string>

// "name (pid N)" for the first process found with a socket bound to `port`
// (IPv4 or IPv6), or empty when none is found or we may not look (another
// user's descriptors are hidden from us unless we are root).
std::string udp_port_owner(std::uint16_t port);
