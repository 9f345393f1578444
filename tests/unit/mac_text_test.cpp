/*
 * Runs a table of typed MAC addresses through mac_parse and compares the result code and, for
 * accepted text, what mac_format writes back. Formatting the parsed bytes checks both directions
 * in one step: every accepted spelling must come out as six two-digit upper-case groups joined by
 * colons. A separate test pins the exact message text for the two rejections and the fixed output
 * of the formatter.
 */
#include "net/mac_text.h"

#include <gtest/gtest.h>

namespace mac_text_test {

namespace {

struct mac_case {
    const char* name;
    const char* text;
    mac_parse_result result;
    const char* formatted;  // for MAC_PARSED
};

class MacParse : public ::testing::TestWithParam<mac_case> {};

}  // namespace

// The colon form is lenient: a 0x prefix, a sign, blanks after a colon and anything after the
// sixth number pass. The dash and twelve-digit forms allow blanks only around the whole text, so a
// sign, a third digit or a seventh group is a format error. Format is judged before value:
// 100:1FF:2 has two numbers above FF but only three numbers, so it gives MAC_BAD_FORMAT.
INSTANTIATE_TEST_SUITE_P(
    Table, MacParse,
    ::testing::Values(
        mac_case{"mixed_case", "00:1a:2B:3c:4D:5e", MAC_PARSED, "00:1A:2B:3C:4D:5E"},
        mac_case{"single_digits", "0:1:2:3:4:5", MAC_PARSED, "00:01:02:03:04:05"},
        mac_case{"hex_prefix", "0x0A:0XfF:1:2:3:4", MAC_PARSED, "0A:FF:01:02:03:04"},
        mac_case{"blank_after_colon", "00: 1A:2B:\t3C:4D: 5E", MAC_PARSED, "00:1A:2B:3C:4D:5E"},
        mac_case{"leading_blanks", "  00:1A:2B:3C:4D:5E", MAC_PARSED, "00:1A:2B:3C:4D:5E"},
        mac_case{"seventh_number_ignored", "1:2:3:4:5:6:7", MAC_PARSED, "01:02:03:04:05:06"},
        mac_case{"trailing_letter_ignored", "1:2:3:4:5:6z", MAC_PARSED, "01:02:03:04:05:06"},
        mac_case{"minus_zero", "-0:1:2:3:4:5", MAC_PARSED, "00:01:02:03:04:05"},
        mac_case{"plus_sign", "+1:2:3:4:5:6", MAC_PARSED, "01:02:03:04:05:06"},
        mac_case{"empty", "", MAC_BAD_FORMAT, nullptr},
        mac_case{"five_numbers", "1:2:3:4:5", MAC_BAD_FORMAT, nullptr},
        mac_case{"dashes", "00-1a-2B-3C-4D-5E", MAC_PARSED, "00:1A:2B:3C:4D:5E"},
        mac_case{"dashes_single_digits", "2-71-2-0-0-3", MAC_PARSED, "02:71:02:00:00:03"},
        mac_case{"dashes_with_blanks_around", " 02-71-02-00-00-03\t", MAC_PARSED, "02:71:02:00:00:03"},
        mac_case{"twelve_digits", "027102000003", MAC_PARSED, "02:71:02:00:00:03"},
        mac_case{"twelve_digits_lower_case", " 0271020000ab ", MAC_PARSED, "02:71:02:00:00:AB"},
        mac_case{"dashes_five_groups", "02-71-02-00-00", MAC_BAD_FORMAT, nullptr},
        mac_case{"dashes_three_digit_group", "02-71-02-00-00-100", MAC_BAD_FORMAT, nullptr},
        mac_case{"dashes_seventh_group", "02-71-02-00-00-03-04", MAC_BAD_FORMAT, nullptr},
        mac_case{"dashes_with_sign", "02--1-02-00-00-03", MAC_BAD_FORMAT, nullptr},
        mac_case{"dashes_blank_inside", "02- 71-02-00-00-03", MAC_BAD_FORMAT, nullptr},
        mac_case{"dashes_and_colons_mixed", "02:71-02:00-00:03", MAC_BAD_FORMAT, nullptr},
        mac_case{"eleven_digits", "02710200000", MAC_BAD_FORMAT, nullptr},
        mac_case{"thirteen_digits", "0271020000031", MAC_BAD_FORMAT, nullptr},
        mac_case{"twelve_digits_with_letter", "02710200000g", MAC_BAD_FORMAT, nullptr},
        mac_case{"dotted_groups", "0271.0200.0003", MAC_BAD_FORMAT, nullptr},
        mac_case{"blank_before_colon", "00 :1A:2B:3C:4D:5E", MAC_BAD_FORMAT, nullptr},
        mac_case{"not_hex", "zz:1A:2B:3C:4D:5E", MAC_BAD_FORMAT, nullptr},
        mac_case{"bad_format_wins_over_bad_value", "100:1FF:2", MAC_BAD_FORMAT, nullptr},
        mac_case{"above_ff", "100:1:2:3:4:5", MAC_BAD_VALUE, nullptr},
        mac_case{"1ff", "1:2:3:4:5:1FF", MAC_BAD_VALUE, nullptr},
        mac_case{"minus_one", "-1:2:3:4:5:6", MAC_BAD_VALUE, nullptr},
        // Numbers that only wrap around into a byte are not bytes.
        mac_case{"wraps_past_32_bits", "100000001:2:3:4:5:6", MAC_BAD_VALUE, nullptr},
        mac_case{"negative_wraps_to_one", "-FFFFFFFF:2:3:4:5:6", MAC_BAD_VALUE, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(MacParse, ReadsLikeTheScanfPattern) {
    // The nines are a marker: no text in the table contains a 9, so any write made before a
    // rejection shows up in the comparison below.
    mac_bytes mac{9, 9, 9, 9, 9, 9};
    const auto r = mac_parse(GetParam().text, mac);
    EXPECT_EQ(r, GetParam().result);
    // Rejected rows carry a null formatted text, so it may be compared only after a successful
    // parse.
    if (r == MAC_PARSED) {
        EXPECT_EQ(mac_format(mac), GetParam().formatted);
    } else {
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        EXPECT_EQ(mac, (mac_bytes{9, 9, 9, 9, 9, 9})) << "untouched on failure";
    }
}

TEST(MacText, FormatsAndNamesTheRejections) {
    EXPECT_EQ(mac_format(mac_bytes{}), "00:00:00:00:00:00");
    // 0x01 and 0x00 need their leading zero, and values above 0x7F must still give exactly two
    // digits.
    EXPECT_EQ(mac_format(mac_bytes{0xAB, 0x01, 0xFF, 0x10, 0x00, 0x9C}), "AB:01:FF:10:00:9C");
    EXPECT_STREQ(mac_parse_message(MAC_BAD_FORMAT),
                 "Invalid MAC address format. Type it as 00:1A:2B:3C:4D:5E, 00-1A-2B-3C-4D-5E or 001A2B3C4D5E.");
    EXPECT_STREQ(mac_parse_message(MAC_BAD_VALUE), "Invalid MAC address value.");
    // Success has no message, so a caller must look at the result before using the pointer as
    // text.
    EXPECT_EQ(mac_parse_message(MAC_PARSED), nullptr);
}

}  // namespace mac_text_test
