// Feeds arbitrary option acknowledgements to the upload client's reader. The
// first five bytes choose what the client asked for: block size (2 bytes),
// window (2 bytes) and whether it sent the file's size (lowest bit of the
// fifth). Whatever the packet, a granted value never exceeds what was asked,
// and the options the client would send read back from its write request.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "net/tftp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tftp_option_request asked;
    if (size >= 5) {
        asked.blksize = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
        asked.windowsize = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
        asked.tsize = (data[4] & 1) != 0;
        asked.tsize_value = size;
        data += 5;
        size -= 5;
    }
    const std::span<const std::uint8_t> packet(data, size);

    const auto granted = parse_oack(packet, asked);
    if (granted) {
        if (size < 2 || data[0] != 0 || data[1] != TFTP_OACK) __builtin_trap();
        if (size > 2 && data[size - 1] != 0) __builtin_trap();
        // Left out, an option keeps its plain value; granted, it stays within
        // what was asked and within the protocol's bounds.
        if (asked.blksize == 0 && granted->blksize != 512) __builtin_trap();
        if (asked.blksize != 0 && granted->blksize != 512 &&
            (granted->blksize < TFTP_BLKSIZE_MIN || granted->blksize > asked.blksize))
            __builtin_trap();
        if (asked.windowsize == 0 && granted->windowsize != 1) __builtin_trap();
        if (granted->windowsize < 1 || (asked.windowsize != 0 && granted->windowsize > asked.windowsize))
            __builtin_trap();
        if (!asked.tsize && granted->tsize) __builtin_trap();
    }

    // The same bytes as a first answer or a data-phase answer are classified
    // without reading past them.
    const auto first = classify_options_answer(packet);
    if (first == tftp_first_answer::oack && (size < 2 || data[1] != TFTP_OACK)) __builtin_trap();
    std::uint16_t acked = 0;
    const auto later = classify_window_answer(packet, true, acked);
    if (later == tftp_answer::accept && (size < 4 || data[1] != TFTP_ACK)) __builtin_trap();

    // The write request with these options stays within 512 bytes and carries
    // the plain request's bytes first.
    std::uint8_t wrq[TFTP_WRQ_OPTIONS_LIMIT + 16];
    std::uint8_t plain[TFTP_WRQ_LIMIT];
    const std::string_view name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 400));
    const std::size_t n = build_wrq(wrq, name, "octet", asked);
    const std::size_t p = build_wrq(plain, name, "octet");
    if (n > TFTP_WRQ_OPTIONS_LIMIT || (n == 0) != (p == 0)) __builtin_trap();
    if (n != 0 && (n < p || std::memcmp(wrq, plain, p) != 0)) __builtin_trap();
    if (n != 0 && asked.empty() && n != p) __builtin_trap();
    return 0;
}
