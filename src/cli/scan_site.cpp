/*
 * Ties a scan to what is remembered of its site. The memory file is read on another thread while
 * the scan runs; remember_scan waits for that read, turns the devices into records and gets back
 * the changes, which print_changes writes through print_event. forget_site needs no scan: it
 * derives the site key from the current address table.
 */
#include "cli/scan_site.h"

#include <cstdio>
#include <ctime>

#include "net/device_text.h"
#include "net/safe_text.h"
#include "net/utc_text.h"

namespace {

void warn(const std::string& text) { std::fprintf(stderr, "pelodrix-cli: %s\n", terminal_text(text).c_str()); }

}  // namespace

// launch::async forces a thread; the default policy could put the read off until get(). Dropping
// the returned future blocks until the read ends.
std::future<site_memory_read> read_site_ahead() {
    return std::async(std::launch::async, [] { return read_site_memory(site_memory_path()); });
}

std::vector<site_change> remember_scan(std::future<site_memory_read> ahead, const std::vector<std::string>& subnets,
                                       std::span<const device> devices, const ifname_map& names,
                                       bool complete, bool tell_changes) {
    // Taken once, so that all records of one scan carry the same time.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::vector<site_record> heard;
    heard.reserve(devices.size());
    for (const device& d : devices) heard.push_back(site_record_of(d, ifname_of(names, d.iface), now));
    site_scan_outcome o = remember_site_scan(ahead.get(), subnets, std::move(heard), complete, tell_changes);
    for (const std::string& w : o.warnings) warn(w);
    return std::move(o.changes);
}

void print_changes(scan_format format, const std::vector<site_change>& changes) {
    for (const site_change& c : changes) {
        device d;
        // A record that no longer reads (edited by hand) is still told, by
        // what of it does read.
        device_of(c.device, d);
        nlohmann::json extra = nlohmann::json::object();
        // Lives outside the switch because moved_from may point at it until print_event returns.
        // If c.old_ip does not parse, the pointer stays null: text shows "-" and ndjson has no
        // "old_ip".
        ipv4 old_ip;
        const ipv4* moved_from = nullptr;
        switch (c.kind) {
            case site_change_kind::moved: {
                std::uint32_t net = 0;
                if (ipv4_parse(c.old_ip, net)) {
                    old_ip = ipv4::from_net(net);
                    moved_from = &old_ip;
                }
                break;
            }
            // Only ndjson prints extra; a text line shows neither the old name nor the last-seen
            // time.
            case site_change_kind::renamed: extra["old_name"] = c.old_name; break;
            case site_change_kind::disappeared: extra["last_seen"] = utc_text(c.device.last_seen); break;
            case site_change_kind::appeared: break;
        }
        print_event(format, site_change_name(c.kind), d, c.device.ifname, moved_from, extra);
    }
}

int forget_site(const interface_choice& interfaces) {
    std::vector<std::string> subnets;
    if (!scan_subnets(interfaces, subnets)) {
        warn("the address table cannot be read, so this site is not known");
        return 1;
    }
    const std::string site = site_key(subnets);
    if (site.empty()) {
        warn("no interface with an IPv4 address to scan, so no site to forget");
        return 1;
    }
    const site_forget_outcome o = forget_remembered_site(site_memory_path(), site);
    for (const std::string& w : o.warnings) warn(w);
    if (!o.ok) return 1;
    // An unknown site is no failure: the exit code is 0, as after a removal.
    if (!o.known) {
        std::fprintf(stderr, "Nothing remembered of this site (%s).\n", site.c_str());
        return 0;
    }
    std::fprintf(stderr, "Forgot the devices of this site (%s).\n", site.c_str());
    return 0;
}
