// The report of an operation on many devices: a JSON array with one object
// per target (mac, ip, outcome, verified, reason, started, ended, bytes), and
// reading one back to run again what did not end well.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "net/op_target.h"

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

// Reads a report; on a fault `error` says what and where, and the result is
// empty.
std::vector<op_result> read_report(std::string_view json, std::string& error);
