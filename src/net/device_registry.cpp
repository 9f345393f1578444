#include "net/device_registry.h"

#include <new>
#include <utility>

bool device_registry::add(const device_info& record) {
    // A repeated answer is refused before its texts are copied.
    if (index_.contains(device_key(record))) return false;
    return add(device::from(record));
}

bool device_registry::add(device d) {
    const device_key key = d.key();
    try {
        const auto [it, added] = index_.try_emplace(key, devices_.size());
        if (!added) return false;
        try {
            devices_.push_back(std::move(d));
        } catch (const std::bad_alloc&) {
            index_.erase(it);
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void device_registry::clear() {
    // A large scan's memory is not kept for the small one that may follow.
    devices_ = std::vector<device>();
    index_ = std::unordered_map<device_key, std::size_t>();
}

const device* device_registry::find(const device_key& key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &devices_[it->second];
}
