/*
 * Gathers the findings and writes them as text. doctor_read_local fills in the interfaces, the
 * port and the firewall; doctor_run_probe then scans, using those interfaces, and adds the probe's
 * outcome and the devices; doctor_text and doctor_summary only read the result. All of them work
 * on one doctor_findings that the caller owns, and the order matters, because the probe relies on
 * the interface list and corrects it afterwards. The scanner's threads hand their events to the
 * probe through a queue, so the findings are changed only on the caller's thread.
 */
#include "diag/doctor_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "net/device_scanner.h"
#include "net/device_text.h"
#include "net/event_queue.h"
#include "net/events.h"
#include "net/proto.h"
#include "net/safe_text.h"
#include "net/scan_failure.h"
#include "net/status_text.h"
#include "net/udp.h"
#include "platform/firewall.h"
#include "platform/link_table.h"
#include "platform/port_owner.h"

namespace {

doctor_port read_port() {
    doctor_port p;
    // The owner search comes before our own bind, so that it cannot come upon the test socket
    // opened below.
    p.holder = udp_port_owner(PROTO_PORT);
    // A socket of another user is hidden from the owner search: binding the
    // port ourselves tells whether anyone holds it.
    const int s = udp_open(0, PROTO_PORT);
    // Closed at once, because the probe has to bind the same port later.
    if (s >= 0) udp_close(s);
    // Both tests must pass: a named holder counts as holding the port even if our bind succeeded,
    // and a failed bind counts even if no holder was found.
    p.free = p.holder.empty() && s >= 0;
    if (!p.free) p.hint = doctor_port_hint(p.holder);
    return p;
}

doctor_firewall read_firewall() {
    doctor_firewall fw;
    std::vector<firewall_listing> listings;
    switch (list_firewall(listings)) {
        case firewall_access::unsupported: return {false, "cannot read the firewall rules on Windows", {}};
        case firewall_access::needs_root: fw.note = DOCTOR_FIREWALL_NEEDS_ROOT; return fw;
        case firewall_access::listed: break;
    }
    // A single listing is enough to make the firewall readable. With none, readable stays false
    // and the note explains why, so an empty rule list is not mistaken for a firewall that drops
    // nothing.
    for (const firewall_listing& l : listings) {
        fw.readable = true;
        if (l.tool == firewall_tool::iptables)
            for (auto& r : iptables_drop_rules(l.text)) fw.rules.push_back("iptables: " + r);
        else
            for (auto& r : nft_drop_rules(l.text)) fw.rules.push_back("nft: " + r);
    }
    if (!fw.readable) fw.note = "neither iptables -S nor nft list ruleset could be run";
    return fw;
}

// The addresses whose thread could not bind the devices' port took no part
// in the probe: "scanned, 0 answers" would blame the network.
void mark_port_held(std::vector<doctor_interface>& interfaces, const device_scanner& scanner) {
    for (const auto& failure : scanner.failures()) {
        if (!scan_failure_port_in_use(failure.text)) continue;
        for (auto& i : interfaces)
            if (i.scanned && i.address == failure.iface_ip) {
                // This replaces a "down" reason as well. Clearing the mark also makes a second
                // failure for the same address change nothing.
                i.scanned = false;
                i.reason = DOCTOR_REASON_PORT_HELD;
            }
    }
}

}  // namespace

bool doctor_read_local(doctor_findings& f) {
    std::vector<ipv4_addr_row> table;
    if (read_ipv4_addr_table(table) != 0) return false;
    std::vector<link_row> link_rows;
    std::vector<doctor_link> links;
    // Failing to read the links is not fatal: the list stays empty, so every address counts as up
    // and interfaces without an address row are left out.
    if (read_link_table(link_rows) == 0)
        for (auto& l : link_rows) links.push_back({std::move(l.name), l.ifindex, l.up});
    f.interfaces = doctor_interfaces(table, links);
    f.port = read_port();
    f.firewall = read_firewall();
    return true;
}

void doctor_run_probe(doctor_findings& f, const doctor_probe_hooks& hooks) {
    // The scanner takes the same addresses the report calls scanned.
    if (std::none_of(f.interfaces.begin(), f.interfaces.end(), [](const doctor_interface& i) { return i.scanned; }))
        return;
    // Reached only when there is something to scan; on the return above, the probe's earlier
    // values stay as they were.
    f.probe = {};
    f.probe.ran = true;
    // The queue is declared before the scanner and so destroyed after it: the scanner is given a
    // pointer to it and must not outlive it.
    event_queue queue;
    device_scanner scanner;
    const scan_start_result started = scanner.start(&queue, DOCTOR_PROBE_SECONDS);
    if (!started.started()) {
        f.probe.status = STATUS_SCAN_START_ERROR;
        f.probe.reason = started.cause;
        return;
    }
    std::vector<device> heard;
    // Counts the scan threads that have not yet reported scan_done; the loop below ends at zero.
    int pending = started.threads;
    // Highest percentage passed on so far. Each thread may report its own progress, so after a 50
    // a late 30 is dropped and the hook sees only rising numbers.
    int shown = 0;
    bool failed = false;
    const auto handle = overloaded{
        [&](const ev::scan_progress& e) {
            const int percent = std::min(e.percent, 100);
            if (percent > shown && hooks.progress) hooks.progress(shown = percent);
        },
        [&](const ev::device_found& e) { heard.push_back(device::from(e.record)); },
        [&](const ev::scan_done& e) {
            // Any thread that failed fails the scan, whichever ends last.
            failed = failed || e.error;
            --pending;
        },
        [](const auto&) {},
    };
    std::vector<worker_event> batch;
    // The reserved capacity doubles as the limit for each take() below, so without this line that
    // limit would be zero.
    batch.reserve(256);
    while (pending > 0) {
        if (hooks.stop_requested && hooks.stop_requested()) {
            // Every thread has ended once stop() returns; what they queued is
            // still read, so a device already heard is reported.
            f.probe.stopped = true;
            scanner.stop();
            // No thread adds events any more, so reading until a batch comes back empty drains the
            // queue and then ends.
            for (queue.take(batch, batch.capacity()); !batch.empty(); queue.take(batch, batch.capacity()))
                for (const worker_event& e : batch) std::visit(handle, e);
            break;
        }
        // Waits for at most a tenth of a second, which bounds how long a stop request can go
        // unnoticed; the take() below then fetches what else has gathered.
        auto first = queue.next(std::chrono::milliseconds(100));
        if (!first) continue;
        std::visit(handle, *first);
        queue.take(batch, batch.capacity());
        for (const worker_event& e : batch) std::visit(handle, e);
    }
    // Also needed after a normal end: the failures are read below, once no thread can still be
    // adding to them.
    scanner.stop();
    f.probe.status = failed ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED;
    if (failed) f.probe.reason = scan_failure_causes(scanner);
    mark_port_held(f.interfaces, scanner);
    // Judged last, from the complete list of answers; on a failed start this is not reached and
    // f.devices stays untouched.
    f.devices = doctor_devices(heard, f.interfaces);
}

// Expects doctor_run_probe to have been called: until then ran is false and the text says there
// was no interface to scan.
std::string doctor_text(const doctor_findings& f) {
    std::string s = "Interfaces:\n";
    for (const auto& i : f.interfaces) {
        s += "  " + terminal_text(i.name) + "  ";
        s += i.address != 0 ? ipv4_text(i.address) + "/" + std::to_string(i.prefix) : std::string("-");
        s += i.address != 0 ? (i.primary ? "  primary" : "  secondary") : "";
        s += i.up ? "  up" : "  down";
        if (i.scanned) {
            s += "  scanned";
            if (f.probe.ran) {
                // The count is matched by address, so two addresses on one interface each show
                // their own answers.
                const unsigned n = doctor_answers(f.devices, i.address);
                s += ", " + std::to_string(n) + (n == 1 ? " answer" : " answers");
            }
            // Scanned all the same, but nothing can come of it.
            if (!i.reason.empty()) s += " (" + i.reason + ")";
        } else {
            s += "  not scanned: " + i.reason;
        }
        s += "\n";
    }
    s += "UDP port " + std::to_string(PROTO_PORT) + ": ";
    if (f.port.free)
        s += "free\n";
    else if (!f.port.holder.empty())
        s += "held by " + terminal_text(f.port.holder) + "\n";
    else
        s += "held by another program\n";
    if (!f.port.hint.empty()) s += "  " + terminal_text(f.port.hint) + "\n";
    if (!f.firewall.readable)
        s += "Firewall: " + f.firewall.note + "\n";
    else if (f.firewall.rules.empty())
        s += "Firewall: no rule drops UDP 17784 or 69\n";
    else {
        s += "Firewall: rules that drop UDP 17784 or 69:\n";
        for (const auto& r : f.firewall.rules) s += "  " + terminal_text(r) + "\n";
    }
    if (!f.probe.ran) {
        s += "Probe: no interface to scan\n";
    } else {
        s += "Probe (" + std::to_string(DOCTOR_PROBE_SECONDS) + " s): ";
        // A stopped probe still has a status of finished or error, but being cut short is what the
        // reader needs to know, so that takes its place.
        s += f.probe.stopped ? std::string("stopped before its end.") : f.probe.status;
        if (!f.probe.reason.empty()) s += " " + terminal_text(f.probe.reason);
        s += " " + std::to_string(f.devices.size()) + (f.devices.size() == 1 ? " device\n" : " devices\n");
        for (const auto& d : f.devices) {
            s += "  " + (d.has_mac ? d.mac : std::string("(no MAC)")) + "  " + ipv4_text(d.ip) + "  " +
                 (d.interface.empty() ? ipv4_text(d.iface_ip) : terminal_text(d.interface)) + "\n";
            if (!d.hint.empty()) s += "    " + d.hint + "\n";
        }
    }
    return s;
}

// Collects one line per finding. An unreadable firewall is not listed, since it says nothing about
// whether traffic is dropped.
std::string doctor_summary(const doctor_findings& f) {
    std::vector<std::string> lines;
    if (!f.port.free)
        lines.push_back("UDP port " + std::to_string(PROTO_PORT) + " is held by " +
                        (f.port.holder.empty() ? std::string("another program") : f.port.holder) + ": " + f.port.hint);
    // Only a scanned address with a reason is listed, which means a link that is down. An address
    // that lost its mark to a held port is left to the port line above.
    for (const auto& i : f.interfaces)
        if (i.scanned && !i.reason.empty())
            lines.push_back(i.name + "  " + ipv4_text(i.address) + ": " + i.reason);
    if (f.firewall.readable && !f.firewall.rules.empty())
        lines.push_back("Firewall: " + std::to_string(f.firewall.rules.size()) +
                        (f.firewall.rules.size() == 1 ? " rule drops" : " rules drop") + " UDP 17784 or 69 (below)");
    // At most one line about the probe. While the port is held, neither a failure nor silence is
    // reported, since the port line already accounts for it; silence after an early stop is no
    // finding either.
    if (!f.probe.ran)
        lines.emplace_back("No interface to scan");
    else if (!f.probe.reason.empty() && f.port.free)
        lines.push_back("Probe: " + f.probe.status + " " + f.probe.reason);
    else if (f.devices.empty() && !f.probe.stopped && f.port.free)
        lines.emplace_back("No device answered the probe");
    for (const auto& d : f.devices)
        if (!d.hint.empty())
            lines.push_back((d.has_mac ? d.mac : std::string("(no MAC)")) + "  " + ipv4_text(d.ip) + ": " + d.hint);
    if (lines.empty()) lines.emplace_back("Nothing wrong found");
    std::string s = "Findings:\n";
    // Names are joined in raw above and cleaned here, once for each whole line.
    for (const auto& l : lines) s += "  " + terminal_text(l) + "\n";
    return s;
}
