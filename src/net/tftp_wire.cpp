#include "net/tftp_wire.h"

#include <algorithm>

#include "net/bytes.h"

std::string_view tftp_remote_name(std::string_view path) {
    // Paths typed on Windows use '\', ours use '/': either ends the directory part.
    const auto cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::size_t build_wrq(std::span<std::uint8_t> out, std::string_view name, std::string_view mode) {
    if (name.size() + mode.size() + 4 > TFTP_WRQ_LIMIT) return 0;
    // The name travels as a NUL-terminated string (RFC 1350); a NUL inside it
    // would cut it short on the server.
    if (name.find('\0') != std::string_view::npos || mode.find('\0') != std::string_view::npos) return 0;
    byte_writer w(out);
    w.u16be(TFTP_WRQ).raw(name.data(), name.size()).u8(0).raw(mode.data(), mode.size()).u8(0);
    return w.ok() ? w.size() : 0;
}

std::size_t build_data(std::span<std::uint8_t> out, std::uint16_t block, const void* data, std::size_t len) {
    const std::size_t n = std::min<std::size_t>(len, TFTP_DATA_LIMIT - TFTP_DATA_HEADER);
    byte_writer w(out);
    w.u16be(TFTP_DATA).u16be(block).raw(data, n);
    return w.ok() ? w.size() : 0;
}

tftp_answer classify_wrq_answer(std::span<const std::uint8_t> answer) {
    byte_reader r(answer);
    std::uint16_t opcode = 0;
    if (answer.size() != 4 || !r.u16be(opcode) || opcode != TFTP_ACK) return tftp_answer::protocol_error;
    return tftp_answer::accept;
}

tftp_answer classify_data_answer(std::span<const std::uint8_t> answer, std::uint16_t block) {
    if (answer.size() < 4 || answer.size() >= TFTP_RECEIVE_CAPACITY) return tftp_answer::protocol_error;
    byte_reader r(answer);
    std::uint16_t opcode = 0;
    std::uint16_t acked = 0;
    if (!r.u16be(opcode) || !r.u16be(acked) || opcode != TFTP_ACK) return tftp_answer::protocol_error;
    // Bytes past the block number are ignored: some servers pad their ACKs.
    return acked == block ? tftp_answer::accept : tftp_answer::wrong_block;
}

int send_wrq(int sock, const udp_peer& to, std::string_view name, std::string_view mode) {
    std::uint8_t packet[TFTP_WRQ_LIMIT];
    const std::size_t n = build_wrq(packet, name, mode);
    if (n == 0) return -1;
    return udp_send(sock, to, packet, static_cast<int>(n));
}

int send_data(int sock, const udp_peer& to, const void* data, std::size_t len, std::uint16_t block) {
    std::uint8_t packet[TFTP_DATA_LIMIT];
    const std::size_t n = build_data(packet, block, data, len);
    if (n == 0) return -1;
    return udp_send(sock, to, packet, static_cast<int>(n));
}
