// What the last scan of each site found, kept between runs, and what changed
// since. A site is the set of local subnets a scan covered ("10.71.1.0/24"
// and so on, sorted): the same laptop on another network, or the same
// network scanned from another interface choice, is another site.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "net/device.h"

// One device as a scan heard it. Texts are as the window and the CLI show
// them in JSON: the MAC as "00:1A:2B:3C:4D:5E", addresses dotted, name and
// type valid UTF-8 (a byte that is not becomes U+FFFD).
struct site_record {
    std::string mac;
    std::string ip;
    std::string name;
    std::string type;
    std::string iface;      // the local interface address that heard it
    std::string ifname;     // that interface's name, empty when unknown
    std::int64_t last_seen = 0;  // seconds since 1970 (UTC)

    bool operator==(const site_record&) const = default;
};

// The record of a device heard at `seen`.
site_record site_record_of(const device& d, const std::string& ifname, std::int64_t seen);
// The device back as a scan would have found it; false when a field does not
// read (the device is then blank).
bool device_of(const site_record& r, device& d);

// What tells devices apart across scans: the MAC, or for a device that
// answered without one, its address.
std::string site_device_key(const site_record& r);

// The key of the site whose subnets are `subnets` ("A.B.C.D/N", any order,
// repeats allowed): the distinct subnets, sorted, joined by commas.
std::string site_key(std::vector<std::string> subnets);

enum class site_change_kind { appeared, disappeared, moved, renamed };
const char* site_change_name(site_change_kind k);

struct site_change {
    site_change_kind kind;
    site_record device;     // as now; for disappeared, as last seen
    std::string old_ip;     // moved: the address before
    std::string old_name;   // renamed: the name before
};

// What changed from `before` to `now`: first the devices of `now` in its
// order (appeared; moved, then renamed, when both), then those of `before`
// not in `now` (disappeared), in `before`'s order.
std::vector<site_change> diff_scans(const std::vector<site_record>& before, const std::vector<site_record>& now);

// A scan's changes and what to remember of the site after it. A scan that
// did not run to its end on every subnet (`complete` false) proves no device
// gone: it tells no "disappeared", and the devices it did not hear stay
// remembered as last seen, after those it heard.
struct site_update {
    std::vector<site_change> changes;
    std::vector<site_record> remember;
};
site_update update_site(const std::vector<site_record>& before, std::vector<site_record> now, bool complete);

// The devices of every site, as read from and written to one file.
class site_memory {
public:
    // Reads `path`. A missing file is an empty memory. A file that cannot be
    // read or is not a memory file is renamed "<path>.corrupt-<UTC time>"
    // so that the next write does not lose it, and `warning` says so; the
    // memory is then empty. Never throws.
    void load(const std::string& path, std::string& warning);
    // Writes to a temporary name beside `path` and renames it over `path`,
    // so that a reader never sees half a file; makes the folder when
    // missing. False with `error` set (the file is then unchanged).
    bool save(const std::string& path, std::string& error) const;

    // The devices last seen at `site`, empty when none.
    const std::vector<site_record>& devices(const std::string& site) const;
    void remember(const std::string& site, std::vector<site_record> devices);
    // True when the site was known.
    bool forget(const std::string& site);
    const std::map<std::string, std::vector<site_record>>& sites() const { return sites_; }

private:
    std::map<std::string, std::vector<site_record>> sites_;
};

// Where the memory lives: $XDG_DATA_HOME/pelodrix, else
// ~/.local/share/pelodrix; %LOCALAPPDATA%\pelodrix on Windows. Empty when
// none of these is set.
std::string site_memory_folder();
// That rule in words, for help texts: "$XDG_DATA_HOME/pelodrix, else ...".
const char* site_memory_folder_rule();
// Why there is no folder, when site_memory_folder() is empty.
const char* site_memory_folder_missing();
// The file in that folder; empty when there is no folder.
std::string site_memory_path();
