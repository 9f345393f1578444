// The report of an operation on many devices, as a file for scripts.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "net/op_target.h"

// "ok", "failed", "skipped" or "cancelled".
const char* op_outcome_name(op_outcome outcome);

// A moment as "2026-12-17T07:30:00Z" (UTC, whole seconds); "" for the
// clock's epoch, which stands for never.
std::string iso8601_utc(std::chrono::system_clock::time_point t);

// A JSON array with one object per result, in order, each with the keys
// "mac" ("00:1A:2B:3C:4D:5E", "" when the device has none), "ip" (its
// address, "" when unknown), "outcome", "verified", "reason", "started",
// "ended" and "bytes"; two-space indents and a final line feed. Texts that
// are not UTF-8 are written with U+FFFD in their place.
std::string report_json(const std::vector<op_result>& results);
