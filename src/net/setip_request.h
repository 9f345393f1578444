// Sends a device its new IP configuration and waits, in a thread of its own
// (the request worker's), up to 10 seconds for the device to confirm.
#pragma once

#include <cstdint>

#include "net/event_queue.h"
#include "net/proto.h"
#include "net/request_worker.h"
#include "net/worker_result.h"

// How a set-IP command ended is how its wait for the confirmation ended:
// setip_outcome (events.h) is the request_outcome.

// A line of text for the user that says what an outcome means.
const char* setip_outcome_text(setip_outcome outcome);

class setip_request {
public:
    // Addresses in network order. Done when the request went out and the
    // waiting thread runs (exactly one setip_done follows when `events` is
    // given); otherwise why not, with nothing left open and nothing to follow.
    worker_result send_by_mac(event_queue* events, const std::uint8_t* mac, std::uint32_t new_ip,
                              std::uint32_t subnet, std::uint32_t gateway, int use_dhcp);
    worker_result send_by_ip(event_queue* events, std::uint32_t local_ip, std::uint32_t device_ip,
                             std::uint32_t new_ip, std::uint32_t subnet, std::uint32_t gateway, int use_dhcp);

    // Waits for the waiting thread, closes the socket; the object is idle again.
    void close() { worker_.close(); }

    // Ends a wait under way within about a second, so that an owner that is
    // going away does not sit out the device's 10 seconds; the thread still
    // reports its end, with setip_outcome::cancelled. Does nothing when idle.
    void cancel() { worker_.cancel(); }

    // How the last command ended; ok while it runs and before any.
    setip_outcome result() const { return worker_.result(); }

private:
    worker_result send(event_queue* events, const request_route& route, const mac_bytes& mac,
                       const setip_settings& settings);

    request_worker worker_;  // closes a command still under way when destroyed
};
