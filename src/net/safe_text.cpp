#include "net/safe_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/char_width.h"

namespace {

// One decoded step: the character and its length, or length 0 when the byte
// at `i` starts no valid UTF-8 sequence (overlong forms, surrogates and
// values past U+10FFFF included, RFC 3629).
struct step {
    char32_t c = 0;
    std::size_t length = 0;
};

step decode(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = 0;
    char32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) n = 2, c = b0 & 0x1Fu;
    else if ((b0 & 0xF0) == 0xE0) n = 3, c = b0 & 0x0Fu;
    else if ((b0 & 0xF8) == 0xF0) n = 4, c = b0 & 0x07u;
    else return {};
    if (i + n > s.size()) return {};
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {};
        c = c << 6 | (b & 0x3Fu);
    }
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    return {c, n};
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const step st = decode(bytes, i);
        if (st.length == 0) return false;
        i += st.length;
    }
    return true;
}

namespace {

// Calls `f(step, piece)` for each character of `s` in turn, `piece` being
// its bytes; a byte that starts no valid sequence comes alone, with a step
// of length 0.
template <typename F>
void each_char(std::string_view s, F f) {
    for (std::size_t i = 0; i < s.size();) {
        const step st = decode(s, i);
        const std::size_t n = st.length == 0 ? 1 : st.length;
        f(st, s.substr(i, n));
        i += n;
    }
}

template <typename... Args>
void append_format(std::string& out, const char* format, Args... args) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr const char* REPLACEMENT_UTF8 = "\xEF\xBF\xBD";  // the same, as it is written

}  // namespace

bool steers_text(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
    switch (c) {
        case 0x00AD:  // soft hyphen: invisible unless a line breaks there
        case 0x034F:  // combining grapheme joiner
        case 0x061C:  // Arabic letter mark
        case 0x115F:  // Hangul fillers: letters that show as nothing
        case 0x1160:
        case 0x3164:
        case 0xFFA0:
        case 0x180E:  // Mongolian vowel separator
        case 0x2028:  // line separator
        case 0x2029:  // paragraph separator
        case 0xFEFF:  // zero-width no-break space (byte order mark)
            return true;
        default: break;
    }
    if (c >= 0x200B && c <= 0x200F) return true;    // zero-width space, joiners, directional marks
    if (c >= 0x202A && c <= 0x202E) return true;    // embeddings and overrides
    if (c >= 0x2060 && c <= 0x206F) return true;    // word joiner, invisible operators, isolates, deprecated formats
    if (c >= 0xFFF9 && c <= 0xFFFB) return true;    // interlinear annotation
    if (c >= 0x1BCA0 && c <= 0x1BCA3) return true;  // shorthand format controls
    if (c >= 0x1D173 && c <= 0x1D17A) return true;  // musical format controls
    if (c >= 0xE0000 && c <= 0xE007F) return true;  // tag characters: text no one sees
    return false;
}

std::string terminal_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    each_char(bytes, [&out](step s, std::string_view piece) {
        if (s.length == 0 || (s.c < 0x80 && steers_text(s.c)))
            append_format(out, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(piece[0])));
        else if (steers_text(s.c)) append_format(out, "\\u{%04X}", static_cast<unsigned>(s.c));
        else if (s.c == '\\') out += "\\\\";
        else out.append(piece);
    });
    return out;
}

std::size_t display_width(std::string_view utf8) {
    const char_widths widths;
    std::size_t width = 0;
    each_char(utf8, [&](step s, std::string_view) {
        // A byte that starts no character, and an unassigned character, each
        // show as one box on the terminals that draw them.
        const int w = s.length == 0 ? 1 : widths.of(s.c);
        width += w < 0 ? 1u : static_cast<std::size_t>(w);
    });
    return width;
}

std::string pad_to_width(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t used = display_width(text);
    if (used < width) out.append(width - used, ' ');
    return out;
}

std::string display_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    each_char(bytes, [&out](step s, std::string_view piece) {
        if (s.length == 0 || steers_text(s.c)) out += REPLACEMENT_UTF8;
        else out.append(piece);
    });
    return out;
}

namespace {

// One character of a JSON text as json_escape_steering writes it: `piece`,
// or \uXXXX (a surrogate pair above U+FFFF) for one that steers text or
// bytes that are not UTF-8 (a step of length 0).
void append_json_char(std::string& out, step s, std::string_view piece) {
    // Raw controls below U+0020 cannot stand in a valid document's strings,
    // and between tokens they are the blanks JSON allows.
    const char32_t c = s.length == 0 ? REPLACEMENT : s.c;
    if (s.length != 0 && (c < 0x20 || !steers_text(c))) {
        out.append(piece);
    } else if (c < 0x10000) {
        append_format(out, "\\u%04x", static_cast<unsigned>(c));
    } else {
        const char32_t v = c - 0x10000;
        append_format(out, "\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)));
        append_format(out, "\\u%04x", static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
}

}  // namespace

std::string json_escape_steering(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    // Below DEL every byte stands for itself: runs of them are copied whole,
    // and only what follows is decoded.
    for (std::size_t i = 0; i < json.size();) {
        std::size_t ascii = i;
        while (ascii < json.size() && static_cast<unsigned char>(json[ascii]) < 0x7F) ++ascii;
        out.append(json.substr(i, ascii - i));
        if (ascii == json.size()) break;
        const step st = decode(json, ascii);
        const std::size_t n = st.length == 0 ? 1 : st.length;
        append_json_char(out, st, json.substr(ascii, n));
        i = ascii + n;
    }
    return out;
}
