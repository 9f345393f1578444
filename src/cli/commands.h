// The subcommands of pelodrix-cli. Each adds itself to the app and sets
// `run` to the function that carries it out and returns the exit code:
// 0 success, 1 the operation failed, 2 bad input on the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

using command_runner = std::function<int()>;

void add_scan_command(CLI::App& app, command_runner& run);
void add_reboot_command(CLI::App& app, command_runner& run);
void add_setip_command(CLI::App& app, command_runner& run);
void add_upload_command(CLI::App& app, command_runner& run);
