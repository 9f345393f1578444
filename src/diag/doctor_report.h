// The doctor's whole report, gathered and written the same way for
// `pelodrix-cli doctor` and the window's "Diagnose..." dialog: the local
// interfaces, who holds the devices' port, the firewall rules that drop our
// traffic, and a short scan of every address the scanner uses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "diag/doctor.h"

// Long enough for the first probe's answers (the probe leaves one second in).
inline constexpr int DOCTOR_PROBE_SECONDS = 2;

inline constexpr const char* DOCTOR_FIREWALL_NEEDS_ROOT = "cannot read the firewall rules without root";

struct doctor_port {
    bool free = true;
    std::string holder;  // "name (pid N)"; empty when free or not known
    std::string hint;    // what to do when it is held (doctor_port_hint); empty when free
};

struct doctor_firewall {
    bool readable = false;
    std::string note;  // why the rules could not be read
    std::vector<std::string> rules;
};

struct doctor_probe {
    bool ran = false;      // false when no address is scanned
    bool stopped = false;  // asked to end before its time was up
    std::string status;    // "Scan finished.", "Scan error." or "Error starting device scan."
    std::string reason;    // why it failed; empty when it did not
};

struct doctor_findings {
    std::vector<doctor_interface> interfaces;
    doctor_port port;
    doctor_firewall firewall;
    doctor_probe probe;
    std::vector<doctor_device> devices;
};

// What the probe is told while it runs, from the thread that runs it.
struct doctor_probe_hooks {
    std::function<void(int percent)> progress;  // 0..100, rising
    std::function<bool()> stop_requested;        // polled about ten times a second
};

// The interfaces, the port and the firewall; false when the address table
// cannot be read (then nothing else is filled in). Reads the port before any
// probe binds it.
bool doctor_read_local(doctor_findings& f);

// The short scan from every scanned address, and what is odd about the
// devices it heard. Does nothing when no address is scanned. An address
// whose socket could not take the devices' port is marked not scanned
// (DOCTOR_REASON_PORT_HELD).
void doctor_run_probe(doctor_findings& f, const doctor_probe_hooks& hooks);

// What is wrong and what to do about it, each on a line of its own under
// "Findings:", for a reader who wants that before the details: the port
// held, links down, firewall rules, a probe that failed or heard nothing,
// and each odd device with its hint. Made safe for a terminal.
std::string doctor_summary(const doctor_findings& f);

// The report as `pelodrix-cli doctor` prints it: lines ending in '\n',
// names from the system and the network made safe for a terminal.
std::string doctor_text(const doctor_findings& f);
