#include "net/mac_text.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "net/device_text.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One %x conversion: blanks, an optional sign, an optional 0x prefix, then at
// least one hex digit. `ok` is false when nothing converts. `in_range` tells
// whether the value read is a byte: the C library would wrap a negative or
// over-long number into 32 bits, and an entry like -FFFFFFFF or 100000001
// would then pass as a small byte; such numbers are taken as out of range.
struct number {
    bool ok = false;
    bool in_range = false;
    std::uint32_t value = 0;
};

number read_hex(std::string_view t, std::size_t& pos) {
    std::size_t p = pos;
    while (p < t.size() && is_space(t[p])) ++p;
    bool negative = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) negative = t[p++] == '-';
    if (p + 2 < t.size() && t[p] == '0' && (t[p + 1] == 'x' || t[p + 1] == 'X') && hex_digit(t[p + 2]) >= 0)
        p += 2;
    if (p >= t.size() || hex_digit(t[p]) < 0) return {};
    std::uint64_t v = 0;
    bool overflow = false;
    for (; p < t.size() && hex_digit(t[p]) >= 0; ++p) {
        v = v << 4 | static_cast<std::uint64_t>(hex_digit(t[p]));
        if (v > 0xFFFFFFFFu) overflow = true, v &= 0xFFFFFFFFu;
    }
    pos = p;
    const bool in_range = !overflow && v <= 0xFF && !(negative && v != 0);
    return {.ok = true, .in_range = in_range, .value = static_cast<std::uint32_t>(v)};
}

// 00-1A-2B-3C-4D-5E: no signs, no prefixes, no blanks inside.
bool parse_dashes(std::string_view t, mac_bytes& mac) {
    t = trim_blanks(t);
    std::size_t p = 0;
    mac_bytes out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i > 0) {
            if (p >= t.size() || t[p] != '-') return false;
            ++p;
        }
        int digits = 0;
        unsigned v = 0;
        for (; p < t.size() && digits < 3 && hex_digit(t[p]) >= 0; ++p, ++digits)
            v = v << 4 | static_cast<unsigned>(hex_digit(t[p]));
        if (digits == 0 || digits > 2) return false;
        out[i] = static_cast<std::uint8_t>(v);
    }
    if (p != t.size()) return false;
    mac = out;
    return true;
}

// 001A2B3C4D5E: exactly twelve hex digits.
bool parse_bare(std::string_view t, mac_bytes& mac) {
    t = trim_blanks(t);
    if (t.size() != 12) return false;
    for (char c : t)
        if (hex_digit(c) < 0) return false;
    for (std::size_t i = 0; i < mac.size(); ++i)
        mac[i] = static_cast<std::uint8_t>(hex_digit(t[2 * i]) << 4 | hex_digit(t[2 * i + 1]));
    return true;
}

mac_parse_result parse_colons(std::string_view text, mac_bytes& mac) {
    std::array<number, 6> values{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != ':') return MAC_BAD_FORMAT;
            ++pos;
        }
        values[i] = read_hex(text, pos);
        if (!values[i].ok) return MAC_BAD_FORMAT;
    }
    for (const auto& v : values)
        if (!v.in_range) return MAC_BAD_VALUE;
    for (std::size_t i = 0; i < values.size(); ++i) mac[i] = static_cast<std::uint8_t>(values[i].value);
    return MAC_PARSED;
}

}  // namespace

std::string mac_format(const std::uint8_t* m) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

mac_parse_result mac_parse(std::string_view text, mac_bytes& mac) {
    const mac_parse_result r = parse_colons(text, mac);
    if (r != MAC_BAD_FORMAT) return r;
    if (parse_dashes(text, mac) || parse_bare(text, mac)) return MAC_PARSED;
    return MAC_BAD_FORMAT;
}

const char* mac_parse_message(mac_parse_result r) {
    switch (r) {
        case MAC_BAD_FORMAT: return MAC_BAD_FORMAT_TEXT;
        case MAC_BAD_VALUE: return MAC_BAD_VALUE_TEXT;
        case MAC_PARSED: return nullptr;
    }
    return nullptr;
}
