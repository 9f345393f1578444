// pelodrix-cli upload with a name that is not a regular file: refused before
// anything is sent (the reboot included), at once, with the kind of file in
// the reason; a FIFO without a writer must not hold the upload.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab.h"
#include "lab_text.h"
#include "net/tftp_upload.h"

namespace upload_file_test {

namespace {

namespace fs = std::filesystem;

// Runs the command-line client's upload in a lab network of its own for each case and compares its
// exit status, output and error text with what a refusal must look like. The first suite creates a
// FIFO, a directory or a socket in a fresh temporary folder, or names a device node, and listens
// on the device's side for anything that leaves. The second gives a good file but an address that
// cannot name one device, or an overlong entry, and checks how the entry is echoed. Both suites
// need root.
const char* const DEVICE_IP = "10.74.1.20";

struct temp_dir {
    fs::path path;
    temp_dir() {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/pelodrix-lab-file-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    // Runs on an early return from a failed ASSERT as well. The error_code overload keeps a failed
    // removal from throwing out of a destructor.
    ~temp_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Makes the thing to upload in `dir`; returns its path.
using maker = std::string (*)(const fs::path& dir);

std::string make_fifo(const fs::path& dir) {
    const fs::path p = dir / "fw.fifo";
    if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error(std::string("mkfifo: ") + std::strerror(errno));
    return p;
}

// Needs nothing in the folder, since the node already exists. Reading /dev/zero never reaches an
// end, so an upload that took it for a file would not finish by itself.
std::string char_device(const fs::path&) { return "/dev/zero"; }

std::string make_directory(const fs::path& dir) {
    const fs::path p = dir / "fw.d";
    fs::create_directory(p);
    return p;
}

// A bound Unix socket leaves a socket file behind; the descriptor is closed,
// the file stays.
std::string make_socket(const fs::path& dir) {
    // A socket path has to fit in sun_path, 108 bytes on Linux. This one is 37 characters long, so
    // the strncpy below cuts nothing, and the zeroed struct keeps it terminated.
    const fs::path p = dir / "fw.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, p.c_str(), sizeof sa.sun_path - 1);
    const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::close(fd);
    if (rc != 0) throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
    return p;
}

// Holds the maker and not a path, because cases are built when tests are registered; the test body
// calls it later with its own folder.
struct file_case {
    const char* name;
    maker make;
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// file_case. Failures then show the case's name instead of raw bytes.
void PrintTo(const file_case& c, std::ostream* os) { *os << c.name; }

class UploadNotARegularFile : public ::testing::TestWithParam<file_case> {};

}  // namespace

TEST_P(UploadNotARegularFile, IsRefusedBeforeAnythingIsSent) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int subnet = net.add_subnet("10.74.1.1/24");
    const std::string device = net.add_host(subnet, {std::string(DEVICE_IP) + "/24"});
    lab::process& sim = net.spawn_sim(device, {});
    // The device's TFTP port, held here to see whether a write request comes.
    int tftp = -1;
    {
        // A socket belongs to the network namespace it was created in, so it goes on receiving for
        // the device after this block ends and the client is run from the computer's side.
        lab::network::enter inside(device);
        // Non-blocking, so that the read at the end returns at once when no request has come.
        tftp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(69);
        sa.sin_addr.s_addr = lab::addr(DEVICE_IP);
        ASSERT_EQ(::bind(tftp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
    }
    temp_dir dir;
    const std::string path = GetParam().make(dir.path);

    // A hang would end in the run's kill after 20 s, with another status.
    const lab::result r =
        net.run(net.computer(), {lab::cli_path(), "upload", "--ip", DEVICE_IP, "--reboot", path}, 20);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    // Compares the whole list, so an extra line fails too. The middle line comes from
    // upload_outcome_text and follows that function's wording; the path and the reason are spelled
    // out here.
    EXPECT_EQ(lab::lines(r.err), (std::vector<std::string>{"Firmware upload error.",
                                                           upload_outcome_text(upload_outcome::file_error),
                                                           path + ": " + GetParam().reason}));
    // An empty string means that no such event showed up within 500 ms. The wait also gives a
    // stray write request time to reach the socket read next.
    EXPECT_EQ(sim.wait_for("\"event\":\"recv\"", 500), "") << "the reboot left before the file was checked";
    std::uint8_t buf[600];
    // A negative result is the pass: nothing was queued. Even an empty datagram would return 0 and
    // fail the check.
    EXPECT_LT(::recv(tftp, buf, sizeof buf, 0), 0) << "a write request left for a file that is not sent";
    ::close(tftp);
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UploadNotARegularFile,
    ::testing::Values(file_case{"FifoWithoutWriter", make_fifo, "it is a FIFO (named pipe), not a regular file"},
                      file_case{"CharacterDevice", char_device, "it is a character device, not a regular file"},
                      file_case{"Directory", make_directory, "it is a directory, not a regular file"},
                      file_case{"Socket", make_socket, "it is a socket, not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct address_case {
    const char* name;
    std::string ip;
    std::string echoed;  // how the message shows the entry
};

void PrintTo(const address_case& c, std::ostream* os) { *os << c.name; }

class UploadAddress : public ::testing::TestWithParam<address_case> {};

}  // namespace

TEST_P(UploadAddress, IsRefusedInOneShortLineBeforeAnythingIsSent) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    temp_dir dir;
    const fs::path file = dir.path / "fw.bin";
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the client starts. As a regular file it leaves only the address to object to.
    std::ofstream(file) << "firmware";
    const lab::result r = net.run(net.computer(), {lab::cli_path(), "upload", "--ip", GetParam().ip, file.string()});
    // A refused address ends with 2, unlike the 1 of a refused file.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const auto err = lab::lines(r.err);
    // Has to be an ASSERT, because err[0] is read below. The printout is cut to 500 characters,
    // since a failure may mean that 100000 were echoed.
    ASSERT_EQ(err.size(), 1u) << r.err.substr(0, 500);
    EXPECT_NE(err[0].find(GetParam().echoed), std::string::npos) << err[0];
    EXPECT_LT(err[0].size(), 300u) << "the entry was echoed whole";
}

// Long entries are expected as their first 64 bytes and the full size. The cut counts bytes before
// escaping: ESC, "[2J" and 60 x's make 64 of the 204, though ESC is then shown as the four
// characters \x1B. The 100000-byte entry stays below Linux's limit of 128 KiB for one argument
// (with 4 KiB pages), so the program can be started with it.
INSTANTIATE_TEST_SUITE_P(
    Entries, UploadAddress,
    ::testing::Values(address_case{"AllZero", "0.0.0.0", "'0.0.0.0' names no single device"},
                      address_case{"Broadcast", "255.255.255.255", "'255.255.255.255' names no single device"},
                      address_case{"HundredKilobytes", std::string(100000, '7'),
                                   "'" + std::string(64, '7') + "... (100000 bytes)'"},
                      address_case{"LongWithAnEscape", "\x1b[2J" + std::string(200, 'x'),
                                   "'\\x1B[2J" + std::string(60, 'x') + "... (204 bytes)'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace upload_file_test
