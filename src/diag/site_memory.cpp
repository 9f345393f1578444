#include "diag/site_memory.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>

#include "net/device_text.h"
#include "net/file_write.h"
#include "net/mac_text.h"
#include "net/utc_text.h"
#include "platform/data_folder.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

// Marks the file as this program's, and its layout; a file with another
// number is set aside rather than misread.
constexpr const char* FORMAT_KEY = "pelodrix_site_memory";
constexpr int FORMAT_VERSION = 1;
constexpr const char* FILE_NAME = "sites.json";
constexpr const char* NO_MAC = "00:00:00:00:00:00";

// Names come from the network in any bytes; the file holds JSON text, so
// they are kept as the JSON writer keeps them, and compared so too, or a
// name that is not UTF-8 would look renamed on every scan.
std::string valid_utf8(const std::string& bytes) {
    const std::string dumped = nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(dumped).get<std::string>();
}

nlohmann::json record_json(const site_record& r) {
    return {{"mac", r.mac},   {"ip", r.ip},         {"name", r.name},          {"type", r.type},
            {"iface", r.iface}, {"ifname", r.ifname}, {"last_seen", r.last_seen}};
}

// Throws nlohmann::json::exception when a field is missing or of another kind.
site_record record_from(const nlohmann::json& j) {
    site_record r;
    r.mac = j.at("mac").get<std::string>();
    r.ip = j.at("ip").get<std::string>();
    r.name = j.at("name").get<std::string>();
    r.type = j.at("type").get<std::string>();
    r.iface = j.at("iface").get<std::string>();
    r.ifname = j.at("ifname").get<std::string>();
    r.last_seen = j.at("last_seen").get<std::int64_t>();
    return r;
}

std::map<std::string, std::vector<site_record>> sites_from(const nlohmann::json& doc) {
    if (!doc.is_object() || doc.value(FORMAT_KEY, 0) != FORMAT_VERSION || !doc.contains("sites") ||
        !doc["sites"].is_object())
        throw std::runtime_error("not a site memory file of this version");
    std::map<std::string, std::vector<site_record>> sites;
    for (const auto& [key, devices] : doc["sites"].items()) {
        if (!devices.is_array()) throw std::runtime_error("a site's devices are no list");
        auto& list = sites[key];
        for (const auto& d : devices) list.push_back(record_from(d));
    }
    return sites;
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

std::vector<site_change> diff_scans(const std::vector<site_record>& before, const std::vector<site_record>& now) {
    std::map<std::string, const site_record*> old;
    for (const auto& r : before) old.emplace(site_device_key(r), &r);
    std::set<std::string> heard;
    std::vector<site_change> changes;
    for (const auto& r : now) {
        const std::string key = site_device_key(r);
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
    std::set<std::string> gone_listed;
    for (const auto& r : before) {
        const std::string key = site_device_key(r);
        if (heard.count(key) == 0 && gone_listed.insert(key).second)
            changes.push_back({site_change_kind::disappeared, r, {}, {}});
    }
    return changes;
}

site_update update_site(const std::vector<site_record>& before, std::vector<site_record> now, bool complete) {
    site_update u{diff_scans(before, now), std::move(now)};
    if (complete) return u;
    std::erase_if(u.changes, [](const site_change& c) { return c.kind == site_change_kind::disappeared; });
    for (const site_change& c : diff_scans(u.remember, before))
        if (c.kind == site_change_kind::appeared) u.remember.push_back(c.device);
    return u;
}

void site_memory::load(const std::string& path, std::string& warning) {
    warning.clear();
    sites_.clear();
    std::error_code ec;
    if (!fs::exists(utf8_path(path), ec) && !ec) return;
    std::string why;
    try {
        std::ifstream in(utf8_path(path), std::ios::binary);
        if (!in) throw std::runtime_error("it cannot be opened");
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) throw std::runtime_error("it cannot be read");
        sites_ = sites_from(nlohmann::json::parse(text.str()));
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
    nlohmann::json sites = nlohmann::json::object();
    for (const auto& [key, devices] : sites_) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : devices) list.push_back(record_json(r));
        sites[key] = std::move(list);
    }
    const nlohmann::json doc = {{FORMAT_KEY, FORMAT_VERSION}, {"sites", std::move(sites)}};
    const std::string text = doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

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
    return folder.empty() ? std::string() : (utf8_path(folder) / FILE_NAME).string();
}
