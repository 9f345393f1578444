/*
 * Turns a device into cell texts and puts devices in order, one pair of functions per column. A
 * cell starts as the column's plain text; display_cell and terminal_cell then apply their own
 * safe-text rule, but only where the column is marked as coming from the network. Sorting goes
 * through compare_devices, which asks the column first and falls back on the addresses. Name and
 * type order rests on natural_compare, which expects trimmed input.
 */
#include "net/columns.h"

#include "net/device_text.h"
#include "net/mac_text.h"
#include "net/safe_text.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename T>
int compare_value(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

std::string trimmed(const std::string& s) { return std::string(trim_blanks(s)); }

}  // namespace

namespace column_fn {

std::string name(const device& d) { return trimmed(d.name); }
std::string type(const device& d) { return trimmed(d.type); }
std::string iface(const device& d) { return ipv4_text(d.iface.net()); }
std::string mac(const device& d) { return mac_format(d.mac); }
std::string ip(const device& d) { return ipv4_text(d.ip.net()); }

// Trimmed in place: a sort compares often, and each copy costs.
int by_name(const device& a, const device& b) { return natural_compare(trim_blanks(a.name), trim_blanks(b.name)); }
int by_type(const device& a, const device& b) { return natural_compare(trim_blanks(a.type), trim_blanks(b.type)); }
int by_iface(const device& a, const device& b) { return compare_value(a.iface, b.iface); }
int by_mac(const device& a, const device& b) { return compare_value(a.mac, b.mac); }
int by_ip(const device& a, const device& b) { return compare_value(a.ip, b.ip); }

}  // namespace column_fn

std::string display_cell(const device_column& column, const device& d) {
    return column.from_network ? display_utf8(column.text(d)) : column.text(d);
}

std::string terminal_cell(const device_column& column, const device& d) {
    return column.from_network ? terminal_text(column.text(d)) : column.text(d);
}

// Sorting by type, two devices of equal type fall to their MACs; 0 is left only when MAC, address
// and interface all match too.
int compare_devices(const device_column& column, const device& a, const device& b) {
    if (const int c = column.compare(a, b); c != 0) return c;
    if (const int c = column_fn::by_mac(a, b); c != 0) return c;
    if (const int c = column_fn::by_ip(a, b); c != 0) return c;
    return column_fn::by_iface(a, b);
}

int natural_compare(std::string_view ta, std::string_view tb) {
    int zeros = 0;  // the first difference in leading zeros of equal numbers
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < ta.size() && j < tb.size()) {
        if (is_digit(ta[i]) && is_digit(tb[j])) {
            // Digit runs are never converted to integers, so a run of any length cannot overflow.
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < ta.size() && is_digit(ta[ei])) ++ei;
            while (ej < tb.size() && is_digit(tb[ej])) ++ej;
            // Stops at the last digit, so "000" keeps one "0" and equals "0" in value.
            std::size_t si = i;
            std::size_t sj = j;
            while (si + 1 < ei && ta[si] == '0') ++si;
            while (sj + 1 < ej && tb[sj] == '0') ++sj;
            // Without leading zeros the longer run is the larger number;
            // runs of one length compare digit by digit.
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            if (const int c = ta.substr(si, ei - si).compare(tb.substr(sj, ej - sj)); c != 0) return c < 0 ? -1 : 1;
            // Only remembered, since later text outranks it: "a01" against "a1" gives 1, yet "a01"
            // against "a1b" gives -1.
            if (zeros == 0 && si - i != sj - j) zeros = si - i < sj - j ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const char ca = fold(ta[i]);
        const char cb = fold(tb[j]);
        // Compared unsigned, so bytes above 0x7F sort after ASCII even where char is signed.
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < ta.size() || j < tb.size()) return i < ta.size() ? 1 : -1;
    if (zeros != 0) return zeros;
    // Reached when only case differs: "Ab" sorts before "ab".
    if (const int c = ta.compare(tb); c != 0) return c < 0 ? -1 : 1;
    return 0;
}
