/*
 * Splits a received datagram into the fields of a request_view and writes the bytes of discovery
 * and set-IP answers. Both kinds of answer start from answer_head, which lays down the two address
 * blocks and the command block. A discovery answer then gains attributes, whose lengths and total
 * size may be bent at the end, while a set-IP answer varies only in command or length. No state is
 * kept between calls, and sending is left to the caller.
 */
#include "wire.h"

#include <algorithm>
#include <cstring>

#include "net/bytes.h"

namespace sim {

namespace {

constexpr std::uint16_t WRONG_MAGIC = 0xC0DE;
constexpr std::uint8_t TLV_FILLER = 0xFE;  // a type no locator reads: skipped
constexpr std::size_t OVERRUN_CLAIM = 40;

// Both forms must fill 8 bytes, since the fields after the block sit at fixed offsets. Only the IP
// form has room for the port.
void put_device_block(byte_writer& w, const device_identity& d, bool by_ip, std::uint16_t port) {
    if (by_ip) {
        w.u16be(ADDR_IP).in_addr(d.ip).u16be(port);
    } else {
        w.u16be(ADDR_MAC).raw(d.mac.data(), d.mac.size());
    }
}

// The length byte counts the value alone, so a reader steps 2 + length bytes to the next
// attribute. The value must not exceed 255 bytes.
void put_tlv(std::vector<std::uint8_t>& out, std::uint8_t type, const std::string& value) {
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// Header and command block of an answer.
std::vector<std::uint8_t> answer_head(const std::array<std::uint8_t, 8>& dst_block, const device_identity& d,
                                      bool by_ip, std::uint16_t src_port, std::uint16_t magic, std::uint8_t flags,
                                      std::uint16_t command) {
    std::vector<std::uint8_t> out(PROTO_PAYLOAD_OFFSET);
    byte_writer w(out);
    w.raw(dst_block.data(), dst_block.size());
    put_device_block(w, d, by_ip, src_port);
    w.u16le(PROTO_FIXED_WORD).u16be(magic);
    w.u8(flags).u32be(PROTO_CMD_WORD).u16be(command);
    return out;
}

// Fills up to `size` bytes with attributes of a type nobody reads. One or two
// bytes left over are too few for an attribute and stay zero, which a reader
// ignores as well.
void pad_to(std::vector<std::uint8_t>& out, std::size_t size) {
    // The subtraction is unsigned, so `size` must not be below out.size(). With 300 bytes missing,
    // the first round adds 2 + 255 and the second 2 + 41.
    while (size - out.size() > 2) {
        const std::size_t value = std::min<std::size_t>(255, size - out.size() - 2);
        out.push_back(TLV_FILLER);
        out.push_back(static_cast<std::uint8_t>(value));
        out.insert(out.end(), value, 0);
    }
    out.resize(size, 0);
}

}  // namespace

request_view read_request(std::span<const std::uint8_t> d) {
    request_view v;
    v.length = d.size();
    byte_reader r(d);
    if (!r.bytes(v.dst_block.data(), 8) || !r.bytes(v.src_block.data(), 8)) return v;
    v.dst_type = static_cast<std::uint16_t>(v.dst_block[0] << 8 | v.dst_block[1]);
    v.src_type = static_cast<std::uint16_t>(v.src_block[0] << 8 | v.src_block[1]);
    // The chain stops at the first field that does not fit, leaving later ones at their defaults.
    // The two skipped bytes are the fixed word, which is not checked.
    v.complete = r.skip(2) && r.u16be(v.magic) && r.u8(v.flags) && r.u32be(v.cmd_word) && r.u16be(v.command);
    if (!v.complete) return v;
    std::uint8_t dhcp = 0;
    // Tried whatever the command is, so the caller must look at `command` before using the
    // settings.
    v.has_setip_payload =
        r.in_addr(v.settings.new_ip) && r.in_addr(v.settings.subnet) && r.in_addr(v.settings.gateway) && r.u8(dhcp);
    v.settings.use_dhcp = dhcp;
    return v;
}

mac_bytes block_mac(const std::array<std::uint8_t, 8>& block) {
    mac_bytes m{};
    std::memcpy(m.data(), block.data() + 2, m.size());
    return m;
}

std::uint32_t block_ip(const std::array<std::uint8_t, 8>& block) {
    std::uint32_t ip = 0;
    std::memcpy(&ip, block.data() + 2, 4);
    return ip;
}

// Host order: bytes 0x45 0x78 give 17784. Meaningful only for an ADDR_IP block, as a MAC occupies
// these bytes otherwise.
std::uint16_t block_port(const std::array<std::uint8_t, 8>& block) {
    return static_cast<std::uint16_t>(block[6] << 8 | block[7]);
}

std::vector<std::uint8_t> build_discovery_answer(const std::array<std::uint8_t, 8>& probe_src, const device_identity& d,
                                                 const answer_style& s) {
    // A MAC block carries no port, so a wrong port forces the IP form.
    const bool by_ip = s.by_ip || s.wrong_src_port;
    auto out =
        answer_head(probe_src, d, by_ip, s.wrong_src_port ? WRONG_PORT : PROTO_PORT,
                    s.wrong_magic ? WRONG_MAGIC : PROTO_MAGIC, s.request_bit ? PROTO_FLAG_REQUEST : 0, CMD_DISCOVER);
    if (d.has_name) put_tlv(out, TLV_NAME, d.name);
    if (d.has_type) put_tlv(out, TLV_TYPE, d.type);
    if (s.tlv_overrun) {
        if (!d.has_name && !d.has_type) put_tlv(out, TLV_FILLER, "abc");
        // The length byte of the last attribute sits right after its type
        // byte; make it promise more bytes than the datagram has left.
        std::size_t last = PROTO_PAYLOAD_OFFSET;
        // With a 3-byte name and a 2-byte type, `at` goes 27, 32, 36 and `last` stays at 32.
        for (std::size_t at = PROTO_PAYLOAD_OFFSET; at + 1 < out.size(); at += 2 + out[at + 1])
            last = at;
        const std::size_t had = out[last + 1];
        const std::size_t claimed = std::min<std::size_t>(255, had + OVERRUN_CLAIM);
        out[last + 1] = static_cast<std::uint8_t>(claimed);
        // A value of 255 bytes cannot claim more: cut its tail off instead.
        if (claimed == had) out.resize(out.size() - OVERRUN_CLAIM);
    }
    // Comes last because it sets the final length; a small size cuts into the header too.
    if (s.exact_size != 0) {
        if (s.exact_size < out.size())
            out.resize(s.exact_size);
        else
            pad_to(out, s.exact_size);
    }
    return out;
}

std::vector<std::uint8_t> build_setip_answer(std::uint32_t to_ip, std::uint16_t to_port, const device_identity& d,
                                             bool by_ip, setip_reply reply) {
    if (reply == setip_reply::silent) return {};
    std::array<std::uint8_t, 8> dst{};
    byte_writer(dst).u16be(ADDR_IP).in_addr(to_ip).u16be(to_port);
    const auto command = reply == setip_reply::wrong_command ? CMD_DISCOVER : CMD_SET_IP;
    auto out = answer_head(dst, d, by_ip, PROTO_PORT, PROTO_MAGIC, 0, command);
    // other_port gets the same bytes as confirm; the differing port is up to whoever sends them.
    if (reply == setip_reply::bytes28) out.push_back(0);
    if (reply == setip_reply::oversize) out.resize(SETIP_OVERSIZE_BYTES, 0);
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

}  // namespace sim
