// Uploads to real TFTP servers from Debian (tftpd-hpa and atftpd), each in a
// device namespace of its own across a veth link, and the upload command of
// pelodrix-cli end to end.
#include <arpa/inet.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lab.h"
#include "net/tftp_upload.h"
#include "platform/messages.h"
#include "platform/notify_queue.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const COMPUTER_CIDR = "10.72.1.1/24";
const char* const DEVICE_CIDR = "10.72.1.20/24";
const char* const DEVICE_IP = "10.72.1.20";

enum class server_kind { tftpd_hpa, atftpd };

// atftpd conflicts with tftpd-hpa as a package, so scripts/fetch-atftpd
// unpacks it into the build tree instead; PELODRIX_ATFTPD names another copy.
std::string atftpd_path() {
    if (const char* env = std::getenv("PELODRIX_ATFTPD"); env != nullptr && *env != '\0') return env;
    const fs::path repo = fs::path(__FILE__).parent_path().parent_path().parent_path();
    return (repo / "build" / "atftpd" / "usr" / "sbin" / "atftpd").string();
}

// Empty when the server can run here, otherwise why not.
std::string server_missing(server_kind kind) {
    const std::string path = kind == server_kind::atftpd ? atftpd_path() : "/usr/sbin/in.tftpd";
    if (::access(path.c_str(), X_OK) == 0) return "";
    return path + " is missing (" +
           (kind == server_kind::atftpd ? "run scripts/fetch-atftpd, or set PELODRIX_ATFTPD" : "install tftpd-hpa") + ")";
}

#define REQUIRE_SERVER(kind)                                   \
    do {                                                       \
        const std::string missing_ = server_missing(kind);     \
        if (!missing_.empty()) {                               \
            if (::lab::in_ci()) {                              \
                FAIL() << missing_;                            \
            } else {                                           \
                GTEST_SKIP() << missing_;                      \
            }                                                  \
        }                                                      \
    } while (0)

// A directory under /tmp, removed with the object.
struct temp_dir {
    fs::path path;
    temp_dir() {
        char pattern[] = "/tmp/pelodrix-lab-tftp-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
        // atftpd writes only into a directory everybody may write to.
        fs::permissions(path, fs::perms::all);
    }
    ~temp_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::vector<char> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A server may acknowledge the last block before it has written the file out
// (atftpd closes it after its last ACK): wait until it has all of it.
bool stored_in_full(const fs::path& p, std::size_t size) {
    for (int i = 0; i < 100; ++i) {
        std::error_code ec;
        if (fs::exists(p, ec) && fs::file_size(p, ec) >= size) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A file whose every 512-byte block differs from its neighbours, so a block
// lost, doubled or misplaced by a roll-over shows.
fs::path make_file(const fs::path& dir, const std::string& name, std::size_t size) {
    const fs::path p = dir / name;
    std::vector<char> data(size);
    std::uint32_t x = 2463534242u;
    for (auto& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
    return p;
}

// A computer and one device on a /24, the device running a real TFTP server
// that stores into `root`.
class tftp_lab {
public:
    explicit tftp_lab(server_kind kind) {
        const int subnet = net.add_subnet(COMPUTER_CIDR);
        device = net.add_host(subnet, {DEVICE_CIDR});
        start_server(kind);
    }

    void start_server(server_kind kind) {
        if (kind == server_kind::tftpd_hpa) {
            net.spawn(device, {"/usr/sbin/in.tftpd", "--foreground", "--listen", "--create", "--secure", "--user",
                               "root", "--address", std::string(DEVICE_IP) + ":69", root.path.string()});
        } else {
            net.spawn(device, {atftpd_path(), "--daemon", "--no-fork", "--user", "root", "--group", "root", "--port",
                               "69", "--bind-address", DEVICE_IP, "--logfile", "/dev/null", root.path.string()});
        }
        // Neither server says when it listens: look for its socket.
        for (int i = 0; i < 100; ++i) {
            const lab::result r = net.run(device, {"ss", "-Huln"});
            if (r.out.find(std::string(DEVICE_IP) + ":69 ") != std::string::npos) return;
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("the TFTP server did not start listening");
    }

    lab::network net;
    std::string device;
    temp_dir root;   // the server's directory
    temp_dir local;  // the files we send
};

struct message {
    unsigned id;
    std::intptr_t lparam;
    bool operator==(const message&) const = default;
};

std::ostream& operator<<(std::ostream& os, const message& m) {
    const char* name = m.id == WM_UPLOAD_START ? "START" : m.id == WM_UPLOAD_PROGRESS ? "PROGRESS" : m.id == WM_UPLOAD_DONE ? "DONE" : "?";
    return os << name << " " << m.lparam;
}

// Uploads `file` from the computer's namespace and returns every message.
std::vector<message> upload_from_computer(tftp_lab& lab, const fs::path& file) {
    lab::network::enter inside(lab.net.computer());
    notify_queue queue;
    tftp_upload up;
    std::vector<message> seen;
    EXPECT_EQ(up.start(&queue, ::inet_addr(DEVICE_IP), htons(TFTP_DEFAULT_PORT), file.c_str()), 0);
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < limit) {
        const auto n = queue.next(1s);
        if (!n) continue;
        EXPECT_EQ(n->wparam, 0u);
        seen.push_back({n->message, n->lparam});
        if (n->message == WM_UPLOAD_DONE) break;
    }
    up.wait();
    return seen;
}

struct server_row {
    const char* label;
    server_kind kind;
    std::size_t size;
};

void PrintTo(const server_row& row, std::ostream* os) { *os << row.label; }

class TftpRealServer : public testing::TestWithParam<server_row> {};

TEST_P(TftpRealServer, FileArrivesByteIdenticalUnderItsName) {
    LAB_REQUIRE_ROOT();
    REQUIRE_SERVER(GetParam().kind);
    tftp_lab lab(GetParam().kind);
    const std::size_t size = GetParam().size;
    const fs::path file = make_file(lab.local.path, "image.bin", size);

    const auto seen = upload_from_computer(lab, file);
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), (message{WM_UPLOAD_DONE, UPLOAD_OK}));

    const fs::path stored = lab.root.path / "image.bin";
    ASSERT_TRUE(stored_in_full(stored, size));
    EXPECT_EQ(fs::file_size(stored), size);
    EXPECT_TRUE(file_bytes(stored) == file_bytes(file)) << "the stored file differs from the one sent";

    // START, the first 0, one per block, one after the last ACK, the final
    // 100 and DONE; the values only rise.
    const std::size_t blocks = size / 512 + 1;
    ASSERT_EQ(seen.size(), 2 + blocks + 1 + 2);
    EXPECT_EQ(seen[0], (message{WM_UPLOAD_START, 0}));
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].id, WM_UPLOAD_PROGRESS);
        if (i > 1) {
            EXPECT_GE(seen[i].lparam, seen[i - 1].lparam);
        }
    }
    EXPECT_EQ(seen[seen.size() - 2], (message{WM_UPLOAD_PROGRESS, 100}));
}

const std::size_t MIB = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Sizes, TftpRealServer,
    testing::Values(server_row{"TftpdHpa_Empty", server_kind::tftpd_hpa, 0},
                    server_row{"TftpdHpa_511", server_kind::tftpd_hpa, 511},
                    server_row{"TftpdHpa_512", server_kind::tftpd_hpa, 512},
                    server_row{"TftpdHpa_1000", server_kind::tftpd_hpa, 1000},
                    server_row{"TftpdHpa_1MiB", server_kind::tftpd_hpa, MIB},
                    // Past 65535 blocks: the block number rolls over to 0.
                    server_row{"TftpdHpa_40MiB", server_kind::tftpd_hpa, 40 * MIB},
                    server_row{"Atftpd_Empty", server_kind::atftpd, 0},
                    server_row{"Atftpd_511", server_kind::atftpd, 511},
                    server_row{"Atftpd_512", server_kind::atftpd, 512},
                    server_row{"Atftpd_1000", server_kind::atftpd, 1000},
                    server_row{"Atftpd_1MiB", server_kind::atftpd, MIB},
                    server_row{"Atftpd_40MiB", server_kind::atftpd, 40 * MIB}),
    [](const auto& info) { return std::string(info.param.label); });

struct sequence_row {
    const char* label;
    server_kind kind;
    std::size_t size;
    std::vector<std::intptr_t> progress;  // between START and DONE
};

void PrintTo(const sequence_row& row, std::ostream* os) { *os << row.label; }

class TftpRealServerProgress : public testing::TestWithParam<sequence_row> {};

TEST_P(TftpRealServerProgress, IsExactlyTheWorkedSequence) {
    LAB_REQUIRE_ROOT();
    REQUIRE_SERVER(GetParam().kind);
    tftp_lab lab(GetParam().kind);
    const auto seen = upload_from_computer(lab, make_file(lab.local.path, "fw.bin", GetParam().size));
    std::vector<message> expected = {{WM_UPLOAD_START, 0}};
    for (auto p : GetParam().progress) expected.push_back({WM_UPLOAD_PROGRESS, p});
    expected.push_back({WM_UPLOAD_DONE, UPLOAD_OK});
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedCases, TftpRealServerProgress,
    testing::Values(sequence_row{"TftpdHpa_Empty", server_kind::tftpd_hpa, 0, {0, 0, 0, 100}},
                    sequence_row{"TftpdHpa_512", server_kind::tftpd_hpa, 512, {0, 0, 100, 100, 100}},
                    sequence_row{"TftpdHpa_1000", server_kind::tftpd_hpa, 1000, {0, 0, 51, 100, 100}},
                    sequence_row{"Atftpd_Empty", server_kind::atftpd, 0, {0, 0, 0, 100}},
                    sequence_row{"Atftpd_512", server_kind::atftpd, 512, {0, 0, 100, 100, 100}},
                    sequence_row{"Atftpd_1000", server_kind::atftpd, 1000, {0, 0, 51, 100, 100}}),
    [](const auto& info) { return std::string(info.param.label); });

// pelodrix-cli upload, run in the computer's namespace.
TEST(TftpCli, UploadWithRebootSendsTheRebootThenTheFile) {
    LAB_REQUIRE_ROOT();
    REQUIRE_SERVER(server_kind::tftpd_hpa);
    tftp_lab lab(server_kind::tftpd_hpa);
    lab::process& sim = lab.net.spawn_sim(lab.device, {});
    const fs::path file = make_file(lab.local.path, "fw.bin", 3000);
    const lab::result r = lab.net.run(
        lab.net.computer(), {lab::cli_path(), "upload", "--ip", DEVICE_IP, "--reboot", "--port", "69", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Firmware upload finished OK.\n") + upload_result_text(UPLOAD_OK) + "\n");
    EXPECT_TRUE(stored_in_full(lab.root.path / "fw.bin", 3000));
    EXPECT_TRUE(file_bytes(lab.root.path / "fw.bin") == file_bytes(file));
    EXPECT_NE(sim.wait_for("\"kind\":\"reboot\"", 2000), "") << "the device saw no reboot request";
}

TEST(TftpCli, MissingFileIsRefusedBeforeAnythingIsSent) {
    LAB_REQUIRE_ROOT();
    tftp_lab lab(server_kind::tftpd_hpa);
    lab::process& sim = lab.net.spawn_sim(lab.device, {});
    const lab::result r = lab.net.run(lab.net.computer(), {lab::cli_path(), "upload", "--ip", DEVICE_IP, "--reboot",
                                                           (lab.local.path / "nothing.bin").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Please enter correct file name.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sim.wait_for("\"event\":\"recv\"", 500), "") << "a datagram left before the file was checked";
}

TEST(TftpCli, NoServerEndsWithTheErrorAndItsCause) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int subnet = net.add_subnet(COMPUTER_CIDR);
    net.add_host(subnet, {DEVICE_CIDR});  // up, but nothing listens on port 69
    temp_dir local;
    const fs::path file = make_file(local.path, "fw.bin", 100);
    const auto t0 = std::chrono::steady_clock::now();
    const lab::result r = net.run(net.computer(), {lab::cli_path(), "upload", "--ip", DEVICE_IP, file.string()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("Firmware upload error.\n") + upload_result_text(UPLOAD_SOCKET_ERROR) + "\n");
    EXPECT_GE(seconds, 8.9);
}

TEST(TftpCli, InterruptCancelsTheTransfer) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int subnet = net.add_subnet(COMPUTER_CIDR);
    net.add_host(subnet, {DEVICE_CIDR});  // nothing answers: the client waits
    temp_dir local;
    const fs::path file = make_file(local.path, "fw.bin", 100);
    lab::process& cli = net.spawn(net.computer(), {lab::cli_path(), "upload", "--ip", DEVICE_IP, file.string()});
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(cli.running());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(cli.pid, SIGINT), 0);
    while (cli.running() && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(20ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 2.0) << "the transfer did not end soon after Ctrl-C";
    EXPECT_EQ(cli.stop(), 1);
    EXPECT_EQ(cli.lines_so_far(),
              (std::vector<std::string>{"Firmware upload error.", upload_result_text(UPLOAD_CANCELLED)}));
}

struct usage_row {
    const char* label;
    std::vector<std::string> args;
};

void PrintTo(const usage_row& row, std::ostream* os) { *os << row.label; }

class TftpCliUsage : public testing::TestWithParam<usage_row> {};

TEST_P(TftpCliUsage, IsRefusedWithExit2) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    temp_dir local;
    const fs::path file = make_file(local.path, "fw.bin", 10);
    std::vector<std::string> argv = {lab::cli_path(), "upload"};
    for (const auto& a : GetParam().args) argv.push_back(a == "FILE" ? file.string() : a);
    const lab::result r = net.run(net.computer(), argv);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, TftpCliUsage,
    testing::Values(usage_row{"PortZero", {"--ip", DEVICE_IP, "--port", "0", "FILE"}},
                    usage_row{"PortAbove65535", {"--ip", DEVICE_IP, "--port", "65536", "FILE"}},
                    usage_row{"PortNotANumber", {"--ip", DEVICE_IP, "--port", "tftp", "FILE"}},
                    usage_row{"NoAddress", {"FILE"}},
                    usage_row{"AddressNotDotted", {"--ip", "10.72.1", "FILE"}},
                    usage_row{"NoFile", {"--ip", DEVICE_IP}},
                    usage_row{"BlankFileName", {"--ip", DEVICE_IP, "  "}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
