// The texts in which addresses and cells are written, read and quoted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Dotted decimal form of an IPv4 address held in network order.
std::string ipv4_text(std::uint32_t net_addr);

// Reads a dotted IPv4 address ("10.0.0.5", four decimal parts of 0..255,
// nothing else) into network order; false for anything else.
bool ipv4_parse(std::string_view text, std::uint32_t& net_addr);

// "10.71.1.0/24": the subnet holding `net_addr` (network order), `prefix` bits.
std::string subnet_text(std::uint32_t net_addr, int prefix);

// ASCII case-insensitive equality, for the names of columns and options.
bool same_name(std::string_view a, std::string_view b);

// Leading and trailing blanks (space, tab, LF, VT, FF, CR) removed.
std::string_view trim_blanks(std::string_view s);

// One CSV field (RFC 4180): always quoted, quotes doubled. A text that starts
// with = + - @ TAB or CR gets a ' in front: a spreadsheet would run it as a
// formula, and a device name is whatever the network sent.
std::string csv_field(std::string_view text);
