// Finds the devices on every local IPv4 network: one thread per usable
// interface address, each probing once a second and queueing every valid
// answer for the reader of its event queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/addr_table.h"
#include "platform/socket.h"
#include "net/event_queue.h"
#include "platform/start_gate.h"

class device_scanner;

struct _scanner_thread_ctx {
    device_scanner* scanner = nullptr;
    std::uint32_t iface_ip = 0;  // network order
    // Where the probe goes, network order: 255.255.255.255, or the one
    // address of a unicast scan.
    std::uint32_t probe_to = IPV4_BROADCAST;
    // Where a copy of each probe also goes, network order; 0 for none.
    std::uint32_t also_to = 0;
    std::thread thread;
};

// Where a scan's probes go besides, or instead of, 255.255.255.255.
struct scan_probes {
    // Each probe also to its interface's subnet-directed broadcast address
    // (10.71.1.255 on 10.71.1.1/24), for networks whose switches or routers
    // drop limited broadcasts. Interfaces with a /31 or /32 prefix have none.
    bool subnet_broadcast = false;
    // When not 0 (network order): one thread, that sends its probes to this
    // address alone by unicast (a device behind a router), from the local
    // address the route to it leaves from.
    std::uint32_t unicast = 0;
};

// The subnet-directed broadcast address of `addr` with a prefix of `prefix`
// bits, network order; 0 when the prefix leaves no room for one (/31, /32).
std::uint32_t subnet_broadcast_of(std::uint32_t addr, int prefix);

// How starting a scan went: the threads that run, or none and why not, in
// words for a user ("This computer has no IPv4 interface to scan.").
struct scan_start_result {
    int threads = 0;
    std::string cause;  // empty when threads run
    bool started() const { return threads > 0; }
};

class device_scanner {
public:
    // Where the scanner gets its address table and threads. The defaults are
    // the real ones; tests swap them to reach the failure paths.
    struct platform {
        std::function<int(std::vector<ipv4_addr_row>&)> read_addresses = read_ipv4_addr_table;
        std::function<std::thread(std::function<void()>)> spawn = [](std::function<void()> f) {
            return std::thread(std::move(f));
        };
        // The local address that datagrams to an address leave from.
        std::function<int(std::uint32_t dst, std::uint32_t& src)> route_source = socket_route_source;
    };

    device_scanner() = default;
    explicit device_scanner(platform p) : platform_(std::move(p)) {}
    ~device_scanner();
    device_scanner(const device_scanner&) = delete;
    device_scanner& operator=(const device_scanner&) = delete;

    // Starts a scan that reports to `events` (may be null): the threads
    // that run, or none with the cause (then nothing runs and nothing is
    // reported). Call only when no scan runs. `probes` adds the opt-in
    // probes; by default only 255.255.255.255 is probed, on every interface.
    scan_start_result start(event_queue* events, int listen_time, scan_probes probes = {});

    // Whether a scan could listen anywhere: binds the devices' port on each
    // usable interface address in turn and lets it go at once. False, with
    // last_error set as a scanning thread sets it ("Can not create socket,
    // code: 98"), when it can be bound on none of them (another program
    // holds it); true when on one at least, and when there is no usable
    // address or no address table, which start tells apart. Call only when
    // no scan runs.
    bool port_free();

    // Stops the scan and waits until every thread has ended.
    // A scanner that was stopped is not started again. A thread waiting for
    // room in its queue gives up what it was queueing; its last two events
    // (progress 100, scan_done) go into room it set aside when it began.
    void stop();

    // The text of the most recent failure; empty when there was none.
    std::string last_error() const;

    // One thread of the current (or last) scan that ended on a failure.
    struct thread_failure {
        std::uint32_t iface_ip = 0;  // network order
        std::string text;            // as in last_error
    };
    // Every thread of the current (or last) scan that failed, in the order
    // they failed; empty when none did.
    std::vector<thread_failure> failures() const;
    // The same as one line for a user: "10.0.0.1: Can not ..." joined by "; ".
    std::string failure_text() const;

    // Datagrams the current (or last) scan read and dropped: from another
    // port, longer than any answer can be, or failing an answer check.
    unsigned long dropped() const { return dropped_.load(); }

    // Sends the discovery probe for `iface_ip` on `sock` to `to` (network
    // order), 255.255.255.255 unless given; 0 or -1.
    static int send_probe(int sock, std::uint32_t iface_ip, std::uint32_t to = IPV4_BROADCAST);

    // Receive buffer asked of the kernel for each scanning socket: large enough
    // that a site of tens of thousands of devices answering one probe at once
    // is not dropped before the thread reads it. A small answer takes about a
    // kilobyte of the kernel's accounting, and the kernel grants twice this.
    static constexpr int RECEIVE_BUFFER_BYTES = 64 * 1024 * 1024;

    // Datagrams read in one system call, and records queued in one run.
    static constexpr std::size_t RECEIVE_BATCH = 64;

private:
    class scan_thread;
    static int scanner_thread(_scanner_thread_ctx* ctx);
    void set_last_error(std::string text);
    void fail_thread(std::uint32_t iface, std::string text);
    int start_threads(event_queue* events, int listen_time, scan_probes probes);
    int fail_start();
    // The one thread of a scan by unicast to `to`.
    int start_unicast(std::uint32_t to);
    // Adds a thread, held at the gate, to `threads_`; false with last_error
    // set when it cannot.
    bool add_thread(std::uint32_t iface, std::uint32_t probe_to, std::uint32_t also_to);
    // Waits for every thread and frees what it used.
    void join_threads();

    platform platform_;
    event_queue* events_ = nullptr;
    int listen_time_ = 0;
    mutable std::mutex error_mutex_;
    std::string last_error_;
    std::vector<thread_failure> failures_;
    std::atomic<unsigned long> dropped_{0};
    std::atomic<bool> stop_flag_{false};
    std::vector<std::unique_ptr<_scanner_thread_ctx>> threads_;
    std::unique_ptr<start_gate> gate_;
};
