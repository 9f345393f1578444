/*
 * Each conversion fills a local copy first, so `fields` changes only when the system call
 * succeeds.
 */
#include "platform/utc_time.h"

bool utc_fields(std::time_t t, std::tm& fields) {
    std::tm out{};
    if (::gmtime_r(&t, &out) == nullptr) return false;
    fields = out;
    return true;
}

bool local_fields(std::time_t t, std::tm& fields) {
    std::tm out{};
    if (::localtime_r(&t, &out) == nullptr) return false;
    fields = out;
    return true;
}
