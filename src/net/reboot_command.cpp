#include "net/reboot_command.h"

#include <algorithm>

#include "net/proto.h"
#include "net/request_worker.h"
#include "platform/socket.h"

worker_result reboot_command::send_by_mac(const std::uint8_t* mac) {
    if (mac == nullptr) return worker_result::failed("no MAC address given");
    mac_bytes m{};
    std::copy_n(mac, m.size(), m.begin());
    const auto request = build_reboot_request(proto_addr::by_mac(m), 0);
    unique_socket sock;
    return send_request(sock, request_route::by_mac(), request);
}

worker_result reboot_command::send_by_ip(std::uint32_t local_ip, std::uint32_t device_ip) {
    // Linux takes 0.0.0.0 as a destination to mean this host: the request
    // would come straight back and be reported as sent to a device.
    if (device_ip == 0) return worker_result::failed("0.0.0.0 is no device's address");
    const auto request = build_reboot_request(proto_addr::by_ip(device_ip), local_ip);
    unique_socket sock;
    return send_request(sock, request_route::to(device_ip, local_ip), request);
}
