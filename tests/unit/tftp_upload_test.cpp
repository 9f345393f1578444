// The upload client against a scripted TFTP server on loopback. Every test
// runs in a network namespace of its own, since each transfer binds the fixed
// port 54321 on every local address.
#include "net/tftp_upload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/tftp_wire.h"
#include "net/udp.h"
#include "net/event_queue.h"

namespace tftp_upload_test {

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

const std::uint32_t LOCALHOST = htonl(INADDR_LOOPBACK);

bool in_ci() {
    const char* v = std::getenv("CI");
    return v != nullptr && std::string_view(v) == "true";
}

// Moves the calling thread into a new network namespace with loopback up, and
// back again on destruction. Threads it starts meanwhile live in the new one.
class private_network {
public:
    // Empty when the thread is inside; otherwise why it is not.
    std::string enter() {
        if (::geteuid() != 0) return "a network namespace of its own needs root";
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0) return std::string("cannot open this thread's network namespace: ") + std::strerror(errno);
        if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "lo");
        bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
        if (s >= 0) ::close(s);
        return up ? "" : "cannot bring loopback up in the new namespace";
    }
    ~private_network() {
        if (original_ < 0) return;
        ::setns(original_, CLONE_NEWNET);
        ::close(original_);
    }

private:
    int original_ = -1;
};

// One timeline for what the client reports and what the server sees, so the
// order of progress messages against packets on the wire can be checked.
class event_log {
public:
    void add(std::string e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        cv_.notify_all();
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits until `e` has been logged `count` times.
    bool wait_for(const std::string& e, std::chrono::milliseconds timeout, int count = 1) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout,
                            [&] { return std::count(events_.begin(), events_.end(), e) >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// What the worker reports, written into the timeline. The queue's wake-up
// runs on the worker's thread each time an event goes into the empty queue,
// and takes it out there and then: every event is logged before the worker
// goes on, as the packets it sends are.
class recording_target {
public:
    explicit recording_target(event_log& log) : log_(log) {
        queue_.set_wakeup([this] { take_all(); });
    }
    event_queue* queue() { return &queue_; }

    struct done_event {
        int code;
        steady::time_point when;
    };
    // The `n`th upload_done (from 1), waiting at most `timeout` for it.
    std::optional<done_event> done(std::chrono::milliseconds timeout, std::size_t n = 1) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return done_.size() >= n; })) return std::nullopt;
        return done_[n - 1];
    }

private:
    void take_all() {
        std::vector<worker_event> got;
        while (queue_.take(got, 16) > 0)
            for (const worker_event& e : got) record(e);
    }
    void record(const worker_event& e) {
        if (std::holds_alternative<ev::upload_started>(e)) {
            log_.add("start");
        } else if (const auto* p = std::get_if<ev::upload_progress>(&e)) {
            log_.add("progress " + std::to_string(p->percent));
        } else if (const auto* d = std::get_if<ev::upload_done>(&e)) {
            const int code = static_cast<int>(d->outcome);
            std::lock_guard lock(mutex_);
            done_.push_back({code, steady::now()});
            log_.add("done " + std::to_string(code));
            cv_.notify_all();
        } else {
            log_.add(std::string("event ") + event_name(e));
        }
    }

    event_log& log_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<done_event> done_;
    event_queue queue_;  // last: gone first, with nothing left to record
};

std::uint16_t opcode_of(const std::vector<std::uint8_t>& d) {
    return d.size() >= 2 ? static_cast<std::uint16_t>(d[0] << 8 | d[1]) : 0xFFFF;
}
std::uint16_t block_of(const std::vector<std::uint8_t>& d) {
    return d.size() >= 4 ? static_cast<std::uint16_t>(d[2] << 8 | d[3]) : 0xFFFF;
}

std::vector<std::uint8_t> ack(std::uint16_t block, std::size_t size = 4) {
    std::vector<std::uint8_t> d(size, 0);
    d[1] = TFTP_ACK;
    d[2] = static_cast<std::uint8_t>(block >> 8);
    d[3] = static_cast<std::uint8_t>(block);
    return d;
}

std::vector<std::uint8_t> error_packet(std::uint16_t code, const char* text) {
    // Sized first and filled in place: GCC 12 at -O2 misreads an insert after
    // an initializer list as an overflow (array-bounds).
    const std::size_t n = std::strlen(text) + 1;
    std::vector<std::uint8_t> d(4 + n);
    d[1] = TFTP_ERROR;
    d[2] = static_cast<std::uint8_t>(code >> 8);
    d[3] = static_cast<std::uint8_t>(code);
    std::memcpy(d.data() + 4, text, n);
    return d;
}

struct datagram {
    std::vector<std::uint8_t> bytes;
    sockaddr_in from{};
    std::uint16_t local_port = 0;
};

// A TFTP server whose every answer a test writes. It listens on one or more
// ports of one address and hands each datagram to the test's handler.
class scripted_server {
public:
    using handler = std::function<void(scripted_server&, const datagram&)>;

    scripted_server(event_log& log, handler h, std::vector<std::uint16_t> ports = {TFTP_DEFAULT_PORT},
                    const char* address = "127.0.0.1")
        : log_(log), handler_(std::move(h)) {
        for (auto port : ports) sockets_[port] = udp_open(::inet_addr(address), port);
        thread_ = std::thread([this] { run(); });
    }
    ~scripted_server() {
        stop_ = true;
        thread_.join();
        for (auto& [port, s] : sockets_)
            if (s >= 0) udp_close(s);
    }

    bool listening() const {
        for (auto& [port, s] : sockets_)
            if (s < 0) return false;
        return true;
    }

    // Sends `bytes` from our socket on `local_port` and logs it.
    void reply(std::uint16_t local_port, const sockaddr_in& to, const std::vector<std::uint8_t>& bytes) {
        log_.add(describe_sent(bytes));
        udp_send(sockets_.at(local_port), udp_peer{to.sin_addr.s_addr, to.sin_port}, bytes.data(),
                 static_cast<int>(bytes.size()));
    }

    // From now on the socket on `local_port` takes nothing (it is connected
    // to a port nobody uses), so what the client sends there meets ICMP port
    // unreachable, as a closed port does; it can still send.
    void refuse(std::uint16_t local_port) {
        sockaddr_in elsewhere{};
        elsewhere.sin_family = AF_INET;
        elsewhere.sin_addr.s_addr = LOCALHOST;
        elsewhere.sin_port = htons(9);
        ASSERT_EQ(::connect(sockets_.at(local_port), reinterpret_cast<const sockaddr*>(&elsewhere), sizeof elsewhere), 0);
    }

    // Keeps the payload of a DATA packet that continues the file.
    void store(const datagram& d) {
        std::lock_guard lock(mutex_);
        const auto block = block_of(d.bytes);
        if (block != static_cast<std::uint16_t>(next_block_)) return;
        ++next_block_;
        file_.insert(file_.end(), d.bytes.begin() + 4, d.bytes.end());
    }

    std::vector<std::uint8_t> file() const {
        std::lock_guard lock(mutex_);
        return file_;
    }
    std::vector<datagram> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // How often DATA with each block number arrived.
    std::map<std::uint16_t, int> data_counts() const {
        std::map<std::uint16_t, int> counts;
        for (const auto& d : received())
            if (opcode_of(d.bytes) == TFTP_DATA) ++counts[block_of(d.bytes)];
        return counts;
    }

private:
    static std::string describe_received(const std::vector<std::uint8_t>& d) {
        if (opcode_of(d) == TFTP_WRQ && d.size() > 2) {
            const char* name = reinterpret_cast<const char*>(d.data() + 2);
            const std::size_t n = ::strnlen(name, d.size() - 2);
            std::string text = "WRQ " + std::string(name, n);
            if (2 + n + 1 < d.size()) {
                const char* mode = name + n + 1;
                text += " " + std::string(mode, ::strnlen(mode, d.size() - 3 - n));
            }
            return text;
        }
        if (opcode_of(d) == TFTP_DATA && d.size() >= 4)
            return "DATA " + std::to_string(block_of(d)) + " " + std::to_string(d.size() - 4);
        return "RECV " + std::to_string(d.size()) + " bytes";
    }
    static std::string describe_sent(const std::vector<std::uint8_t>& d) {
        if (opcode_of(d) == TFTP_ACK)
            return "ACK " + std::to_string(block_of(d)) + (d.size() == 4 ? "" : " +" + std::to_string(d.size() - 4));
        if (opcode_of(d) == TFTP_ERROR) return "ERROR " + std::to_string(block_of(d));
        return "SEND " + std::to_string(d.size()) + " bytes";
    }

    void run() {
        std::vector<pollfd> fds;
        std::vector<std::uint16_t> ports;
        for (auto& [port, s] : sockets_) {
            if (s < 0) continue;
            fds.push_back({s, POLLIN, 0});
            ports.push_back(port);
        }
        std::vector<std::uint8_t> buf(65536);
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if ((fds[i].revents & POLLIN) == 0) continue;
                datagram d;
                socklen_t len = sizeof d.from;
                const ssize_t n = ::recvfrom(fds[i].fd, buf.data(), buf.size(), 0,
                                             reinterpret_cast<sockaddr*>(&d.from), &len);
                if (n < 0) continue;
                d.bytes.assign(buf.begin(), buf.begin() + n);
                d.local_port = ports[i];
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(d);
                }
                log_.add(describe_received(d.bytes));
                handler_(*this, d);
            }
        }
    }

    event_log& log_;
    handler handler_;
    std::map<std::uint16_t, int> sockets_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<datagram> received_;
    std::vector<std::uint8_t> file_;
    std::uint32_t next_block_ = 1;
};

// A server that takes every file: ACK 0 from `transfer_port`, then ACK k for
// DATA k on the port it arrived at.
scripted_server::handler good_server(std::uint16_t transfer_port = TFTP_DEFAULT_PORT) {
    return [transfer_port](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_WRQ) s.reply(transfer_port, d.from, ack(0));
        if (opcode_of(d.bytes) == TFTP_DATA) {
            s.store(d);
            s.reply(d.local_port, d.from, ack(block_of(d.bytes)));
        }
    };
}

// Answers DATA `block` with `action` instead of its ACK; behaves well otherwise.
scripted_server::handler on_block(std::uint16_t block, std::function<void(scripted_server&, const datagram&)> action) {
    auto good = good_server();
    return [=](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_DATA && block_of(d.bytes) == block) {
            s.store(d);
            action(s, d);
            return;
        }
        good(s, d);
    };
}

std::uint16_t port69() { return htons(TFTP_DEFAULT_PORT); }

class TftpUploadTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string why = net_.enter();
        if (!why.empty()) {
            if (in_ci()) FAIL() << why;
            GTEST_SKIP() << why << " (runs as root, and must under CI=true)";
        }
        // Port unreachable counts against the kernel's ICMP budget, which
        // all namespaces share; other tests' traffic must not use up ours.
        std::ofstream("/proc/sys/net/ipv4/icmp_ratemask") << 0;
        char dir[] = "/tmp/pelodrix-tftp-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // A file of `size` bytes whose content tells each block apart.
    std::string make_file(const std::string& name, std::size_t size) {
        const std::string path = dir_ + "/" + name;
        std::vector<char> data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i / 512 * 7 + i) & 0xFF);
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
        return path;
    }
    static std::vector<std::uint8_t> contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Starts an upload to 127.0.0.1:69 and waits for its outcome.
    struct outcome {
        int code = -1;
        double seconds = 0;
    };
    outcome upload(tftp_upload& up, const std::string& path, std::chrono::seconds limit = 30s,
                   const tftp_settings& settings = {}) {
        const auto t0 = steady::now();
        EXPECT_EQ(up.start(target_.queue(), LOCALHOST, port69(), path.c_str(), settings), 0);
        const auto done = target_.done(limit);
        if (!done) {
            ADD_FAILURE() << "no upload_done within " << limit.count() << " s";
            return {};
        }
        up.wait();
        return {done->code, std::chrono::duration<double>(done->when - t0).count()};
    }

    private_network net_;
    std::string dir_;
    event_log log_;
    recording_target target_{log_};
};

// The three worked cases: every progress message against every packet.
struct sequence_row {
    const char* label;
    std::size_t size;
    std::vector<std::string> events;
};

void PrintTo(const sequence_row& row, std::ostream* os) { *os << row.label; }

class TftpUploadSequence : public TftpUploadTest, public testing::WithParamInterface<sequence_row> {};

TEST_P(TftpUploadSequence, ProgressAndPacketsInExactOrder) {
    scripted_server server(log_, good_server());
    ASSERT_TRUE(server.listening());
    const std::string path = make_file("image.bin", GetParam().size);
    tftp_upload up;
    EXPECT_EQ(upload(up, path).code, int(upload_outcome::ok));
    EXPECT_EQ(log_.events(), GetParam().events);
    EXPECT_EQ(server.file(), contents(path));
    EXPECT_EQ(up.result().outcome, upload_outcome::ok);
    EXPECT_EQ(up.bytes_acknowledged(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedCases, TftpUploadSequence,
    testing::Values(
        sequence_row{"EmptyFile", 0,
                     {"start", "progress 0", "WRQ image.bin octet", "ACK 0", "progress 0", "DATA 1 0", "ACK 1",
                      "progress 0", "progress 100", "done 0"}},
        sequence_row{"Exactly512Bytes", 512,
                     {"start", "progress 0", "WRQ image.bin octet", "ACK 0", "progress 0", "DATA 1 512", "ACK 1",
                      "progress 100", "DATA 2 0", "ACK 2", "progress 100", "progress 100", "done 0"}},
        sequence_row{"Thousand", 1000,
                     {"start", "progress 0", "WRQ image.bin octet", "ACK 0", "progress 0", "DATA 1 512", "ACK 1",
                      "progress 51", "DATA 2 488", "ACK 2", "progress 100", "progress 100", "done 0"}}),
    [](const auto& info) { return std::string(info.param.label); });

// One outcome per way a server can answer.
struct outcome_row {
    const char* label;
    std::size_t size;
    scripted_server::handler (*server)();
    int code;
    int timeout = 0;  // the answer timeout that must run out first (0: none does); set unless the default
};

void PrintTo(const outcome_row& row, std::ostream* os) { *os << row.label; }

class TftpUploadOutcome : public TftpUploadTest, public testing::WithParamInterface<outcome_row> {};

TEST_P(TftpUploadOutcome, EndsWithItsCodeAndResendsNothing) {
    const auto& row = GetParam();
    scripted_server server(log_, row.server());
    ASSERT_TRUE(server.listening());
    const std::string path = make_file("fw.bin", row.size);
    tftp_upload up;
    tftp_settings settings;
    if (row.timeout != 0) settings.timeout = row.timeout;
    const auto out = upload(up, path, 30s, row.timeout == TFTP_ANSWER_TIMEOUT ? tftp_settings{} : settings);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(int(up.result().outcome), row.code);
    if (row.timeout != 0) {
        EXPECT_GE(out.seconds, row.timeout - 0.1);
    }
    EXPECT_EQ(up.result().timeout, settings.timeout);

    const auto events = log_.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "progress 100");
    EXPECT_EQ(events.back(), "done " + std::to_string(row.code));
    // Lock-step without resending, and never an ERROR packet from the client.
    for (const auto& [block, count] : server.data_counts()) EXPECT_EQ(count, 1) << "DATA " << block;
    for (const auto& d : server.received()) EXPECT_NE(opcode_of(d.bytes), TFTP_ERROR);
    EXPECT_EQ(std::count(events.begin(), events.end(), "WRQ fw.bin octet"), 1);
    EXPECT_EQ(up.result().reason, "");
}

scripted_server::handler error_to_wrq() {
    return [](scripted_server& s, const datagram& d) { s.reply(TFTP_DEFAULT_PORT, d.from, error_packet(2, "Access violation")); };
}
scripted_server::handler five_byte_ack_to_wrq() {
    return [](scripted_server& s, const datagram& d) { s.reply(TFTP_DEFAULT_PORT, d.from, ack(0, 5)); };
}
scripted_server::handler silent() {
    return [](scripted_server&, const datagram&) {};
}
scripted_server::handler error_after_data() {
    return on_block(2, [](scripted_server& s, const datagram& d) {
        s.reply(d.local_port, d.from, error_packet(3, "Disk full or allocation exceeded"));
    });
}
scripted_server::handler five_byte_acks() {
    return [](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_WRQ) s.reply(d.local_port, d.from, ack(0));
        if (opcode_of(d.bytes) == TFTP_DATA) {
            s.store(d);
            s.reply(d.local_port, d.from, ack(block_of(d.bytes), 5));
        }
    };
}
scripted_server::handler padded_ack_1023() {
    return on_block(1, [](scripted_server& s, const datagram& d) { s.reply(d.local_port, d.from, ack(1, 1023)); });
}
scripted_server::handler ack_filling_buffer() {
    return on_block(1, [](scripted_server& s, const datagram& d) { s.reply(d.local_port, d.from, ack(1, 1024)); });
}
scripted_server::handler ack_longer_than_buffer() {
    return on_block(1, [](scripted_server& s, const datagram& d) { s.reply(d.local_port, d.from, ack(1, 1100)); });
}
scripted_server::handler three_byte_answer() {
    return on_block(1, [](scripted_server& s, const datagram& d) { s.reply(d.local_port, d.from, {0, 4, 0}); });
}
scripted_server::handler data_instead_of_ack() {
    return on_block(1, [](scripted_server& s, const datagram& d) { s.reply(d.local_port, d.from, {0, 3, 0, 1}); });
}
template <int Duplicates, bool ThenRightAck>
scripted_server::handler duplicate_acks() {
    return on_block(2, [](scripted_server& s, const datagram& d) {
        for (int i = 0; i < Duplicates; ++i) s.reply(d.local_port, d.from, ack(1));
        if (ThenRightAck) s.reply(d.local_port, d.from, ack(2));
    });
}
scripted_server::handler silent_after_block() {
    return on_block(2, [](scripted_server&, const datagram&) {});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TftpUploadOutcome,
    testing::Values(outcome_row{"ErrorAsFirstAnswer", 1000, error_to_wrq, int(upload_outcome::protocol_error)},
                    outcome_row{"FiveByteAckAsFirstAnswer", 1000, five_byte_ack_to_wrq, int(upload_outcome::protocol_error)},
                    outcome_row{"ErrorAfterADataBlock", 1500, error_after_data, int(upload_outcome::protocol_error)},
                    outcome_row{"FiveByteAcksInDataPhaseAreAccepted", 1500, five_byte_acks, int(upload_outcome::ok)},
                    outcome_row{"PaddedAckOf1023BytesIsAccepted", 700, padded_ack_1023, int(upload_outcome::ok)},
                    outcome_row{"AnswerFillingTheBuffer", 700, ack_filling_buffer, int(upload_outcome::protocol_error)},
                    outcome_row{"AnswerLongerThanTheBuffer", 700, ack_longer_than_buffer, int(upload_outcome::socket_error)},
                    outcome_row{"AnswerShorterThanAnAck", 700, three_byte_answer, int(upload_outcome::protocol_error)},
                    outcome_row{"OtherOpcodeInDataPhase", 700, data_instead_of_ack, int(upload_outcome::protocol_error)},
                    outcome_row{"NineDuplicateAcksThenTheRightOne", 1500, duplicate_acks<9, true>, int(upload_outcome::ok)},
                    outcome_row{"TenDuplicateAcks", 1500, duplicate_acks<10, false>, int(upload_outcome::protocol_error)},
                    outcome_row{"DuplicatesThenSilence", 1500, duplicate_acks<3, false>, int(upload_outcome::timeout), 1},
                    outcome_row{"SilenceAfterABlock", 1500, silent_after_block, int(upload_outcome::timeout), 1},
                    // The default timeout (10 s), waited out once.
                    outcome_row{"SilenceAfterTheWriteRequest", 1500, silent, int(upload_outcome::socket_error),
                                TFTP_ANSWER_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TftpUploadTest, NoServerAtTheAddressIsASocketErrorAtOnceWithItsReason) {
    // Nothing listens on port 69: the system answers the write request with
    // ICMP port unreachable, and the client need not wait out its timeout.
    const std::string path = make_file("fw.bin", 100);
    tftp_upload up;
    const auto out = upload(up, path);
    EXPECT_EQ(out.code, int(upload_outcome::socket_error));
    EXPECT_EQ(up.result().reason, "no TFTP server at 127.0.0.1:69");
    EXPECT_LT(out.seconds, 5.0) << "waited for the timeout instead";
    const auto events = log_.events();
    EXPECT_EQ(events, (std::vector<std::string>{"start", "progress 0", "progress 100", "done 2"}));
}

TEST_F(TftpUploadTest, TransferFollowsTheServersPortAndIgnoresOtherSenders) {
    constexpr std::uint16_t transfer_port = 50000;
    // After DATA 1 the old port and another address send an ERROR and an
    // oversized datagram before the transfer port acknowledges: only the last
    // may count.
    scripted_server stray(log_, silent(), {transfer_port}, "127.0.0.2");
    ASSERT_TRUE(stray.listening());
    auto good = good_server(transfer_port);
    scripted_server server(
        log_,
        [&](scripted_server& s, const datagram& d) {
            if (opcode_of(d.bytes) == TFTP_DATA && block_of(d.bytes) == 1) {
                s.reply(TFTP_DEFAULT_PORT, d.from, error_packet(0, "from the listening port"));
                s.reply(TFTP_DEFAULT_PORT, d.from, ack(1, 1100));  // too long, but not the server's
                stray.reply(transfer_port, d.from, error_packet(0, "from another address"));
                std::this_thread::sleep_for(50ms);
            }
            good(s, d);
        },
        {TFTP_DEFAULT_PORT, transfer_port});
    ASSERT_TRUE(server.listening());
    const std::string path = make_file("fw.bin", 1500);
    tftp_upload up;
    EXPECT_EQ(upload(up, path).code, int(upload_outcome::ok));
    EXPECT_EQ(server.file(), contents(path));
    for (const auto& d : server.received()) {
        if (opcode_of(d.bytes) == TFTP_WRQ) {
            EXPECT_EQ(d.local_port, TFTP_DEFAULT_PORT);
        } else {
            EXPECT_EQ(d.local_port, transfer_port);
        }
        EXPECT_EQ(ntohs(d.from.sin_port), TFTP_CLIENT_PORT);
    }
    EXPECT_EQ(server.data_counts().size(), 3u);
    EXPECT_TRUE(stray.received().empty());
}

enum class file_kind { missing, directory, fifo, char_device };

struct file_row {
    const char* label;
    file_kind kind;
    const char* problem;  // what the result's file_problem says
};

void PrintTo(const file_row& row, std::ostream* os) { *os << row.label; }

class TftpUploadBadFile : public TftpUploadTest, public testing::WithParamInterface<file_row> {};

TEST_P(TftpUploadBadFile, IsAFileErrorAndNoDatagramLeaves) {
    scripted_server server(log_, good_server());
    ASSERT_TRUE(server.listening());
    std::string path = dir_ + "/missing.bin";
    switch (GetParam().kind) {
        case file_kind::missing: break;
        case file_kind::directory: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
        // Nobody ever opens it for writing: opening it to read must not wait.
        case file_kind::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case file_kind::char_device: path = "/dev/zero"; break;
    }
    tftp_upload up;
    EXPECT_EQ(upload(up, path).code, int(upload_outcome::file_error));
    EXPECT_EQ(up.result().outcome, upload_outcome::file_error);
    EXPECT_EQ(up.result().file_problem, GetParam().problem);
    std::this_thread::sleep_for(200ms);  // anything sent would have arrived by now
    EXPECT_TRUE(server.received().empty());
    EXPECT_EQ(log_.events(), (std::vector<std::string>{"start", "progress 0", "progress 100", "done 4"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, TftpUploadBadFile,
    testing::Values(file_row{"Missing", file_kind::missing, "No such file or directory"},
                    file_row{"Directory", file_kind::directory, "it is a directory, not a regular file"},
                    file_row{"FifoWithoutWriter", file_kind::fifo, "it is a FIFO (named pipe), not a regular file"},
                    file_row{"CharacterDevice", file_kind::char_device,
                             "it is a character device, not a regular file"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TftpUploadTest, ClientPortAlreadyHeldIsASocketError) {
    scripted_server server(log_, good_server());
    const int holder = udp_open(0, TFTP_CLIENT_PORT);
    ASSERT_GE(holder, 0);
    tftp_upload up;
    EXPECT_EQ(upload(up, make_file("fw.bin", 100)).code, int(upload_outcome::socket_error));
    udp_close(holder);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(TftpUploadTest, SecondUploadStartedOnDoneBindsThePort) {
    scripted_server server(log_, good_server());
    const std::string path = make_file("fw.bin", 1000);
    tftp_upload up;
    ASSERT_EQ(up.start(target_.queue(), LOCALHOST, port69(), path.c_str()), 0);
    const auto first = target_.done(10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->code, int(upload_outcome::ok));
    // Straight from the notification, as the window does: no wait() first.
    ASSERT_EQ(up.start(target_.queue(), LOCALHOST, port69(), path.c_str()), 0);
    const auto second = target_.done(10s, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code, int(upload_outcome::ok));
    EXPECT_EQ(server.data_counts().at(1), 2);
}

TEST_F(TftpUploadTest, CancelEndsTheTransferAndFreesThePort) {
    // The server goes quiet after block 3, so the worker sits in its wait.
    scripted_server server(log_, on_block(3, [](scripted_server&, const datagram&) {}));
    tftp_upload up;
    ASSERT_EQ(up.start(target_.queue(), LOCALHOST, port69(), make_file("fw.bin", 5000).c_str()), 0);
    ASSERT_TRUE(log_.wait_for("DATA 3 512", 5s));
    std::this_thread::sleep_for(300ms);
    up.cancel();
    // Well before the server's silence would end it (10 s).
    const auto done = target_.done(5s);
    ASSERT_TRUE(done) << "the worker did not end after cancel()";
    EXPECT_EQ(done->code, int(upload_outcome::cancelled));
    EXPECT_EQ(up.result().outcome, upload_outcome::cancelled);
    EXPECT_EQ(up.bytes_acknowledged(), 1024u);
    // The worker's own events (the server logs the ERROR it is told with
    // somewhere among them): the last progress before the end is 100.
    std::vector<std::string> worker;
    for (const auto& e : log_.events())
        if (e.starts_with("progress ") || e.starts_with("done ")) worker.push_back(e);
    ASSERT_GE(worker.size(), 2u);
    EXPECT_EQ(worker[worker.size() - 2], "progress 100");
    EXPECT_EQ(worker.back(), "done " + std::to_string(int(upload_outcome::cancelled)));
    up.wait();
    const int again = udp_open(0, TFTP_CLIENT_PORT);
    EXPECT_GE(again, 0) << "the cancelled transfer kept its socket";
    if (again >= 0) udp_close(again);
}

// A transfer the user stops is ended on the server's side too, with an
// ERROR; a request still unanswered has no transfer port to tell.
TEST_F(TftpUploadTest, CancelTellsTheServerWithAnError) {
    scripted_server server(log_, on_block(3, [](scripted_server&, const datagram&) {}));
    tftp_upload up;
    ASSERT_EQ(up.start(target_.queue(), LOCALHOST, port69(), make_file("fw.bin", 5000).c_str()), 0);
    ASSERT_TRUE(log_.wait_for("DATA 3 512", 5s));
    up.cancel();
    up.wait();
    ASSERT_EQ(up.result().outcome, upload_outcome::cancelled);
    std::this_thread::sleep_for(200ms);
    std::vector<datagram> errors;
    for (const auto& d : server.received())
        if (opcode_of(d.bytes) == TFTP_ERROR) errors.push_back(d);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(block_of(errors[0].bytes), TFTP_ERROR_UNDEFINED);
    const std::string text(errors[0].bytes.begin() + 4, errors[0].bytes.end());
    EXPECT_EQ(text, std::string("Transfer cancelled") + '\0');
}

TEST_F(TftpUploadTest, CancelBeforeAnyAnswerSendsNoError) {
    scripted_server server(log_, silent());
    tftp_upload up;
    ASSERT_EQ(up.start(target_.queue(), LOCALHOST, port69(), make_file("fw.bin", 100).c_str()), 0);
    ASSERT_TRUE(log_.wait_for("WRQ fw.bin octet", 5s));
    up.cancel();
    up.wait();
    ASSERT_EQ(up.result().outcome, upload_outcome::cancelled);
    std::this_thread::sleep_for(200ms);
    const auto received = server.received();
    ASSERT_FALSE(received.empty());
    for (const auto& d : received) EXPECT_EQ(opcode_of(d.bytes), TFTP_WRQ);
}

TEST_F(TftpUploadTest, DestroyingTheObjectCancelsAndWaitsForTheWorker) {
    scripted_server server(log_, silent());
    const auto t0 = steady::now();
    {
        tftp_upload up;
        ASSERT_EQ(up.start(target_.queue(), LOCALHOST, port69(), make_file("fw.bin", 100).c_str()), 0);
        ASSERT_TRUE(log_.wait_for("WRQ fw.bin octet", 5s));
    }
    EXPECT_LT(std::chrono::duration<double>(steady::now() - t0).count(), 8.0) << "the silence was waited out";
    const auto done = target_.done(0ms);
    ASSERT_TRUE(done) << "the final message was not posted before the object went";
    EXPECT_EQ(done->code, int(upload_outcome::cancelled));
}

TEST_F(TftpUploadTest, StartRefusesWhatCannotRunAndPostsNothing) {
    tftp_upload up;
    const std::string path = make_file("fw.bin", 10);
    EXPECT_EQ(up.start(target_.queue(), LOCALHOST, port69(), nullptr), -1);
    EXPECT_EQ(up.start(target_.queue(), INADDR_BROADCAST, port69(), path.c_str()), -1);
    // 352 bytes of name after the last separator do not fit the write request.
    const std::string long_name = "C:\\fw\\" + std::string(TFTP_NAME_LIMIT + 1, 'x');
    EXPECT_EQ(up.start(target_.queue(), LOCALHOST, port69(), long_name.c_str()), -1);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(log_.events().empty());
    EXPECT_EQ(up.result().outcome, upload_outcome::ok);
}

TEST_F(TftpUploadTest, StartWhileATransferRunsIsRefused) {
    scripted_server server(log_, silent());
    tftp_upload up;
    const std::string path = make_file("fw.bin", 10);
    ASSERT_EQ(up.start(target_.queue(), LOCALHOST, port69(), path.c_str()), 0);
    EXPECT_EQ(up.start(target_.queue(), LOCALHOST, port69(), path.c_str()), -1);
    up.cancel();
    ASSERT_TRUE(target_.done(3s));
    up.wait();
    const auto events = log_.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "start"), 1);
}

TEST_F(TftpUploadTest, WithoutAWindowTheTransferRunsSilently) {
    scripted_server server(log_, good_server());
    const std::string path = make_file("fw.bin", 3000);
    tftp_upload up;
    ASSERT_EQ(up.start(nullptr, LOCALHOST, port69(), path.c_str()), 0);
    ASSERT_TRUE(log_.wait_for("ACK 6", 10s));
    up.wait();
    EXPECT_EQ(server.file(), contents(path));
    for (const auto& e : log_.events()) EXPECT_FALSE(e.starts_with("progress") || e.starts_with("done")) << e;
}

TEST_F(TftpUploadTest, NameIsCutAtTheLastSeparatorOfEitherKind) {
    scripted_server server(log_, good_server());
    ASSERT_EQ(::mkdir((dir_ + "/a\\b").c_str(), 0755), 0) << std::strerror(errno);
    const std::string path = make_file("a\\b/c\\image.bin", 10);
    tftp_upload up;
    EXPECT_EQ(upload(up, path).code, int(upload_outcome::ok));
    EXPECT_TRUE(log_.wait_for("WRQ image.bin octet", 0ms));
}

TEST_F(TftpUploadTest, ProgressIsOneMessagePerBlockRisingTo100) {
    scripted_server server(log_, good_server());
    const std::size_t size = 100 * 512 + 17;
    tftp_upload up;
    EXPECT_EQ(upload(up, make_file("fw.bin", size)).code, int(upload_outcome::ok));
    std::vector<int> progress;
    for (const auto& e : log_.events())
        if (e.starts_with("progress ")) progress.push_back(std::stoi(e.substr(9)));
    // The initial 0, one per block (101), one after the last ACK, the final 100.
    ASSERT_EQ(progress.size(), 1u + 101u + 1u + 1u);
    for (std::size_t k = 1; k <= 101; ++k)
        EXPECT_EQ(progress[k], static_cast<int>(static_cast<double>((k - 1) * 512) / size * 100.0)) << k;
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(TftpUploadTest, BlockNumberRollsOverPast65535) {
    // 65535 full blocks: block 65536 is the empty one and travels as 0.
    const std::size_t size = 65535u * 512u;
    scripted_server server(log_, [](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_WRQ) s.reply(TFTP_DEFAULT_PORT, d.from, ack(0));
        if (opcode_of(d.bytes) == TFTP_DATA) {
            s.store(d);
            s.reply(TFTP_DEFAULT_PORT, d.from, ack(block_of(d.bytes)));
        }
    });
    const std::string path = make_file("big.bin", size);
    tftp_upload up;
    EXPECT_EQ(upload(up, path, 300s).code, int(upload_outcome::ok));
    const auto counts = server.data_counts();
    EXPECT_EQ(counts.size(), 65536u);
    EXPECT_EQ(counts.at(0), 1);
    EXPECT_EQ(counts.at(65535), 1);
    EXPECT_EQ(server.file(), contents(path));
}


// ---- Options, windows and resending ----

std::vector<std::uint8_t> oack_packet(const std::vector<std::pair<std::string, std::string>>& options) {
    std::vector<std::uint8_t> d = {0, TFTP_OACK};
    for (const auto& [name, value] : options) {
        d.insert(d.end(), name.begin(), name.end());
        d.push_back(0);
        d.insert(d.end(), value.begin(), value.end());
        d.push_back(0);
    }
    return d;
}

// The option pairs of a write request, after its name and mode.
std::map<std::string, std::string> wrq_options(const std::vector<std::uint8_t>& d) {
    std::vector<std::string> strings;
    std::string cur;
    for (std::size_t i = 2; i < d.size(); ++i) {
        if (d[i] == 0) {
            strings.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(d[i]));
        }
    }
    std::map<std::string, std::string> options;
    for (std::size_t i = 2; i + 1 < strings.size(); i += 2) options[strings[i]] = strings[i + 1];
    return options;
}

// A server that grants what it is told to in its OACK and takes DATA in
// windows: it acknowledges the last block of each window and the final short
// block, and answers a block out of order with an ACK of the last good one
// (RFC 7440). Hooks let a test drop or change single answers.
struct window_server_state {
    std::vector<std::pair<std::string, std::string>> grant;
    std::size_t blksize = 512;
    std::uint32_t window = 1;
    std::uint32_t expected = 1;  // block count, not wrapped
    std::uint32_t in_window = 0;
    // DATA with this block count (the first copy only) is treated as lost.
    std::uint32_t drop_block = 0;
    bool dropped = false;
    // Each ACK of this block count is sent twice.
    std::uint32_t duplicate_ack = 0;
    // When this block count arrives the first time, the server acknowledges
    // `early_ack` instead, as if the blocks after it had been lost.
    std::uint32_t early_at = 0;
    std::uint32_t early_ack = 0;
    bool early_done = false;
};

scripted_server::handler window_server(std::shared_ptr<window_server_state> st) {
    return [st](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_WRQ) {
            st->expected = 1;
            st->in_window = 0;
            // tsize is echoed as the request gave it (RFC 2349).
            auto grant = st->grant;
            for (auto& [name, value] : grant)
                if (name == "tsize") value = wrq_options(d.bytes)["tsize"];
            s.reply(d.local_port, d.from, grant.empty() ? ack(0) : oack_packet(grant));
            return;
        }
        if (opcode_of(d.bytes) != TFTP_DATA) return;
        const std::uint16_t got = block_of(d.bytes);
        if (got != static_cast<std::uint16_t>(st->expected)) {
            // Out of order: say which block came last in order.
            st->in_window = 0;
            s.reply(d.local_port, d.from, ack(static_cast<std::uint16_t>(st->expected - 1)));
            return;
        }
        const std::uint32_t k = st->expected;
        if (k == st->drop_block && !st->dropped) {
            st->dropped = true;
            return;
        }
        s.store(d);
        ++st->expected;
        ++st->in_window;
        const bool final = d.bytes.size() - 4 < st->blksize;
        if (k == st->early_at && !st->early_done) {
            st->early_done = true;
            st->expected = st->early_ack + 1;
            st->in_window = 0;
            s.reply(d.local_port, d.from, ack(static_cast<std::uint16_t>(st->early_ack)));
            return;
        }
        if (final || st->in_window >= st->window) {
            st->in_window = 0;
            s.reply(d.local_port, d.from, ack(got));
            if (k == st->duplicate_ack) s.reply(d.local_port, d.from, ack(got));
        }
    };
}

// The server above keeps what it stores only as long as blocks come in
// order; the file it ends with is what a real server would write.
std::shared_ptr<window_server_state> granting(std::size_t blksize, std::uint32_t window,
                                              std::vector<std::pair<std::string, std::string>> grant) {
    auto st = std::make_shared<window_server_state>();
    st->blksize = blksize;
    st->window = window;
    st->grant = std::move(grant);
    return st;
}

TEST_F(TftpUploadTest, DefaultWriteRequestIsExactlyNameAndOctetWithoutOptions) {
    scripted_server server(log_, good_server());
    tftp_upload up;
    EXPECT_EQ(upload(up, make_file("image.bin", 700)).code, int(upload_outcome::ok));
    const auto received = server.received();
    ASSERT_FALSE(received.empty());
    const std::string expected("\0\2image.bin\0octet\0", 18);
    EXPECT_EQ(std::string(received[0].bytes.begin(), received[0].bytes.end()), expected);
}

// Each row: what the client asks for, what the server grants, and the block
// size and window the transfer must then use.
struct granted_row {
    const char* label;
    tftp_settings settings;
    std::vector<std::pair<std::string, std::string>> grant;  // empty: ACK 0
    std::size_t blksize;
    std::uint32_t window;
    std::size_t size;
    std::map<std::string, std::string> asked;  // the options the request must carry
};

void PrintTo(const granted_row& row, std::ostream* os) { *os << row.label; }

class TftpUploadOptions : public TftpUploadTest, public testing::WithParamInterface<granted_row> {};

TEST_P(TftpUploadOptions, FollowsWhatTheServerGranted) {
    const auto& row = GetParam();
    auto st = granting(row.blksize, row.window, row.grant);
    scripted_server server(log_, window_server(st));
    const std::string path = make_file("fw.bin", row.size);
    tftp_upload up;
    EXPECT_EQ(upload(up, path, 60s, row.settings).code, int(upload_outcome::ok));
    EXPECT_EQ(server.file(), contents(path));
    EXPECT_EQ(up.bytes_acknowledged(), row.size);

    const auto received = server.received();
    ASSERT_FALSE(received.empty());
    auto asked = row.asked;
    if (asked.count("tsize") != 0) asked["tsize"] = std::to_string(row.size);
    EXPECT_EQ(wrq_options(received[0].bytes), asked);
    // Full blocks of the granted size, one short one at the end, each once.
    const std::size_t blocks = row.size / row.blksize + 1;
    std::size_t data = 0;
    for (const auto& d : received) {
        if (opcode_of(d.bytes) != TFTP_DATA) continue;
        ++data;
        EXPECT_EQ(d.bytes.size() - 4, data < blocks ? row.blksize : row.size % row.blksize) << "DATA " << data;
    }
    EXPECT_EQ(data, blocks);
    // One progress message per block as in lock-step, whatever the block size.
    const auto events = log_.events();
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                     [](const std::string& e) { return e.starts_with("progress"); })),
              1 + blocks + 1 + 1);
}

tftp_settings asking(int blksize, int windowsize, bool tsize, int retries = 0) {
    tftp_settings s;
    s.blksize = blksize;
    s.windowsize = windowsize;
    s.tsize = tsize;
    s.retries = retries;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Grants, TftpUploadOptions,
    testing::Values(
        granted_row{"BlockSizeGranted", asking(1468, 0, false), {{"blksize", "1468"}}, 1468, 1, 10000,
                    {{"blksize", "1468"}}},
        granted_row{"SmallerBlockSizeGranted", asking(8192, 0, false), {{"blksize", "1000"}}, 1000, 1, 5000,
                    {{"blksize", "8192"}}},
        granted_row{"ExactMultipleEndsWithAnEmptyBlock", asking(1024, 0, false), {{"blksize", "1024"}}, 1024, 1,
                    4096, {{"blksize", "1024"}}},
        granted_row{"LargestBlock", asking(65464, 0, false), {{"blksize", "65464"}}, 65464, 1, 200000,
                    {{"blksize", "65464"}}},
        granted_row{"WindowGranted", asking(1468, 16, true), {{"blksize", "1468"}, {"windowsize", "16"}, {"tsize", "x"}},
                    1468, 16, 100000, {{"blksize", "1468"}, {"windowsize", "16"}, {"tsize", "?"}}},
        granted_row{"SmallerWindowGranted", asking(512, 16, false), {{"windowsize", "3"}}, 512, 3, 10 * 512,
                    {{"blksize", "512"}, {"windowsize", "16"}}},
        granted_row{"WindowWithoutBlockSize", asking(0, 8, false), {{"windowsize", "8"}}, 512, 8, 20000,
                    {{"windowsize", "8"}}},
        granted_row{"OnlyTheSizeAsked", asking(0, 0, true), {{"tsize", "x"}}, 512, 1, 3000, {{"tsize", "?"}}},
        granted_row{"ServerIgnoresOptions", asking(1468, 16, true), {}, 512, 1, 3000,
                    {{"blksize", "1468"}, {"windowsize", "16"}, {"tsize", "?"}}},
        granted_row{"EmptyFileInOneWindow", asking(1468, 16, true), {{"blksize", "1468"}, {"windowsize", "16"}}, 1468,
                    16, 0, {{"blksize", "1468"}, {"windowsize", "16"}, {"tsize", "?"}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TftpUploadTest, SizeInTheOackIsTheFileSizeEchoed) {
    // The request carries the file's size, and the server's echo of it is
    // taken.
    auto st = granting(512, 1, {{"tsize", "2500"}});
    scripted_server server(log_, window_server(st));
    tftp_upload up;
    EXPECT_EQ(upload(up, make_file("fw.bin", 2500), 30s, asking(0, 0, true)).code, int(upload_outcome::ok));
    EXPECT_EQ(wrq_options(server.received()[0].bytes), (std::map<std::string, std::string>{{"tsize", "2500"}}));
}

TEST_F(TftpUploadTest, ServerRefusingOptionsIsAskedOnceMoreWithoutThem) {
    int requests = 0;
    auto good = good_server();
    scripted_server server(log_, [&](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_WRQ && ++requests == 1) {
            s.reply(d.local_port, d.from, error_packet(TFTP_ERROR_OPTIONS, "Options refused"));
            return;
        }
        good(s, d);
    });
    const std::string path = make_file("fw.bin", 1500);
    tftp_upload up;
    EXPECT_EQ(upload(up, path, 30s, tftp_settings::fast()).code, int(upload_outcome::ok));
    EXPECT_EQ(server.file(), contents(path));
    const auto received = server.received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(wrq_options(received[0].bytes).size(), 3u);
    EXPECT_EQ(std::string(received[1].bytes.begin(), received[1].bytes.end()), std::string("\0\2fw.bin\0octet\0", 15));
    EXPECT_EQ(server.data_counts().size(), 3u);  // 512-byte blocks
}

TEST_F(TftpUploadTest, SecondRefusalEndsTheTransfer) {
    scripted_server server(log_, [](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_WRQ) s.reply(d.local_port, d.from, error_packet(TFTP_ERROR_OPTIONS, "No"));
    });
    tftp_upload up;
    EXPECT_EQ(upload(up, make_file("fw.bin", 100), 30s, asking(1468, 0, false)).code, int(upload_outcome::protocol_error));
    const auto received = server.received();
    EXPECT_EQ(std::count_if(received.begin(), received.end(),
                            [](const datagram& d) { return opcode_of(d.bytes) == TFTP_WRQ; }),
              2);
}

struct bad_oack_row {
    const char* label;
    tftp_settings settings;
    std::vector<std::pair<std::string, std::string>> grant;
};

void PrintTo(const bad_oack_row& row, std::ostream* os) { *os << row.label; }

class TftpUploadBadOack : public TftpUploadTest, public testing::WithParamInterface<bad_oack_row> {};

TEST_P(TftpUploadBadOack, IsRefusedWithError8AndNoData) {
    auto st = granting(512, 1, GetParam().grant);
    scripted_server server(log_, window_server(st));
    tftp_upload up;
    EXPECT_EQ(upload(up, make_file("fw.bin", 3000), 30s, GetParam().settings).code, int(upload_outcome::protocol_error));
    ASSERT_TRUE(log_.wait_for("RECV 35 bytes", 2s)) << "no ERROR came back";
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(opcode_of(received[1].bytes), TFTP_ERROR);
    EXPECT_EQ(block_of(received[1].bytes), TFTP_ERROR_OPTIONS);
    EXPECT_NE(up.result().reason, "");
}

INSTANTIATE_TEST_SUITE_P(
    Oacks, TftpUploadBadOack,
    testing::Values(bad_oack_row{"LargerBlockThanAsked", asking(1468, 0, false), {{"blksize", "1469"}}},
                    bad_oack_row{"WindowNotAsked", asking(1468, 0, false), {{"windowsize", "4"}}},
                    bad_oack_row{"UnknownOption", asking(1468, 16, true), {{"multicast", "1"}}},
                    bad_oack_row{"ValueNotANumber", asking(1468, 0, false), {{"blksize", "big"}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Resending, one fault at a time: every row must end with the file intact,
// with exactly the DATA copies the fault calls for.
struct resend_row {
    const char* label;
    int window;
    std::uint32_t drop_block;
    std::uint32_t duplicate_ack;
    std::uint32_t early_at, early_ack;
    std::map<std::uint16_t, int> extra_copies;  // blocks sent more than once, and how often
    double min_seconds;                          // a drop costs at least the wait's floor
};

void PrintTo(const resend_row& row, std::ostream* os) { *os << row.label; }

class TftpUploadResend : public TftpUploadTest, public testing::WithParamInterface<resend_row> {};

TEST_P(TftpUploadResend, SendsAgainOnlyWhatTheFaultCallsFor) {
    const auto& row = GetParam();
    const std::size_t size = 20 * 512 + 100;  // 21 blocks
    auto st = granting(512, static_cast<std::uint32_t>(row.window),
                       row.window > 1 ? std::vector<std::pair<std::string, std::string>>{{"windowsize",
                                                                                         std::to_string(row.window)}}
                                      : std::vector<std::pair<std::string, std::string>>{});
    st->drop_block = row.drop_block;
    st->duplicate_ack = row.duplicate_ack;
    st->early_at = row.early_at;
    st->early_ack = row.early_ack;
    scripted_server server(log_, window_server(st));
    const std::string path = make_file("fw.bin", size);
    tftp_upload up;
    tftp_settings settings = asking(0, row.window > 1 ? row.window : 0, false, 3);
    settings.timeout = 1;
    const auto out = upload(up, path, 60s, settings);
    EXPECT_EQ(out.code, int(upload_outcome::ok));
    EXPECT_GE(out.seconds, row.min_seconds);
    EXPECT_EQ(server.file(), contents(path));
    std::map<std::uint16_t, int> extra;
    const auto counts = server.data_counts();
    EXPECT_EQ(counts.size(), 21u);
    for (const auto& [block, count] : counts)
        if (count != 1) extra[block] = count;
    EXPECT_EQ(extra, row.extra_copies);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TftpUploadResend,
    testing::Values(
        // Lock-step: the lost block goes again once the wait has run out,
        // which on loopback is the floor, not the whole timeout.
        resend_row{"LockStepDroppedData", 1, 5, 0, 0, 0, {{5, 2}},
                   std::chrono::duration<double>(TFTP_RTO_FLOOR_LOCKSTEP).count() - 0.001},
        // A doubled ACK is not answered with anything: each DATA once.
        resend_row{"LockStepDuplicateAck", 1, 0, 5, 0, 0, {}, 0},
        // In a window of 4 (blocks 1-4, 5-8, ...) block 6 is lost: after the
        // timeout the window goes again from 6, and blocks 7 and 8 with it.
        // The server's ACK of 5 at the end of the window (out of order 7)
        // already asks for 6 again: 6, 7 and 8 come twice either way.
        resend_row{"WindowDroppedData", 4, 6, 0, 0, 0, {{6, 2}, {7, 2}, {8, 2}}, 0},
        resend_row{"WindowDuplicateAck", 4, 0, 8, 0, 0, {}, 0},
        // The server acknowledges 2 when block 3 arrives: the window starts
        // again at 3, so 3 and 4 go twice and nothing else does.
        resend_row{"WindowEarlierAckRestartsAfterIt", 4, 0, 0, 3, 2, {{3, 2}, {4, 2}}, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TftpUploadTest, RetriesRunOutIntoTheTimeoutOutcome) {
    scripted_server server(log_, on_block(2, [](scripted_server&, const datagram&) {}));
    tftp_upload up;
    tftp_settings settings = asking(0, 0, false, 2);
    settings.timeout = 1;
    const auto out = upload(up, make_file("fw.bin", 1500), 30s, settings);
    EXPECT_EQ(out.code, int(upload_outcome::timeout));
    // Three waits: the floor on loopback, twice that, and last the whole
    // timeout, so that a server paused for less than it is not given up on.
    EXPECT_GE(out.seconds, 1.0 + 3 * std::chrono::duration<double>(TFTP_RTO_FLOOR_LOCKSTEP).count() - 0.001);
    EXPECT_EQ(server.data_counts().at(2), 3);
    EXPECT_EQ(server.data_counts().at(1), 1);
    EXPECT_EQ(up.result().reason, "no acknowledgement from the server after 2 resends");
    // The result counts what went out: blocks 1 and 2 once each, block 2
    // twice more; block 1 was acknowledged.
    const tftp_xfer_result r = up.result();
    EXPECT_EQ(r.blocks_sent, 2u);
    EXPECT_EQ(r.blocks_resent, 2u);
    EXPECT_EQ(r.bytes_acknowledged, 512u);
    EXPECT_EQ(r.timeout, 1);
}

// Without resends nothing but the outcome is known; its line names the
// timeout that ran out, not the default.
TEST_F(TftpUploadTest, PlainTimeoutTextNamesTheTimeoutSet) {
    scripted_server server(log_, on_block(2, [](scripted_server&, const datagram&) {}));
    tftp_upload up;
    tftp_settings settings;
    settings.timeout = 2;
    EXPECT_EQ(upload(up, make_file("fw.bin", 1500), 30s, settings).code, int(upload_outcome::timeout));
    EXPECT_EQ(up.result().reason, "");
    EXPECT_EQ(up.result().text(), "No answer from the server within 2 seconds after a data block.");
}

TEST_F(TftpUploadTest, RepeatedPreviousAckDoesNotHoldOffTheResend) {
    // DATA 3 is lost and the server keeps repeating ACK 2 five times a
    // second, as servers do on their own timeout. Each repeat is ignored,
    // and the resend still comes a timeout after DATA 3 went out.
    std::atomic<bool> dropped{false}, resent{false};
    sockaddr_in client{};
    auto good = good_server();
    scripted_server server(log_, [&](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_DATA && block_of(d.bytes) == 3) {
            if (!dropped.load()) {
                client = d.from;
                dropped.store(true);
                return;
            }
            resent.store(true);
        }
        good(s, d);
    });
    std::thread repeater([&] {
        const auto until = steady::now() + 20s;
        while (!resent.load() && steady::now() < until) {
            if (dropped.load()) server.reply(TFTP_DEFAULT_PORT, client, ack(2));
            std::this_thread::sleep_for(200ms);
        }
    });
    const std::string path = make_file("fw.bin", 3000);
    tftp_upload up;
    tftp_settings settings = asking(0, 0, false, 3);
    settings.timeout = 1;
    const auto out = upload(up, path, 30s, settings);
    repeater.join();
    EXPECT_EQ(out.code, int(upload_outcome::ok));
    EXPECT_EQ(server.file(), contents(path));
    EXPECT_EQ(server.data_counts().at(3), 2);
    EXPECT_EQ(server.data_counts().at(2), 1) << "a repeated ACK caused a resend";
}

TEST_F(TftpUploadTest, UnansweredRequestIsSentAgainAsOftenAsAllowed) {
    scripted_server server(log_, silent());
    tftp_upload up;
    tftp_settings settings = asking(1468, 0, false, 2);
    settings.timeout = 1;
    EXPECT_EQ(upload(up, make_file("fw.bin", 100), 30s, settings).code, int(upload_outcome::socket_error));
    EXPECT_EQ(server.received().size(), 3u);
    for (const auto& d : server.received()) EXPECT_EQ(opcode_of(d.bytes), TFTP_WRQ);
}

TEST_F(TftpUploadTest, LateFirstAnswerToAResentRequestIsTakenOnce) {
    // The server answers only the second request; the DATA goes to where
    // that answer came from.
    int requests = 0;
    auto good = good_server();
    scripted_server server(log_, [&](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_WRQ && ++requests == 1) return;
        good(s, d);
    });
    const std::string path = make_file("fw.bin", 1200);
    tftp_upload up;
    tftp_settings settings = asking(0, 0, false, 1);
    settings.timeout = 1;
    EXPECT_EQ(upload(up, path, 30s, settings).code, int(upload_outcome::ok));
    EXPECT_EQ(server.file(), contents(path));
    EXPECT_EQ(requests, 2);
}

TEST_F(TftpUploadTest, TransferPortGoneMidwayEndsAtOnceWithTheReason) {
    // The server answers the request from a port that takes nothing from
    // the client: DATA 1 meets ICMP port unreachable, the outcome of a silent
    // server. The answering socket is connected to another peer before it
    // answers, so no DATA can slip into it, as it could into a socket closed
    // only after the answer left.
    scripted_server server(log_, [](scripted_server&, const datagram& d) {
        if (opcode_of(d.bytes) != TFTP_WRQ) return;
        const int gone = udp_open(LOCALHOST, 50001);
        sockaddr_in elsewhere{};
        elsewhere.sin_family = AF_INET;
        elsewhere.sin_addr.s_addr = LOCALHOST;
        elsewhere.sin_port = htons(9);
        ASSERT_EQ(::connect(gone, reinterpret_cast<const sockaddr*>(&elsewhere), sizeof elsewhere), 0);
        const auto a = ack(0);
        udp_send(gone, udp_peer{d.from.sin_addr.s_addr, d.from.sin_port}, a.data(), static_cast<int>(a.size()));
        std::this_thread::sleep_for(200ms);
        udp_close(gone);
    });
    tftp_upload up;
    const auto out = upload(up, make_file("fw.bin", 1500));
    EXPECT_EQ(out.code, int(upload_outcome::timeout));
    EXPECT_EQ(up.result().reason, "no TFTP server at 127.0.0.1:50001");
    EXPECT_LT(out.seconds, 5.0) << "waited for the timeout instead";
}

TEST_F(TftpUploadTest, LastAckAheadOfThePortGoingAwayIsSuccess) {
    // The server takes the first window of a 64-block file and stays silent
    // until the client resends it; at the first resent block it acknowledges
    // the last block and takes nothing more, as a server that has its file
    // and closes its port. The resent blocks that follow (paced, after the
    // timeout) meet ICMP port unreachable, which the system reports before
    // the ACK queued ahead of it: the upload still succeeded.
    constexpr std::uint16_t transfer_port = 50001;
    int firsts = 0;  // DATA 1 seen
    bool answered = false;
    scripted_server server(
        log_,
        [&](scripted_server& s, const datagram& d) {
            if (opcode_of(d.bytes) == TFTP_WRQ) {
                s.reply(transfer_port, d.from, oack_packet({{"blksize", "8"}, {"windowsize", "64"}}));
                return;
            }
            if (opcode_of(d.bytes) != TFTP_DATA || block_of(d.bytes) != 1 || ++firsts < 2 || answered) return;
            answered = true;
            s.reply(transfer_port, d.from, ack(64));
            s.refuse(transfer_port);
        },
        {TFTP_DEFAULT_PORT, transfer_port});
    tftp_settings settings;
    settings.blksize = 8;
    settings.windowsize = 64;
    settings.retries = 1;
    settings.timeout = 1;
    tftp_upload up;
    const auto out = upload(up, make_file("fw.bin", 64 * 8 - 1), 30s, settings);
    EXPECT_EQ(out.code, int(upload_outcome::ok)) << up.result().reason;
    EXPECT_EQ(up.result().reason, "");
    int data = 0;
    for (const auto& d : server.received()) data += opcode_of(d.bytes) == TFTP_DATA ? 1 : 0;
    EXPECT_LT(data, 64 + 32) << "the resent window was not cut short: the case was not reached";
}

TEST_F(TftpUploadTest, ServerRestartingItsWindowOnItsOwnIsFollowed) {
    // A repeated OACK and a duplicate ACK 0 after the first window went out
    // are late copies: they neither end the transfer nor cause a resend.
    auto st = granting(512, 4, {{"windowsize", "4"}});
    auto inner = window_server(st);
    bool repeated = false;
    scripted_server server(log_, [&](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_DATA && block_of(d.bytes) == 1 && !repeated) {
            repeated = true;
            s.reply(d.local_port, d.from, oack_packet(st->grant));
            s.reply(d.local_port, d.from, ack(0));
        }
        inner(s, d);
    });
    const std::string path = make_file("fw.bin", 5000);
    tftp_upload up;
    EXPECT_EQ(upload(up, path, 30s, asking(0, 4, false)).code, int(upload_outcome::ok));
    EXPECT_EQ(server.file(), contents(path));
    for (const auto& [block, count] : server.data_counts()) EXPECT_EQ(count, 1) << "DATA " << block;
}

// A server that stops answering ends a transfer with resends after its
// retries are used up, each wait at most the timeout set: the outcome is the
// one of a silent server, and the reason says how far the transfer came.
struct silence_row {
    const char* label;
    int window;             // 0: lock-step without asking
    int retries;
    std::uint32_t silent_from;  // the first block count left unanswered; 0: the request
    int code;
    const char* reason;
    std::uint16_t resent_block;  // the block that went out retries + 1 times
    std::uint64_t acknowledged;
};

void PrintTo(const silence_row& row, std::ostream* os) { *os << row.label; }

class TftpUploadSilence : public TftpUploadTest, public testing::WithParamInterface<silence_row> {};

TEST_P(TftpUploadSilence, EndsAfterItsRetriesWithTheReason) {
    const auto& row = GetParam();
    const std::size_t size = 8 * 512 + 100;  // 9 blocks
    auto st = granting(512, static_cast<std::uint32_t>(std::max(row.window, 1)),
                       row.window > 0 ? std::vector<std::pair<std::string, std::string>>{{"windowsize",
                                                                                         std::to_string(row.window)}}
                                      : std::vector<std::pair<std::string, std::string>>{});
    auto inner = window_server(st);
    scripted_server server(log_, [&](scripted_server& s, const datagram& d) {
        if (row.silent_from == 0) return;
        if (opcode_of(d.bytes) == TFTP_DATA && block_of(d.bytes) >= row.silent_from) return;
        inner(s, d);
    });
    tftp_upload up;
    tftp_settings settings = asking(0, row.window, false, row.retries);
    settings.timeout = 1;
    const auto out = upload(up, make_file("fw.bin", size), 60s, settings);
    EXPECT_EQ(out.code, row.code);
    EXPECT_EQ(up.result().reason, row.reason);
    EXPECT_EQ(up.bytes_acknowledged(), row.acknowledged);
    if (row.silent_from == 0) {
        EXPECT_EQ(server.received().size(), static_cast<std::size_t>(row.retries + 1)) << "requests";
        return;
    }
    const auto counts = server.data_counts();
    EXPECT_EQ(counts.at(row.resent_block), row.retries + 1);
    // Blocks acknowledged before the silence went once.
    for (const auto& [block, count] : counts)
        if (block < row.silent_from && block <= row.acknowledged / 512) {
            EXPECT_EQ(count, 1) << "DATA " << block;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TftpUploadSilence,
    testing::Values(
        silence_row{"RequestUnanswered", 0, 3, 0, int(upload_outcome::socket_error),
                    "no answer to the write request, sent 4 times", 0, 0},
        silence_row{"SilentMidway", 0, 3, 4, int(upload_outcome::timeout), "no acknowledgement from the server after 3 resends", 4,
                    3 * 512},
        silence_row{"LastAckNeverComes", 0, 3, 9, int(upload_outcome::timeout), TFTP_LAST_BLOCK_UNCONFIRMED, 9, 8 * 512},
        silence_row{"LastAckNeverComesWithOneRetry", 0, 1, 9, int(upload_outcome::timeout), TFTP_LAST_BLOCK_UNCONFIRMED, 9,
                    8 * 512},
        // Windows of 4: 1-4 and 5-8 acknowledged, the last window (9) not.
        silence_row{"LastWindowNeverAcknowledged", 4, 2, 9, int(upload_outcome::timeout), TFTP_LAST_BLOCK_UNCONFIRMED, 9, 8 * 512},
        // Blocks 5 to 8 go out, none is acknowledged: the window is resent.
        silence_row{"WindowSilentMidway", 4, 2, 5, int(upload_outcome::timeout), "no acknowledgement from the server after 2 resends",
                    5, 4 * 512},
        // Without resends the plain transfer keeps its outcome text alone.
        silence_row{"PlainTransferLastAckNeverComes", 0, 0, 9, int(upload_outcome::timeout), "", 9, 8 * 512}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(TftpUploadTest, LostBlocksCostARoundTripNotTheTimeout) {
    // Every seventh block's first copy is lost, with the longest timeout
    // there is: a client that waited it out each time would need more than
    // half an hour; the measured round trip lets the resend go at once.
    std::map<std::uint16_t, int> seen;
    auto good = good_server();
    scripted_server server(log_, [&](scripted_server& s, const datagram& d) {
        if (opcode_of(d.bytes) == TFTP_DATA && block_of(d.bytes) % 7 == 0 && seen[block_of(d.bytes)]++ == 0) return;
        good(s, d);
    });
    const std::string path = make_file("fw.bin", 40 * 512 + 1);
    tftp_upload up;
    tftp_settings settings = asking(0, 0, false, 2);
    settings.timeout = TFTP_TIMEOUT_MAX;
    EXPECT_EQ(upload(up, path, 60s, settings).code, int(upload_outcome::ok));
    EXPECT_EQ(server.file(), contents(path));
    std::map<std::uint16_t, int> extra;
    for (const auto& [block, count] : server.data_counts())
        if (count != 1) extra[block] = count;
    EXPECT_EQ(extra, (std::map<std::uint16_t, int>{{7, 2}, {14, 2}, {21, 2}, {28, 2}, {35, 2}}));
}

TEST_F(TftpUploadTest, PortClosedWhenTheLastBlockIsResentGivesTheLastBlockReason) {
    // The server takes every block and acknowledges all but the last, whose
    // ACK is lost on the way; then it closes its port, as a server does
    // that has its file. The resent last block meets ICMP port unreachable.
    constexpr std::uint16_t transfer_port = 50001;
    scripted_server server(
        log_,
        [&](scripted_server& s, const datagram& d) {
            if (opcode_of(d.bytes) == TFTP_WRQ) {
                s.reply(transfer_port, d.from, ack(0));
                return;
            }
            if (opcode_of(d.bytes) != TFTP_DATA) return;
            s.store(d);
            if (block_of(d.bytes) == 3) {
                s.refuse(transfer_port);
                return;
            }
            s.reply(transfer_port, d.from, ack(block_of(d.bytes)));
        },
        {TFTP_DEFAULT_PORT, transfer_port});
    const std::string path = make_file("fw.bin", 2 * 512 + 10);
    tftp_upload up;
    tftp_settings settings = asking(0, 0, false, 3);
    settings.timeout = 1;
    EXPECT_EQ(upload(up, path, 30s, settings).code, int(upload_outcome::timeout));
    EXPECT_EQ(up.result().reason, TFTP_LAST_BLOCK_UNCONFIRMED);
    EXPECT_EQ(server.file(), contents(path)) << "the server has the whole file";
    EXPECT_EQ(server.data_counts().at(3), 1) << "the resend met the closed port";
}

TEST_F(TftpUploadTest, BlockNumbersRollOverWithSmallBlocksInWindows) {
    // 8-byte blocks: 70,000 of them pass 65535 well before the end.
    const std::size_t size = 70000u * 8u + 3u;
    auto st = granting(8, 64, {{"blksize", "8"}, {"windowsize", "64"}});
    scripted_server server(log_, window_server(st));
    const std::string path = make_file("small.bin", size);
    tftp_upload up;
    EXPECT_EQ(upload(up, path, 300s, asking(8, 64, false)).code, int(upload_outcome::ok));
    EXPECT_EQ(server.file(), contents(path));
}

}  // namespace

}  // namespace tftp_upload_test
