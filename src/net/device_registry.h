// The devices found by a scan, in order of arrival, at most one per identity
// (device_key: the MAC, or for a device that answered without one its
// address). Whoever scans owns one: the window's locator, each command of
// pelodrix-cli, each test. It is read and changed on its owner's thread only.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <span>
#include <vector>

#include "net/device.h"
#include "net/proto.h"

class device_registry {
public:
    using const_iterator = std::vector<device>::const_iterator;

    // Keeps the device unless one with its key is held already: the first
    // answer of a device wins, whatever a later one says. False when it was
    // refused so, or when there was no memory for it.
    bool add(const device_info& record);
    bool add(device d);
    // Lets go of every device, and of the memory they took.
    void clear();

    // Arrival order.
    const_iterator begin() const { return devices_.begin(); }
    const_iterator end() const { return devices_.end(); }
    std::size_t size() const { return devices_.size(); }
    std::span<const device> all() const { return devices_; }
    bool empty() const { return devices_.empty(); }
    // The device held for `key`, or null; valid until the next add or clear.
    const device* find(const device_key& key) const;

private:
    std::vector<device> devices_;
    std::unordered_map<device_key, std::size_t> index_;  // key -> position in devices_
};
