// Sorting the device table: time for one sort of N devices by each column
// through the column table (as the window's sort does), and for the name
// column the same natural order called directly on the names: the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/columns.h"
#include "net/device_text.h"

namespace {

device_info make(std::uint32_t i) {
    device_info d{};
    d.iface_ip = ipv4::from_octets(10, 71, static_cast<std::uint8_t>(1 + i % 4), 1).net();
    d.device_ip = ipv4::from_host(0x0A000000u | i).net();
    d.mac[0] = 0x02;
    d.mac[3] = static_cast<std::uint8_t>(i >> 16);
    d.mac[4] = static_cast<std::uint8_t>(i >> 8);
    d.mac[5] = static_cast<std::uint8_t>(i);
    const std::string name = "Pump station " + std::to_string(i) + " of the northern district";
    std::memcpy(d.name, name.data(), name.size());
    std::memcpy(d.type, "Quorvatin PLC-7", 15);
    return d;
}

// As the window holds them: read once from the record.
device make_device(std::uint32_t i) { return device::from(make(i)); }

template <typename Less>
double sort_ms(std::vector<const device*> rows, Less less) {
    const auto t0 = std::chrono::steady_clock::now();
    std::stable_sort(rows.begin(), rows.end(), less);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main() {
    std::printf("%8s %-18s %10s\n", "records", "column", "sort ms");
    for (const std::uint32_t n : {5000u, 50000u}) {
        std::vector<device> records;
        records.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) records.push_back(make_device(i));
        std::vector<const device*> rows;
        for (const auto& d : records) rows.push_back(&d);
        std::shuffle(rows.begin(), rows.end(), std::mt19937(7));
        for (const device_column& c : device_columns) {
            const double ms = sort_ms(rows, [&c](const device* a, const device* b) {
                return compare_devices(c, *a, *b) < 0;
            });
            std::printf("%8u %-18s %10.1f\n", n, std::string(c.heading).c_str(), ms);
        }
        const double floor = sort_ms(rows, [](const device* a, const device* b) {
            return natural_compare(trim_blanks(a->name), trim_blanks(b->name)) < 0;
        });
        std::printf("%8u %-18s %10.1f\n", n, "Name, in place", floor);
    }
}
