#include "net/reboot_command.h"

#include <algorithm>

#include "net/broadcast.h"
#include "net/device_text.h"
#include "net/proto.h"
#include "net/udp.h"
#include "platform/port_owner.h"
#include "platform/socket.h"

int reboot_command::fail(std::string what, int code) {
    reason_ = std::move(what);
    if (code != 0) reason_ += ": " + socket_error_text(code);
    if (code == SOCKET_ERR_ADDRESS_IN_USE) {
        const std::string owner = udp_port_owner(PROTO_PORT);
        reason_ += " (held by " + (owner.empty() ? std::string("another program") : owner) + ")";
    }
    return -1;
}

int reboot_command::send_by_mac(const std::uint8_t* mac) {
    reason_.clear();
    if (mac == nullptr) return fail("no MAC address given", 0);
    const unique_socket sock(udp_open(0, PROTO_PORT));
    if (!sock) return fail("cannot open UDP port " + std::to_string(PROTO_PORT), socket_error());
    if (udp_enable_broadcast(sock.get()) != 0) return fail("cannot enable broadcasting", socket_error());
    mac_bytes m{};
    std::copy_n(mac, m.size(), m.begin());
    const auto request = build_reboot_request(proto_addr::by_mac(m), 0);
    if (udp_broadcast_each_interface(sock.get(), PROTO_PORT, request.data(), static_cast<int>(request.size())) != 0)
        return fail("cannot broadcast on any local network", socket_error());
    return 0;
}

int reboot_command::send_by_ip(std::uint32_t local_ip, std::uint32_t device_ip) {
    reason_.clear();
    // Linux takes 0.0.0.0 as a destination to mean this host: the request
    // would come straight back and be reported as sent to a device.
    if (device_ip == 0) return fail("0.0.0.0 is no device's address", 0);
    const unique_socket sock(udp_open(local_ip, PROTO_PORT));
    if (!sock) return fail("cannot open UDP port " + std::to_string(PROTO_PORT), socket_error());
    const auto request = build_reboot_request(proto_addr::by_ip(device_ip), local_ip);
    const udp_peer to{device_ip, host_to_net16(PROTO_PORT)};
    if (udp_send(sock.get(), to, request.data(), static_cast<int>(request.size())) == 0) return 0;
    // Read before the address is worded, which may touch the error code.
    const int code = socket_error();
    return fail("cannot send to " + ipv4_text(device_ip), code);
}
