/*
 * Feeds short texts to csv_read and checks what comes back, with one table of texts that can be
 * read and one of texts that are refused. A good text gives its records, numbered by line; a bad
 * one returns false with an error that names the line. Every case starts with an empty vector and
 * an empty error string.
 */
#include "net/csv_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace csv_read_test {

namespace {

struct csv_case {
    const char* name;
    std::string text;
    std::vector<csv_record> records;
};

struct csv_fault {
    const char* name;
    std::string text;
    const char* error;
};

class CsvRead : public ::testing::TestWithParam<csv_case> {};
class CsvFault : public ::testing::TestWithParam<csv_fault> {};

csv_record rec(int line, std::vector<std::string> fields) { return {line, std::move(fields)}; }

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Table, CsvRead,
    ::testing::Values(
        csv_case{"plain_fields_trimmed", "a, b ,c\n", {rec(1, {"a", "b", "c"})}},
        csv_case{"quoted_comma_and_doubled_quote", "\"x,\"\"y\"\"\",z\r\n", {rec(1, {"x,\"y\"", "z"})}},
        csv_case{"quoted_blanks_kept", "\" a \",b", {rec(1, {" a ", "b"})}},
        csv_case{"blank_lines_left_out", "\n  \n1\n", {rec(3, {"1"})}},
        csv_case{"separator_alone_is_a_record", ",\n", {rec(1, {"", ""})}},
        csv_case{"byte_order_mark", "\xEF\xBB\xBF" "a", {rec(1, {"a"})}},
        csv_case{"line_break_inside_quotes", "\"a\nb\",c\nd", {rec(1, {"a\nb", "c"}), rec(3, {"d"})}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CsvRead, ReadsEachRecordWithItsLine) {
    std::vector<csv_record> records;
    std::string error;
    ASSERT_TRUE(csv_read(GetParam().text, records, error)) << error;
    // Stops on a different count, because the loop uses one index for both lists.
    ASSERT_EQ(records.size(), GetParam().records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].line, GetParam().records[i].line) << i;
        EXPECT_EQ(records[i].fields, GetParam().records[i].fields) << i;
    }
}

// An open quote is reported at the line where it begins, here 2, although the text runs on to its
// end.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvFault,
    ::testing::Values(csv_fault{"text_after_closing_quote", "\"a\"b\n", "line 1: text after a closing quote"},
                      csv_fault{"lone_carriage_return_after_quote", "\"a\"\rb", "line 1: text after a closing quote"},
                      csv_fault{"quote_not_closed", "x\n\"a\n", "line 2: quote not closed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(CsvFault, SaysWhereTheTextIsNoCsv) {
    std::vector<csv_record> records;
    std::string error;
    EXPECT_FALSE(csv_read(GetParam().text, records, error));
    EXPECT_EQ(error, GetParam().error);
}

}  // namespace csv_read_test
