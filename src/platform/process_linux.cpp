#include "platform/process.h"

#include <cstdio>

bool command_output(const char* command, std::string& out) {
    out.clear();
    std::FILE* f = ::popen(command, "r");
    if (f == nullptr) return false;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    return ::pclose(f) == 0;
}
