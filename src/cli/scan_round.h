// One scan as pelodrix-cli runs it: the interfaces the user chose, the
// window's scanner and registry rules, Ctrl-C, and why it failed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/device.h"
#include "platform/addr_table.h"

// The interfaces named by --interface (a name, or any IPv4 address of it).
class interface_choice {
public:
    // Resolves `entries` against this namespace's address table; false with
    // `problem` set (one line, listing the interfaces there are) when one
    // names no interface with an address to scan. No entries: every one.
    bool resolve(const std::vector<std::string>& entries, std::string& problem);
    // Keeps the rows of the chosen interfaces only.
    void apply(std::vector<ipv4_addr_row>& rows) const;

private:
    std::set<std::uint32_t> ifindexes_;
};

// How a scan ended. Compared as a value: the status texts are string
// literals, and the same text may stand at another address in another file.
enum class scan_end { finished, error, start_error };

struct scan_round {
    scan_end end = scan_end::start_error;
    std::string reason;        // why it failed, for the line after the status; empty when it did not
    bool interrupted = false;  // Ctrl-C ended it early
    // The local subnets the scan covered, "A.B.C.D/N" (one per address listened on).
    std::vector<std::string> subnets;

    // "Scan finished.", "Scan error." or "Error starting device scan."
    const char* status() const;
};

struct scan_round_options {
    int seconds = 10;
    const interface_choice* interfaces = nullptr;
    bool subnet_broadcast = false;  // also probe each interface's subnet-directed broadcast
    std::uint32_t unicast = 0;      // network order: probe this address alone; 0 for a broadcast scan
    // Every device as it arrives, in arrival order; duplicates included.
    std::function<void(const device&)> heard;
};

// The subnets a scan of `interfaces` covers now, as scan_round::subnets
// lists them; false when the address table cannot be read.
bool scan_subnets(const interface_choice& interfaces, std::vector<std::string>& subnets);

// Runs one scan to its end, or until SIGINT/SIGTERM (an interrupt_watch
// must be alive). `ifnames` gets the name of each scanned interface address.
scan_round run_scan_round(const scan_round_options& o, std::map<std::uint32_t, std::string>& ifnames);
