// Feeds arbitrary text to the readers of device lists and IP plans, which
// take whatever file a user names. Either a reader fails with a message and
// returns nothing, or each entry it returns is whole: a target has a MAC or
// an address and is listed once, a plan row has a MAC and a mask whose one
// bits come first. The conflicts of whatever was read are then found.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "ops/ip_plan.h"
#include "ops/targets_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string error;
    const auto targets = read_targets(text, error);
    if (!error.empty() && !targets.empty()) __builtin_trap();
    std::set<std::uint64_t> seen;
    for (const op_target& t : targets) {
        if (!t.has_mac() && t.ip.is_zero()) __builtin_trap();
        std::uint64_t k = 0;
        for (auto b : t.mac) k = k << 8 | b;
        if (!t.has_mac()) k = std::uint64_t{1} << 48 | t.ip.net();
        if (!seen.insert(k).second) __builtin_trap();
    }

    const ip_plan plan = read_ip_plan(text, error);
    const auto& rows = plan.rows;
    if (!error.empty() && (!rows.empty() || !plan.errors.empty())) __builtin_trap();
    int last_error_line = 0;
    for (const plan_row_error& e : plan.errors) {
        if (e.text.empty() || e.line <= last_error_line) __builtin_trap();
        last_error_line = e.line;
    }
    int last_line = 0;
    for (const plan_row& r : rows) {
        if (r.mac == mac_bytes{}) __builtin_trap();
        const std::uint32_t m = r.mask.host();
        if ((~m & (~m + 1)) != 0) __builtin_trap();
        if (!r.dhcp && (m == 0 || r.new_ip.is_zero())) __builtin_trap();
        if (r.line <= last_line) __builtin_trap();
        last_line = r.line;
    }
    const auto conflicts = plan_conflicts(rows, targets, {});
    for (const plan_conflict& c : conflicts)
        if (c.text.empty()) __builtin_trap();
    return 0;
}
