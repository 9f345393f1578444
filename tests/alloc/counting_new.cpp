// A replacement for the global operator new that counts, per thread. It lives
// in a file of its own so that no call site sees it inlined next to the
// standard delete.
#include "counting_new.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long* counter = nullptr;

void* allocate(std::size_t size) noexcept {
    if (counter != nullptr) ++*counter;
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void counting_new::count_into(long* c) { counter = c; }

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
