// pelodrix-cli: the Quorvatin locator's core, driven from a terminal.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/terminal.h"
#include "net/safe_text.h"
#include "platform/console.h"
#include "platform/socket.h"

int main(int argc, char** argv) {
    CLI::App app{"Quorvatin locator - Pelodrix, Version 3.1", "pelodrix-cli"};
    app.set_version_flag("--version", "pelodrix-cli " PELODRIX_VERSION, "Print the program's name and version and exit");
    app.require_subcommand(1);
    command_runner run;
    add_commands(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", app.version().c_str());
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError& e) {
        // The parser's own messages may quote an entry whole: shown safely,
        // and cut where a long one would flood the terminal.
        std::string what = terminal_text(shorten_entry(e.what(), 400));
        if (what.empty()) what = "bad arguments";
        std::fprintf(stderr, "pelodrix-cli: %s (see --help)\n", what.c_str());
        return 2;
    }
    if (!run) return 2;
    console_start();
    const socket_library sockets;
    if (!sockets.started()) {
        std::fprintf(stderr, "pelodrix-cli: %s\n", SOCKET_LIBRARY_FAILED);
        return 1;
    }
    return run();
}
