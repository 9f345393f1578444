// The engine's jobs on the real network: reboot, upload and set-IP, each
// attempt at one target run with the worker the single-device flows use.
#include "ops/operations.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/event_queue.h"
#include "net/events.h"
#include "net/mac_text.h"
#include "net/reboot_command.h"
#include "net/setip_request.h"
#include "net/status_text.h"

namespace {

// Reads a worker's events until `done` says it has ended, asking it to stop
// once the engine is cancelled, and reporting bytes now and then.
template <class Done>
void follow(event_queue& q, op_context& ctx, Done done, const std::function<void()>& cancel,
            const std::function<std::uint64_t()>& bytes = {}) {
    bool asked = false;
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        if (auto e = q.next(std::chrono::milliseconds(100)); e && done(*e)) return;
        if (ctx.cancelled() && !asked) {
            cancel();
            asked = true;
        }
        if (bytes && std::chrono::steady_clock::now() - last > std::chrono::milliseconds(250)) {
            last = std::chrono::steady_clock::now();
            ctx.progress(bytes());
        }
    }
}

// The words the single-device flows use for a set-IP request that did not
// go out, so that the plan's report and the window's say the same.
std::string setip_send_error_text(const mac_bytes& mac) {
    char text[128];
    std::snprintf(text, sizeof text, STATUS_SETIP_SEND_ERROR, mac_format(mac).c_str());
    return text;
}

}  // namespace

op_job make_reboot_job() {
    op_job job;
    // The request goes from the discovery port, which one socket at a time
    // can hold; a send takes a moment, so one at a time costs nothing.
    job.exclusive = true;
    job.quiet_first = true;
    job.by_address = [](const op_target& t) { return !t.has_mac(); };
    job.run = [](std::size_t, const op_target& t, op_context&) {
        reboot_command cmd;
        const worker_result sent = t.has_mac() ? cmd.send_by_mac(t.mac.data()) : cmd.send_by_ip(0, t.ip.net());
        op_attempt a;
        if (sent.ok) a.outcome = op_outcome::ok;
        else a.reason = sent.reason.empty() ? "the reboot request was not sent" : sent.reason;
        return a;
    };
    return job;
}

namespace {

// The reboot request before an upload, and the pause the single-device flow
// makes after it; why it was not sent, or empty.
std::string reboot_before_upload(const op_target& t, std::mutex& port_lock) {
    {
        std::lock_guard lock(port_lock);
        const worker_result sent = reboot_command().send_by_ip(0, t.ip.net());
        if (!sent.ok) return "reboot not sent: " + sent.reason;
    }
    // As the single-device flow: the device has begun to restart before the
    // write request reaches it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return {};
}

// What an upload that ran came to.
op_attempt upload_attempt(upload_outcome outcome, const tftp_xfer_result& r) {
    op_attempt a;
    a.bytes = r.bytes_acknowledged;
    switch (outcome) {
    case upload_outcome::ok: a.outcome = op_outcome::ok; break;
    case upload_outcome::cancelled: a.outcome = op_outcome::cancelled; break;
    case upload_outcome::timeout: a.no_answer = true; [[fallthrough]];
    default: a.outcome = op_outcome::failed;
    }
    // A device that never answered the write request is as silent as one
    // that stopped answering midway: worth another attempt.
    if (r.unanswered) a.no_answer = true;
    if (a.outcome != op_outcome::ok) {
        a.reason = r.text();
        if (!r.file_problem.empty()) a.reason += ": " + r.file_problem;
    }
    return a;
}

}  // namespace

op_job make_upload_job(std::string file, tftp_settings settings, std::uint16_t server_port, bool reboot_first) {
    op_job job;
    job.needs_address = true;
    job.by_address = [](const op_target&) { return true; };
    // The reboot request goes from the discovery port, which one socket at a
    // time can hold: the transfers run side by side, their reboots do not.
    auto port_lock = std::make_shared<std::mutex>();
    job.run = [file, settings, server_port, reboot_first, port_lock](std::size_t, const op_target& t,
                                                                      op_context& ctx) {
        op_attempt a;
        if (t.ip.is_zero()) {
            a.reason = t.has_mac() ? "not found by a scan: no address known for this device"
                                   : "no address known for this device";
            return a;
        }
        if (reboot_first) {
            a.reason = reboot_before_upload(t, *port_lock);
            if (!a.reason.empty()) return a;
        }
        event_queue q(64);
        tftp_upload up;
        // Several transfers at once cannot share the one fixed port.
        up.set_local_port(0);
        if (up.start(&q, t.ip.net(), host_to_net16(server_port), file.c_str(), settings) != 0) {
            a.reason = "the transfer could not be started";
            return a;
        }
        upload_outcome outcome = upload_outcome::ok;
        follow(
            q, ctx,
            [&](const worker_event& e) {
                const auto* d = std::get_if<ev::upload_done>(&e);
                if (d != nullptr) outcome = d->outcome;
                return d != nullptr;
            },
            [&] { up.cancel(); }, [&] { return up.bytes_acknowledged(); });
        up.wait();
        return upload_attempt(outcome, up.result());
    };
    return job;
}

op_job make_setip_job(std::vector<plan_row> plan) {
    op_job job;
    // The request takes the discovery port, and the confirmation names no
    // request: with one at a time, the only waiting request is the one a
    // confirmation answers, so none is credited to the wrong device.
    job.exclusive = true;
    auto rows = std::make_shared<const std::vector<plan_row>>(std::move(plan));
    // The row at the target's place when it names the target (the targets
    // were made from the plan, a device listed twice included), else the
    // first row with its MAC.
    const auto row_of = [rows](std::size_t index, const op_target& t) -> const plan_row* {
        if (!t.has_mac()) return nullptr;
        if (index < rows->size() && (*rows)[index].mac == t.mac) return &(*rows)[index];
        for (const plan_row& r : *rows)
            if (r.mac == t.mac) return &r;
        return nullptr;
    };
    job.expect = [row_of](std::size_t index, const op_target& t) {
        const plan_row* r = row_of(index, t);
        return r == nullptr || r->dhcp ? ipv4() : r->new_ip;
    };
    job.run = [row_of](std::size_t index, const op_target& t, op_context& ctx) {
        op_attempt a;
        const plan_row* row = row_of(index, t);
        if (row == nullptr) {
            a.reason = "not in the plan";
            return a;
        }
        event_queue q(64);
        setip_request req;
        if (!req.send_by_mac(&q, row->mac.data(), row->new_ip.net(), row->mask.net(), row->gateway.net(),
                             row->dhcp ? 1 : 0)
                 .ok) {
            a.reason = setip_send_error_text(row->mac);
            return a;
        }
        setip_outcome outcome = setip_outcome::ok;
        follow(
            q, ctx,
            [&](const worker_event& e) {
                const auto* d = std::get_if<ev::setip_done>(&e);
                if (d != nullptr) outcome = d->outcome;
                return d != nullptr;
            },
            [&] { req.cancel(); });
        req.close();
        switch (outcome) {
        case setip_outcome::ok: a.outcome = op_outcome::ok; break;
        case setip_outcome::cancelled: a.outcome = op_outcome::cancelled; break;
        case setip_outcome::timeout: a.no_answer = true; [[fallthrough]];
        default: a.outcome = op_outcome::failed;
        }
        if (a.outcome != op_outcome::ok) a.reason = setip_outcome_text(outcome);
        return a;
    };
    return job;
}
