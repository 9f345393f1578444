// The subcommands of pelodrix-cli. Each command's file adds itself to the
// list with one `cli_command` at namespace scope, so a new command touches no
// other file; `add_commands` adds them to the app in their order, `help`
// last. Each sets `run` to the function that carries it out and returns the
// exit code: 0 success, 1 the operation failed, 2 bad input on the command
// line, 128 + N after signal N (130 after Ctrl-C) ended the operation early.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

using command_runner = std::function<int()>;
using command_adder = void (*)(CLI::App& app, command_runner& run);

// `order` places the command in the program's help: lower first.
struct cli_command {
    cli_command(int order, command_adder add);
};

void add_commands(CLI::App& app, command_runner& run);
