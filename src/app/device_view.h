// What every window's device table decides the same way: which rows the
// filter box keeps, the order a heading click gives, the texts of the row
// menu's copy entries and of the filter box, and what a paste into an IP
// address entry does. The windows put the result on their own widgets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/device.h"

inline constexpr const char* FILTER_PLACEHOLDER_TEXT = "Filter: name, type, MAC or IP (Ctrl+F)";
inline constexpr const char* MENU_COPY_MAC_TEXT = "Copy &MAC address";
inline constexpr const char* MENU_COPY_IP_TEXT = "Copy &IP address";

// The table's order: a column of net/columns.h, or -1 for the order in which
// the devices were found.
struct list_sort {
    int column = -1;
    bool ascending = true;
    bool operator==(const list_sort&) const = default;
};

// The order as a window keeps it from one run to the next: the column (-1
// for none) and 0 for ascending, 1 for descending. What a store gives back
// is taken only for one of `columns` columns and a known order; else the
// rows stay in the order found.
struct stored_sort {
    int column = -1;
    int order = 0;
};
stored_sort sort_to_store(const list_sort& sort);
list_sort sort_from_store(const stored_sort& stored, int columns);

// A click on `column`'s heading: that column ascending, or descending when
// the table is already sorted by it ascending.
list_sort sort_after_click(list_sort now, int column);

// Makes a text comparable without regard to case; each window may give its
// own, which knows more of Unicode than ASCII.
using text_fold = std::string (*)(std::string_view);
std::string ascii_fold(std::string_view text);

// The filter box's rule: an empty filter keeps every device; otherwise a
// searched column's cell contains the filter (case aside), or the filter is
// a part of the MAC typed with colons, dashes or no separators.
bool filter_keeps(const device& d, std::string_view filter, text_fold fold = &ascii_fold);

// The devices a table lists, as positions in `devices`: those the filter
// keeps, in the sort's order.
std::vector<std::size_t> listed_rows(const std::vector<device>& devices, std::string_view filter, list_sort sort,
                                     text_fold fold = &ascii_fold);

// ---- an IP address entry of four fields ----

// A whole dotted address ("a.b.c.d", each part 0 to 255, ASCII blanks around
// it allowed) in host byte order; nothing for any other text.
std::optional<std::uint32_t> parse_dotted(std::string_view text);

// What a paste into one of the fields does: a whole address fills all four
// fields, one number of up to three digits goes into the field as typed
// digits would, anything else is refused (it would leave part of an address
// in one field).
struct address_paste {
    enum kind { whole_address, one_number, refused } what = refused;
    std::uint32_t address = 0;  // whole_address: host order
    std::string number;         // one_number: the digits, blanks taken off
};
address_paste paste_into_address(std::string_view text);
