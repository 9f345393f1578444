/*
 * Explains the scanner's failure texts by reading the system error number back out of the text
 * itself, so it depends on the "code: " wording. The per-interface list runs each failure through
 * the single-text explanation, which looks up the port's holder only when the address is in use.
 */
#include "net/scan_failure.h"

#include <cstdlib>

#include "net/device_scanner.h"
#include "net/device_text.h"
#include "net/proto.h"
#include "platform/port_owner.h"
#include "platform/socket.h"

namespace {

// The system error number at the end of a failure text ("..., code: 98"); 0
// when it names none.
int code_of(const std::string& text) {
    // The last "code: " counts and 6 is its length: "..., code: 98" gives 98, while letters after
    // it give 0.
    const auto at = text.rfind("code: ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 6);
}

}  // namespace

bool scan_failure_port_in_use(const std::string& text) { return code_of(text) == SOCKET_ERR_ADDRESS_IN_USE; }

std::string scan_failure_cause(const std::string& text) {
    const int code = code_of(text);
    if (code <= 0) return text;
    std::string cause = text + " (" + socket_error_text(code) + ")";
    if (code == SOCKET_ERR_ADDRESS_IN_USE) {
        const std::string owner = udp_port_owner(PROTO_PORT);
        cause += ": UDP port " + std::to_string(PROTO_PORT) + " is held by " +
                 (owner.empty() ? std::string("another program") : owner);
    }
    return cause;
}

std::string scan_failure_causes(const device_scanner& scanner) {
    std::string out;
    for (const auto& f : scanner.failures()) {
        if (!out.empty()) out += "; ";
        out += ipv4_text(f.iface_ip) + ": " + scan_failure_cause(f.text);
    }
    return out.empty() ? scanner.last_error() : out;
}
