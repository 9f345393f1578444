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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "lab.h"
#include "lab_text.h"
#include "udp_relay.h"
#include "net/proto.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"
#include "net/udp.h"
#include "net/event_queue.h"

namespace tftp_servers_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const COMPUTER_CIDR = "10.72.1.1/24";
const char* const DEVICE_CIDR = "10.72.1.20/24";
const char* const DEVICE_IP = "10.72.1.20";
const char* const RELAY_CIDR = "10.72.1.21/24";
const char* const RELAY_IP = "10.72.1.21";

enum class server_kind { tftpd_hpa, atftpd };

// atftpd conflicts with tftpd-hpa as a package, so scripts/fetch-atftpd
// unpacks it into the build tree instead; PELODRIX_ATFTPD names another copy.
std::string atftpd_path() {
    if (const char* env = std::getenv("PELODRIX_ATFTPD"); env != nullptr && *env != '\0') return env;
    return (fs::path(build_paths::source_dir) / "build" / "atftpd" / "usr" / "sbin" / "atftpd").string();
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
    // `extra` goes to the server's command line before its directory; the
    // device also holds RELAY_CIDR, where a relay may stand in for the server.
    explicit tftp_lab(server_kind kind, std::vector<std::string> extra = {}) {
        const int subnet = net.add_subnet(COMPUTER_CIDR);
        device = net.add_host(subnet, {DEVICE_CIDR, RELAY_CIDR});
        start_server(kind, std::move(extra));
    }

    void start_server(server_kind kind, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv;
        if (kind == server_kind::tftpd_hpa) {
            argv = {"/usr/sbin/in.tftpd", "--foreground", "--listen", "--create", "--secure", "--user",
                    "root", "--address", std::string(DEVICE_IP) + ":69"};
        } else {
            argv = {atftpd_path(), "--daemon", "--no-fork", "--user", "root", "--group", "root", "--port",
                    "69", "--bind-address", DEVICE_IP, "--logfile", "/dev/null"};
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(root.path.string());
        net.spawn(device, argv);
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

// An upload's event by name, with its percentage or outcome.
struct message {
    std::string id;
    long value = 0;
    bool operator==(const message&) const = default;
};

std::ostream& operator<<(std::ostream& os, const message& m) { return os << m.id << " " << m.value; }

message seen_as(const worker_event& e) {
    long value = 0;
    if (const auto* p = std::get_if<ev::upload_progress>(&e)) value = p->percent;
    if (const auto* d = std::get_if<ev::upload_done>(&e)) value = static_cast<long>(d->outcome);
    return {event_name(e), value};
}

// Uploads `file` from the computer's namespace and returns every event.
std::vector<message> upload_from_computer(tftp_lab& lab, const fs::path& file, const tftp_settings& settings = {},
                                          const char* server = DEVICE_IP, tftp_upload* keep = nullptr) {
    lab::network::enter inside(lab.net.computer());
    event_queue queue;
    tftp_upload own;
    tftp_upload& up = keep != nullptr ? *keep : own;
    std::vector<message> seen;
    EXPECT_EQ(up.start(&queue, ::inet_addr(server), htons(TFTP_DEFAULT_PORT), file.c_str(), settings), 0);
    const auto limit = std::chrono::steady_clock::now() + 240s;
    while (std::chrono::steady_clock::now() < limit) {
        const auto n = queue.next(1s);
        if (!n) continue;
        seen.push_back(seen_as(*n));
        if (std::holds_alternative<ev::upload_done>(*n)) break;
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
    ASSERT_EQ(seen.back(), (message{"WM_UPLOAD_DONE", int(upload_outcome::ok)}));

    const fs::path stored = lab.root.path / "image.bin";
    ASSERT_TRUE(stored_in_full(stored, size));
    EXPECT_EQ(fs::file_size(stored), size);
    EXPECT_TRUE(file_bytes(stored) == file_bytes(file)) << "the stored file differs from the one sent";

    // START, the first 0, one per block, one after the last ACK, the final
    // 100 and DONE; the values only rise.
    const std::size_t blocks = size / 512 + 1;
    ASSERT_EQ(seen.size(), 2 + blocks + 1 + 2);
    EXPECT_EQ(seen[0], (message{"WM_UPLOAD_START", 0}));
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].id, "WM_UPLOAD_PROGRESS");
        if (i > 1) {
            EXPECT_GE(seen[i].value, seen[i - 1].value);
        }
    }
    EXPECT_EQ(seen[seen.size() - 2], (message{"WM_UPLOAD_PROGRESS", 100}));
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
    std::vector<message> expected = {{"WM_UPLOAD_START", 0}};
    for (auto p : GetParam().progress) expected.push_back({"WM_UPLOAD_PROGRESS", p});
    expected.push_back({"WM_UPLOAD_DONE", int(upload_outcome::ok)});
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
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Firmware upload finished OK.\n") + upload_outcome_text(upload_outcome::ok) + "\n");
    EXPECT_TRUE(stored_in_full(lab.root.path / "fw.bin", 3000));
    EXPECT_TRUE(file_bytes(lab.root.path / "fw.bin") == file_bytes(file));
    EXPECT_NE(sim.wait_for("\"kind\":\"reboot\"", 2000), "") << "the device saw no reboot request";
}

TEST(TftpCli, UploadGoesOnWhenTheRebootCannotLeaveAndSaysWhy) {
    LAB_REQUIRE_ROOT();
    REQUIRE_SERVER(server_kind::tftpd_hpa);
    tftp_lab lab(server_kind::tftpd_hpa);
    lab::process& sim = lab.net.spawn_sim(lab.device, {});
    const fs::path file = make_file(lab.local.path, "fw.bin", 3000);
    lab::result r;
    {
        // The reboot's port is held on the computer: the request cannot go out.
        lab::network::enter inside(lab.net.computer());
        const int holder = udp_open(0, PROTO_PORT);
        ASSERT_GE(holder, 0);
        r = lab::run_here({lab::cli_path(), "upload", "--ip", DEVICE_IP, "--reboot", file.string()});
        udp_close(holder);
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto err = lab::lines(r.err);
    ASSERT_EQ(err.size(), 3u) << r.err;
    EXPECT_TRUE(err[0].starts_with("Reboot packet not sent: cannot open UDP port 17784: Address already in use"))
        << err[0];
    EXPECT_EQ(err[1], "Firmware upload finished OK.");
    EXPECT_EQ(err[2], upload_outcome_text(upload_outcome::ok));
    EXPECT_TRUE(stored_in_full(lab.root.path / "fw.bin", 3000));
    EXPECT_EQ(sim.wait_for("\"event\":\"recv\"", 500), "") << "a reboot request reached the device";
}

TEST(TftpCli, EmptyFileIsRefusedBeforeTheReboot) {
    LAB_REQUIRE_ROOT();
    REQUIRE_SERVER(server_kind::tftpd_hpa);
    tftp_lab lab(server_kind::tftpd_hpa);
    lab::process& sim = lab.net.spawn_sim(lab.device, {});
    const fs::path file = make_file(lab.local.path, "empty.bin", 0);
    const lab::result r =
        lab.net.run(lab.net.computer(), {lab::cli_path(), "upload", "--ip", DEVICE_IP, "--reboot", file.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, file.string() + ": " + UPLOAD_EMPTY_FILE_TEXT + "\n");
    EXPECT_EQ(sim.wait_for("\"event\":\"recv\"", 500), "") << "the reboot left for an empty file";
    EXPECT_FALSE(fs::exists(lab.root.path / "empty.bin")) << "a write request left for an empty file";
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

// Nothing listens on the device's port 69: the system says so at once (ICMP
// port unreachable) and the upload ends without waiting out its timeout. A
// device whose firewall drops the request says nothing, and the wait is the
// full 10 seconds.
struct no_server_row {
    const char* label;
    bool drop;                 // the device drops UDP instead of refusing it
    std::string second_line;   // after "Firmware upload error."
    double min_seconds;  // the timeout that must have run out first
};

void PrintTo(const no_server_row& row, std::ostream* os) { *os << row.label; }

class TftpCliNoServer : public testing::TestWithParam<no_server_row> {};

TEST_P(TftpCliNoServer, EndsWithTheErrorAndItsCause) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int subnet = net.add_subnet(COMPUTER_CIDR);
    const std::string device = net.add_host(subnet, {DEVICE_CIDR});  // up, but nothing listens on port 69
    if (GetParam().drop) {
        const lab::result fw = net.run(device, {"iptables", "-A", "INPUT", "-p", "udp", "-j", "DROP"});
        ASSERT_EQ(fw.status, 0) << "iptables: " << fw.err;
    } else {
        // Port unreachable counts against the kernel's ICMP budget, which all
        // namespaces share; other tests' traffic must not use up the device's.
        const lab::result rm = net.run(device, {"sysctl", "-qw", "net.ipv4.icmp_ratemask=0"});
        ASSERT_EQ(rm.status, 0) << "sysctl: " << rm.err;
    }
    temp_dir local;
    const fs::path file = make_file(local.path, "fw.bin", 100);
    const auto t0 = std::chrono::steady_clock::now();
    const lab::result r = net.run(net.computer(), {lab::cli_path(), "upload", "--ip", DEVICE_IP, file.string()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[ figure ] %s: ended after %.3f s\n", GetParam().label, seconds);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Firmware upload error.\n" + GetParam().second_line + "\n");
    EXPECT_GE(seconds, GetParam().min_seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, TftpCliNoServer,
    testing::Values(no_server_row{"PortClosed", false, "no TFTP server at 10.72.1.20:69", 0},
                    no_server_row{"RequestDropped", true, upload_outcome_text(upload_outcome::socket_error), 8.9}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TftpCli, InterruptCancelsTheTransfer) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int subnet = net.add_subnet(COMPUTER_CIDR);
    // The device drops the request: nothing answers, not even the system
    // with a port unreachable, and the client waits.
    const std::string device = net.add_host(subnet, {DEVICE_CIDR});
    const lab::result fw = net.run(device, {"iptables", "-A", "INPUT", "-p", "udp", "-j", "DROP"});
    ASSERT_EQ(fw.status, 0) << "iptables: " << fw.err;
    temp_dir local;
    const fs::path file = make_file(local.path, "fw.bin", 100);
    lab::process& cli = net.spawn(net.computer(), {lab::cli_path(), "upload", "--ip", DEVICE_IP, file.string()});
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(cli.running());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(cli.pid, SIGINT), 0);
    while (cli.running() && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(20ms);
    // Unanswered, the request would keep it 9 s more.
    EXPECT_FALSE(cli.running()) << "the transfer went on after Ctrl-C";
    EXPECT_EQ(cli.stop(), 130) << "as a shell reports a program that Ctrl-C ended";
    EXPECT_TRUE(cli.lines_so_far().empty());
    EXPECT_EQ(lab::lines(cli.err_so_far()),
              (std::vector<std::string>{"Firmware upload error.", upload_outcome_text(upload_outcome::cancelled)}));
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
                    usage_row{"BlankFileName", {"--ip", DEVICE_IP, "  "}},
                    usage_row{"BlksizeBelow8", {"--ip", DEVICE_IP, "--blksize", "7", "FILE"}},
                    usage_row{"BlksizeAbove65464", {"--ip", DEVICE_IP, "--blksize", "65465", "FILE"}},
                    usage_row{"BlksizeNotANumber", {"--ip", DEVICE_IP, "--blksize", "big", "FILE"}},
                    usage_row{"WindowsizeZero", {"--ip", DEVICE_IP, "--windowsize", "0", "FILE"}},
                    usage_row{"WindowsizeAbove65535", {"--ip", DEVICE_IP, "--windowsize", "65536", "FILE"}},
                    usage_row{"RetriesNegative", {"--ip", DEVICE_IP, "--retries", "-1", "FILE"}},
                    usage_row{"RetriesAbove100", {"--ip", DEVICE_IP, "--retries", "101", "FILE"}},
                    usage_row{"TimeoutZero", {"--ip", DEVICE_IP, "--timeout", "0", "FILE"}},
                    usage_row{"TimeoutAbove255", {"--ip", DEVICE_IP, "--timeout", "256", "FILE"}},
                    usage_row{"TimeoutFractional", {"--ip", DEVICE_IP, "--timeout", "1.5", "FILE"}}),
    [](const auto& info) { return std::string(info.param.label); });


// ---- Options against real servers ----

tftp_settings with_options(int blksize, int windowsize) {
    tftp_settings s;
    s.blksize = blksize;
    s.windowsize = windowsize;
    s.tsize = windowsize != 0;  // the size goes with the windowed rows, as with --fast
    // A window of the largest blocks can lose its tail on a busy machine
    // more often than atftpd waits for it: those rows resend, as --fast does.
    if (windowsize != 0 && blksize >= 65464) {
        s.retries = 5;
        s.timeout = 2;
    }
    return s;
}

struct options_row {
    const char* label;
    server_kind kind;
    int blksize;
    int windowsize;  // 0: not asked
};

void PrintTo(const options_row& row, std::ostream* os) { *os << row.label; }

class TftpRealServerOptions : public testing::TestWithParam<options_row> {};

// Empty, one block exactly, one byte over, 1 MiB and, where the block
// numbers roll over within 40 MiB (512-byte blocks: after 32 MiB), a block
// and a byte past that, in one lab per row, without resends but for the largest blocks
// in a window (see with_options): a window of large blocks
// outgrows the server's socket buffer when it is slow to read, and it is the
// client's pacing after the first loss that keeps the rest arriving. The
// number of progress messages shows the block size the transfer used: one
// per block, as in lock-step.
TEST_P(TftpRealServerOptions, FilesArriveByteIdenticalInTheGrantedBlocks) {
    LAB_REQUIRE_ROOT();
    const auto& row = GetParam();
    REQUIRE_SERVER(row.kind);
    tftp_lab lab(row.kind);
    const auto b = static_cast<std::size_t>(row.blksize);
    std::vector<std::size_t> sizes{0, b, b + 1, MIB};
    const std::size_t rollover = 65536 * b;  // block 65535, then block 0 again
    if (rollover <= 40 * MIB) sizes.push_back(rollover + b + 1);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::string name = "fw-" + std::to_string(size) + ".bin";
        const fs::path file = make_file(lab.local.path, name, size);
        const auto seen = upload_from_computer(lab, file, with_options(row.blksize, row.windowsize));
        ASSERT_FALSE(seen.empty());
        ASSERT_EQ(seen.back(), (message{"WM_UPLOAD_DONE", int(upload_outcome::ok)}));
        const fs::path stored = lab.root.path / name;
        ASSERT_TRUE(stored_in_full(stored, size));
        EXPECT_TRUE(file_bytes(stored) == file_bytes(file)) << "the stored file differs from the one sent";
        EXPECT_EQ(seen.size(), 2 + (size / b + 1) + 1 + 2);
        for (std::size_t i = 2; i + 1 < seen.size(); ++i) EXPECT_GE(seen[i].value, seen[i - 1].value);
        fs::remove(stored);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grants, TftpRealServerOptions,
    testing::Values(
        // tftpd-hpa grants blksize and tsize; windowsize it leaves out, and
        // the client stays in lock-step.
        options_row{"TftpdHpa_512", server_kind::tftpd_hpa, 512, 0},
        options_row{"TftpdHpa_1468", server_kind::tftpd_hpa, 1468, 0},
        options_row{"TftpdHpa_8192", server_kind::tftpd_hpa, 8192, 0},
        options_row{"TftpdHpa_65464", server_kind::tftpd_hpa, 65464, 0},
        // Asked for a window, it grants none: once is enough to show that.
        options_row{"TftpdHpa_1468_Window16", server_kind::tftpd_hpa, 1468, 16},
        options_row{"Atftpd_512", server_kind::atftpd, 512, 0},
        options_row{"Atftpd_1468", server_kind::atftpd, 1468, 0},
        options_row{"Atftpd_8192", server_kind::atftpd, 8192, 0},
        options_row{"Atftpd_65464", server_kind::atftpd, 65464, 0},
        options_row{"Atftpd_512_Window16", server_kind::atftpd, 512, 16},
        options_row{"Atftpd_1468_Window16", server_kind::atftpd, 1468, 16},
        options_row{"Atftpd_8192_Window16", server_kind::atftpd, 8192, 16},
        options_row{"Atftpd_65464_Window16", server_kind::atftpd, 65464, 16}),
    [](const auto& info) { return std::string(info.param.label); });

// Servers told to take no options answer the request with a plain ACK, and
// the transfer is the lock-step one in 512-byte blocks.
struct ignoring_row {
    const char* label;
    server_kind kind;
    std::vector<std::string> server_args;
};

void PrintTo(const ignoring_row& row, std::ostream* os) { *os << row.label; }

class TftpServerIgnoringOptions : public testing::TestWithParam<ignoring_row> {};

TEST_P(TftpServerIgnoringOptions, GetsThePlainTransfer) {
    LAB_REQUIRE_ROOT();
    REQUIRE_SERVER(GetParam().kind);
    tftp_lab lab(GetParam().kind, GetParam().server_args);
    const std::size_t size = 3000;
    const fs::path file = make_file(lab.local.path, "fw.bin", size);
    const auto seen = upload_from_computer(lab, file, tftp_settings::fast());
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), (message{"WM_UPLOAD_DONE", int(upload_outcome::ok)}));
    ASSERT_TRUE(stored_in_full(lab.root.path / "fw.bin", size));
    EXPECT_TRUE(file_bytes(lab.root.path / "fw.bin") == file_bytes(file));
    EXPECT_EQ(seen.size(), 2 + (size / 512 + 1) + 1 + 2) << "not 512-byte blocks";
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TftpServerIgnoringOptions,
    testing::Values(ignoring_row{"TftpdHpa", server_kind::tftpd_hpa, {"--refuse", "blksize", "--refuse", "tsize"}},
                    ignoring_row{"Atftpd", server_kind::atftpd,
                                 {"--no-blksize", "--no-tsize", "--no-windowsize", "--no-timeout", "--no-multicast"}}),
    [](const auto& info) { return std::string(info.param.label); });

// pelodrix-cli upload --fast, and with every option spelled out.
struct cli_options_row {
    const char* label;
    server_kind kind;
    std::vector<std::string> flags;
};

void PrintTo(const cli_options_row& row, std::ostream* os) { *os << row.label; }

class TftpCliOptions : public testing::TestWithParam<cli_options_row> {};

TEST_P(TftpCliOptions, UploadsTheFile) {
    LAB_REQUIRE_ROOT();
    REQUIRE_SERVER(GetParam().kind);
    tftp_lab lab(GetParam().kind);
    const fs::path file = make_file(lab.local.path, "fw.bin", 2 * MIB + 77);
    std::vector<std::string> argv = {lab::cli_path(), "upload", "--ip", DEVICE_IP};
    argv.insert(argv.end(), GetParam().flags.begin(), GetParam().flags.end());
    argv.push_back(file.string());
    const lab::result r = lab.net.run(lab.net.computer(), argv);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Firmware upload finished OK.\n") + upload_outcome_text(upload_outcome::ok) + "\n");
    ASSERT_TRUE(stored_in_full(lab.root.path / "fw.bin", 2 * MIB + 77));
    EXPECT_TRUE(file_bytes(lab.root.path / "fw.bin") == file_bytes(file));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, TftpCliOptions,
    testing::Values(cli_options_row{"FastToAtftpd", server_kind::atftpd, {"--fast"}},
                    cli_options_row{"FastToTftpdHpa", server_kind::tftpd_hpa, {"--fast"}},
                    cli_options_row{"EveryOptionToAtftpd", server_kind::atftpd,
                                    {"--blksize", "8192", "--windowsize", "4", "--tsize", "--retries", "2", "--timeout",
                                     "3"}},
                    cli_options_row{"FastWithItsBlockSizeOverridden", server_kind::atftpd,
                                    {"--fast", "--blksize", "512"}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- A spoilt link ----

// A share of the datagrams (1 % unless told) lost each way, on arrival at
// either end (the firewall's random match), and between computer and server a
// relay that doubles 5 % and holds back 25 % behind later ones.
struct lossy_lab {
    explicit lossy_lab(server_kind kind, std::vector<std::string> server_args = {}, const char* loss = "0.01")
        : lab(kind, std::move(server_args)) {
        // Dropped on arrival at either end: a drop on OUTPUT would fail the
        // sender's send call (EPERM), which no real link does.
        for (const auto& [ns, iface] : {std::pair{lab.net.computer(), lab.net.computer_iface(0)},
                                        std::pair{lab.device, std::string("eth0")}}) {
            const lab::result r = lab.net.run(ns, {"iptables", "-A", "INPUT", "-i", iface, "-p", "udp", "-m",
                                                   "statistic", "--mode", "random", "--probability", loss, "-j",
                                                   "DROP"});
            if (r.status != 0) throw std::runtime_error("iptables: " + r.err);
        }
        lab::network::enter inside(lab.device);
        lab::relay_faults faults;
        faults.duplicate = 0.05;
        faults.reorder = 0.25;
        faults.reorder_ms = 2;
        relay = std::make_unique<lab::udp_relay>(RELAY_IP, TFTP_DEFAULT_PORT, DEVICE_IP, TFTP_DEFAULT_PORT, faults);
    }
    tftp_lab lab;
    std::unique_ptr<lab::udp_relay> relay;
};

struct lossy_row {
    const char* label;
    server_kind kind;
    const char* loss;  // share lost each way
    tftp_settings settings;
    int granted_window;  // what the server grants of the settings' window
};

void PrintTo(const lossy_row& row, std::ostream* os) { *os << row.label; }

class TftpLossyLink : public testing::TestWithParam<lossy_row> {};

// Both servers at their own settings: the client's measured round trip, not
// a server's retransmit interval, paces the recovery from each loss.
// One upload per row, a fault class each (the server, the loss); how fast
// and how evenly is the benchmarks' question. The upload must store the file
// byte-identical. The client must report success, with one exception it
// cannot tell from a failure: the server's last ACK lost, after which the
// server has closed its transfer port (RFC 1350 leaves this case open). Then
// every window but the last must have been acknowledged, and the upload must
// end as a silent server does, saying so.
TEST_P(TftpLossyLink, WithRetriesEveryUploadArrivesByteIdentical) {
    LAB_REQUIRE_ROOT();
    REQUIRE_SERVER(GetParam().kind);
    lossy_lab link(GetParam().kind, {}, GetParam().loss);
    const std::size_t size = 4 * MIB + 123;
    const fs::path file = make_file(link.lab.local.path, "fw.bin", size);
    const auto block = static_cast<std::size_t>(GetParam().settings.blksize == 0 ? 512 : GetParam().settings.blksize);
    const fs::path stored = link.lab.root.path / "fw.bin";
    tftp_upload up;
    const auto t0 = std::chrono::steady_clock::now();
    const auto seen = upload_from_computer(link.lab, file, GetParam().settings, RELAY_IP, &up);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back().id, "WM_UPLOAD_DONE");
    const bool last_ack_lost = seen.back().value != int(upload_outcome::ok);
    if (last_ack_lost) {
        EXPECT_EQ(seen.back().value, int(upload_outcome::timeout)) << up.result().reason;
        EXPECT_EQ(up.result().reason, TFTP_LAST_BLOCK_UNCONFIRMED);
        // At most the last window's blocks may be unacknowledged: in
        // lock-step, only the last block.
        const std::size_t blocks = size / block + 1;
        const auto window = static_cast<std::size_t>(GetParam().granted_window);
        EXPECT_GE(up.bytes_acknowledged(), (blocks - window) * block) << "failed before the last window";
    }
    ASSERT_TRUE(stored_in_full(stored, size));
    EXPECT_TRUE(file_bytes(stored) == file_bytes(file)) << "the stored file differs from the one sent";
    std::printf("[ figure ] %s in %.2f s; relay forwarded %llu, doubled %llu, held back %llu\n",
                last_ack_lost ? "stored, the last ACK lost," : "OK", seconds,
                static_cast<unsigned long long>(link.relay->forwarded()),
                static_cast<unsigned long long>(link.relay->duplicated()),
                static_cast<unsigned long long>(link.relay->reordered()));
}

INSTANTIATE_TEST_SUITE_P(
    Links, TftpLossyLink,
    testing::Values(
        // tftpd-hpa grants no window: lock-step, some 60 losses per upload at
        // 1 %, 300 at 5 %, each resent after the measured round trip. It
        // waits its own retransmit interval (1 s) after its last ACK for a
        // repeated last block, which the client's resend comes well within.
        lossy_row{"TftpdHpaFast_1Percent", server_kind::tftpd_hpa, "0.01", tftp_settings::fast(), 1},
        lossy_row{"TftpdHpaFast_5Percent", server_kind::tftpd_hpa, "0.05", tftp_settings::fast(), 1},
        // atftpd grants the window of 16. Blocks that the relay doubles or
        // holds back reach it out of order, and its answers to them restart
        // windows; the client slides its window on such an answer rather
        // than send the blocks in flight again.
        lossy_row{"AtftpdFast_1Percent", server_kind::atftpd, "0.01", tftp_settings::fast(), 16},
        lossy_row{"AtftpdFast_5Percent", server_kind::atftpd, "0.05", tftp_settings::fast(), 16}),
    [](const auto& info) { return std::string(info.param.label); });

// Without resending, the plain client cannot get through such a link: it
// must say so, never claim a success with a file that differs.
TEST(TftpLossyLinkPlain, WithoutRetriesFailsClearly) {
    LAB_REQUIRE_ROOT();
    REQUIRE_SERVER(server_kind::tftpd_hpa);
    lossy_lab link(server_kind::tftpd_hpa);
    const std::size_t size = 4 * MIB;
    const fs::path file = make_file(link.lab.local.path, "fw.bin", size);
    const lab::result r = link.lab.net.run(
        link.lab.net.computer(), {lab::cli_path(), "upload", "--ip", RELAY_IP, "--timeout", "1", file.string()}, 120);
    if (r.status == 0) {
        // Every one of some 16,000 datagrams came through: then it must all be there.
        EXPECT_TRUE(stored_in_full(link.lab.root.path / "fw.bin", size));
        EXPECT_TRUE(file_bytes(link.lab.root.path / "fw.bin") == file_bytes(file));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("Firmware upload error.\n")) << r.err;
    }
}

}  // namespace

}  // namespace tftp_servers_test
