/*
 * Checks the target of a set-IP command, packs the new settings and hands both to the worker,
 * whose start result goes straight back to the caller. Both public senders end in the one private
 * send and differ in the route and in whether a MAC goes along. A refused target returns before
 * the worker is touched.
 */
#include "net/setip_request.h"

#include <algorithm>

#include "net/events.h"
#include "net/proto.h"

const char* setip_outcome_text(setip_outcome outcome) {
    switch (outcome) {
        case setip_outcome::ok: return "The device confirmed the new settings.";
        case setip_outcome::timeout: return "No answer from the device within 10 seconds.";
        case setip_outcome::recv_error: return "Receiving the answer failed.";
        case setip_outcome::cancelled: return "The wait for the answer was cancelled.";
    }
    return "Unknown outcome.";
}

worker_result setip_request::send_by_mac(event_queue* events, const std::uint8_t* mac, std::uint32_t new_ip,
                                         std::uint32_t subnet, std::uint32_t gateway, int use_dhcp) {
    if (mac == nullptr) return worker_result::failed("no MAC address given");
    // Copies m.size() bytes, so `mac` must point to at least that many; the length cannot be
    // checked here.
    mac_bytes m{};
    std::copy_n(mac, m.size(), m.begin());
    return send(events, request_route::by_mac(), m, {new_ip, subnet, gateway, use_dhcp});
}

worker_result setip_request::send_by_ip(event_queue* events, std::uint32_t local_ip, std::uint32_t device_ip,
                                        std::uint32_t new_ip, std::uint32_t subnet, std::uint32_t gateway,
                                        int use_dhcp) {
    // Linux takes 0.0.0.0 as a destination to mean this host: the request
    // would come straight back, unanswered, instead of failing.
    if (device_ip == 0) return worker_result::failed("0.0.0.0 is no device's address");
    // The route takes the device's address first, the reverse of this method's parameters; both
    // are plain integers, so a swap would still compile.
    return send(events, request_route::to(device_ip, local_ip), {}, {new_ip, subnet, gateway, use_dhcp});
}

worker_result setip_request::send(event_queue* events, const request_route& route, const mac_bytes& mac,
                                  const setip_settings& settings) {
    // Nothing but the command block of the answer is examined: the set-IP
    // answer checks.
    return worker_.start(events,
                         command_request(CMD_SET_IP, route, mac, setip_payload(settings),
                                         request_events::as<ev::setip_started, ev::setip_progress, ev::setip_done>()));
}
