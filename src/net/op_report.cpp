/*
 * Renders operation results as report text: one JSON object per result, in the order given, with a
 * missing MAC, address or time written as an empty string so that each object has the same keys.
 */
#include "net/op_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "net/device_text.h"
#include "net/mac_text.h"

const char* op_outcome_name(op_outcome outcome) {
    switch (outcome) {
        case op_outcome::ok: return "ok";
        case op_outcome::failed: return "failed";
        case op_outcome::skipped: return "skipped";
        case op_outcome::cancelled: return "cancelled";
    }
    return "failed";
}

std::string iso8601_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // A default time point is the epoch, so 1970-01-01T00:00:00Z itself also comes out empty.
    if (t == system_clock::time_point{}) return {};
    // Rounds down, also before the epoch, so that the time of day taken from it below is not
    // negative.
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

std::string report_json(const std::vector<op_result>& results) {
    nlohmann::json out = nlohmann::json::array();
    for (const op_result& r : results) {
        out.push_back({
            {"mac", r.target.has_mac() ? mac_format(r.target.mac) : std::string()},
            {"ip", r.target.ip.is_zero() ? std::string() : ipv4_text(r.target.ip.net())},
            {"outcome", op_outcome_name(r.outcome)},
            {"verified", r.verified},
            {"reason", r.reason},
            {"started", iso8601_utc(r.started)},
            {"ended", iso8601_utc(r.ended)},
            {"bytes", r.bytes},
        });
    }
    // A reason may hold bytes that are not UTF-8: they become replacement characters, where the
    // default handler would throw.
    return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
