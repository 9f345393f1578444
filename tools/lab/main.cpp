// pelodrix-lab: a small network of simulated Quorvatin devices inside network
// namespaces, to try Pelodrix without hardware. It builds the lab, says what
// it built, runs a command inside the lab's computer (or waits), and removes
// everything when the command ends or on SIGINT, SIGTERM or SIGHUP.
// scripts/lab installs, builds and runs it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lab_network.h"
#include "site.h"

namespace {

// Runs one of three commands: build a lab, add a device to a running one, or list those running.
// The lab process builds the site, publishes it in a state file and waits for a command or a stop
// signal; its network goes at the end of an inner scope, and what other processes added is swept
// up after that. An add-device process finds the lab through that file, enters its mount namespace
// and rewrites the file under a lock on the state directory. The two share no memory: the file
// hands over names and numbers, and the lab's name prefix marks what must go with it.
constexpr const char* usage_text = R"(Usage:
  pelodrix-lab [--devices N] [--subnets K] [--tftp] [--tftp-rate BYTES] [--state-dir DIR] [-- COMMAND [ARG...]]
      Builds the lab, prints what it built, runs COMMAND inside the lab's
      computer and removes the lab when it ends (exit status: the command's).
      Without COMMAND the lab stays until SIGINT (Ctrl-C), SIGTERM or SIGHUP.
      Without --devices and --subnets: the default site, twelve devices on
      10.71.1.0/24 and 10.71.2.0/24 with a TFTP server on the Pump station.
      --devices N (0 to 100000, default 12) and --subnets K (1 to 200, default
      2): N devices "Device 1".."Device N" spread evenly over the subnets
      10.71.1.0/24 .. 10.71.K.0/24, and a TFTP server at 10.71.1.250.
      --tftp: every device also takes firmware uploads on its own address,
      port 69 (quorvatin-sim --tftp; its log has a line per upload); it
      implies those N devices on K subnets. --tftp-rate BYTES (implies
      --tftp): each device takes at most that many bytes per second in an
      upload, as a device writing its flash does.
  pelodrix-lab add-device [--lab NAME] [--subnet I] [--ip ADDRESS] [--state-dir DIR] [-- SIM-OPTION...]
      Adds a simulated device (quorvatin-sim with SIM-OPTIONs) in a namespace
      of its own on subnet I (default 0, lan0) of a running lab, at ADDRESS
      (default: the first free one). An ADDRESS outside that subnet makes a
      device left with another network's address: it answers broadcasts only.
      It lives until the lab ends. NAME is needed only when several labs run
      (see list).
  pelodrix-lab list [--state-dir DIR]
      The running labs: name, owner's pid, computer namespace, subnets.

A running lab writes DIR/NAME.json (DIR: --state-dir, else
$PELODRIX_LAB_STATE_DIR, else /run/pelodrix-lab); NAME is its namespaces'
prefix, plab-<pid>-<n>. Inside the lab's computer PATH leads to this build's
pelodrix-cli, quorvatin-sim and pelodrix-lab, and LAB_NAME, LAB_COMPUTER,
LAB_LOGS and LAB_TFTP_ROOT are set. LAB_KEEP_LOGS=1 keeps the simulators' logs.
Needs root.
)";

// Leaves through std::exit, which runs no destructors of local objects. That suits main's argument
// parsing, where nothing is built yet; once a network exists, throw instead, so that its
// destructor runs.
[[noreturn]] void usage_error(const std::string& why) {
    std::cerr << "pelodrix-lab: " << why << "\n(pelodrix-lab --help for the usage)\n";
    std::exit(2);
}

// stol stops at the first character that is no digit, so `used` is compared with the whole length:
// "12x" gives used 2 against size 3 and is refused. Text without a number, or one too big for
// long, throws and leaves used at 0. The range is checked while the value is still a long, so the
// cast to int loses nothing.
int number_arg(const std::string& option, const std::string& text, int low, int high) {
    std::size_t used = 0;
    long v = 0;
    try {
        v = std::stol(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || v < low || v > high)
        usage_error(option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
                    text + "'");
    return static_cast<int>(v);
}

std::string dir_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// Asks the kernel for the running binary, so the answer doesn't depend on argv[0] or on how the
// program was found. An error gives an empty string, not an exception.
std::string self_path() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// SIGINT, SIGTERM and SIGHUP are taken with sigtimedwait, never by a handler:
// blocked from the start, so that every thread the lab starts has them
// blocked too and a Ctrl-C while the lab is built ends it right after.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    // The same set serves as main's signal mask and as what the waits take. The two must agree:
    // sigtimedwait and sigwaitinfo need their signals blocked, or the default action would end the
    // process before anything is cleaned up.
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    return set;
}

// Waits for the command; the stop signals a user sends with kill go on to
// it. A Ctrl-C from the terminal reaches the command by itself, and the lab
// ends when the command does.
int wait_for_command(pid_t child) {
    const sigset_t set = stop_signals();
    // The wait for a signal doubles as the polling interval: the child's end is noticed within
    // about 100 ms, and a stop signal at once.
    const timespec tick{0, 100'000'000};
    for (;;) {
        int raw = 0;
        const pid_t done = ::waitpid(child, &raw, WNOHANG);
        // Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
        // Without WUNTRACED waitpid reports no mere stop, so a child that did not exit was killed
        // by a signal.
        if (done == child) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        siginfo_t info{};
        const int sig = ::sigtimedwait(&set, &info, &tick);
        // On a timeout sig is -1 and nothing is sent. A terminal's Ctrl-C goes to the whole
        // foreground process group, so the command already has it, and passing it on would deliver
        // it twice; SI_USER and SI_QUEUE mark a SIGINT that a process sent to this one alone. The
        // child isn't reaped yet at this point, so its pid can't have passed to another process.
        if (sig > 0 && (sig != SIGINT || info.si_code == SI_USER || info.si_code == SI_QUEUE)) ::kill(child, sig);
    }
}

// Whether `pid` still runs: a process that has ended but is not yet reaped
// (its parent, the system's init for an added device, does that) runs no more.
bool still_runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The line reads "77 (name) S ...", and the name may itself hold spaces and parentheses. The
    // search therefore runs from the end: in "77 (a) b) Z 1" the last ')' is the one after b, and
    // the state letter stands two characters further on.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A namespace that add-device made, and every process in it. A killed
// process ends a moment after the signal is sent: the lab waits for that
// (up to 5 s), so that nothing of it runs once it has ended.
void remove_added_one(const std::string& ns) {
    // The processes go before the namespace: `ip netns del` removes just the name, and a process
    // still inside would keep the namespace and its interfaces alive.
    const lab::result pids = lab::run_here({lab::ip_path(), "netns", "pids", ns});
    std::istringstream p(pids.out);
    std::vector<pid_t> killed;
    for (pid_t pid; p >> pid;)
        if (::kill(pid, SIGKILL) == 0) killed.push_back(pid);
    // One deadline for all the pids together, not 5 s for each. The state is polled through /proc
    // because these processes need not be children of this one, and waitpid works for children
    // alone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (const pid_t pid : killed)
        while (still_runs(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const lab::result del = lab::run_here({lab::ip_path(), "netns", "del", ns});
    // A failure is reported but not thrown, so remove_added goes on to the next namespace.
    if (del.status != 0) std::cerr << "lab: cannot remove namespace " << ns << ": " << del.err;
}

// Removes what add-device put into the lab: namespaces with the lab's prefix
// that its `network` did not make, and the devices in them.
void remove_added(const std::string& prefix) {
    const lab::result list = lab::run_here({lab::ip_path(), "netns", "list"});
    std::istringstream in(list.out);
    for (std::string line; std::getline(in, line);) {
        // `ip netns list` may print "NAME (id: 3)"; the name ends at the first space. Without a
        // space, find gives npos and substr keeps the whole line.
        const std::string ns = line.substr(0, line.find(' '));
        // The dash matters: with the bare prefix "plab-12-1", this would also match
        // "plab-12-10-a1", which belongs to another lab. The lab's own namespaces match too, so
        // call this after its network is gone.
        if (ns.rfind(prefix + "-", 0) == 0) remove_added_one(ns);
    }
}

int run_lab(const lab::site_options& options, const std::string& state_dir, const std::vector<std::string>& command) {
    if (const auto why = lab::unusable_reason(); !why.empty()) {
        std::cerr << "lab: " << why << '\n';
        return 1;
    }
    // What the lab says goes to stdout when the lab is all there is, and to
    // stderr when a command runs, whose stdout stays its own.
    std::ostream& say = command.empty() ? std::cout : std::cerr;
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
    char logs_template[] = "/tmp/pelodrix-lab.XXXXXX";
    if (::mkdtemp(logs_template) == nullptr) {
        std::cerr << "lab: cannot make a directory for the logs: " << std::strerror(errno) << '\n';
        return 1;
    }
    const std::string logs = logs_template;
    // These two outlive the inner scope because the cleanup after it needs them. Empty means that
    // the lab did not get that far and there is nothing of that kind to remove.
    std::string prefix;
    std::string state_file;
    int status = 0;
    {
        // Declared outside the try, so that a caught error is printed before the teardown starts;
        // the network goes at the end of the scope on every path.
        std::unique_ptr<lab::network> net;
        try {
            net = std::make_unique<lab::network>();
            prefix = net->prefix();
            std::vector<std::string> description;
            const lab::lab_state state = lab::build_site(*net, options, logs, description);
            // Written once the site is complete, so add-device can't find a lab that is still half
            // built.
            lab::write_state(state_dir, state);
            state_file = lab::state_path(state_dir, state.name);
            say << "lab: " << state.name << " (state in " << state_file << ")\n";
            for (const auto& line : description)
                say << "lab: " << line << '\n';
            say.flush();

            const sigset_t set = stop_signals();
            const timespec now{0, 0};
            siginfo_t info{};
            // A zero timeout just looks whether a stop signal came in while the lab was being
            // built. If so, the command isn't started and the status is, for SIGINT (2), 130.
            if (::sigtimedwait(&set, &info, &now) > 0) {
                status = 128 + info.si_signo;
            } else if (command.empty()) {
                std::cout << "lab: ready; Ctrl-C (or SIGTERM) ends the lab" << std::endl;
                const int sig = ::sigwaitinfo(&set, &info);
                status = sig > 0 ? 128 + sig : 1;
            } else {
                // This build's directories come first, so that its programs win over installed
                // ones of the same name.
                const std::string path = dir_of(lab::cli_path()) + ":" + dir_of(lab::sim_path()) + ":" +
                                         dir_of(self_path()) + ":" +
                                         (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
                // `env` sets the variables for the command alone and leaves the lab process's own
                // environment as it is. `ip netns exec` and `env` each replace themselves with the
                // next program, so the pid that is waited for and signalled becomes the command's
                // own.
                std::vector<std::string> argv{lab::ip_path(),
                                              "netns",
                                              "exec",
                                              state.computer,
                                              "env",
                                              "PATH=" + path,
                                              "LAB_NAME=" + state.name,
                                              "LAB_COMPUTER=" + state.computer,
                                              "LAB_LOGS=" + logs,
                                              "LAB_TFTP_ROOT=" + state.tftp_root};
                argv.insert(argv.end(), command.begin(), command.end());
                status = wait_for_command(lab::spawn_child(argv));
            }
        } catch (const std::exception& e) {
            std::cerr << "lab: " << e.what() << '\n';
            status = 1;
        }
    }  // the network's namespaces and processes go here
    if (!prefix.empty()) remove_added(prefix);
    if (!state_file.empty()) std::filesystem::remove(state_file);
    const char* keep = std::getenv("LAB_KEEP_LOGS");
    if (keep != nullptr && std::string(keep) == "1") {
        std::cerr << "lab: simulator logs kept in " << logs << '\n';
    } else {
        // The error code is ignored on purpose of the call: leftover logs change neither the exit
        // status nor throw.
        std::error_code ec;
        std::filesystem::remove_all(logs, ec);
    }
    return status;
}

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

std::string ipv4_text(std::uint32_t host_order) {
    in_addr a{htonl(host_order)};
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Knows both spellings, "--mac X" and "--mac=X". The "=" in the prefix test keeps a longer option
// that merely begins with the same letters from matching.
bool has_option(const std::vector<std::string>& args, const std::string& name) {
    return std::any_of(args.begin(), args.end(),
                       [&](const std::string& a) { return a == name || a.rfind(name + "=", 0) == 0; });
}

// The lab to join: NAME, or the only one running.
lab::lab_state pick_lab(const std::string& state_dir, const std::string& name) {
    // The result is a snapshot taken without the lock. add_device uses its name and pid, then
    // reads the state again once it holds the lock.
    const auto labs = lab::running_labs(state_dir);
    if (!name.empty()) {
        for (const auto& l : labs)
            if (l.name == name) return l;
        throw std::runtime_error("no running lab named " + name + " in " + state_dir);
    }
    if (labs.empty()) throw std::runtime_error("no lab runs (none in " + state_dir + "): start one with scripts/lab");
    if (labs.size() > 1) {
        std::string names;
        for (const auto& l : labs)
            names += " " + l.name;
        throw std::runtime_error("several labs run; choose one with --lab NAME:" + names);
    }
    return labs.front();
}

// Namespace names are mounts under /run/netns. Run from inside the lab's
// computer (scripts/lab shell), add-device sits in the mount namespace that
// `ip netns exec` made, where a namespace it adds would stay out of the lab's
// sight: it joins the lab's mount namespace first. Single-threaded here, as
// setns(CLONE_NEWNS) requires.
void join_mounts_of(pid_t owner) {
    const std::string theirs = "/proc/" + std::to_string(owner) + "/ns/mnt";
    std::error_code ec;
    // The link's text names the namespace by its inode number, such as "mnt:[4026531840]", so
    // equal texts mean the same mount namespace and there is nothing to join.
    if (std::filesystem::read_symlink(theirs, ec) == std::filesystem::read_symlink("/proc/self/ns/mnt", ec)) return;
    const int fd = ::open(theirs.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNS) != 0) {
        // Saved first, since close may overwrite errno before the message is made.
        const int e = errno;
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot join the lab's mount namespace: " + std::string(std::strerror(e)));
    }
    ::close(fd);
}

int add_device(const std::string& state_dir, const std::string& lab_name, int subnet, const std::string& wanted_ip,
               std::vector<std::string> sim_args) {
    if (const auto why = lab::unusable_reason(); !why.empty()) {
        std::cerr << "lab: " << why << '\n';
        return 1;
    }
    // Outside the try, so that the handlers can tell whether a namespace has to be removed: it
    // stays empty until the checks on subnet, address and number have passed.
    std::string ns;
    try {
        const lab::lab_state picked = pick_lab(state_dir, lab_name);
        const std::string name = picked.name;
        join_mounts_of(picked.pid);
        // One add-device at a time per state directory: each picks a free
        // address and a number from the state the last one wrote.
        const int dir_fd = ::open(state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // flock waits for its turn. The lock belongs to the open directory and ends when
        // `unlock_at_end` closes it, also on an exception, so it covers everything from reading
        // the state to writing it back.
        if (dir_fd < 0 || ::flock(dir_fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + state_dir + ": " + std::strerror(errno));
        struct closer {
            int fd;
            ~closer() { ::close(fd); }
        } unlock_at_end{dir_fd};
        // Read anew under the lock: since pick_lab, another add-device may have taken an address
        // or number, or the lab may have ended.
        auto state = lab::read_state(lab::state_path(state_dir, name));
        if (!state) throw std::runtime_error("the lab " + name + " has ended");
        if (subnet >= static_cast<int>(state->subnets.size()))
            throw std::invalid_argument("the lab has subnets 0 to " + std::to_string(state->subnets.size() - 1) +
                                        ", not " + std::to_string(subnet));
        auto& sn = state->subnets[static_cast<std::size_t>(subnet)];
        const std::string computer_ip = sn.computer_cidr.substr(0, sn.computer_cidr.find('/'));
        const std::uint32_t net_base = *parse_ipv4(computer_ip) & 0xFFFFFF00u;
        const auto taken = [&](const std::string& a) {
            return std::find(sn.taken.begin(), sn.taken.end(), a) != sn.taken.end();
        };
        std::string address;
        // An address outside the subnet is a device left with an address
        // from another network: on the same link, it hears broadcasts and
        // answers them, but nothing is routed to it.
        bool outside = false;
        if (!wanted_ip.empty()) {
            const auto a = parse_ipv4(wanted_ip);
            const std::uint32_t first = a ? *a >> 24 : 0;
            // Refuses last bytes 0 and 255, the network and broadcast addresses of a /24, then
            // 0.x, loopback, and everything from 224 up, which is multicast or reserved. `!a`
            // comes first, so *a is not read when the text did not parse.
            if (!a || (*a & 0xFF) == 0 || (*a & 0xFF) == 255 || first == 0 || first == 127 || first >= 224)
                throw std::invalid_argument("--ip " + wanted_ip + " is not a host address");
            for (const auto& other : state->subnets) {
                const std::string other_ip = other.computer_cidr.substr(0, other.computer_cidr.find('/'));
                if (&other != &sn && (*parse_ipv4(other_ip) & 0xFFFFFF00u) == (*a & 0xFFFFFF00u))
                    throw std::invalid_argument("--ip " + wanted_ip + " is on " + other.iface + ", not " + sn.iface);
            }
            if (taken(wanted_ip)) throw std::invalid_argument(wanted_ip + " is in use in the lab");
            outside = (*a & 0xFFFFFF00u) != net_base;
            address = wanted_ip;
        } else {
            // Tries .2 to .254 and stops at the first free one: with .2 and .3 taken it picks .4.
            for (std::uint32_t host = 2; host < 255 && address.empty(); ++host)
                if (!taken(ipv4_text(net_base | host))) address = ipv4_text(net_base | host);
            if (address.empty()) throw std::runtime_error(sn.iface + " has no free address left");
        }
        const int k = state->added + 1;
        // The number fills one byte of the MAC address below, so 255 (ff) is the last that fits.
        if (k > 255) throw std::runtime_error("a lab takes at most 255 added devices");
        // The lab's name in front is what lets remove_added find this namespace when the lab ends.
        ns = name + "-a" + std::to_string(k);
        const std::string port = "a" + std::to_string(k);
        lab::make_lab_namespace(ns);
        // Creates the peer straight inside the device's namespace, so its name eth0 can't clash
        // with anything in the switch. Deleting that namespace later destroys eth0 and, with it,
        // the switch's end of the pair.
        lab::ip({"-n", state->switch_ns, "link", "add", "name", port, "type", "veth", "peer", "name", "eth0", "netns",
                 ns});
        lab::ip({"-n", state->switch_ns, "link", "set", port, "master", sn.bridge, "up"});
        lab::ip({"-n", ns, "addr", "add", address + "/24", "dev", "eth0"});
        lab::ip({"-n", ns, "link", "set", "eth0", "up"});
        // Its own /24 doesn't cover the computer's address, so without this route the kernel would
        // have no way to send a reply. With no gateway given, it looks for the target directly on
        // the link. The interface must be up before the route can be added.
        if (outside) lab::ip({"-n", ns, "route", "add", "default", "dev", "eth0"});

        char mac[32];
        // k is written in hex: device 10 gets 02:71:a0:0a:00:01. The leading 02 marks a locally
        // administered unicast address.
        std::snprintf(mac, sizeof mac, "02:71:a0:%02x:00:01", k);
        const std::string device_name = "Added device " + std::to_string(k);
        // Defaults go in just where the caller gave no such option, so the caller's own values
        // stand.
        if (!has_option(sim_args, "--mac")) sim_args.insert(sim_args.end(), {"--mac", mac});
        if (!has_option(sim_args, "--name")) sim_args.insert(sim_args.end(), {"--name", device_name});
        if (!has_option(sim_args, "--type")) sim_args.insert(sim_args.end(), {"--type", "QV-200"});
        const std::string log = state->logs + "/" + port + ".log";
        lab::start_detached_sim(ns, sim_args, log);

        // `sn` refers into *state, so this lands in what write_state saves. Address and number are
        // recorded after the simulator's start; when an earlier step throws, the file is unchanged
        // and both stay free.
        sn.taken.push_back(address);
        state->added = k;
        lab::write_state(state_dir, *state);
        // As a shell reads it back: "--name 'Added device 1'".
        std::string shown;
        for (const auto& a : sim_args) {
            const bool plain = !a.empty() && a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                 "0123456789_./:%@+=,-") == std::string::npos;
            std::string quoted = "'";
            // A single quote can't be escaped inside single quotes, so it closes them, adds \' and
            // opens them again: it's becomes 'it'\''s'. An empty argument isn't plain and shows as
            // ''.
            for (const char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            shown += " " + (plain ? a : quoted + "'");
        }
        std::cout << "lab: added quorvatin-sim" << shown << "\nlab:   at " << address << " on " << sn.iface
                  << " of " << name << (outside ? " (outside its subnet)" : "") << ", namespace " << ns << ", log "
                  << log << std::endl;
        return 0;
    } catch (const std::invalid_argument& e) {
        // This handler must stand before the one for std::exception, its base class. Arguments
        // that don't fit the lab give 2, as usage_error does; other failures give 1.
        std::cerr << "lab: add-device: " << e.what() << '\n';
        if (!ns.empty()) remove_added_one(ns);
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "lab: add-device: " << e.what() << '\n';
        if (!ns.empty()) remove_added_one(ns);
        return 1;
    }
}

// Needs neither root nor the lock, as it just reads. With no lab running it prints nothing and
// still returns 0.
int list_labs(const std::string& state_dir) {
    for (const auto& l : lab::running_labs(state_dir)) {
        std::cout << l.name << " pid " << l.pid << " computer " << l.computer;
        for (const auto& s : l.subnets)
            std::cout << ' ' << s.iface << '=' << s.computer_cidr;
        std::cout << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::vector<std::string> args(argv + 1, argv + argc);
    std::string mode = "lab";
    std::size_t i = 0;
    // The mode word counts in first place alone: "pelodrix-lab --tftp list" builds a lab and runs
    // a command named list in it.
    if (!args.empty() && (args[0] == "add-device" || args[0] == "list")) mode = args[i++];

    lab::site_options options;
    std::string state_dir = lab::default_state_dir();
    std::string lab_name, wanted_ip;
    int subnet = 0;
    std::vector<std::string> rest;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the value, so the loop doesn't take it for an option. `a` still refers to
        // the option itself, which keeps the error messages right. The value is taken as it
        // stands, even when it begins with a dash.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) usage_error(a + " needs a value");
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            std::cout << usage_text;
            return 0;
        } else if (a == "--") {
            // Everything after "--" is kept unread: the command for a lab, the simulator's options
            // for add-device.
            rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (a == "--state-dir") {
            state_dir = value();
        } else if (mode == "lab" && a == "--devices") {
            options.devices = number_arg(a, value(), 0, lab::max_devices);
        } else if (mode == "lab" && a == "--subnets") {
            options.subnets = number_arg(a, value(), 1, lab::max_subnets);
        } else if (mode == "lab" && a == "--tftp") {
            options.tftp = true;
        } else if (mode == "lab" && a == "--tftp-rate") {
            options.tftp_rate = number_arg(a, value(), 1, 1000000000);
            options.tftp = true;
        } else if (mode == "add-device" && a == "--lab") {
            lab_name = value();
        } else if (mode == "add-device" && a == "--subnet") {
            subnet = number_arg(a, value(), 0, lab::max_subnets - 1);
        } else if (mode == "add-device" && a == "--ip") {
            wanted_ip = value();
        } else if (mode == "lab" && !a.empty() && a[0] != '-') {
            // A bare word starts the command without "--". It is part of the command, so the copy
            // begins at i, not i + 1, and later options belong to the command.
            rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        } else {
            usage_error("unknown option '" + a + "'" + (mode == "lab" ? "" : " for " + mode));
        }
    }
    if (mode == "list") {
        if (!rest.empty()) usage_error("list takes no arguments");
        return list_labs(state_dir);
    }
    if (mode == "add-device") return add_device(state_dir, lab_name, subnet, wanted_ip, rest);
    return run_lab(options, state_dir, rest);
}
