// An IPv4 address where host and network byte order meet. Workers, records
// and packets hold addresses in network order; dialogs and sorting think in
// host order (first octet in the highest byte). The type says which one a
// number is, so a conversion is written once, here.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>

class ipv4 {
public:
    constexpr ipv4() = default;
    static constexpr ipv4 from_net(std::uint32_t net_order) { return ipv4(net_order); }
    static constexpr ipv4 from_host(std::uint32_t host_order) { return ipv4(swap_if_little(host_order)); }
    static constexpr ipv4 from_octets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        return from_host((std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d);
    }

    constexpr std::uint32_t net() const { return net_; }
    constexpr std::uint32_t host() const { return swap_if_little(net_); }
    constexpr std::uint8_t octet(int i) const { return static_cast<std::uint8_t>(host() >> (24 - 8 * i)); }

    constexpr bool is_zero() const { return net_ == 0; }

    constexpr bool operator==(const ipv4&) const = default;
    // Addresses order as a user reads them: by first octet, then second...
    constexpr std::strong_ordering operator<=>(const ipv4& o) const { return host() <=> o.host(); }

private:
    constexpr explicit ipv4(std::uint32_t net_order) : net_(net_order) {}
    static constexpr std::uint32_t swap_if_little(std::uint32_t v) {
        if constexpr (std::endian::native == std::endian::big) return v;
        return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
    }
    std::uint32_t net_ = 0;  // network order, as the socket library holds it
};

// The mask of a network of `prefix` bits, host order: none below 1 bit,
// every bit from 32 on.
constexpr std::uint32_t prefix_mask(int prefix) {
    return prefix <= 0 ? 0u : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1u);
}

static_assert(prefix_mask(0) == 0 && prefix_mask(24) == 0xFFFFFF00u && prefix_mask(32) == 0xFFFFFFFFu);
static_assert(ipv4::from_octets(10, 0, 0, 1).octet(0) == 10 && ipv4::from_octets(10, 0, 0, 1).octet(3) == 1);
static_assert(ipv4::from_octets(10, 0, 0, 2) > ipv4::from_octets(9, 255, 255, 255));
