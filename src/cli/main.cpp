// pelodrix-cli: the Quorvatin locator's core, driven from a terminal.
#include <cstdio>
#include <string>

#include "cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"Quorvatin locator - Pelodrix, Version 3.1", "pelodrix-cli"};
    app.require_subcommand(1);
    command_runner run;
    add_scan_command(app, run);
    add_reboot_command(app, run);
    add_setip_command(app, run);
    add_upload_command(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        if (what.empty()) what = "bad arguments";
        std::fprintf(stderr, "pelodrix-cli: %s (see --help)\n", what.c_str());
        return 2;
    }
    return run ? run() : 2;
}
