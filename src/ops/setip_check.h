// Checks of the settings a device is about to be given.
//
// Some new addresses would leave the device unreachable for good (it would
// answer nobody, or everybody): those are refused. Others only look wrong
// from here and produce hints that never block the change: the user may know
// better (a router the computer cannot see, a device being moved on purpose).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/device.h"
#include "platform/addr_table.h"

// Why `new_ip` (network order) cannot be a device's own address, in words
// for a user ("255.255.255.255 is the broadcast address, not a device's
// address"); empty when it can. Refused: 0.0.0.0/8, 127.0.0.0/8 (loopback),
// 224.0.0.0/4 (multicast), 240.0.0.0/4 (reserved) and 255.255.255.255.
std::string setip_address_problem(std::uint32_t new_ip);

// Whether `mask` (network order) is a subnet mask: a run of one bits, then
// zero bits only (0.0.0.0 and 255.255.255.255 included).
bool is_subnet_mask(std::uint32_t mask);

struct setip_plan {
    std::uint32_t new_ip = 0;   // host order
    std::uint32_t subnet = 0;   // host order
    std::uint32_t gateway = 0;  // host order
    const ::device* device = nullptr;   // the device being changed, if known
    std::span<const ::device> listed;   // every device found (the whole registry)
    std::vector<ipv4_addr_row> local;        // this computer's addresses; empty: unknown
};

// One sentence per problem, in UTF-8 that steers no text; empty when there
// is none: a gateway outside the new subnet, an address that another listed
// device already has, an address outside every subnet of this computer.
std::vector<std::string> setip_hints(const setip_plan& plan);
