// pelodrix-cli scan: one scan with the window's scanner and registry.
#include <algorithm>
#include <array>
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
#include "net/safe_text.h"
#include "net/status_text.h"
#include "platform/notify_decoder.h"
#include "platform/notify_queue.h"

namespace {

struct scan_options {
    int seconds = 10;
    bool json = false;
};

// Runs the scan to its end; returns the status text. `reason` names each
// interface whose thread failed, and why.
const char* run_scan(int seconds, std::string& reason) {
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
        bool failed = false;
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
            // Any thread that failed fails the scan, whichever ends last.
            failed = failed || error;
            --pending;
        }
    } watch(pending);
    draw_progress("Scanning", 0);
    while (watch.pending > 0) {
        auto n = queue.next(std::chrono::milliseconds(500));
        if (n) decode_notification(n->message, n->wparam, n->lparam, n->slot, watch);
    }
    end_progress();
    scanner.stop();
    reason = scanner.failure_text();
    return watch.failed ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED;
}

void print_table() {
    const auto& headings = device_headings;
    std::vector<std::array<std::string, 5>> rows;
    for (devlist_node* n = devlist_first(); n != nullptr; n = n->next) {
        auto cells = device_cells(*n->record);
        for (auto& c : cells) c = terminal_text(c);
        rows.push_back(std::move(cells));
    }
    // Columns line up by what the terminal draws, not by bytes.
    std::size_t width[5];
    for (int c = 0; c < 5; ++c) {
        width[c] = display_width(headings[c]);
        for (const auto& r : rows) width[c] = std::max(width[c], display_width(r[static_cast<std::size_t>(c)]));
    }
    auto line = [&](auto cell) {
        std::string out;
        for (int c = 0; c < 5; ++c) out += c < 4 ? pad_to_width(cell(c), width[c] + 2) : std::string(cell(c));
        std::puts(out.c_str());
    };
    line([&](int c) { return std::string(headings[c]); });
    for (const auto& r : rows) line([&](int c) { return r[static_cast<std::size_t>(c)]; });
}

void print_json() {
    // One device at a time, so that tens of thousands of devices cost no
    // more memory than one: the same text as dumping the whole array with an
    // indent of 2.
    std::string text;
    bool first = true;
    for (devlist_node* n = devlist_first(); n != nullptr; n = n->next) {
        const auto cells = device_cells(*n->record);
        const nlohmann::json device = {{"name", cells[0]}, {"type", cells[1]}, {"interface", cells[2]},
                                       {"mac", cells[3]},  {"ip", cells[4]}};
        // Names are bytes from the network: what is not UTF-8 becomes U+FFFD,
        // and a character that steers text is written escaped, so the
        // document is the same and safe to print.
        text = json_escape_steering(device.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
        std::fputs(first ? "[\n  " : ",\n  ", stdout);
        first = false;
        // A value never holds a raw line feed (dump escapes it), so every
        // line feed here starts a line of the object.
        std::size_t from = 0;
        for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
            std::fwrite(text.data() + from, 1, nl + 1 - from, stdout);
            std::fputs("  ", stdout);
        }
        std::fwrite(text.data() + from, 1, text.size() - from, stdout);
    }
    std::fputs(first ? "[]\n" : "\n]\n", stdout);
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
            std::string reason;
            const char* status = run_scan(opts->seconds, reason);
            if (opts->json)
                print_json();
            else
                print_table();
            // Which interfaces failed and why, just before the status line.
            std::fflush(stdout);
            if (!reason.empty()) std::fprintf(stderr, "Scan error on %s\n", reason.c_str());
            if (opts->json)
                std::fprintf(stderr, "%s\n", status);
            else
                std::printf("%s\n", status);
            return status == STATUS_SCAN_FINISHED ? 0 : 1;
        };
    });
}
