/*
 * Builds the packets of a TFTP write straight into the caller's buffer and sorts the server's
 * replies into verdicts. The builders chain their writes through a byte_writer and ask ok() once
 * at the end, so 0 is the one sign of failure. A request with options is first tried as a plain
 * one; its first reply goes to classify_options_answer, and an `oack` verdict still needs
 * parse_oack to check the contents. No state is kept between calls: block numbers, windows and
 * retries are the caller's to track.
 */
#include "net/tftp_wire.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "net/bytes.h"
#include "net/device_text.h"

std::string_view tftp_remote_name(std::string_view path) {
    // Paths typed on Windows use '\', ours use '/': either ends the directory part.
    const auto cut = path.find_last_of("/\\");
    // The result is a view into `path` and lives no longer than that text. "a/b.bin" gives
    // "b.bin"; a path ending in a separator gives an empty name.
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::size_t build_wrq(std::span<std::uint8_t> out, std::string_view name, std::string_view mode) {
    // The 4 is the two-byte opcode plus two NULs. With "octet" a 351-byte name just fits: 351 + 5
    // + 4 = 360.
    if (name.size() + mode.size() + 4 > TFTP_WRQ_LIMIT) return 0;
    // The name travels as a NUL-terminated string (RFC 1350); a NUL inside it
    // would cut it short on the server.
    if (name.find('\0') != std::string_view::npos || mode.find('\0') != std::string_view::npos) return 0;
    byte_writer w(out);
    w.u16be(TFTP_WRQ).raw(name.data(), name.size()).u8(0).raw(mode.data(), mode.size()).u8(0);
    return w.ok() ? w.size() : 0;
}

namespace {

// The decimal text of `v` written as one NUL-terminated string.
void put_number(byte_writer& w, std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and `ec` needs no
    // check.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    w.raw(digits, static_cast<std::size_t>(end - digits)).u8(0);
}

void put_text(byte_writer& w, std::string_view text) { w.raw(text.data(), text.size()).u8(0); }

// A value of digits only, no sign, no blanks, no more than fits 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it cannot use, so "512x" is caught by `end`, and a
    // 20-digit number above 18446744073709551615 by `ec`.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars takes no sign for unsigned, but be plain about what we accept.
    if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return v;
}

}  // namespace

std::size_t build_wrq(std::span<std::uint8_t> out, std::string_view name, std::string_view mode,
                      const tftp_option_request& options) {
    if (options.empty()) return build_wrq(out, name, mode);
    // The name and mode obey the limits of the plain request.
    if (build_wrq(out, name, mode) == 0) return 0;
    // Shrinking the span lets the writer enforce the 512 bytes. At most 360 bytes of plain request
    // are followed by 14 for blksize, 27 for tsize and 17 for windowsize, 418 in all.
    if (out.size() > TFTP_WRQ_OPTIONS_LIMIT) out = out.first(TFTP_WRQ_OPTIONS_LIMIT);
    byte_writer w(out);
    w.u16be(TFTP_WRQ);
    put_text(w, name);
    put_text(w, mode);
    const auto option = [&w](std::string_view option_name, std::uint64_t value) {
        put_text(w, option_name);
        put_number(w, value);
    };
    if (options.blksize != 0) option("blksize", options.blksize);
    // The flag decides, not the value: an empty file is still announced, as tsize 0.
    if (options.tsize) option("tsize", options.tsize_value);
    if (options.windowsize != 0) option("windowsize", options.windowsize);
    return w.ok() ? w.size() : 0;
}

std::optional<tftp_granted> parse_oack(std::span<const std::uint8_t> packet, const tftp_option_request& asked) {
    byte_reader r(packet);
    std::uint16_t opcode = 0;
    if (!r.u16be(opcode) || opcode != TFTP_OACK) return std::nullopt;
    // Every string ends with a NUL, so the packet must as well.
    if (packet.size() > 2 && packet.back() != 0) return std::nullopt;
    // The opcode check above has proved at least two bytes, so the subtraction cannot wrap. An
    // acknowledgement with no pairs gives an empty body and the defaults of tftp_granted.
    const std::string_view body(reinterpret_cast<const char*>(packet.data()) + 2, packet.size() - 2);

    tftp_granted granted;
    bool seen_blksize = false, seen_windowsize = false, seen_tsize = false;
    std::size_t pos = 0;
    // Each round takes one pair. For "blksize", "1024" name_end is 7, value_end 12 and pos becomes
    // 13, the size of the body, which ends the loop.
    while (pos < body.size()) {
        const std::size_t name_end = body.find('\0', pos);
        if (name_end == std::string_view::npos || name_end == pos) return std::nullopt;
        const std::size_t value_end = body.find('\0', name_end + 1);
        if (value_end == std::string_view::npos) return std::nullopt;
        const std::string_view name = body.substr(pos, name_end - pos);
        const auto value = decimal(body.substr(name_end + 1, value_end - name_end - 1));
        pos = value_end + 1;
        if (!value) return std::nullopt;
        if (same_name(name, "blksize")) {
            if (asked.blksize == 0 || seen_blksize) return std::nullopt;
            // Compared in 64 bits before the cast: 65544 cut to 16 bits would pass as 8. The upper
            // bound is itself 16 bits wide, so the cast below loses nothing.
            if (*value < static_cast<std::uint64_t>(TFTP_BLKSIZE_MIN) || *value > asked.blksize) return std::nullopt;
            granted.blksize = static_cast<std::uint16_t>(*value);
            seen_blksize = true;
        } else if (same_name(name, "windowsize")) {
            if (asked.windowsize == 0 || seen_windowsize) return std::nullopt;
            if (*value < static_cast<std::uint64_t>(TFTP_WINDOWSIZE_MIN) || *value > asked.windowsize)
                return std::nullopt;
            granted.windowsize = static_cast<std::uint16_t>(*value);
            seen_windowsize = true;
        } else if (same_name(name, "tsize")) {
            if (!asked.tsize || seen_tsize) return std::nullopt;
            granted.tsize = true;
            granted.tsize_value = *value;
            seen_tsize = true;
        } else {
            // RFC 2347: a server answers only options it was asked for.
            return std::nullopt;
        }
    }
    return granted;
}

std::size_t build_error(std::span<std::uint8_t> out, std::uint16_t code, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return 0;
    byte_writer w(out);
    w.u16be(TFTP_ERROR).u16be(code);
    put_text(w, text);
    return w.ok() ? w.size() : 0;
}

std::size_t put_data_header(std::span<std::uint8_t> out, std::uint16_t block) {
    byte_writer w(out);
    w.u16be(TFTP_DATA).u16be(block);
    return w.ok() ? w.size() : 0;
}

std::size_t build_data(std::span<std::uint8_t> out, std::uint16_t block, const void* data, std::size_t len) {
    // Only the returned length tells that bytes past 512 were left out: len 600 gives 516, so the
    // caller must advance by 512. A len of 0 makes a bare header, which ends a transfer whose size
    // is a multiple of 512.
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

tftp_first_answer classify_options_answer(std::span<const std::uint8_t> answer) {
    byte_reader r(answer);
    std::uint16_t opcode = 0;
    if (!r.u16be(opcode) || answer.size() >= TFTP_RECEIVE_CAPACITY) return tftp_first_answer::protocol_error;
    if (opcode == TFTP_ACK) return answer.size() == 4 ? tftp_first_answer::plain_ack : tftp_first_answer::protocol_error;
    if (opcode == TFTP_OACK) return tftp_first_answer::oack;
    std::uint16_t code = 0;
    if (opcode == TFTP_ERROR && r.u16be(code) && code == TFTP_ERROR_OPTIONS) return tftp_first_answer::options_refused;
    return tftp_first_answer::protocol_error;
}

tftp_answer classify_window_answer(std::span<const std::uint8_t> answer, bool oack_repeats, std::uint16_t& acked) {
    byte_reader r(answer);
    std::uint16_t opcode = 0;
    if (!r.u16be(opcode)) return tftp_answer::protocol_error;
    // Tested before the 4-byte minimum, so a bare two-byte OACK also counts as a repeat.
    if (oack_repeats && opcode == TFTP_OACK && answer.size() < TFTP_RECEIVE_CAPACITY) return tftp_answer::wrong_block;
    if (answer.size() < 4 || answer.size() >= TFTP_RECEIVE_CAPACITY || opcode != TFTP_ACK)
        return tftp_answer::protocol_error;
    // The length check guarantees that this read succeeds. `acked` is written on this path alone,
    // and whether the number lies in the window is left to the caller.
    r.u16be(acked);
    return tftp_answer::accept;
}
