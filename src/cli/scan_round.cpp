#include "cli/scan_round.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/interrupt.h"
#include "cli/terminal.h"
#include "net/broadcast.h"
#include "net/device_scanner.h"
#include "net/device_text.h"
#include "net/event_queue.h"
#include "net/safe_text.h"
#include "net/scan_failure.h"
#include "diag/site_scan.h"
#include "net/status_text.h"

bool interface_choice::resolve(const std::vector<std::string>& entries, std::string& problem) {
    ifindexes_.clear();
    if (entries.empty()) return true;
    std::vector<ipv4_addr_row> rows;
    if (read_ipv4_addr_table(rows) != 0) {
        problem = "--interface: the address table cannot be read";
        return false;
    }
    std::set<std::uint32_t> scannable;
    std::string there;
    for (const auto& r : rows) {
        if (!is_usable_local_address(r)) continue;
        scannable.insert(r.ifindex);
        there += (there.empty() ? "" : ", ") + std::string(r.ifname) + " (" + ipv4_text(r.addr) + ")";
    }
    for (const auto& entry : entries) {
        std::uint32_t addr = 0;
        const bool by_addr = ipv4_parse(entry, addr);
        std::uint32_t found = 0;
        for (const auto& r : rows)
            if ((by_addr ? r.addr == addr : entry == r.ifname) && scannable.count(r.ifindex) != 0) found = r.ifindex;
        if (found == 0) {
            problem = "--interface: '" + terminal_text(shorten_entry(entry)) +
                      "' is no interface with an IPv4 address to scan; there " +
                      (there.empty() ? std::string("is none") : "are: " + there);
            return false;
        }
        ifindexes_.insert(found);
    }
    return true;
}

void interface_choice::apply(std::vector<ipv4_addr_row>& rows) const {
    if (ifindexes_.empty()) return;
    std::erase_if(rows, [this](const ipv4_addr_row& r) { return ifindexes_.count(r.ifindex) == 0; });
}

const char* scan_round::status() const {
    switch (end) {
        case scan_end::finished: return STATUS_SCAN_FINISHED;
        case scan_end::error: return STATUS_SCAN_ERROR;
        case scan_end::start_error: break;
    }
    return STATUS_SCAN_START_ERROR;
}


bool scan_subnets(const interface_choice& interfaces, std::vector<std::string>& subnets) {
    std::vector<ipv4_addr_row> rows;
    if (read_ipv4_addr_table(rows) != 0) return false;
    interfaces.apply(rows);
    subnets = scan_subnets_of(rows);
    return true;
}

namespace {

// The scanner's view of the address table, as the round's options narrow it;
// the interfaces' names go to `ifnames`, the subnets scanned to `subnets`.
device_scanner::platform round_platform(const scan_round_options& o, std::map<std::uint32_t, std::string>& ifnames,
                                        std::vector<std::string>& subnets) {
    device_scanner::platform p;
    p.read_addresses = [&o, &ifnames, &subnets](std::vector<ipv4_addr_row>& rows) {
        const int r = read_ipv4_addr_table(rows);
        if (r != 0) return r;
        if (o.interfaces != nullptr) o.interfaces->apply(rows);
        ifnames.clear();
        for (const auto& row : rows) ifnames[row.addr] = row.ifname;
        subnets = scan_subnets_of(rows);
        return 0;
    };
    // A unicast scan's one address comes from the route to the device, not
    // from the table; its interface is named all the same.
    p.route_source = [&ifnames](std::uint32_t dst, std::uint32_t& src) {
        if (socket_route_source(dst, src) != 0) return -1;
        ifnames.clear();
        std::vector<ipv4_addr_row> rows;
        if (read_ipv4_addr_table(rows) == 0)
            for (const auto& row : rows)
                if (row.addr == src) ifnames[row.addr] = row.ifname;
        return 0;
    };
    return p;
}

// What the scanning threads report: the progress line, each answer, and
// whether any thread failed.
struct round_reader {
    const scan_round_options& o;
    int pending;  // threads not yet ended
    int shown = 0;
    bool failed = false;

    void operator()(const ev::scan_progress& e) {
        const int percent = std::min(e.percent, 100);
        if (percent > shown) draw_progress("Scanning", shown = percent);
    }
    void operator()(const ev::device_found& e) const {
        if (o.heard) o.heard(device::from(e.record));
    }
    void operator()(const ev::scan_done& e) {
        // Any thread that failed fails the scan, whichever ends last.
        failed = failed || e.error;
        --pending;
    }
    template <typename other>
    void operator()(const other&) const {}
};

// Reads what the threads queue until each has ended. On Ctrl-C the threads
// are stopped from a thread of their own, while this one goes on reading
// what they queued: a device already heard is not lost.
void read_round(event_queue& queue, device_scanner& scanner, round_reader& reader) {
    std::thread stopper;
    std::atomic<bool> stopped{false};
    std::vector<worker_event> batch;
    batch.reserve(256);
    while (reader.pending > 0) {
        if (interrupt_watch::signal_number() != 0 && !stopper.joinable())
            stopper = std::thread([&scanner, &stopped] {
                scanner.stop();
                stopped = true;
            });
        auto first = queue.next(std::chrono::milliseconds(100));
        // Every thread has ended once stop() returned, and what they queued
        // has been read: an end that found no room is not waited for.
        if (!first && stopped.load()) break;
        if (!first) continue;
        std::visit(reader, *first);
        // The rest of a burst in one go, without waking once per record.
        queue.take(batch, batch.capacity());
        for (const worker_event& e : batch) std::visit(reader, e);
    }
    if (stopper.joinable()) stopper.join();
}

}  // namespace

scan_round run_scan_round(const scan_round_options& o, std::map<std::uint32_t, std::string>& ifnames) {
    event_queue queue;
    std::vector<std::string> subnets;
    device_scanner scanner(round_platform(o, ifnames, subnets));
    scan_probes probes;
    probes.subnet_broadcast = o.subnet_broadcast;
    probes.unicast = o.unicast;
    const scan_start_result started = scanner.start(&queue, o.seconds, probes);
    if (!started.started()) return {scan_end::start_error, started.cause, false, {}};

    round_reader reader{o, started.threads};
    draw_progress("Scanning", 0);
    read_round(queue, scanner, reader);
    end_progress();
    scanner.stop();
    scan_round r;
    r.interrupted = interrupt_watch::signal_number() != 0;
    r.end = reader.failed ? scan_end::error : scan_end::finished;
    r.subnets = std::move(subnets);
    if (reader.failed) r.reason = scan_failure_causes(scanner);
    return r;
}
