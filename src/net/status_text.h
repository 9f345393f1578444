// The status texts of the operations, shared by the window and the terminal.
#pragma once

inline constexpr const char* STATUS_SCANNING = "Scanning ...";
inline constexpr const char* STATUS_SCAN_FINISHED = "Scan finished.";
inline constexpr const char* STATUS_SCAN_ERROR = "Scan error.";
inline constexpr const char* STATUS_SCAN_START_ERROR = "Error starting device scan.";

// Printf formats: %s is the target, a MAC text or a dotted address.
inline constexpr const char* STATUS_REBOOT_SENT = "Reboot packet sent to: %s";
inline constexpr const char* STATUS_REBOOT_ERROR = "Error sending reboot packet to: %s";

inline constexpr const char* STATUS_SETIP_SEND_ERROR = "Error sending set IP address packet to %s";
inline constexpr const char* STATUS_SETIP_WAITING = "Set IP address command sent, waiting for response ...";
inline constexpr const char* STATUS_SETIP_OK = "Set IP address command sent OK. Waiting 2 seconds ...";
inline constexpr const char* STATUS_SETIP_ERROR = "Error sending Set IP address command.";

inline constexpr const char* STATUS_UPLOADING = "Uploading firmware ...";
inline constexpr const char* STATUS_UPLOAD_OK = "Firmware upload finished OK.";
inline constexpr const char* STATUS_UPLOAD_ERROR = "Firmware upload error.";
inline constexpr const char* STATUS_UPLOAD_START_ERROR = "Error starting TFTP upload to %s";

// A firmware file of 0 bytes is refused before anything is sent: a device
// would take the empty transfer as a complete image.
inline constexpr const char* UPLOAD_EMPTY_FILE_TEXT = "The firmware file is empty (0 bytes): nothing is sent to the device.";
