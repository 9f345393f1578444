// The devices an operation on many devices acts on, as read from a targets
// file or an IP plan, and what each one came to.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/device.h"
#include "net/ipv4.h"
#include "net/proto.h"

// One device: named by its MAC, or by its address when it has none.
struct op_target {
    mac_bytes mac{};  // all zero: none
    ipv4 ip;          // its last known address; zero: unknown
    bool has_mac() const { return mac != mac_bytes{}; }
    bool operator==(const op_target&) const = default;
    // A found device, where it answered.
    static op_target of(const device& d) { return {d.mac, d.ip}; }
};

// One row of an IP plan: the device (by MAC) and its new configuration.
struct plan_row {
    mac_bytes mac{};
    ipv4 new_ip, mask, gateway;
    bool dhcp = false;
    int line = 0;  // where it stood in the file, for messages
    bool operator==(const plan_row&) const = default;
};

// How one target ended, as the report states it.
enum class op_outcome { ok, failed, skipped, cancelled };
// "ok", "failed", "skipped" or "cancelled", as the report writes them.
const char* op_outcome_name(op_outcome o);

struct op_result {
    op_target target;
    op_outcome outcome = op_outcome::skipped;
    bool verified = false;
    std::string reason;  // empty when ok
    std::chrono::system_clock::time_point started, ended;
    std::uint64_t bytes = 0;
    int attempts = 0;
};
