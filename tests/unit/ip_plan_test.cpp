// IP plans: reading the CSV, and finding every conflict before anything is sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/device_text.h"
#include "ops/ip_plan.h"
#include "net/mac_text.h"

namespace ip_plan_test {

namespace {

// Turns dotted text into an address: ipv4_parse fills a 32-bit value that from_net takes in
// network order. A typo in a table is reported with its text, but EXPECT does not stop there, so
// the fixture is built on with whatever was parsed.
ipv4 A(const char* text) {
    std::uint32_t a = 0;
    EXPECT_TRUE(ipv4_parse(text, a)) << text;
    return ipv4::from_net(a);
}

// Demands the exact result MAC_PARSED, so a fixture with no MAC at all must not come through here;
// S keeps empty text away from it.
mac_bytes M(const char* text) {
    mac_bytes m{};
    EXPECT_EQ(mac_parse(text, m), MAC_PARSED) << text;
    return m;
}

plan_row R(int line, const char* mac, const char* ip, const char* mask, const char* gw, bool dhcp = false) {
    plan_row r;
    r.mac = M(mac);
    r.new_ip = A(ip);
    r.mask = A(mask);
    r.gateway = A(gw);
    r.dhcp = dhcp;
    r.line = line;
    return r;
}

struct read_case {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores, or gtest refuses it.
    const char* name;
    std::string text;
    // In file order, line numbers included, because the vectors are compared element by element.
    std::vector<plan_row> want;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the type.
// Without it a failing case is printed as the raw bytes of the struct.
void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

// Adds nothing to the base, but TEST_P and INSTANTIATE_TEST_SUITE_P are tied together by this
// class name, so a table with another parameter type needs a class of its own.
class plan_read : public ::testing::TestWithParam<read_case> {};

TEST_P(plan_read, ReadsEveryRow) {
    // Starts with text in it, so the last check shows that a successful read clears the error and
    // does not just leave it alone.
    std::string error = "stale";
    const ip_plan plan = read_ip_plan(GetParam().text, error);
    EXPECT_EQ(plan.rows, GetParam().want);
    EXPECT_EQ(plan.errors, std::vector<plan_row_error>{});
    EXPECT_EQ(error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, plan_read,
    ::testing::Values(
        read_case{"columns_in_order",
                  "mac,new_ip,mask,gateway,dhcp\n02:00:00:00:00:01,10.1.1.5,255.255.255.0,10.1.1.1,0\n",
                  {R(2, "02:00:00:00:00:01", "10.1.1.5", "255.255.255.0", "10.1.1.1")}},
        read_case{"columns_in_any_order_and_case_extra_ignored",
                  "DHCP,Gateway,note,MASK,New_IP,Mac\r\nno,,\"a, b\",255.255.0.0,10.1.2.5,02-00-00-00-00-02\r\n",
                  {R(2, "02:00:00:00:00:02", "10.1.2.5", "255.255.0.0", "0.0.0.0")}},
        read_case{"dhcp_rows_may_leave_addresses_empty",
                  "mac,new_ip,mask,gateway,dhcp\n\n02:00:00:00:00:03,,,,1\n02:00:00:00:00:04,,,,TRUE\n"
                  "02:00:00:00:00:05,10.1.1.9,255.255.255.0,,yes\n",
                  {R(3, "02:00:00:00:00:03", "0.0.0.0", "0.0.0.0", "0.0.0.0", true),
                   R(4, "02:00:00:00:00:04", "0.0.0.0", "0.0.0.0", "0.0.0.0", true),
                   R(5, "02:00:00:00:00:05", "10.1.1.9", "255.255.255.0", "0.0.0.0", true)}},
        read_case{"heading_only", "mac,new_ip,mask,gateway,dhcp\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A plan that cannot be read at all: no CSV, or no heading that names each
// column once.
struct fault_case {
    const char* name;
    std::string text;
    // The whole message, line prefix included, since nothing else in the result tells where the
    // fault is.
    const char* error;
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class plan_fault : public ::testing::TestWithParam<fault_case> {};

// A fault of the whole file comes back through the error string alone: both the rows and the row
// errors must be empty, so a caller cannot mistake it for a plan with some bad rows.
TEST_P(plan_fault, NamesTheLineAndReadsNothing) {
    std::string error;
    const ip_plan plan = read_ip_plan(GetParam().text, error);
    EXPECT_TRUE(plan.rows.empty());
    EXPECT_TRUE(plan.errors.empty());
    EXPECT_EQ(error, GetParam().error);
}

const std::string head = "mac,new_ip,mask,gateway,dhcp\n";

// MAC counts as a second mac because headings match without regard to case. An unclosed quote
// stands in a data row, yet it spoils the whole plan: the field would swallow what follows, so the
// row has no certain end.
INSTANTIATE_TEST_SUITE_P(
    Table, plan_fault,
    ::testing::Values(
        fault_case{"empty_file", "", "line 1: no heading: the plan's first line names its columns mac,new_ip,mask,gateway,dhcp"},
        fault_case{"column_missing", "mac,new_ip,mask,dhcp\n",
                   "line 1: no column gateway: the plan's first line names its columns mac,new_ip,mask,gateway,dhcp"},
        fault_case{"column_twice", "mac,new_ip,mask,gateway,dhcp,MAC\n", "line 1: column mac named twice"},
        fault_case{"quote_not_closed", head + "02:00:00:00:00:01,\"10.1.1.5,255.255.255.0,,0\n",
                   "line 2: quote not closed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A row that cannot be read: it is named with why, between two good rows
// that are read all the same.
struct row_fault_case {
    const char* name;
    std::string row;  // line 3 of the plan
    const char* error;
};

void PrintTo(const row_fault_case& c, std::ostream* os) { *os << c.name; }

class plan_row_fault : public ::testing::TestWithParam<row_fault_case> {};

// The row under test is set between two good ones: heading 1, good row 2, tested row 3, good row
// 4. That the last keeps number 4 shows that a refused row is still counted.
TEST_P(plan_row_fault, NamesThatRowAndReadsTheOthers) {
    std::string error = "stale";
    const ip_plan plan = read_ip_plan(head + "02:00:00:00:00:01,10.1.1.5,255.255.255.0,,0\n" + GetParam().row +
                                          "\n02:00:00:00:00:02,10.1.1.6,255.255.255.0,,0\n",
                                      error);
    // A bad row is no fault of the file, so the error string is cleared here too.
    EXPECT_EQ(error, "");
    // Exactly one entry: a row is reported with a single reason.
    EXPECT_EQ(plan.errors, (std::vector<plan_row_error>{{3, GetParam().error}}));
    EXPECT_EQ(plan.rows, (std::vector<plan_row>{R(2, "02:00:00:00:00:01", "10.1.1.5", "255.255.255.0", "0.0.0.0"),
                                                R(4, "02:00:00:00:00:02", "10.1.1.6", "255.255.255.0", "0.0.0.0")}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, plan_row_fault,
    ::testing::Values(
        row_fault_case{"bad_mac", "nope,10.1.1.7,255.255.255.0,,0", "invalid MAC address"},
        row_fault_case{"zero_mac", "00:00:00:00:00:00,10.1.1.7,255.255.255.0,,0", "invalid MAC address"},
        row_fault_case{"no_mac", ",10.1.1.7,255.255.255.0,,0", "no MAC address"},
        row_fault_case{"mask_with_a_hole", "02:00:00:00:00:03,10.1.1.7,255.0.255.0,,0",
                       "invalid subnet mask: its one bits must come first"},
        row_fault_case{"mask_zero", "02:00:00:00:00:03,10.1.1.7,0.0.0.0,,0",
                       "invalid subnet mask: 0.0.0.0 leaves no subnet"},
        row_fault_case{"mask_missing", "02:00:00:00:00:03,10.1.1.7,,,0", "no mask (needed unless dhcp is 1)"},
        row_fault_case{"new_ip_missing", "02:00:00:00:00:03,,255.255.255.0,,no", "no new_ip (needed unless dhcp is 1)"},
        row_fault_case{"new_ip_not_dotted_quad", "02:00:00:00:00:03,10.1.7,255.255.255.0,,0",
                       "invalid IP address in new_ip"},
        row_fault_case{"new_ip_loopback", "02:00:00:00:00:03,127.0.0.9,255.0.0.0,,0",
                       "127.0.0.9 is a loopback address (127.0.0.0/8), not a device's address"},
        row_fault_case{"gateway_bad", "02:00:00:00:00:03,10.1.1.7,255.255.255.0,10.1.1.x,0",
                       "invalid IP address in gateway"},
        row_fault_case{"dhcp_word_unknown", "02:00:00:00:00:03,10.1.1.7,255.255.255.0,,maybe",
                       "dhcp is not 0, 1, true, false, yes or no"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(plan_row_faults, EachRowThatCannotBeReadIsNamedInLineOrder) {
    std::string error;
    const ip_plan plan =
        read_ip_plan(head + "x,10.1.1.5,255.255.255.0,,0\n02:00:00:00:00:01,,,,1\n02:00:00:00:00:02,10.1.1.6,,,0\n", error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(plan.errors, (std::vector<plan_row_error>{{2, "invalid MAC address"},
                                                        {4, "no mask (needed unless dhcp is 1)"}}));
    EXPECT_EQ(plan.rows, (std::vector<plan_row>{R(3, "02:00:00:00:00:01", "0.0.0.0", "0.0.0.0", "0.0.0.0", true)}));
}

// This computer: 10.71.1.1/24 and 10.71.2.1/24, and loopback, which is no subnet for a device.
std::vector<ipv4_addr_row> local_rows() {
    std::vector<ipv4_addr_row> rows(3);
    rows[0].addr = A("127.0.0.1").net(), rows[0].prefix = 8, rows[0].type_flags = ADDR_ROW_PRIMARY;
    rows[1].addr = A("10.71.1.1").net(), rows[1].prefix = 24, rows[1].type_flags = ADDR_ROW_PRIMARY;
    rows[2].addr = A("10.71.2.1").net(), rows[2].prefix = 24, rows[2].type_flags = ADDR_ROW_PRIMARY;
    return rows;
}

// Empty MAC text gives an all-zero MAC, the mark of a device that is known by its address only.
// Such a device cannot be named by MAC in a conflict, so its message says "a device without MAC".
op_target S(const char* mac, const char* ip) { return {*mac ? M(mac) : mac_bytes{}, A(ip)}; }

// The site: four devices, one without MAC.
const std::vector<op_target> site = {S("02:00:00:00:00:01", "10.71.1.10"), S("02:00:00:00:00:02", "10.71.1.11"),
                                     S("02:00:00:00:00:03", "10.71.2.10"), S("", "10.71.2.99")};

struct conflict_case {
    const char* name;
    std::vector<plan_row> rows;
    // In the order they are reported: by row, and within a row in the fixed order that the last
    // case of the table pins down.
    std::vector<plan_conflict> want;
};

void PrintTo(const conflict_case& c, std::ostream* os) { *os << c.name; }

class plan_check : public ::testing::TestWithParam<conflict_case> {};

// Compares line, kind and full text, so rewording a message in plan_conflicts means changing this
// table as well.
TEST_P(plan_check, FindsEveryConflict) {
    EXPECT_EQ(plan_conflicts(GetParam().rows, site, local_rows()), GetParam().want);
}

using K = plan_conflict_kind;
const char* M24 = "255.255.255.0";

INSTANTIATE_TEST_SUITE_P(
    Table, plan_check,
    ::testing::Values(
        conflict_case{"clean_plan_over_two_subnets",
                      {R(2, "02:00:00:00:00:01", "10.71.1.50", M24, "10.71.1.1"),
                       R(3, "02:00:00:00:00:03", "10.71.2.50", M24, "0.0.0.0"),
                       R(4, "02:00:00:00:00:02", "10.71.1.11", M24, "10.71.1.1")},  // keeps its own address
                      {}},
        conflict_case{"two_rows_one_address",
                      {R(2, "02:00:00:00:00:01", "10.71.1.50", M24, "0.0.0.0"),
                       R(3, "02:00:00:00:00:02", "10.71.1.50", M24, "0.0.0.0")},
                      {{3, K::duplicate_address, "10.71.1.50 is given on line 2 already."}}},
        conflict_case{"address_of_a_device_that_stays",
                      {R(2, "02:00:00:00:00:01", "10.71.1.11", M24, "0.0.0.0")},
                      {{2, K::address_in_use, "10.71.1.11 is already the address of 02:00:00:00:00:02."}}},
        conflict_case{"address_of_a_device_without_mac",
                      {R(2, "02:00:00:00:00:03", "10.71.2.99", M24, "0.0.0.0")},
                      {{2, K::address_in_use, "10.71.2.99 is already the address of a device without MAC."}}},
        conflict_case{"address_freed_by_an_earlier_row",
                      {R(2, "02:00:00:00:00:02", "10.71.1.60", M24, "0.0.0.0"),
                       R(3, "02:00:00:00:00:01", "10.71.1.11", M24, "0.0.0.0")},
                      {}},
        conflict_case{"address_freed_only_by_a_later_row",
                      {R(2, "02:00:00:00:00:01", "10.71.1.11", M24, "0.0.0.0"),
                       R(3, "02:00:00:00:00:02", "10.71.1.60", M24, "0.0.0.0")},
                      {{2, K::address_in_use, "10.71.1.11 is already the address of 02:00:00:00:00:02."}}},
        conflict_case{"gateway_outside_the_new_subnet",
                      {R(2, "02:00:00:00:00:01", "10.71.1.50", M24, "10.71.2.1")},
                      {{2, K::gateway_outside,
                        "The gateway 10.71.2.1 is not in the subnet of 10.71.1.50 with mask 255.255.255.0."}}},
        conflict_case{"outside_every_local_subnet",
                      {R(2, "02:00:00:00:00:01", "192.168.5.5", M24, "192.168.5.1")},
                      {{2, K::outside_local,
                        "192.168.5.5 is outside every subnet of this computer: the device would not be reachable "
                        "from here after the change."}}},
        conflict_case{"same_mac_twice",
                      {R(2, "02:00:00:00:00:01", "10.71.1.50", M24, "0.0.0.0"),
                       R(5, "02:00:00:00:00:01", "10.71.1.51", M24, "0.0.0.0")},
                      {{5, K::duplicate_mac, "02:00:00:00:00:01 is listed already on line 2."}}},
        conflict_case{"mac_not_on_the_site",
                      {R(2, "02:00:00:00:00:77", "10.71.1.50", M24, "0.0.0.0")},
                      {{2, K::unknown_mac, "No device with the MAC 02:00:00:00:00:77 answered the scan."}}},
        conflict_case{"dhcp_row_has_no_address_to_check",
                      {R(2, "02:00:00:00:00:01", "0.0.0.0", "0.0.0.0", "0.0.0.0", true),
                       R(3, "02:00:00:00:00:02", "0.0.0.0", "0.0.0.0", "0.0.0.0", true)},
                      {}},
        conflict_case{"several_on_one_row_in_a_fixed_order",
                      {R(2, "02:00:00:00:00:01", "10.71.2.10", M24, "0.0.0.0"),
                       R(3, "02:00:00:00:00:01", "10.71.2.10", "255.255.0.0", "10.72.0.1")},
                      {{2, K::address_in_use, "10.71.2.10 is already the address of 02:00:00:00:00:03."},
                       {3, K::duplicate_mac, "02:00:00:00:00:01 is listed already on line 2."},
                       {3, K::duplicate_address, "10.71.2.10 is given on line 2 already."},
                       {3, K::address_in_use, "10.71.2.10 is already the address of 02:00:00:00:00:03."},
                       {3, K::gateway_outside,
                        "The gateway 10.72.0.1 is not in the subnet of 10.71.2.10 with mask 255.255.0.0."}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same row raises no conflict against local_rows() in the table above, so the empty address
// list alone accounts for this one.
TEST(plan_check_local, WithoutAnyLocalAddressEveryStaticRowIsOutside) {
    const auto got = plan_conflicts({R(2, "02:00:00:00:00:01", "10.71.1.50", M24, "0.0.0.0")}, site, {});
    // ASSERT and not EXPECT, because got[0] must not be read when the list is empty.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, K::outside_local);
}

}  // namespace

}  // namespace ip_plan_test
