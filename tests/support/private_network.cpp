#include "private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>


namespace test_support {

namespace {

bool write_file(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// True when this program was only asked to list its tests, which touches no
// network: the build does that to find them.
bool only_listing() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0'))
        if (arg == "--gtest_list_tests" || arg == "-functions" || arg == "-datatags") return true;
    return false;
}

std::string& start_namespace() {
    static std::string name;
    return name;
}

}  // namespace

const std::string& namespace_at_start() { return start_namespace(); }

std::string loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    int rc = ::ioctl(fd, SIOCGIFFLAGS, &req);
    if (rc == 0) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        rc = ::ioctl(fd, SIOCSIFFLAGS, &req);
    }
    const int saved = errno;
    ::close(fd);
    return rc == 0 ? std::string() : std::string("bringing lo up: ") + std::strerror(saved);
}

std::string enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0) {
        const int as_root = errno;
        // Not root: a user namespace grants the right to make a network
        // namespace, and mapping the user to itself keeps files and the
        // tests' own root checks as they were.
        const auto uid = ::getuid();
        const auto gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("unshare(CLONE_NEWNET): ") + std::strerror(as_root) +
                   "; with a user namespace: " + std::strerror(errno);
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return "could not map the user into the new user namespace";
    }
    return loopback_up();
}

}  // namespace test_support

namespace {

// Before main, while the program has one thread: unshare(CLONE_NEWNET) moves
// only the calling thread, and every later thread inherits from it.
__attribute__((constructor)) void enter_before_main() {
    if (test_support::only_listing()) return;
    char buf[256] = {};
    if (::readlink("/proc/self/ns/net", buf, sizeof buf - 1) > 0) test_support::start_namespace() = buf;
    const std::string problem = test_support::enter_private_network();
    if (problem.empty()) return;
    std::fprintf(stderr,
                 "This test program runs only in a network namespace of its own, and none could be made: %s\n",
                 problem.c_str());
    std::fflush(stderr);
    ::_exit(test_support::in_ci() ? 1 : 77);
}

// What a test runs keeps its remembered devices (pelodrix-cli scan's memory
// of each site) in a folder of this program's own, removed at its end, never
// in the data folder of whoever runs the tests.
struct private_data_home {
    std::string dir;
    pid_t owner = 0;
    private_data_home() {
        if (test_support::only_listing()) return;
        char name[] = "/tmp/pelodrix-test-data-XXXXXX";
        if (::mkdtemp(name) == nullptr) return;
        dir = name;
        owner = ::getpid();
        ::setenv("XDG_DATA_HOME", name, 1);
    }
    ~private_data_home() {
        // A forked child that exits runs this too: only the program removes it.
        if (dir.empty() || ::getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    private_data_home(const private_data_home&) = delete;
    private_data_home& operator=(const private_data_home&) = delete;
};
const private_data_home data_home;

}  // namespace
