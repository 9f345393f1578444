/*
 * Turns the addresses typed on the command line into the one device a command acts on. The
 * validators run while the parser reads the options and return an empty string for a good entry,
 * or the reason that ends the parse. The option texts they passed are stored as typed, and
 * target() parses them again once parsing is done. That second parse ignores its result, so it
 * relies on the validators attached in add_to().
 */
#include "cli/device_target.h"


#include "cli/terminal.h"
#include "net/device_text.h"
#include "net/mac_text.h"
#include "ops/setip_check.h"
#include "platform/socket.h"

namespace {

std::string echoed(const std::string& entry) { return "'" + shorten_entry(entry) + "'"; }

std::string ipv4_problem(const std::string& entry) {
    std::uint32_t a = 0;
    if (ipv4_parse(entry, a)) return {};
    return echoed(entry) + " is not a dotted IPv4 address such as 192.168.1.20";
}

}  // namespace

CLI::Validator mac_address_check() {
    return CLI::Validator(
        [](std::string& entry) -> std::string {
            // A null message means that the entry parsed. The parsed bytes are dropped here, and
            // target() parses the text again.
            mac_bytes mac{};
            const char* message = mac_parse_message(mac_parse(entry, mac));
            return message == nullptr ? std::string() : std::string(message) + " " + echoed(entry);
        },
        "", "MAC");
}

CLI::Validator ipv4_address_check() { return CLI::Validator(ipv4_problem, "", "IPv4"); }

CLI::Validator device_address_check() {
    return CLI::Validator(
        [](std::string& entry) -> std::string {
            std::string problem = ipv4_problem(entry);
            if (!problem.empty()) return problem;
            // The text has passed ipv4_problem, as checked_ipv4 requires.
            const std::uint32_t a = checked_ipv4(entry);
            if (a == 0 || a == IPV4_BROADCAST) return echoed(entry) + " names no single device";
            return {};
        },
        "", "device address");
}

CLI::Validator subnet_mask_check() {
    return CLI::Validator(
        [](std::string& entry) -> std::string {
            std::string problem = ipv4_problem(entry);
            if (!problem.empty()) return problem;
            if (!is_subnet_mask(checked_ipv4(entry)))
                return echoed(entry) + " is not a subnet mask: its one bits must come first";
            return {};
        },
        "", "subnet mask");
}

// Precondition: the text passed one of the IPv4 validators. A failed parse is not reported to the
// caller.
std::uint32_t checked_ipv4(const std::string& text) {
    std::uint32_t a = 0;
    ipv4_parse(text, a);
    return a;
}

std::string device_target::text() const { return by_ip ? ipv4_text(ip) : mac_format(mac); }

void device_target_options::add_to(CLI::App* cmd) {
    mac_ = cmd->add_option("--mac", mac_text_,
                           "The device's MAC address: 00:1A:2B:3C:4D:5E, 00-1A-2B-3C-4D-5E or 001A2B3C4D5E "
                           "(broadcast)")
               ->type_name("MAC")
               ->check(mac_address_check());
    ip_ = cmd->add_option("--ip", ip_text_, "The device's IPv4 address (sent to it alone, can cross routers)")
              ->type_name("ADDRESS")
              ->check(device_address_check());
    // Giving both is a usage error, so the order of the tests in target() decides nothing.
    mac_->excludes(ip_);
}

// add_to() must have run first, since it sets the option pointers read here.
device_target device_target_options::target() const {
    device_target t;
    if (ip_->count() > 0) {
        t.by_ip = true;
        t.ip = checked_ipv4(ip_text_);
    } else if (mac_->count() > 0) {
        mac_parse(mac_text_, t.mac);
    } else {
        // Neither option is marked as required, because a command may take its devices another
        // way, as reboot does with --targets. Thrown from a command's callback, this reaches main
        // as a parse error and exits with 2.
        throw CLI::RequiredError("--mac or --ip");
    }
    return t;
}
