// Reading one datagram together with the local address it was sent to, which
// a socket bound to the wildcard learns only through IP_PKTINFO: a simulated
// device answers for the address it was asked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <netinet/in.h>
#include <sys/socket.h>

struct received_datagram {
    std::size_t len = 0;
    std::uint32_t from_ip = 0;  // network order
    std::uint16_t from_port = 0;
    std::uint32_t to_ip = 0;  // network order; 0 when the system did not say
    unsigned ifindex = 0;
};

// The next datagram queued on `sock` (with IP_PKTINFO on), into `buf`, without
// waiting; nothing when none is queued or the read failed.
std::optional<received_datagram> receive_datagram(int sock, std::span<std::uint8_t> buf);

// One datagram ready for sendmsg or sendmmsg, sent from `from_ip` whatever
// address the socket is bound to (IP_PKTINFO): each device answers from its
// own address. The pieces must stay where they are until the call returns,
// so they live together.
struct outgoing_datagram {
    sockaddr_in to{};
    iovec iov{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};

    void prepare(msghdr& m, std::uint32_t from_ip, std::uint32_t to_ip, std::uint16_t to_port,
                 std::span<const std::uint8_t> bytes);
};

// Sends `bytes` on `sock` from `from_ip` to `to_ip`:`to_port`; what sendmsg returns.
long send_datagram(int sock, std::uint32_t from_ip, std::uint32_t to_ip, std::uint16_t to_port,
                   std::span<const std::uint8_t> bytes);
