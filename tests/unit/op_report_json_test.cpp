// The report file of an operation on many devices.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ops/op_report.h"

namespace op_report_json_test {

namespace {

using namespace std::chrono;

struct time_case {
    const char* name;
    // Whole seconds since the epoch; zero stands for a time that was not set.
    sys_seconds at;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const time_case& c, std::ostream* os) { *os << c.name; }

class report_time : public ::testing::TestWithParam<time_case> {};

TEST_P(report_time, IsIso8601Utc) {
    EXPECT_EQ(iso8601_utc(system_clock::time_point(GetParam().at)), GetParam().text);
}

// Time zero gives an empty text, so one second past the epoch is the earliest time here that is
// written out.
INSTANTIATE_TEST_SUITE_P(
    Table, report_time,
    ::testing::Values(time_case{"never", sys_seconds{}, ""},
                      time_case{"morning", sys_days{2026y / December / 17} + 7h + 30min, "2026-12-17T07:30:00Z"},
                      time_case{"leap_day_last_second", sys_days{2028y / February / 29} + 23h + 59min + 59s,
                                "2028-02-29T23:59:59Z"},
                      time_case{"first_second_after_epoch", sys_seconds{1s}, "1970-01-01T00:00:01Z"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three results go from fully filled to almost empty: a has every field set, b has no MAC and
// no times, c has only an outcome.
TEST(report_json, OneObjectPerResultWithEveryKey) {
    op_result a;
    a.target.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    a.target.ip = ipv4::from_octets(10, 71, 1, 10);
    a.outcome = op_outcome::ok;
    a.verified = true;
    a.started = sys_days{2026y / December / 17} + 7h + 30min;
    // The fraction is dropped, not rounded or written: 07:30:03.4 must appear as 07:30:03Z.
    a.ended = a.started + 3s + 400ms;
    a.bytes = 1048576;
    op_result b;
    b.target.ip = ipv4::from_octets(10, 71, 2, 12);
    b.outcome = op_outcome::failed;
    // The byte FF cannot occur in UTF-8, and a strict nlohmann::json dump would throw on it. The
    // report must still be written, with EF BF BD in its place.
    b.reason = "No answer from the device within 10 seconds.\xff";
    op_result c;
    c.outcome = op_outcome::cancelled;

    const auto doc = nlohmann::json::parse(report_json({a, b, c}));
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size(), 3u);
    // Comparing the whole object finds a missing key as well as an extra one; the order of keys
    // does not matter.
    EXPECT_EQ(doc[0], nlohmann::json({{"mac", "00:1A:2B:3C:4D:5E"},
                                      {"ip", "10.71.1.10"},
                                      {"outcome", "ok"},
                                      {"verified", true},
                                      {"reason", ""},
                                      {"started", "2026-12-17T07:30:00Z"},
                                      {"ended", "2026-12-17T07:30:03Z"},
                                      {"bytes", 1048576}}));
    EXPECT_EQ(doc[1]["mac"], "");
    EXPECT_EQ(doc[1]["outcome"], "failed");
    EXPECT_EQ(doc[1]["verified"], false);
    EXPECT_EQ(doc[1]["reason"], "No answer from the device within 10 seconds.\xEF\xBF\xBD") << "not UTF-8 made U+FFFD";
    // Fields that were not set keep their keys and hold empty texts, so a reader need not test
    // whether a key exists.
    EXPECT_EQ(doc[2]["outcome"], "cancelled");
    EXPECT_EQ(doc[2]["ip"], "");
    EXPECT_EQ(doc[2]["started"], "");
}

// The text ends with a newline even when there is nothing to list.
TEST(report_json, NoResultsIsAnEmptyArray) { EXPECT_EQ(report_json({}), "[]\n"); }

}  // namespace

}  // namespace op_report_json_test
