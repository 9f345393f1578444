// Moments as text in UTC, for files and lines a user or a program reads.
#pragma once

#include <cstdint>
#include <string>

// "2026-01-31T12:00:00Z"
inline constexpr const char* UTC_ISO8601 = "%Y-%m-%dT%H:%M:%SZ";
// "20260131T120000Z", for file names
inline constexpr const char* UTC_COMPACT = "%Y%m%dT%H%M%SZ";

// `seconds` since 1970 in UTC, written with strftime's `format`.
std::string utc_text(std::int64_t seconds, const char* format = UTC_ISO8601);
// Now, the same way.
std::string utc_now_text(const char* format = UTC_ISO8601);
