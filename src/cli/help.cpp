// pelodrix-cli help [COMMAND], as git and cargo have it.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"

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
