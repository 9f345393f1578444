/*
 * Turns heard devices into records and back, compares two scans of a site by device key, and keeps
 * each site's records in a map that load and save exchange with one JSON file. A finished scan
 * goes through update_site, which calls diff_scans; the `remember` list it gives is what the map
 * should then hold. Changes stay in memory until save, and load discards whatever the map held.
 */
#include "diag/site_memory.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "diag/site_json.h"
#include "net/device_text.h"
#include "net/file_write.h"
#include "net/mac_text.h"
#include "net/safe_text.h"
#include "net/utc_text.h"
#include "platform/data_folder.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* FILE_NAME = "sites.json";
constexpr const char* NO_MAC = "00:00:00:00:00:00";

// Names come from the network in any bytes; the file holds JSON text, so
// they are kept as the JSON writer keeps them, and compared so too, or a
// name that is not UTF-8 would look renamed on every scan.
std::string valid_utf8(const std::string& bytes) {
    if (is_utf8(bytes)) return bytes;
    const std::string dumped = nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(dumped).get<std::string>();
}

const std::vector<site_record> no_devices;

}  // namespace

site_record site_record_of(const device& d, const std::string& ifname, std::int64_t seen) {
    site_record r;
    r.mac = mac_format(d.mac);
    r.ip = ipv4_text(d.ip.net());
    r.name = valid_utf8(d.name);
    r.type = valid_utf8(d.type);
    r.iface = ipv4_text(d.iface.net());
    r.ifname = valid_utf8(ifname);
    r.last_seen = seen;
    return r;
}

bool device_of(const site_record& r, device& d) {
    // Through the record a scan fills, so that a remembered device reads
    // exactly as a heard one: texts as long as its fields, cut at a NUL.
    d = device{};
    device_info rec{};
    mac_bytes mac{};
    std::uint32_t ip = 0, iface = 0;
    if (mac_parse(r.mac, mac) != MAC_PARSED || !ipv4_parse(r.ip, ip) || !ipv4_parse(r.iface, iface)) return false;
    // A text must leave room for its ending NUL: a field of 32 bytes would take at most 31. The
    // zeroes of `rec` supply that NUL, as only the text's own bytes are copied below.
    if (r.name.size() >= sizeof rec.name || r.type.size() >= sizeof rec.type) return false;
    std::memcpy(rec.mac, mac.data(), mac.size());
    rec.device_ip = ip;
    rec.iface_ip = iface;
    std::memcpy(rec.name, r.name.data(), r.name.size());
    std::memcpy(rec.type, r.type.data(), r.type.size());
    d = device::from(rec);
    return true;
}

std::string site_device_key(const site_record& r) { return r.mac == NO_MAC ? "ip " + r.ip : r.mac; }

std::string site_key(std::vector<std::string> subnets) {
    std::sort(subnets.begin(), subnets.end());
    subnets.erase(std::unique(subnets.begin(), subnets.end()), subnets.end());
    std::string key;
    for (const auto& s : subnets) key += (key.empty() ? "" : ",") + s;
    return key;
}

const char* site_change_name(site_change_kind k) {
    switch (k) {
        case site_change_kind::appeared: return "appeared";
        case site_change_kind::disappeared: return "disappeared";
        case site_change_kind::moved: return "moved";
        case site_change_kind::renamed: return "renamed";
    }
    return "";
}

namespace {

// site_device_key without making a string: the MAC, or the address of a
// device without one, told apart by `by_ip`.
struct record_key {
    // Points into the record, which must neither move nor change while a key of it is in use.
    std::string_view text;
    bool by_ip;
    bool operator==(const record_key&) const = default;
};

struct record_key_hash {
    std::size_t operator()(const record_key& k) const {
        return std::hash<std::string_view>{}(k.text) ^ static_cast<std::size_t>(k.by_ip);
    }
};

record_key key_of(const site_record& r) {
    return r.mac == NO_MAC ? record_key{r.ip, true} : record_key{r.mac, false};
}

}  // namespace

std::vector<site_change> diff_scans(const std::vector<site_record>& before, const std::vector<site_record>& now) {
    // Each key to its first record; "heard" marks the keys of `now` met.
    std::unordered_map<record_key, const site_record*, record_key_hash> old;
    old.reserve(before.size());
    // emplace leaves an existing entry alone, so the first record of a repeated key stays. The
    // pointers into `before` serve the disappeared test below.
    for (const auto& r : before) old.emplace(key_of(r), &r);
    std::unordered_set<record_key, record_key_hash> heard;
    heard.reserve(now.size());
    std::vector<site_change> changes;
    for (const auto& r : now) {
        const record_key key = key_of(r);
        // The first record of a device counts, as in the registry.
        if (!heard.insert(key).second) continue;
        const auto it = old.find(key);
        if (it == old.end()) {
            changes.push_back({site_change_kind::appeared, r, {}, {}});
            continue;
        }
        if (it->second->ip != r.ip) changes.push_back({site_change_kind::moved, r, it->second->ip, {}});
        if (it->second->name != r.name) changes.push_back({site_change_kind::renamed, r, {}, it->second->name});
    }
    // Each key of `before` is in `old`, so at() finds it; comparing addresses passes over later
    // repeats, which needs the loop to go by reference.
    for (const auto& r : before) {
        const record_key key = key_of(r);
        // Told once, at the first record of the key.
        if (!heard.contains(key) && old.at(key) == &r) changes.push_back({site_change_kind::disappeared, r, {}, {}});
    }
    return changes;
}

site_update update_site(const std::vector<site_record>& before, std::vector<site_record> now, bool complete) {
    // Braced initializers run left to right, so the comparison reads `now` before it is moved
    // away.
    site_update u{diff_scans(before, now), std::move(now)};
    if (complete) return u;
    std::erase_if(u.changes, [](const site_change& c) { return c.kind == site_change_kind::disappeared; });
    // With the scans swapped, "appeared" means known before but not heard now. Before A, B, C and
    // heard B, D leaves B, D, A, C to remember. The loop runs over copies, so appending to
    // `remember` does not disturb it.
    for (const site_change& c : diff_scans(u.remember, before))
        if (c.kind == site_change_kind::appeared) u.remember.push_back(c.device);
    return u;
}

void site_memory::load(const std::string& path, std::string& warning) {
    warning.clear();
    sites_.clear();
    std::error_code ec;
    // Only a file known to be missing ends here without a warning; when the check itself fails,
    // opening the file decides.
    if (!fs::exists(utf8_path(path), ec) && !ec) return;
    std::string why;
    try {
        std::ifstream in(utf8_path(path), std::ios::binary);
        if (!in) throw std::runtime_error("it cannot be opened");
        std::string text;
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0);
        if (size < 0 || !in) throw std::runtime_error("it cannot be read");
        text.resize(static_cast<std::size_t>(size));
        in.read(text.data(), size);
        if (in.gcount() != size) throw std::runtime_error("it cannot be read");
        sites_ = site_json_read(text);
        return;
    } catch (const std::exception& e) {
        why = e.what();
    }
    sites_.clear();
    const std::string aside = path + ".corrupt-" + utc_now_text(UTC_COMPACT);
    fs::rename(utf8_path(path), utf8_path(aside), ec);
    warning = "The remembered devices in " + path + " could not be read (" + why + "); " +
              (ec ? "could not set the file aside either (" + ec.message() + "), starting afresh"
                  : "set the file aside as " + aside + " and started afresh");
}

bool site_memory::save(const std::string& path, std::string& error) const {
    error.clear();
    const std::string text = site_json_text(sites_);

    const fs::path target = utf8_path(path);
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    if (ec) {
        error = "cannot make the folder " + target.parent_path().string() + ": " + ec.message();
        return false;
    }
    return write_file_atomically(path, text, error);
}

const std::vector<site_record>& site_memory::devices(const std::string& site) const {
    const auto it = sites_.find(site);
    // Looks up without adding the site. Use the reference before the site is remembered anew or
    // forgotten, or the memory loaded again.
    return it == sites_.end() ? no_devices : it->second;
}

void site_memory::remember(const std::string& site, std::vector<site_record> devices) {
    sites_[site] = std::move(devices);
}

bool site_memory::forget(const std::string& site) { return sites_.erase(site) != 0; }

std::string site_memory_folder() { return data_folder(); }

const char* site_memory_folder_rule() { return data_folder_rule(); }

const char* site_memory_folder_missing() { return data_folder_missing(); }

std::string site_memory_path() {
    const std::string folder = site_memory_folder();
    // Without a folder the path stays empty, which load_memory tests for, rather than a bare file
    // name in the working directory.
    return folder.empty() ? std::string() : (utf8_path(folder) / FILE_NAME).string();
}
