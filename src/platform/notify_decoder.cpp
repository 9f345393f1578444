#include "platform/notify_decoder.h"

#include <algorithm>

#include "platform/handover.h"
#include "platform/messages.h"

namespace {

// Percentages travel in a pointer-sized word; anything outside int's range
// is clamped rather than wrapped.
int percent_of(std::intptr_t v) {
    return static_cast<int>(std::clamp<std::intptr_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

const device_info* device_record(std::uint32_t tag, const void* data, std::size_t size) {
    if (tag != WM_DEVICE_FOUND || size != sizeof(device_info) || data == nullptr) return nullptr;
    // device_info is packed: any address is a valid one.
    return static_cast<const device_info*>(data);
}

namespace {

// Takes a hand-over block while its sender waits; whatever form the slot has.
template <class Slot>
void take_record(Slot& slot, notify_handler& h) {
    slot.take([&h](std::uint32_t tag, const void* data, std::size_t size) {
        const device_info* d = device_record(tag, data, size);
        return d != nullptr && h.device_found(*d);
    });
}

bool decode_posted(unsigned message, std::uintptr_t wparam, std::intptr_t lparam, notify_handler& h);

}  // namespace

bool decode_notification(unsigned message, std::uintptr_t wparam, std::intptr_t lparam, handover_slot* slot,
                         notify_handler& h) {
    if (message != WM_COPYDATA) return decode_posted(message, wparam, lparam, h);
    if (slot != nullptr) take_record(*slot, h);
    return true;
}

bool decode_notification(unsigned message, std::uintptr_t wparam, std::intptr_t lparam, handover_ref& slot,
                         notify_handler& h) {
    if (message != WM_COPYDATA) return decode_posted(message, wparam, lparam, h);
    if (slot) take_record(slot, h);
    return true;
}

namespace {

bool decode_posted(unsigned message, std::uintptr_t wparam, std::intptr_t lparam, notify_handler& h) {
    const auto iface = static_cast<std::uint32_t>(wparam);
    switch (message) {
        case WM_SCAN_START: h.scan_started(iface); return true;
        // Scan progress travels in wparam, as a signed value.
        case WM_SCAN_PROGRESS: h.scan_progress(percent_of(static_cast<std::intptr_t>(wparam))); return true;
        case WM_SCAN_DONE: h.scan_done(iface, lparam != 0); return true;
        case WM_DEVICE_FOUND: return true;  // only ever a hand-over's tag
        case WM_REFRESH_DEVICES: h.refresh_devices(); return true;
        case WM_SETIP_START: h.setip_started(); return true;
        case WM_SETIP_PROGRESS: h.setip_progress(percent_of(lparam)); return true;
        case WM_SETIP_DONE: h.setip_done(percent_of(lparam)); return true;
        case WM_UPLOAD_START: h.upload_started(); return true;
        case WM_UPLOAD_PROGRESS: h.upload_progress(percent_of(lparam)); return true;
        case WM_UPLOAD_DONE: h.upload_done(percent_of(lparam)); return true;
        default: return false;
    }
}

}  // namespace
