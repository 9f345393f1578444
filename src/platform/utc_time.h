// A moment's calendar date and time of day, in UTC or local time.
#pragma once

#include <ctime>

// `t` in UTC, in `fields`; false when the system cannot express it, and
// `fields` is then as it was.
bool utc_fields(std::time_t t, std::tm& fields);
// The same on the clock of this computer's wall (its time zone).
bool local_fields(std::time_t t, std::tm& fields);
