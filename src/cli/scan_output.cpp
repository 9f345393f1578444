#include "cli/scan_output.h"

#include <algorithm>
#include <cstdio>

#include "net/columns.h"
#include "net/device_text.h"
#include "net/safe_text.h"
#include "net/utc_text.h"

namespace {

constexpr const char* IFNAME_HEADING = "Interface name";
// With --wide the interface name follows the interface address.
constexpr std::size_t IFNAME_AFTER = column_index("interface");

// The cells of a row, each made by `cell`, and the interface name, made by
// `own`, when asked for.
template <typename Cell, typename Own>
std::vector<std::string> row_cells(const device& d, const ifname_map& names, bool wide, Cell cell, Own own) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < device_columns.size(); ++c) {
        cells.push_back(cell(device_columns[c], d));
        if (wide && c == IFNAME_AFTER) cells.push_back(own(ifname_of(names, d.iface)));
    }
    return cells;
}

std::vector<std::string> heading_cells(bool wide) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < device_columns.size(); ++c) {
        cells.emplace_back(device_columns[c].heading);
        if (wide && c == IFNAME_AFTER) cells.emplace_back(IFNAME_HEADING);
    }
    return cells;
}

}  // namespace

std::string ifname_of(const ifname_map& names, ipv4 iface) {
    const auto it = names.find(iface.net());
    return it == names.end() ? std::string() : it->second;
}

nlohmann::json device_json(const device& d, const ifname_map& names, bool with_ifname) {
    // The texts as sent: json_line and print_json make them safe to print.
    nlohmann::json object = nlohmann::json::object();
    for (const device_column& c : device_columns) object[std::string(c.key)] = c.text(d);
    if (with_ifname) object["ifname"] = ifname_of(names, d.iface);
    return object;
}

std::string json_line(const nlohmann::json& value) {
    // Names are bytes from the network: what is not UTF-8 becomes U+FFFD,
    // and a character that steers text is written escaped.
    return json_escape_steering(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void print_table(std::span<const device> devices, const ifname_map& names, bool wide) {
    const std::vector<std::string> headings = heading_cells(wide);
    const std::size_t columns = headings.size();
    std::vector<std::vector<std::string>> rows;
    rows.reserve(devices.size());
    for (const device& d : devices) {
        rows.push_back(row_cells(d, names, wide, terminal_cell, terminal_text));
    }
    // Columns line up by what the terminal draws, not by bytes.
    std::vector<std::size_t> width(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        width[c] = display_width(headings[c]);
        for (const auto& r : rows) width[c] = std::max(width[c], display_width(r[c]));
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t c = 0; c < columns; ++c) out += c + 1 < columns ? pad_to_width(cells[c], width[c] + 2) : cells[c];
        std::puts(out.c_str());
    };
    line(headings);
    for (const auto& r : rows) line(r);
}

void print_json(std::span<const device> devices) {
    // One device at a time, so that tens of thousands of devices cost no
    // more memory than one: the same text as dumping the whole array with an
    // indent of 2.
    std::string text;
    bool first = true;
    const ifname_map none;
    for (const device& d : devices) {
        text = json_escape_steering(
            device_json(d, none, false).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
        std::fputs(first ? "[\n  " : ",\n  ", stdout);
        first = false;
        // A value never holds a raw line feed (dump escapes it), so every
        // line feed here starts a line of the object.
        std::size_t from = 0;
        for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
            std::fwrite(text.data() + from, 1, nl + 1 - from, stdout);
            std::fputs("  ", stdout);
        }
        std::fwrite(text.data() + from, 1, text.size() - from, stdout);
    }
    std::fputs(first ? "[]\n" : "\n]\n", stdout);
}

void print_csv(std::span<const device> devices, const ifname_map& names, bool wide) {
    // As the window exports it: RFC 4180 with CRLF line ends; names and types
    // in UTF-8 with every character that steers text made U+FFFD.
    auto line = [](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t c = 0; c < cells.size(); ++c) out += (c == 0 ? "" : ",") + csv_field(cells[c]);
        out += "\r\n";
        std::fputs(out.c_str(), stdout);
    };
    line(heading_cells(wide));
    for (const device& d : devices) line(row_cells(d, names, wide, display_cell, [](std::string s) { return s; }));
}

void print_event(scan_format format, const char* event, const device& d, const std::string& ifname,
                 const ipv4* old_ip, const nlohmann::json& extra) {
    if (format == scan_format::ndjson) {
        ifname_map names{{d.iface.net(), ifname}};
        nlohmann::json e = device_json(d, names, true);
        e["event"] = event;
        e["time"] = utc_now_text();
        if (old_ip != nullptr) e["old_ip"] = ipv4_text(old_ip->net());
        if (extra.is_object()) e.update(extra);
        std::fputs((json_line(e) + "\n").c_str(), stdout);
    } else {
        constexpr std::size_t mac = column_index("mac");
        constexpr std::size_t ip = column_index("ip");
        constexpr std::size_t iface = column_index("interface");
        std::string line = utc_now_text() + "\t" + event + "\t" + terminal_cell(device_columns[mac], d) + "\t" +
                           terminal_cell(device_columns[ip], d) + "\t" +
                           (old_ip != nullptr ? ipv4_text(old_ip->net()) : std::string("-")) + "\t" +
                           terminal_cell(device_columns[iface], d) + "\t" + terminal_text(ifname);
        for (std::size_t c = 0; c < device_columns.size(); ++c)
            if (c != mac && c != ip && c != iface) line += "\t" + terminal_cell(device_columns[c], d);
        line += "\n";
        std::fputs(line.c_str(), stdout);
    }
    std::fflush(stdout);
}
