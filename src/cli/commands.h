// The subcommands of pelodrix-cli. Each adds itself to the app and sets
// `run` to the function that carries it out and returns the exit code:
// 0 success, 1 the operation failed, 2 bad input on the command line,
// 128 + N after signal N (130 after Ctrl-C) ended the operation early.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

using command_runner = std::function<int()>;

void add_scan_command(CLI::App& app, command_runner& run);
void add_reboot_command(CLI::App& app, command_runner& run);
void add_setip_command(CLI::App& app, command_runner& run);
void add_upload_command(CLI::App& app, command_runner& run);
// `help [COMMAND]`: the program's help, or that command's. Add it last.
void add_help_command(CLI::App& app, command_runner& run);
