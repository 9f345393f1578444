// The tests shared with Linux include this POSIX header; Windows has its
// declarations in Windows Sockets 2. NOUSER leaves winuser.h out: the tests
// need none of it, and its many macros clash with ordinary names.
#pragma once

#define NOUSER
#include <winsock2.h>
#include <ws2tcpip.h>
