/*
 * Picks one usable address row for each interface and sends the same datagram out of each,
 * succeeding when at least one link took it; the overload without a table reads the system's own
 * first.
 */
#include "net/broadcast.h"

#include <algorithm>

#include "platform/socket.h"

bool is_usable_local_address(const ipv4_addr_row& row) {
    return row.addr != 0 && row.addr != IPV4_LOOPBACK && (row.type_flags & ADDR_ROW_PRIMARY) != 0;
}

std::vector<ipv4_addr_row> broadcast_interfaces(const std::vector<ipv4_addr_row>& table) {
    std::vector<ipv4_addr_row> out;
    for (const auto& row : table) {
        if (!is_usable_local_address(row)) continue;
        const bool seen =
            std::any_of(out.begin(), out.end(), [&](const ipv4_addr_row& r) { return r.ifindex == row.ifindex; });
        if (!seen) out.push_back(row);
    }
    return out;
}

int udp_broadcast_each_interface(int sock, std::uint16_t port, const void* data, int len,
                                 const std::vector<ipv4_addr_row>& table) {
    // Tested before the cast to size_t below, which would turn a negative length into a huge one.
    if (len <= 0) return 0;
    const udp_peer to{IPV4_BROADCAST, host_to_net16(port)};
    // A link that is down or refuses the datagram does not stop the others.
    int sent = 0;
    int first_error = 0;
    for (const auto& iface : broadcast_interfaces(table)) {
        if (socket_send_out_of(sock, iface, to, data, static_cast<std::size_t>(len)) == 0)
            ++sent;
        else if (first_error == 0)
            first_error = socket_error();
    }
    if (sent > 0) return 0;
    // Later sends may have changed the socket error, so the first failure's is put back for the
    // caller; with no usable interface nothing was tried, and unreachable is reported.
    set_socket_error(first_error != 0 ? first_error : SOCKET_ERR_UNREACHABLE);
    return -1;
}

int udp_broadcast_each_interface(int sock, std::uint16_t port, const void* data, int len) {
    if (len <= 0) return 0;
    std::vector<ipv4_addr_row> table;
    if (read_ipv4_addr_table(table) != 0) return -1;
    return udp_broadcast_each_interface(sock, port, data, len, table);
}
