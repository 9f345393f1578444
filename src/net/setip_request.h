// Sends a device its new IP configuration and waits, in a thread of its own,
// up to 10 seconds for the device to confirm.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "net/event_queue.h"
#include "platform/socket.h"

// How a set-IP command ended; the values are the ones its final report has
// always carried.
enum class setip_outcome : int { ok = 0, timeout = 1, recv_error = 2, cancelled = 3 };

// A line of text for the terminal that says what an outcome means.
const char* setip_outcome_text(setip_outcome outcome);

class setip_request {
public:
    setip_request() = default;
    ~setip_request();  // closes a command still under way
    setip_request(const setip_request&) = delete;
    setip_request& operator=(const setip_request&) = delete;

    // Addresses in network order. 0 when the request went out and the waiting
    // thread runs (exactly one setip_done follows when `events` is given);
    // -1 otherwise, with nothing left open and nothing to follow.
    int send_by_mac(event_queue* events, const std::uint8_t* mac, std::uint32_t new_ip,
                    std::uint32_t subnet, std::uint32_t gateway, int use_dhcp);
    int send_by_ip(event_queue* events, std::uint32_t local_ip, std::uint32_t device_ip,
                   std::uint32_t new_ip, std::uint32_t subnet, std::uint32_t gateway, int use_dhcp);

    // Waits for the waiting thread, closes the socket; the object is idle again. Returns 0.
    int close();

    // Ends a wait under way within about a second, so that an owner that is
    // going away does not sit out the device's 10 seconds; the thread still
    // reports its end, with setip_outcome::cancelled. Does nothing when idle.
    void cancel();

    // How the last command ended; ok while it runs and before any.
    setip_outcome result() const;

private:
    // Opens the socket, sends `request` (broadcast out of every usable
    // interface, or to `to`), starts the waiting thread. 0 or -1.
    int send(event_queue* events, std::uint32_t local_ip, bool broadcast, std::uint32_t to,
             const std::uint8_t* request, int len);
    int fail_send();
    void wait_answer();
    // Queues `e` for the reader, waiting for room; only closing the queue
    // makes it give up, so the final report is never lost to a busy reader.
    void post(const worker_event& e);

    unique_socket sock_;
    event_queue* events_ = nullptr;
    std::thread thread_;
    std::atomic<setip_outcome> result_{setip_outcome::ok};
    std::atomic<bool> cancel_{false};
};
