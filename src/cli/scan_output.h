// How pelodrix-cli scan writes devices on standard output: a table, one JSON
// array, JSON lines, or CSV; and the lines of scan --watch.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "net/ipv4.h"
#include "net/device.h"

enum class scan_format { table, json, ndjson, csv };

// Interface address (network order) to interface name.
using ifname_map = std::map<std::uint32_t, std::string>;

std::string ifname_of(const ifname_map& names, ipv4 iface);

// The keys of scan --json for one device, and "ifname" when `with_ifname`.
nlohmann::json device_json(const device& d, const ifname_map& names, bool with_ifname);
// One JSON value on one line, safe to print (see json_escape_steering).
std::string json_line(const nlohmann::json& value);

// The whole list; `wide` adds the interface name after the interface address.
void print_table(std::span<const device> devices, const ifname_map& names, bool wide);
void print_json(std::span<const device> devices);
void print_csv(std::span<const device> devices, const ifname_map& names, bool wide);

// One event line of scan --watch and scan --diff: in text, tab-separated
// fields that never hold a tab (terminal_text escapes it): time, event, MAC,
// IP, previous IP ("-" but for "moved"), interface address, interface name,
// then the other columns (name, type) in their order. In ndjson the device's
// object with "event", "time", "old_ip" when moved, and the keys of `extra`.
void print_event(scan_format format, const char* event, const device& d, const std::string& ifname,
                 const ipv4* old_ip, const nlohmann::json& extra = nullptr);
