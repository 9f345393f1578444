// pelodrix-cli help [COMMAND], as git and cargo have it, and the list of
// commands it explains.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace {

struct command_entry {
    int order;
    command_adder add;
};

// Filled while the program starts, before main runs: a function's own
// static, so it exists before the first command adds itself.
std::vector<command_entry>& command_list() {
    static std::vector<command_entry> list;
    return list;
}

void add_help_command(CLI::App& app, command_runner& run) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    auto topic = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("help", "Show the help of the program, or of one command");
    cmd->add_option("COMMAND", *topic, "The command to explain")->check(CLI::IsMember(names));
    cmd->callback([&app, topic, &run] {
        run = [&app, topic] {
            // app.help() would explain the command running now, this one.
            const auto formatter = app.get_formatter();
            const std::string text =
                topic->empty() ? formatter->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal)
                               : app.get_subcommand(*topic)->help(app.get_name());
            std::fputs(text.c_str(), stdout);
            return 0;
        };
    });
}

}  // namespace

cli_command::cli_command(int order, command_adder add) { command_list().push_back({order, add}); }

void add_commands(CLI::App& app, command_runner& run) {
    auto list = command_list();
    std::ranges::stable_sort(list, {}, &command_entry::order);
    for (const command_entry& c : list) c.add(app, run);
    // Last, so that it knows every other command.
    add_help_command(app, run);
}
