// Limited broadcasts (255.255.255.255) that reach every local IPv4 network.
//
// Such a datagram, sent from a socket bound to 0.0.0.0, leaves only through
// one interface: on Linux the default route's, and none at all ("Network is
// unreachable") when there is no default route. The requests that name a
// device by MAC are meant for every network the scanner probes, so they are
// sent once out of each of those interfaces (socket_send_out_of).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/addr_table.h"

// The rule for a local address that takes part in scans and broadcasts: not
// 0.0.0.0, not 127.0.0.1, and a primary address of its interface.
bool is_usable_local_address(const ipv4_addr_row& row);

// The usable rows of `table`, in table order, keeping only the first of each
// interface: a broadcast goes out once per link, however many primary
// addresses (different subnets) the link carries.
std::vector<ipv4_addr_row> broadcast_interfaces(const std::vector<ipv4_addr_row>& table);

// Sends `len` bytes as one datagram to 255.255.255.255:`port` (host order)
// out of every interface of broadcast_interfaces(table), each from that
// interface's address. `sock` must have broadcasting enabled. Returns 0 when
// the datagram went out on at least one interface, -1 when on none (no usable
// interface included). A length of 0 or less sends nothing and returns 0.
int udp_broadcast_each_interface(int sock, std::uint16_t port, const void* data, int len,
                                 const std::vector<ipv4_addr_row>& table);

// The same over this network namespace's own address table; -1 when it
// cannot be read.
int udp_broadcast_each_interface(int sock, std::uint16_t port, const void* data, int len);
