/*
 * Gives a worker event its message name by visiting the variant.
 */
#include "net/events.h"

const char* event_name(const worker_event& e) {
    // The visit needs a handler for every alternative of worker_event, so a type added to the
    // variant without a lambda here does not compile. The names are string literals, so the
    // pointer stays valid after the event is gone.
    return std::visit(
        overloaded{
            [](const ev::scan_started&) { return "WM_SCAN_START"; },
            [](const ev::scan_progress&) { return "WM_SCAN_PROGRESS"; },
            [](const ev::device_found&) { return "WM_DEVICE_FOUND"; },
            [](const ev::scan_done&) { return "WM_SCAN_DONE"; },
            [](const ev::refresh_devices&) { return "WM_REFRESH_DEVICES"; },
            [](const ev::setip_started&) { return "WM_SETIP_START"; },
            [](const ev::setip_progress&) { return "WM_SETIP_PROGRESS"; },
            [](const ev::setip_done&) { return "WM_SETIP_DONE"; },
            [](const ev::upload_started&) { return "WM_UPLOAD_START"; },
            [](const ev::upload_progress&) { return "WM_UPLOAD_PROGRESS"; },
            [](const ev::upload_done&) { return "WM_UPLOAD_DONE"; },
        },
        e);
}
