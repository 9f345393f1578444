// What the device commands of pelodrix-cli share: naming the device by
// --mac or --ip, and reading addresses from the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "net/proto.h"

// Validators; each rejects with a one-line reason that echoes the entry.
CLI::Validator mac_address_check();     // mac_parse, with its two texts
CLI::Validator ipv4_address_check();    // four decimal parts, nothing else
CLI::Validator device_address_check();  // as above, but one device: not 0.0.0.0 or 255.255.255.255
CLI::Validator subnet_mask_check();     // as above, with its one bits first

// The address of a checked entry, network order.
std::uint32_t checked_ipv4(const std::string& text);

struct device_target {
    bool by_ip = false;
    mac_bytes mac{};
    std::uint32_t ip = 0;  // network order

    // How the status texts name the device: its MAC text or dotted address.
    std::string text() const;
};

// Adds --mac and --ip (one excludes the other) to `cmd`.
class device_target_options {
public:
    void add_to(CLI::App* cmd);
    // After parsing: the device named; throws CLI::RequiredError when neither
    // option was given.
    device_target target() const;

private:
    std::string mac_text_, ip_text_;
    CLI::Option* mac_ = nullptr;
    CLI::Option* ip_ = nullptr;
};
