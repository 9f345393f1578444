// pelodrix-cli scan: one scan with the window's scanner and registry, or
// scan after scan with --watch.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/device_target.h"
#include "platform/interrupt.h"
#include "cli/scan_output.h"
#include "cli/scan_round.h"
#include "cli/scan_site.h"
#include "cli/terminal.h"
#include "net/columns.h"
#include "net/device_registry.h"
#include "net/device_text.h"
#include "net/safe_text.h"
#include "net/status_text.h"

namespace {

// Devices are listed on standard output and nothing else is; this says why
// a scan ended early.
constexpr const char* STATUS_SCAN_INTERRUPTED = "Scan interrupted.";

// The first probe leaves one second into the scan and its answers are
// collected during the next second; the last probe goes out as the scan
// ends and its answers are not collected.
constexpr int MIN_SCAN_SECONDS = 2;
// The limit is also written out in scan_time_check, in its message and its "2..3600" description;
// change them together.
constexpr int MAX_SCAN_SECONDS = 3600;
// One day, the upper bound that --interval accepts.
constexpr int MAX_INTERVAL_SECONDS = 86400;

// Filled by the parser and held by a shared pointer, as the runner reads it after add_scan_command
// has returned. The defaults here are repeated in the help texts.
struct scan_options {
    int seconds = 10;
    bool json = false;
    std::string format = "table";
    std::vector<std::string> interfaces;
    bool wide = false;
    bool watch = false;
    int interval = 0;
    bool subnet_broadcast = false;
    std::string unicast;  // --ip, checked
    bool diff = false;
    bool forget_site = false;

    // Folds --json and --format into one answer; the two exclude each other, so they cannot
    // disagree. The rest of the code should ask this and not read the fields, or --json would be
    // missed.
    scan_format chosen() const {
        if (json || format == "json") return scan_format::json;
        if (format == "ndjson") return scan_format::ndjson;
        if (format == "csv") return scan_format::csv;
        return scan_format::table;
    }
};

CLI::Validator scan_time_check() {
    return CLI::Validator(
        [](std::string& entry) -> std::string {
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so an old error
            // would otherwise reject a good number.
            errno = 0;
            const long v = std::strtol(entry.c_str(), &end, 10);
            // Three cases: an empty entry, where end already stands on the terminator; text left
            // over, as in "10s"; and a number too large for a long.
            if (entry.empty() || *end != '\0' || errno != 0)
                return "'" + shorten_entry(entry) + "' is not a whole number of seconds";
            // Tested while the value is still a long, before the parser stores it as an int. Entry
            // "1" is refused here and "2" is the least that passes.
            if (v < MIN_SCAN_SECONDS)
                return std::to_string(v) + " is too short: the first probe leaves after one second and its answers "
                                           "come in the next, so give 2 or more";
            if (v > MAX_SCAN_SECONDS) return std::to_string(v) + " is too long: give at most 3600";
            return {};
        },
        "2..3600", "SECONDS");
}

void print_status(const scan_round& r) {
    // Standard output is buffered and standard error may share its terminal; without the flush the
    // status could appear ahead of the list.
    std::fflush(stdout);
    // An interruption takes precedence over the round's own status text.
    std::fprintf(stderr, "%s\n", r.interrupted ? STATUS_SCAN_INTERRUPTED : r.status());
    // The reason follows the status, on one line.
    if (!r.reason.empty()) {
        // When a scan ends in an error, the reason completes "Scan error on"; otherwise it is a
        // line of its own.
        if (r.end == scan_end::error)
            std::fprintf(stderr, "Scan error on %s\n", terminal_text(r.reason).c_str());
        else
            std::fprintf(stderr, "%s\n", terminal_text(r.reason).c_str());
    }
}

// Runs one round, collects its devices in the registry, then prints and remembers them. With
// ndjson the devices are printed during the round; the other formats wait for its end.
int scan_once(const scan_options& o, const interface_choice& interfaces) {
    const scan_format format = o.chosen();
    ifname_map names;
    device_registry registry;
    scan_round_options ro;
    ro.seconds = o.seconds;
    ro.interfaces = &interfaces;
    ro.subnet_broadcast = o.subnet_broadcast;
    // 0 means no single address was asked for. It cannot clash with a real entry, since
    // device_address_check refuses 0.0.0.0.
    ro.unicast = o.unicast.empty() ? 0 : checked_ipv4(o.unicast);
    ro.heard = [&](const device& d) {
        // registry.add stands first so that the device is registered whatever the format; swapping
        // the tests would leave the registry empty for the table, JSON and CSV. With --diff
        // nothing is printed here, as changes are known only after the scan.
        if (!registry.add(d) || format != scan_format::ndjson || o.diff) return;
        // A script reads each device the moment it is first heard.
        end_progress();
        std::fputs((json_line(device_json(d, names, true)) + "\n").c_str(), stdout);
        // A pipe is buffered in blocks, so without this flush a script would get the devices late.
        std::fflush(stdout);
    };
    // Asked for before the scan, and handed to remember_scan as a future once the round is over.
    std::future<site_memory_read> ahead = read_site_ahead();
    const scan_round r = run_scan_round(ro, names);
    // A view into the registry, not a copy: nothing may be added to the registry while it is in
    // use.
    const std::span<const device> devices(registry.begin(), registry.end());
    // Every scan that ran is remembered, with --diff or without; without,
    // after the list is out.
    const auto remember = [&] {
        // A scan that never started heard nothing, and remembering that would look like an empty
        // site.
        if (r.end == scan_end::start_error) return std::vector<site_change>{};
        // Moves the future away, so remember() may be called once only; each branch below does so
        // once. The flag before the last tells whether the scan ran to its end, because a scan cut
        // short cannot show that a device is gone.
        return remember_scan(std::move(ahead), r.subnets, devices, names,
                             r.end == scan_end::finished && !r.interrupted, o.diff);
    };
    // Here the comparison is the output, so remembering has to come before printing.
    if (o.diff) {
        print_changes(format, remember());
    } else {
        switch (format) {
            case scan_format::table: print_table(devices, names, o.wide); break;
            case scan_format::json: print_json(devices); break;
            case scan_format::csv: print_csv(devices, names, o.wide); break;
            case scan_format::ndjson: break;  // written as heard
        }
        // Sends the list out before the site is remembered, so that a reader does not wait for
        // that step.
        std::fflush(stdout);
        remember();
    }
    print_status(r);
    // The devices heard so far are already printed; the signal makes this 130, and 1 is what
    // remains without one.
    if (r.interrupted) return interrupt_watch::exit_code(1);
    return r.end == scan_end::finished ? 0 : 1;
}

// ---- --watch ----

struct watched {
    // The latest answer, kept because "disappeared" has to describe a device that no longer
    // answers.
    device last;
    // Kept for the same reason: the map of interface names is made anew for each scan.
    std::string ifname;
    int missed = 0;  // scans in a row that did not hear it
};

// The first answer of a device in a scan: "appeared" for one not known,
// "moved" for one at another address.
void watch_heard(scan_format format, std::map<device_key, watched>& known, const device& d,
                 const std::string& ifname) {
    // Closes the progress line first, so that an event does not land in the middle of it.
    end_progress();
    auto it = known.find(d.key());
    if (it == known.end()) {
        // The map is empty when watching begins, so the first scan reports each device it hears as
        // "appeared".
        print_event(format, "appeared", d, ifname, nullptr);
        known.emplace(d.key(), watched{d, ifname, 0});
        return;
    }
    // The old address is copied before the entry is overwritten below, as print_event needs both.
    // Other changes in the answer are stored without an event.
    if (const ipv4 old_ip = it->second.last.ip; old_ip != d.ip)
        print_event(format, "moved", d, ifname, &old_ip);
    it->second.last = d;
    it->second.ifname = ifname;
    // Any answer starts the count again, so one missed scan followed by an answer is never
    // reported.
    it->second.missed = 0;
}

// After a scan that finished: a device missed by two in a row is gone.
void watch_gone(scan_format format, std::map<device_key, watched>& known, const std::set<device_key>& heard) {
    for (auto it = known.begin(); it != known.end();) {
        // The count rises only for a device not heard, since the second test is skipped otherwise.
        // Heard in scan 1 and missed in 2 and 3, a device goes to 1, then 2, and "disappeared" is
        // printed after scan 3.
        if (heard.count(it->first) == 0 && ++it->second.missed >= 2) {
            print_event(format, "disappeared", it->second.last, it->second.ifname, nullptr);
            // erase returns the next entry; stepping the old iterator would be invalid. Once
            // forgotten, the device counts as "appeared" if it answers again.
            it = known.erase(it);
        } else {
            ++it;
        }
    }
}

// A scan that could not run ends at once: the next still waits until a
// scan's time has passed, so that a held port is not asked for again and
// again. False on Ctrl-C.
bool wait_for_next_scan(const scan_options& o, std::chrono::steady_clock::time_point began) {
    // The later of two times wins. With --time 10 and no interval, a scan that fails at once is
    // followed by a wait of about 10 seconds, while one that took its 10 seconds is followed by
    // none. With --interval 5 the latter waits 5.
    const auto until = std::max(began + std::chrono::seconds(o.seconds),
                                std::chrono::steady_clock::now() + std::chrono::seconds(o.interval));
    // Sleeps in short steps so that Ctrl-C is noticed soon even during an interval of hours.
    while (interrupt_watch::signal_number() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return interrupt_watch::signal_number() == 0;
}

// Repeats rounds until a signal comes. Only `known` lasts from one round to the next; names, heard
// keys and devices start empty each time, so that "missed" is judged per scan.
int scan_watch(const scan_options& o, const interface_choice& interfaces) {
    const scan_format format = o.chosen();
    std::map<device_key, watched> known;
    for (;;) {
        ifname_map names;
        std::set<device_key> heard;
        std::vector<device> round;  // this scan's devices, to remember
        scan_round_options ro;
        ro.seconds = o.seconds;
        ro.interfaces = &interfaces;
        ro.subnet_broadcast = o.subnet_broadcast;
        ro.unicast = o.unicast.empty() ? 0 : checked_ipv4(o.unicast);
        // Runs for each answer. A device may answer several probes in one scan, and just its first
        // answer may cause an event.
        ro.heard = [&](const device& d) {
            // The first answer of a scan counts, as in the registry.
            if (!heard.insert(d.key()).second) return;
            round.push_back(d);
            watch_heard(format, known, d, ifname_of(names, d.iface));
        };
        // Taken before the scan starts, as wait_for_next_scan measures the scan's time from here.
        const auto began = std::chrono::steady_clock::now();
        std::future<site_memory_read> ahead = read_site_ahead();
        const scan_round r = run_scan_round(ro, names);
        // Remembered even when interrupted or failed, but marked as incomplete then. The last
        // argument is false because the events were already printed by comparing with `known`, and
        // the result is not used.
        if (r.end != scan_end::start_error)
            remember_scan(std::move(ahead), r.subnets, round, names, r.end == scan_end::finished && !r.interrupted,
                          false);
        // Leaves before watch_gone, so that a scan cut short counts no device as missed.
        if (r.interrupted) break;
        // A scan that failed on some interface proves no device gone.
        if (r.end != scan_end::finished)
            print_status(r);
        else
            watch_gone(format, known, heard);
        if (!wait_for_next_scan(o, began)) break;
    }
    // Both ways out of the loop follow a signal, so the code is 128 plus its number.
    return interrupt_watch::exit_code(0);
}

// What --help says under the options.
std::string scan_footer() {
    // Put together at run time because the rule for the data folder comes from a function.
    return std::string(
               "Devices go to standard output, status and reason lines to standard error.\n"
               "Exit codes: 0 after \"Scan finished.\", 1 after any other outcome, 2 for a usage error,\n"
               "130 after Ctrl-C (the devices heard so far are printed; --watch ends only so).\n"
               "--watch lines are tab-separated: time (UTC), event (appeared, disappeared, moved), MAC,\n"
               "IP, previous IP (- unless moved), interface address, interface name, name, type;\n"
               "with --format ndjson each event is a JSON object with \"event\", \"time\" and \"old_ip\".\n"
               "Every scan remembers the devices it heard on these subnets (the site) in the data folder\n(") +
           site_memory_folder_rule() +
           "); --diff lines also say \"renamed\"\n"
           "(ndjson: \"old_name\"), and \"disappeared\" only after a scan that finished (ndjson: \"last_seen\").";
}

// --watch and --diff print lines or ndjson; a usage error otherwise.
void check_formats(const scan_options& o) {
    // Asks chosen(), so --json is refused just as --format json is. The error is thrown during
    // parsing and main exits with 2.
    if (o.watch && (o.chosen() == scan_format::json || o.chosen() == scan_format::csv))
        throw CLI::ValidationError("--watch", "prints events as lines or as ndjson, not as json or csv");
    if (o.diff && (o.chosen() == scan_format::json || o.chosen() == scan_format::csv))
        throw CLI::ValidationError("--diff", "prints changes as lines or as ndjson, not as json or csv");
}

int run_scan(const scan_options& o) {
    interface_choice interfaces;
    std::string problem;
    // Interfaces are resolved when the command runs, after parsing, so a bad name is reported here
    // in main's wording and with the same exit code 2.
    if (!interfaces.resolve(o.interfaces, problem)) {
        std::fprintf(stderr, "pelodrix-cli: %s (see --help)\n", problem.c_str());
        return 2;
    }
    // Needs the resolved interfaces to know which subnets to forget, but no scan and so no
    // interrupt watch.
    if (o.forget_site) return forget_site(interfaces);
    // Has to outlive the scan: both branches poll its signal and take the exit code from it.
    interrupt_watch interrupts;
    return o.watch ? scan_watch(o, interfaces) : scan_once(o, interfaces);
}

void add_scan_command(CLI::App& app, command_runner& run) {
    auto opts = std::make_shared<scan_options>();
    auto* cmd = app.add_subcommand("scan", "Find the devices on every local IPv4 network");
    cmd->add_option("--time", opts->seconds, "Seconds to listen on each interface, 2 or more (default 10)")
        ->check(scan_time_check());
    auto* format = cmd->add_option("--format", opts->format,
                                   "table (default), json (one array), ndjson (one object per line, written the "
                                   "moment a device is first heard, with \"ifname\"), or csv (RFC 4180)")
                       ->check(CLI::IsMember({"table", "json", "ndjson", "csv"}));
    cmd->add_flag("--json", opts->json, "Print the devices as one JSON array (--format json)")->excludes(format);
    cmd->add_option("--interface", opts->interfaces,
                    "Scan only this interface, named or by one of its IPv4 addresses; repeat for more")
        ->type_name("NAME|ADDRESS")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* directed = cmd->add_flag("--subnet-broadcast", opts->subnet_broadcast,
                                   "Also send each probe to every interface's subnet broadcast address "
                                   "(10.71.1.255 on 10.71.1.1/24), for networks that drop 255.255.255.255");
    // Excluding "--interface" by name works only because that option was added above; the parser
    // refuses a name it does not know yet.
    cmd->add_option("--ip", opts->unicast,
                    "Probe this one address only, by unicast: a device behind a router, or where broadcasts "
                    "do not reach; the probe leaves from the local address the route to it takes")
        ->type_name("ADDRESS")
        ->check(device_address_check())
        ->excludes(directed)
        ->excludes("--interface");
    cmd->add_flag("--wide", opts->wide, "Add the interface name column to the table and CSV");
    auto* watch = cmd->add_flag("--watch", opts->watch,
                                "Scan again and again; print one line when a device appears, disappears (not heard "
                                "in two scans in a row) or moves to another address; until Ctrl-C (exit 130)");
    cmd->add_option("--interval", opts->interval, "With --watch: seconds to wait between scans (default 0)")
        ->check(CLI::Range(0, MAX_INTERVAL_SECONDS))
        ->needs(watch);
    // With --watch the changes are already reported scan by scan. "--ip" is excluded by name too,
    // so this must stay below it.
    auto* diff = cmd->add_flag("--diff", opts->diff,
                               "Print, instead of the devices, what changed since the last scan of these subnets: one "
                               "--watch line per device that appeared, disappeared, moved or was renamed")
                     ->excludes(watch)
                     ->excludes("--ip");
    cmd->add_flag("--forget-site", opts->forget_site,
                  "Forget the devices remembered of the subnets the chosen interfaces are on, and do not scan")
        ->excludes(watch)
        ->excludes(diff)
        ->excludes("--ip");
    cmd->footer(scan_footer());
    cmd->callback([opts, &run] {
        // Checked here, once all options are read, because the rules span several of them.
        check_formats(*opts);
        run = [opts] { return run_scan(*opts); };
    });
}

// Registered before main runs; 10 is lower than reboot's 20 and doctor's 50, so scan comes before
// them in the help.
const cli_command scan_registered{10, add_scan_command};
}  // namespace
