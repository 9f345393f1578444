// Upload speed against tftpd-hpa across a veth pair: pelodrix-cli side by
// side with the tftp-hpa client, atftp and curl, all at the 512-byte lock-step
// of RFC 1350 (no options: curl is told --tftp-no-options, the others send
// none by default). Each client uploads the same file in turn, several rounds,
// and the figures are the wall time of each run, process start included.
//
// Needs root (it makes two network namespaces, removed again on every exit).
// Usage: bench_tftp [--rounds N] [--mib SIZE]... [--cli PATH] [--compare PATH]
// --compare times a second pelodrix-cli build in the same rounds, to measure
// a change against the build before it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

#ifndef PELODRIX_CLI_PATH
#define PELODRIX_CLI_PATH "pelodrix-cli"
#endif

const char* const SERVER_IP = "10.73.1.2";
std::string computer_ns, device_ns, work_dir;
pid_t server_pid = -1;

// Runs argv (in this process's namespace) and waits; its exit code, or -1.
int run(const std::vector<std::string>& argv, bool quiet = true) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (quiet) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return run(args);
}

void cleanup() {
    if (server_pid > 0) {
        ::kill(server_pid, SIGTERM);
        ::waitpid(server_pid, nullptr, 0);
        server_pid = -1;
    }
    if (!computer_ns.empty()) ip({"netns", "del", computer_ns});
    if (!device_ns.empty()) ip({"netns", "del", device_ns});
    computer_ns.clear();
    device_ns.clear();
    if (!work_dir.empty()) {
        std::error_code ec;
        fs::remove_all(work_dir, ec);
        work_dir.clear();
    }
}

extern "C" void on_signal(int sig) {
    cleanup();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

bool enter_namespace(const std::string& ns) {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::exists(b, ec) || fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 16), by(1 << 16);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0)
            return false;
    }
    return true;
}

struct client {
    const char* name;
    bool ours;  // this build
    bool peer;  // another client, of which the fastest is the reference
    std::vector<std::string> (*argv)(const std::string& cli, const std::string& file, const std::string& remote);
    std::vector<double> seconds;
    int failures = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::vector<int> sizes_mib;
    std::string cli = PELODRIX_CLI_PATH;
    std::string compare;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--mib" && i + 1 < argc) sizes_mib.push_back(std::max(1, std::atoi(argv[++i])));
        else if (a == "--cli" && i + 1 < argc) cli = argv[++i];
        else if (a == "--compare" && i + 1 < argc) compare = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--mib SIZE]... [--cli PATH] [--compare PATH]\n", argv[0]);
            return 2;
        }
    }
    if (sizes_mib.empty()) sizes_mib = {8, 32};
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_tftp: needs root to make its network namespaces\n");
        return 1;
    }
    for (const char* tool : {"/usr/sbin/in.tftpd", "/usr/bin/tftp", "/usr/bin/atftp", "/usr/bin/curl"}) {
        if (::access(tool, X_OK) != 0) {
            std::fprintf(stderr, "bench_tftp: %s is missing (packages tftpd-hpa, tftp-hpa, atftp, curl)\n", tool);
            return 1;
        }
    }

    std::atexit(cleanup);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, on_signal);

    // Two namespaces joined by one veth pair: the computer and the device.
    const std::string prefix = "tftpbench-" + std::to_string(::getpid());
    computer_ns = prefix + "-pc";
    device_ns = prefix + "-dev";
    char dir_pattern[] = "/tmp/tftpbench-XXXXXX";
    if (::mkdtemp(dir_pattern) == nullptr) return 1;
    work_dir = dir_pattern;
    const fs::path root = fs::path(work_dir) / "server";
    fs::create_directory(root);
    bool ok = ip({"netns", "add", computer_ns}) == 0 && ip({"netns", "add", device_ns}) == 0 &&
              ip({"-n", computer_ns, "link", "add", "lan0", "type", "veth", "peer", "name", "eth0", "netns",
                  device_ns}) == 0 &&
              ip({"-n", computer_ns, "addr", "add", "10.73.1.1/24", "dev", "lan0"}) == 0 &&
              ip({"-n", device_ns, "addr", "add", "10.73.1.2/24", "dev", "eth0"}) == 0 &&
              ip({"-n", computer_ns, "link", "set", "lan0", "up"}) == 0 &&
              ip({"-n", device_ns, "link", "set", "eth0", "up"}) == 0 &&
              ip({"-n", computer_ns, "link", "set", "lo", "up"}) == 0 &&
              ip({"-n", device_ns, "link", "set", "lo", "up"}) == 0;
    if (!ok) {
        std::fprintf(stderr, "bench_tftp: could not build the namespaces\n");
        return 1;
    }

    server_pid = ::fork();
    if (server_pid == 0) {
        if (!enter_namespace(device_ns)) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl("/usr/sbin/in.tftpd", "in.tftpd", "--foreground", "--listen", "--create", "--secure", "--user", "root",
                "--address", "10.73.1.2:69", root.c_str(), nullptr);
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!enter_namespace(computer_ns)) {
        std::fprintf(stderr, "bench_tftp: could not enter %s\n", computer_ns.c_str());
        return 1;
    }

    std::printf("TFTP upload to tftpd-hpa across a veth pair, 512-byte lock-step, no options\n");
    std::printf("%d rounds per size, clients in turn; wall time per upload, process start included\n\n", rounds);

    std::mt19937_64 rng(42);
    bool all_ok = true;
    for (const int mib : sizes_mib) {
        const fs::path file = fs::path(work_dir) / ("fw-" + std::to_string(mib) + "MiB.bin");
        {
            std::vector<std::uint64_t> data(static_cast<std::size_t>(mib) * 1024 * 1024 / 8);
            for (auto& w : data) w = rng();
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 8));
        }
        const std::string name = file.filename().string();
        std::vector<client> clients = {
            {"pelodrix-cli", true, false,
             [](const std::string& c, const std::string& f, const std::string&) {
                 return std::vector<std::string>{c, "upload", "--ip", SERVER_IP, f};
             }, {}, 0},
            {"tftp (tftp-hpa)", false, true,
             [](const std::string&, const std::string& f, const std::string& r) {
                 return std::vector<std::string>{"tftp", "-m", "binary", SERVER_IP, "-c", "put", f, r};
             }, {}, 0},
            {"atftp", false, true,
             [](const std::string&, const std::string& f, const std::string& r) {
                 return std::vector<std::string>{"atftp", "--put", "-l", f, "-r", r, SERVER_IP};
             }, {}, 0},
            {"curl", false, true,
             [](const std::string&, const std::string& f, const std::string& r) {
                 return std::vector<std::string>{"curl", "-sS", "--tftp-no-options", "-T", f,
                                                 std::string("tftp://") + SERVER_IP + "/" + r};
             }, {}, 0},
        };
        if (!compare.empty()) {
            clients.push_back({"compared build", false, false,
                               [](const std::string&, const std::string& f, const std::string&) {
                                   return std::vector<std::string>{"", "upload", "--ip", SERVER_IP, f};
                               }, {}, 0});
        }
        for (int r = 0; r < rounds; ++r) {
            // Each round starts with another client, so none always runs first.
            for (std::size_t k = 0; k < clients.size(); ++k) {
                client& c = clients[(k + static_cast<std::size_t>(r)) % clients.size()];
                const fs::path stored = root / name;
                std::error_code ec;
                fs::remove(stored, ec);
                const auto t0 = std::chrono::steady_clock::now();
                auto args = c.argv(cli, file.string(), name);
                if (args[0].empty()) args[0] = compare;
                const int rc = run(args);
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (rc != 0 || !same_file(file, stored)) {
                    ++c.failures;
                    all_ok = false;
                    continue;
                }
                c.seconds.push_back(s);
            }
        }

        std::printf("%d MiB (%d blocks)\n", mib, mib * 2048 + 1);
        std::printf("  %-16s %10s %10s %10s %8s\n", "client", "median s", "best s", "MiB/s", "failed");
        double fastest_peer_median = 0, fastest_peer_best = 0, ours_median = 0, ours_best = 0;
        for (const auto& c : clients) {
            const double med = median(c.seconds);
            const double best = c.seconds.empty() ? 0 : *std::min_element(c.seconds.begin(), c.seconds.end());
            std::printf("  %-16s %10.3f %10.3f %10.2f %8d\n", c.name, med, best, med > 0 ? mib / med : 0.0,
                        c.failures);
            if (c.seconds.empty()) continue;
            if (c.ours) {
                ours_median = med;
                ours_best = best;
            } else if (c.peer) {
                if (fastest_peer_median == 0 || med < fastest_peer_median) fastest_peer_median = med;
                if (fastest_peer_best == 0 || best < fastest_peer_best) fastest_peer_best = best;
            }
        }
        if (ours_median > 0 && fastest_peer_median > 0) {
            std::printf("  ratio ours / fastest peer: %.3f by median, %.3f by best run\n\n",
                        ours_median / fastest_peer_median, ours_best / fastest_peer_best);
        }
    }
    cleanup();
    if (!all_ok) std::printf("some uploads failed or arrived different (see 'failed')\n");
    return all_ok ? 0 : 1;
}
