/*
 * Builds throwaway networks from Linux network namespaces and runs programs inside them. A network
 * has one namespace for the computer, one for the bridges that act as switches, and one for each
 * added host, joined by veth pairs that the ip command creates. Short commands run to their end in
 * run_capture; lasting ones become a process, whose reader thread splits stdout into lines that
 * callers wait for under a mutex. A subnet must exist before a host joins it. Teardown stops the
 * processes first, then deletes the namespaces, newest first.
 */
#include "lab_network.h"

#include "build_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace lab {

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Looked up once. The bare "ip" at the end has no slash, so spawn_child searches PATH for it.
const std::string& ip_binary() {
    static const std::string path = [] {
        for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (::access(p, X_OK) == 0) return std::string(p);
        return std::string("ip");
    }();
    return path;
}

std::string joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// Follows the shell's convention: an exit code stays as it is, and a signal becomes 128 plus its
// number, so a command killed by SIGKILL (9) reports 137.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

struct fd_pair {
    int read = -1, write = -1;
};

// Close-on-exec keeps both ends out of unrelated children. One that inherited a write end would
// hold back end of file for the reader.
fd_pair make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    return {fds[0], fds[1]};
}

// Runs argv to its end, reading both outputs; killed after `timeout_s`.
result run_capture(const std::vector<std::string>& argv, int timeout_s) {
    const fd_pair out = make_pipe();
    const fd_pair err = make_pipe();
    pid_t pid = -1;
    try {
        pid = spawn_child(argv, out.write, err.write);
    } catch (...) {
        for (const int fd : {out.read, out.write, err.read, err.write})
            ::close(fd);
        throw;
    }
    ::close(out.write);
    ::close(err.write);

    result r;
    const auto deadline = steady::now() + std::chrono::seconds(timeout_s);
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    bool killed = false;
    // Both pipes are drained together. Reading one to its end first could hang, with the child
    // blocked on writing to the other once that is full.
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0 && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        // Waits at most a second at a time: 30000 ms left gives 1000, 250 left gives 250. After
        // the kill it is a flat second, and a silent one ends the loop.
        const int n = ::poll(fds, 2, killed ? 1000 : static_cast<int>(std::min<long long>(left, 1000)));
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the slot can stay in the array while the
                // other pipe is still read.
                fds[i].fd = -1;
                --open_fds;
            }
        }
        if (killed && n == 0) break;  // a grandchild keeps the pipes: stop reading
    }
    for (const auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    r.status = decode_status(raw);
    return r;
}

// Writes a sysctl of the namespace the calling thread is in. Missing entries
// (a kernel without IPv6) are not an error.
void write_sysctl(const std::string& path, const char* value) {
    std::ofstream f("/proc/sys/" + path);
    if (f) f << value << '\n';
}

// Together with the process id this keeps names apart: two networks in process 4242 get the
// prefixes plab-4242-0 and plab-4242-1.
std::atomic<int> network_counter{0};

}  // namespace

// Starts argv, which must not be empty, and returns a pid that the caller has to reap. Output is
// redirected only when both descriptors are given; otherwise the child keeps the parent's streams.
pid_t spawn_child(const std::vector<std::string>& argv, int out_fd, int err_fd, bool own_session) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0 && err_fd >= 0) {
        // With /dev/null as stdin the child can't wait on the terminal. The dup2 copies lose the
        // close-on-exec mark, so they alone survive into the program.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals are inherited through exec. Clearing the mask and restoring the
    // defaults makes sure that SIGTERM from stop() isn't lost because of a setting in the parent.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        (own_session ? POSIX_SPAWN_SETSID : 0));

    pid_t pid = -1;
    const bool by_path = argv.front().find('/') != std::string::npos;
    // posix_spawn returns the error number and need not set errno, so the message below is made
    // from rc.
    const int rc = by_path ? posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ)
                           : posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(rc));
    return pid;
}

namespace {

// The inner block ends before the last command, so the thread is back in its own namespace by the
// time ip is started.
void prepare_namespace(const std::string& name) {
    {
        // Set before any link exists, so that every link made later inherits it.
        network::enter inside(name);
        // No IPv6: keeps router solicitations and the like out of captures.
        write_sysctl("net/ipv6/conf/all/disable_ipv6", "1");
        write_sysctl("net/ipv6/conf/default/disable_ipv6", "1");
        // Reverse-path filtering, inherited from the host, would drop answers
        // from a device that has just moved to an address the computer has
        // no route back to.
        write_sysctl("net/ipv4/conf/all/rp_filter", "0");
        // The kernel uses the larger of the "all" value and the link's own, so both have to be 0.
        write_sysctl("net/ipv4/conf/default/rp_filter", "0");
        // A device moving off its subnet's first address must not take the
        // other addresses of that subnet with it.
        write_sysctl("net/ipv4/conf/all/promote_secondaries", "1");
        write_sysctl("net/ipv4/conf/default/promote_secondaries", "1");
    }
    ip({"-n", name, "link", "set", "lo", "up"});
}

}  // namespace

// ---------------------------------------------------------------- environment

std::string unusable_reason() {
    // The probe runs once per process and later calls return the same answer. An empty string
    // means that the lab can be used.
    static std::once_flag once;
    static std::string reason;
    std::call_once(once, [] {
        if (::geteuid() != 0) {
            reason = "the lab needs root for network namespaces (run as root; CI runs it as root)";
            return;
        }
        const std::string probe = "plab-" + std::to_string(::getpid()) + "-check";
        // Being root isn't enough in some containers, so a namespace is really created and then
        // removed.
        const result add = run_capture({ip_binary(), "netns", "add", probe}, 30);
        if (add.status != 0) {
            reason = "'ip netns add' does not work here: " + add.err;
            return;
        }
        run_capture({ip_binary(), "netns", "del", probe}, 30);
    });
    return reason;
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

const std::string& ip_path() { return ip_binary(); }

// A variable that is set but empty counts as unset, and the built-in path is used.
std::string sim_path() {
    const char* env = std::getenv("PELODRIX_SIM");
    return env != nullptr && *env != '\0' ? env : build_paths::sim;
}

std::string cli_path() {
    const char* env = std::getenv("PELODRIX_CLI");
    return env != nullptr && *env != '\0' ? env : build_paths::cli;
}

// A failing command is not an exception here: its status comes back in the result. ip() below
// throws instead.
result run_here(const std::vector<std::string>& argv, int timeout_s) {
    if (argv.empty()) throw std::invalid_argument("run_here: empty command");
    return run_capture(argv, timeout_s);
}

void ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ip_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    const result r = run_capture(argv, 30);
    if (r.status != 0) throw std::runtime_error("'ip " + joined(args) + "' failed: " + r.err);
}

// No network object records this namespace, so teardown won't delete it. After a failed setup it
// is removed through run_capture, because a nonzero exit there doesn't throw and replace the first
// error.
void make_lab_namespace(const std::string& name) {
    ip({"netns", "add", name});
    try {
        prepare_namespace(name);
    } catch (...) {
        run_capture({ip_binary(), "netns", "del", name}, 30);
        throw;
    }
}

// ---------------------------------------------------------------- process

void process::start_reader(int stdout_fd, int stderr_fd) {
    // Both descriptors are stored before the thread starts, since the reader uses stdout_fd_
    // without the lock. The process owns them from here and closes them in its destructor.
    stdout_fd_ = stdout_fd;
    stderr_fd_ = stderr_fd;
    thread_ = std::thread([this] { reader(); });
}

void process::reader() {
    char buf[8192];
    for (;;) {
        pollfd p{stdout_fd_, POLLIN, 0};
        // The 100 ms limit lets the loop notice reaped_, which running() or stop() sets from
        // another thread.
        const int n = ::poll(&p, 1, 100);
        {
            std::lock_guard lock(mutex_);
            // A grandchild may hold the pipe after the child is gone: once the
            // child is reaped, whatever is still readable is read and that is the end.
            if (n == 0 && reaped_) eof_ = true;
            if (eof_) break;
        }
        if (n <= 0) continue;
        const ssize_t got = ::read(stdout_fd_, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        if (got <= 0) {
            // A last line without a newline is still handed out.
            if (!partial_.empty()) lines_.push_back(std::move(partial_));
            partial_.clear();
            eof_ = true;
            cv_.notify_all();
            break;
        }
        partial_.append(buf, static_cast<std::size_t>(got));
        // Only whole lines move on: "ab\ncd\nef" adds "ab" and "cd", and "ef" stays in partial_
        // until more arrives.
        std::size_t start = 0;
        for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
            lines_.push_back(partial_.substr(start, nl - start));
        partial_.erase(0, start);
        cv_.notify_all();
    }
    // Leaving through the reaped_ check above wakes nobody, so waiting callers are notified here.
    std::lock_guard lock(mutex_);
    eof_ = true;
    cv_.notify_all();
}

// An empty string can mean a blank line, the timeout or the end of output.
std::string process::read_line(int timeout_ms) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return next_ < lines_.size() || eof_; });
    return next_ < lines_.size() ? lines_[next_++] : std::string();
}

// Lines passed over are consumed, and read_line shares the position. With A, B and C queued,
// waiting for B returns B and the next read gives C. One deadline covers the whole wait and
// doesn't restart at each line.
std::string process::wait_for(const std::string& text, int timeout_ms) {
    const auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(mutex_);
    for (;;) {
        for (; next_ < lines_.size(); ++next_)
            if (lines_[next_].find(text) != std::string::npos) return lines_[next_++];
        if (eof_ || !cv_.wait_until(lock, deadline, [this] { return next_ < lines_.size() || eof_; })) {
            for (; next_ < lines_.size(); ++next_)
                if (lines_[next_].find(text) != std::string::npos) return lines_[next_++];
            return {};
        }
    }
}

// Returns a copy of all lines, consumed ones included, and leaves the read position alone. With a
// grace of 200 ms a quiet child is answered at 200 ms; while bytes remain in the pipe it checks
// every 5 ms, until 1200 ms at the latest.
std::vector<std::string> process::lines_so_far(int grace_ms) {
    // What the child has written but the reader has not taken yet is still in
    // the pipe: it counts, however long the grace.
    const auto grace_end = steady::now() + std::chrono::milliseconds(std::max(grace_ms, 0));
    const auto deadline = grace_end + 1s;
    std::unique_lock lock(mutex_);
    while (!eof_) {
        int pending = 0;
        const bool unread = ::ioctl(stdout_fd_, FIONREAD, &pending) == 0 && pending > 0;
        const auto now = steady::now();
        if (now >= deadline || (!unread && now >= grace_end)) break;
        cv_.wait_for(lock, unread ? 5ms : std::chrono::duration_cast<std::chrono::milliseconds>(grace_end - now));
    }
    return lines_;
}

std::string process::err_so_far() {
    if (stderr_fd_ < 0) return {};
    std::string s;
    char buf[4096];
    for (off_t at = 0;;) {
        // The child writes through the same open file and so shares its offset. pread leaves that
        // offset alone, where read would move the place of the child's next write.
        const ssize_t got = ::pread(stderr_fd_, buf, sizeof buf, at);
        if (got <= 0) break;
        s.append(buf, static_cast<std::size_t>(got));
        at += got;
    }
    return s;
}

// Also reaps: the first call after the child's exit collects its status. A pid can be waited for
// only once, so reaped_ guards against a second try.
bool process::running() {
    std::lock_guard lock(mutex_);
    if (reaped_ || pid <= 0) return false;
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) == pid) {
        reaped_ = true;
        status_ = decode_status(raw);
        return false;
    }
    return true;
}

// Asks with SIGTERM, allows two seconds, then uses SIGKILL. It can be called again and then
// returns the recorded status.
int process::stop() {
    if (pid <= 0) return status_;
    if (running()) {
        ::kill(pid, SIGTERM);
        const auto deadline = steady::now() + 2s;
        while (running() && steady::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (running()) {
            ::kill(pid, SIGKILL);
            // The blocking wait is done without the mutex, so the reader can go on taking output
            // meanwhile.
            int raw = 0;
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            std::lock_guard lock(mutex_);
            reaped_ = true;
            status_ = decode_status(raw);
        }
    }
    // Joined only after the child is reaped and the mutex released: the reader ends at end of file
    // or on seeing reaped_, and needs the lock for both.
    if (thread_.joinable()) thread_.join();
    return status_;
}

// The descriptors are closed after the join, as the reader could otherwise poll a number already
// reused for another file.
process::~process() {
    stop();
    if (thread_.joinable()) thread_.join();
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

// ---------------------------------------------------------------- network

network::network() : prefix_("plab-" + std::to_string(::getpid()) + "-" + std::to_string(network_counter++)) {
    computer_ = prefix_ + "-pc";
    switch_ = prefix_ + "-sw";
    // An unusable lab is no error yet: namespaces_ stays empty, and require_usable throws at the
    // first real use.
    if (!unusable_reason().empty()) return;
    try {
        make_namespace(computer_);
        make_namespace(switch_);
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so a namespace already made
        // is deleted here.
        teardown();
        throw;
    }
}

network::~network() {
    teardown();
}

const std::string& network::computer() const {
    return computer_;
}
const std::string& network::prefix() const {
    return prefix_;
}

void network::require_usable() const {
    if (namespaces_.empty()) throw std::runtime_error("no lab here: " + unusable_reason());
}

void network::make_namespace(const std::string& name) {
    ip({"netns", "add", name});
    // Recorded before it is prepared, so that teardown finds it even if the preparation fails.
    namespaces_.push_back(name);
    prepare_namespace(name);
}

int network::add_subnet(const std::string& computer_cidr) {
    require_usable();
    const int i = subnets_;
    // Link names are limited to 15 characters and need to be unique only within their namespace,
    // so they go without the prefix. Subnet 0 gets bridge br0, with c0 on the bridge side and lan0
    // in the computer.
    const std::string bridge = "br" + std::to_string(i);
    const std::string port = "c" + std::to_string(i);
    const std::string lan = computer_iface(i);
    ip({"-n", switch_, "link", "add", "name", bridge, "type", "bridge"});
    ip({"-n", switch_, "link", "set", bridge, "up"});
    ip({"-n", switch_, "link", "add", "name", port, "type", "veth", "peer", "name", lan, "netns", computer_});
    ip({"-n", switch_, "link", "set", port, "master", bridge, "up"});
    ip({"-n", computer_, "addr", "add", computer_cidr, "dev", lan});
    ip({"-n", computer_, "link", "set", lan, "up"});
    // The route has no gateway, so the computer looks for foreign addresses directly on this link.
    // It needs the link to be up. Only index 0 gets it: if a segment was added first, there is no
    // default route.
    if (i == 0) ip({"-n", computer_, "route", "add", "default", "dev", lan});
    ++subnets_;
    return i;
}

// A bridge the computer has no port on. It takes its number from the same counter as the subnets,
// so computer_iface() of that number names a link that doesn't exist.
int network::add_segment() {
    require_usable();
    const int i = subnets_;
    const std::string bridge = "br" + std::to_string(i);
    ip({"-n", switch_, "link", "add", "name", bridge, "type", "bridge"});
    ip({"-n", switch_, "link", "set", bridge, "up"});
    ++subnets_;
    return i;
}

std::string network::computer_iface(int subnet) const {
    return "lan" + std::to_string(subnet);
}

void network::add_computer_address(int subnet, const std::string& cidr) {
    require_usable();
    if (subnet < 0 || subnet >= subnets_) throw std::invalid_argument("no subnet " + std::to_string(subnet));
    ip({"-n", computer_, "addr", "add", cidr, "dev", computer_iface(subnet)});
}

std::string network::add_host(int subnet, const std::vector<std::string>& cidrs) {
    require_usable();
    if (subnet < 0 || subnet >= subnets_) throw std::invalid_argument("no subnet " + std::to_string(subnet));
    // Ports of all hosts share one bridge namespace, so add_host_port draws from this counter too.
    // The first host gets port h1 and a namespace ending in -h1.
    const int k = ++hosts_;
    const std::string ns = prefix_ + "-h" + std::to_string(k);
    const std::string port = "h" + std::to_string(k);
    make_namespace(ns);
    ip({"-n", switch_, "link", "add", "name", port, "type", "veth", "peer", "name", "eth0", "netns", ns});
    ip({"-n", switch_, "link", "set", port, "master", "br" + std::to_string(subnet), "up"});
    for (const auto& cidr : cidrs)
        ip({"-n", ns, "addr", "add", cidr, "dev", "eth0"});
    ip({"-n", ns, "link", "set", "eth0", "up"});
    return ns;
}

std::string network::add_host_port(const std::string& ns, int subnet, const std::vector<std::string>& cidrs) {
    require_usable();
    if (subnet < 0 || subnet >= subnets_) throw std::invalid_argument("no subnet " + std::to_string(subnet));
    if (std::find(namespaces_.begin(), namespaces_.end(), ns) == namespaces_.end())
        throw std::invalid_argument("no namespace " + ns + " in this lab");
    // The map starts a new host at 0 and add_host has already used eth0, so the first extra port
    // is eth1.
    const int k = ++host_ports_[ns];
    const std::string dev = "eth" + std::to_string(k);
    const std::string port = "h" + std::to_string(++hosts_);
    ip({"-n", switch_, "link", "add", "name", port, "type", "veth", "peer", "name", dev, "netns", ns});
    ip({"-n", switch_, "link", "set", port, "master", "br" + std::to_string(subnet), "up"});
    for (const auto& cidr : cidrs)
        ip({"-n", ns, "addr", "add", cidr, "dev", dev});
    ip({"-n", ns, "link", "set", dev, "up"});
    return dev;
}

// ip netns exec replaces itself with the program, so the recorded pid is the program's own and
// stop() signals it directly.
process& network::spawn(const std::string& ns, std::vector<std::string> argv, const std::string& ready_substring,
                        int ready_timeout_ms) {
    require_usable();
    if (argv.empty()) throw std::invalid_argument("spawn: empty command");
    std::vector<std::string> full{ip_binary(), "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return start(ns, std::move(full), argv, ready_substring, ready_timeout_ms);
}

process& network::spawn_here(std::vector<std::string> argv, const std::string& ready_substring,
                             int ready_timeout_ms) {
    require_usable();
    if (argv.empty()) throw std::invalid_argument("spawn_here: empty command");
    return start("this namespace", argv, argv, ready_substring, ready_timeout_ms);
}

process& network::start(const std::string& where, std::vector<std::string> full, const std::vector<std::string>& argv,
                        const std::string& ready_substring, int ready_timeout_ms) {
    const fd_pair out = make_pipe();
    // Stderr goes to a file in memory, which can't fill up and block the child as an unread pipe
    // would, and needs no second reader thread.
    const int err = ::memfd_create("lab-stderr", MFD_CLOEXEC);
    if (err < 0) {
        ::close(out.read);
        ::close(out.write);
        throw std::runtime_error(std::string("memfd_create: ") + std::strerror(errno));
    }
    auto p = std::make_unique<process>();
    try {
        p->pid = spawn_child(full, out.write, err);
    } catch (...) {
        for (const int fd : {out.read, out.write, err})
            ::close(fd);
        throw;
    }
    ::close(out.write);
    p->start_reader(out.read, err);
    process& proc = *p;
    // Stored before the wait for readiness, so teardown covers it in any case. The vector holds
    // pointers, so the returned reference stays valid as more processes are added, until teardown.
    processes_.push_back(std::move(p));

    if (!ready_substring.empty() && proc.wait_for(ready_substring, ready_timeout_ms).empty()) {
        // Stopped before its stderr is read, so the message holds what it wrote up to its end.
        const int status = proc.stop();
        throw std::runtime_error("'" + joined(argv) + "' in " + where + " did not print '" + ready_substring +
                                 "' within " + std::to_string(ready_timeout_ms) + " ms (status " +
                                 std::to_string(status) + "); stderr: " + proc.err_so_far());
    }
    return proc;
}

process& network::spawn_sim(const std::string& ns, std::vector<std::string> sim_args) {
    const std::string sim = sim_path();
    // Checked here because ip itself would start normally and fail only later, with a less clear
    // message.
    if (::access(sim.c_str(), X_OK) != 0)
        throw std::runtime_error("quorvatin-sim not found at " + sim + ": build it, or set PELODRIX_SIM");
    std::vector<std::string> argv{sim};
    argv.insert(argv.end(), sim_args.begin(), sim_args.end());
    return spawn(ns, std::move(argv), "\"event\":\"ready\"", 5000);
}

result network::run(const std::string& ns, std::vector<std::string> argv, int timeout_s) {
    require_usable();
    std::vector<std::string> full{ip_binary(), "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_capture(full, timeout_s);
}

// Safe to repeat, since both lists are emptied. Each namespace has its own try block, so one
// failure is printed and the rest are still deleted.
void network::teardown() noexcept {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it)
        (*it)->stop();
    processes_.clear();
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
        try {
            // Whatever a test started there by other means goes too; this
            // process itself may have a thread inside and stays.
            const result pids = run_capture({ip_binary(), "netns", "pids", *it}, 10);
            std::istringstream in(pids.out);
            for (pid_t pid; in >> pid;)
                if (pid != ::getpid()) ::kill(pid, SIGKILL);
            const result del = run_capture({ip_binary(), "netns", "del", *it}, 30);
            if (del.status != 0)
                std::fprintf(stderr, "lab: cannot delete namespace %s: %s", it->c_str(), del.err.c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "lab: cleaning up %s: %s\n", it->c_str(), e.what());
        }
    }
    namespaces_.clear();
}

// ---------------------------------------------------------------- enter

network::enter::enter(const std::string& ns) {
    // A namespace belongs to a thread, and /proc/self would give the main thread's. The open
    // descriptor is the way back for the destructor.
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0)
        throw std::runtime_error(std::string("cannot open this thread's namespace: ") + std::strerror(errno));
    const std::string path = "/var/run/netns/" + ns;
    const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        // Saved first, because the close calls may overwrite errno.
        const int e = errno;
        if (target >= 0) ::close(target);
        ::close(home_);
        throw std::runtime_error("cannot enter namespace " + ns + ": " + std::strerror(e));
    }
    ::close(target);
}

// setns acts on the calling thread, so the object must be destroyed on the thread that made it. A
// failure is only printed, as a destructor must not throw, and the thread then stays inside.
network::enter::~enter() {
    if (::setns(home_, CLONE_NEWNET) != 0)
        std::fprintf(stderr, "lab: cannot return from a namespace: %s\n", std::strerror(errno));
    ::close(home_);
}

}  // namespace lab
