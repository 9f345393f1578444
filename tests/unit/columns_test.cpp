/*
 * Checks the device columns in three tables of cases: the text of a cell, the order of two devices
 * under a column, and whether two devices count as one. A case holds plain record_spec values,
 * which make() writes into a raw device_info and reads back as a device, so the tests start from
 * the same fixed-size fields as a scanned record. The cell and order tests then look their column
 * up by key, while the identity test compares device keys directly and through a hash set. The
 * shared records are constant, so the cases can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <unordered_set>

#include "net/columns.h"
#include "net/device_text.h"

namespace columns_test {

namespace {

// One device in readable form. An all-zero mac means the device has none, and name and type are
// cut to the size of their fields by make().
struct record_spec {
    const char* iface;
    const char* ip;
    mac_bytes mac;
    std::string name;
    std::string type;
};

// Made as the scanner's record is, then read once into a device.
device make(const record_spec& s) {
    // The zeroed record is what ends a short name or type, because the copies below add no NUL of
    // their own.
    device_info d{};
    std::uint32_t a = 0;
    // Nothing here checks that a parse worked, so a spec has to hold valid dotted addresses.
    ipv4_parse(s.iface, a);
    d.iface_ip = a;
    ipv4_parse(s.ip, a);
    d.device_ip = a;
    std::memcpy(d.mac, s.mac.data(), 6);
    // Copies no more than the field holds. The 256 letters of `full` fill name to its last byte
    // and leave no NUL in it, while its one-letter type is followed by zeros.
    std::memcpy(d.name, s.name.data(), std::min(s.name.size(), sizeof d.name));
    std::memcpy(d.type, s.type.data(), std::min(s.type.size(), sizeof d.type));
    return device::from(d);
}

// Has blanks at both ends of name and type for the trimming cases, and a mac byte 0x0A that shows
// the hex digits are upper case.
const record_spec pump{"10.71.1.1", "10.71.1.13", {0x02, 0x71, 0, 0, 0, 0x0A}, "  Pump station\t", " PLC-7 "};
// The empty braces leave all six mac bytes zero, so this device is known by its address only; its
// type is empty too.
const record_spec silent{"10.0.0.1", "10.0.0.9", {}, "Silo", ""};
// 256 bytes and no NUL: the name ends where its field does, not in the type.
const record_spec full{"192.168.5.2", "192.168.5.200", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, std::string(256, 'N'),
                       "T"};
// A right-to-left override, a byte that is not UTF-8 and a control.
const record_spec unsafe{"10.0.0.1", "10.0.0.2", {0, 0, 0, 0, 0, 1}, "Invoice \u202Egpj.exe", "x\xFF\x01y"};

// ---- cells ----

struct cell_case {
    const char* label;
    const record_spec* record;
    const char* key;
    const char* heading;
    // Whether the column is marked as text that came from the network: true for name and type in
    // the table, false for interface, mac and ip.
    bool network;
    std::string text;      // as the column gives it
    std::string display;   // for the window, its files and CSV
    std::string terminal;  // for a terminal
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// cell_case. A failed case then prints its label and not the bytes of the struct.
void PrintTo(const cell_case& c, std::ostream* os) { *os << c.label; }

class column_cell : public ::testing::TestWithParam<cell_case> {};

const device_column& by_key(const char* key) {
    for (const device_column& c : device_columns)
        if (c.key == key) return c;
    // A fatal assertion needs a function that returns void, so the failure is only recorded and
    // the first column returned; the caller still gets a valid reference.
    ADD_FAILURE() << "no column " << key;
    return device_columns[0];
}

TEST_P(column_cell, ShowsTheFieldThroughItsRule) {
    const cell_case& c = GetParam();
    const device d = make(*c.record);
    const device& v = d;
    const device_column& col = by_key(c.key);
    EXPECT_EQ(col.heading, c.heading);
    EXPECT_EQ(col.from_network, c.network);
    EXPECT_EQ(col.text(v), c.text);
    EXPECT_EQ(display_cell(col, v), c.display);
    EXPECT_EQ(terminal_cell(col, v), c.terminal);
}

// The same 256 letters as the name in `full`, expected uncut in all three forms.
const std::string full_name(256, 'N');

INSTANTIATE_TEST_SUITE_P(
    Table, column_cell,
    ::testing::Values(
        cell_case{"name_trimmed", &pump, "name", "Name", true, "Pump station", "Pump station", "Pump station"},
        cell_case{"type_trimmed", &pump, "type", "Type", true, "PLC-7", "PLC-7", "PLC-7"},
        cell_case{"interface", &pump, "interface", "Local interface", false, "10.71.1.1", "10.71.1.1", "10.71.1.1"},
        cell_case{"mac", &pump, "mac", "Device MAC", false, "02:71:00:00:00:0A", "02:71:00:00:00:0A",
                  "02:71:00:00:00:0A"},
        cell_case{"ip", &pump, "ip", "Device IP", false, "10.71.1.13", "10.71.1.13", "10.71.1.13"},
        cell_case{"no_mac_shows_zeros", &silent, "mac", "Device MAC", false, "00:00:00:00:00:00",
                  "00:00:00:00:00:00", "00:00:00:00:00:00"},
        cell_case{"empty_type", &silent, "type", "Type", true, "", "", ""},
        cell_case{"full_name_field", &full, "name", "Name", true, full_name, full_name, full_name},
        cell_case{"type_after_full_name", &full, "type", "Type", true, "T", "T", "T"},
        cell_case{"unsafe_name", &unsafe, "name", "Name", true, "Invoice \u202Egpj.exe", "Invoice \uFFFDgpj.exe",
                  "Invoice \\u{202E}gpj.exe"},
        cell_case{"unsafe_type", &unsafe, "type", "Type", true, "x\xFF\x01y", "x\uFFFD\uFFFDy", "x\\xFF\\x01y"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- order ----

struct order_case {
    const char* label;
    const char* key;
    record_spec first;  // sorts before `second`
    record_spec second;
};

void PrintTo(const order_case& c, std::ostream* os) { *os << c.label; }

class column_order : public ::testing::TestWithParam<order_case> {};

// Asks for what a sort relies on: negative one way, positive with the two swapped, and zero for a
// device against itself.
TEST_P(column_order, SortsAsAPersonReads) {
    const order_case& c = GetParam();
    const device a = make(c.first);
    const device b = make(c.second);
    const device_column& col = by_key(c.key);
    EXPECT_LT(compare_devices(col, a, b), 0);
    EXPECT_GT(compare_devices(col, b, a), 0);
    EXPECT_EQ(compare_devices(col, a, a), 0);
}

// Only the name and the last mac byte vary, so the mac can do no more than break a tie, as in
// name_equal_then_mac.
record_spec named(std::string name, std::uint8_t mac_last = 1) {
    return {"10.0.0.1", "10.0.0.5", {2, 0, 0, 0, 0, mac_last}, std::move(name), "T"};
}
// Name and type are fixed, so only the addresses and the mac can order a pair.
record_spec at(const char* iface, const char* ip, std::uint8_t mac_first, std::uint8_t mac_last) {
    return {iface, ip, {mac_first, 0, 0, 0, 0, mac_last}, "D", "T"};
}

// Several pairs carry a second field that points the other way, so a comparison that used the
// wrong one would fail. In ip_numeric_not_text the address ending in 9 has the larger mac and
// still comes before the one ending in 10. Leading zeros and letter case count only between names
// that are otherwise equal: "Device 7" before "Device 007", "Pump" before "pump".
INSTANTIATE_TEST_SUITE_P(
    Table, column_order,
    ::testing::Values(
        order_case{"name_numbers_by_value", "name", named("Device 2"), named("Device 10")},
        order_case{"name_ignores_case", "name", named("alpha"), named("Beta")},
        order_case{"name_trimmed", "name", named("b"), named("   c")},
        order_case{"name_leading_zeros_after_value", "name", named("Device 7"), named("Device 007")},
        order_case{"name_case_decides_last", "name", named("Pump"), named("pump")},
        order_case{"name_equal_then_mac", "name", named("Same", 1), named("Same", 2)},
        order_case{"type_numbers_by_value", "type", {"10.0.0.1", "10.0.0.5", {2}, "D", "Gen 9"},
                   {"10.0.0.1", "10.0.0.5", {1}, "D", "Gen 10"}},
        order_case{"ip_numeric_not_text", "ip", at("10.0.0.1", "10.0.0.9", 9, 9), at("10.0.0.1", "10.0.0.10", 1, 1)},
        order_case{"ip_equal_then_mac", "ip", at("10.0.0.1", "10.0.0.9", 1, 1), at("10.0.0.1", "10.0.0.9", 1, 2)},
        order_case{"interface_numeric", "interface", at("9.255.255.255", "10.0.0.9", 9, 9),
                   at("10.0.0.1", "10.0.0.9", 1, 1)},
        order_case{"mac_first_byte_first", "mac", at("10.0.0.1", "10.0.0.9", 1, 0xFF),
                   at("10.0.0.1", "10.0.0.9", 2, 0)},
        order_case{"mac_less_device_first", "mac", {"10.0.0.1", "10.0.0.9", {}, "D", "T"},
                   at("10.0.0.1", "10.0.0.2", 0, 1)},
        order_case{"mac_equal_then_ip", "mac", at("10.0.0.1", "10.0.0.10", 1, 1), at("10.0.0.1", "10.0.0.11", 1, 1)},
        order_case{"mac_and_ip_equal_then_interface", "mac", at("10.0.0.2", "10.0.0.9", 1, 1),
                   at("10.0.0.10", "10.0.0.9", 1, 1)}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- identity ----

struct key_case {
    const char* label;
    record_spec a;
    record_spec b;
    bool same;
};

void PrintTo(const key_case& c, std::ostream* os) { *os << c.label; }

class device_identity : public ::testing::TestWithParam<key_case> {};

TEST_P(device_identity, MacElseAddress) {
    const key_case& c = GetParam();
    const device a = make(c.a);
    const device b = make(c.b);
    const device_key ka = a.key();
    const device_key kb = b.key();
    EXPECT_EQ(ka == kb, c.same);
    // The kind of key follows the mac: a device without one must not get a key that claims to be
    // made from it.
    EXPECT_EQ(a.has_mac(), ka.by_mac());
    // The set holds ka alone, so it finds kb only if the two keys agree in hash as well as in
    // equality.
    std::unordered_set<device_key> set{ka};
    EXPECT_EQ(set.count(kb) == 1, c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Table, device_identity,
    ::testing::Values(key_case{"mac_that_moved", at("10.0.0.1", "10.0.0.5", 2, 7), at("10.0.0.1", "10.0.0.6", 2, 7), true},
                      key_case{"two_macs_one_address", at("10.0.0.1", "10.0.0.5", 2, 7),
                               at("10.0.0.1", "10.0.0.5", 2, 8), false},
                      key_case{"no_mac_same_address_other_interface", {"10.0.0.1", "10.0.0.5", {}, "A", ""},
                               {"10.0.1.1", "10.0.0.5", {}, "B", ""}, true},
                      key_case{"no_mac_two_addresses", {"10.0.0.1", "10.0.0.5", {}, "A", ""},
                               {"10.0.0.1", "10.0.0.6", {}, "A", ""}, false},
                      // The address 10.0.0.5 read as a number never meets the MAC of the same digits.
                      key_case{"address_never_meets_a_mac", {"10.0.0.1", "10.0.0.5", {}, "A", ""},
                               {"10.0.0.1", "10.0.0.5", {0, 0, 10, 0, 0, 5}, "A", ""}, false},
                      key_case{"address_never_meets_a_mac_in_network_order", {"10.0.0.1", "10.0.0.5", {}, "A", ""},
                               {"10.0.0.1", "10.0.0.5", {0, 0, 5, 0, 0, 10}, "A", ""}, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

}  // namespace columns_test
