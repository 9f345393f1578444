// The tests shared with Linux include this POSIX header; Windows has its
// declarations in Windows Sockets 2. NOUSER leaves winuser.h out: its WM_
// constants are macros, which would clash with platform/messages.h.
#pragma once

#define NOUSER
#include <winsock2.h>
#include <ws2tcpip.h>
