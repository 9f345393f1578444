// A moment's calendar date and time of day in UTC.
#pragma once

#include <ctime>

// `t` in UTC, in `fields`; false when the system cannot express it, and
// `fields` is then as it was.
bool utc_fields(std::time_t t, std::tm& fields);
