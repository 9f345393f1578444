// An IP plan: new addresses for many devices at once, read from CSV, and
// what would go wrong if it were carried out as it stands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ops/op_target.h"
#include "platform/addr_table.h"

// A row of a plan that cannot be read, and why ("invalid subnet mask").
struct plan_row_error {
    int line = 0;
    std::string text;
    bool operator==(const plan_row_error&) const = default;
};

// A plan as read: the rows that can be carried out, and the rows that cannot
// be read, each in line order.
struct ip_plan {
    std::vector<plan_row> rows;
    std::vector<plan_row_error> errors;
};

// Reads CSV with the columns mac,new_ip,mask,gateway,dhcp, named in its
// first record in any order and any case (other columns are ignored). dhcp
// is 0/1, true/false or yes/no (empty: no). Without DHCP, new_ip and mask
// are needed: an address a device can have and a mask whose one bits come
// first; an empty gateway is 0.0.0.0 (none). With DHCP the empty ones are
// 0.0.0.0. A record that cannot be read is one of `errors` and the others
// are read all the same. Only a text that is no CSV or has no valid heading
// fails as a whole: then nothing is returned and `error` names the line
// ("line 1: column mac named twice").
ip_plan read_ip_plan(std::string_view text, std::string& error);

enum class plan_conflict_kind {
    duplicate_address,  // two rows give one new address
    address_in_use,     // another device on the site has it while this row is applied
    gateway_outside,    // the gateway is not in the new subnet
    outside_local,      // this computer has no address in the new subnet
    duplicate_mac,      // one device listed twice
    unknown_mac,        // no device with this MAC answered the scan
};

struct plan_conflict {
    int line = 0;  // the row's line in the plan
    plan_conflict_kind kind{};
    std::string text;  // one sentence for the user
    bool operator==(const plan_conflict&) const = default;
};

// "duplicate-address", "address-in-use", ...: the kind as scripts read it.
const char* plan_conflict_name(plan_conflict_kind kind);

// Every conflict of `rows`, in row order. `site` is every device the scan
// found (MAC, or none, and address), `local` this computer's addresses (the
// interfaces scanned; loopback and unusable ones are passed over). Rows are
// applied in order, so a device may take an address that a device listed
// earlier gives up.
std::vector<plan_conflict> plan_conflicts(const std::vector<plan_row>& rows, const std::vector<op_target>& site,
                                          const std::vector<ipv4_addr_row>& local);
