#include "net/device_list.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "net/device_view.h"

namespace {

// A site of 50,000 devices holds 26 MB of records; what the registry adds per
// record is kept to about 26 bytes. Nodes come from blocks instead of one
// allocation each, and the duplicate check is a flat table of node numbers
// (open addressing, linear probing) instead of a hash set with a heap node per
// MAC, so that an answer is checked in constant time without a walk of the list.
constexpr std::size_t block_nodes = 1024;

struct node_block {
    node_block* prev;
    devlist_node nodes[block_nodes];
};

std::atomic<int> initialised{0};
std::mutex lock;
devlist_node* head = nullptr;
devlist_node* tail = nullptr;

node_block* last_block = nullptr;  // the block that the next node comes from
std::size_t node_count = 0;        // nodes handed out since the last clear
devlist_node** block_index = nullptr;  // block k's first node, for node numbers
std::size_t block_index_size = 0;

std::uint32_t* slots = nullptr;  // 0: free; otherwise 1 + node number
std::size_t slot_count = 0;      // a power of two, or 0
int slot_bits = 0;               // slot_count == 1 << slot_bits

// A record's identity (device_key): its MAC, or its address for a device
// that answered without one.
std::uint64_t record_key(const device_info* d) { return device_key(*d).value(); }

std::size_t slot_of(std::uint64_t key) {
    // Fibonacci hashing (the product's top bits): sequential MACs from one
    // vendor block spread evenly.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits));
}

devlist_node* node_number(std::size_t n) { return block_index[n / block_nodes] + n % block_nodes; }

// The slot that holds `key`, or the free slot where it belongs.
std::size_t find_slot(std::uint64_t key) {
    std::size_t i = slot_of(key);
    while (slots[i] != 0 && record_key(node_number(slots[i] - 1)->record) != key) i = (i + 1) & (slot_count - 1);
    return i;
}

// Keeps the table at most half full, so that probes stay short.
bool make_room_for(std::size_t entries) {
    if (entries * 2 <= slot_count) return true;
    const std::size_t old_count = slot_count;
    std::uint32_t* old = slots;
    const std::size_t wanted = old_count == 0 ? 1024 : old_count * 2;
    if (wanted > (std::size_t{1} << 31)) return false;
    auto* fresh = static_cast<std::uint32_t*>(std::calloc(wanted, sizeof(std::uint32_t)));
    if (fresh == nullptr) return false;
    slots = fresh;
    slot_count = wanted;
    slot_bits = std::countr_zero(wanted);
    for (std::size_t i = 0; i < old_count; ++i)
        if (old[i] != 0) slots[find_slot(record_key(node_number(old[i] - 1)->record))] = old[i];
    std::free(old);
    return true;
}

// A zero-filled node from the current block, or from a new one.
devlist_node* new_node() {
    const std::size_t in_block = node_count % block_nodes;
    if (in_block == 0) {
        const std::size_t k = node_count / block_nodes;
        if (k == block_index_size) {
            const std::size_t grown = block_index_size == 0 ? 16 : block_index_size * 2;
            auto* index = static_cast<devlist_node**>(std::realloc(block_index, grown * sizeof(devlist_node*)));
            if (index == nullptr) return nullptr;
            block_index = index;
            block_index_size = grown;
        }
        auto* block = static_cast<node_block*>(std::calloc(1, sizeof(node_block)));
        if (block == nullptr) return nullptr;
        block->prev = last_block;
        last_block = block;
        block_index[k] = block->nodes;
    }
    ++node_count;
    return &last_block->nodes[in_block];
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
    while (last_block != nullptr) {
        node_block* prev = last_block->prev;
        std::free(last_block);
        last_block = prev;
    }
    node_count = 0;
    // The table and the block index go too: a large scan's memory is not kept
    // for the small one that may follow.
    std::free(slots);
    slots = nullptr;
    slot_count = 0;
    slot_bits = 0;
    std::free(block_index);
    block_index = nullptr;
    block_index_size = 0;
}

int devlist_add(device_info* record) {
    if (!is_initialised()) return -1;
    std::lock_guard guard(lock);
    if (record == nullptr) return -1;
    const std::uint64_t key = record_key(record);
    if (slot_count != 0 && slots[find_slot(key)] != 0) return -1;
    if (node_count >= UINT32_MAX - 1 || !make_room_for(node_count + 1)) return -1;
    devlist_node* node = new_node();
    if (node == nullptr) return -1;
    node->record = record;
    slots[find_slot(key)] = static_cast<std::uint32_t>(node_count);  // 1 + its number
    if (tail == nullptr)
        head = node;
    else
        tail->next = node;
    tail = node;
    return 0;
}

devlist_node* devlist_first() { return head; }
