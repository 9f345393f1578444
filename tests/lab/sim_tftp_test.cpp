// quorvatin-sim --tftp seen from the computer: uploads from three clients
// arrive whole and are told apart by device, options are negotiated, the
// transfer rules of TFTP hold, and failures and the rate limit do what they say.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab.h"
#include "lab_text.h"
#include "net/status_text.h"
#include "net/udp.h"

namespace sim_tftp_test {

using lab::addr;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// FNV-1a 64 as the simulator logs it, written out again here.
std::string fnv_text(const std::vector<char>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte such as 0x80 would otherwise widen to
        // 0xFFFFFFFFFFFFFF80 and flip the upper bits of h too, giving a different hash.
        h ^= static_cast<std::uint8_t>(c);
        h *= 0x100000001b3ULL;
    }
    char buf[32];
    // The hash is compared as text, so it is padded to 16 hex digits; a value with leading zeros
    // would not match otherwise. The prefix, digits and terminator take 25 of the 32 bytes.
    std::snprintf(buf, sizeof buf, "fnv1a64:%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Owns a fresh temporary directory for as long as the object lives. Each test has its own through
// the fixture, so equal file names in different tests do not collide.
struct firmware {
    fs::path dir;
    firmware() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/pelodrix-sim-tftp-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
    }
    ~firmware() {
        // The overload that takes an error_code reports a failed removal there instead of throwing
        // out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // A file of `size` random bytes named `name`; returns its bytes.
    std::vector<char> make(const std::string& name, std::size_t size, unsigned seed) {
        std::vector<char> bytes(size);
        // A fixed seed gives the same bytes on every run, so a failing hash can be reproduced;
        // files with different seeds can be told apart by their hashes.
        std::mt19937 rng(seed);
        for (auto& b : bytes)
            b = static_cast<char>(rng() & 0xFF);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a client is started to read it.
        std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        return bytes;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

// One subnet, the computer at 10.71.1.1, one device host at 10.71.1.10.
class SimTftp : public ::testing::Test {
protected:
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        net_ = std::make_unique<lab::network>();
        const int subnet = net_->add_subnet("10.71.1.1/24");
        host_ = net_->add_host(subnet, {"10.71.1.10/24"});
    }

    // Puts --tftp ahead of the test's own options and starts the simulator on the device host. The
    // caller gets a reference to the process, not ownership of it.
    lab::process& sim(std::vector<std::string> args) {
        args.insert(args.begin(), "--tftp");
        return net_->spawn_sim(host_, std::move(args));
    }

    lab::result upload(const std::vector<std::string>& args) {
        std::vector<std::string> argv{lab::cli_path(), "upload"};
        argv.insert(argv.end(), args.begin(), args.end());
        return net_->run(net_->computer(), argv, 60);
    }

    // The simulator's next line about a transfer.
    static json transfer_line(lab::process& s, int timeout_ms = 5000) {
        // An empty line, meaning that nothing matching came in time, becomes a null json. Callers
        // assert on is_null() before they look up a key, because indexing a null const json by key
        // throws.
        const std::string line = s.wait_for("\"event\":\"tftp\"", timeout_ms);
        return line.empty() ? json() : json::parse(line);
    }

    // Members are destroyed in reverse order, so the network goes first and the files are removed
    // only after it.
    firmware fw_;
    std::unique_ptr<lab::network> net_;
    std::string host_;
};

// One client and its choices per row, and what the device must have agreed to.
struct client_row {
    // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* name;
    std::size_t size;
    std::vector<std::string> argv;  // FILE and NAME stand for the file's path and name
    // The block size the simulator must log, in bytes. Rows that ask for no options expect the
    // TFTP defaults, 512 here and a window of 1.
    int blksize;
    int windowsize;
};

class SimTftpClients : public SimTftp, public ::testing::WithParamInterface<client_row> {};

TEST_P(SimTftpClients, UploadArrivesWholeWithTheNegotiatedOptions) {
    const auto& row = GetParam();
    auto& s = sim({"--mac", "02:00:00:00:00:21"});
    const auto bytes = fw_.make("fw.bin", row.size, 7);
    std::vector<std::string> argv;
    // Only an argument that is exactly FILE or NAME is replaced; either word inside a longer
    // argument is left as it is.
    for (const auto& a : row.argv)
        argv.push_back(a == "FILE" ? fw_.path("fw.bin") : a == "NAME" ? "fw.bin" : a);
    // Rows for the project's own client name it by a fixed word, which is swapped here for the
    // real path. The other clients keep their program name, which is also why this test calls
    // run() and not upload().
    if (argv.front() == "pelodrix-cli") argv.front() = lab::cli_path();
    const lab::result r = net_->run(net_->computer(), argv, 60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    const json ev = transfer_line(s);
    ASSERT_FALSE(ev.is_null());
    EXPECT_EQ(ev["outcome"], "done");
    EXPECT_EQ(ev["mac"], "02:00:00:00:00:21");
    EXPECT_EQ(ev["ip"], "10.71.1.10");
    EXPECT_EQ(ev["peer"], "10.71.1.1");
    EXPECT_EQ(ev["file"], "fw.bin");
    EXPECT_EQ(ev["bytes"], row.size);
    EXPECT_EQ(ev["hash"], fnv_text(bytes));
    EXPECT_EQ(ev["blksize"], row.blksize);
    EXPECT_EQ(ev["windowsize"], row.windowsize);
    EXPECT_EQ(ev["count"], 1);
}

// TFTP ends a transfer at the first block shorter than the block size. So 5000 bytes go as nine
// blocks of 512 and one of 392, while 8192 bytes fill eight blocks of 1024 exactly and need a
// ninth with no data.
INSTANTIATE_TEST_SUITE_P(
    Rows, SimTftpClients,
    ::testing::Values(
        client_row{"cli_lock_step", 5000, {"pelodrix-cli", "upload", "--ip", "10.71.1.10", "FILE"}, 512, 1},
        client_row{"cli_fast", 300000, {"pelodrix-cli", "upload", "--ip", "10.71.1.10", "--fast", "FILE"}, 1468, 16},
        // A whole number of blocks ends with an empty one.
        client_row{"cli_blksize_windowsize_even_blocks",
                   8192,
                   {"pelodrix-cli", "upload", "--ip", "10.71.1.10", "--blksize", "1024", "--windowsize", "4", "FILE"},
                   1024,
                   4},
        client_row{"tftp_hpa", 3000, {"tftp", "-m", "binary", "10.71.1.10", "-c", "put", "FILE", "NAME"}, 512, 1},
        client_row{"atftp_options",
                   50000,
                   {"atftp", "--put", "-l", "FILE", "-r", "NAME", "--option", "blksize 800", "--option", "windowsize 8",
                    "10.71.1.10"},
                   800,
                   8}),
    [](const auto& info) { return std::string(info.param.name); });

// Through a link that loses a share of the datagrams each way, the device's
// repeated ACKs and its ACK at a hole in a window bring every byte across.
struct lossy_row {
    const char* name;
    // Placed between the --ip option and the file path, so a row gives only the options that
    // differ.
    std::vector<std::string> args;
};

class SimTftpLossy : public SimTftp, public ::testing::WithParamInterface<lossy_row> {};

TEST_P(SimTftpLossy, UploadArrivesWhole) {
    auto& s = sim({});
    // Dropped on arrival at either end: a drop on OUTPUT would fail the
    // sender's own call, which no real link does.
    for (const auto& [ns, iface] : {std::pair{net_->computer(), net_->computer_iface(0)},
                                    std::pair{host_, std::string("eth0")}}) {
        const lab::result r = net_->run(ns, {"iptables", "-A", "INPUT", "-i", iface, "-p", "udp", "-m", "statistic",
                                             "--mode", "random", "--probability", "0.05", "-j", "DROP"});
        // A rule that failed to load would leave the link without loss, and the test would then
        // pass without having tried any recovery.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto bytes = fw_.make("fw.bin", 200000, 8);
    std::vector<std::string> args{"--ip", "10.71.1.10"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    args.push_back(fw_.path("fw.bin"));
    const lab::result r = upload(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const json ev = transfer_line(s, 60000);
    ASSERT_FALSE(ev.is_null());
    EXPECT_EQ(ev["outcome"], "done");
    // The hash depends on every byte and its position, so a block skipped at a hole or stored
    // twice after a resend would show up here.
    EXPECT_EQ(ev["hash"], fnv_text(bytes));
}

// With 5% lost each way, a block and its ACK both arrive with a chance of 0.95 × 0.95, about 0.90.
// Roughly one lock-step exchange in ten needs repeating, hence the retries in both rows.
INSTANTIATE_TEST_SUITE_P(Rows, SimTftpLossy,
                         ::testing::Values(lossy_row{"windowed", {"--fast", "--retries", "10"}},
                                           lossy_row{"lock_step", {"--blksize", "1024", "--retries", "10"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTftp, TwoDevicesAtTwoAddressesAreCountedApart) {
    // The MAC and IP given are those of the first device; the second is expected one higher in
    // each, ending in 32 and 21.
    auto& s = sim({"--count", "2", "--mac", "02:00:00:00:00:31", "--ip", "10.71.1.20", "--distinct-ips",
                   "--add-addresses"});
    const auto a = fw_.make("a.bin", 4000, 1);
    const auto b = fw_.make("b.bin", 6000, 2);
    const struct {
        const char* ip;
        const char* file;
        // Refers to a or b above rather than copying them, so both must outlive the table.
        const std::vector<char>& bytes;
        const char* mac;
        // Transfers seen by that device so far, this one included. The third step expects 2, not
        // 3, because the second step went to the other device; the order of the steps therefore
        // matters.
        int count;
    } steps[] = {{"10.71.1.20", "a.bin", a, "02:00:00:00:00:31", 1},
                 {"10.71.1.21", "b.bin", b, "02:00:00:00:00:32", 1},
                 {"10.71.1.20", "b.bin", b, "02:00:00:00:00:31", 2}};
    for (const auto& step : steps) {
        const lab::result r = upload({"--ip", step.ip, fw_.path(step.file)});
        EXPECT_EQ(r.status, 0) << step.ip << ' ' << r.err;
        // One line is read for each upload, which keeps the log in step with the table.
        const json ev = transfer_line(s);
        ASSERT_FALSE(ev.is_null()) << step.ip;
        EXPECT_EQ(ev["outcome"], "done") << step.ip;
        EXPECT_EQ(ev["ip"], step.ip);
        EXPECT_EQ(ev["mac"], step.mac) << step.ip;
        EXPECT_EQ(ev["hash"], fnv_text(step.bytes)) << step.ip;
        EXPECT_EQ(ev["count"], step.count) << step.ip;
    }
}

TEST_F(SimTftp, FailAfterEndsWithAnErrorThatTheClientReports) {
    auto& s = sim({"--tftp-fail-after", "3"});
    // 5127 bytes make eleven blocks, well past the three that are accepted, so the failure falls
    // in the middle of the transfer.
    fw_.make("fw.bin", 10 * 512 + 7, 3);
    const lab::result r = upload({"--ip", "10.71.1.10", fw_.path("fw.bin")});
    EXPECT_EQ(r.status, 1);
    // Compared with the shared constant, so a change of its wording does not need a change here.
    EXPECT_NE(r.err.find(STATUS_UPLOAD_ERROR), std::string::npos) << r.err;
    const json ev = transfer_line(s);
    ASSERT_FALSE(ev.is_null());
    EXPECT_EQ(ev["outcome"], "failed");
    // Only the accepted blocks count as bytes, 3 × 512 = 1536, while the block count below
    // includes the one that was refused.
    EXPECT_EQ(ev["bytes"], 3 * 512);
    EXPECT_EQ(ev["blocks"], 4);  // the fourth got the ERROR
}

TEST_F(SimTftp, FailRateOneFailsEveryTransferAndZeroNone) {
    // The two extremes leave nothing to chance, so the outcome of a single transfer can be
    // asserted.
    for (const auto& [rate, outcome, status] : {std::tuple{"1", "failed", 1}, std::tuple{"0", "done", 0}}) {
        auto& s = sim({"--tftp-fail-rate", rate, "--seed", "5"});
        fw_.make("fw.bin", 20000, 4);
        const lab::result r = upload({"--ip", "10.71.1.10", "--tsize", fw_.path("fw.bin")});
        EXPECT_EQ(r.status, status) << rate;
        const json ev = transfer_line(s);
        ASSERT_FALSE(ev.is_null());
        EXPECT_EQ(ev["outcome"], outcome) << rate;
        // Both rounds use the same host, so the first simulator has to be stopped before the next
        // one starts.
        EXPECT_EQ(s.stop(), 0);
    }
}

TEST_F(SimTftp, RateLimitHoldsTheTransferBack) {
    constexpr int rate = 20000;
    constexpr int size = 40000;
    auto& s = sim({"--tftp-rate", std::to_string(rate)});
    fw_.make("fw.bin", size, 6);
    const lab::result r = upload({"--ip", "10.71.1.10", "--blksize", "1000", fw_.path("fw.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    const json ev = transfer_line(s, 10000);
    ASSERT_FALSE(ev.is_null());
    EXPECT_EQ(ev["outcome"], "done");
    // The last ACK cannot leave before size / rate seconds: a floor, never a ceiling.
    EXPECT_GE(ev["elapsed_ms"].get<long long>(), 1000LL * size / rate - 1);
}

// A socket of the computer that speaks TFTP by hand.
class raw_peer {
public:
    explicit raw_peer(const std::string& ns) {
        // On Linux a socket stays in the network namespace it was created in, so the namespace has
        // to be entered only while the socket is opened.
        lab::network::enter inside(ns);
        sock_ = udp_open(addr("10.71.1.1"), 0);
    }
    ~raw_peer() {
        if (sock_ >= 0) udp_close(sock_);
    }
    void send(const std::vector<std::uint8_t>& bytes, std::uint16_t port, const char* to = "10.71.1.10") {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = addr(to);
        a.sin_port = htons(port);
        // A fatal assertion returns from this method only, so the calling test runs on after a
        // failed send. It also requires the method to return void.
        ASSERT_EQ(::sendto(sock_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next datagram within `ms`, and the port it came from; empty when none.
    std::vector<std::uint8_t> receive(std::uint16_t& from_port, int ms = 3000) {
        pollfd p{sock_, POLLIN, 0};
        // Covers both a timeout and a poll error. from_port keeps its old value then.
        if (::poll(&p, 1, ms) <= 0) return {};
        std::vector<std::uint8_t> buf(2048);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(sock_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        from_port = ntohs(from.sin_port);
        // Replies are expected from the default device address only, so a test that passes another
        // `to` to send() cannot read the answer here without a failure.
        EXPECT_EQ(from.sin_addr.s_addr, addr("10.71.1.10"));
        return buf;
    }

private:
    int sock_ = -1;
};

// Builds a datagram from a two-byte opcode, high byte first, and the body as given. No terminator
// is added, so a body must carry its own zero bytes.
std::vector<std::uint8_t> packet(std::uint16_t op, const std::string& body) {
    std::vector<std::uint8_t> p(2 + body.size());
    p[0] = static_cast<std::uint8_t>(op >> 8);
    p[1] = static_cast<std::uint8_t>(op);
    std::copy(body.begin(), body.end(), p.begin() + 2);
    return p;
}

std::vector<std::uint8_t> data_block(std::uint16_t block, std::size_t len) {
    // Made at its full size at once: growing a 4-byte vector trips a false
    // -Warray-bounds in GCC 12 at -O3.
    std::vector<std::uint8_t> p(4 + len, static_cast<std::uint8_t>(block));
    // The header overwrites the first four bytes of the fill. data_block(2, 10) thus gives 0, 3,
    // 0, 2 and then ten bytes of value 2.
    p[0] = 0;
    p[1] = 3;
    p[2] = static_cast<std::uint8_t>(block >> 8);
    p[3] = static_cast<std::uint8_t>(block);
    return p;
}

const std::vector<std::uint8_t> ACK0{0, 4, 0, 0};
const std::vector<std::uint8_t> ACK1{0, 4, 0, 1};
const std::vector<std::uint8_t> ACK2{0, 4, 0, 2};

TEST_F(SimTftp, TransferFollowsTheTidRulesAndAnswersARepeatedBlock) {
    auto& s = sim({});
    raw_peer pc(net_->computer());
    // The length is passed because the text holds zero bytes: 6 + 1 + 5 + 1 = 13. Without it the
    // string would end after the file name.
    pc.send(packet(2, std::string("fw.bin\0octet\0", 13)), 69);
    std::uint16_t tid = 0;
    // The request carries no options, so it is answered with ACK 0 and not with an OACK. The port
    // the answer comes from is needed for all that follows.
    ASSERT_EQ(pc.receive(tid), ACK0);
    EXPECT_NE(tid, 69);  // the transfer has a port of its own

    pc.send(data_block(1, 512), tid);
    std::uint16_t port = 0;
    EXPECT_EQ(pc.receive(port), ACK1);
    pc.send(data_block(1, 512), tid);  // as if our ACK 1 had been lost
    EXPECT_EQ(pc.receive(port), ACK1);

    {
        // Same address but another socket, so only the source port tells it from the real peer.
        // Its ten-byte block would end the transfer if it were accepted.
        raw_peer stranger(net_->computer());
        stranger.send(data_block(2, 10), tid);
        const auto err = stranger.receive(port);
        ASSERT_GE(err.size(), 4u);
        EXPECT_EQ(err[1], 5);
        EXPECT_EQ(err[3], 5);  // unknown transfer ID; the transfer goes on
    }
    // Shorter than 512 bytes, so this block is the last.
    pc.send(data_block(2, 100), tid);
    EXPECT_EQ(pc.receive(port), ACK2);
    EXPECT_EQ(port, tid);
    const json ev = transfer_line(s);
    ASSERT_FALSE(ev.is_null());
    EXPECT_EQ(ev["outcome"], "done");
    // 512 + 100: neither the repeated block 1 nor the stranger's ten bytes were counted.
    EXPECT_EQ(ev["bytes"], 612);
}

// Requests to port 69 that get an ERROR, and its code.
struct refusal_row {
    const char* name;
    std::vector<std::uint8_t> request;
    std::uint8_t code;
};

class SimTftpRefusals : public SimTftp, public ::testing::WithParamInterface<refusal_row> {};

TEST_P(SimTftpRefusals, AnsweredWithAnError) {
    auto& s = sim({});
    raw_peer pc(net_->computer());
    pc.send(GetParam().request, 69);
    std::uint16_t port = 0;
    const auto err = pc.receive(port);
    // The smallest ERROR has two bytes of opcode, two of code and the zero that ends an empty
    // message.
    ASSERT_GE(err.size(), 5u);
    EXPECT_EQ(err[1], 5);
    EXPECT_EQ(err[3], GetParam().code);
    EXPECT_EQ(err.back(), 0);
    const json ev = transfer_line(s);
    ASSERT_FALSE(ev.is_null());
    // A refused request is logged as an event too, although no transfer began.
    EXPECT_EQ(ev["outcome"], "refused");
}

// Code 2 is TFTP's access violation and 4 its illegal operation. The last row's file name has no
// closing zero and no mode follows it; the ACK is well formed but belongs to no transfer on port
// 69.
INSTANTIATE_TEST_SUITE_P(Rows, SimTftpRefusals,
                         ::testing::Values(refusal_row{"read_request", packet(1, std::string("fw.bin\0octet\0", 13)), 2},
                                           refusal_row{"bad_opcode", packet(9, std::string("x\0octet\0", 8)), 4},
                                           refusal_row{"ack_to_port_69", {0, 4, 0, 1}, 4},
                                           refusal_row{"netascii", packet(2, std::string("fw\0netascii\0", 12)), 4},
                                           refusal_row{"unterminated", packet(2, "fw.bin"), 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTftp, SilentPeerIsGivenUp) {
    // The timeout has to stay well below the 5000 ms that transfer_line waits by default.
    auto& s = sim({"--tftp-timeout-s", "1"});
    raw_peer pc(net_->computer());
    // The literal is split before 1024 because \0 followed by digits would be read as a longer
    // octal escape. The length is 7 + 6 + 8 + 5 = 26.
    pc.send(packet(2, std::string("fw.bin\0octet\0blksize\0" "1024\0", 26)), 69);
    std::uint16_t tid = 0;
    const auto oack = pc.receive(tid);
    // The OACK repeats the accepted option and its value. The test sends nothing after it, so the
    // device waits for a first block that does not come.
    EXPECT_EQ(oack, packet(6, std::string("blksize\0" "1024\0", 13)));
    const json ev = transfer_line(s);
    ASSERT_FALSE(ev.is_null());
    EXPECT_EQ(ev["outcome"], "timeout");
    EXPECT_EQ(ev["blksize"], 1024);
}

}  // namespace

}  // namespace sim_tftp_test
