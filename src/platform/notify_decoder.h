// The one place where a worker's notification (message number, wparam,
// lparam and, for a record hand-over, the waiting sender's slot) becomes a
// typed call. The window, the command-line tool and the tests each implement
// the calls they care about; the rest do nothing.
#pragma once

#include <cstdint>

#include "net/proto.h"

class handover_slot;
class handover_ref;

class notify_handler {
public:
    virtual ~notify_handler() = default;

    // Scanner: each thread reports its start, progress in percent, every
    // device it heard (true when the record was taken), and its end.
    virtual void scan_started(std::uint32_t /*iface_ip, network order*/) {}
    virtual void scan_progress(int /*percent*/) {}
    virtual bool device_found(const device_info& /*record*/) { return false; }
    virtual void scan_done(std::uint32_t /*iface_ip, network order*/, bool /*error*/) {}
    // The window's own request to fill its table after a scan.
    virtual void refresh_devices() {}

    // Set-IP response waiter; `result` is a setip_request outcome.
    virtual void setip_started() {}
    virtual void setip_progress(int /*percent*/) {}
    virtual void setip_done(int /*result*/) {}

    // TFTP upload; `outcome` is a tftp_upload outcome (0 finished correctly).
    virtual void upload_started() {}
    virtual void upload_progress(int /*percent*/) {}
    virtual void upload_done(int /*outcome*/) {}
};

// Dispatches one notification to `h`. A hand-over is taken while its sender
// waits: a block that is not one device record (wrong tag, wrong size, no
// data) is refused without reaching `h`. Returns false for a message number
// no worker sends.
bool decode_notification(unsigned message, std::uintptr_t wparam, std::intptr_t lparam, handover_slot* slot,
                         notify_handler& h);
// The same for a block of a batch hand-over (what a notify_queue carries).
bool decode_notification(unsigned message, std::uintptr_t wparam, std::intptr_t lparam, handover_ref& slot,
                         notify_handler& h);

// The record check of a hand-over on its own: the block as a device record,
// or null when tag, size or data are not those of one.
const device_info* device_record(std::uint32_t tag, const void* data, std::size_t size);
