// Time per add to the device registry: N distinct records, then 10 x N
// duplicates, for a few registry sizes. With the index by key the cost per
// add stays flat as N grows.
#include <chrono>
#include <cstdio>
#include <vector>

#include "net/device_registry.h"

namespace {

device_info make(std::uint32_t i) {
    device_info d{};
    d.mac[0] = 0x02;
    d.mac[3] = static_cast<std::uint8_t>(i >> 16);
    d.mac[4] = static_cast<std::uint8_t>(i >> 8);
    d.mac[5] = static_cast<std::uint8_t>(i);
    return d;
}

double ns_per(std::chrono::steady_clock::duration d, std::size_t n) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) /
           static_cast<double>(n);
}

}  // namespace

int main() {
    device_registry registry;
    std::printf("%10s %14s %16s %18s\n", "distinct", "add ns/record", "duplicates", "duplicate ns/add");
    for (std::uint32_t n : {1000u, 10000u, 50000u}) {
        registry.clear();
        std::vector<device_info> fresh(n), dups(10 * static_cast<std::size_t>(n));
        for (std::uint32_t i = 0; i < n; ++i) fresh[i] = make(i);
        for (std::size_t i = 0; i < dups.size(); ++i) dups[i] = make(static_cast<std::uint32_t>(i % n));

        auto t0 = std::chrono::steady_clock::now();
        for (const auto& d : fresh) registry.add(d);
        auto t1 = std::chrono::steady_clock::now();
        std::size_t refused = 0;
        for (const auto& d : dups)
            if (!registry.add(d)) ++refused;
        auto t2 = std::chrono::steady_clock::now();
        if (refused != dups.size()) std::fprintf(stderr, "unexpected: a duplicate was stored\n");
        std::printf("%10u %14.1f %16zu %18.1f\n", n, ns_per(t1 - t0, n), dups.size(), ns_per(t2 - t1, dups.size()));
    }
    return 0;
}
