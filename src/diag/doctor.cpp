/*
 * Turns address tables, firewall listings and scan answers into findings a report can print.
 * Address rows and links become interface entries, and doctor_devices then measures the scan's
 * answers against those entries: it looks up the interface name, tests the subnet and composes the
 * hints. The two firewall parsers stand apart from that path and share only the word splitter and
 * the port test. Nothing here keeps state between calls, so a caller passes in the same interface
 * list wherever results must agree.
 */
#include "diag/doctor.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "net/broadcast.h"
#include "net/device_text.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "net/proto.h"
#include "net/tftp_wire.h"
#include "platform/socket.h"

namespace {

bool link_up(const std::vector<doctor_link>& links, std::uint32_t ifindex) {
    const auto it =
        std::find_if(links.begin(), links.end(), [&](const doctor_link& l) { return l.ifindex == ifindex; });
    return it == links.end() || it->up;
}

// Splits at whitespace only, so a quoted text with blanks in it comes back as several words.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Whether `w` is one of our ports, or a range ("a:b", "a-b") or comma list of
// ports that holds one. Anything that is not plain digits counts as no match.
bool names_our_port(std::string_view w) {
    // At most five digits are accepted, which keeps v at 99999 or less: it cannot overflow before
    // the check against 65535.
    const auto number = [](std::string_view s, unsigned& v) {
        if (s.empty() || s.size() > 5) return false;
        v = 0;
        for (const char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        return v <= 65535;
    };
    const auto holds = [](unsigned lo, unsigned hi) {
        // The ports a firewall must let through: the devices' own, and TFTP
        // for firmware uploads.
        return (lo <= PROTO_PORT && PROTO_PORT <= hi) || (lo <= TFTP_DEFAULT_PORT && TFTP_DEFAULT_PORT <= hi);
    };
    // Takes one list item per pass. For "53,60:70" the item 53 matches nothing and w becomes
    // "60:70"; the colon splits that into 60 and 70, a range that holds 69, so the answer is true.
    while (!w.empty()) {
        const std::size_t comma = w.find(',');
        const std::string_view item = w.substr(0, comma);
        w = comma == std::string_view::npos ? std::string_view{} : w.substr(comma + 1);
        const std::size_t dash = item.find_first_of(":-");
        unsigned lo = 0, hi = 0;
        if (dash == std::string_view::npos) {
            if (number(item, lo) && holds(lo, lo)) return true;
        } else if (number(item.substr(0, dash), lo) && number(item.substr(dash + 1), hi) && holds(lo, hi)) {
            return true;
        }
    }
    return false;
}

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Fills in only what the row itself tells; primary, up, scanned and reason keep their defaults for
// the caller to set.
doctor_interface interface_of(const ipv4_addr_row& row) {
    doctor_interface i;
    i.name = row.ifname;
    i.ifindex = row.ifindex;
    i.address = row.addr;
    i.prefix = row.prefix;
    return i;
}

}  // namespace

// The scan has already chosen these rows, so neither the link nor the usability of an address is
// tested again; primary stays false whatever the row's flags say.
std::vector<doctor_interface> doctor_scanned_interfaces(const std::vector<ipv4_addr_row>& scanned) {
    std::vector<doctor_interface> out;
    for (const ipv4_addr_row& row : scanned) {
        doctor_interface i = interface_of(row);
        i.up = true;
        i.scanned = true;
        out.push_back(std::move(i));
    }
    return out;
}

std::vector<doctor_interface> doctor_interfaces(const std::vector<ipv4_addr_row>& table,
                                                const std::vector<doctor_link>& links) {
    std::vector<doctor_interface> out;
    for (const auto& row : table) {
        doctor_interface i = interface_of(row);
        i.primary = (row.type_flags & ADDR_ROW_PRIMARY) != 0;
        i.up = link_up(links, row.ifindex);
        // is_usable_local_address alone decides whether an address counts as scanned; the branches
        // below only pick the reason. A link that is down does not clear the mark, and an address
        // that is not scanned keeps its own reason even when its link is down too.
        i.scanned = is_usable_local_address(row);
        if (i.scanned) {
            if (!i.up) i.reason = DOCTOR_REASON_DOWN;
        } else if (row.addr == 0) {
            i.reason = DOCTOR_REASON_NO_IPV4;
        } else if (row.addr == IPV4_LOOPBACK) {
            i.reason = DOCTOR_REASON_LOOPBACK;
        } else {
            i.reason = DOCTOR_REASON_SECONDARY;
        }
        out.push_back(std::move(i));
    }
    for (const auto& link : links) {
        // A link whose row holds address 0 was already listed by the loop above, so any row with
        // the same index keeps it from appearing twice.
        const bool has_row =
            std::any_of(table.begin(), table.end(), [&](const ipv4_addr_row& r) { return r.ifindex == link.ifindex; });
        if (has_row) continue;
        doctor_interface i;
        i.name = link.name;
        i.ifindex = link.ifindex;
        i.up = link.up;
        i.reason = DOCTOR_REASON_NO_IPV4;
        out.push_back(std::move(i));
    }
    return out;
}

std::string doctor_port_hint(const std::string& holder) {
    return "close " + (holder.empty() ? std::string("the program that holds it") : holder) +
           ", or stop the other locator";
}

std::vector<std::string> iptables_drop_rules(std::string_view iptables_s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(iptables_s)};
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto w = words(line);
        // Only appended rules are judged; policy (-P) and chain (-N) lines are passed over.
        if (w.size() < 2 || w[0] != "-A") continue;
        // The flags start afresh on each line and are combined after its last word, so the order
        // of the options does not matter. "-A INPUT -p udp --dport 17784 -j DROP" sets udp, port
        // and drops and is kept; a lone "!" anywhere in the line discards it.
        bool udp = false, port = false, drops = false, negated = false;
        for (std::size_t k = 0; k < w.size(); ++k) {
            // An option that ends the line has no value, and reading w[k + 1] would run past the
            // vector.
            const bool has_next = k + 1 < w.size();
            if (w[k] == "!") negated = true;
            if ((w[k] == "-p" || w[k] == "--protocol") && has_next) udp = lower(w[k + 1]) == "udp";
            if ((w[k] == "--dport" || w[k] == "--sport" || w[k] == "--dports" || w[k] == "--sports" ||
                 w[k] == "--destination-port" || w[k] == "--source-port" || w[k] == "--ports") &&
                has_next)
                port = port || names_our_port(w[k + 1]);
            if ((w[k] == "-j" || w[k] == "--jump") && has_next) drops = w[k + 1] == "DROP" || w[k + 1] == "REJECT";
        }
        if (udp && port && drops && !negated) out.push_back(line);
    }
    return out;
}

std::vector<std::string> nft_drop_rules(std::string_view ruleset) {
    std::vector<std::string> out;
    std::istringstream in{std::string(ruleset)};
    for (std::string line; std::getline(in, line);) {
        const std::string_view t = trim_blanks(line);
        if (t.find("!=") != std::string_view::npos) continue;
        // The port words run from after "dport"/"sport" to the next word that
        // is neither a port, a brace nor a comma.
        std::vector<std::string> w = words(t);
        bool port = false, drops = false;
        // Looks for a pair such as "udp dport" at every position, since one line may match on both
        // the source and the destination port. Writing the bound as k + 1 also copes with an empty
        // line, where size() - 1 would wrap round.
        for (std::size_t k = 0; k + 1 < w.size(); ++k) {
            if ((w[k] != "udp" && w[k] != "th") || (w[k + 1] != "dport" && w[k + 1] != "sport")) continue;
            // "th" is any transport header: only UDP's counts.
            if (w[k] == "th" && std::find(w.begin(), w.end(), "udp") == w.end()) continue;
            // In "udp dport { 53, 17784 } drop" the lone braces leave empty items and are passed
            // over, "53," does not match, 17784 sets port, and "drop" ends the run. Stopping there
            // keeps a later number, such as the 69 in "udp dport 53 ct mark 69 drop", from being
            // taken for a port.
            for (std::size_t j = k + 2; j < w.size(); ++j) {
                std::string item = w[j];
                std::erase_if(item, [](char c) { return c == '{' || c == '}' || c == ','; });
                if (item.empty()) continue;
                if (names_our_port(item)) port = true;
                if (w[j].find_first_not_of("0123456789-{},") != std::string::npos) break;
                if (w[j].find('}') != std::string::npos) break;
            }
        }
        // The verdict need not be the last word: "reject" may be followed by "with" and an ICMP
        // type.
        for (const auto& word : w)
            if (word == "drop" || word == "reject") drops = true;
        if (port && drops) out.emplace_back(t);
    }
    return out;
}

bool doctor_in_subnet(std::uint32_t device_ip, std::uint32_t iface_ip, const std::vector<doctor_interface>& interfaces) {
    const auto iface = std::find_if(interfaces.begin(), interfaces.end(),
                                    [&](const doctor_interface& i) { return i.address == iface_ip; });
    if (iface == interfaces.end()) return true;
    // The mask is applied in host order, so both addresses are converted first. With a prefix of
    // 24 they may differ in the last byte only.
    const std::uint32_t mask = prefix_mask(iface->prefix);
    return (net_to_host32(device_ip) & mask) == (net_to_host32(iface->address) & mask);
}

std::vector<doctor_device> doctor_devices(const std::vector<device>& heard,
                                          const std::vector<doctor_interface>& interfaces) {
    std::vector<doctor_device> out;
    for (const device& d : heard) {
        doctor_device dev;
        dev.has_mac = d.has_mac();
        if (dev.has_mac) dev.mac = mac_format(d.mac);
        dev.ip = d.ip.net();
        dev.iface_ip = d.iface.net();
        // An answer without a MAC has an empty mac here, so several of those from one address on
        // one interface merge into a single entry.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const doctor_device& o) {
            return o.mac == dev.mac && o.ip == dev.ip && o.iface_ip == dev.iface_ip;
        });
        if (seen) continue;
        const auto iface = std::find_if(interfaces.begin(), interfaces.end(),
                                        [&](const doctor_interface& i) { return i.address == dev.iface_ip; });
        if (iface != interfaces.end()) dev.interface = iface->name;
        dev.in_subnet = doctor_in_subnet(dev.ip, dev.iface_ip, interfaces);
        out.push_back(std::move(dev));
    }
    // This needs a pass of its own: whether an address is shared can be told only once every
    // distinct device is in the list.
    for (auto& dev : out) {
        // Two answers from one address but different MACs: commands to that
        // address reach either device.
        dev.shared = std::any_of(out.begin(), out.end(), [&](const doctor_device& o) {
            // One device heard on two interfaces has two entries with the same MAC and is not
            // shared. An entry without a MAC does differ from one that has a MAC at the same
            // address.
            return &o != &dev && o.ip == dev.ip && o.mac != dev.mac;
        });
        std::vector<std::string> hints;
        if (!dev.in_subnet) {
            // The search finds an entry here, because doctor_in_subnet returns false only after
            // finding this same address in the same list. If that function ever returns false for
            // an unknown address, the use of iface below needs a check against end().
            const auto iface = std::find_if(interfaces.begin(), interfaces.end(),
                                            [&](const doctor_interface& i) { return i.address == dev.iface_ip; });
            hints.push_back("answers only by broadcast: give it an address in " +
                            subnet_text(iface->address, iface->prefix) + " with Set IP");
        }
        if (dev.shared)
            hints.push_back("shares the address " + ipv4_text(dev.ip) +
                            " with another device: give each its own with Set IP");
        if (!dev.has_mac) hints.push_back("answers without a MAC: it can be told apart only by its address");
        // Several findings may apply at once; they are joined with "; " in the order tested above.
        for (const auto& h : hints) dev.hint += (dev.hint.empty() ? "" : "; ") + h;
    }
    return out;
}

// Counts entries, not answers: a device that replied three times to one address adds one, and a
// device heard on two addresses adds one to each.
unsigned doctor_answers(const std::vector<doctor_device>& devices, std::uint32_t iface_ip) {
    return static_cast<unsigned>(
        std::count_if(devices.begin(), devices.end(), [&](const doctor_device& d) { return d.iface_ip == iface_ip; }));
}
