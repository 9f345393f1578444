/*
 * Builds the text in one left-to-right pass, appending to the output as it reads, so an inserted
 * device number is not scanned again. On a bad escape the output keeps the part read before it,
 * and callers must go by the return value.
 */
#include "text_template.h"

namespace sim {

namespace {

// Gives -1 for a character that is no hex digit, which no digit can yield.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool expand_template(std::string_view t, unsigned number, std::string& out, std::string& error) {
    out.clear();
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '%' && i + 1 < t.size() && (t[i + 1] == 'n' || t[i + 1] == '%')) {
            out += t[i + 1] == 'n' ? std::to_string(number) : "%";
            ++i;
            continue;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 >= t.size()) {
            error = "a backslash ends the text (write \\\\ for one backslash)";
            return false;
        }
        const char e = t[++i];
        switch (e) {
            case '\\':
                out.push_back('\\');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'x': {
                // The bounds checks turn a cut-off \x4 into the same error as a bad digit, without
                // reading past the end.
                const int hi = i + 1 < t.size() ? hex_value(t[i + 1]) : -1;
                const int lo = i + 2 < t.size() ? hex_value(t[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    error = "\\x needs two hexadecimal digits";
                    return false;
                }
                // \x4A has hi 4 and lo 10, giving 4 * 16 + 10 = 74.
                out.push_back(static_cast<char>(hi << 4 | lo));
                i += 2;
                break;
            }
            default:
                error = std::string("unknown escape \\") + e + " (known: \\xHH \\\\ \\n \\t)";
                return false;
        }
    }
    return true;
}

}  // namespace sim
