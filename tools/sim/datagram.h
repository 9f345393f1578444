// Reading one datagram together with the local address it was sent to, which
// a socket bound to the wildcard learns only through IP_PKTINFO: a simulated
// device answers for the address it was asked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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
