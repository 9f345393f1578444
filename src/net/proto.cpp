/*
 * Turns typed requests into the protocol's byte layout and checks the datagrams that come back.
 * Requests share one path: build_request writes two address blocks, two header words, the command
 * block and any payload, while the fixed-size builders supply a zeroed array of matching length.
 * Reading goes the other way, field by field in wire order, so the writer and both readers must
 * change together. Nothing is kept between calls.
 */
#include "net/proto.h"

#include <cstring>

#include "net/bytes.h"

namespace {

void put_addr(byte_writer& w, const proto_addr& a) {
    w.u16be(a.type);
    // Both forms fill 8 bytes (2 + 6, or 2 + 4 + 2), so the command block starts at 2 * 8 + 4 = 20
    // for either. A broadcast address takes the second form, with IP 0 and the protocol's port.
    if (a.type == ADDR_MAC)
        w.raw(a.mac.data(), a.mac.size());
    else
        w.in_addr(a.ip).u16be(a.port);
}

}  // namespace

std::size_t build_request(std::span<std::uint8_t> out, const proto_addr& dst, const proto_addr& src,
                          proto_command command, std::span<const std::uint8_t> payload) {
    byte_writer w(out);
    put_addr(w, dst);
    put_addr(w, src);
    w.u16le(PROTO_FIXED_WORD).u16be(PROTO_MAGIC);
    w.u8(PROTO_FLAG_REQUEST).u32be(PROTO_CMD_WORD).u16be(command);
    w.raw(payload.data(), payload.size());
    // A length of 0 tells the caller that the writer reported failure, whatever `out` holds by
    // then.
    return w.ok() ? w.size() : 0;
}

std::array<std::uint8_t, PROBE_SIZE> build_discovery_probe(std::uint32_t iface_ip) {
    std::array<std::uint8_t, PROBE_SIZE> p{};
    build_request(p, proto_addr::broadcast(), proto_addr::by_ip(iface_ip), CMD_DISCOVER);
    return p;
}

std::array<std::uint8_t, REBOOT_REQUEST_SIZE> build_reboot_request(const proto_addr& dst, std::uint32_t local_ip) {
    std::array<std::uint8_t, REBOOT_REQUEST_SIZE> p{};
    build_request(p, dst, proto_addr::by_ip(local_ip), CMD_REBOOT);
    return p;
}

std::array<std::uint8_t, SETIP_PAYLOAD_SIZE> setip_payload(const setip_settings& s) {
    std::array<std::uint8_t, SETIP_PAYLOAD_SIZE> payload{};
    byte_writer(payload).in_addr(s.new_ip).in_addr(s.subnet).in_addr(s.gateway).u8(
        static_cast<std::uint8_t>(s.use_dhcp & 0xFF));
    return payload;
}

std::array<std::uint8_t, SETIP_REQUEST_SIZE> build_setip_request(const proto_addr& dst, std::uint32_t local_ip,
                                                                 const setip_settings& s) {
    std::array<std::uint8_t, SETIP_REQUEST_SIZE> p{};
    // The 13 payload bytes follow the 27 fixed ones and fill the 40-byte array exactly, so the
    // returned length is not needed.
    build_request(p, dst, proto_addr::by_ip(local_ip), CMD_SET_IP, setip_payload(s));
    return p;
}

bool decode_discovery_answer(std::span<const std::uint8_t> d, std::uint32_t sender_ip, std::uint32_t iface_ip,
                             device_info& out) {
    if (sender_ip == iface_ip) return false;             // 1: our own probe heard back
    // Exactly 27 bytes is refused too: an answer must carry something after its command block.
    if (d.size() <= PROTO_PAYLOAD_OFFSET) return false;  // 2
    byte_reader r(d);
    std::uint16_t dst_type = 0, dst_port = 0, src_type = 0, fixed = 0, magic = 0, command = 0;
    std::uint32_t dst_ip = 0, src_ip = 0, cmd_word = 0;
    std::uint8_t src_bytes[6] = {}, flags = 0;
    r.u16be(dst_type);
    r.in_addr(dst_ip);
    r.u16be(dst_port);
    r.u16be(src_type);
    r.bytes(src_bytes, sizeof src_bytes);
    r.u16be(fixed);
    r.u16be(magic);
    r.u8(flags);
    r.u32be(cmd_word);
    if (!r.u16be(command)) return false;  // cannot happen after check 2; keeps the reader honest
    if (magic != PROTO_MAGIC) return false;        // 3
    if (dst_type != ADDR_IP) return false;         // 4
    if (dst_port != PROTO_PORT) return false;      // 5
    // The probe named this address as its source, so a genuine answer is addressed back to it.
    if (dst_ip != iface_ip) return false;          // 6
    if ((flags & PROTO_FLAG_REQUEST) != 0) return false;  // 7
    if (cmd_word != PROTO_CMD_WORD) return false;  // 8
    if (command != CMD_DISCOVER) return false;     // 9
    if (src_type == ADDR_IP) {                     // 10
        // Copied without swapping, the address stays in network order like `sender_ip`; the port
        // is assembled by hand, 0x45 0x78 giving 17784.
        std::memcpy(&src_ip, src_bytes, 4);
        const auto src_port = static_cast<std::uint16_t>(src_bytes[4] << 8 | src_bytes[5]);
        if (src_ip != sender_ip || src_port != PROTO_PORT) return false;
    }

    // Clearing waits until the checks have passed, and leaves the name, type or MAC empty when the
    // answer brings none.
    std::memset(&out, 0, sizeof out);
    out.iface_ip = iface_ip;
    out.device_ip = sender_ip;
    if (src_type == ADDR_MAC) std::memcpy(out.mac, src_bytes, sizeof out.mac);

    // Attributes: type, length, value. A value that runs past the end of the
    // datagram ends the walk; what was read before it stays.
    while (r.remaining() > 2) {
        std::uint8_t type = 0, len = 0;
        r.u8(type);
        r.u8(len);
        // Unknown types give null and are skipped by length. A repeated attribute overwrites the
        // earlier text.
        char* text = type == TLV_NAME ? out.name : type == TLV_TYPE ? out.type : nullptr;
        if (len > r.remaining()) break;
        if (text != nullptr) {
            r.bytes(text, len);
            // `len` is at most 255, so the terminator still fits the 256-byte field.
            text[len] = '\0';
        } else {
            r.skip(len);
        }
    }
    return true;
}

bool is_setip_answer(std::span<const std::uint8_t> d) { return is_command_answer(d, CMD_SET_IP); }

bool is_command_answer(std::span<const std::uint8_t> d, proto_command expected) {
    // The exact size leaves 7 bytes after the header, just what the three reads below consume.
    if (d.size() != PROTO_PAYLOAD_OFFSET) return false;
    byte_reader r(d.subspan(PROTO_HEADER_SIZE));
    std::uint8_t flags = 0;
    std::uint32_t cmd_word = 0;
    std::uint16_t command = 0;
    r.u8(flags);
    r.u32be(cmd_word);
    r.u16be(command);
    return (flags & PROTO_FLAG_REQUEST) == 0 && cmd_word == PROTO_CMD_WORD && command == expected;
}
