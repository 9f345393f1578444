// The device a Reboot or Set IP addresses dialog names, as both windows fill
// it in from the selected row, read it from the dialog's entries and turn it
// into the command: named by its MAC or, across routers, by its address.
#pragma once

#include <cstdint>
#include <string>

#include "app/locator.h"
#include "app/window_flows.h"
#include "net/device.h"

struct reboot_target {
    std::uint8_t mac[6] = {};        // all zero when named by IP
    std::uint32_t ip = 0;            // host order; 0 when named by MAC
    std::uint16_t port = 0;          // typed in IP mode; no command uses it
    std::int32_t across_router = 0;  // nonzero: named by IP
};

// The device as in the Reboot dialog, then the settings it is to take.
struct setip_target : reboot_target {
    std::uint32_t new_ip = 0;  // host order, as the three below
    std::uint32_t subnet = 0;
    std::uint32_t gateway = 0;
    std::int32_t use_dhcp = 0;
};

// Names `d` in a target. A device that answered without a MAC can be
// reached only at its address; a broadcast naming MAC 00:00:00:00:00:00
// reaches nobody.
void target_device(reboot_target& target, const device& d);

// What the Set IP addresses dialog opens with: the selected device (none:
// nothing named), its own address offered as the new one, mask 255.255.255.0.
setip_target setip_target_for(const device* selected);

// The entries of a target as the dialog shows them and the user leaves them.
struct target_entries {
    std::string mac;          // as typed
    std::uint32_t remote_ip = 0;  // host order
    std::uint32_t port = 0;
    int across_router = 0;
};

// The entries that show `t`: its MAC as text, and the devices' port when it
// names none.
target_entries entries_of(const reboot_target& t);

// The target the entries name into `t`: by IP (address and port, MAC all
// zero) or by MAC (address and port zero). False, `t` unchanged and `error`
// the "Error" box's text, when the MAC does not read.
bool store_target(const target_entries& e, reboot_target& t, std::string& error);

// Why the Set IP addresses dialog cannot send these settings, as its "Error"
// box says it; empty when it can. An address that no single device can hold
// would cut the device off for good, and a mask whose one bits do not come
// first is none (the command line refuses it too); with DHCP the device
// takes what the server gives it, so nothing is checked. The gateway is
// never checked. Addresses in host order.
std::string setip_refusal(std::uint32_t new_ip, std::uint32_t subnet, bool use_dhcp);

// The commands the dialogs' targets ask for.
reboot_request reboot_request_of(const reboot_target& t);
setip_command setip_command_of(const setip_target& t);
