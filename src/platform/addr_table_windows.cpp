#include "platform/addr_table.h"

// winsock2.h before windows.h (through iphlpapi.h), as Windows wants it.
#include <winsock2.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace {

// The interface's name as Windows shows it to users ("Ethernet 2"), in
// UTF-8, cut where a character starts when it does not fit.
void interface_alias(DWORD index, char (&out)[sizeof ipv4_addr_row::ifname]) {
    out[0] = '\0';
    NET_LUID luid{};
    WCHAR alias[IF_MAX_STRING_SIZE + 1] = {};
    if (ConvertInterfaceIndexToLuid(index, &luid) != NO_ERROR ||
        ConvertInterfaceLuidToAlias(&luid, alias, IF_MAX_STRING_SIZE + 1) != NO_ERROR)
        return;
    char utf8[4 * (IF_MAX_STRING_SIZE + 1)] = {};
    if (WideCharToMultiByte(CP_UTF8, 0, alias, -1, utf8, sizeof utf8, nullptr, nullptr) == 0) return;
    std::size_t n = std::strlen(utf8);
    if (n >= sizeof out) {
        n = sizeof out - 1;
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, utf8, n);
    out[n] = '\0';
}

}  // namespace

// The IPv4 address table of IP Helper. Its MIB_IPADDR_PRIMARY flag is the
// primary rule: an address added to an interface that already has one in
// the same subnet is not primary.
int read_ipv4_addr_table(std::vector<ipv4_addr_row>& rows) {
    rows.clear();
    std::vector<unsigned char> buf;
    ULONG size = 0;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between asking its size and reading it.
    for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buf.resize(size > 0 ? size : sizeof(MIB_IPADDRTABLE));
        size = static_cast<ULONG>(buf.size());
        rc = GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(buf.data()), &size, FALSE);
    }
    if (rc != NO_ERROR) {
        errno = rc == ERROR_NOT_ENOUGH_MEMORY ? ENOMEM : EIO;
        return -1;
    }
    const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPADDRROW& r = table->table[i];
        ipv4_addr_row row;
        row.addr = r.dwAddr;
        row.ifindex = r.dwIndex;
        row.type_flags = (r.wType & MIB_IPADDR_PRIMARY) != 0 ? ADDR_ROW_PRIMARY : 0;
        row.prefix = static_cast<std::uint8_t>(std::popcount(static_cast<std::uint32_t>(r.dwMask)));
        interface_alias(r.dwIndex, row.ifname);
        rows.push_back(row);
    }
    return 0;
}
