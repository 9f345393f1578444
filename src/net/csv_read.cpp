#include "net/csv_read.h"

#include "net/device_text.h"

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool csv_read(std::string_view text, std::vector<csv_record>& records, std::string& error) {
    records.clear();
    // A file saved by a spreadsheet may start with a byte order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        csv_record rec;
        rec.line = line;
        bool blank = true;  // nothing but blanks so far, and never quoted
        std::string field;
        bool quoted = false;
        for (;;) {
            if (i < n && text[i] == '"' && trim_blanks(field).empty() && !quoted) {
                // A quoted field: up to the closing quote, "" standing for one quote.
                quoted = true;
                blank = false;
                field.clear();
                const int opened = line;
                ++i;
                for (;;) {
                    if (i >= n) {
                        error = "line " + std::to_string(opened) + ": quote not closed";
                        return false;
                    }
                    if (text[i] == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n') ++line;
                    field += text[i++];
                }
                // Only blanks may stand between the closing quote and the separator.
                while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
                if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    error = "line " + std::to_string(line) + ": text after a closing quote";
                    return false;
                }
                continue;
            }
            if (i >= n || text[i] == ',' || text[i] == '\n' || (text[i] == '\r' && (i + 1 >= n || text[i + 1] == '\n'))) {
                std::string value = quoted ? field : std::string(trim_blanks(field));
                if (!value.empty()) blank = false;
                rec.fields.push_back(std::move(value));
                field.clear();
                quoted = false;
                if (i < n && text[i] == ',') {
                    blank = false;
                    ++i;
                    continue;
                }
                if (i < n && text[i] == '\r') ++i;
                if (i < n) ++i;  // the line feed
                ++line;
                break;
            }
            if (quoted) {
                error = "line " + std::to_string(line) + ": text after a closing quote";
                return false;
            }
            field += text[i++];
        }
        if (!blank) records.push_back(std::move(rec));
    }
    return true;
}
