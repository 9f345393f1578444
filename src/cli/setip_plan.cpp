#include "cli/setip_plan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "cli/engine_inbox.h"
#include "cli/scan_output.h"
#include "cli/scan_round.h"
#include "cli/terminal.h"
#include "cli/text_input.h"
#include "net/device_text.h"
#include "net/device.h"
#include "net/file_write.h"
#include "ops/ip_plan.h"
#include "net/mac_text.h"
#include "ops/op_report.h"
#include "ops/operations.h"
#include "net/safe_text.h"
#include "platform/addr_table.h"
#include "platform/interrupt.h"

namespace {

// A device moved by the plan has this long to answer at its new address.
constexpr int VERIFY_SECONDS = 15;

std::string dotted(ipv4 a) { return ipv4_text(a.net()); }

// Every device one scan heard, each once.
struct site_scan {
    scan_round round;
    std::map<device_key, device> heard;

    std::vector<op_target> targets() const {
        std::vector<op_target> out;
        for (const auto& [key, d] : heard) out.push_back(op_target::of(d));
        return out;
    }
    // The address at which the device with `mac` answered; zero when it did not.
    ipv4 address_of(const mac_bytes& mac, ipv4 preferred) const {
        ipv4 found;
        for (const auto& [key, d] : heard) {
            if (d.mac != mac) continue;
            if (d.ip == preferred) return preferred;
            found = d.ip;
        }
        return found;
    }
};

site_scan scan_site(int seconds) {
    site_scan s;
    scan_round_options ro;
    ro.seconds = seconds;
    ro.heard = [&](const device& d) { s.heard.emplace(d.key(), d); };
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

// The rows through the engine's set-IP job, one at a time, and its check
// that each confirmed device answers at its new address: the terminal says
// each row's end and each check's finding as it comes, in the plan's words,
// writes the report as rows end, and cancels the engine on Ctrl-C.
class plan_run {
public:
    plan_run(const setip_plan_options& o, const std::vector<plan_row>& rows, const site_scan& site,
             const plan_printer& print, bool as_it_goes)
        : o_(o), rows_(rows), print_(print), as_it_goes_(as_it_goes), so_far_(all_skipped(rows, "not finished yet")) {
        for (const plan_row& row : rows) targets_.push_back({row.mac, site.address_of(row.mac, ipv4())});
        for (std::size_t i = 0; i < rows.size(); ++i) so_far_[i].target = targets_[i];
    }

    // The results in row order, as the plan's report states them.
    std::vector<op_result> run() {
        op_settings settings;
        settings.parallel = 1;
        settings.continue_on_failure = true;
        settings.verify_within = VERIFY_SECONDS;
        operation_engine engine(settings);
        event_inbox inbox;
        inbox.attach(engine);
        engine.set_verifier(make_scan_verifier());
        if (!engine.start(targets_, make_setip_job(rows_))) return all_skipped(rows_, "not sent");
        follow(engine, inbox);
        std::vector<op_result> results = engine.wait();
        for (std::size_t i = 0; i < results.size(); ++i) results[i] = as_the_plan_says(i, results[i]);
        return results;
    }
    bool interrupted() const { return interrupted_; }

private:
    void follow(operation_engine& engine, event_inbox& inbox) {
        std::thread waiter([&] {
            engine.wait();
            inbox.finish();
        });
        for (bool over = false; !over;) {
            const std::deque<op_event> batch = inbox.take(over);
            for (const op_event& e : batch) show(e);
            if (interrupt_watch::signal_number() != 0 && !interrupted_) {
                engine.cancel();
                interrupted_ = true;
            }
            draw_wait();
            if (!over) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        waiter.join();
        end_progress();
    }

    void show(const op_event& e) {
        const std::size_t i = e.index;
        const op_result r = as_the_plan_says(i, e.result);
        switch (e.state) {
        case op_state::running:
            waiting_ = i;
            waiting_since_ = std::chrono::steady_clock::now();
            break;
        case op_state::done:
            waiting_.reset();
            end_progress();
            if (r.outcome == op_outcome::ok) ++confirmed_;
            if (r.outcome != op_outcome::skipped) print_.sent(rows_[i], r);
            if (as_it_goes_) {
                so_far_[i] = r;
                write_report(o_.report_file, so_far_);
            }
            break;
        case op_state::verifying:
            if (!checking_said_)
                std::fprintf(stderr, "Checking that %zu device%s answer%s at the new address ...\n", confirmed_,
                             confirmed_ == 1 ? "" : "s", confirmed_ == 1 ? "s" : "");
            checking_said_ = true;
            break;
        case op_state::verified:
            if (r.verified || !interrupted_) print_.verified(rows_[i], r);
            break;
        default: break;
        }
    }

    // The bar of the row under way: the device has 10 seconds to confirm.
    void draw_wait() const {
        if (!waiting_) return;
        const auto waited = std::chrono::steady_clock::now() - waiting_since_;
        const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() / 100;
        draw_progress("Waiting for " + mac_format(rows_[*waiting_].mac), static_cast<int>(std::min<long long>(tenths, 100)));
    }

    // What the engine made of row `i`, in the words the plan has always used:
    // a row the interrupt kept from being sent was skipped, and a confirmed
    // device not found at its new address is named with it.
    op_result as_the_plan_says(std::size_t i, op_result r) const {
        const plan_row& row = rows_[i];
        if (r.outcome == op_outcome::cancelled && r.attempts == 0) {
            r.outcome = op_outcome::skipped;
            r.reason = "Interrupted before it was sent.";
        } else if (r.outcome == op_outcome::ok && !r.verified && !r.reason.empty()) {
            r.reason = interrupted_ ? "The check of the new address was interrupted."
                       : row.dhcp   ? "The device did not answer after the change."
                                    : "The device did not answer at " + dotted(row.new_ip) + " after the change.";
        }
        return r;
    }

    const setip_plan_options& o_;
    const std::vector<plan_row>& rows_;
    const plan_printer& print_;
    const bool as_it_goes_;
    std::vector<op_target> targets_;
    std::vector<op_result> so_far_;
    std::optional<std::size_t> waiting_;
    std::chrono::steady_clock::time_point waiting_since_;
    std::size_t confirmed_ = 0;
    bool checking_said_ = false;
    bool interrupted_ = false;
};

// Sends each row, checks the devices at their new addresses and says how
// many answer there; the exit code.
int send_plan(const setip_plan_options& o, const std::vector<plan_row>& rows, const site_scan& site,
              const plan_printer& print, bool report_as_it_goes) {
    plan_run run(o, rows, site, print, report_as_it_goes);
    const std::vector<op_result> results = run.run();
    std::size_t failed = 0, good = 0;
    for (const op_result& r : results) {
        if (r.outcome == op_outcome::failed) ++failed;
        if (r.outcome == op_outcome::ok && r.verified) ++good;
    }
    const bool written = write_report(o.report_file, results);
    std::fprintf(stderr, "%zu of %zu devices changed and answering at their new address", good, rows.size());
    if (failed != 0) std::fprintf(stderr, ", %zu failed", failed);
    std::fprintf(stderr, ".\n");
    if (run.interrupted()) return interrupt_watch::exit_code(1);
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
