// What pelodrix-cli scan remembers of each site between runs (site_memory),
// and the changes scan --diff prints.
#pragma once

#include <future>
#include <span>
#include <string>
#include <vector>

#include "cli/scan_output.h"
#include "cli/scan_round.h"
#include "net/proto.h"
#include "diag/site_memory.h"
#include "diag/site_scan.h"

// The memory file, read on a thread of its own while the scan listens.
std::future<site_memory_read> read_site_ahead();

// Remembers `devices` as the last scan of the site made of `subnets` in the
// memory read ahead and returns what changed since the scan before
// (update_site says what an incomplete scan tells).
// Trouble with the memory file is told on standard error and does not
// change the scan's outcome.
// `tell_changes` false: none are worked out (the list is all that is printed).
std::vector<site_change> remember_scan(std::future<site_memory_read> ahead, const std::vector<std::string>& subnets,
                                       std::span<const device> devices, const ifname_map& names,
                                       bool complete, bool tell_changes);

// Each change as one line of scan --watch (or one ndjson object).
void print_changes(scan_format format, const std::vector<site_change>& changes);

// scan --forget-site: drops what is remembered of the site the chosen
// interfaces make; says so on standard error. The exit code.
int forget_site(const interface_choice& interfaces);
