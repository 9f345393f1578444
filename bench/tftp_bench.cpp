// Upload speed across a veth pair: pelodrix-cli side by side with other
// clients that use the same options, to tftpd-hpa and to atftpd.
//
// Modes: the plain 512-byte lock-step of RFC 1350 (curl is told
// --tftp-no-options, the others send none by default), then the options
// (blksize 1468, blksize 65464, blksize 1468 with windowsize 16, and --fast)
// beside curl --tftp-blksize and atftp --option where they can do the same.
// Each client uploads the same file in turn, several rounds; the figures are
// the wall time of each run, process start included, and the ratio of ours to
// the fastest peer in each mode.
//
// The loss mode drops 1 % of the datagrams on arrival at either end of the
// link (the firewall's random match) and uploads 4 MiB and 32 MiB to
// tftpd-hpa with --fast beside atftp and curl asking for the same block size
// and tftp-hpa with its 512-byte blocks. A peer that has not finished within
// --loss-cap seconds is stopped and counted at the cap (its figure is then a
// lower bound, marked ">").
//
// The heavy mode uploads 4 MiB with --fast ten times (--heavy-rounds) to
// each server through 5 % loss each way (--loss), the peers at block size
// 1468 once (--peer-rounds); the relay mode does the same through a relay
// that doubles 1 % of the datagrams and holds 1 % back behind later ones
// (--relay-rounds, 3). Both print every run, the slowest, how many completed,
// and the DATA datagrams each client sent per block of the file, counted by
// the computer's firewall (resends included). Runs stop after --heavy-cap
// seconds (120).
//
// Last, --fast against plain lock-step across a router namespace whose relay
// holds every datagram 5 ms each way (a 10 ms round trip).
//
// Needs root (it makes its network namespaces, removed again on every exit).
// Usage: bench_tftp [--rounds N] [--mib SIZE]... [--cli PATH] [--compare PATH]
//                   [--modes plain,options,loss,delay,heavy,relay] [--delay-mib N] [--delay-rounds N]
//                   [--lockstep-rounds N] [--atftpd PATH]
//                   [--loss-mib N]... [--loss-rounds N] [--loss-cap SECONDS] [--loss PROBABILITY]
//                   [--heavy-rounds N] [--peer-rounds N] [--relay-rounds N] [--heavy-cap SECONDS]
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

#include "build_paths.h"
#include "udp_relay.h"

namespace {

namespace fs = std::filesystem;


const char* const HPA_IP = "10.73.1.2";
const char* const ATFTPD_IP = "10.73.1.4";
const char* const RELAY_IP = "10.73.2.2";  // the router's side towards the computer
std::string computer_ns, device_ns, router_ns, work_dir;
std::vector<pid_t> server_pids;

// Runs argv (in this process's namespace) and waits; its exit code, or -1.
// With a `cap` in seconds, a program still running then is killed and -2
// returned.
int run(const std::vector<std::string>& argv, bool quiet = true, double cap = 0) {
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
    if (cap > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(cap);
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (r < 0 && errno != EINTR) return -1;
            if (std::chrono::steady_clock::now() >= until) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    return run(args);
}

void cleanup() {
    for (const pid_t pid : server_pids) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    server_pids.clear();
    for (auto* ns : {&computer_ns, &device_ns, &router_ns}) {
        if (!ns->empty()) ip({"netns", "del", *ns});
        ns->clear();
    }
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
    std::string name;
    bool ours;  // this build
    bool peer;  // another client, of which the fastest is the reference
    std::vector<std::string> argv;  // FILE and REMOTE stand for the paths; CLI for pelodrix-cli
    std::vector<double> seconds;
    int failures = 0;
    int blksize = 0;     // the block size it sends, for the DATA counted per block; 0: not counted
    int max_rounds = 0;  // runs at most this many of the rounds; 0: every one
    std::vector<double> per_block{};  // DATA datagrams sent per block of the file, each run
    // Failed runs that still left the file byte-identical on the server: the
    // client could not confirm the last block (its ACK lost, the server gone).
    int unconfirmed = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return "load average " + a + " " + b + " " + c;
}

pid_t start_in(const std::string& ns, const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!enter_namespace(ns)) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid > 0) server_pids.push_back(pid);
    return pid;
}

struct run_context {
    std::string cli, compare;
    fs::path root;  // where the servers store
    int rounds = 5;
    double cap = 0;  // seconds a run may take; 0 for no limit
    bool each_run = false;  // prints every run, the slowest and the DATA sent per block
};

// The computer's firewall counts every TFTP DATA datagram that leaves it
// (opcode 3 after the UDP header): whoever the client, resends included.
const char* const DATA_MATCH = "0>>22&0x3C@8>>16=3";

// Runs argv and returns what it printed; empty when it failed.
std::string output_of(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

bool count_data(const char* action) {
    return run({"ip", "netns", "exec", computer_ns, "iptables", action, "OUTPUT", "-p", "udp", "-m", "u32", "--u32",
                DATA_MATCH}) == 0;
}

// DATA datagrams counted since the last call (which zeroes the counter); -1
// when the counter cannot be read.
long long data_sent() {
    const std::string text =
        output_of({"ip", "netns", "exec", computer_ns, "iptables", "-L", "OUTPUT", "-v", "-n", "-x", "-Z"});
    std::size_t at = text.find("u32");
    if (at == std::string::npos) return -1;
    at = text.rfind('\n', at);
    return std::atoll(text.c_str() + (at == std::string::npos ? 0 : at + 1));
}

// Blocks of `size` bytes in `blksize`-byte blocks: a file of whole blocks
// ends with an empty one.
double blocks_of(std::uintmax_t size, int blksize) { return static_cast<double>(size / blksize + 1); }

// Every run of each client, in seconds ("!" marks one that failed or arrived
// different, ">" one stopped at the cap), with the slowest, how many
// completed, and the DATA datagrams it sent per block of the file.
void print_runs(const std::vector<client>& clients, const std::vector<int>& capped, double cap) {
    for (std::size_t index = 0; index < clients.size(); ++index) {
        const client& c = clients[index];
        const int tried = static_cast<int>(c.seconds.size()) + c.failures;
        if (tried == 0) continue;
        const double slowest = c.seconds.empty() ? 0 : *std::max_element(c.seconds.begin(), c.seconds.end());
        std::printf("  %s: %d of %d completed, slowest %s%.3f s\n    runs s:", c.name.c_str(),
                    tried - c.failures - capped[index], tried, capped[index] > 0 ? ">" : "", slowest);
        for (const double s : c.seconds) std::printf(" %s%.3f", cap > 0 && s >= cap ? ">" : "", s);
        for (int f = 0; f < c.failures; ++f) std::printf(" !");
        if (c.unconfirmed > 0)
            std::printf("\n    (! %d of them left the file byte-identical on the server, its last ACK unconfirmed)",
                        c.unconfirmed);
        if (!c.per_block.empty()) {
            std::printf("\n    DATA per block (median %.3f):", median(c.per_block));
            for (const double d : c.per_block) std::printf(" %.3f", d);
        }
        std::printf("\n");
    }
}

// Runs every client `rounds` times in turn on `file` and prints the table.
// False when an upload failed or arrived different.
bool measure(const run_context& ctx, const std::string& title, const fs::path& file, std::vector<client> clients,
             int rounds) {
    const std::string name = file.filename().string();
    const auto mib = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
    bool all_ok = true;
    // Runs stopped at the cap, per client; `seconds` holds them at the cap.
    std::vector<int> capped(clients.size(), 0);
    const std::string load_before = load_average();
    for (int r = 0; r < rounds; ++r) {
        // Each round starts with another client, so none always runs first.
        for (std::size_t k = 0; k < clients.size(); ++k) {
            const std::size_t index = (k + static_cast<std::size_t>(r)) % clients.size();
            client& c = clients[index];
            const fs::path stored = ctx.root / name;
            std::error_code ec;
            fs::remove(stored, ec);
            std::vector<std::string> args;
            for (const auto& a : c.argv) {
                if (a == "FILE") args.push_back(file.string());
                else if (a == "REMOTE") args.push_back(name);
                else if (a == "CLI") args.push_back(ctx.cli);
                else if (a == "COMPARE") args.push_back(ctx.compare);
                else if (a.starts_with("tftp://")) args.push_back(a + name);
                else args.push_back(a);
            }
            if (c.max_rounds > 0 && r >= c.max_rounds) continue;
            if (ctx.each_run) data_sent();
            const auto t0 = std::chrono::steady_clock::now();
            const int rc = run(args, true, ctx.cap);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (ctx.each_run && c.blksize > 0) {
                const long long data = data_sent();
                if (data >= 0) c.per_block.push_back(static_cast<double>(data) / blocks_of(fs::file_size(file), c.blksize));
            }
            if (rc == -2) {
                ++capped[index];
                c.seconds.push_back(ctx.cap);
                continue;
            }
            // atftpd may acknowledge the last block before its file is closed.
            bool same = same_file(file, stored);
            for (int i = 0; !same && rc == 0 && i < 40; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                same = same_file(file, stored);
            }
            if (rc != 0 || !same) {
                if (rc == 1 && same) ++c.unconfirmed;
                ++c.failures;
                all_ok = false;
                continue;
            }
            c.seconds.push_back(s);
        }
    }

    std::printf("%s, %.0f MiB, %d rounds\n", title.c_str(), mib, rounds);
    std::printf("  (%s before, %s after)\n", load_before.c_str(), load_average().c_str());
    std::printf("  %-34s %10s %10s %10s %8s%s\n", "client", "median s", "best s", "MiB/s", "failed",
                ctx.cap > 0 ? "   capped" : "");
    double fastest_peer_median = 0, fastest_peer_best = 0, ours_median = 0, ours_best = 0;
    for (std::size_t index = 0; index < clients.size(); ++index) {
        const client& c = clients[index];
        const double med = median(c.seconds);
        const double best = c.seconds.empty() ? 0 : *std::min_element(c.seconds.begin(), c.seconds.end());
        // A median that includes a run stopped at the cap is a lower bound.
        const int over = capped[index];
        const bool bound = over > 0 && med >= ctx.cap;
        if (ctx.cap > 0) {
            std::printf("  %-34s %9s%.3f %10.3f %10.2f %8d %8d\n", c.name.c_str(), bound ? ">" : " ", med, best,
                        med > 0 ? mib / med : 0.0, c.failures, over);
        } else {
            std::printf("  %-34s %10.3f %10.3f %10.2f %8d\n", c.name.c_str(), med, best, med > 0 ? mib / med : 0.0,
                        c.failures);
        }
        if (c.seconds.empty()) continue;
        if (c.ours) {
            ours_median = med;
            ours_best = best;
        } else if (c.peer) {
            if (fastest_peer_median == 0 || med < fastest_peer_median) fastest_peer_median = med;
            if (fastest_peer_best == 0 || best < fastest_peer_best) fastest_peer_best = best;
        }
    }
    if (ctx.each_run) print_runs(clients, capped, ctx.cap);
    if (ours_median > 0 && fastest_peer_median > 0) {
        std::printf("  ratio ours / fastest peer: %.3f by median, %.3f by best run\n",
                    ours_median / fastest_peer_median, ours_best / fastest_peer_best);
    }
    std::printf("\n");
    std::fflush(stdout);
    return all_ok;
}

// Drops `probability` of the UDP datagrams on arrival at either end of the
// veth pair, as a lossy link does; a drop on OUTPUT would fail the sender's
// own send call instead. `action` is -A to add, -D to remove.
bool drop(const char* action, const std::string& probability) {
    return run({"ip", "netns", "exec", computer_ns, "iptables", action, "INPUT", "-i", "lan0", "-p", "udp", "-m",
                "statistic", "--mode", "random", "--probability", probability, "-j", "DROP"}) == 0 &&
           run({"ip", "netns", "exec", device_ns, "iptables", action, "INPUT", "-i", "eth0", "-p", "udp", "-m",
                "statistic", "--mode", "random", "--probability", probability, "-j", "DROP"}) == 0;
}

struct server {
    const char* name;
    const char* ip;
    std::uint16_t relay_port;  // where the relay of the relay mode listens for it
};

// The clients of the heavy and relay modes: --fast `rounds` times, and the
// peers that can send the same blocks `peer_rounds` times, to `ip`:`port`.
std::vector<client> fast_and_peers(const std::string& ip_text, std::uint16_t port, int peer_rounds) {
    const std::string port_text = std::to_string(port);
    const std::string url = "tftp://" + ip_text + ":" + port_text + "/";
    std::vector<client> clients = {
        {"pelodrix-cli --fast", true, false, {"CLI", "upload", "--ip", ip_text, "--port", port_text, "--fast", "FILE"}, {}, 0, 1468}};
    if (peer_rounds <= 0) return clients;
    clients.push_back({"atftp --option \"blksize 1468\"", false, true,
                       {"atftp", "--put", "-l", "FILE", "-r", "REMOTE", "--option", "blksize 1468", ip_text, port_text},
                       {}, 0, 1468, peer_rounds});
    clients.push_back({"curl --tftp-blksize 1468", false, true,
                       {"curl", "-sS", "--tftp-blksize", "1468", "-T", "FILE", url}, {}, 0, 1468, peer_rounds});
    return clients;
}

fs::path make_file(const fs::path& dir, int mib, std::mt19937_64& rng) {
    const fs::path file = dir / ("fw-" + std::to_string(mib) + "MiB.bin");
    if (fs::exists(file)) return file;
    std::vector<std::uint64_t> data(static_cast<std::size_t>(mib) * 1024 * 1024 / 8);
    for (auto& w : data) w = rng();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 8));
    return file;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t comma = text.find(',', pos);
        out.push_back(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    run_context ctx;
    ctx.cli = build_paths::cli;
    std::vector<int> sizes_mib;
    std::string modes = "plain,options,loss,delay";
    std::vector<int> loss_mib;
    int loss_rounds = 5;
    double loss_cap = 300;
    std::string loss;  // the loss mode's 0.01, the heavy mode's 0.05 unless given
    int heavy_rounds = 10, heavy_peer_rounds = 1, relay_rounds = 3;
    double heavy_cap = 120;
    // Lock-step at a 10 ms round trip takes some 11 minutes for 32 MiB: one
    // round of it unless asked for more.
    int delay_mib = 32, delay_rounds = 5, lockstep_rounds = 1;
    std::string atftpd = "build/atftpd/usr/sbin/atftpd";
    if (const char* env = std::getenv("PELODRIX_ATFTPD"); env != nullptr && *env != '\0') atftpd = env;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) ctx.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--mib" && i + 1 < argc) sizes_mib.push_back(std::max(1, std::atoi(argv[++i])));
        else if (a == "--cli" && i + 1 < argc) ctx.cli = argv[++i];
        else if (a == "--compare" && i + 1 < argc) ctx.compare = argv[++i];
        else if (a == "--modes" && i + 1 < argc) modes = argv[++i];
        else if (a == "--delay-mib" && i + 1 < argc) delay_mib = std::max(1, std::atoi(argv[++i]));
        else if (a == "--delay-rounds" && i + 1 < argc) delay_rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--lockstep-rounds" && i + 1 < argc) lockstep_rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--atftpd" && i + 1 < argc) atftpd = argv[++i];
        else if (a == "--loss-mib" && i + 1 < argc) loss_mib.push_back(std::max(1, std::atoi(argv[++i])));
        else if (a == "--loss-rounds" && i + 1 < argc) loss_rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--loss-cap" && i + 1 < argc) loss_cap = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--loss" && i + 1 < argc) loss = argv[++i];
        else if (a == "--heavy-rounds" && i + 1 < argc) heavy_rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--peer-rounds" && i + 1 < argc) heavy_peer_rounds = std::max(0, std::atoi(argv[++i]));
        else if (a == "--relay-rounds" && i + 1 < argc) relay_rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--heavy-cap" && i + 1 < argc) heavy_cap = std::max(1.0, std::atof(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: %s [--rounds N] [--mib SIZE]... [--cli PATH] [--compare PATH] [--atftpd PATH]\n"
                         "       [--modes plain,options,loss,delay,heavy,relay] [--delay-mib N] [--delay-rounds N] [--lockstep-rounds N]\n"
                         "       [--loss-mib N]... [--loss-rounds N] [--loss-cap SECONDS] [--loss PROBABILITY]\n"
                         "       [--heavy-rounds N] [--peer-rounds N] [--relay-rounds N] [--heavy-cap SECONDS]\n",
                         argv[0]);
            return 2;
        }
    }
    if (sizes_mib.empty()) sizes_mib = {32};
    if (loss_mib.empty()) loss_mib = {4, 32};
    const auto wanted = split(modes);
    const auto want = [&](const char* m) { return std::find(wanted.begin(), wanted.end(), m) != wanted.end(); };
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
    const bool have_atftpd = ::access(atftpd.c_str(), X_OK) == 0;
    if (!have_atftpd) std::fprintf(stderr, "bench_tftp: %s is missing (scripts/fetch-atftpd); tftpd-hpa only\n", atftpd.c_str());
    atftpd = fs::absolute(atftpd).string();

    std::atexit(cleanup);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, on_signal);

    // The computer and the device on one veth pair; a router namespace on a
    // second path, computer - router - device, for the delayed runs.
    const std::string prefix = "tftpbench-" + std::to_string(::getpid());
    computer_ns = prefix + "-pc";
    device_ns = prefix + "-dev";
    router_ns = prefix + "-rt";
    char dir_pattern[] = "/tmp/tftpbench-XXXXXX";
    if (::mkdtemp(dir_pattern) == nullptr) return 1;
    work_dir = dir_pattern;
    ctx.root = fs::path(work_dir) / "server";
    fs::create_directory(ctx.root);
    fs::permissions(ctx.root, fs::perms::all);
    bool ok = ip({"netns", "add", computer_ns}) == 0 && ip({"netns", "add", device_ns}) == 0 &&
              ip({"netns", "add", router_ns}) == 0 &&
              ip({"-n", computer_ns, "link", "add", "lan0", "type", "veth", "peer", "name", "eth0", "netns",
                  device_ns}) == 0 &&
              ip({"-n", computer_ns, "link", "add", "lan1", "type", "veth", "peer", "name", "r0", "netns",
                  router_ns}) == 0 &&
              ip({"-n", router_ns, "link", "add", "r1", "type", "veth", "peer", "name", "eth1", "netns",
                  device_ns}) == 0 &&
              ip({"-n", computer_ns, "addr", "add", "10.73.1.1/24", "dev", "lan0"}) == 0 &&
              ip({"-n", device_ns, "addr", "add", "10.73.1.2/24", "dev", "eth0"}) == 0 &&
              ip({"-n", device_ns, "addr", "add", "10.73.1.4/24", "dev", "eth0"}) == 0 &&
              ip({"-n", computer_ns, "addr", "add", "10.73.2.1/24", "dev", "lan1"}) == 0 &&
              ip({"-n", router_ns, "addr", "add", "10.73.2.2/24", "dev", "r0"}) == 0 &&
              ip({"-n", router_ns, "addr", "add", "10.73.3.1/24", "dev", "r1"}) == 0 &&
              ip({"-n", device_ns, "addr", "add", "10.73.3.2/24", "dev", "eth1"}) == 0;
    for (const auto& [ns, dev] : std::vector<std::pair<std::string, std::string>>{
             {computer_ns, "lan0"}, {computer_ns, "lan1"}, {computer_ns, "lo"}, {device_ns, "eth0"},
             {device_ns, "eth1"}, {device_ns, "lo"}, {router_ns, "r0"}, {router_ns, "r1"}, {router_ns, "lo"}})
        ok = ok && ip({"-n", ns, "link", "set", dev, "up"}) == 0;
    // The router reaches the servers' addresses through the device's second link.
    ok = ok && ip({"-n", router_ns, "route", "add", "10.73.1.0/24", "via", "10.73.3.2"}) == 0;
    if (!ok) {
        std::fprintf(stderr, "bench_tftp: could not build the namespaces\n");
        return 1;
    }

    start_in(device_ns, {"/usr/sbin/in.tftpd", "--foreground", "--listen", "--create", "--secure", "--user", "root",
                         "--address", std::string(HPA_IP) + ":69", ctx.root.string()});
    if (have_atftpd)
        start_in(device_ns, {atftpd, "--daemon", "--no-fork", "--user", "root", "--group", "root", "--port", "69",
                             "--bind-address", ATFTPD_IP, "--logfile", "/dev/null", ctx.root.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The relay's thread lives in the router's namespace; this thread then
    // moves to the computer's.
    std::vector<server> servers = {{"tftpd-hpa", HPA_IP, 6901}};
    if (have_atftpd) servers.push_back({"atftpd", ATFTPD_IP, 6902});
    std::unique_ptr<lab::udp_relay> relay;
    if (want("delay")) {
        if (!enter_namespace(router_ns)) return 1;
        lab::relay_faults faults;
        faults.delay_ms = 5;
        // atftpd grants windowsize, tftpd-hpa does not: --fast is measured
        // with its window where the server allows one.
        relay = std::make_unique<lab::udp_relay>(RELAY_IP, 69, have_atftpd ? ATFTPD_IP : HPA_IP, 69, faults);
    }
    // The relay mode: one relay per server, each on a port of its own, that
    // doubles 1 % of the datagrams and holds another 1 % back behind later ones.
    std::vector<std::unique_ptr<lab::udp_relay>> spoilers;
    if (want("relay")) {
        if (!enter_namespace(router_ns)) return 1;
        lab::relay_faults faults;
        faults.duplicate = 0.01;
        faults.reorder = 0.01;
        for (const auto& srv : servers)
            spoilers.push_back(std::make_unique<lab::udp_relay>(RELAY_IP, srv.relay_port, srv.ip, 69, faults));
    }
    if (!enter_namespace(computer_ns)) {
        std::fprintf(stderr, "bench_tftp: could not enter %s\n", computer_ns.c_str());
        return 1;
    }

    std::printf("TFTP uploads across a veth pair; wall time per upload, process start included\n");
    std::printf("%s\n\n", load_average().c_str());

    std::mt19937_64 rng(42);
    bool all_ok = true;

    for (const int mib : sizes_mib) {
        const fs::path file = make_file(work_dir, mib, rng);
        for (const auto& srv : servers) {
            const std::string ip_text = srv.ip;
            const std::string url = "tftp://" + ip_text + "/";
            const auto ours = [&](std::vector<std::string> flags) {
                std::vector<std::string> a = {"CLI", "upload", "--ip", ip_text};
                a.insert(a.end(), flags.begin(), flags.end());
                a.push_back("FILE");
                return a;
            };
            const auto compared = [&](std::vector<std::string> flags) {
                auto a = ours(std::move(flags));
                a[0] = "COMPARE";
                return a;
            };
            const auto atftp = [&](std::vector<std::string> options) {
                std::vector<std::string> a = {"atftp", "--put", "-l", "FILE", "-r", "REMOTE"};
                for (auto& o : options) {
                    a.push_back("--option");
                    a.push_back(o);
                }
                a.push_back(ip_text);
                return a;
            };
            struct mode {
                std::string title;
                std::vector<std::string> flags;
                std::vector<client> peers;
            };
            std::vector<mode> list;
            if (want("plain")) {
                list.push_back({"512-byte lock-step, no options", {},
                                {{"tftp (tftp-hpa)", false, true, {"tftp", "-m", "binary", ip_text, "-c", "put", "FILE", "REMOTE"}, {}, 0},
                                 {"atftp", false, true, atftp({}), {}, 0},
                                 {"curl --tftp-no-options", false, true, {"curl", "-sS", "--tftp-no-options", "-T", "FILE", url}, {}, 0}}});
            }
            if (want("options")) {
                for (const char* b : {"1468", "65464"}) {
                    list.push_back({std::string("blksize ") + b, {"--blksize", b},
                                    {{std::string("atftp --option \"blksize ") + b + "\"", false, true,
                                      atftp({std::string("blksize ") + b}), {}, 0},
                                     {std::string("curl --tftp-blksize ") + b, false, true,
                                      {"curl", "-sS", "--tftp-blksize", b, "-T", "FILE", url}, {}, 0}}});
                }
                list.push_back({"blksize 1468, windowsize 16", {"--blksize", "1468", "--windowsize", "16"},
                                {{"atftp --option blksize 1468, windowsize 16", false, true,
                                  atftp({"blksize 1468", "windowsize 16"}), {}, 0}}});
                list.push_back({"--fast (blksize 1468, windowsize 16, tsize, retries 5)", {"--fast"},
                                {{"atftp --option blksize 1468, windowsize 16, tsize", false, true,
                                  atftp({"blksize 1468", "windowsize 16", "tsize"}), {}, 0}}});
            }
            for (auto& m : list) {
                std::vector<client> clients;
                std::string label = "pelodrix-cli";
                for (const auto& f : m.flags) label += " " + f;
                clients.push_back({label, true, false, ours(m.flags), {}, 0});
                for (auto& p : m.peers) clients.push_back(std::move(p));
                if (!ctx.compare.empty()) clients.push_back({"compared build", false, false, compared(m.flags), {}, 0});
                all_ok = measure(ctx, std::string("to ") + srv.name + ": " + m.title, file, std::move(clients), ctx.rounds) && all_ok;
            }
        }
    }

    if (want("loss")) {
        if (loss.empty()) loss = "0.01";
        if (!drop("-A", loss)) {
            std::fprintf(stderr, "bench_tftp: iptables could not add the loss\n");
            all_ok = false;
        } else {
            const std::string ip_text = HPA_IP;
            const std::string url = "tftp://" + ip_text + "/";
            run_context lossy = ctx;
            lossy.cap = loss_cap;
            for (const int mib : loss_mib) {
                const fs::path file = make_file(work_dir, mib, rng);
                std::vector<client> clients = {
                    {"pelodrix-cli --fast", true, false, {"CLI", "upload", "--ip", ip_text, "--fast", "FILE"}, {}, 0},
                    {"atftp --option \"blksize 1468\"", false, true,
                     {"atftp", "--put", "-l", "FILE", "-r", "REMOTE", "--option", "blksize 1468", ip_text}, {}, 0},
                    {"curl --tftp-blksize 1468", false, true,
                     {"curl", "-sS", "--tftp-blksize", "1468", "-T", "FILE", url}, {}, 0},
                    {"tftp (tftp-hpa, 512-byte blocks)", false, true,
                     {"tftp", "-m", "binary", ip_text, "-c", "put", "FILE", "REMOTE"}, {}, 0}};
                if (!ctx.compare.empty())
                    clients.push_back({"compared build --fast", false, false,
                                       {"COMPARE", "upload", "--ip", ip_text, "--fast", "FILE"}, {}, 0});
                char cap_text[32];
                std::snprintf(cap_text, sizeof cap_text, "%.0f", loss_cap);
                all_ok = measure(lossy,
                                 "to tftpd-hpa through " + loss + " loss each way (runs stopped after " + cap_text +
                                     " s)",
                                 file, std::move(clients), loss_rounds) &&
                         all_ok;
            }
            drop("-D", loss);
        }
    }

    const bool counted = (want("heavy") || want("relay")) && count_data("-A");
    if ((want("heavy") || want("relay")) && !counted)
        std::fprintf(stderr, "bench_tftp: iptables could not count the DATA sent\n");
    run_context each = ctx;
    each.each_run = counted;
    if (want("heavy")) {
        // 4 MiB with --fast through heavy loss, every run printed: the
        // windowed server and the lock-step one side by side.
        const std::string heavy = loss.empty() ? "0.05" : loss;
        if (!drop("-A", heavy)) {
            std::fprintf(stderr, "bench_tftp: iptables could not add the loss\n");
            all_ok = false;
        } else {
            each.cap = heavy_cap;
            const fs::path file = make_file(work_dir, 4, rng);
            char cap_text[32];
            std::snprintf(cap_text, sizeof cap_text, "%.0f", heavy_cap);
            for (const auto& srv : servers)
                all_ok = measure(each,
                                 std::string("to ") + srv.name + " through " + heavy +
                                     " loss each way (runs stopped after " + cap_text + " s)",
                                 file, fast_and_peers(srv.ip, 69, heavy_peer_rounds), heavy_rounds) &&
                         all_ok;
            drop("-D", heavy);
        }
    }
    if (want("relay")) {
        each.cap = heavy_cap;
        const fs::path file = make_file(work_dir, 4, rng);
        for (std::size_t k = 0; k < servers.size(); ++k) {
            all_ok = measure(each,
                             std::string("to ") + servers[k].name +
                                 " through a relay doubling 1 % of the datagrams and reordering 1 %",
                             file, fast_and_peers(RELAY_IP, servers[k].relay_port, heavy_peer_rounds), relay_rounds) &&
                     all_ok;
            std::printf("relay: %llu datagrams forwarded, %llu doubled, %llu held back\n\n",
                        static_cast<unsigned long long>(spoilers[k]->forwarded()),
                        static_cast<unsigned long long>(spoilers[k]->duplicated()),
                        static_cast<unsigned long long>(spoilers[k]->reordered()));
        }
    }

    if (want("delay")) {
        // Lock-step pays the round trip once per 512 bytes; the windowed
        // transfer once per 16 blocks of 1468.
        const fs::path file = make_file(work_dir, delay_mib, rng);
        const std::string relay_ip = RELAY_IP;
        std::vector<client> fast = {{"pelodrix-cli --fast", true, false,
                                     {"CLI", "upload", "--ip", relay_ip, "--fast", "FILE"}, {}, 0}};
        std::vector<client> plain = {{"pelodrix-cli (lock-step)", false, true,
                                      {"CLI", "upload", "--ip", relay_ip, "FILE"}, {}, 0}};
        const std::string to = std::string("to ") + (have_atftpd ? "atftpd" : "tftpd-hpa") +
                               " through a relay holding each datagram 5 ms each way: ";
        all_ok = measure(ctx, to + "--fast", file, fast, delay_rounds) && all_ok;
        all_ok = measure(ctx, to + "lock-step", file, plain, lockstep_rounds) && all_ok;
        std::printf("relay: %llu datagrams forwarded\n", static_cast<unsigned long long>(relay->forwarded()));
    }
    relay.reset();
    spoilers.clear();
    cleanup();
    if (!all_ok) std::printf("some uploads failed or arrived different (see 'failed')\n");
    return all_ok ? 0 : 1;
}
