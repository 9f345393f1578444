/*
 * Puts each row of one text table through terminal_text, display_utf8 and json_escape_steering and
 * compares the exact bytes that come back. A further test feeds terminal_text's result to
 * display_utf8, which ties the two rules together. A second table and the padding test measure
 * text in terminal columns instead of bytes. The last test passes a whole JSON document through,
 * to see that its layout survives.
 */
#include "net/safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace safe_text_test {

namespace {

// One hostile or ordinary text and how each reader is given it.
struct text_case {
    // Becomes part of the gtest name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string bytes;
    std::string terminal;  // terminal_text
    std::string window;    // display_utf8
    std::string json;      // json_escape_steering of the text in quotes, quotes left out
};

// gtest finds this by argument-dependent lookup; without it a failing row would be printed as a
// raw byte dump.
void PrintTo(const text_case& c, std::ostream* os) { *os << c.name; }

// U+FFFD in UTF-8. A std::string and not a literal, so that the rows can join it to literals with
// +.
const std::string FFFD = "\xEF\xBF\xBD";

class SafeText : public ::testing::TestWithParam<text_case> {};

}  // namespace

// Valid characters that steer are replaced as one unit, malformed input byte by byte: U+202E gives
// one U+FFFD, the surrogate half ED A0 80 gives three. JSON has only four-digit escapes, so
// U+E0041 becomes a pair: less 0x10000 it is 0xD0041, whose upper bits 0x340 give DB40 and lower
// ten bits 0x41 give DC41. Literals such as "\xBC" "d" are split because a hex escape would
// swallow the following d as another digit.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeText,
    ::testing::Values(
        text_case{"plain", "Pump 7", "Pump 7", "Pump 7", "Pump 7"},
        text_case{"accented", "Pumpe S\xC3\xBC" "d", "Pumpe S\xC3\xBC" "d", "Pumpe S\xC3\xBC" "d", "Pumpe S\xC3\xBC" "d"},
        text_case{"wide", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC",
                  "\xE6\x97\xA5\xE6\x9C\xAC"},
        text_case{"escape_sequence", "a\x1B[31mb", "a\\x1B[31mb", "a" + FFFD + "[31mb", "a\x1B[31mb"},
        text_case{"del", "a\x7F" "b", "a\\x7Fb", "a" + FFFD + "b", "a\\u007fb"},
        text_case{"c1_csi", "a\xC2\x9B" "2J", "a\\u{009B}2J", "a" + FFFD + "2J", "a\\u009b2J"},
        text_case{"c1_next_line", "a\xC2\x85" "b", "a\\u{0085}b", "a" + FFFD + "b", "a\\u0085b"},
        text_case{"right_to_left_override", "Invoice \xE2\x80\xAEgpj.exe", "Invoice \\u{202E}gpj.exe",
                  "Invoice " + FFFD + "gpj.exe", "Invoice \\u202egpj.exe"},
        text_case{"isolates", "\xE2\x81\xA6" "a\xE2\x81\xA7" "b\xE2\x81\xA8" "c\xE2\x81\xA9",
                  "\\u{2066}a\\u{2067}b\\u{2068}c\\u{2069}", FFFD + "a" + FFFD + "b" + FFFD + "c" + FFFD,
                  "\\u2066a\\u2067b\\u2068c\\u2069"},
        text_case{"left_to_right_mark", "a\xE2\x80\x8E", "a\\u{200E}", "a" + FFFD, "a\\u200e"},
        text_case{"zero_width_space", "Pu\xE2\x80\x8Bmp", "Pu\\u{200B}mp", "Pu" + FFFD + "mp", "Pu\\u200bmp"},
        text_case{"byte_order_mark", "\xEF\xBB\xBFPump", "\\u{FEFF}Pump", FFFD + "Pump", "\\ufeffPump"},
        text_case{"line_separator", "a\xE2\x80\xA8" "b", "a\\u{2028}b", "a" + FFFD + "b", "a\\u2028b"},
        text_case{"tag_character", "a\xF3\xA0\x81\x81", "a\\u{E0041}", "a" + FFFD, "a\\udb40\\udc41"},
        text_case{"not_utf8", "Pump \xFF", "Pump \\xFF", "Pump " + FFFD, "Pump \\ufffd"},
        text_case{"overlong_slash", "a\xC0\xAF", "a\\xC0\\xAF", "a" + FFFD + FFFD, "a\\ufffd\\ufffd"},
        text_case{"surrogate_half", "\xED\xA0\x80", "\\xED\\xA0\\x80", FFFD + FFFD + FFFD, "\\ufffd\\ufffd\\ufffd"},
        text_case{"cut_sequence", "ab\xE2\x80", "ab\\xE2\\x80", "ab" + FFFD + FFFD, "ab\\ufffd\\ufffd"},
        text_case{"backslash_that_looks_escaped", "a\\x41", "a\\\\x41", "a\\x41", "a\\x41"}),
    [](const auto& info) { return std::string(info.param.name); });

// A backslash already in the text is doubled, so a typed \x41 can't be mistaken for an escape that
// terminal_text wrote.
TEST_P(SafeText, TerminalEscapesWhatSteers) { EXPECT_EQ(terminal_text(GetParam().bytes), GetParam().terminal); }

TEST_P(SafeText, WindowReplacesWhatSteers) { EXPECT_EQ(display_utf8(GetParam().bytes), GetParam().window); }

// The quotes make the text a complete JSON string, and they must come back unescaped because the
// function works on finished documents.
TEST_P(SafeText, JsonEscapesWhatSteersAndKeepsTheRest) {
    // The C0 case stands for what the JSON writer escapes itself before this
    // step sees the document; it comes back as given.
    EXPECT_EQ(json_escape_steering("\"" + GetParam().bytes + "\""), "\"" + GetParam().json + "\"");
}

// Rests on both functions agreeing on what steers: a character that display_utf8 would replace but
// terminal_text let through would make the two strings differ.
TEST_P(SafeText, TerminalTextHoldsNothingThatSteers) {
    const std::string shown = terminal_text(GetParam().bytes);
    EXPECT_EQ(display_utf8(shown), shown) << "what the terminal is given passes the window's rule unchanged";
}

namespace {

struct width_case {
    const char* name;
    std::string text;
    std::size_t width;
};

void PrintTo(const width_case& c, std::ostream* os) { *os << c.name; }

class DisplayWidth : public ::testing::TestWithParam<width_case> {};

}  // namespace

// Bytes, code points and columns differ on purpose here: e with a combining accent is three bytes
// and two code points but one column, and two ideographs are six bytes but four columns. The
// written-out escape counts as its eight ASCII characters, so width has to be measured after
// escaping.
INSTANTIATE_TEST_SUITE_P(Table, DisplayWidth,
                         ::testing::Values(width_case{"empty", "", 0}, width_case{"ascii", "Pump 7", 6},
                                           width_case{"two_byte_letters", "S\xC3\xBC\xC3\x9F", 3},
                                           width_case{"wide_ideographs", "\xE6\x97\xA5\xE6\x9C\xAC", 4},
                                           width_case{"combining_accent", "e\xCC\x81", 1},
                                           width_case{"emoji", "\xF0\x9F\x94\xA5", 2},
                                           width_case{"escape_written_out", "\\u{202E}", 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DisplayWidth, CountsColumnsNotBytes) { EXPECT_EQ(display_width(GetParam().text), GetParam().width); }

// The ideograph is three bytes but two columns, so reaching 4 takes two blanks where a byte count
// would add one.
TEST(PadToWidth, PadsByColumns) {
    EXPECT_EQ(pad_to_width("\xE6\x97\xA5", 4), "\xE6\x97\xA5  ");
    EXPECT_EQ(pad_to_width("S\xC3\xBC" "d", 5), "S\xC3\xBC" "d  ");
    EXPECT_EQ(pad_to_width("longer", 3), "longer") << "a cell never gets cut";
}

// Line breaks and tabs outside strings must stay raw, since an escape there would no longer be
// valid JSON.
TEST(JsonEscapeSteering, LeavesTheBlanksBetweenTokens) {
    EXPECT_EQ(json_escape_steering("[\n  {\n\t\"a\": 1\r\n  }\n]"), "[\n  {\n\t\"a\": 1\r\n  }\n]");
}

}  // namespace safe_text_test
