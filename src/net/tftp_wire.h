// The packets of a TFTP write transfer (RFC 1350) as the upload client builds
// and reads them. Pure functions over byte spans: no socket, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "net/udp.h"

enum tftp_opcode : std::uint16_t {
    TFTP_RRQ = 1,
    TFTP_WRQ = 2,
    TFTP_DATA = 3,
    TFTP_ACK = 4,
    TFTP_ERROR = 5,
};

inline constexpr std::size_t TFTP_RECEIVE_CAPACITY = 1024;
inline constexpr std::size_t TFTP_WRQ_LIMIT = 360;
// Opcode, the two NULs and "octet" take 9 of the write request's 360 bytes.
inline constexpr std::size_t TFTP_NAME_LIMIT = TFTP_WRQ_LIMIT - 9;
inline constexpr std::size_t TFTP_DATA_HEADER = 4;
inline constexpr std::size_t TFTP_DATA_LIMIT = TFTP_DATA_HEADER + 512;

// The name the server stores the file under: what follows the last '/' or
// '\' of the path, or the whole path when it has neither.
std::string_view tftp_remote_name(std::string_view path);

// The write request for `name` in `mode`; its length, or 0 when it does not
// fit `out` or the 360 bytes a request may take.
std::size_t build_wrq(std::span<std::uint8_t> out, std::string_view name, std::string_view mode);

// A DATA packet carrying `block` and the first min(len, 512) bytes of `data`;
// its length, or 0 when `out` is too small.
std::size_t build_data(std::span<std::uint8_t> out, std::uint16_t block, const void* data, std::size_t len);

// How the client takes one answer from the server.
enum class tftp_answer {
    accept,          // the answer the client waits for: go on
    wrong_block,     // an ACK for another block: uses up one of the attempts
    protocol_error,  // ends the transfer with UPLOAD_PROTOCOL_ERROR
};

// The answer to the write request: only an ACK of exactly 4 bytes will do;
// its block number is not looked at.
tftp_answer classify_wrq_answer(std::span<const std::uint8_t> answer);

// An answer after the DATA block numbered `block`: an ACK of 4 to 1023 bytes
// counts when it names that block; anything shorter than 4 bytes, filling the
// whole receive capacity, an ERROR or another opcode is a protocol error.
tftp_answer classify_data_answer(std::span<const std::uint8_t> answer, std::uint16_t block);

// Builds the write request and sends it to `to`; 0 or -1.
int send_wrq(int sock, const udp_peer& to, std::string_view name, std::string_view mode);

// Builds a DATA packet and sends it to `to`; 0 or -1.
int send_data(int sock, const udp_peer& to, const void* data, std::size_t len, std::uint16_t block);
