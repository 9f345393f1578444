#include "net/tftp_upload.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>

#include "net/tftp_wire.h"
#include "platform/messages.h"

namespace {

// Share of the file read so far, truncated; 0 for an empty file. A file that
// grows while it is sent could read past its size, so the value is held at 100.
std::intptr_t percent_of(std::uint64_t position, std::uint64_t size) {
    if (size == 0) return 0;
    const double p = static_cast<double>(position) / static_cast<double>(size) * 100.0;
    return static_cast<std::intptr_t>(std::min(p, 100.0));
}

// Opens `name` for reading when it is a regular file. Opening does not block
// (a FIFO without a writer, a terminal, a device waiting for a carrier would
// hold the worker for ever), and only a regular file is read: a FIFO, device
// or socket could block in a read or never end, and a directory cannot be
// read. `kind` gets the S_IFMT bits of what the name is, `error` the errno of
// a failed call.
std::FILE* open_regular_file(const std::string& name, struct stat& st, std::atomic<unsigned>& kind,
                             std::atomic<int>& error) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error.store(errno);
        return nullptr;
    }
    if (::fstat(fd, &st) != 0) {
        error.store(errno);
        ::close(fd);
        return nullptr;
    }
    kind.store(st.st_mode & S_IFMT);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Reads of a regular file never wait; the flag goes so that stdio sees
    // the file as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : ::fdopen(fd, "rb");
    if (file == nullptr) {
        error.store(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace

std::string upload_file_problem(unsigned kind, int error) {
    switch (kind) {
        case 0:
        case S_IFREG: return error != 0 ? std::strerror(error) : std::string();
        case S_IFDIR: return "it is a directory, not a regular file";
        case S_IFIFO: return "it is a FIFO (named pipe), not a regular file";
        case S_IFCHR: return "it is a character device, not a regular file";
        case S_IFBLK: return "it is a block device, not a regular file";
        case S_IFSOCK: return "it is a socket, not a regular file";
        default: return "it is not a regular file";
    }
}

const char* upload_result_text(int result) {
    switch (result) {
        case UPLOAD_OK: return "The server acknowledged the last block.";
        case UPLOAD_TIMEOUT: return "No answer from the server within 10 seconds after a data block.";
        case UPLOAD_SOCKET_ERROR:
            return "Network error: the socket could not be used, or the server did not answer the write "
                   "request within 10 seconds.";
        case UPLOAD_PROTOCOL_ERROR: return "The server refused the transfer or answered out of turn.";
        case UPLOAD_FILE_ERROR: return "The file could not be opened or read.";
        case UPLOAD_CANCELLED: return "The upload was cancelled.";
        default: return "Unknown outcome.";
    }
}

tftp_upload::~tftp_upload() {
    cancel();
    wait();
}

int tftp_upload::start(notify_target* notify_hwnd, std::uint32_t server_ip, std::uint16_t server_port,
                       const char* file_name) {
    if (file_name == nullptr) return -1;
    // The object is not changed under a running worker.
    if (busy_.load()) return -1;
    // The previous worker has closed its socket and is at most posting its
    // last two messages; it must be gone before its fields change.
    wait();

    notify_hwnd_ = notify_hwnd;
    server_ip_ = server_ip;
    server_port_ = server_port;
    file_name_ = file_name;

    if (server_ip == INADDR_BROADCAST) return -1;
    // A name that does not fit the 360-byte write request is refused rather
    // than cut, so that the device never stores the image under a wrong name.
    if (tftp_remote_name(file_name_).size() > TFTP_NAME_LIMIT) return -1;

    cancel_.store(false);
    acknowledged_.store(0);
    file_kind_.store(0);
    file_errno_.store(0);
    busy_.store(true);
    try {
        worker_ = std::thread([this] { upload_thread(); });
    } catch (const std::system_error&) {
        busy_.store(false);
        return -1;
    }
    return 0;
}

void tftp_upload::cancel() { cancel_.store(true); }

void tftp_upload::wait() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

int tftp_upload::result() const { return result_.load(); }

std::uint64_t tftp_upload::bytes_acknowledged() const { return acknowledged_.load(); }

std::string tftp_upload::file_problem() const { return upload_file_problem(file_kind_.load(), file_errno_.load()); }

void tftp_upload::post(unsigned message, std::intptr_t lparam) {
    if (notify_hwnd_ != nullptr) notify_hwnd_->post(message, 0, lparam);
}

int tftp_upload::upload_thread() {
    post(WM_UPLOAD_START, 0);
    post(WM_UPLOAD_PROGRESS, 0);

    int sock = -1;
    std::FILE* file = nullptr;
    const int outcome = transfer(sock, file);

    if (outcome != UPLOAD_OK) result_.store(outcome);
    if (file != nullptr) std::fclose(file);
    // The port is free again before WM_UPLOAD_DONE, so a transfer started in
    // answer to it can bind.
    if (sock >= 0) udp_close(sock);
    busy_.store(false);
    post(WM_UPLOAD_PROGRESS, 100);
    post(WM_UPLOAD_DONE, outcome);
    return outcome == UPLOAD_OK ? 0 : -1;
}

int tftp_upload::receive(int sock, udp_peer& peer, std::uint8_t* buf, int& len) {
    // The answer timeout is counted in whole seconds of the calendar clock, as
    // every timeout here is; the wait is only cut into slices of a second.
    long spent = 0;
    for (;;) {
        if (cancel_.load()) return -2;
        if (spent >= TFTP_ANSWER_TIMEOUT) return 1;
        udp_peer from{};
        int got = len;
        const std::time_t before = std::time(nullptr);
        const int r = receive_slice(sock, from, buf, got);
        const std::time_t after = std::time(nullptr);
        // A clock set back must not stretch the wait.
        spent += std::max<long>(0, static_cast<long>(after - before));
        if (r < 0) return -1;
        if (r == 1) continue;
        // Datagrams from anyone but the wanted sender are dropped unanswered,
        // whatever their size, and use up the same time.
        if (peer.addr != 0 && from.addr != peer.addr) continue;
        if (peer.port != 0 && from.port != peer.port) continue;
        // One from the server that did not fit is a failed receive.
        if (got > len) return -1;
        peer = from;
        len = got;
        return 0;
    }
}

int tftp_upload::receive_slice(int sock, udp_peer& from, std::uint8_t* buf, int& len) {
    // One blocking receive bounded by the socket's one-second SO_RCVTIMEO: in
    // a lock-step transfer the client spends most of its own time in system
    // calls, and this takes one per answer where waiting first and reading
    // after takes two. `len` comes back as the datagram's whole length, which
    // exceeds the capacity when it did not fit (MSG_TRUNC).
    sockaddr_in sa{};
    socklen_t sa_len = sizeof sa;
    const ssize_t n = ::recvfrom(sock, buf, static_cast<std::size_t>(len), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&sa), &sa_len);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 1 : -1;
    from.addr = sa.sin_addr.s_addr;
    from.port = sa.sin_port;
    len = static_cast<int>(n);
    return 0;
}

int tftp_upload::transfer(int& sock, std::FILE*& file) {
    sock = udp_open(0, TFTP_CLIENT_PORT);
    if (sock < 0) return UPLOAD_SOCKET_ERROR;
    const timeval slice{1, 0};
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) != 0) return UPLOAD_SOCKET_ERROR;

    const std::string_view name = tftp_remote_name(file_name_);

    // Everything that can go wrong with the file is found before the write
    // request leaves, so a bad file costs no traffic.
    struct stat st {};
    file = open_regular_file(file_name_, st, file_kind_, file_errno_);
    if (file == nullptr) return UPLOAD_FILE_ERROR;

    if (cancel_.load()) return UPLOAD_CANCELLED;
    udp_peer to{server_ip_, server_port_};
    if (send_wrq(sock, to, name, "octet") != 0) return UPLOAD_SOCKET_ERROR;

    // The server answers from a port of its own (its transfer identifier,
    // RFC 1350 section 4): accept the first answer from any port of its
    // address, and from then on only from that address and port.
    std::uint8_t buf[TFTP_RECEIVE_CAPACITY];
    to.port = 0;
    int len = static_cast<int>(sizeof buf);
    switch (receive(sock, to, buf, len)) {
        case 0: break;
        case -2: return UPLOAD_CANCELLED;
        default: return UPLOAD_SOCKET_ERROR;  // silence, too
    }
    if (classify_wrq_answer({buf, static_cast<std::size_t>(len)}) != tftp_answer::accept)
        return UPLOAD_PROTOCOL_ERROR;

    // The size serves the progress only; the end is found by reading.
    if (::fstat(::fileno(file), &st) != 0) return UPLOAD_FILE_ERROR;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t position = 0;
    std::size_t previous = TFTP_BLOCK_SIZE;
    // Block numbers roll over from 65535 to 0, as servers expect of files
    // longer than 65535 blocks.
    std::uint16_t block = 1;

    for (;;) {
        post(WM_UPLOAD_PROGRESS, percent_of(position, size));

        const bool at_end = std::feof(file) != 0;
        if (at_end && previous < TFTP_BLOCK_SIZE) return UPLOAD_OK;
        if (cancel_.load()) return UPLOAD_CANCELLED;
        std::size_t n = 0;
        if (!at_end) {
            n = std::fread(buf, 1, TFTP_BLOCK_SIZE, file);
            if (std::ferror(file) != 0) return UPLOAD_FILE_ERROR;
        }
        if (send_data(sock, to, buf, n, block) != 0) return UPLOAD_SOCKET_ERROR;
        position += n;
        previous = n;

        // Nothing is resent: an ACK of another block only uses up one of the
        // attempts, so a late duplicate cannot start the Sorcerer's Apprentice
        // exchange (RFC 1123, 4.2.3.1).
        for (int attempts = 0;;) {
            udp_peer from = to;
            len = static_cast<int>(sizeof buf);
            const int r = receive(sock, from, buf, len);
            if (r == -2) return UPLOAD_CANCELLED;
            if (r < 0) return UPLOAD_SOCKET_ERROR;
            if (r == 1) return UPLOAD_TIMEOUT;
            const auto answer = classify_data_answer({buf, static_cast<std::size_t>(len)}, block);
            if (answer == tftp_answer::accept) break;
            if (answer == tftp_answer::protocol_error) return UPLOAD_PROTOCOL_ERROR;
            if (++attempts >= TFTP_ACK_ATTEMPTS) return UPLOAD_PROTOCOL_ERROR;
        }
        acknowledged_.store(position);
        ++block;
    }
}
