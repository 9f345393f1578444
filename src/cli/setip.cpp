// pelodrix-cli setip: the Set IP flow of the window, from a terminal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/device_target.h"
#include "platform/interrupt.h"
#include "cli/terminal.h"
#include "net/setip_request.h"
#include "net/status_text.h"
#include "platform/notify_decoder.h"
#include "platform/notify_queue.h"

namespace {

// The window goes on to wait and rescan; the terminal stops at the answer.
constexpr const char* SETIP_CONFIRMED = "Set IP address command sent OK.";

struct setip_options {
    device_target_options target;
    std::string new_ip;
    std::string mask = "255.255.255.0";
    std::string gateway = "0.0.0.0";
    bool dhcp = false;
};

struct setip_job {
    device_target target;
    setip_settings settings;
};

int run_setip(const setip_job& job) {
    notify_queue queue;
    setip_request request;
    const setip_settings& s = job.settings;
    const int sent = job.target.by_ip
                         ? request.send_by_ip(&queue, 0, job.target.ip, s.new_ip, s.subnet, s.gateway, s.use_dhcp)
                         : request.send_by_mac(&queue, job.target.mac.data(), s.new_ip, s.subnet, s.gateway,
                                               s.use_dhcp);
    if (sent != 0) {
        std::printf(STATUS_SETIP_SEND_ERROR, job.target.text().c_str());
        std::putchar('\n');
        return 1;
    }

    // The waiting thread always ends with WM_SETIP_DONE, at most about
    // 11 seconds after the send.
    struct setip_watch final : notify_handler {
        int outcome = -1;
        void setip_started() override { draw_progress("Waiting for the device", 0); }
        void setip_progress(int percent) override { draw_progress("Waiting for the device", std::min(percent, 100)); }
        void setip_done(int result) override { outcome = result; }
    } watch;
    const interrupt_watch interrupts;
    bool cancelled = false;
    while (watch.outcome < 0) {
        if (interrupt_watch::signal_number() != 0 && !cancelled) {
            // The waiting thread ends within about a second and says so.
            request.cancel();
            cancelled = true;
        }
        auto n = queue.next(std::chrono::milliseconds(100));
        if (n) decode_notification(n->message, n->wparam, n->lparam, n->slot, watch);
    }
    const int outcome = watch.outcome;
    request.close();
    end_progress();
    if (outcome == SETIP_OK) {
        std::puts(SETIP_CONFIRMED);
        return 0;
    }
    std::puts(STATUS_SETIP_ERROR);
    std::puts(setip_result_text(outcome));
    return outcome == SETIP_CANCELLED ? interrupt_watch::exit_code(1) : 1;
}

}  // namespace

void add_setip_command(CLI::App& app, command_runner& run) {
    auto opts = std::make_shared<setip_options>();
    auto* cmd = app.add_subcommand("setip", "Give one device a new address, subnet mask, gateway and DHCP choice");
    opts->target.add_to(cmd);
    cmd->add_option("--new-ip", opts->new_ip, "The address the device is to take")
        ->required()
        ->type_name("ADDRESS")
        ->check(ipv4_address_check());
    cmd->add_option("--mask", opts->mask, "Its subnet mask (default 255.255.255.0)")
        ->type_name("ADDRESS")
        ->check(subnet_mask_check());
    cmd->add_option("--gateway", opts->gateway, "Its default gateway (default 0.0.0.0)")
        ->type_name("ADDRESS")
        ->check(ipv4_address_check());
    cmd->add_flag("--dhcp", opts->dhcp, "The device is to use DHCP");
    cmd->callback([opts, &run] {
        setip_job job;
        job.target = opts->target.target();
        job.settings = {checked_ipv4(opts->new_ip), checked_ipv4(opts->mask), checked_ipv4(opts->gateway),
                        opts->dhcp ? 1 : 0};
        run = [job] { return run_setip(job); };
    });
}
