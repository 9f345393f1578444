// The UDP helpers every exchange with a device goes through.
//
// Addresses are IPv4 in network order (0 = any); `udp_open` takes its port in
// host order, while the peer records of send and receive hold both address and
// port in network order, as the socket layer does. Time is counted in whole
// seconds of the calendar clock.
#pragma once

#include <cstdint>

#include "platform/socket.h"  // udp_peer

// A new UDP socket bound to `local_addr`:`local_port`, no options set; -1 on failure.
int udp_open(std::uint32_t local_addr, std::uint16_t local_port);

// Sends all `len` bytes as one datagram; 0 when they went out, -1 on failure.
// A length of 0 or less sends nothing and returns 0.
int udp_send(int sock, const udp_peer& to, const void* data, int len);

// How a wait for a datagram ended.
enum class udp_wait { datagram, timed_out, failed };

// Waits up to `timeout` seconds for one datagram from the wanted sender
// (`peer` on entry; 0 fields match anything). Others are dropped and use up
// the same time budget, whatever their size. Returns `datagram` with it in
// `buf`, its length in `len` and its sender in `peer`; `timed_out` when time
// is up; `failed` on failure, which includes a datagram from the wanted
// sender longer than the capacity `len` (it is consumed).
udp_wait udp_recv(int sock, udp_peer& peer, void* buf, int& len, int timeout);

int udp_close(int sock);

// Switches broadcasting on for a socket that broadcasts; 0 or -1.
int udp_enable_broadcast(int sock);
