// This reader takes CSV with a header that names a "mac" and/or an "ip"
// column (any others are ignored), one device per line, as the scan's CSV
// output is.
#include "net/targets_file.h"

#include "net/device_text.h"
#include "net/mac_text.h"

namespace {

// One pass with a single flag: commas split only outside quotes. The line `"a,b", "x""y"` gives
// the cells a,b and x"y. Blanks are trimmed from quoted cells too, and a quote left open runs to
// the end of the line.
std::vector<std::string> split_csv(std::string_view line) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Tested before the closing quote: a doubled quote stands for one, and the extra step
            // keeps its second half from ending the quoted part.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cur += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.push_back(std::string(trim_blanks(cur)));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // No comma follows the last cell, so it is added here; "a," gives "a" and an empty cell.
    out.push_back(std::string(trim_blanks(cur)));
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

std::vector<op_target> read_targets(std::string_view text, std::string& error) {
    error.clear();
    std::vector<op_target> out;
    int mac_col = -1, ip_col = -1;
    bool header = false;
    int line_no = 0;
    while (!text.empty()) {
        // Lines are cut before quotes are looked at, so a quoted cell cannot hold a line break.
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Counted before blank lines are skipped, so that the number in an error matches the file.
        ++line_no;
        line = trim_blanks(line);
        if (line.empty()) continue;
        const auto cells = split_csv(line);
        if (!header) {
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const std::string name = lower(cells[i]);
                // The scan's own CSV heads them "Device MAC" and "Device IP".
                if (name == "mac" || name == "device mac") mac_col = static_cast<int>(i);
                if (name == "ip" || name == "device ip") ip_col = static_cast<int>(i);
            }
            if (mac_col < 0 && ip_col < 0) {
                error = "line " + std::to_string(line_no) + ": the header names no \"mac\" or \"ip\" column";
                return {};
            }
            header = true;
            continue;
        }
        // A column the header lacks (-1) and a row too short to reach its column both read as an
        // empty cell.
        const auto cell = [&](int col) {
            return col >= 0 && static_cast<std::size_t>(col) < cells.size() ? cells[static_cast<std::size_t>(col)]
                                                                             : std::string();
        };
        op_target t;
        const std::string mac = cell(mac_col), ip = cell(ip_col);
        // An empty cell is no fault by itself, as the other column may name the device; a filled
        // one must parse even when the other is good.
        if (!mac.empty() && mac_parse(mac, t.mac) != MAC_PARSED) {
            error = "line " + std::to_string(line_no) + ": bad MAC \"" + mac + "\"";
            return {};
        }
        std::uint32_t addr = 0;
        if (!ip.empty() && !ipv4_parse(ip, addr)) {
            error = "line " + std::to_string(line_no) + ": bad address \"" + ip + "\"";
            return {};
        }
        t.ip = ipv4::from_net(addr);
        // An empty address cell leaves `addr` at 0, so a row without a MAC is refused here.
        if (!t.has_mac() && t.ip.is_zero()) {
            error = "line " + std::to_string(line_no) + ": names no device";
            return {};
        }
        out.push_back(t);
    }
    // Reached without a header only when every line was blank. A header with no rows gives an
    // empty result and no error, so callers must tell a fault by `error`.
    if (!header) error = "no header line with a \"mac\" or \"ip\" column";
    return out;
}
