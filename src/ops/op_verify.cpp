// The engine's eyes on the real network: which targets must not be reached
// by an address another device answers at too, whether a device answered
// where it should after its operation, and scans that find devices.
#include "ops/operations.h"

#include <algorithm>

#include "net/device_scanner.h"
#include "net/device_text.h"
#include "net/event_queue.h"
#include "net/events.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "platform/addr_table.h"

std::vector<std::string> shared_address_refusals(const std::vector<op_target>& targets, const op_heard& heard,
                                                 const std::function<bool(const op_target&)>& by_address) {
    std::vector<std::string> out(targets.size());
    if (!by_address) return out;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const op_target& t = targets[i];
        if (t.ip.is_zero() || !by_address(t)) continue;
        // The first device other than this one that answers, or is listed, at
        // its address.
        const mac_bytes* other = nullptr;
        // Keeps a pointer into `heard` or `targets`, both of which outlive it; once set it stays,
        // so a device that was heard is named before one merely listed.
        const auto consider = [&](const op_target& d) {
            if (other == nullptr && d.ip == t.ip && d.has_mac() && d.mac != t.mac) other = &d.mac;
        };
        for (const op_target& h : heard) consider(h);
        for (const op_target& d : targets) consider(d);
        if (other == nullptr) continue;
        out[i] = "shares " + ipv4_text(t.ip.net()) + " with " + mac_format(*other) +
                 ": give each its own address with Set IP or an IP plan first";
    }
    return out;
}

// Condenses the refusals to one line per address: three targets refused at the same address give a
// single warning naming all three.
std::vector<std::string> shared_address_warnings(const std::vector<op_target>& targets, const op_heard& heard,
                                                 const std::function<bool(const op_target&)>& by_address) {
    const auto refusals = shared_address_refusals(targets, heard, by_address);
    std::vector<ipv4> shared;
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (!refusals[i].empty() && std::find(shared.begin(), shared.end(), targets[i].ip) == shared.end())
            shared.push_back(targets[i].ip);
    std::vector<std::string> out;
    for (const ipv4 ip : shared) {
        std::vector<mac_bytes> macs;
        const auto add = [&](const op_target& d) {
            if (d.ip == ip && d.has_mac() && std::find(macs.begin(), macs.end(), d.mac) == macs.end())
                macs.push_back(d.mac);
        };
        for (const op_target& h : heard) add(h);
        for (const op_target& t : targets) add(t);
        // Sorting makes the text independent of the order in which devices answered.
        std::sort(macs.begin(), macs.end());
        std::string list;
        for (std::size_t k = 0; k < macs.size(); ++k)
            list += (k == 0 ? "" : k + 1 == macs.size() ? " and " : ", ") + mac_format(macs[k]);
        out.push_back(ipv4_text(ip.net()) + " is the address of " + list +
                      ": nothing is sent there; give each its own address with Set IP or an IP plan first");
    }
    return out;
}

// Applies one answer to every item still waiting. An item with a MAC matches that device wherever
// it answers; one without matches whatever answers at the expected address. `seen` is final.
void mark_heard(std::vector<verify_item>& items, const device& d, std::chrono::steady_clock::time_point now) {
    const ipv4 at = d.ip;
    const mac_bytes& mac = d.mac;
    for (verify_item& v : items) {
        if (v.seen) continue;
        const bool same = v.mac != mac_bytes{} ? v.mac == mac : v.expect == at;
        if (!same) continue;
        v.heard = true;
        if (v.quiet_first) {
            // Heard with no silence before: still up from before its restart.
            const bool after_silence = now - v.last_heard >= VERIFY_QUIET_GAP;
            // Even an answer that comes too soon restarts the clock, so the silence needed is
            // between two successive answers, not since the check began.
            v.last_heard = now;
            if (!after_silence) continue;
            // Cleared so that later answers are judged by address alone, and so that
            // record_verified() does not report a restarted device as one that kept answering.
            v.quiet_first = false;
        }
        if (v.mac != mac_bytes{}) {
            // Noted even at the wrong address, so the report can say where the device turned up; a
            // later answer at the expected one still sets `seen`. An unset `expect` accepts any
            // address.
            v.seen_at = at;
            v.seen = v.expect.is_zero() || v.expect == at;
        } else if (v.expect == at) {
            v.seen = true;
            v.seen_at = at;
        }
    }
}

namespace {

// Scans every local interface for `seconds`, handing each answer to
// `heard`, until the scan ends, `enough` says so or `cancel` is set.
void scan_answers(int seconds, const std::atomic<bool>& cancel, const std::function<void(const device&)>& heard,
                  const std::function<bool()>& enough) {
    // Declared before the scanner and so destroyed after it: the queue must outlive what posts to
    // it.
    event_queue q;
    device_scanner scanner;
    const scan_start_result started = scanner.start(&q, std::max(1, seconds));
    if (!started.started()) return;
    // Each scan thread posts its own end, so the scan is over only when the last has reported, not
    // at the first scan_done.
    int pending = started.threads;
    while (pending > 0 && !enough() && !cancel.load()) {
        // The short timeout lets `enough` and `cancel` be looked at even when nothing answers.
        auto e = q.next(std::chrono::milliseconds(100));
        if (!e) continue;
        if (const auto* f = std::get_if<ev::device_found>(&*e)) heard(device::from(f->record));
        if (std::holds_alternative<ev::scan_done>(*e)) --pending;
    }
    scanner.stop();
}

}  // namespace

op_verifier make_scan_verifier() {
    return [](std::vector<verify_item>& items, std::chrono::seconds within, const std::atomic<bool>& cancel) {
        const auto began = std::chrono::steady_clock::now();
        // Silence is counted from the start of the check, so a device whose first answer comes
        // after the quiet gap passes as restarted.
        for (verify_item& v : items) v.last_heard = began;
        scan_answers(
            static_cast<int>(within.count()), cancel,
            [&](const device& d) { mark_heard(items, d, std::chrono::steady_clock::now()); },
            [&] { return std::all_of(items.begin(), items.end(), [](const verify_item& v) { return v.seen; }); });
    };
}

op_heard scan_heard(int seconds, const std::atomic<bool>& cancel) {
    op_heard heard;
    scan_answers(
        seconds, cancel,
        [&](const device& d) {
            const op_target t = op_target::of(d);
            // Duplicates are pairs of MAC and address: two devices at one address both stay, which
            // is what shared_address_refusals() looks for.
            if (std::find(heard.begin(), heard.end(), t) == heard.end()) heard.push_back(t);
        },
        [] { return false; });
    return heard;
}

// The address table is read once, here, and copied into the returned function; interfaces that
// change later are not noticed.
op_iface_of make_iface_of() {
    std::vector<ipv4_addr_row> rows;
    if (read_ipv4_addr_table(rows) != 0) rows.clear();
    return [rows](const op_target& t) -> std::uint32_t {
        if (t.ip.is_zero()) return 0;
        for (const auto& r : rows) {
            // A prefix of 0 would match every address and claim all targets for its interface.
            if (r.prefix == 0 || r.prefix > 32) continue;
            const std::uint32_t mask = prefix_mask(r.prefix);
            if ((ipv4::from_net(r.addr).host() & mask) == (t.ip.host() & mask)) return r.ifindex;
        }
        return 0;
    };
}
