// Reading lists of devices: every output of pelodrix-cli scan, other CSV,
// and the faults each form can have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/device_text.h"
#include "net/mac_text.h"
#include "ops/targets_file.h"

namespace targets_file_test {

namespace {

// A target from its texts; "" for none.
op_target T(const char* mac, const char* ip) {
    // A field whose text is "" keeps the value op_target starts with, so the expected target
    // equals a parsed one only if read_targets leaves an absent MAC or address untouched too.
    op_target t;
    if (*mac != 0) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns one. A typo in an expected text is reported with that text
        // instead of passing as an empty target.
        EXPECT_EQ(mac_parse(mac, t.mac), MAC_PARSED) << mac;
    }
    if (*ip != 0) {
        std::uint32_t a = 0;
        EXPECT_TRUE(ipv4_parse(ip, a)) << ip;
        t.ip = ipv4::from_net(a);
    }
    return t;
}

// The name becomes part of the test's name, so it must be unique within the suite and hold only
// letters, digits and underscores. The order of want counts.
struct read_case {
    const char* name;
    std::string text;
    std::vector<op_target> want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// read_case. Without it a failure would show the raw bytes of the struct.
void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

class targets_read : public ::testing::TestWithParam<read_case> {};

TEST_P(targets_read, FindsTheDevices) {
    // Filled beforehand so that the check for "" proves a successful read clears an error left
    // from an earlier call.
    std::string error = "stale";
    const auto got = read_targets(GetParam().text, error);
    EXPECT_EQ(error, "");
    // Compares count, order and both fields of each target, so a device listed twice or out of
    // turn fails.
    EXPECT_EQ(got, GetParam().want);
}

const std::string scan_csv_head = "\"Name\",\"Type\",\"Local interface\",\"Device MAC\",\"Device IP\"\r\n";
// The comma inside the quotes matters: a plain split at commas would give six pieces, as many as
// the wide form has columns, and shift the MAC and address by one.
const std::string row_a = "\"Pump, north\",\"QV-310\",\"10.71.1.1\",\"02:00:00:00:00:0A\",\"10.71.1.10\"\r\n";
const std::string row_b = "\"Silo\",\"QV-200\",\"10.71.2.1\",\"02:00:00:00:00:0B\",\"10.71.2.11\"\r\n";
const std::string row_no_mac = "\"Old\",\"QV-100\",\"10.71.2.1\",\"00:00:00:00:00:00\",\"10.71.2.12\"\r\n";

INSTANTIATE_TEST_SUITE_P(
    Forms, targets_read,
    ::testing::Values(
        read_case{"scan_csv", scan_csv_head + row_a + row_b,
                  {T("02:00:00:00:00:0A", "10.71.1.10"), T("02:00:00:00:00:0B", "10.71.2.11")}},
        read_case{"scan_csv_through_grep_without_heading", row_b + row_a,
                  {T("02:00:00:00:00:0B", "10.71.2.11"), T("02:00:00:00:00:0A", "10.71.1.10")}},
        read_case{"scan_csv_wide",
                  "\"Name\",\"Type\",\"Local interface\",\"Interface name\",\"Device MAC\",\"Device IP\"\r\n"
                  "\"P\",\"QV-310\",\"10.71.1.1\",\"lan0\",\"02:00:00:00:00:0A\",\"10.71.1.10\"\r\n",
                  {T("02:00:00:00:00:0A", "10.71.1.10")}},
        read_case{"scan_csv_wide_without_heading",
                  "\"P\",\"QV-310\",\"10.71.1.1\",\"lan0\",\"02:00:00:00:00:0A\",\"10.71.1.10\"\r\n",
                  {T("02:00:00:00:00:0A", "10.71.1.10")}},
        read_case{"device_without_mac_is_named_by_address", scan_csv_head + row_no_mac, {T("", "10.71.2.12")}},
        read_case{"other_csv_ip_column_only", "site,IP\nnorth,10.0.0.5\nsouth, 10.0.0.6 \n",
                  {T("", "10.0.0.5"), T("", "10.0.0.6")}},
        read_case{"other_csv_mac_column_only_in_dash_form", "Mac,note\n02-00-00-00-00-0a,\"x, y\"\n",
                  {T("02:00:00:00:00:0A", "")}},
        read_case{"bare_list_of_macs_and_addresses", "02:00:00:00:00:0a\n\n10.0.0.7\r\n001A2B3C4D5E\n",
                  {T("02:00:00:00:00:0A", ""), T("", "10.0.0.7"), T("00:1A:2B:3C:4D:5E", "")}},
        read_case{"duplicates_collapse_to_the_first",
                  "mac,ip\n02:00:00:00:00:0A,10.0.0.1\n02:00:00:00:00:0a,10.0.0.9\n,10.0.0.3\n,10.0.0.3\n",
                  {T("02:00:00:00:00:0A", "10.0.0.1"), T("", "10.0.0.3")}},
        read_case{"json_array",
                  "[\n  {\n    \"interface\": \"10.71.1.1\",\n    \"ip\": \"10.71.1.10\",\n    \"mac\": "
                  "\"02:00:00:00:00:0A\",\n    \"name\": \"P\",\n    \"type\": \"QV-310\"\n  }\n]\n",
                  {T("02:00:00:00:00:0A", "10.71.1.10")}},
        read_case{"json_array_empty", "[]\n", {}},
        read_case{"ndjson",
                  "{\"ifname\":\"lan0\",\"ip\":\"10.71.1.10\",\"mac\":\"02:00:00:00:00:0A\"}\n\n"
                  "{\"ip\":\"10.71.2.12\",\"mac\":\"00:00:00:00:00:00\"}\n",
                  {T("02:00:00:00:00:0A", "10.71.1.10"), T("", "10.71.2.12")}},
        read_case{"heading_only", scan_csv_head, {}},
        read_case{"nothing", "", {}},
        read_case{"byte_order_mark", "\xEF\xBB\xBFmac\n02:00:00:00:00:0A\n", {T("02:00:00:00:00:0A", "")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The error is the whole message, position included, so rewording one in read_targets means
// changing its row here.
struct fault_case {
    const char* name;
    std::string text;
    const char* error;
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class targets_fault : public ::testing::TestWithParam<fault_case> {};

TEST_P(targets_fault, NamesTheLineAndReturnsNothing) {
    std::string error;
    // All or nothing: bad_mac_on_line_7 has two good rows before the bad one, and still no target
    // may come back.
    EXPECT_TRUE(read_targets(GetParam().text, error).empty());
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, targets_fault,
    ::testing::Values(
        fault_case{"bad_mac_on_line_7", "mac,ip\n\n02:00:00:00:00:01,\n02:00:00:00:00:02,\n\n\nzz:00:00:00:00:03,\n",
                   "line 7: invalid MAC address"},
        fault_case{"ip_with_five_parts", "ip\n10.0.0.1.5\n", "line 2: invalid IP address"},
        fault_case{"ip_with_blank_inside", "ip\n10.0. 0.1\n", "line 2: invalid IP address"},
        fault_case{"row_with_neither", "mac,ip,site\n,,north\n", "line 2: neither a MAC nor an address"},
        fault_case{"broadcast_is_no_device", "ip\n255.255.255.255\n", "line 2: 255.255.255.255 is no device's address"},
        fault_case{"headless_row_of_unknown_shape", "a,b,c\n", "line 1: no heading naming a mac or ip column, and not "
                                                               "a row of pelodrix-cli scan --format csv"},
        fault_case{"unclosed_quote", "mac\n\"02:00:00:00:00:01\n", "line 2: quote not closed"},
        fault_case{"quoted_newline_counts_for_lines", "name,mac\n\"a\nb\",02:00:00:00:00:01\nx,bad\n",
                   "line 4: invalid MAC address"},
        fault_case{"json_array_bad_entry", "[{\"mac\":\"02:00:00:00:00:01\"},{\"mac\":7}]", "entry 2: invalid MAC address"},
        fault_case{"json_array_broken", "[\n{\"mac\":\"02:00:00:00:00:01\"},\n{\"mac\":\n", "line 4: not valid JSON"},
        fault_case{"json_array_number_too_large", "[\n1e99999\n]", "line 1: not valid JSON"},
        fault_case{"ndjson_number_too_large", "{\"ip\":\"10.0.0.1\"}\n{\"x\":1e99999}\n", "line 2: not valid JSON"},
        fault_case{"empty_quoted_field", "\"\"\n", "line 1: neither a MAC nor an address"},
        fault_case{"ndjson_bad_line", "{\"mac\":\"02:00:00:00:00:01\"}\n{\"mac\":\"02:00\n", "line 2: not valid JSON"},
        fault_case{"ndjson_bad_address", "{\"ip\":\"10.0.0.1\"}\n\n{\"ip\":\"300.0.0.1\"}\n",
                   "line 3: invalid IP address"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace targets_file_test
