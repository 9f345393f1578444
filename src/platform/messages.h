// Private window message numbers shared by the workers and the window.
// The numbers are the ones the workers post; the window and every other
// notification target dispatch on them.
#pragma once

#include <cstdint>

inline constexpr unsigned WM_USER = 0x0400;
inline constexpr unsigned WM_COPYDATA = 0x004A;
inline constexpr unsigned WM_TIMER = 0x0113;

inline constexpr unsigned WM_SCAN_START = WM_USER + 123;       // 1147
inline constexpr unsigned WM_SCAN_PROGRESS = WM_USER + 124;    // 1148
inline constexpr unsigned WM_SCAN_DONE = WM_USER + 125;        // 1149
inline constexpr unsigned WM_DEVICE_FOUND = WM_USER + 126;     // 1150, the tag of device records
inline constexpr unsigned WM_SETIP_START = WM_USER + 134;      // 1158
inline constexpr unsigned WM_SETIP_PROGRESS = WM_USER + 135;   // 1159
inline constexpr unsigned WM_SETIP_DONE = WM_USER + 136;       // 1160
inline constexpr unsigned WM_UPLOAD_START = WM_USER + 145;     // 1169
inline constexpr unsigned WM_UPLOAD_PROGRESS = WM_USER + 146;  // 1170
inline constexpr unsigned WM_UPLOAD_DONE = WM_USER + 147;      // 1171
inline constexpr unsigned WM_REFRESH_DEVICES = WM_USER + 210;  // 1234

inline constexpr unsigned IDT_RESCAN = 4661;

static_assert(WM_SCAN_START == 1147 && WM_DEVICE_FOUND == 1150 && WM_REFRESH_DEVICES == 1234);
static_assert(WM_SETIP_START == 1158 && WM_UPLOAD_DONE == 1171);
