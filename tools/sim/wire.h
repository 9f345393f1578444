// The device side of the Quorvatin command protocol: reading the requests a
// device receives and writing its answers, well-formed or deliberately not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/proto.h"

namespace sim {

// One received request, field by field. Nothing is trusted: `complete` says
// whether the 27 bytes of header and command block were there at all.
struct request_view {
    std::size_t length = 0;
    bool complete = false;
    std::array<std::uint8_t, 8> dst_block{};
    std::array<std::uint8_t, 8> src_block{};
    std::uint16_t dst_type = 0;
    std::uint16_t src_type = 0;
    std::uint16_t magic = 0;
    std::uint8_t flags = 0;
    std::uint32_t cmd_word = 0;
    std::uint16_t command = 0;
    // The set-IP payload, present when the datagram is long enough for it.
    bool has_setip_payload = false;
    setip_settings settings;
};

request_view read_request(std::span<const std::uint8_t> datagram);

// The MAC or the IPv4 address (network order) and port of an address block.
mac_bytes block_mac(const std::array<std::uint8_t, 8>& block);
std::uint32_t block_ip(const std::array<std::uint8_t, 8>& block);
std::uint16_t block_port(const std::array<std::uint8_t, 8>& block);

// What a device is, as far as its answers go.
struct device_identity {
    mac_bytes mac{};
    std::uint32_t ip = 0;  // network order
    std::string name;      // raw bytes, at most 255
    std::string type;
    bool has_name = true;
    bool has_type = true;
};

// How a discovery answer is written. The defaults make an answer that a
// locator accepts; every other setting breaks one rule on purpose.
struct answer_style {
    bool by_ip = false;           // name the device by ADDR_IP instead of ADDR_MAC
    bool wrong_magic = false;     // magic 0xC0DE instead of 0xC001
    bool request_bit = false;     // flags 0x01, as if the answer were a request
    bool wrong_src_port = false;  // ADDR_IP source block naming port 17785
    bool tlv_overrun = false;     // the last attribute claims 40 bytes it does not carry
    std::size_t exact_size = 0;   // when non-zero: padded (or cut) to exactly this many bytes
};

// The discovery answer of one device to a probe whose source block was
// `probe_src`; the answer repeats that block as its destination.
std::vector<std::uint8_t> build_discovery_answer(const std::array<std::uint8_t, 8>& probe_src,
                                                 const device_identity& device, const answer_style& style);

enum class setip_reply {
    confirm,        // the 27 bytes a locator accepts
    silent,         // no answer at all
    wrong_command,  // 27 bytes naming CMD_DISCOVER
    bytes28,        // a confirm with one stray byte after it
    other_port,     // a confirm sent from another UDP port
    oversize,       // a confirm padded to 1100 bytes
};

inline constexpr std::size_t SETIP_OVERSIZE_BYTES = 1100;
inline constexpr std::uint16_t WRONG_PORT = PROTO_PORT + 1;

// The answer to a set-IP request from `to_ip`:`to_port` (network order, host
// order); empty for `silent`.
std::vector<std::uint8_t> build_setip_answer(std::uint32_t to_ip, std::uint16_t to_port, const device_identity& device,
                                             bool by_ip, setip_reply reply);

std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace sim
