// pelodrix-cli doctor: why a device is not found. Lists the local addresses
// and which of them a scan uses, who holds the devices' port, firewall rules
// that drop our traffic, and what a short scan heard and what is odd about it.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/scan_output.h"
#include "cli/terminal.h"
#include "net/device_text.h"
#include "diag/doctor_report.h"
#include "platform/interrupt.h"

namespace {

// Optional values start as null and are filled in when known, so a reader finds the same keys in
// each object. The exception is "answers", which is left out where it has no meaning.
nlohmann::json as_json(const doctor_findings& f) {
    using nlohmann::json;
    json out;
    out["interfaces"] = json::array();
    for (const auto& i : f.interfaces) {
        json j{{"name", i.name},   {"address", nullptr}, {"prefix", nullptr},  {"primary", i.primary},
               {"up", i.up},       {"scanned", i.scanned}, {"reason", nullptr}};
        // Address 0 stands for an interface without one; its prefix then says nothing, so both
        // stay null.
        if (i.address != 0) {
            j["address"] = ipv4_text(i.address);
            j["prefix"] = i.prefix;
        }
        if (!i.reason.empty()) j["reason"] = i.reason;
        // Present only for an interface that the probe really covered, so a missing key is not
        // mistaken for a scan that heard nothing.
        if (i.scanned && f.probe.ran) j["answers"] = doctor_answers(f.devices, i.address);
        out["interfaces"].push_back(j);
    }
    out["port_17784"] = {{"free", f.port.free}, {"holder", nullptr}, {"hint", nullptr}};
    if (!f.port.holder.empty()) out["port_17784"]["holder"] = f.port.holder;
    if (!f.port.hint.empty()) out["port_17784"]["hint"] = f.port.hint;
    out["firewall"] = {{"readable", f.firewall.readable}, {"note", nullptr}, {"rules", f.firewall.rules}};
    if (!f.firewall.note.empty()) out["firewall"]["note"] = f.firewall.note;
    out["probe"] = {{"seconds", DOCTOR_PROBE_SECONDS}, {"ran", f.probe.ran}, {"status", nullptr}, {"reason", nullptr}};
    // Without a probe there is no outcome to tell: "ran" is false, and status and reason stay
    // null.
    if (f.probe.ran) {
        out["probe"]["status"] = f.probe.status;
        if (!f.probe.reason.empty()) out["probe"]["reason"] = f.probe.reason;
    }
    out["devices"] = json::array();
    for (const auto& d : f.devices) {
        json j{{"mac", nullptr},     {"ip", ipv4_text(d.ip)},   {"interface", d.interface},
               {"in_subnet", d.in_subnet}, {"shared", d.shared}, {"hint", nullptr}};
        // A device may be listed without a MAC address; its "mac" is then null, while "ip" is
        // still given.
        if (d.has_mac) j["mac"] = d.mac;
        if (!d.hint.empty()) j["hint"] = d.hint;
        out["devices"].push_back(j);
    }
    return out;
}

void add_doctor_command(CLI::App& app, command_runner& run) {
    // Shared, because the parser writes the value after this function has returned and the runner
    // reads it later still.
    auto format = std::make_shared<std::string>("text");
    auto* cmd = app.add_subcommand("doctor", "Tell why a device is not found: interfaces, port, firewall, a short scan");
    cmd->add_option("--format", *format, "text (default) or json")->check(CLI::IsMember({"text", "json"}));
    cmd->footer("Exit codes: 0 after the report, 1 when the address table cannot be read, 2 for a usage error,\n"
                "130 after Ctrl-C.");
    // The callback runs during parsing and only stores the work. main calls it afterwards, once
    // the console and the socket library are started.
    cmd->callback([format, &run] {
        run = [format] {
            // Must live until exit_code() below, since the probe's stop hook and the exit code
            // both ask for the signal.
            interrupt_watch interrupts;
            doctor_findings f;
            // The local facts come first: when they cannot be read, the command ends with 1 before
            // any probe, and standard output stays empty.
            if (!doctor_read_local(f)) {
                std::fprintf(stderr, "pelodrix-cli: the address table cannot be read\n");
                return 1;
            }
            doctor_probe_hooks hooks;
            hooks.progress = [](int percent) { draw_progress("Scanning", percent); };
            hooks.stop_requested = [] { return interrupt_watch::signal_number() != 0; };
            // Shows the bar at once, before the probe reports any progress of its own.
            // end_progress() closes it before the report is printed.
            draw_progress("Scanning", 0);
            doctor_run_probe(f, hooks);
            end_progress();
            if (*format == "json")
                std::fputs((json_line(as_json(f)) + "\n").c_str(), stdout);
            else
                std::fputs(doctor_text(f).c_str(), stdout);
            // The report is written even after Ctrl-C; the signal then changes the code from 0 to
            // 130.
            return interrupt_watch::exit_code(0);
        };
    });
}

}  // namespace

// The constructor adds the command to the list before main runs. Order 50 puts it after scan (10)
// and reboot (20) in the help.
const cli_command doctor_registered{50, add_doctor_command};
