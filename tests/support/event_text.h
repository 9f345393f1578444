// Worker events as tests write them: by name, with the number they carry,
// printing readably when a check fails.
#pragma once

#include <ostream>
#include <string>
#include <variant>

#include "net/events.h"

namespace test_support {

// The number an event carries, if any: a percentage, an outcome, a scan
// thread's error flag; 0 for the others.
inline long event_value(const worker_event& e) {
    return std::visit(overloaded{
                          [](const ev::scan_progress& v) -> long { return v.percent; },
                          [](const ev::scan_done& v) -> long { return v.error ? 1 : 0; },
                          [](const ev::setip_progress& v) -> long { return v.percent; },
                          [](const ev::setip_done& v) -> long { return static_cast<long>(v.outcome); },
                          [](const ev::upload_progress& v) -> long { return v.percent; },
                          [](const ev::upload_done& v) -> long { return static_cast<long>(v.outcome); },
                          [](const auto&) -> long { return 0; },
                      },
                      e);
}

// A worker event by its name and number, as expected sequences are written.
struct message {
    std::string id;
    long value = 0;
    bool operator==(const message&) const = default;
};

inline message seen(const worker_event& e) { return {event_name(e), event_value(e)}; }

inline std::ostream& operator<<(std::ostream& os, const message& m) {
    return os << m.id << "(" << m.value << ")";
}

}  // namespace test_support
