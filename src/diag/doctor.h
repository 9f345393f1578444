// The facts `pelodrix-cli doctor` reports when a device is not found: which
// local addresses a scan uses and why not the others, which firewall rules
// drop our traffic, and what is odd about the devices a short scan heard.
// Pure functions over what the platform and the scan gave, so each finding
// can be checked with a made-up table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/device.h"
#include "platform/addr_table.h"

// One network interface of this computer, whatever its addresses.
struct doctor_link {
    std::string name;
    std::uint32_t ifindex = 0;
    bool up = false;
};

// Why a local address takes no part in a scan.
inline constexpr const char* DOCTOR_REASON_SECONDARY = "secondary";
inline constexpr const char* DOCTOR_REASON_LOOPBACK = "loopback";
inline constexpr const char* DOCTOR_REASON_NO_IPV4 = "no IPv4";
// Why a scanned address hears nothing: its link is down. The scanner still
// gives it a thread, whose probes the kernel refuses to send.
inline constexpr const char* DOCTOR_REASON_DOWN = "down: the probe cannot leave this interface";
// Why an address that a scan would use took no part in the probe: another
// program had the devices' port there.
inline constexpr const char* DOCTOR_REASON_PORT_HELD = "port 17784 is held";

// One local address, or an interface without any IPv4 address (address 0).
struct doctor_interface {
    std::string name;
    std::uint32_t ifindex = 0;
    std::uint32_t address = 0;  // network order; 0 when the interface has none
    int prefix = 0;
    bool primary = false;
    bool up = false;
    // A scan probes from this address: the scanner's own rule for addresses,
    // whether its link is up or not.
    bool scanned = false;
    // Not scanned: why (DOCTOR_REASON_SECONDARY, _LOOPBACK, _NO_IPV4, and
    // after a probe that could not bind it, _PORT_HELD).
    // Scanned: DOCTOR_REASON_DOWN when its link is down, else empty.
    std::string reason;
};

// Every row of `table` in table order, then each link of `links` that has no
// IPv4 address. A row whose link is not in `links` counts as up: the address
// table alone cannot tell, and the scan would use it.
std::vector<doctor_interface> doctor_interfaces(const std::vector<ipv4_addr_row>& table,
                                                const std::vector<doctor_link>& links);

// The addresses a scan listened on, each up and scanned (the site's marks
// check devices against the subnets the scan saw).
std::vector<doctor_interface> doctor_scanned_interfaces(const std::vector<ipv4_addr_row>& scanned);

// What to do about the devices' port held by another program: "close
// python3 (pid 20773), or stop the other locator", naming the holder
// ("name (pid N)") when it is known.
std::string doctor_port_hint(const std::string& holder);

// The rules in the output of `iptables -S` that drop or reject UDP to or
// from port 17784 or 69. Read conservatively: only a rule that names UDP
// and one of those ports (alone, in a list or in a range) and jumps to DROP
// or REJECT, and no rule with a negation, whose reach cannot be told from
// the line alone.
std::vector<std::string> iptables_drop_rules(std::string_view iptables_s);

// The same for the output of `nft list ruleset`: a rule line matching
// "udp dport"/"udp sport"/"th dport"/"th sport" on one of the ports (alone,
// in a { set } or a range) whose verdict is drop or reject; lines with != are
// left out. Returned trimmed.
std::vector<std::string> nft_drop_rules(std::string_view ruleset);

// One device a short scan heard, with what is odd about it.
struct doctor_device {
    bool has_mac = false;
    std::string mac;            // "02:00:00:00:00:10"; empty when the answer named none
    std::uint32_t ip = 0;       // network order
    std::uint32_t iface_ip = 0;  // the local address that heard it
    std::string interface;      // that address's interface name; empty when unknown
    bool in_subnet = true;      // its address lies in the subnet of the address that heard it
    bool shared = false;        // another device answered with the same address
    std::string hint;           // what to do about it; empty when nothing is odd
};

// Whether the device's address lies in the subnet of the interface address
// that heard it; true when that address is none of `interfaces`.
bool doctor_in_subnet(std::uint32_t device_ip, std::uint32_t iface_ip, const std::vector<doctor_interface>& interfaces);

// The distinct devices of `heard` (answers repeat; one entry per MAC, IP and
// hearing address), in first-heard order, judged against `interfaces`.
std::vector<doctor_device> doctor_devices(const std::vector<device>& heard,
                                          const std::vector<doctor_interface>& interfaces);

// How many distinct devices each scanned address heard.
unsigned doctor_answers(const std::vector<doctor_device>& devices, std::uint32_t iface_ip);

