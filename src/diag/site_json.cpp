/*
 * Turns a site map into JSON text and back. Writing builds the text by hand, while reading feeds
 * the JSON parser's events to site_reader, which fills the map directly without building a
 * document tree. The reader keeps a stack of the levels it understands and a counter for nested
 * values it ignores; the last key read decides what each value means. Bad input ends in a
 * std::runtime_error, and the map is handed over only after the whole text has been parsed, so a
 * caller never receives a partly read one. Both directions must agree on the key names and the
 * version.
 */
#include "diag/site_json.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "net/safe_text.h"

namespace {

constexpr const char* FORMAT_KEY = "pelodrix_site_memory";
constexpr std::int64_t FORMAT_VERSION = 1;

// ---- writing ----

void put_string(std::string& out, std::string_view s) {
    // dump() supplies its own quotes, hence the early return. Invalid bytes become the Unicode
    // replacement character, so such a name does not read back as it was.
    if (!is_utf8(s)) {
        // The rare name with bytes that are not UTF-8: as the JSON writer
        // replaces them.
        out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        // Without the cast, bytes of a multi-byte character could be negative, compare below 0x20
        // and be escaped as control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// The key is written without escaping, so it has to be plain text; only the value goes through
// put_string.
void put_member(std::string& out, const char* indent, const char* key, std::string_view value, bool last) {
    out += indent;
    out += '"';
    out += key;
    out += "\": ";
    put_string(out, value);
    out += last ? "\n" : ",\n";
}

// Writes no newline after the closing brace, because the caller adds either a comma or the end of
// the list. A field added here also needs an entry in FIELDS, or the reader will skip it.
void put_record(std::string& out, const site_record& r) {
    constexpr const char* in = "    ";
    out += "   {\n";
    put_member(out, in, "iface", r.iface, false);
    put_member(out, in, "ifname", r.ifname, false);
    put_member(out, in, "ip", r.ip, false);
    out += in;
    out += "\"last_seen\": ";
    out += std::to_string(r.last_seen);
    out += ",\n";
    put_member(out, in, "mac", r.mac, false);
    put_member(out, in, "name", r.name, false);
    put_member(out, in, "type", r.type, true);
    out += "   }";
}

// ---- reading ----

// Takes the parser's events into the sites as they come. The document is
// {FORMAT_KEY: 1, "sites": {KEY: [RECORD, ...], ...}, ...}; a member of
// another name, at any level, is skipped whatever it holds.
class site_reader : public nlohmann::json_sax<nlohmann::json> {
public:
    // Call once, after parsing, since it moves the map out. The version stays 0 when its key is
    // absent or holds something other than an integer, so both cases are refused here.
    site_map take() {
        if (version_ != FORMAT_VERSION || !sites_seen_) throw std::runtime_error("not a site memory file of this version");
        return std::move(sites_);
    }

    bool null() override { return scalar(kind::other); }
    // Goes through number() as kind::other, which cannot pass for a version but is accepted for
    // last_seen, where true is stored as 1.
    bool boolean(bool b) override { return number(b ? 1 : 0, kind::other); }
    bool number_integer(number_integer_t v) override { return number(v, kind::integer); }
    // The parser reports integers without a minus sign here, so this is the path the version
    // normally takes.
    bool number_unsigned(number_unsigned_t v) override {
        return number(static_cast<std::int64_t>(v), kind::integer);
    }
    // A version written as 1.0 arrives as kind::other and is refused, while a last_seen of 12.7 is
    // stored as 12.
    bool number_float(number_float_t v, const string_t&) override {
        return number(static_cast<std::int64_t>(v), kind::other);
    }
    bool string(string_t& s) override;
    bool binary(binary_t&) override { return scalar(kind::other); }
    bool start_object(std::size_t) override;
    bool end_object() override;
    bool start_array(std::size_t) override;
    bool end_array() override;
    bool key(string_t& k) override;
    // Throws instead of returning false, which is why site_json_read can ignore the result of
    // sax_parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw std::runtime_error(e.what());
    }

private:
    enum class kind { integer, other };
    // Where the parser is: the levels that mean something, then `skip_`
    // levels of a member that does not.
    enum class level { top, sites, devices, record };

    bool scalar(kind k);
    bool number(std::int64_t v, kind k);
    [[noreturn]] static void fail(const std::string& why) { throw std::runtime_error(why); }
    // Valid only at level::record: start_array has set list_ by then, and start_object has
    // appended the element.
    site_record& record() { return list_->back(); }

    std::vector<level> levels_;
    // Depth inside an ignored value. For {"a": {}} under an unknown key it goes 1, 2, 1, 0, and
    // while it is above 0 no event touches the other members.
    int skip_ = 0;
    std::string key_;
    std::vector<site_record>* list_ = nullptr;  // the devices of the site being read
    site_map sites_;
    std::int64_t version_ = 0;
    bool sites_seen_ = false;
    unsigned fields_ = 0;  // the record's fields read, one bit each
};

// The order is shared: field_text lists its pointers in the same order, LAST_SEEN is the index of
// the last entry, and each index is also a bit in fields_. Seven names make ALL_FIELDS 127.
constexpr const char* FIELDS[] = {"mac", "ip", "name", "type", "iface", "ifname", "last_seen"};
constexpr unsigned ALL_FIELDS = (1u << std::size(FIELDS)) - 1;
constexpr int LAST_SEEN = 6;

int field_index(std::string_view k) {
    for (int i = 0; i < static_cast<int>(std::size(FIELDS)); ++i)
        if (k == FIELDS[i]) return i;
    return -1;
}

// Null for last_seen and for an unknown name (-1), so a text in last_seen falls through to
// scalar(), which rejects it.
std::string* field_text(site_record& r, int i) {
    std::string* texts[] = {&r.mac, &r.ip, &r.name, &r.type, &r.iface, &r.ifname};
    return i >= 0 && i < LAST_SEEN ? texts[i] : nullptr;
}

bool site_reader::key(string_t& k) {
    if (skip_ == 0) key_ = std::move(k);
    return true;
}

// Receives the values that number() and string() did not take. Unknown members pass, and a known
// one is an error, because its value is of the wrong kind. A document that is just a scalar passes
// here and is refused by take(), having no sites.
bool site_reader::scalar(kind) {
    if (skip_ > 0 || levels_.empty()) return true;
    switch (levels_.back()) {
        case level::top:
            if (key_ == FORMAT_KEY) version_ = 0;
            if (key_ == "sites") fail("not a site memory file of this version");
            return true;
        case level::sites: fail("a site's devices are no list");
        case level::devices: fail("a device is no object");
        case level::record:
            if (field_index(key_) >= 0) fail("the field " + key_ + " of a device is of another kind");
            return true;
    }
    return true;
}

// Handles the two places where a number belongs, the version and last_seen; any other number is
// left to scalar() to ignore or reject.
bool site_reader::number(std::int64_t v, kind k) {
    if (skip_ == 0 && !levels_.empty()) {
        if (levels_.back() == level::top && key_ == FORMAT_KEY) {
            version_ = k == kind::integer ? v : 0;
            return true;
        }
        if (levels_.back() == level::record && key_ == FIELDS[LAST_SEEN]) {
            record().last_seen = v;
            fields_ |= 1u << LAST_SEEN;
            return true;
        }
    }
    return scalar(k);
}

bool site_reader::string(string_t& s) {
    if (skip_ == 0 && !levels_.empty() && levels_.back() == level::record) {
        const int i = field_index(key_);
        if (std::string* field = field_text(record(), i)) {
            *field = std::move(s);
            fields_ |= 1u << i;
            return true;
        }
    }
    return scalar(kind::other);
}

bool site_reader::start_object(std::size_t) {
    if (skip_ > 0) {
        ++skip_;
        return true;
    }
    if (levels_.empty()) {
        levels_.push_back(level::top);
        return true;
    }
    switch (levels_.back()) {
        case level::top:
            if (key_ == "sites") {
                sites_seen_ = true;
                // If "sites" occurs twice, the later one replaces the earlier instead of being
                // merged with it.
                sites_.clear();
                levels_.push_back(level::sites);
            } else {
                if (key_ == FORMAT_KEY) version_ = 0;
                ++skip_;
            }
            return true;
        case level::sites: fail("a site's devices are no list");
        case level::devices:
            list_->emplace_back();
            // The bits belong to one record and must be cleared here, or a field missing from this
            // device would be hidden by the one before it.
            fields_ = 0;
            levels_.push_back(level::record);
            return true;
        case level::record:
            if (field_index(key_) >= 0) fail("the field " + key_ + " of a device is of another kind");
            ++skip_;
            return true;
    }
    return true;
}

bool site_reader::end_object() {
    if (skip_ > 0) {
        --skip_;
        return true;
    }
    // Fields may come in any order, so completeness is checked only at the closing brace. Without
    // "name" (bit 2) fields_ is 123, and the loop reports the first clear bit by its name.
    if (levels_.back() == level::record && fields_ != ALL_FIELDS) {
        for (int i = 0; i < static_cast<int>(std::size(FIELDS)); ++i)
            if ((fields_ & (1u << i)) == 0) fail(std::string("a device has no field ") + FIELDS[i]);
    }
    levels_.pop_back();
    return true;
}

bool site_reader::start_array(std::size_t) {
    if (skip_ > 0) {
        ++skip_;
        return true;
    }
    if (levels_.empty()) fail("not a site memory file of this version");
    switch (levels_.back()) {
        case level::top:
            if (key_ == "sites") fail("not a site memory file of this version");
            if (key_ == FORMAT_KEY) version_ = 0;
            ++skip_;
            return true;
        case level::sites:
            // Keeps a pointer into the map for the records that follow; nothing is added to the
            // map until this list ends. The clear() makes a repeated site key replace the earlier
            // list, and an empty list still leaves the site in the map.
            list_ = &sites_[key_];
            list_->clear();
            levels_.push_back(level::devices);
            return true;
        case level::devices: fail("a device is no object");
        case level::record:
            if (field_index(key_) >= 0) fail("the field " + key_ + " of a device is of another kind");
            ++skip_;
            return true;
    }
    return true;
}

bool site_reader::end_array() {
    if (skip_ > 0) {
        --skip_;
        return true;
    }
    // Only a device list can end here, since every other array was either rejected or counted in
    // skip_.
    levels_.pop_back();
    return true;
}

}  // namespace

std::string site_json_text(const site_map& sites) {
    std::string out;
    std::size_t records = 0;
    for (const auto& [key, devices] : sites) records += devices.size();
    // Only an estimate to save reallocations; longer names simply make the string grow.
    out.reserve(64 + records * 220);
    out += "{\n \"";
    out += FORMAT_KEY;
    // The version digit is written out here, so a change of FORMAT_VERSION has to be made here
    // too.
    out += "\": 1,\n \"sites\": ";
    if (sites.empty()) out += "{}";
    else out += "{\n";
    bool first_site = true;
    for (const auto& [key, devices] : sites) {
        // The separator goes before each site but the first, so the early continue for an empty
        // list cannot leave out or add a comma.
        out += first_site ? "  " : ",\n  ";
        first_site = false;
        put_string(out, key);
        out += ": ";
        if (devices.empty()) {
            out += "[]";
            continue;
        }
        out += "[\n";
        for (std::size_t i = 0; i < devices.size(); ++i) {
            put_record(out, devices[i]);
            out += i + 1 < devices.size() ? ",\n" : "\n";
        }
        out += "  ]";
    }
    if (!sites.empty()) out += "\n }";
    out += "\n}\n";
    return out;
}

site_map site_json_read(std::string_view text) {
    site_reader reader;
    nlohmann::json::sax_parse(text, &reader);
    return reader.take();
}
