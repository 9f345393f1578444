#include "platform/port_owner.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Socket inodes bound to `port` in one of /proc/net/udp{,6}: the second
// column is "address:PORT" in hexadecimal, the tenth the inode.
void inodes_of(const char* table, std::uint16_t port, std::set<std::string, std::less<>>& out) {
    std::ifstream in(table);
    std::string line;
    if (!std::getline(in, line)) return;  // headings
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
    while (std::getline(in, line)) {
        std::istringstream cols(line);
        std::string col[10];
        int n = 0;
        while (n < 10 && cols >> col[n]) ++n;
        if (n == 10 && col[1].size() > 5 && col[1].compare(col[1].size() - 5, 5, want) == 0) out.insert(col[9]);
    }
}

}  // namespace

std::string udp_port_owner(std::uint16_t port) {
    std::set<std::string, std::less<>> inodes;
    inodes_of("/proc/net/udp", port, inodes);
    inodes_of("/proc/net/udp6", port, inodes);
    if (inodes.empty()) return {};
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fd_ec;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            const std::string target = fs::read_symlink(fd.path(), link_ec).string();
            constexpr std::string_view head = "socket:[";
            const std::string_view t(target);
            if (link_ec || !t.starts_with(head) || !t.ends_with(']')) continue;
            if (inodes.count(std::string(t.substr(head.size(), t.size() - head.size() - 1))) == 0) continue;
            std::ifstream comm(proc.path() / "comm");
            std::string name;
            if (!std::getline(comm, name) || name.empty()) name = "?";
            std::ostringstream owner;
            owner << name << " (pid " << pid << ')';
            return owner.str();
        }
    }
    return {};
}
