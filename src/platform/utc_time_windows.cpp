/*
 * These calls return zero on success, unlike the pointer on Linux; `fields` is written only then.
 */
#include "platform/utc_time.h"

bool utc_fields(std::time_t t, std::tm& fields) {
    std::tm out{};
    if (::gmtime_s(&out, &t) != 0) return false;
    fields = out;
    return true;
}

bool local_fields(std::time_t t, std::tm& fields) {
    std::tm out{};
    if (::localtime_s(&out, &t) != 0) return false;
    fields = out;
    return true;
}
