// One scan in the lab with N simulated devices on one interface, all of them
// answering every probe in one burst. Prints the share of devices found and
// what the scanning process (pelodrix-cli scan --json) cost: CPU time and peak
// memory. Needs root: it builds network namespaces, and removes them again.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab.h"

namespace {

struct figures {
    std::size_t found = 0;
    double seconds = 0, cpu = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs the scan in the computer namespace and reads its rusage.
figures scan_once(lab::network& net, int seconds) {
    const std::string out_path = "/tmp/" + net.prefix() + "-scan.json";
    const auto t0 = std::chrono::steady_clock::now();
    std::fflush(stdout);  // the child must not print what is still buffered here
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) _exit(127);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
        const std::string time_text = std::to_string(seconds);
        const std::string cli = lab::cli_path();
        ::execlp("ip", "ip", "netns", "exec", net.computer().c_str(), cli.c_str(), "scan", "--time",
                 time_text.c_str(), "--json", static_cast<char*>(nullptr));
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
    if (FILE* in = std::fopen(out_path.c_str(), "r")) {
        auto list = nlohmann::json::parse(in, nullptr, false);
        std::fclose(in);
        if (list.is_array()) f.found = list.size();
    }
    std::remove(out_path.c_str());
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto why = lab::unusable_reason(); !why.empty()) {
        std::fprintf(stderr, "bench_scan: %s\n", why.c_str());
        return 1;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::printf("scan of %d s, one interface, every device answering each probe in one burst\n", seconds);
    std::printf("%8s %8s %9s %9s %10s %10s\n", "devices", "found", "share", "wall s", "cpu s", "peak MiB");
    for (int devices : {1000, 5000}) {
        lab::network net;
        const int s0 = net.add_subnet("10.84.0.1/16");
        net.spawn_sim(net.add_host(s0, {"10.84.0.10/16"}),
                      {"--count", std::to_string(devices), "--burst", "--mac", "02:10:00:00:00:00", "--log",
                       "/dev/null"});
        const figures f = scan_once(net, seconds);
        std::printf("%8d %8zu %8.1f%% %9.2f %10.3f %10.1f%s\n", devices, f.found,
                    100.0 * static_cast<double>(f.found) / devices, f.seconds, f.cpu,
                    static_cast<double>(f.peak_kib) / 1024.0, f.status == 0 ? "" : "  (scan did not finish)");
    }
    return 0;
}
