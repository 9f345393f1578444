// A found device as everything above the scanner reads it: a plain value
// made once from the scanner's packed record, with the addresses as ipv4,
// the MAC as six bytes and name and type as text.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "net/ipv4.h"
#include "net/proto.h"

// A device across scans and answers: its MAC, or, for a device that answered
// without one, its address. Two devices without a MAC never share a key
// unless they share an address, so that they do not hide each other.
class device_key {
public:
    constexpr device_key() = default;
    device_key(const mac_bytes& mac, ipv4 ip) {
        std::uint64_t k = 0;
        for (const std::uint8_t b : mac) k = k << 8 | b;
        // Bit 48 keeps an address away from every MAC.
        if (k == 0) k = std::uint64_t{1} << 48 | ip.net();
        value_ = k;
    }
    explicit device_key(const device_info& d) : device_key(mac_of(d), ipv4::from_net(std::uint32_t{d.device_ip})) {}

    bool by_mac() const { return (value_ >> 48) == 0; }
    // The MAC in the low 48 bits; or bit 48 and the address in network order.
    constexpr std::uint64_t value() const { return value_; }

    // Devices with a MAC in MAC order, then those without one.
    constexpr auto operator<=>(const device_key&) const = default;

private:
    static mac_bytes mac_of(const device_info& d) {
        mac_bytes m{};
        std::memcpy(m.data(), d.mac, m.size());
        return m;
    }
    std::uint64_t value_ = 0;
};

template <>
struct std::hash<device_key> {
    std::size_t operator()(const device_key& k) const noexcept { return std::hash<std::uint64_t>{}(k.value()); }
};

struct device {
    ipv4 iface;       // the local interface that heard the answer
    ipv4 ip;          // the address the answer came from
    mac_bytes mac{};  // all zero when the answer named none
    std::string name;  // the bytes as sent, up to the first NUL and never past the field
    std::string type;

    // The record's fields read once; the packed record itself is not kept.
    static device from(const device_info& d) {
        device v;
        v.iface = ipv4::from_net(std::uint32_t{d.iface_ip});
        v.ip = ipv4::from_net(std::uint32_t{d.device_ip});
        std::memcpy(v.mac.data(), d.mac, v.mac.size());
        v.name = field(d.name);
        v.type = field(d.type);
        return v;
    }

    bool has_mac() const { return mac != mac_bytes{}; }
    device_key key() const { return device_key(mac, ip); }
    bool operator==(const device&) const = default;

private:
    static std::string field(const char (&f)[256]) { return std::string(f, ::strnlen(f, sizeof f)); }
};
