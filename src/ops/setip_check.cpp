/*
 * Judges the address settings meant for a device from the values passed in alone. The two
 * single-value checks take network order and convert it first, while setip_hints compares
 * host-order fields directly, so a value moved from one to the other must be converted.
 */
#include "ops/setip_check.h"

#include "net/columns.h"
#include "net/ipv4.h"
#include "net/device_text.h"
#include "platform/socket.h"

namespace {

std::string dotted(std::uint32_t host_order) { return ipv4_text(host_to_net32(host_order)); }

}  // namespace

bool is_subnet_mask(std::uint32_t mask) {
    const std::uint32_t m = ipv4::from_net(mask).host();
    return (~m & (~m + 1)) == 0;
}

std::string setip_address_problem(std::uint32_t new_ip) {
    const std::uint32_t a = net_to_host32(new_ip);
    const std::string text = dotted(a);
    // Has to precede the 0xF test below, which would also match and call it merely reserved.
    if (a == 0xFFFFFFFFu) return text + " is the broadcast address, not a device's address";
    if ((a >> 24) == 0) return text + " names no host (0.0.0.0/8), not a device's address";
    if ((a >> 24) == 127) return text + " is a loopback address (127.0.0.0/8), not a device's address";
    if ((a >> 28) == 0xE) return text + " is a multicast address (224.0.0.0/4), not a device's address";
    if ((a >> 28) == 0xF) return text + " is a reserved address (240.0.0.0/4), not a device's address";
    return {};
}

std::vector<std::string> setip_hints(const setip_plan& p) {
    std::vector<std::string> hints;
    if (p.gateway != 0 && (p.gateway & p.subnet) != (p.new_ip & p.subnet))
        hints.push_back("The gateway " + dotted(p.gateway) + " is not in the subnet of " + dotted(p.new_ip) +
                        " with mask " + dotted(p.subnet) + ".");
    for (const device& d : p.listed) {
        if (d.ip.host() != p.new_ip) continue;
        if (p.device != nullptr && d.mac == p.device->mac && d.ip == p.device->ip) continue;  // the same device
        hints.push_back(dotted(p.new_ip) + " is already the address of \"" +
                        display_cell(column_of("name"), d) + "\" (" + column_of("mac").text(d) + ").");
        break;
    }
    // With no local addresses known, nothing can be said about reachability, so the hint is
    // suppressed.
    bool reachable = p.local.empty();
    for (const ipv4_addr_row& row : p.local) {
        const std::uint32_t addr = net_to_host32(row.addr);
        if ((addr >> 24) == 127) continue;
        // Each row is compared under its own prefix, not under the device's new mask.
        const std::uint32_t mask = prefix_mask(row.prefix);
        if ((addr & mask) == (p.new_ip & mask)) reachable = true;
    }
    if (!reachable)
        hints.push_back(dotted(p.new_ip) +
                        " is outside every subnet of this computer: the device would not be reachable from here "
                        "after the change.");
    return hints;
}
