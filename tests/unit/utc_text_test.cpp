/*
 * Checks the text written for a moment in UTC and the netmask made from a prefix length. Fixed
 * moments and prefixes come from two tables, each feeding one parameterised test. The current time
 * has no fixed answer, so its test looks at the shape of the text alone.
 */
#include "net/utc_text.h"

#include <gtest/gtest.h>

#include "net/ipv4.h"

namespace utc_text_test {

namespace {

struct utc_case {
    const char* name;
    std::int64_t seconds;
    const char* format;
    const char* text;
};

class UtcText : public ::testing::TestWithParam<utc_case> {};

struct mask_case {
    const char* name;
    int prefix;
    std::uint32_t mask;  // host order
};

class PrefixMask : public ::testing::TestWithParam<mask_case> {};

}  // namespace

// The leap-day row is one second before March 2024 begins, and the compact row is five seconds
// after the noon row.
INSTANTIATE_TEST_SUITE_P(
    Table, UtcText,
    ::testing::Values(utc_case{"epoch", 0, UTC_ISO8601, "1970-01-01T00:00:00Z"},
                      utc_case{"noon", 1769860800, UTC_ISO8601, "2026-01-31T12:00:00Z"},
                      utc_case{"last_second_of_a_leap_day", 1709251199, UTC_ISO8601, "2024-02-29T23:59:59Z"},
                      utc_case{"compact_for_file_names", 1769860805, UTC_COMPACT, "20260131T120005Z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(UtcText, WritesTheMomentInUtc) {
    EXPECT_EQ(utc_text(GetParam().seconds, GetParam().format), GetParam().text);
}

// The length is asserted first, because reading index 10 or the last character of a shorter text
// could go out of bounds.
TEST(UtcText, NowIsWrittenAsAnIsoMoment) {
    const std::string now = utc_now_text();
    ASSERT_EQ(now.size(), std::string("2026-01-31T12:00:00Z").size()) << now;
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now.back(), 'Z');
}

// Prefixes outside 0 to 32 take the nearest end: -1 gives the mask of 0, and 33 that of 32.
INSTANTIATE_TEST_SUITE_P(
    Table, PrefixMask,
    ::testing::Values(mask_case{"negative", -1, 0}, mask_case{"none", 0, 0}, mask_case{"one_bit", 1, 0x80000000u},
                      mask_case{"class_c", 24, 0xFFFFFF00u}, mask_case{"point_to_point", 31, 0xFFFFFFFEu},
                      mask_case{"host", 32, 0xFFFFFFFFu}, mask_case{"beyond", 33, 0xFFFFFFFFu}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PrefixMask, KeepsThePrefixBits) { EXPECT_EQ(prefix_mask(GetParam().prefix), GetParam().mask); }

}  // namespace utc_text_test
