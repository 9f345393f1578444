/*
 * Turns a text that lists devices into targets, picking the reader by the first character after
 * any blanks: a JSON array, one JSON object per line, or CSV, which includes bare lists of MACs
 * and addresses. Whatever the format, each entry goes through make_target, which validates it, and
 * then target_list, which drops repeats. The first bad entry ends the reading: the caller gets an
 * empty list and `error` names the place. An empty list alone is no sign of failure, since "[]"
 * gives one too, so `error` has to be looked at.
 */
#include "ops/targets_file.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>

#include "net/columns.h"
#include "net/csv_read.h"
#include "net/device_text.h"
#include "net/mac_text.h"

namespace {

using json = nlohmann::json;

constexpr const char* BAD_MAC = "invalid MAC address";
constexpr const char* BAD_IP = "invalid IP address";

// One device as found in the file, before duplicates are dropped; false
// with `why` set when its texts are no MAC or address.
bool make_target(std::string_view mac_text, std::string_view ip_text, op_target& t, std::string& why) {
    t = {};
    mac_text = trim_blanks(mac_text);
    ip_text = trim_blanks(ip_text);
    // Empty text means the MAC is absent, which is allowed here; only text that is present and
    // does not parse is a fault.
    if (!mac_text.empty() && mac_parse(mac_text, t.mac) != MAC_PARSED) {
        why = BAD_MAC;
        return false;
    }
    if (!ip_text.empty()) {
        std::uint32_t a = 0;
        if (!ipv4_parse(ip_text, a)) {
            why = BAD_IP;
            return false;
        }
        t.ip = ipv4::from_net(a);
    }
    // A device without a MAC is known by its address only.
    if (!t.has_mac() && (t.ip.is_zero() || t.ip == ipv4::from_host(0xFFFFFFFFu))) {
        // These two addresses are refused only for a target without a MAC. With one, a zero or
        // missing address passes, as the MAC still names the device.
        why = t.ip.is_zero() ? "neither a MAC nor an address" : "255.255.255.255 is no device's address";
        return false;
    }
    return true;
}

// Keeps the first of each device, in file order.
class target_list {
public:
    // A target with a MAC is compared by MAC alone and its address is not recorded, so a later
    // entry holding just that address is kept as a second target.
    void add(const op_target& t) {
        if (t.has_mac()) {
            std::uint64_t k = 0;
            // Packs the MAC's bytes into one integer as the set's key, first byte highest:
            // 02:00:00:00:00:0A becomes 0x02000000000A.
            for (auto b : t.mac) k = k << 8 | b;
            if (!macs_.insert(k).second) return;
        } else if (!ips_.insert(t.ip.net()).second) {
            return;
        }
        out_.push_back(t);
    }
    std::vector<op_target> take() { return std::move(out_); }

private:
    std::set<std::uint64_t> macs_;
    std::set<std::uint32_t> ips_;
    std::vector<op_target> out_;
};

// Returns the empty list so that a reader can report and leave in one statement; targets gathered
// before the fault are dropped with it.
std::vector<op_target> fail(std::string& error, const std::string& where, std::string_view why) {
    error = where + ": " + std::string(why);
    return {};
}

// A member that should be text: its text, "" when absent or null, nullopt
// when it is anything else.
std::optional<std::string> text_member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool read_object(const json& object, op_target& t, std::string& why) {
    if (!object.is_object()) {
        why = "not a JSON object";
        return false;
    }
    const auto mac = text_member(object, "mac");
    const auto ip = text_member(object, "ip");
    if (!mac) {
        why = BAD_MAC;
        return false;
    }
    if (!ip) {
        why = BAD_IP;
        return false;
    }
    return make_target(*mac, *ip, t, why);
}

// The line of a byte offset, from 1.
int line_at(std::string_view text, std::size_t offset) {
    int line = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
    return line;
}

std::vector<op_target> read_json_array(std::string_view text, std::string& error) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        // The parser counts bytes from 1, line_at from 0; the test for 0 keeps the subtraction
        // from wrapping around. This handler must stay ahead of the next one, whose type is the
        // base class of this one.
        return fail(error, "line " + std::to_string(line_at(text, e.byte == 0 ? 0 : e.byte - 1)), "not valid JSON");
    } catch (const json::exception&) {
        // A number too large for any type, or nested past the parser's depth.
        return fail(error, "line 1", "not valid JSON");
    }
    if (!doc.is_array()) return fail(error, "line 1", "not a JSON array");
    // The array's objects span several lines each: a fault names the entry.
    target_list list;
    std::string why;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        op_target t;
        if (!read_object(doc[i], t, why)) return fail(error, "entry " + std::to_string(i + 1), why);
        list.add(t);
    }
    return list.take();
}

std::vector<op_target> read_json_lines(std::string_view text, std::string& error) {
    target_list list;
    std::string why;
    int line = 0;
    // A last line without a newline is read too: `nl` is then the text's size, and `from` ends one
    // past it, which stops the loop. Blank lines are skipped only after being counted, so reported
    // numbers match the text.
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view one = trim_blanks(text.substr(from, nl - from));
        ++line;
        from = nl + 1;
        if (one.empty()) continue;
        // Called with exceptions off: bad JSON yields a discarded value, tested next, instead of a
        // throw.
        const json object = json::parse(one, nullptr, false);
        if (object.is_discarded()) return fail(error, "line " + std::to_string(line), "not valid JSON");
        op_target t;
        if (!read_object(object, t, why)) return fail(error, "line " + std::to_string(line), why);
        list.add(t);
    }
    return list.take();
}

bool is_mac_heading(std::string_view s) { return same_name(s, "mac") || same_name(s, column_of("mac").heading); }
bool is_ip_heading(std::string_view s) { return same_name(s, "ip") || same_name(s, column_of("ip").heading); }

// Where the MAC and the address stand in a record without heading: the
// scan's columns, with --wide one more (the interface name) after the
// interface address.
struct column_places {
    int mac = -1, ip = -1;
};

std::optional<column_places> headless_places(std::size_t fields) {
    constexpr int mac = static_cast<int>(column_index("mac"));
    constexpr int ip = static_cast<int>(column_index("ip"));
    constexpr int after_ifname = static_cast<int>(column_index("interface"));
    if (fields == device_columns.size()) return column_places{mac, ip};
    // The extra field stands right after the interface column, so only columns beyond that one
    // move, by one place.
    if (fields == device_columns.size() + 1)
        return column_places{mac + (mac > after_ifname ? 1 : 0), ip + (ip > after_ifname ? 1 : 0)};
    return std::nullopt;
}

std::vector<op_target> read_csv(std::string_view text, std::string& error) {
    std::vector<csv_record> records;
    if (!csv_read(text, records, error)) return {};
    if (records.empty()) return {};
    column_places places;
    std::size_t first = 0;
    const auto& head = records.front().fields;
    for (std::size_t c = 0; c < head.size(); ++c) {
        // The first matching column wins; a later one with the same heading is ignored.
        if (places.mac < 0 && is_mac_heading(head[c])) places.mac = static_cast<int>(c);
        if (places.ip < 0 && is_ip_heading(head[c])) places.ip = static_cast<int>(c);
    }
    // One recognised heading is enough to make the first record a heading. From here on `first`
    // also serves as the flag: 0 means there is none, and places are worked out row by row.
    if (places.mac >= 0 || places.ip >= 0) first = 1;
    target_list list;
    std::string why;
    for (std::size_t r = first; r < records.size(); ++r) {
        const csv_record& rec = records[r];
        const std::string where = "line " + std::to_string(rec.line);
        op_target t;
        if (first == 0 && rec.fields.size() == 1) {
            // A bare list: each line a MAC or an address.
            std::uint32_t a = 0;
            // The address is tried first and all other text is handed on as a MAC, so a line that
            // is neither is reported as an invalid MAC address. Since this is decided per line, a
            // list may mix both kinds.
            const bool is_ip = ipv4_parse(trim_blanks(rec.fields[0]), a);
            if (!make_target(is_ip ? "" : rec.fields[0], is_ip ? rec.fields[0] : "", t, why)) return fail(error, where, why);
            list.add(t);
            continue;
        }
        column_places at = places;
        if (first == 0) {
            const auto known = headless_places(rec.fields.size());
            if (!known)
                return fail(error, where,
                            "no heading naming a mac or ip column, and not a row of pelodrix-cli scan --format csv");
            at = *known;
        }
        // A column that was not found (-1) or that a short row lacks reads as empty, so
        // make_target treats it as absent.
        auto cell = [&](int c) {
            return c >= 0 && static_cast<std::size_t>(c) < rec.fields.size() ? std::string_view(rec.fields[c])
                                                                               : std::string_view();
        };
        if (!make_target(cell(at.mac), cell(at.ip), t, why)) return fail(error, where, why);
        list.add(t);
    }
    return list.take();
}

}  // namespace

std::vector<op_target> read_targets(std::string_view text, std::string& error) {
    error.clear();
    // Drops a UTF-8 byte order mark, which would otherwise hide the opening bracket or stick to
    // the first heading.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // The trimmed view only serves to choose the format; the readers get the untrimmed text, so
    // that leading lines still count in the line numbers they report.
    const std::string_view start = trim_blanks(text);
    if (!start.empty() && start.front() == '[') return read_json_array(text, error);
    if (!start.empty() && start.front() == '{') return read_json_lines(text, error);
    return read_csv(text, error);
}
