// The one text form of a MAC address, and reading what a user typed.
#pragma once

#include <string>
#include <string_view>

#include "net/proto.h"

enum mac_parse_result {
    MAC_BAD_FORMAT,
    MAC_BAD_VALUE,
    MAC_PARSED,
};

// The format message names the forms that are read.
inline constexpr const char* MAC_BAD_FORMAT_TEXT =
    "Invalid MAC address format. Type it as 00:1A:2B:3C:4D:5E, 00-1A-2B-3C-4D-5E or 001A2B3C4D5E.";
inline constexpr const char* MAC_BAD_VALUE_TEXT = "Invalid MAC address value.";

// "00:1A:2B:3C:4D:5E": two upper-case hex digits per byte, first byte first.
std::string mac_format(const std::uint8_t* mac);
inline std::string mac_format(const mac_bytes& mac) { return mac_format(mac.data()); }

// Reads six hexadecimal numbers separated by colons, as "%x:%x:%x:%x:%x:%x"
// does: blanks before a number are skipped, a colon must follow a number
// directly, text after the sixth number is ignored. Each number must lie in
// 0..255. Two more forms that other tools print are read as well, strictly:
// six groups of one or two hex digits joined by dashes (00-1A-2B-3C-4D-5E)
// and twelve hex digits in a row (001A2B3C4D5E), each with nothing but blanks
// around it. `mac` is written only when the result is MAC_PARSED.
mac_parse_result mac_parse(std::string_view text, mac_bytes& mac);

// The message a dialog shows for a rejected entry; null for MAC_PARSED.
const char* mac_parse_message(mac_parse_result r);
