// Feeds arbitrary datagrams to the upload client's answer checks, in both
// phases, and arbitrary names to the write request builder. The first two
// bytes choose the block the client is waiting for.
#include <cstring>
#include <string_view>

#include "net/tftp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint16_t block = 1;
    if (size >= 2) {
        block = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
        data += 2;
        size -= 2;
    }
    const std::span<const std::uint8_t> answer(data, size);
    const bool is_ack = size >= 2 && data[0] == 0 && data[1] == TFTP_ACK;

    // Only a 4-byte ACK answers the write request.
    const auto first = classify_wrq_answer(answer);
    if ((first == tftp_answer::accept) != (is_ack && size == 4)) __builtin_trap();
    if (first == tftp_answer::wrong_block) __builtin_trap();

    // In the data phase an ACK of 4 to 1023 bytes counts or uses up an attempt;
    // everything else ends the transfer.
    const auto next = classify_data_answer(answer, block);
    const bool fits = size >= 4 && size < TFTP_RECEIVE_CAPACITY;
    if ((next != tftp_answer::protocol_error) != (is_ack && fits)) __builtin_trap();
    if (next == tftp_answer::accept && (data[2] << 8 | data[3]) != block) __builtin_trap();

    // Whatever the name, the request stays within its limit and reads back.
    std::uint8_t wrq[TFTP_WRQ_LIMIT + 16];
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::size_t n = build_wrq(wrq, name, "octet");
    if (n > TFTP_WRQ_LIMIT) __builtin_trap();
    if (n != 0) {
        if (n != name.size() + 9 || wrq[1] != TFTP_WRQ) __builtin_trap();
        if (std::memcmp(wrq + 2, name.data(), name.size()) != 0 || wrq[2 + name.size()] != 0) __builtin_trap();
    } else if (name.size() <= TFTP_NAME_LIMIT && name.find('\0') == std::string_view::npos) {
        __builtin_trap();
    }
    const std::string_view remote = tftp_remote_name(name);
    if (remote.find_first_of("/\\") != std::string_view::npos) __builtin_trap();
    if (!name.ends_with(remote)) __builtin_trap();
    return 0;
}
