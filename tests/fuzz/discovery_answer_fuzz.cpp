// Feeds arbitrary datagrams to the discovery answer decoder. The first eight
// bytes choose the sender and interface addresses, so the checks on the
// address blocks are reached as well as the attribute walk.
#include <cstring>

#include "net/proto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sender = 0x4D01A8C0, iface = 0x0A01A8C0;
    if (size >= 8) {
        std::memcpy(&sender, data, 4);
        std::memcpy(&iface, data + 4, 4);
        data += 8;
        size -= 8;
    }
    device_info d;
    if (decode_discovery_answer({data, size}, sender, iface, d)) {
        // Both texts must end inside their fields whatever was received.
        if (::strnlen(d.name, sizeof d.name) == sizeof d.name) __builtin_trap();
        if (::strnlen(d.type, sizeof d.type) == sizeof d.type) __builtin_trap();
        if (d.device_ip != sender || d.iface_ip != iface) __builtin_trap();
    }
    (void)is_setip_answer({data, size});
    return 0;
}
