// The marks the window puts on its rows after a scan, from the memory of the
// site (diag/site_scan.h) and the doctor's subnet rule: what is new, moved or
// renamed since the last scan of the same subnets, what lies outside its
// interface's subnet, and the devices remembered but not heard. Which colour
// each kind is drawn in is the window's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/device.h"
#include "diag/site_scan.h"
#include "platform/addr_table.h"

enum class site_mark_kind { not_heard, appeared, moved, renamed, outside_subnet };

// A short mark in a row and what it means, for its tooltip.
struct site_mark {
    site_mark_kind kind;
    std::string text;
    std::string tip;
};

// A device remembered at this site and not heard by the last scan.
struct site_gone {
    device record;
    site_mark mark;
    std::string note;  // after the text of the marked cell: when it was last seen
};

struct site_marks {
    std::vector<std::vector<site_mark>> on;  // one list per record, in the records' order
    std::vector<site_gone> gone;
};

// The marks on `records` (the devices the scan heard) and the devices not
// heard, after the scan `site` tells of, on the interfaces of `addresses`.
site_marks site_marks_of(const site_scan_outcome& site, const std::vector<const device*>& records,
                         const std::vector<ipv4_addr_row>& addresses);

// The colour a kind of mark is drawn in, the same in every window.
struct mark_color {
    std::uint8_t r, g, b;
};
mark_color site_mark_color(site_mark_kind kind);

// A cell's text with its marks where a window shows them as text: each in
// brackets before it, and a device's note not heard after it.
std::string site_marked_text(const std::vector<site_mark>& marks, const std::string& cell,
                             const std::string& note = {});

// The line under the status with the memory file's warnings after what it
// says already (`detail`), one a line; `detail` alone when there are none.
std::string site_warnings_text(const std::string& detail, const std::vector<std::string>& warnings);

// What "Forget this site" says of the site named `site`.
std::string site_forget_text(const site_forget_outcome& o, const std::string& site);

// Seconds since 1970 as the clock on this computer's wall shows them, in a
// strftime format.
std::string local_time_text(std::int64_t seconds, const char* format);
