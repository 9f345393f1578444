// The report of an operation on many devices: a JSON array with one object
// per target (mac, ip, outcome, verified, reason, started, ended, bytes), and
// reading one back to run again what did not end well.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ops/op_target.h"

// "2026-12-17T07:30:00Z"; empty for a time never set.
std::string iso8601_utc(std::chrono::system_clock::time_point t);
// The reverse; false for anything else (an empty text gives the unset time).
bool parse_iso8601_utc(std::string_view text, std::chrono::system_clock::time_point& t);

// Outcome words as the report has them; false for an unknown word.
bool parse_op_outcome(std::string_view text, op_outcome& o);

// The report, indented, ending in a newline.
std::string report_json(const std::vector<op_result>& results);
// One result as one line of JSON (no newline), as the report holds it; with
// an `event`, that comes first under the key "event", and before the device
// has ended ("queued", "running", "progress") its "outcome" is null.
std::string result_json_line(const op_result& r, std::string_view event = {});

// How the devices of an operation on many stand: `done` ended ok or failed
// (`failed` of them failed), `cancelled` were stopped once under way, and
// `not_started` never were (cancelled before their turn, or held back).
struct op_tally {
    std::size_t total = 0, done = 0, running = 0, failed = 0, ok = 0, cancelled = 0, not_started = 0;
    // Counts one device that has ended.
    void add_ended(const op_result& r);
};
// "16/40 done, 0 running, 0 failed", then ", 20 cancelled" and ", 4 not
// started" where there are any.
std::string op_progress_text(const op_tally& t);
// "24 not ok" (failed, cancelled or not started), then " (20 cancelled, 4
// not started)" naming those of them that were not failures.
std::string op_not_ok_text(const op_tally& t);

// Reads a report; on a fault `error` says what and where, and the result is
// empty.
std::vector<op_result> read_report(std::string_view json, std::string& error);
