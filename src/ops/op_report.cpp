/*
 * Turns the results of an operation into JSON and back, and puts counts, outcomes and times into
 * words. Both writers build their objects with to_json(), so a line for one event and an entry of
 * the whole report share the same fields. Reading goes the other way: read_report() parses the
 * array, read_entry() takes each object through the checks for device, outcome, times and counts,
 * and the first fault ends the read with its place in `error`. The time and outcome parsers mirror
 * the functions that write those texts, so a change on one side needs the other changed too.
 */
#include "ops/op_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "net/device_text.h"
#include "net/mac_text.h"
#include "ops/operations.h"

namespace {

// The ordered JSON type keeps keys as they are inserted, so the order of these assignments is the
// order in the report.
nlohmann::ordered_json to_json(const op_result& r, std::string_view event = {}) {
    nlohmann::ordered_json o;
    if (!event.empty()) o["event"] = std::string(event);
    o["mac"] = r.target.has_mac() ? mac_format(r.target.mac) : std::string();
    o["ip"] = r.target.ip.is_zero() ? std::string() : ipv4_text(r.target.ip.net());
    // Before a device has ended it has no outcome yet.
    const bool before_end = event == "queued" || event == "running" || event == "progress";
    o["outcome"] = before_end ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(op_outcome_name(r.outcome));
    o["verified"] = r.verified;
    // An ok result that was not verified keeps its reason, such as "not seen again within 60 s";
    // only ok and verified together blank it.
    o["reason"] = r.outcome == op_outcome::ok && r.verified ? std::string() : r.reason;
    o["started"] = iso8601_utc(r.started);
    o["ended"] = iso8601_utc(r.ended);
    o["bytes"] = r.bytes;
    return o;
}

}  // namespace

const char* op_outcome_name(op_outcome o) {
    switch (o) {
    case op_outcome::ok: return "ok";
    case op_outcome::failed: return "failed";
    case op_outcome::skipped: return "skipped";
    case op_outcome::cancelled: return "cancelled";
    }
    return "?";
}

// `done` grows for ok and failed alone: two ok, one failed and one skipped give done 3,
// not_started 1. `total` and `running` are left to the caller.
void op_tally::add_ended(const op_result& r) {
    switch (r.outcome) {
    case op_outcome::ok: ++ok; ++done; break;
    case op_outcome::failed: ++failed; ++done; break;
    case op_outcome::skipped: ++not_started; break;
    case op_outcome::cancelled:
        // One cancelled before its turn never had a start time.
        if (r.started == std::chrono::system_clock::time_point{}) ++not_started;
        else ++cancelled;
        break;
    }
}

std::string op_progress_text(const op_tally& t) {
    std::string s = std::to_string(t.done) + "/" + std::to_string(t.total) + " done, " + std::to_string(t.running) +
                    " running, " + std::to_string(t.failed) + " failed";
    if (t.cancelled > 0) s += ", " + std::to_string(t.cancelled) + " cancelled";
    if (t.not_started > 0) s += ", " + std::to_string(t.not_started) + " not started";
    return s;
}

// Failures are in the sum but not in the brackets: 3 failed and 1 not started give "4 not ok (1
// not started)", and 3 failed alone give "3 not ok".
std::string op_not_ok_text(const op_tally& t) {
    std::string s = std::to_string(t.failed + t.cancelled + t.not_started) + " not ok";
    std::string parts;
    if (t.cancelled > 0) parts = std::to_string(t.cancelled) + " cancelled";
    if (t.not_started > 0) parts += (parts.empty() ? "" : ", ") + std::to_string(t.not_started) + " not started";
    return parts.empty() ? s : s + " (" + parts + ")";
}

// Splits the time into whole days and the rest of the day: 90061 s after the epoch is day 1 with
// 3661 s left, so "1970-01-02T01:01:01Z". Fractions of a second are dropped, so a time read back
// may be slightly earlier.
std::string iso8601_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // The epoch itself stands for "never set", so that one instant cannot be written.
    if (t == system_clock::time_point{}) return {};
    const auto secs = floor<seconds>(t);
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

bool parse_iso8601_utc(std::string_view s, std::chrono::system_clock::time_point& t) {
    using namespace std::chrono;
    if (s.empty()) {
        t = {};
        return true;
    }
    // Exactly YYYY-MM-DDTHH:MM:SSZ.
    static constexpr std::string_view form = "dddd-dd-ddTdd:dd:ddZ";
    // The length is settled first, so the fixed positions read below are all inside the text.
    if (s.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != form[i]) return false;
    }
    // Adds no check of its own: the loop above has already proved these places to be digits.
    // "2026" builds up as 2, 20, 202, 2026.
    const auto num = [&](std::size_t at, std::size_t n) {
        unsigned v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
        return v;
    };
    const year_month_day ymd{year(static_cast<int>(num(0, 4))), month(num(5, 2)), day(num(8, 2))};
    const unsigned h = num(11, 2), mi = num(14, 2), se = num(17, 2);
    // ok() refuses days the month lacks, such as 30 February. Second 60 is let through for a leap
    // second and rolls over: 23:59:60 becomes midnight of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return false;
    t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se);
    return true;
}

// Compares with the words op_outcome_name() writes, so they are spelled in one place; a new
// outcome must join this list too, or its word cannot be read back.
bool parse_op_outcome(std::string_view text, op_outcome& o) {
    for (op_outcome v : {op_outcome::ok, op_outcome::failed, op_outcome::skipped, op_outcome::cancelled}) {
        if (text == op_outcome_name(v)) {
            o = v;
            return true;
        }
    }
    return false;
}

std::string report_json(const std::vector<op_result>& results) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const op_result& r : results) a.push_back(to_json(r));
    // With the `replace` handler, a reason holding invalid UTF-8 gets replacement characters; the
    // default handler would throw and lose the whole report.
    return a.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string result_json_line(const op_result& r, std::string_view event) {
    return to_json(r, event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// The text at `key` of a report entry into `v`, when the entry has one;
// false with `error` when it is no text.
bool entry_text(const nlohmann::json& o, const char* key, const std::string& where, std::string& v,
                std::string& error) {
    // A missing key leaves `v` as it was and is no fault; a null is present but not a string, so
    // it is refused.
    if (!o.contains(key)) return true;
    if (!o[key].is_string()) {
        error = where + "\"" + key + "\" is not a text";
        return false;
    }
    v = o[key].get<std::string>();
    return true;
}

// The device an entry names by its "mac" and "ip" texts.
bool entry_target(const std::string& mac, const std::string& ip, const std::string& where, op_target& t,
                  std::string& error) {
    if (!mac.empty() && mac_parse(mac, t.mac) != MAC_PARSED) {
        error = where + "bad MAC \"" + mac + "\"";
        return false;
    }
    std::uint32_t addr = 0;
    if (!ip.empty() && !ipv4_parse(ip, addr)) {
        error = where + "bad address \"" + ip + "\"";
        return false;
    }
    t.ip = ipv4::from_net(addr);
    // An all-zero MAC counts as none here, so it needs an address beside it.
    if (!t.has_mac() && t.ip.is_zero()) {
        error = where + "names no device (no mac, no ip)";
        return false;
    }
    return true;
}

// An entry's "verified" and "bytes", where it has them.
bool entry_check_and_bytes(const nlohmann::json& o, const std::string& where, op_result& r, std::string& error) {
    if (o.contains("verified")) {
        if (!o["verified"].is_boolean()) {
            error = where + "\"verified\" is not true or false";
            return false;
        }
        r.verified = o["verified"].get<bool>();
    }
    if (o.contains("bytes")) {
        // Negative numbers, fractions and integers too large for 64 bits all fail this test.
        if (!o["bytes"].is_number_unsigned()) {
            error = where + "\"bytes\" is not a count";
            return false;
        }
        r.bytes = o["bytes"].get<std::uint64_t>();
    }
    return true;
}

// One entry of a report; `where` ("entry 3: ") begins its `error`.
bool read_entry(const nlohmann::json& o, const std::string& where, op_result& r, std::string& error) {
    if (!o.is_object()) {
        error = where + "not an object";
        return false;
    }
    // Absent texts stay empty and meet the checks below: an absent time is simply unset, but an
    // absent outcome fails, since no outcome has an empty name.
    std::string mac, ip, outcome, reason, started, ended;
    const auto text = [&](const char* key, std::string& v) { return entry_text(o, key, where, v, error); };
    if (!text("mac", mac) || !text("ip", ip) || !text("outcome", outcome) || !text("reason", reason) ||
        !text("started", started) || !text("ended", ended))
        return false;
    if (!entry_target(mac, ip, where, r.target, error)) return false;
    if (!parse_op_outcome(outcome, r.outcome)) {
        error = where + "unknown outcome \"" + outcome + "\"";
        return false;
    }
    if (!parse_iso8601_utc(started, r.started) || !parse_iso8601_utc(ended, r.ended)) {
        error = where + "bad time";
        return false;
    }
    if (!entry_check_and_bytes(o, where, r, error)) return false;
    r.reason = reason;
    return true;
}

}  // namespace

// All or nothing: a fault in entry 3 also discards entries 1 and 2. An empty array gives an empty
// result as well, so callers must look at `error` to tell the two apart.
std::vector<op_result> read_report(std::string_view json, std::string& error) {
    error.clear();
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded()) {
        error = "not JSON";
        return {};
    }
    if (!doc.is_array()) {
        error = "not a JSON array of results";
        return {};
    }
    std::vector<op_result> out;
    out.reserve(doc.size());
    for (std::size_t i = 0; i < doc.size(); ++i) {
        op_result r;
        if (!read_entry(doc[i], "entry " + std::to_string(i + 1) + ": ", r, error)) return {};
        out.push_back(std::move(r));
    }
    return out;
}
