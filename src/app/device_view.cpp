/*
 * Decides which devices a table lists and in what order, and reads IP address text that is pasted
 * in. listed_rows keeps the positions that filter_keeps accepts and sorts those, so the device
 * vector itself is never reordered. Its list_sort comes from a heading click or from a stored
 * setting that has been checked. paste_into_address tries parse_dotted first and only then a
 * single number.
 */
#include "app/device_view.h"

#include <algorithm>

#include "net/columns.h"

namespace {

// Written out because std::isspace depends on the locale and is undefined for a negative char.
bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The result points into the caller's text and lives no longer than that; text of blanks alone
// gives an empty view.
std::string_view without_blanks(std::string_view s) {
    while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string without_separators(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (c != ':' && c != '-') out += c;
    return out;
}

// The MAC typed as 02:71:02, 02-71-02 or 027102.
bool mac_contains(const device& d, std::string_view filter) {
    const std::string digits = without_separators(filter);
    // A filter of separators alone, such as ":", leaves no digits, and an empty string would be
    // found in every MAC. One character that is no hex digit rules the MAC out too.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_hex_digit)) return false;
    const std::string mac = without_separators(display_cell(column_of("mac"), d));
    return ascii_fold(mac).find(ascii_fold(digits)) != std::string::npos;
}

}  // namespace

stored_sort sort_to_store(const list_sort& sort) { return {sort.column, sort.ascending ? 0 : 1}; }

list_sort sort_from_store(const stored_sort& stored, int columns) {
    // A stored column of -1 is caught here as well, so "no column" comes back ascending whatever
    // order was stored with it.
    if (stored.column < 0 || stored.column >= columns || (stored.order != 0 && stored.order != 1)) return {};
    return {stored.column, stored.order == 0};
}

list_sort sort_after_click(list_sort now, int column) {
    // Repeated clicks on one heading alternate the two directions; none leads back to the order
    // found.
    return {column, !(now.column == column && now.ascending)};
}

std::string ascii_fold(std::string_view text) {
    std::string out(text);
    // Bytes outside A to Z pass unchanged, so UTF-8 sequences stay whole.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool filter_keeps(const device& d, std::string_view filter, text_fold fold) {
    if (filter.empty()) return true;
    // The filter and the cells must go through the same fold, or equal texts could fail to match.
    const std::string wanted = fold(filter);
    for (const device_column& column : device_columns)
        if (column.searched && fold(display_cell(column, d)).find(wanted) != std::string::npos) return true;
    return mac_contains(d, filter);
}

std::vector<std::size_t> listed_rows(const std::vector<device>& devices, std::string_view filter, list_sort sort,
                                     text_fold fold) {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (filter_keeps(devices[i], filter, fold)) rows.push_back(i);
    // Besides meaning "as found", this keeps the index below within device_columns.
    if (sort.column < 0 || sort.column >= static_cast<int>(device_columns.size())) return rows;
    const device_column& column = device_columns[static_cast<std::size_t>(sort.column)];
    // Being stable, the sort leaves equal devices in the order found, in both directions. The
    // comparisons must stay strict: with <= or >= std::stable_sort has no valid ordering to work
    // by.
    std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
        const int order = compare_devices(column, devices[a], devices[b]);
        return sort.ascending ? order < 0 : order > 0;
    });
    return rows;
}

std::optional<std::uint32_t> parse_dotted(std::string_view text) {
    text = without_blanks(text);
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        std::size_t digits = 0;
        std::uint32_t number = 0;
        // Up to four digits are read so that a fourth is noticed and refused, while number stays
        // far from overflowing. Leading zeros are plain decimal: "010" is 10.
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
            number = number * 10 + static_cast<std::uint32_t>(text[digits++] - '0');
        if (digits == 0 || digits > 3 || number > 255) return std::nullopt;
        text.remove_prefix(digits);
        value = (value << 8) | number;
        if (part == 3) break;
        if (text.empty() || text.front() != '.') return std::nullopt;
        text.remove_prefix(1);
    }
    if (!text.empty()) return std::nullopt;
    return value;
}

address_paste paste_into_address(std::string_view text) {
    if (const auto address = parse_dotted(text)) return {address_paste::whole_address, *address, {}};
    const std::string_view number = without_blanks(text);
    // Only the length is limited, not the value: "300" is passed on as digits.
    if (!number.empty() && number.size() <= 3 &&
        std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {address_paste::one_number, 0, std::string(number)};
    return {};
}
