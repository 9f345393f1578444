// What the lab tests of operations on many devices share: a scratch directory
// for targets, plans and reports, and the uploads a simulator took.
#pragma once

#include <stdlib.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lab_network.h"

namespace lab {

// A directory under /tmp, removed with the object.
struct scratch_dir {
    std::filesystem::path path;
    scratch_dir() {
        char pattern[] = "/tmp/pelodrix-lab-files-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string file(const std::string& name) const { return (path / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
        return file(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Discarded (is_discarded()) when it is missing or not JSON.
    nlohmann::json read_json(const std::string& name) const {
        return nlohmann::json::parse(read(name), nullptr, false);
    }
};

// The simulator's lines about transfers ({"event":"tftp",...}) with this
// outcome ("done", "failed", "aborted", "ignored" ...), by device MAC.
inline std::map<std::string, std::vector<nlohmann::json>> tftp_lines(process& sim, const std::string& outcome,
                                                                     int grace_ms = 300) {
    std::map<std::string, std::vector<nlohmann::json>> by_mac;
    for (const std::string& line : sim.lines_so_far(grace_ms)) {
        if (line.find("\"event\":\"tftp\"") == std::string::npos) continue;
        const nlohmann::json ev = nlohmann::json::parse(line, nullptr, false);
        if (ev.is_discarded() || ev.value("outcome", "") != outcome || !ev.contains("mac")) continue;
        by_mac[ev["mac"].get<std::string>()].push_back(ev);
    }
    return by_mac;
}

// Completed uploads per MAC, as the simulator numbers them (1 for a device's
// first), added to `counts`.
inline void count_uploads(process& sim, std::map<std::string, std::vector<int>>& counts) {
    for (const auto& [mac, done] : tftp_lines(sim, "done"))
        for (const nlohmann::json& ev : done) counts[mac].push_back(ev["count"].get<int>());
}

// Starts `argv` (pelodrix-cli and a campaign command) on `host` with
// `--format ndjson`, presses Ctrl-C `after_ms` after its first transfer began
// and waits for it to end. A delay counted from the start would, on a loaded
// machine, come before the program listens for Ctrl-C at all. `took` is how
// long it ran on after Ctrl-C; the result is its exit status.
inline int ctrl_c_once_running(network& net, const std::string& host, std::vector<std::string> argv, int after_ms,
                               std::string& err, std::chrono::milliseconds& took) {
    argv.insert(argv.begin() + 2, {"--format", "ndjson"});
    process& p = net.spawn(host, argv);
    const bool began = !p.wait_for("\"event\":\"running\"", 30000).empty();
    if (began) std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    const auto t0 = std::chrono::steady_clock::now();
    ::kill(p.pid, SIGINT);
    while (p.running() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    err = p.err_so_far();
    if (!began) err = "no transfer began within 30 s\n" + err;
    return p.stop();
}

}  // namespace lab
