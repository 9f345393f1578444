// How a found device is shown: the texts of its five table cells, the same in
// the window and on the terminal.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "net/proto.h"

// Dotted decimal form of an IPv4 address held in network order.
std::string ipv4_text(std::uint32_t net_addr);

// Reads a dotted IPv4 address ("10.0.0.5", four decimal parts of 0..255,
// nothing else) into network order; false for anything else.
bool ipv4_parse(std::string_view text, std::uint32_t& net_addr);

// Leading and trailing blanks (space, tab, LF, VT, FF, CR) removed.
std::string_view trim_blanks(std::string_view s);

// Name, type, local interface, device MAC, device IP: each trimmed. Name and
// type end at their first NUL and never past their 256-byte fields.
std::array<std::string, 5> device_cells(const device_info& d);
// One of those five cells alone; empty for a column past the last.
std::string device_cell(const device_info& d, std::size_t column);

// The headings of the five cells, in cell order, and their keys in a JSON
// list of devices.
inline constexpr std::array<const char*, 5> device_headings = {"Name", "Type", "Local interface", "Device MAC",
                                                                "Device IP"};
inline constexpr std::array<const char*, 5> device_keys = {"name", "type", "interface", "mac", "ip"};

// One CSV field (RFC 4180): always quoted, quotes doubled. A text that starts
// with = + - @ TAB or CR gets a ' in front: a spreadsheet would run it as a
// formula, and a device name is whatever the network sent.
std::string csv_field(std::string_view text);
