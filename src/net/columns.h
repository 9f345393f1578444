// The columns in which a found device is shown: the window's table, its
// exports and every output of pelodrix-cli scan read this one table, so a
// column is added by adding its row (and, for a new field, its member in
// device).
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/device.h"

struct device_column {
    std::string_view heading;  // in the window's table, CSV and the terminal table
    std::string_view key;      // in JSON and NDJSON objects
    // Name and type are whatever the network sent: before anyone sees them
    // they go through the one safe-text rule (net/safe_text.h).
    bool from_network;
    // The filter box of the window looks for its text in this column.
    bool searched;
    // The cell's text, blanks trimmed, before any safe-text rule.
    std::string (*text)(const device&);
    // The column's order: <0, 0 or >0.
    int (*compare)(const device&, const device&);
};

namespace column_fn {
std::string name(const device& d);
std::string type(const device& d);
std::string iface(const device& d);
std::string mac(const device& d);
std::string ip(const device& d);
// Names and types as a person reads them: runs of digits by their value.
int by_name(const device& a, const device& b);
int by_type(const device& a, const device& b);
// Addresses and MACs by their numeric value.
int by_iface(const device& a, const device& b);
int by_mac(const device& a, const device& b);
int by_ip(const device& a, const device& b);
}  // namespace column_fn

inline constexpr std::array device_columns = {
    // heading, key, from the network, searched by the filter, text, order
    device_column{"Name", "name", true, true, &column_fn::name, &column_fn::by_name},
    device_column{"Type", "type", true, true, &column_fn::type, &column_fn::by_type},
    device_column{"Local interface", "interface", false, false, &column_fn::iface, &column_fn::by_iface},
    device_column{"Device MAC", "mac", false, true, &column_fn::mac, &column_fn::by_mac},
    device_column{"Device IP", "ip", false, true, &column_fn::ip, &column_fn::by_ip},
};

// The column whose cells in the window carry a row's marks: what changed
// since the last scan of the site, and what is odd about the device. Marks
// are the window's own and go into no export.
inline constexpr std::string_view mark_column_key = "name";

// The position of the column with this key; a key of no column does not compile.
consteval std::size_t column_index(std::string_view key) {
    for (std::size_t i = 0; i < device_columns.size(); ++i)
        if (device_columns[i].key == key) return i;
    throw std::logic_error("no such column");
}
consteval const device_column& column_of(std::string_view key) { return device_columns[column_index(key)]; }

// The cell for the window, its files and CSV: network text in UTF-8 with
// what is not UTF-8 or steers text made U+FFFD.
std::string display_cell(const device_column& column, const device& d);
// The cell for a terminal: network text escaped (terminal_text).
std::string terminal_cell(const device_column& column, const device& d);

// The order of rows sorted by `column`. Rows equal there keep one order, the
// same on every scan however the answers arrived: by MAC, then by device
// address, then by local interface.
int compare_devices(const device_column& column, const device& a, const device& b);

// Names compared as by_name does, for texts already trimmed. Where the digits'
// values and ASCII case find no difference, leading zeros, then case, then
// the bytes decide, so that two different texts never compare equal.
int natural_compare(std::string_view a, std::string_view b);
