// The report of an operation on many devices, the targets file, and times.
#include "ops/op_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ops/targets_file.h"

namespace op_report_test {

using namespace std::chrono_literals;

namespace {

// Builds a result with fixed address, times and byte count, so a row states only what it varies.
// Without a MAC the target is known by its address alone.
op_result sample(op_outcome o, bool verified, const char* reason, bool has_mac) {
    op_result r;
    if (has_mac) r.target.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    r.target.ip = ipv4::from_octets(10, 71, 1, 10);
    r.outcome = o;
    r.verified = verified;
    r.reason = reason;
    r.started = std::chrono::system_clock::time_point(1797492600s);  // 2026-12-17T07:30:00Z
    // Whole seconds on purpose: the written time has no fraction, so a finer value would not
    // survive being read back.
    r.ended = r.started + 3s;
    r.bytes = 1048576;
    return r;
}

struct report_case {
    const char* name;
    op_result result;
    const char* outcome_word;
    const char* mac_text;
};
// Shows the row's name in test output instead of a dump of the struct.
void PrintTo(const report_case& c, std::ostream* os) { *os << c.name; }
class report_rows : public ::testing::TestWithParam<report_case> {};

}  // namespace

// Checks the written JSON key by key, then feeds the same report to read_report. The first half
// fixes the file format for other readers; the second shows that nothing is lost on the way back.
TEST_P(report_rows, WritesTheKeysAndReadsThemBack) {
    const report_case& c = GetParam();
    const auto doc = nlohmann::json::parse(report_json({c.result}));
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size(), 1u);
    const auto& o = doc[0];
    EXPECT_EQ(o["mac"], c.mac_text);
    EXPECT_EQ(o["ip"], "10.71.1.10");
    EXPECT_EQ(o["outcome"], c.outcome_word);
    EXPECT_EQ(o["verified"], c.result.verified);
    EXPECT_EQ(o["reason"], c.result.reason);
    EXPECT_EQ(o["started"], "2026-12-17T07:30:00Z");
    EXPECT_EQ(o["ended"], "2026-12-17T07:30:03Z");
    EXPECT_EQ(o["bytes"], 1048576u);

    std::string error;
    const auto back = read_report(report_json({c.result}), error);
    // An empty error is the sign of success. It is asserted, together with the size, before
    // back[0] is used.
    ASSERT_EQ(error, "");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].target, c.result.target);
    EXPECT_EQ(back[0].outcome, c.result.outcome);
    EXPECT_EQ(back[0].verified, c.result.verified);
    EXPECT_EQ(back[0].reason, c.result.reason);
    EXPECT_EQ(back[0].started, c.result.started);
    EXPECT_EQ(back[0].ended, c.result.ended);
    EXPECT_EQ(back[0].bytes, c.result.bytes);
}

// Covers the four outcome words, and ok both with and without verification. In failed_without_mac
// the key is written as an empty text and must read back as a target with no MAC.
INSTANTIATE_TEST_SUITE_P(
    Table, report_rows,
    ::testing::Values(report_case{"ok_verified", sample(op_outcome::ok, true, "", true), "ok", "00:1A:2B:3C:4D:5E"},
                      report_case{"ok_unverified", sample(op_outcome::ok, false, "not seen again within 30 s", true),
                                  "ok", "00:1A:2B:3C:4D:5E"},
                      report_case{"failed_without_mac", sample(op_outcome::failed, false, "no answer", false),
                                  "failed", ""},
                      report_case{"skipped", sample(op_outcome::skipped, false, "not started", true), "skipped",
                                  "00:1A:2B:3C:4D:5E"},
                      report_case{"cancelled", sample(op_outcome::cancelled, false, "cancelled", true), "cancelled",
                                  "00:1A:2B:3C:4D:5E"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct bad_report_case {
    const char* name;
    const char* json;
    // Only a part of the message is compared, so its wording around that part may change.
    const char* error_part;
};
void PrintTo(const bad_report_case& c, std::ostream* os) { *os << c.name; }
class bad_report : public ::testing::TestWithParam<bad_report_case> {};

}  // namespace

// A refusal is an empty list plus an error text. The list alone is not enough to tell, because a
// report of no results is an empty array as well.
TEST_P(bad_report, IsRefusedWithAReason) {
    std::string error;
    const auto r = read_report(GetParam().json, error);
    EXPECT_TRUE(r.empty());
    EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
}

// The rows run from broken JSON over a wrong top-level type to single bad fields. 2026-02-30 has
// the right shape but is no calendar date, so checking digits and separators is not enough. An
// entry with both mac and ip empty is refused because nothing says which device it is about.
INSTANTIATE_TEST_SUITE_P(
    Table, bad_report,
    ::testing::Values(bad_report_case{"not_json", "[{", "not JSON"},
                      bad_report_case{"object_not_array", "{}", "not a JSON array"},
                      bad_report_case{"unknown_outcome", R"([{"ip":"10.0.0.1","outcome":"great"}])", "unknown outcome"},
                      bad_report_case{"bad_mac", R"([{"mac":"zz","outcome":"ok"}])", "bad MAC"},
                      bad_report_case{"no_device", R"([{"mac":"","ip":"","outcome":"ok"}])", "names no device"},
                      bad_report_case{"bad_time", R"([{"ip":"10.0.0.1","outcome":"ok","started":"2026-02-30T00:00:00Z"}])",
                                      "bad time"},
                      bad_report_case{"negative_bytes", R"([{"ip":"10.0.0.1","outcome":"ok","bytes":-1}])",
                                      "not a count"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct time_case {
    const char* name;
    long long seconds;
    const char* text;
};
void PrintTo(const time_case& c, std::ostream* os) { *os << c.name; }
class iso_time : public ::testing::TestWithParam<time_case> {};

}  // namespace

// Runs the same pair in both directions, so the writer and the parser cannot drift apart
// unnoticed.
TEST_P(iso_time, WritesAndReadsUtc) {
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(GetParam().seconds));
    EXPECT_EQ(iso8601_utc(t), GetParam().text);
    std::chrono::system_clock::time_point back;
    ASSERT_TRUE(parse_iso8601_utc(GetParam().text, back));
    EXPECT_EQ(back, t);
}

// 2000 is a leap year although it is divisible by 100, because it is also divisible by 400. The
// other rows sit at the edges: just after the epoch and the last second of a year.
INSTANTIATE_TEST_SUITE_P(Table, iso_time,
                         ::testing::Values(time_case{"epoch_plus_one", 1, "1970-01-01T00:00:01Z"},
                                           time_case{"leap_day", 951782400, "2000-02-29T00:00:00Z"},
                                           time_case{"end_of_year", 1798761599, "2026-12-31T23:59:59Z"}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// One targets file. A null error_part marks text that must be read, and only then is count
// compared.
struct targets_case {
    const char* name;
    const char* text;
    std::size_t count;        // when read
    const char* error_part;   // null: read
};
void PrintTo(const targets_case& c, std::ostream* os) { *os << c.name; }
class targets_csv : public ::testing::TestWithParam<targets_case> {};

}  // namespace

TEST_P(targets_csv, ReadsMacAndIpColumns) {
    std::string error;
    const auto t = read_targets(GetParam().text, error);
    if (GetParam().error_part == nullptr) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(t.size(), GetParam().count);
        // Every target must name its device by a MAC, a nonzero address or both; has_mac and
        // is_zero are how the two are told to be present.
        for (const auto& x : t) EXPECT_TRUE(x.has_mac() || !x.ip.is_zero());
    } else {
        // An error comes with no targets, so a caller cannot start work on part of a file.
        EXPECT_TRUE(t.empty());
        EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, targets_csv,
    ::testing::Values(targets_case{"mac_and_ip", "mac,ip\n00:1A:2B:3C:4D:5E,10.0.0.1\n02:00:00:00:00:01,\n", 2, nullptr},
                      targets_case{"ip_only_crlf", "ip\r\n10.0.0.1\r\n10.0.0.2\r\n", 2, nullptr},
                      targets_case{"extra_columns_quoted", "name,\"IP\",mac\n\"a, b\",10.0.0.1,\n", 1, nullptr},
                      targets_case{"scan_csv_headings",
                                   "\"Name\",\"Type\",\"Local interface\",\"Device MAC\",\"Device IP\"\r\n"
                                   "\"A\",\"QV\",\"lan0\",\"02:00:00:00:00:01\",\"10.71.1.10\"\r\n",
                                   1, nullptr},
                      targets_case{"no_header_column", "name\nx\n", 0, "line 1: invalid MAC address"},
                      targets_case{"bad_ip", "ip\n10.0.0.300\n", 0, "line 2: invalid IP address"},
                      targets_case{"empty_row", "mac,ip\n,\n", 0, "line 2: neither a MAC nor an address"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table above compares only how many targets come out; this checks that the values land in the
// right fields.
TEST(targets_csv_values, KeepsMacAndAddressOfEachRow) {
    std::string error;
    const auto t = read_targets("mac,ip\n00:1A:2B:3C:4D:5E,10.0.0.1\n", error);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].mac, (mac_bytes{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
    EXPECT_EQ(t[0].ip, ipv4::from_octets(10, 0, 0, 1));
}

// ---- the counts of the live line and the summary ----

namespace {

// One ended device per letter: o ok, f failed, c cancelled under way, b
// cancelled before its turn, s skipped (held back).
std::vector<op_result> ended(const std::string& letters) {
    std::vector<op_result> out;
    for (const char l : letters) {
        // Starts every device as a verified success with a MAC, then changes only what its letter
        // calls for.
        op_result r = sample(op_outcome::ok, true, "", true);
        if (l == 'f') r.outcome = op_outcome::failed;
        if (l == 'c') r.outcome = op_outcome::cancelled;
        if (l == 'b' || l == 's') {
            r.outcome = l == 'b' ? op_outcome::cancelled : op_outcome::skipped;
            // Cleared times are the only difference between b and c, as both have the outcome
            // cancelled. They tell the tally that the device was not started.
            r.started = r.ended = {};
        }
        out.push_back(r);
    }
    return out;
}

// One state of a running operation: total and running are given directly, while the ended devices
// come from the letters.
struct tally_case {
    const char* name;
    std::string letters;
    std::size_t total, running;
    const char* progress;
    const char* not_ok;
};
void PrintTo(const tally_case& c, std::ostream* os) { *os << c.name; }
class tally_rows : public ::testing::TestWithParam<tally_case> {};

}  // namespace

TEST_P(tally_rows, CountsCancelledAndNotStartedApartFromDone) {
    const tally_case& c = GetParam();
    op_tally t;
    t.total = c.total;
    t.running = c.running;
    // Adding an ended device leaves running alone: under_way sets 2, adds two ended devices and
    // still expects "2 running". Whoever keeps the tally has to lower that count.
    for (const op_result& r : ended(c.letters)) t.add_ended(r);
    EXPECT_EQ(op_progress_text(t), c.progress);
    EXPECT_EQ(op_not_ok_text(t), c.not_ok);
}

// Done means ok or failed; cancelled and not-started devices are counted apart. ctrl_c has 2 ok, 3
// cancelled and 2 not started, so it shows 2/7 done and 3 + 2 = 5 not ok. In wave_held_back the
// failed device is done as well as not ok: 1/4 done, 1 + 3 = 4 not ok. Zero counts of cancelled
// and not started are left out, while "0 failed" is still written.
INSTANTIATE_TEST_SUITE_P(
    Table, tally_rows,
    ::testing::Values(
        tally_case{"all_ok", "ooo", 3, 0, "3/3 done, 0 running, 0 failed", "0 not ok"},
        tally_case{"under_way", "of", 5, 2, "2/5 done, 2 running, 1 failed", "1 not ok"},
        tally_case{"ctrl_c", "oocccbb", 7, 0, "2/7 done, 0 running, 0 failed, 3 cancelled, 2 not started",
                   "5 not ok (3 cancelled, 2 not started)"},
        tally_case{"wave_held_back", "fsss", 4, 0, "1/4 done, 0 running, 1 failed, 3 not started",
                   "4 not ok (3 not started)"},
        tally_case{"cancelled_only", "oc", 2, 0, "1/2 done, 0 running, 0 failed, 1 cancelled",
                   "1 not ok (1 cancelled)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace op_report_test
