#include "net/device_list.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

namespace {

std::atomic<int> initialised{0};
std::mutex lock;
devlist_node* head = nullptr;
devlist_node* tail = nullptr;
// Index of the MACs in the list, so that the duplicate check does not walk
// thousands of nodes for every answer of a large site.
std::unordered_set<std::uint64_t>* macs = nullptr;

std::uint64_t mac_key(const std::uint8_t* mac) {
    std::uint64_t k = 0;
    for (int i = 0; i < 6; ++i) k = k << 8 | mac[i];
    return k;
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
    if (macs == nullptr) macs = new (std::nothrow) std::unordered_set<std::uint64_t>;
    return 0;
}

void devlist_clear() {
    if (!is_initialised()) return;
    std::lock_guard guard(lock);
    for (devlist_node* n = head; n != nullptr;) {
        devlist_node* next = n->next;
        std::free(n->record);
        std::free(n);
        n = next;
    }
    head = tail = nullptr;
    if (macs != nullptr) macs->clear();
}

int devlist_add(device_info* record) {
    if (!is_initialised()) return -1;
    std::lock_guard guard(lock);
    if (record == nullptr || macs == nullptr) return -1;
    const std::uint64_t key = mac_key(record->mac);
    if (macs->contains(key)) return -1;
    auto* node = static_cast<devlist_node*>(std::calloc(1, sizeof(devlist_node)));
    if (node == nullptr) return -1;
    try {
        macs->insert(key);
    } catch (const std::bad_alloc&) {
        std::free(node);
        return -1;
    }
    node->record = record;
    if (tail == nullptr)
        head = node;
    else
        tail->next = node;
    tail = node;
    return 0;
}

devlist_node* devlist_first() { return head; }
