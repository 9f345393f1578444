/*
 * Splits seconds since 1970 into UTC fields for strftime to write, and sends the current time down
 * the same path.
 */
#include "net/utc_text.h"

#include <ctime>

#include "platform/utc_time.h"

std::string utc_text(std::int64_t seconds, const char* format) {
    std::tm tm{};
    utc_fields(static_cast<std::time_t>(seconds), tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string utc_now_text(const char* format) { return utc_text(static_cast<std::int64_t>(std::time(nullptr)), format); }
