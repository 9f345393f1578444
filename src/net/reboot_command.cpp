#include "net/reboot_command.h"

#include <algorithm>

#include "net/broadcast.h"
#include "net/proto.h"
#include "net/udp.h"
#include "platform/socket.h"

int reboot_command::send_by_mac(const std::uint8_t* mac) {
    if (mac == nullptr) return -1;
    const int sock = udp_open(0, PROTO_PORT);
    if (sock < 0) return -1;
    if (udp_enable_broadcast(sock) != 0) {
        udp_close(sock);
        return -1;
    }
    mac_bytes m{};
    std::copy_n(mac, m.size(), m.begin());
    const auto request = build_reboot_request(proto_addr::by_mac(m), 0);
    const int sent = udp_broadcast_each_interface(sock, PROTO_PORT, request.data(), static_cast<int>(request.size()));
    udp_close(sock);
    return sent == 0 ? 0 : -1;
}

int reboot_command::send_by_ip(std::uint32_t local_ip, std::uint32_t device_ip) {
    // Linux takes 0.0.0.0 as a destination to mean this host: the request
    // would come straight back and be reported as sent to a device.
    if (device_ip == 0) return -1;
    const int sock = udp_open(local_ip, PROTO_PORT);
    if (sock < 0) return -1;
    const auto request = build_reboot_request(proto_addr::by_ip(device_ip), local_ip);
    const int sent = udp_send(sock, udp_peer{device_ip, host_to_net16(PROTO_PORT)}, request.data(),
                              static_cast<int>(request.size()));
    udp_close(sock);
    return sent == 0 ? 0 : -1;
}
