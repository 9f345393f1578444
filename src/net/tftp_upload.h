// Sends a file to a device with a TFTP write transfer (RFC 1350, octet mode,
// 512-byte blocks in lock-step) in a worker thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "net/udp.h"
#include "platform/notify_target.h"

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

// Why a file could not be sent, from what it is (the S_IFMT bits of its mode,
// 0 when unknown) and the errno of a failed call (0 for none): "it is a FIFO
// (named pipe), not a regular file", "Permission denied"; empty when neither
// says anything.
std::string upload_file_problem(unsigned kind, int error);

inline constexpr std::uint16_t TFTP_CLIENT_PORT = 54321;
inline constexpr std::uint16_t TFTP_DEFAULT_PORT = 69;
inline constexpr int TFTP_BLOCK_SIZE = 512;
inline constexpr int TFTP_ANSWER_TIMEOUT = 10;
inline constexpr int TFTP_ACK_ATTEMPTS = 10;

class tftp_upload {
public:
    tftp_upload() = default;
    ~tftp_upload();  // cancels a running transfer and waits for its worker
    tftp_upload(const tftp_upload&) = delete;
    tftp_upload& operator=(const tftp_upload&) = delete;

    // Server address and port in network order. 0 when the worker runs
    // (WM_UPLOAD_START ... WM_UPLOAD_DONE follow when a target is given), -1
    // when nothing was started: no name, the address 255.255.255.255, a name
    // too long for the write request, a transfer still running, or no thread.
    int start(notify_target* notify_hwnd, std::uint32_t server_ip, std::uint16_t server_port, const char* file_name);

    // Ends a running transfer within about a second; its worker still posts
    // its final messages. Does nothing when no transfer runs.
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

private:
    int upload_thread();
    int transfer(int& sock, std::FILE*& file);
    // Waits for one answer from `peer` in slices of a second, so that cancel()
    // is seen promptly; 0, 1 (time up), -1 (failure) or -2 (cancelled).
    int receive(int sock, udp_peer& peer, std::uint8_t* buf, int& len);
    // One receive of at most a second: 0 (a datagram from anyone, `len` its
    // full length), 1 (none), -1.
    static int receive_slice(int sock, udp_peer& from, std::uint8_t* buf, int& len);
    void post(unsigned message, std::intptr_t lparam);

    notify_target* notify_hwnd_ = nullptr;
    std::uint32_t server_ip_ = 0;
    std::uint16_t server_port_ = 0;
    std::string file_name_;
    std::atomic<int> result_{UPLOAD_OK};
    std::atomic<std::uint64_t> acknowledged_{0};
    std::atomic<bool> cancel_{false};
    std::atomic<unsigned> file_kind_{0};
    std::atomic<int> file_errno_{0};
    // Cleared by the worker once its socket and file are closed, right
    // before its last message; start() refuses while it is set.
    std::atomic<bool> busy_{false};
    std::thread worker_;
};
