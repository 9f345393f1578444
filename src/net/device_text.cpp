/*
 * Formats and parses IPv4 addresses, trims and compares text and quotes CSV cells, with no state
 * kept between calls. Addresses enter and leave in network order. Trimming returns a view into the
 * caller's text, which must outlive it.
 */
#include "net/device_text.h"

#include <algorithm>
#include <cstring>

#include "net/ipv4.h"
#include "platform/socket.h"

std::string ipv4_text(std::uint32_t net_addr) { return ipv4_dotted(net_addr); }

std::string subnet_text(std::uint32_t net_addr, int prefix) {
    prefix = std::clamp(prefix, 0, 32);
    const std::uint32_t host = static_cast<std::uint32_t>(ipv4::from_net(net_addr).host());
    const std::uint32_t mask = prefix_mask(prefix);
    return ipv4_text(ipv4::from_host(host & mask).net()) + "/" + std::to_string(prefix);
}

bool ipv4_parse(std::string_view text, std::uint32_t& net_addr) {
    // Exactly the four-part dotted decimal form, at most "255.255.255.255".
    constexpr std::size_t LONGEST = 15;
    if (text.size() > LONGEST) return false;
    char buf[LONGEST + 1] = {};
    // An empty view may hold no pointer at all, which memcpy may not be given.
    if (!text.empty()) std::memcpy(buf, text.data(), text.size());
    return ipv4_from_dotted(buf, net_addr);
}

std::string_view trim_blanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

std::string csv_field(std::string_view text) {
    std::string out = "\"";
    // Only the first character decides, and the ' goes inside the quotes: =1+1 becomes "'=1+1".
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) out += '\'';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z alone, whatever the locale; other bytes, such as those of UTF-8 sequences,
        // must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}
