/*
 * Carries local addresses alongside UDP payloads by means of IP_PKTINFO control messages.
 * Receiving turns one into the address and interface a datagram arrived at, and sending builds one
 * that sets the source. Addresses stay in network order throughout, while ports are in host order
 * outside the socket structures.
 */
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
        // Rebuilt on each retry, because recvmsg overwrites the lengths in it.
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
        // An empty datagram is a result with len 0, not nullopt; one longer than `buf` is cut to
        // fit.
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

void outgoing_datagram::prepare(msghdr& m, std::uint32_t from_ip, std::uint32_t to_ip, std::uint16_t to_port,
                                std::span<const std::uint8_t> bytes) {
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = to_ip;
    to.sin_port = htons(to_port);
    // sendmsg only reads the bytes.
    iov.iov_base = const_cast<std::uint8_t*>(bytes.data());
    // `bytes` is not copied, so the caller's buffer must also last until the send.
    iov.iov_len = bytes.size();
    m = msghdr{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // ipi_spec_dst picks the source address of a socket bound to 0.0.0.0.
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts in the buffer size.
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = from_ip;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
}

long send_datagram(int sock, std::uint32_t from_ip, std::uint32_t to_ip, std::uint16_t to_port,
                   std::span<const std::uint8_t> bytes) {
    outgoing_datagram d;
    msghdr m{};
    d.prepare(m, from_ip, to_ip, to_port, bytes);
    return ::sendmsg(sock, &m, 0);
}
