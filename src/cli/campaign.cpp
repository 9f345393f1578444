#include "cli/campaign.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "cli/engine_inbox.h"
#include "cli/terminal.h"
#include "cli/text_input.h"
#include "net/device_text.h"
#include "net/file_write.h"
#include "net/mac_text.h"
#include "ops/op_report.h"
#include "net/safe_text.h"
#include "ops/targets_file.h"
#include "platform/interrupt.h"

namespace {

// Reads the file `name` ("-": standard input) and parses it with `parse`
// into `out`; false once it has said on standard error what went wrong.
template <typename T>
bool read_list(const std::string& name, std::vector<T> (*parse)(std::string_view, std::string&), std::vector<T>& out) {
    std::string text, error;
    if (!read_text_input(name, text, error)) {
        std::fprintf(stderr, "pelodrix-cli: %s\n", terminal_text(error).c_str());
        return false;
    }
    out = parse(text, error);
    if (!error.empty()) {
        std::fprintf(stderr, "pelodrix-cli: %s: %s\n", terminal_text(shorten_entry(name)).c_str(),
                     terminal_text(error).c_str());
        return false;
    }
    return true;
}

bool parse_waves(const std::string& text, std::vector<int>& waves, std::string& problem) {
    waves.clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string part(trim_blanks(std::string_view(text).substr(at, comma - at)));
        int v = 0;
        bool digits = !part.empty() && part.size() <= 6;
        for (char c : part) digits = digits && c >= '0' && c <= '9';
        if (digits) v = std::stoi(part);
        if (!digits || v < 1) {
            problem = "--waves: \"" + shorten_entry(text) + "\" is not a list of sizes such as 1,10";
            return false;
        }
        waves.push_back(v);
        at = comma + 1;
    }
    return true;
}

// Devices already listed. Two entries are one device when both have a MAC
// and it is the same, or when one has none and they share an address. A
// lookup takes constant time, so a list of 50,000 is not compared pair by pair.
class device_set {
public:
    void add(const op_target& t) {
        if (t.has_mac()) macs_.insert(mac_value(t.mac));
        else if (!t.ip.is_zero()) macless_ips_.insert(t.ip.net());
        if (!t.ip.is_zero()) ips_.insert(t.ip.net());
    }
    bool contains(const op_target& t) const {
        if (t.ip.is_zero()) return t.has_mac() && macs_.contains(mac_value(t.mac));
        if (t.has_mac()) return macs_.contains(mac_value(t.mac)) || macless_ips_.contains(t.ip.net());
        return ips_.contains(t.ip.net());
    }

private:
    static std::uint64_t mac_value(const mac_bytes& m) {
        std::uint64_t v = 0;
        for (std::uint8_t b : m) v = v << 8 | b;
        return v;
    }
    std::unordered_set<std::uint64_t> macs_;
    std::unordered_set<std::uint32_t> macless_ips_, ips_;
};

std::string name_of(const op_target& t) {
    if (t.has_mac() && !t.ip.is_zero()) return mac_format(t.mac) + " " + ipv4_text(t.ip.net());
    return t.has_mac() ? mac_format(t.mac) : ipv4_text(t.ip.net());
}

std::string rate_text(double bytes_per_second) {
    char buf[32];
    if (bytes_per_second < 1024.0 * 1024.0) std::snprintf(buf, sizeof buf, "%.1f KiB/s", bytes_per_second / 1024.0);
    else std::snprintf(buf, sizeof buf, "%.1f MiB/s", bytes_per_second / (1024.0 * 1024.0));
    return buf;
}

// Writes the report whole; a file is replaced in one step, so that a kill
// or a full disk leaves the last report written. False with `error`.
bool write_report(const std::string& name, const std::string& json, std::string& error) {
    if (name == "-") {
        const bool ok = std::fputs(json.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
        if (!ok) error = "cannot write the report to standard output";
        return ok;
    }
    return write_file_atomically(name, json, error);
}

// The targets a scan must be made for before anything is sent: those reached
// by an address, which another device may share, and those the job needs an
// address for and that have none.
bool needs_scan(const std::vector<op_target>& targets, const op_job& job) {
    return std::any_of(targets.begin(), targets.end(), [&](const op_target& t) {
        return (job.by_address && !t.ip.is_zero() && job.by_address(t)) ||
               (job.needs_address && t.ip.is_zero() && t.has_mac());
    });
}

// What a device came to, after its name: "failed: why", "ok", or once its
// check is over (or none is made) "ok, seen again" or "ok, not verified:
// why".
std::string end_text(const op_result& r, bool check_over, bool no_verify, bool cancelled) {
    std::string text = op_outcome_name(r.outcome);
    if (r.outcome != op_outcome::ok) return r.reason.empty() ? text : text + ": " + r.reason;
    if (!check_over) return text;
    if (r.verified) return text + ", seen again";
    std::string why = r.reason;
    if (why.empty()) why = no_verify ? "--no-verify" : cancelled ? "cancelled before it was seen again" : "not looked for";
    return text + ", not verified: " + why;
}

// The live count: each device that has ended by what it came to, and those
// at work.
op_tally tally(const std::vector<op_state>& state, const std::vector<op_result>& current) {
    op_tally t;
    t.total = state.size();
    for (std::size_t i = 0; i < state.size(); ++i) {
        if (state[i] == op_state::running || state[i] == op_state::progress) ++t.running;
        if (state[i] == op_state::done || state[i] == op_state::verifying || state[i] == op_state::verified)
            t.add_ended(current[i]);
    }
    return t;
}

}  // namespace

void campaign_options::add_to(CLI::App* cmd) {
    targets_ = cmd->add_option("--targets", targets_file,
                               "Do it to every device of FILE (CSV with a mac and/or ip column; - reads standard input)")
                   ->type_name("FILE");
    resume_ = cmd->add_option("--resume", resume_file,
                              "Do it again to the devices that did not end ok in REPORT (with --targets: of those, "
                              "only the ones in FILE)")
                  ->type_name("REPORT");
    own_.push_back(cmd->add_option("--parallel", settings.parallel, "Devices at work at once (default 8)")
                       ->check(CLI::Range(1, 256)));
    own_.push_back(cmd->add_option("--per-interface", settings.per_iface,
                                   "Devices at work at once per local interface (default: no limit of its own)")
                       ->check(CLI::Range(0, 256)));
    own_.push_back(cmd->add_option("--waves", waves_text,
                                   "Sizes of the first waves, such as 1,10; the rest follows as the last wave. Each "
                                   "wave is checked before the next begins, and one with a failure stops the rest")
                       ->type_name("LIST"));
    own_.push_back(cmd->add_flag("--continue-on-failure", settings.continue_on_failure,
                                 "Start the next wave even after a wave with a failure"));
    own_.push_back(cmd->add_option("--max-failures", settings.max_failures,
                                   "Start no more devices after N have failed (default 0: go on)")
                       ->check(CLI::Range(0, 1000000)));
    own_.push_back(cmd->add_option("--target-retries", settings.retries,
                                   "Try a device that did not answer up to N more times (default 0)")
                       ->check(CLI::Range(0, 100)));
    own_.push_back(cmd->add_option("--verify-within", settings.verify_within,
                                   "Seconds each device has to answer a scan afterwards (default 30)")
                       ->check(CLI::Range(1, 3600)));
    own_.push_back(cmd->add_flag("--no-verify", no_verify, "Do not scan afterwards for the devices"));
    own_.push_back(cmd->add_option("--report", report_file, "Write the JSON report to FILE (- for standard output)")
                       ->type_name("FILE"));
    own_.push_back(cmd->add_option("--format", format, "text (default), or ndjson: one line per change on standard output")
                       ->check(CLI::IsMember({"text", "ndjson"})));
}

void campaign_options::check() const {
    if (wanted()) return;
    for (const CLI::Option* o : own_)
        if (o->count() > 0) throw CLI::ValidationError(o->get_name(), "needs --targets or --resume");
}

namespace {

// What was left to do after a campaign whose report is `earlier`: the
// targets given, or else those that did not end ok, less what did.
void left_to_do(const campaign_options& o, const std::vector<op_result>& earlier, std::vector<op_target>& targets) {
    device_set done;
    for (const op_result& r : earlier)
        if (r.outcome == op_outcome::ok) done.add(r.target);
    const auto done_ok = [&](const op_target& t) { return done.contains(t); };
    if (o.targets_file.empty())
        for (const op_result& r : earlier)
            if (r.outcome != op_outcome::ok) targets.push_back(r.target);
    std::erase_if(targets, done_ok);
}

// A device named twice is done once.
std::vector<op_target> without_repeats(const std::vector<op_target>& targets) {
    std::vector<op_target> unique;
    device_set listed;
    for (const op_target& t : targets) {
        if (listed.contains(t)) continue;
        listed.add(t);
        unique.push_back(t);
    }
    return unique;
}

// The targets: the file's, or the report's, less what already ended ok;
// `earlier` gets the report resumed. False once it has said what is wrong.
bool campaign_targets(const campaign_options& o, std::vector<op_target>& targets, std::vector<op_result>& earlier) {
    if (!o.targets_file.empty() && !read_list(o.targets_file, read_targets, targets)) return false;
    if (!o.resume_file.empty()) {
        if (!read_list(o.resume_file, read_report, earlier)) return false;
        left_to_do(o, earlier, targets);
    }
    targets = without_repeats(targets);
    if (targets.empty() && o.resume_file.empty()) {
        std::fprintf(stderr, "pelodrix-cli: %s: no devices listed\n",
                     terminal_text(shorten_entry(o.targets_file)).c_str());
        return false;
    }
    return true;
}

// Who answers where, before anything is sent: a device reached by an
// address that another device answers at too is left alone, with a warning.
op_heard heard_before(const op_settings& settings, const std::vector<op_target>& targets, const op_job& job) {
    const std::atomic<bool> no_cancel{false};
    op_heard heard = scan_heard(settings.locate_within, no_cancel);
    for (const std::string& line : shared_address_warnings(targets, heard, job.by_address))
        std::fprintf(stderr, "pelodrix-cli: warning: %s\n", line.c_str());
    return heard;
}

// A campaign as the terminal follows it: each device's end on a line of its
// own, the live line, the report written as devices end, and the summary.
class campaign_run {
public:
    campaign_run(const campaign_options& o, const op_settings& settings, const char* verb,
                 const std::vector<op_target>& targets, std::vector<op_result> earlier)
        : o_(o), settings_(settings), verb_(verb), ndjson_(o.format == "ndjson"),
          as_it_goes_(!o.report_file.empty() && o.report_file != "-"), earlier_(std::move(earlier)),
          current_(targets.size()), state_(targets.size(), op_state::queued), bytes_(targets.size(), 0),
          checked_(targets.size(), 0) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            current_[i].target = targets[i];
            current_[i].reason = "not finished yet";
        }
    }

    // The report, proven writable before anything is sent, so that a kill
    // loses only what still ran. False once it has said why not.
    bool write_first_report();
    void start_clock() { t0_ = std::chrono::steady_clock::now(); }
    // Shows the engine's events until it is through; a Ctrl-C cancels it.
    void follow(operation_engine& engine, event_inbox& inbox);
    // The summary and the last report; the exit code.
    int conclude(const std::vector<op_result>& results);

private:
    // What ended ok before a resume stays in the report.
    std::string compose(const std::vector<op_result>& results) const;
    void say(const op_result& r, bool check_over);
    void show(const op_event& e);
    void write_report_due();
    void draw_live_line();
    void print_summary(const std::vector<op_result>& results, std::size_t ok, std::size_t unverified,
                       const op_tally& t);

    const campaign_options& o_;
    const op_settings& settings_;
    const char* verb_;
    const bool ndjson_;
    const bool as_it_goes_;
    const std::vector<op_result> earlier_;
    std::vector<op_result> current_;
    std::vector<op_state> state_;
    std::vector<std::uint64_t> bytes_;
    std::vector<char> checked_;
    std::chrono::steady_clock::time_point t0_;
    bool cancelled_ = false;
    bool report_due_ = false;
    std::string report_error_;  // the first write that failed while it ran
};

std::string campaign_run::compose(const std::vector<op_result>& results) const {
    std::vector<op_result> report;
    device_set again;
    for (const op_result& n : results) again.add(n.target);
    for (const op_result& r : earlier_)
        if (!again.contains(r.target) && r.outcome == op_outcome::ok) report.push_back(r);
    report.insert(report.end(), results.begin(), results.end());
    return report_json(report);
}

bool campaign_run::write_first_report() {
    if (!as_it_goes_) return true;
    std::string error;
    if (write_report(o_.report_file, compose(current_), error)) return true;
    std::fprintf(stderr, "pelodrix-cli: %s\n", terminal_text(error).c_str());
    return false;
}

// A device's end, above the live line, as it comes; one that ended ok and is
// looked for gets a second line when the check is over.
void campaign_run::say(const op_result& r, bool check_over) {
    end_progress();
    const std::string line = name_of(r.target) + "  " + end_text(r, check_over, o_.no_verify, cancelled_);
    std::fprintf(stderr, "%s\n", terminal_text(line).c_str());
}

void campaign_run::show(const op_event& e) {
    state_[e.index] = e.state;
    bytes_[e.index] = e.result.bytes;
    if (ndjson_) {
        std::printf("%s\n", result_json_line(e.result, op_state_name(e.state)).c_str());
        std::fflush(stdout);
    }
    if (e.state == op_state::done || e.state == op_state::verified) {
        current_[e.index] = e.result;
        report_due_ = true;
    }
    if (ndjson_) return;
    if (e.state == op_state::done) say(e.result, !(settings_.verify && e.result.outcome == op_outcome::ok));
    if (e.state == op_state::verified) {
        checked_[e.index] = 1;
        say(e.result, true);
    }
}

void campaign_run::write_report_due() {
    if (!report_due_ || !as_it_goes_) return;
    std::string error;
    if (!write_report(o_.report_file, compose(current_), error) && report_error_.empty()) report_error_ = error;
    report_due_ = false;
}

void campaign_run::draw_live_line() {
    if (ndjson_ || state_.empty()) return;
    const op_tally t = tally(state_, current_);
    std::uint64_t total = 0;
    for (const std::uint64_t b : bytes_) total += b;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    const std::string extra =
        op_progress_text(t) + (total > 0 ? ", " + rate_text(secs > 0 ? static_cast<double>(total) / secs : 0) : "");
    draw_progress(verb_, static_cast<int>(t.done * 100 / t.total), extra);
}

void campaign_run::follow(operation_engine& engine, event_inbox& inbox) {
    std::thread waiter([&] {
        engine.wait();
        inbox.finish();
    });
    for (;;) {
        bool over = false;
        const std::deque<op_event> batch = inbox.take(over);
        for (const op_event& e : batch) show(e);
        write_report_due();
        if (over && batch.empty()) break;
        if (interrupt_watch::signal_number() != 0 && !cancelled_) {
            engine.cancel();
            cancelled_ = true;
        }
        draw_live_line();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    waiter.join();
    end_progress();
}

void campaign_run::print_summary(const std::vector<op_result>& results, std::size_t ok, std::size_t unverified,
                                 const op_tally& t) {
    if (ndjson_ && o_.report_file == "-") return;
    std::fprintf(stderr, "%s: %zu device%s, %zu ok, %s%s%s\n", verb_, results.size(), results.size() == 1 ? "" : "s",
                 ok, op_not_ok_text(t).c_str(),
                 settings_.verify ? (", " + std::to_string(unverified) + " ok but not seen again").c_str() : "",
                 cancelled_ ? " (cancelled)" : "");
}

int campaign_run::conclude(const std::vector<op_result>& results) {
    // A device that ended ok but whose check a Ctrl-C cut short, or never
    // began.
    if (!ndjson_)
        for (std::size_t i = 0; i < results.size(); ++i)
            if (settings_.verify && results[i].outcome == op_outcome::ok && !checked_[i]) say(results[i], true);
    op_tally t;
    t.total = results.size();
    std::size_t unverified = 0;
    for (const op_result& r : results) {
        t.add_ended(r);
        unverified += settings_.verify && r.outcome == op_outcome::ok && !r.verified;
    }
    print_summary(results, t.ok, unverified, t);
    int code = (t.ok == results.size() && unverified == 0) ? 0 : 1;
    std::string error;
    if (!o_.report_file.empty() && !write_report(o_.report_file, compose(results), error)) {
        std::fprintf(stderr, "pelodrix-cli: %s\n", terminal_text(error).c_str());
        code = 1;
    } else if (!report_error_.empty()) {
        // Written in the end, but not all along: say so, once.
        std::fprintf(stderr, "pelodrix-cli: while it ran, %s\n", terminal_text(report_error_).c_str());
    }
    return cancelled_ ? interrupt_watch::exit_code(code) : code;
}

}  // namespace

int run_campaign(const campaign_options& o, const op_job& job, const char* verb) {
    op_settings settings = o.settings;
    settings.verify = !o.no_verify;
    std::string problem;
    if (!o.waves_text.empty() && !parse_waves(o.waves_text, settings.waves, problem)) {
        std::fprintf(stderr, "pelodrix-cli: %s\n", terminal_text(problem).c_str());
        return 2;
    }
    std::vector<op_target> targets;
    std::vector<op_result> earlier;
    if (!campaign_targets(o, targets, earlier)) return 2;
    campaign_run run(o, settings, verb, targets, std::move(earlier));
    if (!run.write_first_report()) return 2;

    const interrupt_watch interrupts;
    const bool scanned = needs_scan(targets, job);
    const op_heard heard = scanned ? heard_before(settings, targets, job) : op_heard{};
    event_inbox inbox;
    operation_engine engine(settings);
    inbox.attach(engine);
    engine.set_iface_of(make_iface_of());
    engine.set_locator(make_scan_verifier());
    if (scanned) engine.set_heard(heard);
    if (settings.verify) engine.set_verifier(make_scan_verifier());

    run.start_clock();
    if (!engine.start(targets, job)) {
        std::fprintf(stderr, "pelodrix-cli: could not start\n");
        return 1;
    }
    run.follow(engine, inbox);
    return run.conclude(engine.wait());
}
