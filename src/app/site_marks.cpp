#include "app/site_marks.h"

#include <ctime>
#include <map>
#include <optional>

#include "diag/doctor.h"
#include "diag/site_memory.h"
#include "platform/utc_time.h"

namespace {

// The doctor's hint for each record whose address lies outside the subnet of
// the interface that heard it; none for the others.
std::vector<std::optional<std::string>> outside_subnet_hints(const std::vector<const device*>& records,
                                                             const std::vector<ipv4_addr_row>& addresses) {
    const std::vector<doctor_interface> interfaces = doctor_scanned_interfaces(addresses);
    // One device at a time: the doctor's look across devices (shared
    // addresses, which the address column marks already) grows with the
    // square of their number, and a site can hold tens of thousands.
    // Most devices are where they belong: only the others are asked about.
    std::vector<std::optional<std::string>> hints(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (doctor_in_subnet(records[i]->ip.net(), records[i]->iface.net(), interfaces)) continue;
        for (const doctor_device& dev : doctor_devices({*records[i]}, interfaces))
            if (!dev.in_subnet) hints[i] = dev.hint;
    }
    return hints;
}

site_gone gone_of(const site_change& c) {
    site_gone g;
    // A record edited by hand so that it no longer reads is still listed,
    // by what of it does read.
    device_of(c.device, g.record);
    // The badge stays short so that the name beside it shows.
    g.mark = {site_mark_kind::not_heard, "not heard",
              "not heard in this scan; last seen " + local_time_text(c.device.last_seen, "%Y-%m-%d %H:%M:%S")};
    g.note = " (last seen " + local_time_text(c.device.last_seen, "%Y-%m-%d %H:%M") + ")";
    return g;
}

// The mark a change puts on a device heard; false for none.
bool change_mark(const site_change& c, bool site_known, site_mark& m) {
    switch (c.kind) {
        case site_change_kind::appeared:
            // The first scan of a site has nothing to compare with.
            m = {site_mark_kind::appeared, "new", "new since the last scan of this site"};
            return site_known;
        case site_change_kind::moved: m = {site_mark_kind::moved, "moved", "moved from " + c.old_ip}; return true;
        case site_change_kind::renamed:
            m = {site_mark_kind::renamed, "renamed", "renamed from \"" + c.old_name + "\""};
            return true;
        case site_change_kind::disappeared: break;
    }
    return false;
}

}  // namespace

site_marks site_marks_of(const site_scan_outcome& site, const std::vector<const device*>& records,
                         const std::vector<ipv4_addr_row>& addresses) {
    site_marks out;
    out.on.resize(records.size());
    if (!site.changes.empty()) {
        std::map<std::string, std::size_t> by_key;
        for (std::size_t i = 0; i < records.size(); ++i)
            by_key.emplace(site_device_key(site_record_of(*records[i], {}, 0)), i);
        for (const site_change& c : site.changes) {
            if (c.kind == site_change_kind::disappeared) {
                out.gone.push_back(gone_of(c));
                continue;
            }
            const auto it = by_key.find(site_device_key(c.device));
            site_mark m;
            if (it != by_key.end() && change_mark(c, site.known, m)) out.on[it->second].push_back(std::move(m));
        }
    }
    const std::vector<std::optional<std::string>> hints = outside_subnet_hints(records, addresses);
    for (std::size_t i = 0; i < records.size(); ++i)
        if (hints[i]) out.on[i].push_back({site_mark_kind::outside_subnet, "outside subnet", *hints[i]});
    return out;
}

mark_color site_mark_color(site_mark_kind kind) {
    switch (kind) {
        case site_mark_kind::not_heard: return {0x90, 0x90, 0x90};
        case site_mark_kind::appeared: return {0x2e, 0x8b, 0x3e};
        case site_mark_kind::moved: return {0x1f, 0x5f, 0xbf};
        case site_mark_kind::renamed: return {0x7b, 0x3f, 0xa8};
        case site_mark_kind::outside_subnet: break;
    }
    return {0xd0, 0x7a, 0x10};
}

std::string site_marked_text(const std::vector<site_mark>& marks, const std::string& cell, const std::string& note) {
    std::string text;
    for (const site_mark& m : marks) text += "[" + m.text + "] ";
    return text + cell + note;
}

std::string site_warnings_text(const std::string& detail, const std::vector<std::string>& warnings) {
    std::string text = detail;
    for (const std::string& w : warnings) text += (text.empty() ? "" : "\n") + std::string("Warning: ") + w;
    return text;
}

std::string site_forget_text(const site_forget_outcome& o, const std::string& site) {
    std::string text = site_warnings_text({}, o.warnings);
    if (!o.ok) return text;
    if (!text.empty()) text += "\n";
    return text + (o.known ? "Forgot the devices of this site (" + site + ")."
                           : "Nothing remembered of this site (" + site + ").");
}

std::string local_time_text(std::int64_t seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (!local_fields(t, fields)) return {};
    char buf[64];
    return std::strftime(buf, sizeof buf, format, &fields) > 0 ? std::string(buf) : std::string();
}
