#include "datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

std::optional<received_datagram> receive_datagram(int sock, std::span<std::uint8_t> buf) {
    for (;;) {
        sockaddr_in from{};
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(sock, &m, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;  // EAGAIN: nothing more for now
        }
        received_datagram d;
        d.len = static_cast<std::size_t>(n);
        d.from_ip = from.sin_addr.s_addr;
        d.from_port = ntohs(from.sin_port);
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                d.to_ip = info.ipi_addr.s_addr;
                d.ifindex = static_cast<unsigned>(info.ipi_ifindex);
            }
        }
        return d;
    }
}
