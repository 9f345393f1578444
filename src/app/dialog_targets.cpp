/*
 * Carries the device a dialog names from the selected row to the command. target_device fills a
 * target, entries_of turns it into what the dialog shows, store_target reads the entries back, and
 * the two command builders copy the outcome. A nonzero across_router means that the address names
 * the device instead of the MAC. Targets hold addresses in host order.
 */
#include "app/dialog_targets.h"

#include <cstring>

#include "net/device_text.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "net/proto.h"
#include "ops/setip_check.h"

void target_device(reboot_target& target, const device& d) {
    std::memcpy(target.mac, d.mac.data(), d.mac.size());
    target.ip = d.ip.host();
    // Only switched on here: for a device with a MAC the target keeps the value it had.
    if (!d.has_mac()) target.across_router = 1;
}

setip_target setip_target_for(const device* selected) {
    setip_target t;
    if (selected != nullptr) {
        target_device(t, *selected);
        t.new_ip = t.ip;  // offered as the new address
    }
    t.subnet = 0xFFFFFF00;  // 255.255.255.0
    return t;
}

target_entries entries_of(const reboot_target& t) {
    target_entries e;
    e.mac = mac_format(t.mac);
    e.remote_ip = t.ip;
    e.port = t.port != 0 ? t.port : PROTO_PORT;
    e.across_router = t.across_router;
    return e;
}

bool store_target(const target_entries& e, reboot_target& t, std::string& error) {
    if (e.across_router != 0) {
        std::memset(t.mac, 0, sizeof t.mac);
        t.ip = e.remote_ip;
        t.port = static_cast<std::uint16_t>(e.port & 0xFFFF);
    } else {
        // Parsed into a local first, and across_router is stored last, so a MAC that does not read
        // leaves the target whole.
        mac_bytes mac{};
        const mac_parse_result r = mac_parse(e.mac, mac);
        if (r != MAC_PARSED) {
            error = mac_parse_message(r);
            return false;
        }
        std::memcpy(t.mac, mac.data(), sizeof t.mac);
        t.ip = 0;
        t.port = 0;
    }
    t.across_router = e.across_router;
    return true;
}

reboot_request reboot_request_of(const reboot_target& t) {
    reboot_request r{.by_ip = t.across_router != 0, .ip = t.ip};
    // An array member cannot be initialised from another array, so the MAC is copied after the
    // rest.
    std::memcpy(r.mac, t.mac, sizeof r.mac);
    return r;
}

setip_command setip_command_of(const setip_target& t) {
    setip_command c{.by_ip = t.across_router != 0, .ip = t.ip, .new_ip = t.new_ip, .subnet = t.subnet,
                    .gateway = t.gateway, .use_dhcp = t.use_dhcp != 0};
    std::memcpy(c.mac, t.mac, sizeof c.mac);
    return c;
}

std::string setip_refusal(std::uint32_t new_ip, std::uint32_t subnet, bool use_dhcp) {
    if (use_dhcp) return {};
    const std::string problem = setip_address_problem(ipv4::from_host(new_ip).net());
    if (!problem.empty()) return problem + ".";
    if (!is_subnet_mask(ipv4::from_host(subnet).net()))
        return ipv4_text(ipv4::from_host(subnet).net()) + " is not a subnet mask: its one bits must come first.";
    return {};
}
