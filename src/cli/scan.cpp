// pelodrix-cli scan: one scan with the window's scanner and registry.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/terminal.h"
#include "net/device_list.h"
#include "net/device_scanner.h"
#include "net/device_text.h"
#include "net/status_text.h"
#include "platform/notify_decoder.h"
#include "platform/notify_queue.h"

namespace {

struct scan_options {
    int seconds = 10;
    bool json = false;
};

// Runs the scan to its end; returns the status text.
const char* run_scan(int seconds) {
    devlist_init();
    devlist_clear();
    notify_queue queue;
    device_scanner scanner;
    int pending = scanner.start(&queue, seconds);
    if (pending <= 0) return STATUS_SCAN_START_ERROR;

    // What the loop needs of the scanner's reports.
    struct scan_watch final : notify_handler {
        int pending;
        int shown = 0;
        const char* status = STATUS_SCAN_FINISHED;
        explicit scan_watch(int threads) : pending(threads) {}
        void scan_progress(int percent) override {
            const int p = std::min(percent, 100);
            if (p > shown) draw_progress("Scanning", shown = p);
        }
        bool device_found(const device_info& d) override {
            auto* copy = static_cast<device_info*>(std::calloc(1, sizeof(device_info)));
            if (copy == nullptr) return true;
            std::memcpy(copy, &d, sizeof(device_info));
            if (devlist_add(copy) != 0) std::free(copy);
            return true;
        }
        void scan_done(std::uint32_t, bool error) override {
            // As in the window, the thread that ends last decides the text.
            if (--pending == 0) status = error ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED;
        }
    } watch(pending);
    draw_progress("Scanning", 0);
    while (watch.pending > 0) {
        auto n = queue.next(std::chrono::milliseconds(500));
        if (n) decode_notification(n->message, n->wparam, n->lparam, n->slot.get(), watch);
    }
    end_progress();
    scanner.stop();
    return watch.status;
}

void print_table() {
    const auto& headings = device_headings;
    std::vector<std::array<std::string, 5>> rows;
    for (devlist_node* n = devlist_first(); n != nullptr; n = n->next) {
        auto cells = device_cells(*n->record);
        for (auto& c : cells) c = escape_for_terminal(c);
        rows.push_back(std::move(cells));
    }
    std::size_t width[5];
    for (int c = 0; c < 5; ++c) {
        width[c] = std::strlen(headings[c]);
        for (const auto& r : rows) width[c] = std::max(width[c], r[static_cast<std::size_t>(c)].size());
    }
    auto line = [&](auto cell) {
        std::string out;
        for (int c = 0; c < 5; ++c) {
            std::string text = cell(c);
            if (c < 4) text.resize(width[c] + 2, ' ');
            out += text;
        }
        std::puts(out.c_str());
    };
    line([&](int c) { return std::string(headings[c]); });
    for (const auto& r : rows) line([&](int c) { return r[static_cast<std::size_t>(c)]; });
}

void print_json() {
    nlohmann::json list = nlohmann::json::array();
    for (devlist_node* n = devlist_first(); n != nullptr; n = n->next) {
        const auto cells = device_cells(*n->record);
        list.push_back({{"name", cells[0]}, {"type", cells[1]}, {"interface", cells[2]}, {"mac", cells[3]},
                        {"ip", cells[4]}});
    }
    // Names are bytes from the network: what is not UTF-8 becomes U+FFFD.
    std::puts(list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace

void add_scan_command(CLI::App& app, command_runner& run) {
    auto opts = std::make_shared<scan_options>();
    auto* cmd = app.add_subcommand("scan", "Find the devices on every local IPv4 network");
    cmd->add_option("--time", opts->seconds, "Seconds to listen on each interface (default 10)")
        ->check(CLI::Range(1, 3600));
    cmd->add_flag("--json", opts->json, "Print the devices as one JSON array");
    cmd->callback([opts, &run] {
        run = [opts] {
            const char* status = run_scan(opts->seconds);
            if (opts->json) {
                print_json();
                std::fprintf(stderr, "%s\n", status);
            } else {
                print_table();
                std::printf("%s\n", status);
            }
            return status == STATUS_SCAN_FINISHED ? 0 : 1;
        };
    });
}
