/*
 * Lays out simulated device networks and keeps the record by which a running lab is found again.
 * build_site fills a site_builder through one of two layouts; both start simulators and a TFTP
 * server in namespaces and record used addresses in the lab_state that is returned. write_state
 * and read_state turn that state into JSON and back, and running_labs filters the files down to
 * labs that still exist. Startup is confirmed by polling log files through wait_in_file, so a
 * simulator has to write its ready line to the log it was given.
 */
#include "site.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lab {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// A missing or unreadable file gives an empty string, so wait_in_file can poll a log before the
// simulator has created it.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each number fills one byte, and anything above 255 is cut by the mask. mac_text(3, 0, 0) gives
// "02:71:03:00:00:01", which leaves the bytes behind the subnet's free for the simulator to count
// up through.
std::string mac_text(int a, int b, int c) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "02:71:%02x:%02x:%02x:01", a & 0xff, b & 0xff, c & 0xff);
    return buf;
}

// The address "10.71.<subnet + 1>.<host>".
std::string site_address(int subnet, int host) {
    return "10.71." + std::to_string(subnet + 1) + "." + std::to_string(host);
}

// Holds references to the network and the log path, so it must not outlive the build_site call
// that makes it. Subnet numbers index both `net` and state.subnets, which stay in step as long as
// subnets are added through add_subnet.
struct site_builder {
    network& net;
    const std::string& logs;
    lab_state state;

    int add_subnet(const std::string& computer_cidr) {
        const int i = net.add_subnet(computer_cidr);
        state.subnets.push_back({net.computer_iface(i), "br" + std::to_string(i), computer_cidr,
                                 {computer_cidr.substr(0, computer_cidr.find('/'))}});
        return i;
    }

    // The subnet must have been added before; at() throws for an index that is not there.
    void take(int subnet, const std::string& address) { state.subnets.at(subnet).taken.push_back(address); }

    // A device namespace with one address, running quorvatin-sim; returns the namespace.
    std::string device(int subnet, const std::string& address, std::vector<std::string> sim_args) {
        const std::string ns = net.add_host(subnet, {address + "/24"});
        take(subnet, address);
        // The log is named after the namespace without the lab's prefix and the one separator
        // character behind it.
        const std::string log = logs + "/" + ns.substr(net.prefix().size() + 1) + ".log";
        std::vector<std::string> argv{sim_path()};
        argv.insert(argv.end(), sim_args.begin(), sim_args.end());
        argv.insert(argv.end(), {"--log", log});
        if (::access(argv.front().c_str(), X_OK) != 0)
            throw std::runtime_error("quorvatin-sim not found at " + argv.front() + ": build it, or set PELODRIX_SIM");
        // `sim` refers to the spawned process, so the wait ends early when the simulator exits
        // instead of using up the 5 seconds. The error then carries both the log and what the
        // process wrote to stderr.
        process& sim = net.spawn(ns, argv);
        if (!wait_in_file(log, "\"event\":\"ready\"", 5000, [&] { return sim.running(); }))
            throw std::runtime_error("the simulator in " + ns + " did not start: " + slurp(log) + sim.err_so_far());
        return ns;
    }

    // tftpd-hpa on address:69 in `ns`, storing into the lab's TFTP root. It
    // grants blksize and tsize.
    bool tftp_server(const std::string& ns, const std::string& address) {
        // A missing tftpd is no error: false lets the layouts report a lab without a server. A
        // server that is installed but does not come up throws.
        const char* tftpd = "/usr/sbin/in.tftpd";
        if (::access(tftpd, X_OK) != 0) return false;
        process& server = net.spawn(ns, {tftpd, "--foreground", "--listen", "--create", "--secure", "--user",
                                         "root", "--address", address + ":69", state.tftp_root});
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The server writes no ready line, so the listening UDP sockets in its namespace are
            // polled instead. The blank after the port keeps ":69" from matching a longer port
            // such as ":690".
            if (net.run(ns, {"ss", "-Huln"}).out.find(address + ":69 ") != std::string::npos) return true;
            if (!server.running()) break;
            std::this_thread::sleep_for(100ms);
        }
        throw std::runtime_error("tftpd-hpa did not start on " + address + ": " + server.err_so_far());
    }
};

void default_layout(site_builder& b, std::vector<std::string>& say) {
    // Subnet 0 has to exist before an address, a device or a taken entry can refer to it. The
    // order of the two add_subnet calls also fixes which one is lan0 and which lan1.
    b.add_subnet("10.71.1.1/24");
    b.net.add_computer_address(0, "10.71.1.200/24");
    b.take(0, "10.71.1.200");
    b.add_subnet("10.71.2.1/24");

    b.device(0, "10.71.1.11",
             {"--count", "3", "--mac", "02:71:01:00:00:01", "--name", "Gate controller %n", "--type", "QV-200"});
    b.device(0, "10.71.1.12",
             {"--count", "2", "--mac", "02:71:01:00:01:01", "--name", "Door sensor %n", "--type", "QV-110"});
    // The namespace is kept because the TFTP server runs beside this simulator, on the same
    // address. That works as the simulator is started without --tftp.
    const std::string pump = b.device(
        0, "10.71.1.13",
        {"--answer-by", "ip", "--mac", "02:71:01:00:02:01", "--name", "Pump station", "--type", "QV-310"});
    const bool tftp = b.tftp_server(pump, "10.71.1.13");
    b.device(1, "10.71.2.30",
             {"--count", "4", "--ip", "10.71.2.30", "--distinct-ips", "--add-addresses", "--mac", "02:71:02:00:00:01",
              "--name", "Light panel %n", "--type", "QV-120"});
    // device() records only .30. The simulator adds the other three addresses itself
    // (--distinct-ips, --add-addresses), so they are marked as taken here.
    for (const char* a : {"10.71.2.31", "10.71.2.32", "10.71.2.33"})
        b.take(1, a);
    b.device(1, "10.71.2.40",
             {"--count", "2", "--mac", "02:71:02:00:01:01", "--name", "Boiler %n", "--type", "QV-200"});

    // These lines are written by hand and must be changed together with the device calls above.
    say.push_back("computer namespace " + b.net.computer());
    say.push_back("  lan0 10.71.1.1/24 (secondary 10.71.1.200): Gate controller 1-3 and Door sensor 1-2");
    say.push_back("       at 10.71.1.11 and 10.71.1.12, Pump station at 10.71.1.13 (answers by IP)");
    say.push_back("  lan1 10.71.2.1/24: Light panel 1-4 at 10.71.2.30-33, Boiler 1-2 at 10.71.2.40");
    if (tftp)
        say.push_back("TFTP server (tftpd-hpa) at 10.71.1.13:69, storing into " + b.state.tftp_root);
    else
        say.push_back("no /usr/sbin/in.tftpd (package tftpd-hpa): the lab runs without a TFTP server");
}

// Devices on a subnet get addresses .10 up to .189 while they fit: .200 is the
// computer's secondary address and .250 the TFTP server's. More share .10.
constexpr int first_device_host = 10;
// Hosts 10 to 189 are 180 addresses, so a subnet with 180 devices ends at .189 and one with 181
// puts all of them on .10.
constexpr int distinct_limit = 180;

void sized_layout(site_builder& b, int devices, int subnets, bool tftp, long tftp_rate,
                  std::vector<std::string>& say) {
    say.push_back("computer namespace " + b.net.computer());
    // Device numbers run on across subnets, so a name such as "Device 7" occurs once in the lab.
    int number = 1;
    for (int s = 0; s < subnets; ++s) {
        b.add_subnet(site_address(s, 1) + "/24");
        if (s == 0) {
            b.net.add_computer_address(0, "10.71.1.200/24");
            b.take(0, "10.71.1.200");
        }
        // The remainder goes one each to the first subnets: 12 devices on 5 subnets give 3, 3, 2,
        // 2, 2, numbered 1-3, 4-6, 7-8, 9-10 and 11-12.
        const int count = devices / subnets + (s < devices % subnets ? 1 : 0);
        std::string line = "  lan" + std::to_string(s) + " " + site_address(s, 1) + "/24" +
                           (s == 0 ? " (secondary 10.71.1.200)" : "") + ": ";
        // With fewer devices than subnets the later subnets still exist, but get no namespace; the
        // simulator does not accept a count of 0.
        if (count == 0) {
            say.push_back(line + "no devices");
            continue;
        }
        const std::string first = site_address(s, first_device_host);
        std::vector<std::string> args{"--count", std::to_string(count), "--ip", first, "--mac", mac_text(s + 1, 0, 0),
                                      "--name", "Device %n", "--number-from", std::to_string(number), "--type",
                                      "QV-200"};
        if (tftp) args.push_back("--tftp");
        // The rate is passed only together with --tftp, since the simulator exits with a usage
        // error when it gets --tftp-rate alone.
        if (tftp && tftp_rate > 0) args.insert(args.end(), {"--tftp-rate", std::to_string(tftp_rate)});
        const bool distinct = count <= distinct_limit && count > 1;
        if (distinct) {
            args.insert(args.end(), {"--distinct-ips", "--add-addresses"});
            // Starts at 1 because device() records the first address itself.
            for (int k = 1; k < count; ++k)
                b.take(s, site_address(s, first_device_host + k));
        }
        b.device(s, first, args);
        const int last = number + count - 1;
        line += count == 1 ? "Device " + std::to_string(number) + " at " + first
                           : "Device " + std::to_string(number) + "-" + std::to_string(last) + " at " + first +
                                 (distinct ? "-" + std::to_string(first_device_host + count - 1) : " (one address)");
        say.push_back(line);
        number = last + 1;
    }
    if (tftp && devices > 0)
        say.push_back("every device takes TFTP uploads on its own address, port 69 (quorvatin-sim --tftp; "
                      "where devices share an address, the first of them)");
    const std::string tftp_address = site_address(0, 250);
    // The server gets a namespace without a simulator, so port 69 is free there even when the
    // devices take uploads themselves.
    const std::string tftp_ns = b.net.add_host(0, {tftp_address + "/24"});
    b.take(0, tftp_address);
    if (b.tftp_server(tftp_ns, tftp_address))
        say.push_back("TFTP server (tftpd-hpa) at " + tftp_address + ":69 (no device there), storing into " +
                      b.state.tftp_root);
    else
        say.push_back("no /usr/sbin/in.tftpd (package tftpd-hpa): the lab runs without a TFTP server");
}

}  // namespace

// A variable that is set but empty counts as unset.
std::string default_state_dir() {
    const char* env = std::getenv("PELODRIX_LAB_STATE_DIR");
    return env != nullptr && *env != '\0' ? env : "/run/pelodrix-lab";
}

std::string state_path(const std::string& dir, const std::string& name) { return dir + "/" + name + ".json"; }

// The keys written here are the ones read_state asks for, and it rejects a file that lacks one of
// them; change both together.
void write_state(const std::string& dir, const lab_state& st) {
    json subnets = json::array();
    for (const auto& s : st.subnets)
        subnets.push_back({{"iface", s.iface}, {"bridge", s.bridge}, {"computer", s.computer_cidr}, {"taken", s.taken}});
    const json j = {{"name", st.name},       {"pid", st.pid},   {"computer", st.computer},
                    {"switch", st.switch_ns}, {"logs", st.logs}, {"tftp_root", st.tftp_root},
                    {"subnets", subnets},     {"added", st.added}};
    std::filesystem::create_directories(dir);
    const std::string path = state_path(dir, st.name);
    // The temporary file lies in the same directory, so the rename stays within one file system.
    // Its name ends in ".new", which running_labs skips.
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump(2) << '\n';
        // Flushing before the rename brings out a write error, such as a full disk, while the old
        // state file is still in place.
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

std::optional<lab_state> read_state(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    // With exceptions turned off, broken JSON comes back as a discarded value. A missing key or a
    // wrong type throws further down, and both end as nullopt.
    const json j = json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    try {
        lab_state st;
        st.name = j.at("name").get<std::string>();
        st.pid = j.at("pid").get<pid_t>();
        st.computer = j.at("computer").get<std::string>();
        st.switch_ns = j.at("switch").get<std::string>();
        st.logs = j.at("logs").get<std::string>();
        st.tftp_root = j.at("tftp_root").get<std::string>();
        st.added = j.at("added").get<int>();
        for (const auto& s : j.at("subnets"))
            st.subnets.push_back({s.at("iface").get<std::string>(), s.at("bridge").get<std::string>(),
                                  s.at("computer").get<std::string>(), s.at("taken").get<std::vector<std::string>>()});
        return st;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::vector<lab_state> running_labs(const std::string& dir) {
    std::vector<lab_state> labs;
    std::error_code ec;
    // A directory that does not exist sets `ec` and gives an empty loop: no labs, no error.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().extension() != ".json") continue;
        auto st = read_state(e.path());
        // kill takes 0 and negative numbers as process groups, so such a pid must not reach the
        // check below.
        if (!st || st->pid <= 0) continue;
        // Signal 0 only tests for existence. Only ESRCH means the owner is gone; EPERM means it
        // runs under another user, and its lab still counts.
        if (::kill(st->pid, 0) != 0 && errno == ESRCH) continue;
        // A pid can be reused after its owner died, so the computer's namespace must exist as
        // well.
        if (::access(("/run/netns/" + st->computer).c_str(), F_OK) != 0) continue;
        labs.push_back(std::move(*st));
    }
    return labs;
}

bool wait_in_file(const std::string& file, const std::string& text, int timeout_ms,
                  const std::function<bool()>& alive) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (slurp(file).find(text) != std::string::npos) return true;
        // The file is read once more, since the text may have arrived between the first look and
        // the end of the time or of the writer.
        if (std::chrono::steady_clock::now() >= deadline || !alive())
            return slurp(file).find(text) != std::string::npos;
        std::this_thread::sleep_for(20ms);
    }
}

void start_detached_sim(const std::string& ns, const std::vector<std::string>& sim_args, const std::string& log) {
    std::vector<std::string> argv{ip_path(), "netns", "exec", ns, sim_path()};
    argv.insert(argv.end(), sim_args.begin(), sim_args.end());
    // Opened before the child starts, so that a bad path throws with no process left behind.
    // O_APPEND keeps what the log already holds.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot open " + log + ": " + std::strerror(errno));
    pid_t pid = -1;
    try {
        // A session of its own: the terminal's Ctrl-C and hang-up are for the
        // command that added it, not for the device, which lives as long as the lab.
        pid = spawn_child(argv, out, out, true);
    } catch (...) {
        ::close(out);
        throw;
    }
    ::close(out);
    // Becomes true once waitpid has collected the child. Its pid may then belong to another
    // process, so the failure path kills and waits only while this is false.
    bool ended = false;
    const bool ready = wait_in_file(log, "\"event\":\"ready\"", 5000, [&] {
        int raw = 0;
        ended = ended || ::waitpid(pid, &raw, WNOHANG) == pid;
        return !ended;
    });
    if (!ready) {
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        throw std::runtime_error("the simulator in " + ns + " did not start: " + slurp(log));
    }
}

lab_state build_site(network& net, const site_options& options, const std::string& logs,
                     std::vector<std::string>& description) {
    site_builder b{net, logs, {}};
    // The prefix becomes the state file's name, and the pid of the calling process is what
    // running_labs later tests, so the build has to run in the process that keeps the lab alive.
    b.state.name = net.prefix();
    b.state.pid = ::getpid();
    b.state.computer = net.computer();
    b.state.switch_ns = net.prefix() + "-sw";
    b.state.logs = logs;
    b.state.tftp_root = logs + "/tftp";
    std::filesystem::create_directories(b.state.tftp_root);
    // tftpd-hpa drops to its --user; the upload lands here whoever that is.
    ::chmod(b.state.tftp_root.c_str(), 0777);
    // One option is enough to choose the sized layout, and the other keeps its default: with
    // `tftp` alone, 12 devices are spread over 2 subnets, 6 on each.
    if (options.devices < 0 && options.subnets < 0 && !options.tftp)
        default_layout(b, description);
    else
        sized_layout(b, options.devices < 0 ? 12 : options.devices, options.subnets < 0 ? 2 : options.subnets,
                     options.tftp, options.tftp_rate, description);
    return b.state;
}

}  // namespace lab
