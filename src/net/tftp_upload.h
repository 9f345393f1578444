// Sends a file to a device with a TFTP write transfer (RFC 1350, octet mode,
// 512-byte blocks in lock-step) in a worker thread of its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/notify_target.h"

enum upload_result : int {
    UPLOAD_OK = 0,
    UPLOAD_TIMEOUT = 1,
    UPLOAD_SOCKET_ERROR = 2,
    UPLOAD_PROTOCOL_ERROR = 3,
    UPLOAD_FILE_ERROR = 4,
};

// A line of text for the terminal that says what an outcome means.
const char* upload_result_text(int result);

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
    // too long for the write request, or no thread.
    int start(notify_target* notify_hwnd, std::uint32_t server_ip, std::uint16_t server_port, const char* file_name);

    // Ends a running transfer within about a second; its worker still posts
    // its final messages. Does nothing when no transfer runs.
    void cancel();

    // Waits until the worker of the last transfer has ended.
    void wait();

    int result() const;
};
