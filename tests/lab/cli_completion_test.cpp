// The bash completion of pelodrix-cli offers every option that each
// command's help lists, and the values of --format.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "build_paths.h"
#include "lab.h"
#include "lab_text.h"

namespace cli_completion_test {

namespace {

// Completes in `ns` when given (its interfaces are the ones offered).
std::set<std::string> completions(const std::vector<std::string>& words, lab::network* net = nullptr,
                                  const std::string& ns = {}) {
    // Single quotes keep an empty last word as an array element of its own, which is how an
    // unstarted word reaches the completion. The words themselves must hold no single quote.
    std::string array;
    for (const auto& w : words) array += " '" + w + "'";
    // Stands in for bash: sets the two variables it would set, calls the completion function and
    // prints COMPREPLY one entry per line. With {"pelodrix-cli", "scan", "--"} COMP_CWORD is 2, so
    // "--" is the word being completed. `words` must not be empty, or size() - 1 wraps round. The
    // && chain turns a failed source or a failing function into a non-zero status.
    const std::string script = std::string("source '") + build_paths::source_dir +
                               "/res/completions/pelodrix-cli' && COMP_WORDS=(" + array +
                               ") && COMP_CWORD=" + std::to_string(words.size() - 1) +
                               " && _pelodrix_cli && for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done";
    // `ns` counts only together with `net`; without a network the script runs in the test's own
    // surroundings.
    const auto r = net != nullptr ? net->run(ns, {"bash", "-c", script}) : lab::run_here({"bash", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto l = lab::lines(r.out);
    // A set drops order and repeats, so the tests compare which words are offered, not how they
    // are sorted.
    return {l.begin(), l.end()};
}

// Takes at most one name from each indented line, so an option mentioned later in the same line's
// description is not counted as listed there.
std::set<std::string> options_in_help(const std::string& command) {
    const auto r = lab::run_here({lab::cli_path(), "help", command});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> out;
    for (const auto& line : lab::lines(r.out)) {
        // rfind with position 0 can match only at the start of the line, so this is a "starts
        // with" test.
        if (line.rfind("  ", 0) != 0) continue;  // option lines are indented
        // The first "--name" that starts the line's text or follows a
        // space or comma ("-t,--time INT").
        for (std::size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at + 2)) {
            // The line starts with two spaces, so `at` is at least 2 and line[at - 1] exists. In "
            // -t,--time INT" the dashes stand at 5 after a comma and are taken; dashes inside a
            // word are passed over.
            if (at != line.find_first_not_of(' ') && line[at - 1] != ' ' && line[at - 1] != ',') continue;
            std::size_t end = at + 2;
            // Names are lower-case letters and hyphens, so a space, '=' or digit ends them:
            // "--time INT" gives "--time". The cast is needed because islower is undefined for
            // negative char values.
            while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) != 0 || line[end] == '-'))
                ++end;
            // Dashes with no name after them are no option; the search goes on along the line.
            if (end == at + 2) continue;
            out.insert(line.substr(at, end - at));
            break;
        }
    }
    return out;
}

// The parameter is the command's name, which also becomes the test's suffix.
class CliCompletion : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Commands, CliCompletion, ::testing::Values("scan", "reboot", "setip", "upload", "doctor"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

TEST_P(CliCompletion, OffersEveryOptionOfTheCommandsHelp) {
    const auto help = options_in_help(GetParam());
    // With an empty help set the first loop below would pass without checking anything, so a help
    // text that could not be parsed stops the test here.
    ASSERT_GT(help.size(), 1u);
    const auto offered = completions({"pelodrix-cli", GetParam(), "--"});
    // Two loops instead of one comparison of sets, so that each failure names the option and the
    // side it is missing from.
    for (const auto& o : help) EXPECT_EQ(offered.count(o), 1u) << o << " is not completed";
    for (const auto& o : offered) EXPECT_EQ(help.count(o), 1u) << o << " is completed but not in the help";
}

TEST(CliCompletionValues, CommandsAndFormats) {
    EXPECT_EQ(completions({"pelodrix-cli", ""}),
              (std::set<std::string>{"scan", "reboot", "setip", "upload", "doctor", "help", "--help", "--version"}));
    // A partial word filters the values: "nd" leaves ndjson alone.
    EXPECT_EQ(completions({"pelodrix-cli", "scan", "--format", "nd"}), (std::set<std::string>{"ndjson"}));
    EXPECT_EQ(completions({"pelodrix-cli", "help", "s"}), (std::set<std::string>{"scan", "setip"}));
}

namespace {

struct offered_case {
    const char* name;
    std::vector<std::string> words;
    std::set<std::string> offered;
};

// gtest finds this through the type's namespace and prints the case's name instead of its raw
// bytes.
void PrintTo(const offered_case& c, std::ostream* os) { *os << c.name; }

class CliCompletionOffers : public ::testing::TestWithParam<offered_case> {};

}  // namespace

// In a computer with lan0 (10.86.1.1 and a secondary 10.86.1.200) and lan1
// (10.86.2.1), beside lo: --interface offers what it accepts, and no option
// already on the line is offered again.
TEST_P(CliCompletionOffers, OnlyWhatTheCommandStillTakes) {
    LAB_REQUIRE_ROOT();
    lab::network net;
    const int s0 = net.add_subnet("10.86.1.1/24");
    net.add_subnet("10.86.2.1/24");
    net.add_computer_address(s0, "10.86.1.200/24");
    // Compares whole sets, so an option too many fails as surely as a missing one.
    EXPECT_EQ(completions(GetParam().words, &net, net.computer()), GetParam().offered);
}

// The last word sets what is asked for: "--" asks for options, "" for every value, "1" for values
// with that prefix. An expected {} means nothing may be offered, as for 127, since lo is left out.
// Options drop out when given or when they clash: after --diff, scan loses --diff, --watch,
// --forget-site and --ip. --interface is the exception that stays after use. Names become test
// names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CliCompletionOffers,
    ::testing::Values(
        offered_case{"interfaces_without_lo",
                     {"pelodrix-cli", "scan", "--interface", ""},
                     {"lan0", "lan1", "10.86.1.1", "10.86.1.200", "10.86.2.1"}},
        offered_case{"interface_addresses_by_prefix", {"pelodrix-cli", "scan", "--interface", "1"},
                     {"10.86.1.1", "10.86.1.200", "10.86.2.1"}},
        offered_case{"no_loopback_address", {"pelodrix-cli", "scan", "--interface", "127"}, {}},
        offered_case{"interface_may_repeat",
                     {"pelodrix-cli", "scan", "--interface", "lan0", "--wide", "--"},
                     {"--time", "--format", "--json", "--interface", "--subnet-broadcast", "--watch", "--interval",
                      "--diff", "--forget-site", "--help"}},
        offered_case{"scan_ip_excludes_interfaces_and_broadcasts",
                     {"pelodrix-cli", "scan", "--ip", "10.86.9.10", "--"},
                     {"--time", "--format", "--json", "--wide", "--watch", "--interval", "--help"}},
        offered_case{"scan_subnet_broadcast_excludes_ip",
                     {"pelodrix-cli", "scan", "--subnet-broadcast", "--"},
                     {"--time", "--format", "--json", "--interface", "--wide", "--watch", "--interval", "--diff",
                      "--forget-site", "--help"}},
        offered_case{"scan_diff_excludes_watch_forget_and_ip",
                     {"pelodrix-cli", "scan", "--diff", "--"},
                     {"--time", "--format", "--json", "--interface", "--subnet-broadcast", "--wide", "--interval",
                      "--help"}},
        offered_case{"mac_given_excludes_ip", {"pelodrix-cli", "reboot", "--mac", "02:00:00:00:00:01", "--"}, {"--help"}},
        offered_case{"targets_given_excludes_one_device",
                     {"pelodrix-cli", "reboot", "--targets", "t.csv", "--"},
                     {"--resume", "--parallel", "--per-interface", "--waves", "--continue-on-failure", "--max-failures",
                      "--target-retries", "--verify-within", "--no-verify", "--report", "--format", "--help"}},
        offered_case{"setip_given_options_left_out",
                     {"pelodrix-cli", "setip", "--ip", "10.86.1.9", "--dhcp", "--"},
                     {"--new-ip", "--mask", "--gateway", "--help"}},
        offered_case{"setip_plan_offers_only_plan_options",
                     {"pelodrix-cli", "setip", "--plan", "plan.csv", "--"},
                     {"--dry-run", "--force", "--report", "--format", "--time", "--help"}},
        offered_case{"doctor_formats", {"pelodrix-cli", "doctor", "--format", ""}, {"text", "json"}},
        offered_case{"setip_plan_formats", {"pelodrix-cli", "setip", "--plan", "p.csv", "--format", ""}, {"text", "ndjson"}},
        offered_case{"upload_given_options_left_out",
                     {"pelodrix-cli", "upload", "--ip", "10.86.1.9", "--port", "69", "--fast", "--"},
                     {"--reboot", "--blksize", "--windowsize", "--tsize", "--retries", "--timeout", "--help"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace cli_completion_test
