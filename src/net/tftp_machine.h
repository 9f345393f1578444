// The decisions of a TFTP write transfer, apart from its socket and file.
//
// The transfer is a state machine: it sends the write request, waits for its
// answer (an ACK or an option acknowledgement), sends a window of DATA
// blocks, waits for their acknowledgement, and so on until it is done. The
// driver (tftp_upload's worker) does the input and output and feeds what
// happened back in as events: an answer, a timeout, the server's port gone,
// a failed socket call, a cancel. Each event is handled by the handler of the
// state the transfer is in, which returns the next step. Time comes in with
// the events, so every rule (windows, resends, Karn's rule, duplicate ACKs,
// ERROR packets, the option acknowledgement, the wait for the last ACK) can
// be exercised without a network or a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "net/rto_estimator.h"
#include "net/tftp_upload.h"
#include "net/tftp_wire.h"
#include "platform/socket.h"

enum class tftp_state {
    request,       // the write request is to be sent (again)
    await_answer,  // waiting for the answer to the write request
    send_window,   // DATA blocks of the window are to be sent
    await_ack,     // waiting for an acknowledgement of the window
    done,
};

// What the driver does next.
struct tftp_step {
    enum kind_t {
        send_request,  // send a write request asking for `options`, then request_sent()
        send_window,   // send every block next_block() gives, then window_sent()
        wait,          // wait for one answer until `deadline`, then feed in what came
        finish,        // the transfer is over with `outcome` and `reason`
    } kind = finish;
    tftp_option_request options{};                  // send_request
    std::chrono::steady_clock::time_point deadline{};  // wait
    // finish: tell the server with ERROR 8 that its option acknowledgement
    // was not taken, before the transfer ends.
    bool refuse_options = false;
    upload_outcome outcome = upload_outcome::ok;  // finish
    std::string reason{};                         // finish; empty when the outcome says it all
    // finish: the server never answered the write request (the outcome says
    // socket_error, as a socket that could not be used does).
    bool unanswered = false;
};

class tftp_machine {
public:
    using clock = std::chrono::steady_clock;

    // A transfer with `settings` of a file of `file_size` bytes (announced
    // with "tsize" when asked for).
    tftp_machine(const tftp_settings& settings, std::uint64_t file_size);

    // The first step: the write request.
    tftp_step start();

    // The driver sent the write request at `at` (taken before the send).
    tftp_step request_sent(clock::time_point at);

    // The next block of the window to send, if any is left; then the driver
    // reads it, calls block_read() and, once it went out, block_sent().
    std::optional<std::uint64_t> next_block() const;
    // `bytes` were read for `block`; fewer than a block's size make it the last.
    void block_read(std::uint64_t block, std::size_t bytes);
    void block_sent(std::uint64_t block, clock::time_point at);
    // The window has gone out (`any` blocks of it) or was cut short by the
    // server's port being gone; the step is the wait for its answer.
    tftp_step window_sent(bool any, clock::time_point now);

    // Events, in every state.
    tftp_step on_answer(std::span<const std::uint8_t> answer, clock::time_point now);
    tftp_step on_timeout();
    // The system reported the server's port at `where` unreachable.
    tftp_step on_unreachable(const udp_peer& where);
    // A socket call failed for another reason (or a packet could not be built).
    tftp_step on_socket_failure();
    // The file could not be read or positioned.
    tftp_step on_file_failure();
    tftp_step on_cancel();

    tftp_state state() const { return state_; }
    // Whether `block` has not been read before (its progress is reported then).
    bool fresh(std::uint64_t block) const { return block > highest_; }
    std::uint64_t block_size() const { return granted_.blksize; }
    // Bytes of the file read so far.
    std::uint64_t position() const { return position_; }
    // Bytes of the file the server has acknowledged.
    std::uint64_t acknowledged() const { return acknowledged_; }
    // DATA blocks sent for the first time, and copies sent again.
    std::uint64_t blocks_sent() const { return blocks_sent_; }
    std::uint64_t blocks_resent() const { return blocks_resent_; }
    // The gap to leave between the blocks of a window.
    std::chrono::microseconds gap() const;
    // The wait for acknowledgements when resending.
    const rto_estimator& rto() const { return rto_; }

private:
    tftp_step answer_to_request(std::span<const std::uint8_t> answer, clock::time_point now);
    tftp_step answer_in_window(std::span<const std::uint8_t> answer, clock::time_point now);
    tftp_step stale_answer();
    // Every block through `done` is acknowledged at `now`.
    void acknowledge(std::uint64_t done, clock::time_point now);
    void go_back();
    tftp_step begin_data(const tftp_granted& granted, bool oack);
    tftp_step request(tftp_option_request options);
    tftp_step window();
    tftp_step finish(upload_outcome outcome, std::string reason = {});
    void back_off();

    tftp_settings settings_;
    tftp_option_request asked_;
    tftp_state state_ = tftp_state::request;
    bool resending_;

    // The write request being answered.
    tftp_option_request request_;
    int request_resends_ = 0;
    clock::time_point request_at_{};

    // The data phase. Blocks are counted from 1 in 64 bits; DATA and ACK
    // carry the low 16 bits, so block numbers roll over from 65535 to 0, as
    // servers expect of files longer than 65535 blocks.
    tftp_granted granted_;
    bool oack_ = false;
    std::uint64_t base_ = 1;      // the first block not yet acknowledged
    std::uint64_t next_ = 1;      // the next block to send
    std::uint64_t highest_ = 0;   // the highest block read so far
    std::uint64_t sent_max_ = 0;  // the highest block sent so far
    // The highest block of the last burst that held a copy sent again; 0
    // before any. Until it is acknowledged, an ACK may answer a copy.
    std::uint64_t recover_to_ = 0;
    bool burst_resent_ = false;  // the burst going out holds a copy sent again
    std::uint64_t last_ = 0;      // the final block, once a short read found it
    std::uint64_t position_ = 0;  // bytes read so far
    bool read_fresh_ = false;     // the block just read was read for the first time
    std::uint64_t acknowledged_ = 0;
    std::uint64_t blocks_sent_ = 0;
    std::uint64_t blocks_resent_ = 0;
    int resends_ = 0;  // of the current window, after timeouts
    int stale_ = 0;    // answers that acknowledged nothing new
    clock::time_point deadline_{};
    std::chrono::microseconds gap_{0};  // for blocks of the largest size
    rto_estimator rto_;
};
