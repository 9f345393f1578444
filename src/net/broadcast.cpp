#include "net/broadcast.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool is_usable_local_address(const ipv4_addr_row& row) {
    return row.addr != 0 && row.addr != htonl(INADDR_LOOPBACK) && (row.type_flags & ADDR_ROW_PRIMARY) != 0;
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

namespace {

// One datagram out of one interface. ipi_ifindex picks the link (and makes the
// kernel route the limited broadcast there), ipi_spec_dst the source address.
bool send_out_of(int sock, const ipv4_addr_row& iface, const sockaddr_in& to, const void* data, int len) {
    iovec iov{const_cast<void*>(data), static_cast<std::size_t>(len)};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(iface.ifindex);
    info.ipi_spec_dst.s_addr = iface.addr;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);

    for (;;) {
        const ssize_t n = ::sendmsg(sock, &msg, 0);
        if (n < 0 && errno == EINTR) continue;
        return n == len;
    }
}

}  // namespace

int udp_broadcast_each_interface(int sock, std::uint16_t port, const void* data, int len,
                                 const std::vector<ipv4_addr_row>& table) {
    if (len <= 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    to.sin_port = htons(port);
    // A link that is down or refuses the datagram does not stop the others.
    int sent = 0;
    int first_errno = 0;
    for (const auto& iface : broadcast_interfaces(table)) {
        if (send_out_of(sock, iface, to, data, len))
            ++sent;
        else if (first_errno == 0)
            first_errno = errno;
    }
    if (sent > 0) return 0;
    errno = first_errno != 0 ? first_errno : ENETUNREACH;
    return -1;
}

int udp_broadcast_each_interface(int sock, std::uint16_t port, const void* data, int len) {
    if (len <= 0) return 0;
    std::vector<ipv4_addr_row> table;
    if (read_ipv4_addr_table(table) != 0) return -1;
    return udp_broadcast_each_interface(sock, port, data, len, table);
}
