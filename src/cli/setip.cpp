// pelodrix-cli setip: the Set IP flow of the window, from a terminal.
#include <algorithm>
#include <vector>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/device_target.h"
#include "cli/request_follow.h"
#include "cli/setip_plan.h"
#include "platform/interrupt.h"
#include "cli/terminal.h"
#include "net/event_queue.h"
#include "net/safe_text.h"
#include "ops/setip_check.h"
#include "net/setip_request.h"
#include "net/status_text.h"
#include "platform/socket.h"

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

int run_setip(const device_target& target, const setip_settings& s) {
    // Warnings never block: the user may know better. Whether another device
    // already has the new address would take a scan to learn, so that one is
    // left to the window, which knows the devices it has found.
    if (s.use_dhcp == 0) {
        setip_plan plan;
        plan.new_ip = net_to_host32(s.new_ip);
        plan.subnet = net_to_host32(s.subnet);
        plan.gateway = net_to_host32(s.gateway);
        read_ipv4_addr_table(plan.local);
        for (const std::string& hint : setip_hints(plan))
            std::fprintf(stderr, "warning: %s\n", terminal_text(hint).c_str());
    }

    event_queue queue;
    setip_request request;
    const worker_result sent =
        target.by_ip ? request.send_by_ip(&queue, 0, target.ip, s.new_ip, s.subnet, s.gateway, s.use_dhcp)
                     : request.send_by_mac(&queue, target.mac.data(), s.new_ip, s.subnet, s.gateway, s.use_dhcp);
    if (!sent.ok) {
        std::fprintf(stderr, STATUS_SETIP_SEND_ERROR, target.text().c_str());
        std::fputc('\n', stderr);
        return 1;
    }

    // The waiting thread always ends with setip_done, at most about
    // 11 seconds after the send.
    const interrupt_watch interrupts;
    const setip_outcome outcome = follow_request<ev::setip_progress, ev::setip_done>(
        queue, [&] { request.cancel(); }, "Waiting for the device");
    request.close();
    // Outcomes are messages for the user, as scan's are: standard output
    // stays free for data.
    if (outcome == setip_outcome::ok) {
        std::fprintf(stderr, "%s\n", SETIP_CONFIRMED);
        return 0;
    }
    std::fprintf(stderr, "%s\n%s\n", STATUS_SETIP_ERROR, setip_outcome_text(outcome));
    return outcome == setip_outcome::cancelled ? interrupt_watch::exit_code(1) : 1;
}

// --plan and the options that go with it; the --plan option.
CLI::Option* add_plan_options(CLI::App* cmd, setip_plan_options& plan, std::string& format) {
    auto* plan_file =
        cmd->add_option("--plan", plan.plan_file,
                        "CSV with the columns mac,new_ip,mask,gateway,dhcp, one device a row (- reads standard\n"
                        "input): scans, checks the plan, then sends the rows one at a time and checks that\n"
                        "each device answers at its new address")
            ->type_name("FILE");
    cmd->add_flag("--dry-run", plan.dry_run,
                  "With --plan: print what would be sent, every conflict and every row that cannot\n"
                  "be read, send nothing (exit 0 when clean, 1 with conflicts, 2 with an unreadable row)")
        ->needs(plan_file);
    cmd->add_flag("--force", plan.force, "With --plan: send a plan that has conflicts")->needs(plan_file);
    cmd->add_option("--report", plan.report_file, "With --plan: write how each device fared to FILE, as JSON")
        ->type_name("FILE")
        ->needs(plan_file);
    cmd->add_option("--format", format, "With --plan: text (default) or ndjson (one JSON object per line)")
        ->check(CLI::IsMember({"text", "ndjson"}))
        ->needs(plan_file);
    cmd->add_option("--time", plan.scan_seconds,
                    "With --plan: seconds of the scan that learns the site before anything is sent (default 10)")
        ->type_name("SECONDS")
        ->check(CLI::Range(2, 3600).description(""))
        ->needs(plan_file);
    return plan_file;
}

void add_setip_command(CLI::App& app, command_runner& run) {
    auto opts = std::make_shared<setip_options>();
    auto plan = std::make_shared<setip_plan_options>();
    auto* cmd = app.add_subcommand("setip", "Give one device a new address, subnet mask, gateway and DHCP choice,\n"
                                            "or many devices theirs from a plan (--plan)");
    opts->target.add_to(cmd);
    auto* new_ip = cmd->add_option("--new-ip", opts->new_ip,
                                   "The address the device is to take (needed unless --dhcp is given)")
                       ->type_name("ADDRESS")
                       ->check(ipv4_address_check());
    auto* mask = cmd->add_option("--mask", opts->mask, "Its subnet mask (default 255.255.255.0)")
                     ->type_name("ADDRESS")
                     ->check(subnet_mask_check());
    auto* gateway = cmd->add_option("--gateway", opts->gateway, "Its default gateway (default 0.0.0.0)")
                        ->type_name("ADDRESS")
                        ->check(ipv4_address_check());
    auto* dhcp = cmd->add_flag("--dhcp", opts->dhcp,
                               "The device is to use DHCP (then --new-ip may be left out: 0.0.0.0 is sent)");
    auto format = std::make_shared<std::string>("text");
    auto* plan_file = add_plan_options(cmd, *plan, *format);
    // Checked by hand, so that the help of the one-device options stays as it was.
    const std::vector<CLI::Option*> single = {cmd->get_option("--mac"), cmd->get_option("--ip"), new_ip, mask, gateway,
                                              dhcp};
    cmd->callback([opts, plan, plan_file, format, single, new_ip, &run] {
        if (plan_file->count() != 0) {
            for (const CLI::Option* o : single)
                if (o->count() != 0) throw CLI::ExcludesError("--plan", o->get_name());
            plan->ndjson = *format == "ndjson";
            run = [plan] { return run_setip_plan(*plan); };
            return;
        }
        // With DHCP the device takes its address from the server, and the
        // request carries the address, mask and gateway as they stand.
        if (!opts->dhcp) {
            if (new_ip->count() == 0) throw CLI::RequiredError("--new-ip");
            const std::string problem = setip_address_problem(checked_ipv4(opts->new_ip));
            if (!problem.empty()) throw CLI::ValidationError("--new-ip", problem);
        } else if (new_ip->count() == 0) {
            opts->new_ip = "0.0.0.0";
        }
        const setip_settings settings{checked_ipv4(opts->new_ip), checked_ipv4(opts->mask),
                                      checked_ipv4(opts->gateway), opts->dhcp ? 1 : 0};
        run = [target = opts->target.target(), settings] { return run_setip(target, settings); };
    });
}

const cli_command setip_registered{30, add_setip_command};
}  // namespace
