// What the workers report, as typed values. A scan reports its start,
// progress and end per interface and every device it heard; a set-IP wait and
// an upload report their start, progress and outcome. The window adds its own
// request to refresh the table after a scan. Each worker's reports arrive in
// the order it made them; a listener sees the same events, values and order
// whether it is the window, the command-line tool or a test.
#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>

#include "net/ipv4.h"
#include "net/proto.h"

// Defined with their operations (request_worker.h, tftp_upload.h). A set-IP
// command ends as its wait for the device's answer ends.
enum class request_outcome : int;
using setip_outcome = request_outcome;
enum class upload_outcome : int;

namespace ev {

struct scan_started {
    static constexpr const char* name = "WM_SCAN_START";
    ipv4 iface;
};
struct scan_progress {
    static constexpr const char* name = "WM_SCAN_PROGRESS";
    int percent = 0;
};
// One answer that passed every check, copied whole: the queue owns its copy,
// so the scanner's buffer is free again at once.
struct device_found {
    static constexpr const char* name = "WM_DEVICE_FOUND";
    device_info record;
};
struct scan_done {
    static constexpr const char* name = "WM_SCAN_DONE";
    ipv4 iface;
    bool error = false;
};
struct refresh_devices {
    static constexpr const char* name = "WM_REFRESH_DEVICES";
};

struct setip_started {
    static constexpr const char* name = "WM_SETIP_START";
};
struct setip_progress {
    static constexpr const char* name = "WM_SETIP_PROGRESS";
    int percent = 0;
};
struct setip_done {
    static constexpr const char* name = "WM_SETIP_DONE";
    setip_outcome outcome;
};

struct upload_started {
    static constexpr const char* name = "WM_UPLOAD_START";
};
struct upload_progress {
    static constexpr const char* name = "WM_UPLOAD_PROGRESS";
    int percent = 0;
};
struct upload_done {
    static constexpr const char* name = "WM_UPLOAD_DONE";
    upload_outcome outcome;
};

}  // namespace ev

using worker_event = std::variant<ev::scan_started, ev::scan_progress, ev::device_found, ev::scan_done,
                                  ev::refresh_devices, ev::setip_started, ev::setip_progress, ev::setip_done,
                                  ev::upload_started, ev::upload_progress, ev::upload_done>;

// The variant holds a whole record and never allocates.
static_assert(sizeof(worker_event) <= sizeof(device_info) + 8);
static_assert(std::is_trivially_copyable_v<worker_event>);

// The event's message name as logs and tests show it ("WM_SCAN_START" ...):
// each event type carries its own, so a new event cannot be left unnamed.
inline const char* event_name(const worker_event& e) {
    return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::name; }, e);
}

// Lets a reader write std::visit(overloaded{[](const ev::scan_done&) {...}, ...}, e).
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang before 17).
template <class... F>
overloaded(F...) -> overloaded<F...>;
