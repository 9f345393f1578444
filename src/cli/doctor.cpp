// pelodrix-cli doctor: why a device is not found. Lists the local addresses
// and which of them a scan uses, who holds the devices' port, firewall rules
// that drop our traffic, and what a short scan heard and what is odd about it.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/scan_output.h"
#include "cli/scan_round.h"
#include "cli/terminal.h"
#include "net/device_text.h"
#include "net/doctor.h"
#include "net/safe_text.h"
#include "net/udp.h"
#include "platform/interrupt.h"
#include "platform/link_table.h"
#include "platform/port_owner.h"

namespace {

// Long enough for the first probe's answers (the probe leaves one second in).
constexpr int PROBE_SECONDS = 2;

constexpr const char* FIREWALL_NEEDS_ROOT = "cannot read the firewall rules without root";

struct port_state {
    bool free = true;
    std::string holder;  // "name (pid N)"; empty when free or not known
};

struct firewall_state {
    bool readable = false;
    std::string note;  // why the rules could not be read
    std::vector<std::string> rules;
};

struct findings {
    std::vector<doctor_interface> interfaces;
    port_state port;
    firewall_state firewall;
    bool probed = false;
    scan_round probe;
    std::vector<doctor_device> devices;
};

port_state read_port() {
    port_state p;
    p.holder = udp_port_owner(DOCTOR_DEVICE_PORT);
    // A socket of another user is hidden from the owner search: binding the
    // port ourselves tells whether anyone holds it.
    const int s = udp_open(0, DOCTOR_DEVICE_PORT);
    if (s >= 0) udp_close(s);
    p.free = p.holder.empty() && s >= 0;
    return p;
}

#ifdef _WIN32
firewall_state read_firewall() { return {false, "cannot read the firewall rules on Windows", {}}; }
#else
// The whole output of a fixed command line; false when it cannot be run or
// fails.
bool command_output(const char* command, std::string& out) {
    out.clear();
    FILE* f = ::popen(command, "r");
    if (f == nullptr) return false;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    return ::pclose(f) == 0;
}

firewall_state read_firewall() {
    firewall_state fw;
    if (::geteuid() != 0) {
        fw.note = FIREWALL_NEEDS_ROOT;
        return fw;
    }
    std::string text;
    if (command_output("iptables -S 2>/dev/null", text)) {
        fw.readable = true;
        for (auto& r : iptables_drop_rules(text)) fw.rules.push_back("iptables: " + r);
    }
    if (command_output("nft list ruleset 2>/dev/null", text)) {
        fw.readable = true;
        for (auto& r : nft_drop_rules(text)) fw.rules.push_back("nft: " + r);
    }
    if (!fw.readable) fw.note = "neither iptables -S nor nft list ruleset could be run";
    return fw;
}
#endif

// Returns false when the address table cannot be read.
bool gather(findings& f) {
    std::vector<ipv4_addr_row> table;
    if (read_ipv4_addr_table(table) != 0) return false;
    std::vector<link_row> link_rows;
    std::vector<doctor_link> links;
    if (read_link_table(link_rows) == 0)
        for (auto& l : link_rows) links.push_back({std::move(l.name), l.ifindex, l.up});
    f.interfaces = doctor_interfaces(table, links);
    // Before the probe, which binds the port itself.
    f.port = read_port();
    f.firewall = read_firewall();

    std::vector<std::string> scanned;
    for (const auto& i : f.interfaces)
        if (i.scanned) scanned.push_back(ipv4_text(i.address));
    if (scanned.empty()) return true;
    interface_choice choice;
    std::string problem;
    if (!choice.resolve(scanned, problem)) return true;  // the table changed meanwhile
    std::vector<device_info> heard;
    scan_round_options o;
    o.seconds = PROBE_SECONDS;
    o.interfaces = &choice;
    o.heard = [&heard](const device_info& d) { heard.push_back(d); };
    std::map<std::uint32_t, std::string> names;
    f.probe = run_scan_round(o, names);
    end_progress();
    f.probed = true;
    f.devices = doctor_devices(heard, f.interfaces);
    return true;
}

nlohmann::json as_json(const findings& f) {
    using nlohmann::json;
    json out;
    out["interfaces"] = json::array();
    for (const auto& i : f.interfaces) {
        json j{{"name", i.name},   {"address", nullptr}, {"prefix", nullptr},  {"primary", i.primary},
               {"up", i.up},       {"scanned", i.scanned}, {"reason", nullptr}};
        if (i.address != 0) {
            j["address"] = ipv4_text(i.address);
            j["prefix"] = i.prefix;
        }
        if (!i.reason.empty()) j["reason"] = i.reason;
        if (i.scanned && f.probed) j["answers"] = doctor_answers(f.devices, i.address);
        out["interfaces"].push_back(j);
    }
    out["port_17784"] = {{"free", f.port.free}, {"holder", nullptr}};
    if (!f.port.holder.empty()) out["port_17784"]["holder"] = f.port.holder;
    out["firewall"] = {{"readable", f.firewall.readable}, {"note", nullptr}, {"rules", f.firewall.rules}};
    if (!f.firewall.note.empty()) out["firewall"]["note"] = f.firewall.note;
    out["probe"] = {{"seconds", PROBE_SECONDS}, {"ran", f.probed}, {"status", nullptr}, {"reason", nullptr}};
    if (f.probed) {
        out["probe"]["status"] = f.probe.status();
        if (!f.probe.reason.empty()) out["probe"]["reason"] = f.probe.reason;
    }
    out["devices"] = json::array();
    for (const auto& d : f.devices) {
        json j{{"mac", nullptr},     {"ip", ipv4_text(d.ip)},   {"interface", d.interface},
               {"in_subnet", d.in_subnet}, {"shared", d.shared}, {"hint", nullptr}};
        if (d.has_mac) j["mac"] = d.mac;
        if (!d.hint.empty()) j["hint"] = d.hint;
        out["devices"].push_back(j);
    }
    return out;
}

void print_text(const findings& f) {
    std::string s = "Interfaces:\n";
    for (const auto& i : f.interfaces) {
        s += "  " + terminal_text(i.name) + "  ";
        s += i.address != 0 ? ipv4_text(i.address) + "/" + std::to_string(i.prefix) : std::string("-");
        s += i.address != 0 ? (i.primary ? "  primary" : "  secondary") : "";
        s += i.up ? "  up" : "  down";
        if (i.scanned) {
            s += "  scanned";
            if (f.probed) {
                const unsigned n = doctor_answers(f.devices, i.address);
                s += ", " + std::to_string(n) + (n == 1 ? " answer" : " answers");
            }
        } else {
            s += "  not scanned: " + i.reason;
        }
        s += "\n";
    }
    s += "UDP port " + std::to_string(DOCTOR_DEVICE_PORT) + ": ";
    if (f.port.free)
        s += "free\n";
    else if (!f.port.holder.empty())
        s += "held by " + terminal_text(f.port.holder) + "\n";
    else
        s += "held by another program\n";
    if (!f.firewall.readable)
        s += "Firewall: " + f.firewall.note + "\n";
    else if (f.firewall.rules.empty())
        s += "Firewall: no rule drops UDP 17784 or 69\n";
    else {
        s += "Firewall: rules that drop UDP 17784 or 69:\n";
        for (const auto& r : f.firewall.rules) s += "  " + terminal_text(r) + "\n";
    }
    if (!f.probed) {
        s += "Probe: no interface to scan\n";
    } else {
        s += "Probe (" + std::to_string(PROBE_SECONDS) + " s): " + f.probe.status();
        if (!f.probe.reason.empty()) s += " " + terminal_text(f.probe.reason);
        s += " " + std::to_string(f.devices.size()) + (f.devices.size() == 1 ? " device\n" : " devices\n");
        for (const auto& d : f.devices) {
            s += "  " + (d.has_mac ? d.mac : std::string("(no MAC)")) + "  " + ipv4_text(d.ip) + "  " +
                 (d.interface.empty() ? ipv4_text(d.iface_ip) : terminal_text(d.interface)) + "\n";
            if (!d.hint.empty()) s += "    " + d.hint + "\n";
        }
    }
    std::fputs(s.c_str(), stdout);
}

void add_doctor_command(CLI::App& app, command_runner& run) {
    auto format = std::make_shared<std::string>("text");
    auto* cmd = app.add_subcommand("doctor", "Tell why a device is not found: interfaces, port, firewall, a short scan");
    cmd->add_option("--format", *format, "text (default) or json")->check(CLI::IsMember({"text", "json"}));
    cmd->footer("Exit codes: 0 after the report, 1 when the address table cannot be read, 2 for a usage error,\n"
                "130 after Ctrl-C.");
    cmd->callback([format, &run] {
        run = [format] {
            interrupt_watch interrupts;
            findings f;
            if (!gather(f)) {
                std::fprintf(stderr, "pelodrix-cli: the address table cannot be read\n");
                return 1;
            }
            if (*format == "json")
                std::fputs((json_line(as_json(f)) + "\n").c_str(), stdout);
            else
                print_text(f);
            return interrupt_watch::exit_code(0);
        };
    });
}

}  // namespace

const cli_command registered{50, add_doctor_command};
