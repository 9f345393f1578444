// Remembering a finished scan as the last scan of its site, and forgetting a
// site: what pelodrix-cli scan and the window both do with site_memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diag/site_memory.h"
#include "platform/addr_table.h"

// The site a scan covers: the subnets of the addresses it listens on
// ("A.B.C.D/N", one per usable address of `rows`).
std::vector<std::string> scan_subnets_of(const std::vector<ipv4_addr_row>& rows);

struct site_scan_outcome {
    std::string site;       // the site key; empty when the scan covered no subnet
    bool known = false;     // the site had been scanned before
    std::vector<site_change> changes;
    // Trouble with the memory file, one line each; the scan's outcome does
    // not depend on them.
    std::vector<std::string> warnings;
};

// The memory file as read ahead of the scan it is compared with, so that
// reading a large site costs no time after the scan: read while it listens.
struct site_memory_read {
    std::string path;        // empty: there is no data folder
    bool have_file = false;  // a folder to keep the memory in
    site_memory memory;
    std::vector<std::string> warnings;
    // The file as it was read: a change of either means another scan wrote
    // it meanwhile, and it is read again before it is written.
    std::int64_t stamp = -1;
    std::int64_t size = -1;
};
site_memory_read read_site_memory(const std::string& path);

// Remembers `heard` as the last scan of the site made of `subnets` in the
// memory file at `path` (empty: there is no data folder, which is warned of)
// and returns what changed since the scan before. update_site says what an
// incomplete scan tells; one of a site not remembered yet is not remembered.
site_scan_outcome remember_site_scan(const std::string& path, const std::vector<std::string>& subnets,
                                     std::vector<site_record> heard, bool complete);
// The same with the file read ahead. Without `tell_changes` the outcome
// lists none, and a whole scan is not compared at all.
site_scan_outcome remember_site_scan(site_memory_read read, const std::vector<std::string>& subnets,
                                     std::vector<site_record> heard, bool complete, bool tell_changes = true);

// No folder to keep the memory in, and why.
std::string site_no_folder();

struct site_forget_outcome {
    bool known = false;  // something was remembered of the site
    bool ok = false;     // the memory no longer holds the site
    std::vector<std::string> warnings;  // reading the file; failing to write it
};

// Drops what the memory file at `path` remembers of `site`.
site_forget_outcome forget_remembered_site(const std::string& path, const std::string& site);
