#include "net/tftp_machine.h"

#include <algorithm>

namespace {

// The gap between blocks of the largest size in a window after the first
// loss, and the most it grows to: a receiver reads a 64 KiB block in far
// less, and a link that reorders (which the receiver cannot tell from loss)
// keeps most of its speed. Smaller blocks get a gap as much smaller: a
// receiver's socket buffer holds bytes, so it is the rate in bytes that backs
// off, and a window of 16 blocks of 1468 bytes (23 KiB) that loses a block to
// the link is not slowed to a tenth of its speed. Once paced, no gap is
// shorter than the shortest that sleeping can keep.
constexpr std::chrono::microseconds FIRST_GAP{200};
constexpr std::chrono::microseconds SHORTEST_GAP{10};
constexpr std::chrono::microseconds LONGEST_GAP{2000};

std::string no_server(const udp_peer& where) {
    const std::string text = ipv4_dotted(where.addr);
    return "no TFTP server at " + (text.empty() ? "?" : text) + ":" + std::to_string(net_to_host16(where.port));
}

}  // namespace

tftp_machine::tftp_machine(const tftp_settings& settings, std::uint64_t file_size)
    : settings_(settings),
      resending_(settings.retries > 0),
      rto_(TFTP_RTO_FLOOR, std::chrono::seconds(settings.timeout), TFTP_RTO_INITIAL) {
    asked_.blksize = static_cast<std::uint16_t>(settings.blksize);
    asked_.windowsize = static_cast<std::uint16_t>(settings.windowsize);
    asked_.tsize = settings.tsize;
    if (asked_.tsize) asked_.tsize_value = file_size;
}

tftp_step tftp_machine::start() { return request(asked_); }

tftp_step tftp_machine::request(tftp_option_request options) {
    request_ = options;
    request_resends_ = 0;
    state_ = tftp_state::request;
    return {.kind = tftp_step::send_request, .options = request_};
}

tftp_step tftp_machine::request_sent(clock::time_point at) {
    // With nothing measured yet, the request waits the whole timeout: a
    // server that is slow to open its file is not sent a second request
    // (which could start a second transfer of the same file).
    request_at_ = at;
    state_ = tftp_state::await_answer;
    return {.kind = tftp_step::wait, .deadline = at + std::chrono::seconds(settings_.timeout)};
}

tftp_step tftp_machine::finish(upload_outcome outcome, std::string reason) {
    state_ = tftp_state::done;
    return {.outcome = outcome, .reason = std::move(reason)};
}

tftp_step tftp_machine::on_cancel() { return finish(upload_outcome::cancelled); }

tftp_step tftp_machine::on_socket_failure() { return finish(upload_outcome::socket_error); }

tftp_step tftp_machine::on_file_failure() { return finish(upload_outcome::file_error); }

tftp_step tftp_machine::on_unreachable(const udp_peer& where) {
    if (state_ != tftp_state::await_ack && state_ != tftp_state::send_window)
        return finish(upload_outcome::socket_error, no_server(where));
    // The server's transfer port is gone: nobody will acknowledge. Gone
    // while the last window was sent again, it is most likely a server that
    // took the file and whose last ACK was lost.
    const bool all_sent = last_ != 0 && sent_max_ >= last_;
    if (!all_sent || resends_ == 0) return finish(upload_outcome::timeout, no_server(where));
    return finish(upload_outcome::timeout, TFTP_LAST_BLOCK_UNCONFIRMED);
}

tftp_step tftp_machine::on_timeout() {
    if (state_ == tftp_state::await_answer) {
        if (request_resends_ < settings_.retries) {
            ++request_resends_;
            state_ = tftp_state::request;
            return {.kind = tftp_step::send_request, .options = request_};
        }
        // Silence is a socket error here.
        tftp_step step = finish(upload_outcome::socket_error,
                                settings_.retries > 0 ? "no answer to the write request, sent " +
                                                            std::to_string(request_resends_ + 1) + " times"
                                                      : std::string());
        step.unanswered = true;
        return step;
    }
    if (resends_ >= settings_.retries) {
        // Every block went out, and the server may have them all: TFTP
        // cannot tell a lost last ACK from a failure, so the user is told.
        const bool all_sent = last_ != 0 && sent_max_ >= last_;
        std::string reason;
        if (resending_)
            reason = all_sent ? std::string(TFTP_LAST_BLOCK_UNCONFIRMED)
                              : "no acknowledgement from the server after " + std::to_string(resends_) + " resends";
        return finish(upload_outcome::timeout, std::move(reason));
    }
    // Nothing came in time: the window goes out again from the first block
    // not acknowledged, after a longer wait.
    ++resends_;
    stale_ = 0;
    next_ = base_;
    back_off();
    rto_.backoff();
    return window();
}

tftp_step tftp_machine::on_answer(std::span<const std::uint8_t> answer, clock::time_point now) {
    if (state_ == tftp_state::await_answer) return answer_to_request(answer, now);
    return answer_in_window(answer, now);
}

tftp_step tftp_machine::answer_to_request(std::span<const std::uint8_t> answer, clock::time_point now) {
    // The first round trip, unless the answer may be to an earlier copy of
    // the request (Karn's rule).
    if (request_resends_ == 0) rto_.sample(std::chrono::duration_cast<rto_estimator::duration>(now - request_at_));
    deadline_ = now + std::chrono::seconds(settings_.timeout);
    if (request_.empty()) {
        if (classify_wrq_answer(answer) != tftp_answer::accept) return finish(upload_outcome::protocol_error);
        return begin_data(tftp_granted{}, false);
    }
    switch (classify_options_answer(answer)) {
        case tftp_first_answer::plain_ack: return begin_data(tftp_granted{}, false);  // 512-byte lock-step
        case tftp_first_answer::oack: {
            const auto g = parse_oack(answer, request_);
            if (!g) {
                // RFC 2347: a client that cannot take the acknowledgement
                // ends the transfer with ERROR 8.
                tftp_step end = finish(upload_outcome::protocol_error,
                                       "the server's option acknowledgement could not be accepted");
                end.refuse_options = true;
                return end;
            }
            return begin_data(*g, true);
        }
        // RFC 2347: a server that refuses the options is asked once more,
        // without them.
        case tftp_first_answer::options_refused: return request(tftp_option_request{});
        case tftp_first_answer::protocol_error: break;
    }
    return finish(upload_outcome::protocol_error);
}

tftp_step tftp_machine::begin_data(const tftp_granted& granted, bool oack) {
    granted_ = granted;
    oack_ = oack;
    if (granted_.windowsize <= 1) rto_.set_floor(TFTP_RTO_FLOOR_LOCKSTEP);
    return window();
}

tftp_step tftp_machine::window() {
    state_ = tftp_state::send_window;
    return {.kind = tftp_step::send_window};
}

std::optional<std::uint64_t> tftp_machine::next_block() const {
    if (state_ != tftp_state::send_window) return std::nullopt;
    // Fills the window: one block in lock-step.
    if (next_ < base_ + granted_.windowsize && (last_ == 0 || next_ <= last_)) return next_;
    return std::nullopt;
}

void tftp_machine::block_read(std::uint64_t block, std::size_t bytes) {
    read_fresh_ = fresh(block);
    if (!read_fresh_) return;
    highest_ = block;
    position_ += bytes;
    if (bytes < granted_.blksize) last_ = block;
}

void tftp_machine::block_sent(std::uint64_t block, clock::time_point at) {
    if (resending_) rto_.sent(block, at, read_fresh_);
    (read_fresh_ ? blocks_sent_ : blocks_resent_) += 1;
    if (!read_fresh_) burst_resent_ = true;
    sent_max_ = std::max(sent_max_, block);
    next_ = block + 1;
}

tftp_step tftp_machine::window_sent(bool any, clock::time_point now) {
    // Without resending each answer gets a fresh wait of the whole timeout,
    // as in lock-step. When resending, the wait runs from the last DATA sent
    // (a server that keeps repeating its previous ACK must not hold the
    // resend off) and lasts as long as the measured round trip calls for:
    // a lost block costs a few round trips, not the timeout. A timeout
    // doubles the next wait, up to the timeout set; so a silent server ends
    // the upload after at most retries + 1 waits of at most that long. The
    // last of them is the whole timeout: however short the round trip, the
    // upload never gives up on a server silent for less (a device may stop
    // answering while it writes its flash).
    const auto timeout = std::chrono::seconds(settings_.timeout);
    // Copies that went out may each draw an ACK from a server that had the
    // block already, until every block of this burst is acknowledged.
    if (burst_resent_) recover_to_ = sent_max_;
    burst_resent_ = false;
    if (!resending_) {
        deadline_ = now + timeout;
    } else if (any) {
        deadline_ = now + (resends_ >= settings_.retries ? std::chrono::duration_cast<clock::duration>(timeout)
                                                         : std::chrono::duration_cast<clock::duration>(rto_.timeout()));
    }
    state_ = tftp_state::await_ack;
    return {.kind = tftp_step::wait, .deadline = deadline_};
}

tftp_step tftp_machine::answer_in_window(std::span<const std::uint8_t> answer, clock::time_point now) {
    std::uint16_t acked = 0;
    const auto kind = classify_window_answer(answer, oack_, acked);
    if (kind == tftp_answer::protocol_error) return finish(upload_outcome::protocol_error);
    // Which of the blocks in flight the ACK names, counting from the one
    // before the first unacknowledged (0: nothing new). A block sent in an
    // earlier round counts: a server that had them all may answer while
    // their resend is cut short. An ACK of a block older than the newest
    // acknowledged one counts as far past the blocks in flight (the 16 bits
    // wrap), and is stale.
    const auto step = static_cast<std::uint16_t>(acked - static_cast<std::uint16_t>(base_ - 1));
    if (kind == tftp_answer::wrong_block || step == 0 || step > sent_max_ - (base_ - 1)) return stale_answer();
    // Copies were sent and not all of them acknowledged: this ACK may
    // answer one of them rather than report a gap.
    const bool copies_in_flight = base_ <= recover_to_;
    acknowledge(base_ - 1 + step, now);
    if (last_ != 0 && base_ > last_) return finish(upload_outcome::ok);
    if (base_ >= next_) {
        // The window arrived whole.
        gap_ -= gap_ / 4;
        next_ = base_;
    } else if (!copies_in_flight) {
        go_back();
    }
    // Otherwise the window slides on from the ACK: the blocks after it are
    // still on their way, and sending them again would draw an ACK for each
    // copy (a duplicated or late block is all the server saw).
    return window();
}

tftp_step tftp_machine::stale_answer() {
    // An ACK that moves nothing on is never answered with a resend (RFC
    // 1123, 4.2.3.1: no Sorcerer's Apprentice); it only uses up one of
    // the attempts. Each block of a window may draw one of its own when a
    // copy of it arrives, so a window allows as many more.
    if (++stale_ >= TFTP_ACK_ATTEMPTS + std::max<int>(granted_.windowsize, 1) - 1)
        return finish(upload_outcome::protocol_error);
    return window();
}

void tftp_machine::acknowledge(std::uint64_t done, clock::time_point now) {
    base_ = done + 1;
    resends_ = 0;
    stale_ = 0;
    if (resending_) {
        rto_.acknowledged(done, now);
        rto_.progress();
    }
    acknowledged_ = done == last_ ? position_ : done * granted_.blksize;
}

void tftp_machine::go_back() {
    // An ACK inside the window, with every block after it sent once: the
    // server missed the next one, and a receiver drops what follows a gap
    // (RFC 7440), so the next window starts there at once. Once per burst:
    // the copies may draw ACKs of their own, which then only slide the
    // window, and a gap among them waits for the timeout.
    back_off();
    next_ = base_;
}

std::chrono::microseconds tftp_machine::gap() const {
    if (gap_.count() == 0) return gap_;
    return std::max(gap_ * granted_.blksize / TFTP_BLKSIZE_MAX, SHORTEST_GAP);
}

void tftp_machine::back_off() {
    // Pacing inside a window. A window leaves in a burst that a slow
    // receiver's socket buffer may not hold (16 blocks of 64 KiB are 1 MiB),
    // and each block it drops costs a timeout. After a sign of loss (a window
    // acknowledged only in part, or a timeout) the blocks of a window leave
    // with a gap between them, doubled at each further loss and shrunk by a
    // quarter with each window acknowledged whole: the rate backs off
    // multiplicatively as TCP's does (RFC 5681), and a clean link keeps its
    // full speed. Lock-step has nothing to pace.
    if (granted_.windowsize > 1) gap_ = std::min(gap_.count() == 0 ? FIRST_GAP : gap_ * 2, LONGEST_GAP);
}
