#include "cli/setip_plan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/scan_output.h"
#include "cli/scan_round.h"
#include "cli/terminal.h"
#include "cli/text_input.h"
#include "net/device_text.h"
#include "net/device_view.h"
#include "net/event_queue.h"
#include "net/file_write.h"
#include "net/ip_plan.h"
#include "net/mac_text.h"
#include "net/op_report.h"
#include "net/safe_text.h"
#include "net/setip_request.h"
#include "net/status_text.h"
#include "platform/addr_table.h"
#include "platform/interrupt.h"

namespace {

using clock_type = std::chrono::system_clock;

// A device moved by the plan answers at its new address once it has taken
// it; scans of this length are repeated until each one has, or until
// VERIFY_SECONDS have passed.
constexpr int VERIFY_SCAN_SECONDS = 3;
constexpr int VERIFY_SECONDS = 15;

std::string dotted(ipv4 a) { return ipv4_text(a.net()); }

// Every device one scan heard, each once.
struct site_scan {
    scan_round round;
    std::map<device_key, device_info> heard;

    std::vector<op_target> targets() const {
        std::vector<op_target> out;
        for (const auto& [key, d] : heard) out.push_back({device_view(d).mac(), device_view(d).ip()});
        return out;
    }
    // The address at which the device with `mac` answered; zero when it did not.
    ipv4 address_of(const mac_bytes& mac, ipv4 preferred) const {
        ipv4 found;
        for (const auto& [key, d] : heard) {
            const device_view v(d);
            if (v.mac() != mac) continue;
            if (v.ip() == preferred) return preferred;
            found = v.ip();
        }
        return found;
    }
};

site_scan scan_site(int seconds) {
    site_scan s;
    scan_round_options ro;
    ro.seconds = seconds;
    ro.heard = [&](const device_info& d) { s.heard.emplace(device_key(d), d); };
    std::map<std::uint32_t, std::string> ifnames;
    s.round = run_scan_round(ro, ifnames);
    return s;
}

// The scan's status and reason, as pelodrix-cli scan says them.
void say_scan_failure(const scan_round& r) {
    std::fprintf(stderr, "%s\n", r.status());
    if (r.reason.empty()) return;
    if (r.end == scan_end::error)
        std::fprintf(stderr, "Scan error on %s\n", terminal_text(r.reason).c_str());
    else
        std::fprintf(stderr, "%s\n", terminal_text(r.reason).c_str());
}

// What is printed on standard output: lines for a person, or one JSON
// object per line for a script.
class plan_printer {
public:
    explicit plan_printer(bool ndjson) : ndjson_(ndjson) {}

    void would_send(const plan_row& row, ipv4 now) const {
        if (ndjson_) {
            return emit({{"event", "would-send"}, {"line", row.line}, {"mac", mac_format(row.mac)},
                         {"ip", now.is_zero() ? "" : dotted(now)}, {"new_ip", dotted(row.new_ip)},
                         {"mask", dotted(row.mask)}, {"gateway", dotted(row.gateway)}, {"dhcp", row.dhcp}});
        }
        std::printf("line %d: would send %s (now %s): %s\n", row.line, mac_format(row.mac).c_str(),
                    now.is_zero() ? "not found" : dotted(now).c_str(), settings(row).c_str());
    }

    void conflict(const plan_conflict& c) const {
        if (ndjson_)
            return emit({{"event", "conflict"}, {"line", c.line}, {"kind", plan_conflict_name(c.kind)}, {"text", c.text}});
        std::printf("line %d: conflict (%s): %s\n", c.line, plan_conflict_name(c.kind), c.text.c_str());
    }

    void row_error(const plan_row_error& e) const {
        if (ndjson_) return emit({{"event", "error"}, {"line", e.line}, {"text", e.text}});
        std::printf("line %d: error: %s\n", e.line, terminal_text(e.text).c_str());
    }

    void sent(const plan_row& row, const op_result& r) const {
        if (ndjson_) {
            return emit({{"event", "sent"}, {"line", row.line}, {"mac", mac_format(row.mac)},
                         {"outcome", op_outcome_name(r.outcome)}, {"reason", r.reason}});
        }
        std::printf("line %d: %s %s: %s%s%s\n", row.line, mac_format(row.mac).c_str(), settings(row).c_str(),
                    op_outcome_name(r.outcome), r.reason.empty() ? "" : ": ", r.reason.c_str());
    }

    void verified(const plan_row& row, const op_result& r) const {
        if (ndjson_) {
            return emit({{"event", "verified"}, {"line", row.line}, {"mac", mac_format(row.mac)},
                         {"ip", r.target.ip.is_zero() ? "" : dotted(r.target.ip)}, {"verified", r.verified},
                         {"reason", r.reason}});
        }
        if (r.verified)
            std::printf("line %d: %s answers at %s\n", row.line, mac_format(row.mac).c_str(), dotted(r.target.ip).c_str());
        else
            std::printf("line %d: %s: %s\n", row.line, mac_format(row.mac).c_str(), r.reason.c_str());
    }

private:
    static std::string settings(const plan_row& row) {
        if (row.dhcp) return "DHCP";
        return dotted(row.new_ip) + " mask " + dotted(row.mask) + " gateway " + dotted(row.gateway);
    }
    static void emit(const nlohmann::json& j) {
        end_progress();
        std::fputs((json_line(j) + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    bool ndjson_;
};

// Writes the report when one was asked for; false (and says so) when it
// cannot be written.
// A file is replaced in one step, so that a kill or a full disk leaves the
// last report written.
bool write_report(const std::string& file, const std::vector<op_result>& results) {
    if (file.empty()) return true;
    const std::string text = report_json(results);
    std::string error;
    bool ok = true;
    if (file == "-") {
        ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
        if (!ok) error = "cannot write the report to standard output";
    } else {
        ok = write_file_atomically(file, text, error);
    }
    if (!ok) std::fprintf(stderr, "error: %s\n", terminal_text(error).c_str());
    return ok;
}

// Rows that never ran: all skipped, with why.
std::vector<op_result> all_skipped(const std::vector<plan_row>& rows, const std::string& why) {
    std::vector<op_result> out(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out[i].target.mac = rows[i].mac;
        out[i].reason = why;
    }
    return out;
}

// Checks, with scans, that each confirmed device answers by its MAC at the
// address it was given (or, with DHCP, anywhere). False after Ctrl-C.
bool verify(const std::vector<plan_row>& rows, std::vector<op_result>& results, const plan_printer& print) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (results[i].outcome == op_outcome::ok) open.push_back(i);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(VERIFY_SECONDS);
    bool interrupted = false;
    while (!open.empty()) {
        std::fprintf(stderr, "Checking that %zu device%s answer%s at the new address ...\n", open.size(),
                     open.size() == 1 ? "" : "s", open.size() == 1 ? "s" : "");
        const site_scan s = scan_site(VERIFY_SCAN_SECONDS);
        if (s.round.interrupted || interrupt_watch::signal_number() != 0) {
            interrupted = true;
            break;
        }
        std::vector<std::size_t> still;
        for (const std::size_t i : open) {
            const ipv4 at = s.address_of(rows[i].mac, rows[i].new_ip);
            if (!at.is_zero() && (rows[i].dhcp || at == rows[i].new_ip)) {
                results[i].verified = true;
                results[i].target.ip = at;
                print.verified(rows[i], results[i]);
            } else {
                still.push_back(i);
            }
        }
        open = std::move(still);
        if (std::chrono::steady_clock::now() >= until) break;
    }
    for (const std::size_t i : open) {
        results[i].reason = interrupted ? "The check of the new address was interrupted."
                            : rows[i].dhcp
                                ? "The device did not answer after the change."
                                : "The device did not answer at " + dotted(rows[i].new_ip) + " after the change.";
        if (!interrupted) print.verified(rows[i], results[i]);
    }
    return !interrupted;
}

// --dry-run: every row in the plan's order, each with what would be sent or
// why it cannot be read, and its conflicts; nothing is sent. The exit code:
// 2 when a row cannot be read, 1 with conflicts, else 0.
int dry_run(const ip_plan& plan, const std::vector<plan_conflict>& conflicts, const site_scan& site,
            const plan_printer& print) {
    std::size_t c = 0, e = 0;
    for (const plan_row& row : plan.rows) {
        for (; e < plan.errors.size() && plan.errors[e].line < row.line; ++e) print.row_error(plan.errors[e]);
        print.would_send(row, site.address_of(row.mac, ipv4()));
        for (; c < conflicts.size() && conflicts[c].line == row.line; ++c) print.conflict(conflicts[c]);
    }
    for (; e < plan.errors.size(); ++e) print.row_error(plan.errors[e]);
    for (; c < conflicts.size(); ++c) print.conflict(conflicts[c]);
    std::fflush(stdout);
    const std::size_t errors = plan.errors.size();
    if (conflicts.empty() && errors == 0) {
        std::fprintf(stderr, "No conflicts; nothing was sent (dry run).\n");
        return 0;
    }
    std::string found;
    if (errors > 0) found = std::to_string(errors) + (errors == 1 ? " row" : " rows") + " that cannot be read";
    if (!conflicts.empty())
        found += (found.empty() ? "" : ", ") + std::to_string(conflicts.size()) +
                 (conflicts.size() == 1 ? " conflict" : " conflicts");
    std::fprintf(stderr, "%s; nothing was sent (dry run).\n", found.c_str());
    return errors > 0 ? 2 : 1;
}

}  // namespace

std::vector<op_result> apply_plan_rows(const std::vector<plan_row>& rows,
                                       const std::function<void(std::size_t, const op_result&)>& done) {
    std::vector<op_result> results = all_skipped(rows, "Interrupted before it was sent.");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (interrupt_watch::signal_number() != 0) break;
        const plan_row& row = rows[i];
        op_result& r = results[i];
        r.started = clock_type::now();
        r.attempts = 1;
        r.reason.clear();
        event_queue queue;
        setip_request request;
        if (!request.send_by_mac(&queue, row.mac.data(), row.new_ip.net(), row.mask.net(), row.gateway.net(),
                                 row.dhcp ? 1 : 0)
                 .ok) {
            char text[128];
            std::snprintf(text, sizeof text, STATUS_SETIP_SEND_ERROR, mac_format(row.mac).c_str());
            r.outcome = op_outcome::failed;
            r.reason = text;
        } else {
            // The waiting thread always ends with setip_done, at most about
            // 11 seconds after the send, and within a second of a cancel.
            std::optional<setip_outcome> outcome;
            const std::string label = "Waiting for " + mac_format(row.mac);
            bool cancelled = false;
            while (!outcome) {
                if (interrupt_watch::signal_number() != 0 && !cancelled) {
                    request.cancel();
                    cancelled = true;
                }
                auto e = queue.next(std::chrono::milliseconds(100));
                if (!e) continue;
                if (const auto* p = std::get_if<ev::setip_progress>(&*e)) draw_progress(label, std::min(p->percent, 100));
                if (const auto* d = std::get_if<ev::setip_done>(&*e)) outcome = d->outcome;
            }
            request.close();
            end_progress();
            r.outcome = *outcome == setip_outcome::ok          ? op_outcome::ok
                        : *outcome == setip_outcome::cancelled ? op_outcome::cancelled
                                                               : op_outcome::failed;
            if (*outcome != setip_outcome::ok) r.reason = setip_outcome_text(*outcome);
        }
        r.ended = clock_type::now();
        if (done) done(i, r);
    }
    return results;
}

namespace {

// The plan in the file. Nothing is sent from a plan with a row that cannot
// be read; a dry run shows it among the others. False once it has said what
// is wrong.
bool read_plan(const setip_plan_options& o, ip_plan& plan) {
    std::string text, error;
    if (!read_text_input(o.plan_file, text, error)) {
        std::fprintf(stderr, "error: %s\n", terminal_text(error).c_str());
        return false;
    }
    plan = read_ip_plan(text, error);
    const std::string plan_name = o.plan_file == "-" ? "standard input" : o.plan_file;
    if (!error.empty()) {
        std::fprintf(stderr, "error: %s: %s\n", terminal_text(plan_name).c_str(), terminal_text(error).c_str());
        return false;
    }
    if (plan.rows.empty() && plan.errors.empty()) {
        std::fprintf(stderr, "error: the plan lists no device\n");
        return false;
    }
    if (!o.dry_run && !plan.errors.empty()) {
        for (const plan_row_error& e : plan.errors)
            std::fprintf(stderr, "error: %s: line %d: %s\n", terminal_text(plan_name).c_str(), e.line,
                         terminal_text(e.text).c_str());
        return false;
    }
    return true;
}

// The exit code when the scan that checks the plan did not finish, once it
// has said so; none when it finished.
std::optional<int> scan_unfinished(const setip_plan_options& o, const std::vector<plan_row>& rows,
                                   const site_scan& site) {
    if (site.round.interrupted) {
        if (!o.dry_run) write_report(o.report_file, all_skipped(rows, "Interrupted before it was sent."));
        std::fprintf(stderr, "Scan interrupted.\n");
        return interrupt_watch::exit_code(1);
    }
    if (site.round.end != scan_end::finished) {
        say_scan_failure(site.round);
        std::fprintf(stderr, "Nothing was sent: the plan cannot be checked without a scan.\n");
        return 1;
    }
    return std::nullopt;
}

// Sends each row, checks the devices at their new addresses and says how
// many answer there; the exit code.
int send_plan(const setip_plan_options& o, const std::vector<plan_row>& rows, const site_scan& site,
              const plan_printer& print, bool report_as_it_goes) {
    std::vector<op_result> so_far = all_skipped(rows, "not finished yet");
    std::vector<op_result> results = apply_plan_rows(rows, [&](std::size_t i, const op_result& r) {
        print.sent(rows[i], r);
        if (!report_as_it_goes) return;
        so_far[i] = r;
        so_far[i].target.ip = site.address_of(rows[i].mac, ipv4());
        write_report(o.report_file, so_far);
    });
    for (std::size_t i = 0; i < rows.size(); ++i) results[i].target.ip = site.address_of(rows[i].mac, ipv4());

    bool interrupted = interrupt_watch::signal_number() != 0;
    if (!interrupted) interrupted = !verify(rows, results, print);

    std::size_t failed = 0, good = 0;
    for (const op_result& r : results) {
        if (r.outcome == op_outcome::failed) ++failed;
        if (r.outcome == op_outcome::ok && r.verified) ++good;
    }
    const bool written = write_report(o.report_file, results);
    std::fprintf(stderr, "%zu of %zu devices changed and answering at their new address", good, rows.size());
    if (failed != 0) std::fprintf(stderr, ", %zu failed", failed);
    std::fprintf(stderr, ".\n");
    if (interrupted) return interrupt_watch::exit_code(1);
    return good == rows.size() && written ? 0 : 1;
}

}  // namespace

int run_setip_plan(const setip_plan_options& o) {
    ip_plan plan;
    if (!read_plan(o, plan)) return 2;
    const std::vector<plan_row>& rows = plan.rows;

    // The report is proven writable before anything is sent, and written
    // again as each device ends.
    const bool report_as_it_goes = !o.dry_run && !o.report_file.empty() && o.report_file != "-";
    if (report_as_it_goes && !write_report(o.report_file, all_skipped(rows, "not finished yet"))) return 2;

    const interrupt_watch interrupts;
    const plan_printer print(o.ndjson);
    // Set IP requests and scans share the port, so the site is learnt first.
    std::fprintf(stderr, "Scanning for %d seconds to check the plan ...\n", o.scan_seconds);
    const site_scan site = scan_site(o.scan_seconds);
    if (const std::optional<int> code = scan_unfinished(o, rows, site)) return *code;
    std::vector<ipv4_addr_row> local;
    read_ipv4_addr_table(local);
    const std::vector<plan_conflict> conflicts = plan_conflicts(rows, site.targets(), local);

    if (o.dry_run) return dry_run(plan, conflicts, site, print);

    for (const plan_conflict& c : conflicts) print.conflict(c);
    std::fflush(stdout);
    if (!conflicts.empty() && !o.force) {
        std::fprintf(stderr, "%zu conflict%s: nothing was sent. Mend the plan, or give --force to send it as it is.\n",
                     conflicts.size(), conflicts.size() == 1 ? "" : "s");
        write_report(o.report_file, all_skipped(rows, "The plan has conflicts."));
        return 1;
    }
    return send_plan(o, rows, site, print, report_as_it_goes);
}
