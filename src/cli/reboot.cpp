// pelodrix-cli reboot: the Reboot flow of the window, from a terminal.
#include <cstdio>
#include <memory>

#include "cli/campaign.h"
#include "cli/commands.h"
#include "cli/device_target.h"
#include "cli/terminal.h"
#include "ops/operations.h"
#include "net/reboot_command.h"
#include "net/safe_text.h"
#include "net/status_text.h"

namespace {
void add_reboot_command(CLI::App& app, command_runner& run) {
    auto opts = std::make_shared<device_target_options>();
    auto campaign = std::make_shared<campaign_options>();
    auto* cmd = app.add_subcommand("reboot", "Reboot one device, named by its MAC or its IPv4 address, or many");
    opts->add_to(cmd);
    campaign->add_to(cmd);
    cmd->callback([opts, campaign, cmd, &run] {
        // Runs before the choice below, so that campaign options given without --targets or
        // --resume are refused, not ignored.
        campaign->check();
        if (campaign->wanted()) {
            // Both ways of naming devices at once would be ambiguous, so the mix is a usage error.
            if (cmd->count("--mac") > 0 || cmd->count("--ip") > 0)
                throw CLI::ValidationError("--targets", "names the devices; --mac and --ip name one");
            run = [campaign] { return run_campaign(*campaign, make_reboot_job(), "Reboot"); };
            return;
        }
        // Resolved during parsing, not in the runner: a missing --mac or --ip throws here and main
        // can still turn it into exit code 2.
        const device_target target = opts->target();
        // The target is captured by value, because the local one is gone when main calls the
        // runner.
        run = [target] {
            reboot_command command;
            const worker_result sent =
                target.by_ip ? command.send_by_ip(0, target.ip) : command.send_by_mac(target.mac.data());
            // The outcome is a message for the user, as scan's is; standard
            // output stays free for data.
            std::fprintf(stderr, sent.ok ? STATUS_REBOOT_SENT : STATUS_REBOOT_ERROR, target.text().c_str());
            // The status texts are formats that take the device's name; the line end is written
            // separately.
            std::fputc('\n', stderr);
            if (!sent.ok) std::fprintf(stderr, "%s\n", terminal_text(sent.reason).c_str());
            return sent.ok ? 0 : 1;
        };
    });
}

// Adds the command before main runs; 20 places it between scan (10) and doctor (50).
const cli_command reboot_registered{20, add_reboot_command};
}  // namespace
