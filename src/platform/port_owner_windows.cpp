#include "platform/port_owner.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <vector>

namespace {

// The owner of `port` (network order) in the UDP table of one family, 0 when
// none is listed.
DWORD owner_in(ULONG family, std::uint16_t port) {
    std::vector<unsigned char> buf;
    DWORD size = 0;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buf.resize(size > 0 ? size : 1024);
        size = static_cast<DWORD>(buf.size());
        rc = GetExtendedUdpTable(buf.data(), &size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
    }
    if (rc != NO_ERROR) return 0;
    if (family == AF_INET) {
        const auto* t = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID*>(buf.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i)
            if (static_cast<std::uint16_t>(t->table[i].dwLocalPort) == port) return t->table[i].dwOwningPid;
    } else {
        const auto* t = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID*>(buf.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i)
            if (static_cast<std::uint16_t>(t->table[i].dwLocalPort) == port) return t->table[i].dwOwningPid;
    }
    return 0;
}

}  // namespace

std::string udp_port_owner(std::uint16_t port) {
    const auto net_port = static_cast<std::uint16_t>((port >> 8) | (port << 8));
    DWORD pid = owner_in(AF_INET, net_port);
    if (pid == 0) pid = owner_in(AF_INET6, net_port);
    if (pid == 0) return {};
    std::string name = "a program";
    if (HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        // Wide, and then UTF-8 as all our texts: the ANSI code page cannot
        // hold every program's name.
        wchar_t path[MAX_PATH] = {};
        DWORD len = MAX_PATH;
        if (QueryFullProcessImageNameW(p, 0, path, &len) != 0) {
            std::wstring full(path, len);
            const auto slash = full.find_last_of(L"\\/");
            const std::wstring file = slash == std::wstring::npos ? full : full.substr(slash + 1);
            char utf8[4 * MAX_PATH] = {};
            if (WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr) != 0)
                name = utf8;
        }
        CloseHandle(p);
    }
    return name + " (pid " + std::to_string(pid) + ")";
}
