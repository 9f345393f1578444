#include "platform/link_table.h"

// winsock2.h before windows.h (through iphlpapi.h), as Windows wants it;
// ws2ipdef.h (through ws2tcpip.h) before iphlpapi.h, or netioapi.h leaves out
// the interface table (MIB_IF_TABLE2, GetIfTable2).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cerrno>

// IP Helper's interface table: every interface with its alias ("Ethernet 2")
// and its operational state, up when it can pass packets.
int read_link_table(std::vector<link_row>& rows) {
    rows.clear();
    MIB_IF_TABLE2* table = nullptr;
    if (GetIfTable2(&table) != NO_ERROR) {
        errno = EIO;
        return -1;
    }
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2& r = table->Table[i];
        // Filter drivers and other layers below an adapter repeat it in the
        // table; only the adapter itself is one a user knows.
        if (!r.InterfaceAndOperStatusFlags.HardwareInterface && r.Type != IF_TYPE_SOFTWARE_LOOPBACK &&
            r.InterfaceAndOperStatusFlags.FilterInterface)
            continue;
        link_row row;
        char utf8[4 * (IF_MAX_STRING_SIZE + 1)] = {};
        if (WideCharToMultiByte(CP_UTF8, 0, r.Alias, -1, utf8, sizeof utf8, nullptr, nullptr) != 0) row.name = utf8;
        row.ifindex = r.InterfaceIndex;
        row.up = r.OperStatus == IfOperStatusUp;
        rows.push_back(std::move(row));
    }
    FreeMibTable(table);
    return 0;
}
