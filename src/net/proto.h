// The Quorvatin device command protocol: constants, the packets this program
// sends, and the checks it applies to the answers it reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::uint16_t PROTO_PORT = 17784;
inline constexpr std::uint16_t PROTO_MAGIC = 0xC001;
inline constexpr std::uint8_t PROTO_FLAG_REQUEST = 0x01;
inline constexpr std::uint32_t PROTO_CMD_WORD = 0x00010001;
inline constexpr std::uint16_t PROTO_FIXED_WORD = 1;  // travels little-endian: 01 00

inline constexpr std::size_t PROTO_HEADER_SIZE = 20;
inline constexpr std::size_t PROTO_CMD_SIZE = 7;
inline constexpr std::size_t PROTO_PAYLOAD_OFFSET = PROTO_HEADER_SIZE + PROTO_CMD_SIZE;  // 27
// The largest discovery answer worth reading: header, command block, and a
// name and a type attribute of 255 bytes each. Anything longer cannot be an
// answer this program uses, and is dropped.
inline constexpr std::size_t DISCOVERY_BUF_SIZE = PROTO_PAYLOAD_OFFSET + 2 * (2 + 255);     // 541
inline constexpr std::size_t PROBE_SIZE = PROTO_PAYLOAD_OFFSET;                          // 27
inline constexpr std::size_t REBOOT_REQUEST_SIZE = PROTO_PAYLOAD_OFFSET;                 // 27
inline constexpr std::size_t SETIP_PAYLOAD_SIZE = 13;
inline constexpr std::size_t SETIP_REQUEST_SIZE = PROTO_PAYLOAD_OFFSET + SETIP_PAYLOAD_SIZE;  // 40
inline constexpr std::size_t SETIP_ANSWER_SIZE = PROTO_PAYLOAD_OFFSET;                         // 27

enum addr_type : std::uint16_t {
    ADDR_MAC = 0x0001,
    ADDR_IP = 0x0002,
    ADDR_BROADCAST = 0x0100,
};

enum proto_command : std::uint16_t {
    CMD_DISCOVER = 1,
    CMD_SET_IP = 3,
    CMD_REBOOT = 4,
};

enum tlv_type : std::uint8_t {
    TLV_NAME = 2,
    TLV_TYPE = 3,
};

using mac_bytes = std::array<std::uint8_t, 6>;

// One address block: a MAC, or an IPv4 address (network order) with a port (host order).
struct proto_addr {
    addr_type type = ADDR_IP;
    mac_bytes mac{};
    std::uint32_t ip = 0;
    std::uint16_t port = 0;

    static proto_addr by_mac(const mac_bytes& m) { return {ADDR_MAC, m, 0, 0}; }
    static proto_addr by_ip(std::uint32_t net_ip, std::uint16_t port = PROTO_PORT) {
        return {ADDR_IP, {}, net_ip, port};
    }
    static proto_addr broadcast() { return {ADDR_BROADCAST, {}, 0, PROTO_PORT}; }
};

// One discovered device. This block crosses threads as raw bytes (526 of
// them, checked by the receiver), so its layout is fixed to the byte.
#pragma pack(push, 1)
struct device_info {
    std::uint32_t iface_ip;   // local interface that heard the answer, network order
    std::uint32_t device_ip;  // sender of the answer, network order
    std::uint8_t mac[6];      // all zero when the answer named no MAC
    char name[256];           // NUL-terminated, at most 255 bytes as sent
    char type[256];
};
#pragma pack(pop)
static_assert(sizeof(device_info) == 526);
static_assert(offsetof(device_info, iface_ip) == 0 && offsetof(device_info, device_ip) == 4);
static_assert(offsetof(device_info, mac) == 8 && offsetof(device_info, name) == 14);
static_assert(offsetof(device_info, type) == 270);

struct setip_settings {
    std::uint32_t new_ip = 0;   // network order
    std::uint32_t subnet = 0;   // network order
    std::uint32_t gateway = 0;  // network order
    int use_dhcp = 0;           // only the low byte travels
};

// Builds a request: header, command block, then `payload`. Returns the length.
std::size_t build_request(std::span<std::uint8_t> out, const proto_addr& dst, const proto_addr& src,
                          proto_command command, std::span<const std::uint8_t> payload = {});

// The discovery probe that goes out on the interface with address `iface_ip`.
std::array<std::uint8_t, PROBE_SIZE> build_discovery_probe(std::uint32_t iface_ip);

std::array<std::uint8_t, REBOOT_REQUEST_SIZE> build_reboot_request(const proto_addr& dst, std::uint32_t local_ip);

std::array<std::uint8_t, SETIP_REQUEST_SIZE> build_setip_request(const proto_addr& dst, std::uint32_t local_ip,
                                                                 const setip_settings& settings);
// The payload of a set-IP request: new address, mask, gateway, DHCP.
std::array<std::uint8_t, SETIP_PAYLOAD_SIZE> setip_payload(const setip_settings& settings);

// Runs the ten checks of a discovery answer heard on the interface `iface_ip`
// from `sender_ip` (both network order). On success fills `out` from zero and
// returns true; on failure `out` is unspecified.
bool decode_discovery_answer(std::span<const std::uint8_t> datagram, std::uint32_t sender_ip,
                             std::uint32_t iface_ip, device_info& out);

// True for an acceptable answer to a request with `command`: the 27 bytes of
// a header and a command block that is no request and names `command`.
bool is_command_answer(std::span<const std::uint8_t> datagram, proto_command command);
// True for an acceptable answer to a set-IP request.
bool is_setip_answer(std::span<const std::uint8_t> datagram);
