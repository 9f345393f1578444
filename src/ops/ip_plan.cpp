/*
 * Turns the CSV text of an address plan into typed rows, then predicts what would collide if they
 * were applied from top to bottom. read_ip_plan locates the columns in the heading and passes each
 * later record to read_row; the reading helpers return the reason for a refusal, with an empty
 * string meaning success, so one bad record is set aside while reading goes on. plan_conflicts
 * takes the readable rows with the scanned devices and local addresses, and only reports: one row
 * may collect several conflicts and none is removed.
 */
#include "ops/ip_plan.h"

#include <map>

#include "net/broadcast.h"
#include "net/csv_read.h"
#include "net/device_text.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "ops/setip_check.h"

namespace {

// Same order as `column`, whose values index both this table and the `at` array; change the two
// together.
constexpr const char* COLUMNS[] = {"mac", "new_ip", "mask", "gateway", "dhcp"};
enum column { C_MAC, C_NEW_IP, C_MASK, C_GATEWAY, C_DHCP, C_COUNT };

std::string dotted(ipv4 a) { return ipv4_text(a.net()); }

// An empty cell means no. On an unknown word `dhcp` is left as it was and the result is false.
bool read_dhcp(std::string_view s, bool& dhcp) {
    for (const char* yes : {"1", "true", "yes"})
        if (same_name(s, yes)) return dhcp = true;
    for (const char* no : {"", "0", "false", "no"})
        if (same_name(s, no)) {
            dhcp = false;
            return true;
        }
    return false;
}

bool read_address(std::string_view s, ipv4& a) {
    std::uint32_t net = 0;
    if (!ipv4_parse(s, net)) return false;
    a = ipv4::from_net(net);
    return true;
}

ip_plan fail(std::string& error, int line, const std::string& why) {
    error = "line " + std::to_string(line) + ": " + why;
    return {};
}

// Where each of COLUMNS stands in the heading; empty with `why` when the
// heading does not name each once.
std::string find_columns(const csv_record& head, int (&at)[C_COUNT]) {
    // All five columns must be in the heading, even gateway and dhcp, whose cells may be empty. -1
    // marks one not yet found, so a second match shows up as a repeat.
    for (int c = 0; c < C_COUNT; ++c) {
        at[c] = -1;
        for (std::size_t f = 0; f < head.fields.size(); ++f)
            if (same_name(head.fields[f], COLUMNS[c])) {
                if (at[c] >= 0) return "column " + std::string(COLUMNS[c]) + " named twice";
                at[c] = static_cast<int>(f);
            }
        if (at[c] < 0)
            return "no column " + std::string(COLUMNS[c]) +
                   ": the plan's first line names its columns mac,new_ip,mask,gateway,dhcp";
    }
    return {};
}

// The addresses of a row whose MAC and dhcp are read; why not, or empty.
std::string read_addresses(std::string_view new_ip, std::string_view mask, std::string_view gateway, plan_row& row) {
    if (new_ip.empty()) {
        if (!row.dhcp) return "no new_ip (needed unless dhcp is 1)";
    } else if (!read_address(new_ip, row.new_ip)) {
        return "invalid IP address in new_ip";
    } else if (!row.dhcp) {
        // With dhcp set, an address given all the same only has to parse.
        const std::string problem = setip_address_problem(row.new_ip.net());
        if (!problem.empty()) return problem;
    }
    if (mask.empty()) {
        if (!row.dhcp) return "no mask (needed unless dhcp is 1)";
    } else if (!read_address(mask, row.mask)) {
        return "invalid subnet mask";
    } else {
        const std::uint32_t m = row.mask.host();
        if ((~m & (~m + 1)) != 0) return "invalid subnet mask: its one bits must come first";
        if (m == 0 && !row.dhcp) return "invalid subnet mask: 0.0.0.0 leaves no subnet";
    }
    if (!gateway.empty() && !read_address(gateway, row.gateway)) return "invalid IP address in gateway";
    return {};
}

// One record into `row`; why it cannot be read, or empty.
std::string read_row(const csv_record& rec, const int (&at)[C_COUNT], plan_row& row) {
    auto cell = [&](int c) {
        const auto f = static_cast<std::size_t>(at[c]);
        // A record shorter than the heading reads as having empty cells at its end.
        return f < rec.fields.size() ? trim_blanks(rec.fields[f]) : std::string_view();
    };
    row.line = rec.line;
    if (cell(C_MAC).empty()) return "no MAC address";
    if (mac_parse(cell(C_MAC), row.mac) != MAC_PARSED || row.mac == mac_bytes{}) return "invalid MAC address";
    // dhcp comes before the addresses, since read_addresses uses row.dhcp to decide which cells
    // may be empty.
    if (!read_dhcp(cell(C_DHCP), row.dhcp)) return "dhcp is not 0, 1, true, false, yes or no";
    return read_addresses(cell(C_NEW_IP), cell(C_MASK), cell(C_GATEWAY), row);
}

std::uint64_t mac_key(const mac_bytes& m) {
    std::uint64_t k = 0;
    for (auto b : m) k = k << 8 | b;
    return k;
}

bool in_subnet(ipv4 a, ipv4 b, std::uint32_t mask_host) { return (a.host() & mask_host) == (b.host() & mask_host); }

}  // namespace

ip_plan read_ip_plan(std::string_view text, std::string& error) {
    error.clear();
    std::vector<csv_record> records;
    if (!csv_read(text, records, error)) return {};
    if (records.empty()) return fail(error, 1, "no heading: the plan's first line names its columns " +
                                                   std::string("mac,new_ip,mask,gateway,dhcp"));
    int at[C_COUNT];
    if (const std::string why = find_columns(records.front(), at); !why.empty())
        return fail(error, records.front().line, why);
    ip_plan plan;
    // Record 0 is the heading. A plan with nothing else gives no rows and no error.
    for (std::size_t r = 1; r < records.size(); ++r) {
        plan_row row;
        std::string why = read_row(records[r], at, row);
        if (why.empty())
            plan.rows.push_back(row);
        else
            plan.errors.push_back({records[r].line, std::move(why)});
    }
    return plan;
}

const char* plan_conflict_name(plan_conflict_kind kind) {
    switch (kind) {
        case plan_conflict_kind::duplicate_address: return "duplicate-address";
        case plan_conflict_kind::address_in_use: return "address-in-use";
        case plan_conflict_kind::gateway_outside: return "gateway-outside";
        case plan_conflict_kind::outside_local: return "outside-local";
        case plan_conflict_kind::duplicate_mac: return "duplicate-mac";
        case plan_conflict_kind::unknown_mac: return "unknown-mac";
    }
    return "conflict";
}

std::vector<plan_conflict> plan_conflicts(const std::vector<plan_row>& rows, const std::vector<op_target>& site,
                                          const std::vector<ipv4_addr_row>& local) {
    std::vector<plan_conflict> out;
    std::map<std::uint64_t, std::size_t> first_of_mac;   // MAC -> its first row
    std::map<std::uint32_t, std::size_t> first_of_addr;  // new address -> its first row
    // emplace keeps an existing entry, so the map holds the first row of each MAC. It is filled
    // for all rows up front, so at() below always finds its key.
    for (std::size_t i = 0; i < rows.size(); ++i) first_of_mac.emplace(mac_key(rows[i].mac), i);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const plan_row& row = rows[i];
        auto add = [&](plan_conflict_kind kind, std::string text) { out.push_back({row.line, kind, std::move(text)}); };
        const std::string mac = mac_format(row.mac);

        const std::size_t mac_first = first_of_mac.at(mac_key(row.mac));
        if (mac_first != i)
            add(plan_conflict_kind::duplicate_mac,
                mac + " is listed already on line " + std::to_string(rows[mac_first].line) + ".");

        bool on_site = false;
        for (const op_target& d : site) on_site = on_site || d.mac == row.mac;
        if (!on_site) add(plan_conflict_kind::unknown_mac, "No device with the MAC " + mac + " answered the scan.");

        // With DHCP the server picks the address: nothing to compare.
        if (row.dhcp) continue;
        const std::string addr = dotted(row.new_ip);

        // Filled as the loop goes, so a third row with the same address also points to the first.
        // Rows with DHCP never get here.
        const auto [it, fresh] = first_of_addr.emplace(row.new_ip.net(), i);
        if (!fresh)
            add(plan_conflict_kind::duplicate_address,
                addr + " is given on line " + std::to_string(rows[it->second].line) + " already.");

        for (const op_target& d : site) {
            // A device without a MAC cannot be recognised as the row's own, so it counts as
            // another one.
            if (d.ip != row.new_ip || (d.has_mac() && d.mac == row.mac)) continue;
            // A device whose own row comes first has moved away by then.
            if (d.has_mac()) {
                const auto own = first_of_mac.find(mac_key(d.mac));
                // Suppose A at .10 moves to .20 and B wants .10. With A's row first the address is
                // free in time; with B's row first it is a conflict. A's row must really leave
                // .10, by DHCP or another address.
                if (own != first_of_mac.end() && own->second < i && (rows[own->second].dhcp || rows[own->second].new_ip != d.ip))
                    continue;
            }
            add(plan_conflict_kind::address_in_use,
                addr + " is already the address of " + (d.has_mac() ? mac_format(d.mac) : "a device without MAC") + ".");
            // One holder is enough to report the address as taken.
            break;
        }

        if (!row.gateway.is_zero() && !in_subnet(row.gateway, row.new_ip, row.mask.host()))
            add(plan_conflict_kind::gateway_outside, "The gateway " + dotted(row.gateway) + " is not in the subnet of " +
                                                         addr + " with mask " + dotted(row.mask) + ".");

        bool reachable = false;
        for (const ipv4_addr_row& l : local) {
            if (!is_usable_local_address(l)) continue;
            // The prefix of the local interface decides here, not the row's own mask.
            if (in_subnet(ipv4::from_net(l.addr), row.new_ip, prefix_mask(l.prefix))) reachable = true;
        }
        if (!reachable)
            add(plan_conflict_kind::outside_local,
                addr + " is outside every subnet of this computer: the device would not be reachable from here "
                       "after the change.");
    }
    return out;
}
