// How everything above the registry reads a found device. The registry's
// record is packed to the answer's layout, so a reference to one of its
// numbers would be misaligned; the view hands out copies only: addresses as
// ipv4, the MAC as six bytes, name and type as text.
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
    explicit device_key(const device_info& d) {
        std::uint64_t k = 0;
        for (int i = 0; i < 6; ++i) k = k << 8 | d.mac[i];
        // Bit 48 keeps an address away from every MAC.
        if (k == 0) k = std::uint64_t{1} << 48 | std::uint32_t{d.device_ip};
        value_ = k;
    }

    bool by_mac() const { return (value_ >> 48) == 0; }
    // The MAC in the low 48 bits; or bit 48 and the address in network order.
    constexpr std::uint64_t value() const { return value_; }

    // Devices with a MAC in MAC order, then those without one.
    constexpr auto operator<=>(const device_key&) const = default;

private:
    std::uint64_t value_ = 0;
};

template <>
struct std::hash<device_key> {
    std::size_t operator()(const device_key& k) const noexcept { return std::hash<std::uint64_t>{}(k.value()); }
};

// Valid as long as the record it reads.
class device_view {
public:
    explicit device_view(const device_info& d) : d_(&d) {}

    // The local interface that heard the answer.
    ipv4 iface() const { return ipv4::from_net(std::uint32_t{d_->iface_ip}); }
    // The address the answer came from.
    ipv4 ip() const { return ipv4::from_net(std::uint32_t{d_->device_ip}); }
    mac_bytes mac() const {
        mac_bytes m{};
        std::memcpy(m.data(), d_->mac, m.size());
        return m;
    }
    bool has_mac() const { return mac() != mac_bytes{}; }
    // The bytes as sent, up to the first NUL and never past the field.
    std::string name() const { return field(d_->name); }
    std::string type() const { return field(d_->type); }
    device_key key() const { return device_key(*d_); }

private:
    static std::string field(const char (&f)[256]) { return std::string(f, ::strnlen(f, sizeof f)); }
    const device_info* d_;
};
