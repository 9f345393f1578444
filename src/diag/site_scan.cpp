#include "diag/site_scan.h"

#include <utility>

#include "net/broadcast.h"
#include "net/device_text.h"

std::vector<std::string> scan_subnets_of(const std::vector<ipv4_addr_row>& rows) {
    std::vector<std::string> subnets;
    for (const auto& row : rows)
        if (is_usable_local_address(row)) subnets.push_back(subnet_text(row.addr, row.prefix));
    return subnets;
}

std::string site_no_folder() {
    return std::string("no folder to remember devices in (") + site_memory_folder_missing() + ")";
}

namespace {

// The memory file, loaded; false when there is no data folder (warned of).
bool load_memory(const std::string& path, site_memory& memory, std::vector<std::string>& warnings) {
    if (path.empty()) {
        warnings.push_back(site_no_folder());
        return false;
    }
    std::string warning;
    memory.load(path, warning);
    if (!warning.empty()) warnings.push_back(std::move(warning));
    return true;
}

}  // namespace

site_scan_outcome remember_site_scan(const std::string& path, const std::vector<std::string>& subnets,
                                     std::vector<site_record> heard, bool complete) {
    site_scan_outcome out;
    out.site = site_key(subnets);
    if (out.site.empty()) return out;
    site_memory memory;
    const bool have_file = load_memory(path, memory, out.warnings);
    out.known = memory.sites().contains(out.site);
    site_update u = update_site(memory.devices(out.site), std::move(heard), complete);
    out.changes = std::move(u.changes);
    if (!have_file) return out;
    // A scan that failed or was stopped is no first scan of a site: the next
    // whole one is, so that it does not mark every device new.
    if (!complete && !out.known) return out;
    memory.remember(out.site, std::move(u.remember));
    std::string error;
    if (!memory.save(path, error)) out.warnings.push_back("the devices of this scan are not remembered: " + error);
    return out;
}

site_forget_outcome forget_remembered_site(const std::string& path, const std::string& site) {
    site_forget_outcome out;
    site_memory memory;
    if (!load_memory(path, memory, out.warnings)) return out;
    out.known = memory.forget(site);
    if (!out.known) {
        out.ok = true;
        return out;
    }
    std::string error;
    out.ok = memory.save(path, error);
    if (!out.ok) out.warnings.push_back("cannot forget this site: " + error);
    return out;
}
