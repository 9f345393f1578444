// One request to one device and the wait for its answer, in a thread of its
// own. The command gives the datagram, the check its answer must pass and
// the events it reports as; the worker sends it, waits, and reports its
// start, its progress and how the wait ended. Set-IP is the first command
// built on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "net/event_queue.h"
#include "net/events.h"
#include "net/proto.h"
#include "net/worker_result.h"
#include "platform/socket.h"

// How the wait for an answer ended; the values are the ones a command's final
// report has always carried.
enum class request_outcome : int { ok = 0, timeout = 1, recv_error = 2, cancelled = 3 };

// Where a request goes, addresses in network order: by MAC, broadcast out of
// every usable local interface; or to the device's address alone, from
// `local_ip` (0: any).
struct request_route {
    bool broadcast = false;
    std::uint32_t local_ip = 0;
    std::uint32_t device_ip = 0;

    static request_route by_mac() { return {true, 0, 0}; }
    static request_route to(std::uint32_t device_ip, std::uint32_t local_ip) { return {false, local_ip, device_ip}; }
};

// Opens `sock` on the devices' port as `route` says and sends `datagram`
// along it. On failure `sock` is closed again and the reason says what
// failed ("cannot open UDP port 17784: Address already in use (held by
// ...)").
worker_result send_request(unique_socket& sock, const request_route& route, std::span<const std::uint8_t> datagram);

// The events a command reports as: its own three, with its own names.
struct request_events {
    worker_event (*started)() = nullptr;
    worker_event (*progress)(int percent) = nullptr;
    worker_event (*done)(request_outcome outcome) = nullptr;

    template <class Started, class Progress, class Done>
    static constexpr request_events as() {
        return {[] { return worker_event{Started{}}; }, [](int p) { return worker_event{Progress{p}}; },
                [](request_outcome o) { return worker_event{Done{o}}; }};
    }
};

// What a command asks of the worker.
struct outgoing_request {
    request_route route;
    std::vector<std::uint8_t> datagram;
    // Whether a datagram from the devices' port, sent by `sender_ip` (network
    // order), is the answer.
    std::function<bool(std::span<const std::uint8_t> datagram, std::uint32_t sender_ip)> accepts;
    request_events events;
    // Time the device has to answer, in whole seconds spent receiving.
    int answer_seconds = 10;
};

// The request with `command` and `payload` to the device `route` names: by
// MAC `mac`, or by its address. Its answer is any acceptable answer to that
// command (is_command_answer), from whichever sender: by MAC the device's
// address was never known. The device has 10 seconds.
outgoing_request command_request(proto_command command, const request_route& route, const mac_bytes& mac,
                             std::span<const std::uint8_t> payload, request_events events);

class request_worker {
public:
    request_worker() = default;
    ~request_worker();  // closes a request still under way
    request_worker(const request_worker&) = delete;
    request_worker& operator=(const request_worker&) = delete;

    // Sends the request and starts the wait. When it went out, exactly one
    // `done` event follows (into `events`, when given); otherwise nothing is
    // left open and nothing follows. One request at a time: refused until
    // the last one is closed.
    worker_result start(event_queue* events, outgoing_request req);
    // Waits for the waiting thread and closes the socket; idle again.
    void close();
    // Ends a wait under way within about a second, as cancelled; the thread
    // still reports its end. Does nothing when idle.
    void cancel();
    // How the last wait ended; ok while it runs and before any.
    request_outcome result() const { return result_.load(); }

private:
    void wait_answer();
    // Queues `e` for the reader, waiting for room; only closing the queue
    // makes it give up, so the final report is never lost to a busy reader.
    void post(const worker_event& e);

    unique_socket sock_;
    event_queue* events_ = nullptr;
    outgoing_request request_;
    std::thread thread_;
    std::atomic<request_outcome> result_{request_outcome::ok};
    std::atomic<bool> cancel_{false};
};
