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
#include <vector>

#include "net/event_queue.h"
#include "net/rto_estimator.h"
#include "net/tftp_wire.h"
#include "net/udp.h"
#include "platform/file.h"
#include "platform/socket.h"

// How a transfer ended; the values are the ones its final report has always
// carried.
enum class upload_outcome : int { ok = 0, timeout = 1, socket_error = 2, protocol_error = 3, file_error = 4, cancelled = 5 };

// Why a file could not be sent, from what it is (FILE_KIND_* of
// platform/file.h, which are the S_IFMT bits of its mode; 0 when unknown)
// and the errno of a failed call (0 for none): "it is a FIFO (named pipe),
// not a regular file", "Permission denied"; empty when neither says anything.
std::string upload_file_problem(unsigned kind, int error);

inline constexpr std::uint16_t TFTP_CLIENT_PORT = 54321;
inline constexpr int TFTP_ANSWER_TIMEOUT = 10;
inline constexpr int TFTP_ACK_ATTEMPTS = 10;

// The user's text for how a transfer ended: `reason` where it says more than
// the outcome does, otherwise a line that says what the outcome means, with
// the `timeout_seconds` each answer was allowed.
std::string upload_outcome_text(upload_outcome outcome, std::string_view reason = {},
                                int timeout_seconds = TFTP_ANSWER_TIMEOUT);

inline constexpr int TFTP_RETRIES_MAX = 100;
inline constexpr int TFTP_TIMEOUT_MIN = 1;
inline constexpr int TFTP_TIMEOUT_MAX = 255;

// With resends, the wait for an acknowledgement follows the measured round
// trip: never below a floor (a LAN's round trip is far shorter, but a busy
// computer may not read an answer at once), and before the first measurement
// this long (RFC 6298), at most the timeout the user set. The floor is what
// each loss costs on a LAN, and a wait cut short by a busy computer costs
// what is sent again: in windows, the window, each copy of which may draw an
// ACK; in lock-step, one block. Measured with 4 MiB in 1468-byte blocks
// through 5 % loss each way: lock-step to tftpd-hpa took 20 s with a floor of
// 50 ms, 8 s with 20 ms and 5.4 s with 10 ms; windows of 16 to atftpd took
// 6-14 s with 50 ms, 4-9 s with 20 ms and 8-13 s with 10 ms, where false
// resends began to cost more than they saved.
inline constexpr std::chrono::milliseconds TFTP_RTO_FLOOR{20};
inline constexpr std::chrono::milliseconds TFTP_RTO_FLOOR_LOCKSTEP{10};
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

struct tftp_step;
class tftp_machine;

// How one transfer went, as a whole.
struct tftp_xfer_result {
    upload_outcome outcome = upload_outcome::ok;
    // Why it failed, where more is known than its outcome (such as "no TFTP
    // server at 10.0.0.2:69"); empty otherwise.
    std::string reason;
    // After upload_outcome::file_error: why the file was refused or could not
    // be read, as upload_file_problem() words it.
    std::string file_problem;
    std::uint64_t bytes_acknowledged = 0;  // bytes of the file the server acknowledged
    std::uint64_t blocks_sent = 0;         // DATA blocks sent for the first time
    std::uint64_t blocks_resent = 0;       // copies of DATA blocks sent again
    std::chrono::milliseconds elapsed{0};  // from the start of the worker to its end
    int timeout = TFTP_ANSWER_TIMEOUT;     // the seconds each answer was allowed
    // The server never answered the write request: nobody there, or a device
    // busy restarting, where a later attempt may find it.
    bool unanswered = false;

    // What the user is told: upload_outcome_text() of the above.
    std::string text() const { return upload_outcome_text(outcome, reason, timeout); }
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

    // The local port transfers start from: TFTP_CLIENT_PORT unless set; 0
    // lets the system choose a free one, so that several transfers can run at
    // once. Takes effect with the next start().
    void set_local_port(std::uint16_t port) { local_port_ = port; }

    // Ends a running transfer within about a second; its worker still
    // reports its end. Does nothing when no transfer runs.
    void cancel();

    // Waits until the worker of the last transfer has ended.
    void wait();

    // How the last transfer went, complete once its upload_done is queued;
    // an outcome of ok before any transfer.
    tftp_xfer_result result() const;

    // Bytes of the file the server has acknowledged so far in the running or
    // last transfer.
    std::uint64_t bytes_acknowledged() const;

private:
    // How waiting for an answer ended.
    enum class wait_result { answer, time_up, failed, cancelled, unreachable };

    void upload_thread();
    tftp_xfer_result transfer(unique_socket& sock, unique_file& file);
    // Runs the transfer's state machine until it finishes.
    tftp_step run(int sock, std::FILE* file, std::uint64_t size, tftp_machine& machine);
    // The transfer ends as `step` says: the server is told why when it must
    // be, the bar filled after a success.
    void end_transfer(int sock, const tftp_step& step, const udp_peer& to, std::uint64_t position,
                      std::uint64_t size);
    // Sends the write request; the step after it. `to` becomes the server's
    // address, any port.
    tftp_step send_write_request(int sock, const tftp_step& step, tftp_machine& machine, udp_peer& to);
    // Waits for one answer from `to` until the step's deadline; the step
    // after it. `to` becomes the sender of an answer.
    tftp_step await_answer(int sock, const tftp_step& step, tftp_machine& machine, udp_peer& to);
    // Sends the blocks of one window; the step after it.
    tftp_step send_window(int sock, std::FILE* file, std::uint64_t size, tftp_machine& machine,
                          const udp_peer& to, std::vector<std::uint8_t>& packet, std::uint64_t& file_at);
    // Waits until `deadline` for one answer from `peer`, in short slices so
    // that cancel() is seen promptly, and no slice past the deadline.
    wait_result receive(int sock, udp_peer& peer, std::uint8_t* buf, int& len,
                        std::chrono::steady_clock::time_point deadline);
    // One receive of at most a slice: a datagram from anyone (`len` its full
    // length), none, a failure, or an ICMP error (about `from`). With
    // `dont_wait` only what is already queued is read.
    static wait_result receive_slice(int sock, udp_peer& from, std::uint8_t* buf, int& len, bool dont_wait = false);
    // After a send failed: unreachable when an ICMP error explains it (about
    // `from`), failed otherwise.
    static wait_result send_failure(int sock, udp_peer& from);
    // Sets the socket's receive timeout to `milliseconds` unless it is so
    // already; 0 or -1.
    int set_slice(int sock, int milliseconds);
    // Queues `e` for the reader, waiting for room; only closing the queue
    // makes it give up, so the final report is never lost to a busy reader.
    void post(const worker_event& e);

    event_queue* events_ = nullptr;
    std::uint32_t server_ip_ = 0;
    std::uint16_t server_port_ = 0;
    std::uint16_t local_port_ = TFTP_CLIENT_PORT;  // host order
    std::string file_name_;
    tftp_settings settings_;
    mutable std::mutex result_mutex_;
    tftp_xfer_result result_;
    std::atomic<std::uint64_t> acknowledged_{0};
    std::atomic<bool> cancel_{false};
    // Cleared by the worker once its socket and file are closed, right
    // before its last message; start() refuses while it is set.
    std::atomic<bool> busy_{false};
    // The server's transfer address once the system reported its port
    // unreachable; zero before. Worker thread only.
    udp_peer gone_{};
    // The socket's receive timeout now, in milliseconds. Worker thread only.
    int slice_ms_ = 0;
    std::thread worker_;
};
