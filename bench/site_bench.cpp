// The site memory's own cost at a large site: a scan of N devices made into
// records, the file read, the scan compared with the last one, the file
// written; each step timed, a median of 5 rounds. The file is written to a
// temporary folder and removed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/site_scan.h"

namespace {

// Builds the same record for the same i on every call. The index is spread over the last three MAC
// bytes, so addresses stay distinct up to 2^24 devices: i = 49999 is 0xC34F and gives 00, C3, 4F.
device make(std::uint32_t i) {
    device_info rec{};
    rec.mac[0] = 0x02;
    rec.mac[3] = static_cast<std::uint8_t>(i >> 16);
    rec.mac[4] = static_cast<std::uint8_t>(i >> 8);
    rec.mac[5] = static_cast<std::uint8_t>(i);
    // The offset fits in the low 16 bits while i is at most 65525; the default run ends at 49999 +
    // 10 = 50009.
    rec.device_ip = 0x0A540000u + i + 10;
    rec.iface_ip = 0x0A540000u + 10;
    std::snprintf(rec.name, sizeof rec.name, "Quorvatin unit %08u", i);
    std::snprintf(rec.type, sizeof rec.type, "QV-%u", 100 + i % 7);
    return device::from(rec);
}

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// Sorts its own copy, so the caller's rounds keep their order. The list must not be empty; with
// five values it returns index 2, the middle one.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint32_t n = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 50000;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pelodrix-site-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "sites.json").string();
    const std::vector<std::string> subnets{"10.84.0.0/16"};
    std::vector<device> heard;
    // Built once, outside the timed steps, so each round converts the same devices.
    for (std::uint32_t i = 0; i < n; ++i) heard.push_back(make(i));

    std::vector<double> records_ms, load_ms, diff_ms, save_ms, whole_ms;
    // Six passes leave five samples, because round 0 is skipped before the push_backs.
    for (int round = 0; round < 6; ++round) {
        auto t0 = clock_type::now();
        std::vector<site_record> now;
        now.reserve(heard.size());
        for (const device& d : heard) now.push_back(site_record_of(d, "lab0", 1800000000 + round));
        const double records = ms_since(t0);

        t0 = clock_type::now();
        // A new object each round, so what the last round remembered can arrive only through the
        // file.
        site_memory memory;
        std::string warning;
        memory.load(path, warning);
        const double load = ms_since(t0);
        if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());

        t0 = clock_type::now();
        // `now` is moved from here and not read again; the next round builds its own.
        site_update u = update_site(memory.devices(subnets[0]), std::move(now), true);
        const double diff = ms_since(t0);

        t0 = clock_type::now();
        // Handing the merged records back is timed as part of the write.
        memory.remember(subnets[0], std::move(u.remember));
        std::string error;
        if (!memory.save(path, error)) std::fprintf(stderr, "%s\n", error.c_str());
        const double save = ms_since(t0);
        // The first round finds no file: it writes the site the others read.
        if (round == 0) continue;
        records_ms.push_back(records);
        load_ms.push_back(load);
        diff_ms.push_back(diff);
        save_ms.push_back(save);
        // Summed per round, so the median of the whole need not equal the sum of the four medians.
        whole_ms.push_back(records + load + diff + save);
    }
    std::error_code ec;
    // The size has to be taken before the folder is removed below.
    const auto bytes = std::filesystem::file_size(path, ec);
    std::printf("site memory of %u devices, file %.1f MB; median of 5 rounds, ms\n", n,
                static_cast<double>(bytes) / 1e6);
    std::printf("%10s %10s %10s %10s %10s\n", "records", "read", "compare", "write", "whole");
    std::printf("%10.1f %10.1f %10.1f %10.1f %10.1f\n", median(records_ms), median(load_ms), median(diff_ms),
                median(save_ms), median(whole_ms));
    std::filesystem::remove_all(folder, ec);
    return 0;
}
