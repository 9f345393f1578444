/*
 * Loads the memory file, compares a finished scan with what it holds of the scan's site, and
 * writes the result back; forgetting a site is likewise a load, a change and a save. A
 * site_memory_read carries the loaded memory and the file's stamp to remember_site_scan, which
 * checks the stamp before using that memory. Trouble with the file becomes a warning and does not
 * stop the comparison.
 */
#include "diag/site_scan.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "net/broadcast.h"
#include "net/device_text.h"
#include "platform/file.h"

namespace fs = std::filesystem;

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
    // True even when load warned: the memory is then empty, but there is a place to write it.
    return true;
}

// The file's time of last writing and size, -1 each when it is not there.
void file_stamp(const std::string& path, std::int64_t& stamp, std::int64_t& size) {
    std::error_code ec;
    const fs::path p = utf8_path(path);
    const auto t = fs::last_write_time(p, ec);
    stamp = ec ? -1 : static_cast<std::int64_t>(t.time_since_epoch().count());
    const auto n = fs::file_size(p, ec);
    size = ec ? -1 : static_cast<std::int64_t>(n);
}

}  // namespace

site_memory_read read_site_memory(const std::string& path) {
    site_memory_read r;
    r.path = path;
    // The stamp is taken before the file is read. A write falling between the two then shows as a
    // difference later and causes a second read; in the other order it would go unnoticed and be
    // overwritten.
    if (!path.empty()) file_stamp(path, r.stamp, r.size);
    r.have_file = load_memory(path, r.memory, r.warnings);
    return r;
}

site_scan_outcome remember_site_scan(const std::string& path, const std::vector<std::string>& subnets,
                                     std::vector<site_record> heard, bool complete) {
    return remember_site_scan(read_site_memory(path), subnets, std::move(heard), complete);
}

site_scan_outcome remember_site_scan(site_memory_read read, const std::vector<std::string>& subnets,
                                     std::vector<site_record> heard, bool complete, bool tell_changes) {
    site_scan_outcome out;
    out.site = site_key(subnets);
    out.warnings = std::move(read.warnings);
    if (out.site.empty()) return out;
    if (read.have_file) {
        // Another scan wrote the file since it was read: its sites are kept.
        std::int64_t stamp = -1, size = -1;
        file_stamp(read.path, stamp, size);
        if (stamp != read.stamp || size != read.size) load_memory(read.path, read.memory, out.warnings);
    }
    site_memory& memory = read.memory;
    // Asked before remember below adds the site, and after any second read, so that a site another
    // scan has just written counts as known.
    out.known = memory.sites().contains(out.site);
    // A whole scan whose changes are not wanted is remembered just as heard. An incomplete one
    // still needs update_site, which adds the devices it missed.
    site_update u = complete && !tell_changes ? site_update{{}, std::move(heard)}
                                              : update_site(memory.devices(out.site), std::move(heard), complete);
    if (tell_changes) out.changes = std::move(u.changes);
    // Without a folder the memory is empty, so a scan that was compared tells each device as
    // appeared, and nothing is written.
    if (!read.have_file) return out;
    // A scan that failed or was stopped is no first scan of a site: the next
    // whole one is, so that it does not mark every device new.
    if (!complete && !out.known) return out;
    memory.remember(out.site, std::move(u.remember));
    std::string error;
    if (!memory.save(read.path, error)) out.warnings.push_back("the devices of this scan are not remembered: " + error);
    return out;
}

site_forget_outcome forget_remembered_site(const std::string& path, const std::string& site) {
    site_forget_outcome out;
    site_memory memory;
    if (!load_memory(path, memory, out.warnings)) return out;
    out.known = memory.forget(site);
    if (!out.known) {
        // A site that was not remembered is already gone, so this succeeds without writing the
        // file.
        out.ok = true;
        return out;
    }
    std::string error;
    out.ok = memory.save(path, error);
    if (!out.ok) out.warnings.push_back("cannot forget this site: " + error);
    return out;
}
