// The simulated site pelodrix-lab builds in a lab network, and the state
// file through which a running lab is found again (pelodrix-lab add-device,
// list).
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lab_network.h"

namespace lab {

// What a running lab leaves in its state directory as <name>.json, for the
// commands that join it later.
struct lab_state {
    struct subnet {
        std::string iface;          // the computer's interface, "lan0"
        std::string bridge;         // its bridge in the switch namespace, "br0"
        std::string computer_cidr;  // "10.71.1.1/24"
        std::vector<std::string> taken;  // addresses in use on it
    };
    std::string name;  // the lab's prefix, "plab-<pid>-<n>"
    pid_t pid = -1;    // the pelodrix-lab that owns it
    std::string computer, switch_ns, logs, tftp_root;
    std::vector<subnet> subnets;
    int added = 0;  // devices added so far by add-device
};

// $PELODRIX_LAB_STATE_DIR, else /run/pelodrix-lab.
std::string default_state_dir();
std::string state_path(const std::string& dir, const std::string& name);
// Written to a new file and renamed over the old one, so a reader never sees half.
void write_state(const std::string& dir, const lab_state& state);
std::optional<lab_state> read_state(const std::string& path);
// The labs in `dir` whose owner still runs and whose computer still exists.
std::vector<lab_state> running_labs(const std::string& dir);

struct site_options {
    // Both -1: the default layout of the README (twelve devices on two
    // subnets, the Pump station with its TFTP server). Otherwise `devices`
    // plain devices spread evenly over `subnets` subnets (defaults 12 and 2).
    int devices = -1;
    int subnets = -1;
    // Every simulated device also takes firmware uploads (quorvatin-sim
    // --tftp). Implies the sized layout, whose devices have no TFTP server
    // beside them on port 69.
    bool tftp = false;
    // With `tftp`: at most this many bytes per second in each upload, as a
    // device that writes its flash at its own pace takes them (0: no limit).
    long tftp_rate = 0;
};

constexpr int max_subnets = 200;
constexpr int max_devices = 100000;

// Builds the site in `net` (subnets, computer addresses, device namespaces
// with their simulators, the TFTP server), simulators logging into `logs`.
// Returns the lab's state; `description` gets one line per fact a user needs.
lab_state build_site(network& net, const site_options& options, const std::string& logs,
                     std::vector<std::string>& description);

// Starts a detached quorvatin-sim in `ns` whose events go to `log`, waits for
// its ready line. Throws with the log's text when it does not start.
void start_detached_sim(const std::string& ns, const std::vector<std::string>& sim_args, const std::string& log);

// Waits until `file` holds a line containing `text`; false after `timeout_ms`
// or once `alive()` says the writer has ended.
bool wait_in_file(const std::string& file, const std::string& text, int timeout_ms,
                  const std::function<bool()>& alive);

}  // namespace lab
