#include "net/device_list.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "net/device_view.h"

namespace {

// A site of 50,000 devices holds 26 MB of records; what the registry adds per
// record is kept to about 26 bytes. Nodes live in a deque, which hands them
// out in blocks and never moves one, and the duplicate check is a flat table
// of node numbers (open addressing, linear probing) instead of a hash set
// with a heap node per MAC, so that an answer is checked in constant time
// without a walk of the list.
std::atomic<int> initialised{0};
std::mutex lock;
devlist_node* head = nullptr;
devlist_node* tail = nullptr;

std::deque<devlist_node> nodes;    // node number n is nodes[n]
std::vector<std::uint32_t> slots;  // 0: free; otherwise 1 + node number; a power of two long, or empty
int slot_bits = 0;                 // slots.size() == 1 << slot_bits

// A record's identity (device_key): its MAC, or its address for a device
// that answered without one.
std::uint64_t record_key(const device_info* d) { return device_key(*d).value(); }

std::size_t slot_of(std::uint64_t key) {
    // Fibonacci hashing (the product's top bits): sequential MACs from one
    // vendor block spread evenly.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits));
}

// The slot that holds `key`, or the free slot where it belongs.
std::size_t find_slot(std::uint64_t key) {
    std::size_t i = slot_of(key);
    while (slots[i] != 0 && record_key(nodes[slots[i] - 1].record) != key) i = (i + 1) & (slots.size() - 1);
    return i;
}

// Keeps the table at most half full, so that probes stay short. Throws
// std::bad_alloc when there is no memory for a larger one.
bool make_room_for(std::size_t entries) {
    if (entries * 2 <= slots.size()) return true;
    const std::size_t wanted = slots.empty() ? 1024 : slots.size() * 2;
    if (wanted > (std::size_t{1} << 31)) return false;
    std::vector<std::uint32_t> old(wanted);
    old.swap(slots);
    slot_bits = std::countr_zero(wanted);
    for (const std::uint32_t n : old)
        if (n != 0) slots[find_slot(record_key(nodes[n - 1].record))] = n;
    return true;
}

bool is_initialised() {
    int expected = 1;
    return initialised.compare_exchange_strong(expected, 1);
}

}  // namespace

int devlist_init() {
    int expected = 0;
    if (!initialised.compare_exchange_strong(expected, 1)) return -1;
    std::lock_guard guard(lock);
    head = tail = nullptr;
    return 0;
}

void devlist_clear() {
    if (!is_initialised()) return;
    std::lock_guard guard(lock);
    for (devlist_node* n = head; n != nullptr; n = n->next) std::free(n->record);
    head = tail = nullptr;
    // The nodes and the table go whole: a large scan's memory is not kept
    // for the small one that may follow.
    nodes = std::deque<devlist_node>();
    slots = std::vector<std::uint32_t>();
    slot_bits = 0;
}

int devlist_add(device_info* record) {
    if (!is_initialised()) return -1;
    std::lock_guard guard(lock);
    if (record == nullptr) return -1;
    const std::uint64_t key = record_key(record);
    if (!slots.empty() && slots[find_slot(key)] != 0) return -1;
    try {
        if (nodes.size() >= UINT32_MAX - 1 || !make_room_for(nodes.size() + 1)) return -1;
        nodes.push_back(devlist_node{nullptr, record});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    devlist_node* node = &nodes.back();
    slots[find_slot(key)] = static_cast<std::uint32_t>(nodes.size());  // 1 + its number
    if (tail == nullptr)
        head = node;
    else
        tail->next = node;
    tail = node;
    return 0;
}

int devlist_add_copy(const device_info& record) {
    auto* copy = static_cast<device_info*>(std::calloc(1, sizeof(device_info)));
    if (copy == nullptr) return -1;
    std::memcpy(copy, &record, sizeof(device_info));
    if (devlist_add(copy) == 0) return 0;
    std::free(copy);
    return -1;
}

devlist_node* devlist_first() { return head; }
