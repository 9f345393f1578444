// The packets of a TFTP write transfer (RFC 1350, with the options of RFC
// 2347, 2348, 2349 and 7440) as the upload client builds and reads them. Pure
// functions over byte spans: no socket, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

enum tftp_opcode : std::uint16_t {
    TFTP_RRQ = 1,
    TFTP_WRQ = 2,
    TFTP_DATA = 3,
    TFTP_ACK = 4,
    TFTP_ERROR = 5,
    TFTP_OACK = 6,
};

// The port a TFTP server listens on for requests (RFC 1350).
inline constexpr std::uint16_t TFTP_DEFAULT_PORT = 69;

// The error code of a server that refuses the options of a request, and the
// one a client sends back for an option acknowledgement it cannot take
// (RFC 2347).
inline constexpr std::uint16_t TFTP_ERROR_OPTIONS = 8;
// "Not defined, see error message" (RFC 1350): the code of a transfer the
// user stopped.
inline constexpr std::uint16_t TFTP_ERROR_UNDEFINED = 0;

inline constexpr std::size_t TFTP_RECEIVE_CAPACITY = 1024;
inline constexpr std::size_t TFTP_WRQ_LIMIT = 360;
// Opcode, the two NULs and "octet" take 9 of the write request's 360 bytes.
inline constexpr std::size_t TFTP_NAME_LIMIT = TFTP_WRQ_LIMIT - 9;
inline constexpr std::size_t TFTP_DATA_HEADER = 4;
inline constexpr std::size_t TFTP_DATA_LIMIT = TFTP_DATA_HEADER + 512;
// A request with options may take up to 512 bytes (RFC 2347); the name keeps
// its limit, and the options asked for here always fit behind it.
inline constexpr std::size_t TFTP_WRQ_OPTIONS_LIMIT = 512;
// Block sizes a client may ask for (RFC 2348) and window sizes (RFC 7440).
inline constexpr int TFTP_BLKSIZE_MIN = 8;
inline constexpr int TFTP_BLKSIZE_MAX = 65464;
inline constexpr int TFTP_WINDOWSIZE_MIN = 1;
inline constexpr int TFTP_WINDOWSIZE_MAX = 65535;

// The options a write request asks for; 0 / false leaves one out.
struct tftp_option_request {
    std::uint16_t blksize = 0;
    std::uint16_t windowsize = 0;
    bool tsize = false;
    std::uint64_t tsize_value = 0;  // the file's size, sent when tsize is set

    bool empty() const { return blksize == 0 && windowsize == 0 && !tsize; }
};

// What the server granted in its option acknowledgement; what it left out
// keeps the value of a transfer without options.
struct tftp_granted {
    std::uint16_t blksize = 512;
    std::uint16_t windowsize = 1;
    bool tsize = false;
    std::uint64_t tsize_value = 0;
    bool operator==(const tftp_granted&) const = default;
};

// The name the server stores the file under: what follows the last '/' or
// '\' of the path, or the whole path when it has neither.
std::string_view tftp_remote_name(std::string_view path);

// The write request for `name` in `mode`; its length, or 0 when it does not
// fit `out` or the 360 bytes a request may take.
std::size_t build_wrq(std::span<std::uint8_t> out, std::string_view name, std::string_view mode);

// The same with `options` appended as name/value pairs (RFC 2347); without
// any option the bytes are those of the plain request. The name must fit the
// plain request's limit; the whole packet may take 512 bytes.
std::size_t build_wrq(std::span<std::uint8_t> out, std::string_view name, std::string_view mode,
                      const tftp_option_request& options);

// Reads an option acknowledgement (opcode 6, then NUL-terminated name and
// value pairs). It is taken only when every option in it was asked for, none
// comes twice, and each value is a decimal number the client can live with:
// a block size from 8 up to the one asked for, a window from 1 up to the one
// asked for, any size. Names are matched without regard to case. Anything
// else gives nullopt, and the client refuses the transfer.
std::optional<tftp_granted> parse_oack(std::span<const std::uint8_t> packet, const tftp_option_request& asked);

// An ERROR packet with `code` and `text`; its length, or 0 when it does not fit.
std::size_t build_error(std::span<std::uint8_t> out, std::uint16_t code, std::string_view text);

// Writes the 4-byte header of a DATA packet; the payload follows it in `out`.
// The header's length, or 0 when `out` is too small.
std::size_t put_data_header(std::span<std::uint8_t> out, std::uint16_t block);

// A DATA packet carrying `block` and the first min(len, 512) bytes of `data`;
// its length, or 0 when `out` is too small.
std::size_t build_data(std::span<std::uint8_t> out, std::uint16_t block, const void* data, std::size_t len);

// How the client takes one answer from the server.
enum class tftp_answer {
    accept,          // the answer the client waits for: go on
    wrong_block,     // an ACK for another block: uses up one of the attempts
    protocol_error,  // ends the transfer with upload_outcome::protocol_error
};

// The answer to the write request: only an ACK of exactly 4 bytes will do;
// its block number is not looked at.
tftp_answer classify_wrq_answer(std::span<const std::uint8_t> answer);

// An answer after the DATA block numbered `block`: an ACK of 4 to 1023 bytes
// counts when it names that block; anything shorter than 4 bytes, filling the
// whole receive capacity, an ERROR or another opcode is a protocol error.
tftp_answer classify_data_answer(std::span<const std::uint8_t> answer, std::uint16_t block);

// How the client takes the answer to a write request that asked for options.
enum class tftp_first_answer {
    plain_ack,        // a 4-byte ACK: the server ignores options
    oack,             // an option acknowledgement, to be read with parse_oack
    options_refused,  // ERROR 8: ask once more without options
    protocol_error,   // anything else
};
tftp_first_answer classify_options_answer(std::span<const std::uint8_t> answer);

// An answer in the data phase of a windowed or resending transfer: an ACK of
// 4 to 1023 bytes is `accept` with its number in `acked`; when `oack_repeats`,
// a repeated option acknowledgement is `wrong_block` (a late copy, nothing
// more); everything else is a protocol error, as in lock-step.
tftp_answer classify_window_answer(std::span<const std::uint8_t> answer, bool oack_repeats, std::uint16_t& acked);
