// Discovery at scale in the lab: simulated devices answering every probe in
// one burst, on one interface or on four at once, scanned by
// `pelodrix-cli scan --json` and, as the floor, by a plain recvmmsg loop
// (bench_recv_floor) with the same probes and receive buffer.
//
// For every run it prints the share of devices found, the wall time, the
// process's CPU time and CPU per answer, its peak memory, the floor's CPU per
// answer beside it, and the machine's load. Needs root: it builds network
// namespaces and removes them again.
//
//   bench_scan [--time S] [--runs N] [--one N,N...] [--four N,N...] [--no-floor]
//     --time   listening time of each scan in seconds (default 3)
//     --runs   runs of each case (default 5)
//     --one    devices on one interface, one case each (default 20000,50000)
//     --four   devices on each of four interfaces (default 12500)
//   A list may be empty (--four '') to leave those cases out.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "lab.h"

namespace {

struct figures {
    long found = 0;  // devices listed (scan) or datagrams counted (floor)
    double seconds = 0, cpu = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs argv in the computer namespace with stdout to a file; reads its rusage.
// `data_home`: the folder the scan remembers its sites in; empty: none.
figures run_child(lab::network& net, const std::vector<std::string>& argv, const std::string& out_path,
                  const std::string& data_home = {}) {
    const auto t0 = std::chrono::steady_clock::now();
    std::fflush(stdout);  // the child must not print what is still buffered here
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) _exit(127);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
        // Never the memory of whoever runs the benchmark.
        ::unsetenv("HOME");
        if (data_home.empty()) ::unsetenv("XDG_DATA_HOME");
        else ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        std::vector<char*> args{const_cast<char*>("ip"), const_cast<char*>("netns"), const_cast<char*>("exec"),
                                const_cast<char*>(net.computer().c_str())};
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp("ip", args.data());
        _exit(127);
    }
    figures f;
    int status = 0;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
            static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    f.peak_kib = use.ru_maxrss;
    return f;
}

figures scan_once(lab::network& net, int seconds, const std::string& data_home = {}) {
    const std::string out = "/tmp/" + net.prefix() + "-scan.json";
    figures f =
        run_child(net, {lab::cli_path(), "scan", "--time", std::to_string(seconds), "--json"}, out, data_home);
    if (std::ifstream in(out); in) {
        auto list = nlohmann::json::parse(in, nullptr, false);
        if (list.is_array()) f.found = static_cast<long>(list.size());
    }
    std::remove(out.c_str());
    return f;
}

figures floor_once(lab::network& net, int seconds) {
    const std::string out = "/tmp/" + net.prefix() + "-floor.json";
    figures f = run_child(net, {build_paths::recv_floor, std::to_string(seconds)}, out);
    if (std::ifstream in(out); in) {
        auto j = nlohmann::json::parse(in, nullptr, false);
        if (j.is_object()) f.found = j.value("answers", 0L);
    }
    std::remove(out.c_str());
    return f;
}

std::string load_now() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

// The longest a burst of answers took to leave the simulator, from its log.
double slowest_burst_ms(const std::string& log_path) {
    std::ifstream in(log_path);
    double worst = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"burst\"") == std::string::npos) continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object()) worst = std::max(worst, j.value("us", 0.0) / 1000.0);
    }
    return worst;
}

std::vector<int> parse_list(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(std::atoi(item.c_str()));
    return out;
}

void run_case(int interfaces, int per_iface, int seconds, int runs, bool with_floor) {
    lab::network net;
    std::string host;
    std::vector<std::string> sim_args{"--count", std::to_string(per_iface), "--burst", "--mac", "02:10:00:00:00:00"};
    for (int j = 0; j < interfaces; ++j) {
        const std::string net16 = "10." + std::to_string(84 + j) + ".";
        const int s = net.add_subnet(net16 + "0.1/16");
        if (j == 0) {
            host = net.add_host(s, {net16 + "0.10/16"});
            sim_args.insert(sim_args.end(), {"--ip", net16 + "0.10"});
        } else {
            net.add_host_port(host, s, {net16 + "0.10/16"});
            sim_args.insert(sim_args.end(), {"--also-ip", net16 + "0.10"});
        }
    }
    const std::string sim_log = "/tmp/" + net.prefix() + "-sim.log";
    sim_args.insert(sim_args.end(), {"--log", sim_log});
    net.spawn_sim(host, sim_args);

    const long devices = static_cast<long>(interfaces) * per_iface;
    // Answers to the probes of seconds 1 .. S-1 are read; the last probe goes
    // out as the listening time ends.
    const double answers = static_cast<double>(devices) * (seconds - 1);
    // The site remembered by a first scan that is not counted; each run then
    // scans it once with no memory and once with it.
    const std::string data_home = "/tmp/" + net.prefix() + "-data";
    scan_once(net, seconds, data_home);
    std::printf("\n%d x %d devices (%ld), scan of %d s, %d runs; site: the same scan with the site remembered\n",
                interfaces, per_iface, devices, seconds, runs);
    std::printf("%4s %8s %7s %7s %7s %9s %8s | %7s %7s %8s %6s | %8s %9s %6s | %s\n", "run", "found", "share",
                "wall s", "cpu s", "us/answer", "peak MiB", "site s", "cpu s", "peak MiB", "found", "floor rx",
                "us/answer", "ratio", "load 1m 5m");
    std::vector<double> ratios, per_answer, walls, site_walls, site_cpus;
    int complete = 0;
    for (int r = 1; r <= runs; ++r) {
        figures fl;
        if (with_floor) fl = floor_once(net, seconds);
        const std::string load = load_now();
        const figures sc = scan_once(net, seconds);
        const figures site = scan_once(net, seconds, data_home);
        const double us = sc.cpu / answers * 1e6;
        const double floor_us = with_floor && fl.found > 0 ? fl.cpu / static_cast<double>(fl.found) * 1e6 : 0;
        if (sc.found == devices) ++complete;
        per_answer.push_back(us);
        walls.push_back(sc.seconds);
        site_walls.push_back(site.seconds);
        site_cpus.push_back(site.cpu);
        if (floor_us > 0) ratios.push_back(us / floor_us);
        std::printf("%4d %8ld %6.1f%% %7.2f %7.3f %9.2f %8.1f | %7.2f %7.3f %8.1f %6ld | %8ld %9.2f %6.2f | %s%s\n", r,
                    sc.found, 100.0 * static_cast<double>(sc.found) / static_cast<double>(devices), sc.seconds,
                    sc.cpu, us, static_cast<double>(sc.peak_kib) / 1024.0, site.seconds, site.cpu,
                    static_cast<double>(site.peak_kib) / 1024.0, site.found, fl.found, floor_us,
                    floor_us > 0 ? us / floor_us : 0.0, load.c_str(),
                    sc.status == 0 && site.status == 0 ? "" : "  (scan did not finish cleanly)");
    }
    const auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("all found in %d of %d runs; median %.2f us/answer, %.2f x the floor, wall %.2f s; "
                "slowest simulator burst %.1f ms\n",
                complete, runs, median(per_answer), median(ratios), median(walls), slowest_burst_ms(sim_log));
    std::printf("with the site remembered: median wall %.2f s, cpu %.3f s\n", median(site_walls), median(site_cpus));
    std::remove(sim_log.c_str());
    std::error_code ec;
    std::filesystem::remove_all(data_home, ec);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 3, runs = 5;
    std::vector<int> one{20000, 50000}, four{12500};
    bool with_floor = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "bench_scan: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--time") {
            seconds = std::max(2, std::atoi(value().c_str()));
        } else if (a == "--runs") {
            runs = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--one") {
            one = parse_list(value());
        } else if (a == "--four") {
            four = parse_list(value());
        } else if (a == "--no-floor") {
            with_floor = false;
        } else {
            std::fprintf(stderr,
                         "usage: bench_scan [--time S] [--runs N] [--one N,N...] [--four N,N...] [--no-floor]\n");
            return 2;
        }
    }
    if (const auto why = lab::unusable_reason(); !why.empty()) {
        std::fprintf(stderr, "bench_scan: %s\n", why.c_str());
        return 1;
    }
    std::printf("pelodrix-cli scan --json against quorvatin-sim --burst; floor: a plain recvmmsg loop.\n"
                "us/answer: process CPU time over devices x (listening seconds - 1) answers read.\n");
    for (const int n : one) run_case(1, n, seconds, runs, with_floor);
    for (const int n : four) run_case(4, n, seconds, runs, with_floor);
    return 0;
}
