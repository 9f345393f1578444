// Warnings about new address settings that would leave a device hard to
// reach. They never block the change: the user may know better (a router
// the computer cannot see, a device being moved on purpose).
#pragma once

#include <QStringList>

#include <cstdint>
#include <vector>

#include "platform/addr_table.h"

struct device_info;

struct setip_plan {
    std::uint32_t new_ip = 0;   // host order
    std::uint32_t subnet = 0;   // host order
    std::uint32_t gateway = 0;  // host order
    const device_info* device = nullptr;    // the device being changed, if known
    std::vector<const device_info*> listed;  // every device in the list
    std::vector<ipv4_addr_row> local;        // this computer's addresses; empty: unknown
};

// One sentence per problem; empty when there is none.
QStringList SetIPHints(const setip_plan& plan);
