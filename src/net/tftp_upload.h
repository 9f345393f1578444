// Sends a file to a device with a TFTP write transfer (RFC 1350, octet mode,
// 512-byte blocks in lock-step) in a worker thread of its own. On request it
// asks for options (block size, window, transfer size) and resends what the
// server has not acknowledged in time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "net/rto_estimator.h"
#include "net/tftp_wire.h"
#include "net/udp.h"
#include "net/event_queue.h"

// How a transfer ended; the values are the ones its final report has always
// carried.
enum class upload_outcome : int { ok = 0, timeout = 1, socket_error = 2, protocol_error = 3, file_error = 4, cancelled = 5 };

enum upload_result : int {
    UPLOAD_OK = 0,
    UPLOAD_TIMEOUT = 1,
    UPLOAD_SOCKET_ERROR = 2,
    UPLOAD_PROTOCOL_ERROR = 3,
    UPLOAD_FILE_ERROR = 4,
    // The transfer was ended by cancel() before it completed.
    UPLOAD_CANCELLED = 5,
};

// A line of text for the terminal that says what an outcome means.
const char* upload_result_text(int result);

// Why a file could not be sent, from what it is (FILE_KIND_* of
// platform/file.h, which are the S_IFMT bits of its mode; 0 when unknown)
// and the errno of a failed call (0 for none): "it is a FIFO (named pipe),
// not a regular file", "Permission denied"; empty when neither says anything.
std::string upload_file_problem(unsigned kind, int error);

inline constexpr std::uint16_t TFTP_CLIENT_PORT = 54321;
inline constexpr std::uint16_t TFTP_DEFAULT_PORT = 69;
inline constexpr int TFTP_BLOCK_SIZE = 512;
inline constexpr int TFTP_ANSWER_TIMEOUT = 10;
inline constexpr int TFTP_ACK_ATTEMPTS = 10;

inline constexpr int TFTP_RETRIES_MAX = 100;
inline constexpr int TFTP_TIMEOUT_MIN = 1;
inline constexpr int TFTP_TIMEOUT_MAX = 255;

// With resends, the wait for an acknowledgement follows the measured round
// trip: never below this floor (a LAN's round trip is far shorter, but a busy
// computer may not read an answer at once), and before the first measurement
// this long (RFC 6298), at most the timeout the user set.
inline constexpr std::chrono::milliseconds TFTP_RTO_FLOOR{50};
inline constexpr std::chrono::milliseconds TFTP_RTO_INITIAL{1000};

// The reason of a transfer whose every block went out but whose last
// acknowledgement never came: the server may well have the whole file.
inline constexpr const char* TFTP_LAST_BLOCK_UNCONFIRMED = "the last block was sent; the server did not confirm it";

// How one transfer goes. The default is the plain lock-step transfer: no
// options in the write request, nothing resent, 10 seconds per answer.
struct tftp_settings {
    int blksize = 0;     // 0, or 8 to 65464: asked for with "blksize" (RFC 2348)
    int windowsize = 0;  // 0, or 1 to 65535: asked for with "windowsize" (RFC 7440)
    bool tsize = false;  // sends the file's size with "tsize" (RFC 2349)
    int retries = 0;     // 0 to 100: resends of the request or window after a timeout
    // 1 to 255 seconds allowed for each answer. With resends it is the
    // longest one wait for an acknowledgement lasts: the wait itself follows
    // the measured round trip and doubles after each timeout in a row.
    int timeout = TFTP_ANSWER_TIMEOUT;

    // Large blocks that fit an Ethernet frame, 16 of them per acknowledgement,
    // the size announced, and five resends.
    static tftp_settings fast() { return {1468, 16, true, 5, TFTP_ANSWER_TIMEOUT}; }
    bool asks_options() const { return blksize != 0 || windowsize != 0 || tsize; }
    bool valid() const;
    bool operator==(const tftp_settings&) const = default;
};

class tftp_upload {
public:
    tftp_upload() = default;
    ~tftp_upload();  // cancels a running transfer and waits for its worker
    tftp_upload(const tftp_upload&) = delete;
    tftp_upload& operator=(const tftp_upload&) = delete;

    // Server address and port in network order. 0 when the worker runs
    // (upload_started ... upload_done follow when `events` is given), -1
    // when nothing was started: no name, the address 255.255.255.255, a name
    // too long for the write request, a transfer still running, or no thread.
    // Invalid `settings` are refused (-1) as well.
    int start(event_queue* events, std::uint32_t server_ip, std::uint16_t server_port, const char* file_name,
              const tftp_settings& settings = {});

    // Ends a running transfer within about a second; its worker still
    // reports its end. Does nothing when no transfer runs.
    void cancel();

    // Waits until the worker of the last transfer has ended.
    void wait();

    // The outcome code of the last transfer that failed; 0 until one fails.
    int result() const;

    // Bytes of the file the server has acknowledged so far in the running or
    // last transfer.
    std::uint64_t bytes_acknowledged() const;

    // After UPLOAD_FILE_ERROR: why the file was refused or could not be
    // read, as upload_file_problem() words it.
    std::string file_problem() const;

    // Why the last transfer failed, where more is known than its outcome
    // code (such as "no TFTP server at 10.0.0.2:69"); empty otherwise.
    std::string failure_reason() const;

private:
    int upload_thread();
    int transfer(int& sock, std::FILE*& file);
    // Sends the write request (resending it as the settings allow) and reads
    // the answer: the server's transfer address in `to`, what it granted in
    // `granted`, whether it took options in `oack`.
    int negotiate(int sock, std::FILE* file, std::string_view name, udp_peer& to, std::uint8_t* buf,
                  tftp_granted& granted, bool& oack);
    // One write request and its answer; the answer is in `buf`, `len`.
    int request(int sock, std::string_view name, const tftp_option_request& options, udp_peer& to,
                std::uint8_t* buf, int& len);
    // The data phase: windows of DATA blocks until the last is acknowledged.
    int send_file(int sock, std::FILE* file, const udp_peer& to, const tftp_granted& granted, bool oack,
                  std::uint8_t* buf);
    // Waits until `deadline` for one answer from `peer`, in short slices so
    // that cancel() is seen promptly, and no slice past the deadline; 0, 1
    // (time up), -1 (failure), -2 (cancelled) or -3 (the system reports
    // `peer`'s port unreachable).
    int receive(int sock, udp_peer& peer, std::uint8_t* buf, int& len,
                std::chrono::steady_clock::time_point deadline);
    // One receive of at most a slice: 0 (a datagram from anyone, `len` its
    // full length), 1 (none), -1 (failure), -3 (an ICMP error, in `from`).
    // With `dont_wait` only what is already queued is read.
    static int receive_slice(int sock, udp_peer& from, std::uint8_t* buf, int& len, bool dont_wait = false);
    // After a send failed: -3 when an ICMP error explains it, -1 otherwise.
    static int send_failure(int sock, udp_peer& from);
    // Ends a transfer whose server's port is unreachable.
    int no_server(const udp_peer& where, int outcome);
    // Sets the socket's receive timeout to `milliseconds` unless it is so
    // already; 0 or -1.
    int set_slice(int sock, int milliseconds);
    void set_reason(std::string reason);
    // Queues `e` for the reader, waiting for room; only closing the queue
    // makes it give up, so the final report is never lost to a busy reader.
    void post(const worker_event& e);

    event_queue* events_ = nullptr;
    std::uint32_t server_ip_ = 0;
    std::uint16_t server_port_ = 0;
    std::string file_name_;
    tftp_settings settings_;
    mutable std::mutex reason_mutex_;
    std::string reason_;
    std::atomic<int> result_{UPLOAD_OK};
    std::atomic<std::uint64_t> acknowledged_{0};
    std::atomic<bool> cancel_{false};
    std::atomic<unsigned> file_kind_{0};
    std::atomic<int> file_errno_{0};
    // Cleared by the worker once its socket and file are closed, right
    // before its last message; start() refuses while it is set.
    std::atomic<bool> busy_{false};
    // The server's transfer address once the system reported its port
    // unreachable; zero before. Worker thread only.
    udp_peer gone_{};
    // The wait for acknowledgements when resending. Worker thread only.
    rto_estimator rto_{TFTP_RTO_FLOOR, std::chrono::seconds(TFTP_ANSWER_TIMEOUT), TFTP_RTO_INITIAL};
    // The socket's receive timeout now, in milliseconds. Worker thread only.
    int slice_ms_ = 0;
    std::thread worker_;
};
