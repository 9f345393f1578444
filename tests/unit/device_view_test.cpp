// What every window's device table decides alike: the filter's rows, the
// order of a heading click, and a paste into an IP address entry.
#include "app/device_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace device_view_test {

namespace {

// The interface and the first five mac bytes are the same for every device, so rows can differ
// only in name, type, last mac byte and last address octet.
device make(const char* name, const char* type, std::uint8_t last_mac, std::uint8_t last_ip) {
    device d;
    d.iface = ipv4::from_octets(10, 71, 1, 1);
    d.ip = ipv4::from_octets(10, 71, 1, last_ip);
    d.mac = {0x02, 0x71, 0x0A, 0xB0, 0x00, last_mac};
    d.name = name;
    d.type = type;
    return d;
}

// In the order they were found.
const std::vector<device> found = {
    make("Device 10", "QV-200", 0x03, 7),
    make("device 2", "QV-310", 0x01, 30),
    make("Pump", "PLC-7", 0x02, 2),
};

// Joins the names of the given rows with commas, so that one comparison checks both which rows are
// listed and their order. The numbers are positions in `found`, not in the filtered list.
std::string names(const std::vector<std::size_t>& rows) {
    std::string out;
    for (const std::size_t r : rows) out += (out.empty() ? "" : ",") + found[r].name;
    return out;
}

// ---- the filter ----

struct filter_case {
    const char* label;
    const char* filter;
    const char* listed;  // names, in the order found
};

class Filter : public ::testing::TestWithParam<filter_case> {};

TEST_P(Filter, KeepsTheRowsThatMatch) {
    // The empty braces stand for the sort with no column, which keeps the order found.
    EXPECT_EQ(names(listed_rows(found, GetParam().filter, {})), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceView, Filter,
    ::testing::Values(filter_case{"empty", "", "Device 10,device 2,Pump"},
                      filter_case{"name_any_case", "DEVICE", "Device 10,device 2"},
                      filter_case{"type", "qv-3", "device 2"},
                      filter_case{"ip", "10.71.1.3", "device 2"},
                      filter_case{"mac_with_colons", "b0:00:02", "Pump"},
                      filter_case{"mac_with_dashes", "B0-00-03", "Device 10"},
                      filter_case{"mac_without_separators", "0ab00001", "device 2"},
                      // The local interface is not searched: every device has 10.71.1.1.
                      filter_case{"interface_not_searched", "10.71.1.1", ""},
                      filter_case{"separators_alone", ":-", ""},
                      filter_case{"nothing", "valve", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeviceView, FilterFoldsWithTheWindowsFold) {
    // A fold that makes every text empty, to show that it is the one used.
    const text_fold blank = [](std::string_view) { return std::string(); };
    // With the default fold no field of Pump contains "zzz". With `blank` the filter itself
    // becomes empty, and an empty text is found in any other, so the row is kept.
    EXPECT_FALSE(filter_keeps(found[2], "zzz"));
    EXPECT_TRUE(filter_keeps(found[2], "zzz", blank));
}

// ---- the order ----

struct sort_case {
    const char* label;
    std::vector<int> clicks;  // heading clicks, first to last
    // The column, -1 for none, and whether the order is ascending.
    list_sort sort;
    const char* listed;
};

class Sort : public ::testing::TestWithParam<sort_case> {};

TEST_P(Sort, FollowsTheHeadingClicks) {
    list_sort sort;
    // Each click starts from the sort the last one left. The same column again turns the direction
    // round, and another column starts ascending whatever the direction was before.
    for (const int column : GetParam().clicks) sort = sort_after_click(sort, column);
    EXPECT_EQ(sort, GetParam().sort);
    EXPECT_EQ(names(listed_rows(found, "", sort)), GetParam().listed);
}

// In these cases column 0 is the name, 3 the mac and 4 the address. By address the last octets 2,
// 7, 30 give Pump, Device 10, device 2; by mac the last bytes 1, 2, 3 give device 2, Pump, Device
// 10.
INSTANTIATE_TEST_SUITE_P(
    DeviceView, Sort,
    ::testing::Values(sort_case{"none", {}, {-1, true}, "Device 10,device 2,Pump"},
                      // Numbers in names by value: 2 before 10.
                      sort_case{"name", {0}, {0, true}, "device 2,Device 10,Pump"},
                      sort_case{"name_twice", {0, 0}, {0, false}, "Pump,Device 10,device 2"},
                      sort_case{"name_three_times", {0, 0, 0}, {0, true}, "device 2,Device 10,Pump"},
                      sort_case{"name_then_ip", {0, 4}, {4, true}, "Pump,Device 10,device 2"},
                      sort_case{"ip_reversed_then_name", {4, 4, 0}, {0, true}, "device 2,Device 10,Pump"},
                      sort_case{"mac", {3}, {3, true}, "device 2,Pump,Device 10"}),
    [](const auto& info) { return std::string(info.param.label); });

struct stored_row {
    const char* name;
    // Two numbers: the column, then 0 for ascending or 1 for descending.
    stored_sort stored;
    list_sort want;
};

class RememberedSort : public ::testing::TestWithParam<stored_row> {};

TEST_P(RememberedSort, ComesBackOnlyWhenItFitsTheTable) {
    // With 5 columns the valid numbers are 0 to 4. A stored pair that does not fit is dropped
    // whole: {2, 7} gives the default sort and does not keep column 2.
    EXPECT_EQ(sort_from_store(GetParam().stored, 5), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    rows, RememberedSort,
    ::testing::Values(stored_row{"ascending", {0, 0}, {0, true}}, stored_row{"descending", {4, 1}, {4, false}},
                      stored_row{"none", {-1, 0}, {}}, stored_row{"past_the_last_column", {5, 0}, {}},
                      stored_row{"unknown_order", {2, 7}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the unsorted state as well, whose column -1 has to survive being stored.
TEST(DeviceView, StoredSortReadsBackAsItWas) {
    for (const list_sort s : {list_sort{}, list_sort{3, true}, list_sort{1, false}})
        EXPECT_EQ(sort_from_store(sort_to_store(s), 5), s);
}

// Descending by name puts "Device 10" before "device 2", since 10 is more than 2 and case is
// ignored. Pump would come first but is filtered out.
TEST(DeviceView, SortedRowsKeepTheFilter) {
    EXPECT_EQ(names(listed_rows(found, "device", {0, false})), "Device 10,device 2");
}

// ---- a paste into an IP address entry ----

struct paste_case {
    const char* label;
    const char* text;
    address_paste::kind what;
    std::uint32_t address;
    // The digits of a single pasted number without the blanks around them, and empty for the other
    // kinds.
    const char* number;
};

class Paste : public ::testing::TestWithParam<paste_case> {};

TEST_P(Paste, IsAWholeAddressOneNumberOrRefused) {
    const address_paste got = paste_into_address(GetParam().text);
    EXPECT_EQ(got.what, GetParam().what);
    EXPECT_EQ(got.address, GetParam().address);
    EXPECT_EQ(got.number, GetParam().number);
    // parse_dotted() must agree with the paste: it gives a value for a whole address only, so " 17
    // " is a number to the entry but no address.
    EXPECT_EQ(parse_dotted(GetParam().text).has_value(), GetParam().what == address_paste::whole_address);
}

// A part has one to three digits and is at most 255, so "0001" is refused for its length although
// its value is 1. Blanks around the text are dropped, but a sign or a prefix length refuses all of
// it, and no part of the address is kept. A number on its own is refused at four digits too.
INSTANTIATE_TEST_SUITE_P(
    DeviceView, Paste,
    ::testing::Values(paste_case{"plain", "192.168.100.200", address_paste::whole_address, 0xC0A864C8u, ""},
                      paste_case{"blanks_around", "\t10.0.0.1 \n", address_paste::whole_address, 0x0A000001u, ""},
                      paste_case{"largest", "255.255.255.255", address_paste::whole_address, 0xFFFFFFFFu, ""},
                      paste_case{"part_above_255", "10.0.0.256", address_paste::refused, 0, ""},
                      paste_case{"three_parts", "10.0.0", address_paste::refused, 0, ""},
                      paste_case{"five_parts", "10.0.0.1.2", address_paste::refused, 0, ""},
                      paste_case{"four_digits", "10.0.0.0001", address_paste::refused, 0, ""},
                      paste_case{"empty_part", "10..0.1", address_paste::refused, 0, ""},
                      paste_case{"prefix_length", "10.0.0.1/24", address_paste::refused, 0, ""},
                      paste_case{"sign", "10.0.0.+1", address_paste::refused, 0, ""},
                      paste_case{"one_number", " 17 ", address_paste::one_number, 0, "17"},
                      paste_case{"four_digit_number", "1234", address_paste::refused, 0, ""},
                      paste_case{"empty", "", address_paste::refused, 0, ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

}  // namespace device_view_test
