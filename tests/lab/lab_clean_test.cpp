// scripts/lab-clean: after a crash it removes the labs whose owner has ended,
// and leaves alone the labs of processes that still run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "build_paths.h"
#include "lab.h"

namespace lab_clean_test {

namespace {

bool namespace_exists(const std::string& name) {
    const lab::result r = lab::run_here({"ip", "netns", "list"});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.substr(0, line.find(' ')) == name) return true;
    return false;
}

// A namespace made by hand, as a crashed run leaves it; removed at the end
// whatever lab-clean did.
struct leftover {
    std::string name;
    explicit leftover(std::string n) : name(std::move(n)) { lab::ip({"netns", "add", name}); }
    ~leftover() {
        if (namespace_exists(name)) lab::run_here({"ip", "netns", "del", name});
    }
};

pid_t ended_pid() {
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
}

// One test, not two: a second one running in parallel would see its own
// leftover removed by this one's lab-clean.
TEST(LabClean, RemovesLabsOfEndedOwnersWithWhatRunsInsideAndKeepsLiveOnes) {
    LAB_REQUIRE_ROOT();
    lab::network net;  // only to start a process inside the crashed lab
    const std::string tag = std::to_string(::getpid());
    leftover crashed("plab-" + std::to_string(ended_pid()) + "-clean-test-" + tag);
    leftover live(net.prefix() + "-clean-test-" + tag);
    auto& inside = net.spawn(crashed.name, {"sh", "-c", "echo up; exec sleep 60"}, "up");
    const std::string clean = std::string(build_paths::source_dir) + "/scripts/lab-clean";

    // A pelodrix-lab killed with a device added to it: its namespaces, the
    // added device's (whose simulator no process of the lab started) and its
    // state file are left.
    char states_template[] = "/tmp/pelodrix-lab-clean-test.XXXXXX";
    const std::string states = ::mkdtemp(states_template);
    auto& killed_lab = net.spawn_here(
        {build_paths::lab, "--devices", "1", "--subnets", "1", "--state-dir", states}, "lab: ready", 30000);
    const lab::result added = lab::run_here({build_paths::lab, "add-device", "--state-dir", states});
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string killed_prefix = "plab-" + std::to_string(killed_lab.pid) + "-0";
    std::ifstream state_file(states + "/" + killed_prefix + ".json");
    const auto state = nlohmann::json::parse(state_file, nullptr, false);
    ASSERT_TRUE(state.is_object()) << "no state file for " << killed_prefix;
    const std::string logs = state.at("logs").get<std::string>();
    EXPECT_TRUE(std::filesystem::is_directory(logs)) << logs;
    pid_t added_sim = -1;
    std::istringstream(lab::run_here({"ip", "netns", "pids", killed_prefix + "-a1"}).out) >> added_sim;
    ASSERT_GT(added_sim, 0);
    ::kill(killed_lab.pid, SIGKILL);
    EXPECT_EQ(killed_lab.stop(), 128 + SIGKILL);
    EXPECT_TRUE(namespace_exists(killed_prefix + "-a1"));
    EXPECT_TRUE(namespace_exists(killed_prefix + "-pc"));

    const lab::result dry = lab::run_here({clean, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("would run: ip netns del " + crashed.name), std::string::npos) << dry.out;
    EXPECT_TRUE(namespace_exists(crashed.name));
    EXPECT_TRUE(inside.running());

    const lab::result r = lab::run_here({"env", "PELODRIX_LAB_STATE_DIR=" + states, clean});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("removed namespace " + crashed.name), std::string::npos) << r.out;
    for (const char* part : {"-pc", "-sw", "-h1", "-h2", "-a1"})
        EXPECT_FALSE(namespace_exists(killed_prefix + part)) << part;
    EXPECT_NE(r.out.find("removed state file " + states + "/" + killed_prefix + ".json"), std::string::npos) << r.out;
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(states, ec));
    EXPECT_FALSE(std::filesystem::exists(logs)) << "the killed lab's logs are left: " << logs;
    std::filesystem::remove_all(states, ec);
    // Killed; its new parent may not have reaped it yet.
    std::ifstream stat("/proc/" + std::to_string(added_sim) + "/stat");
    std::string stat_text;
    if (std::getline(stat, stat_text)) {
        EXPECT_EQ(stat_text.substr(stat_text.rfind(')') + 2, 1), "Z") << "the added simulator still runs";
    }
    EXPECT_FALSE(namespace_exists(crashed.name));
    EXPECT_TRUE(namespace_exists(live.name));
    EXPECT_TRUE(namespace_exists(net.computer()));
    EXPECT_EQ(inside.stop(), 128 + SIGKILL);  // lab-clean killed it; stop() only reaps
}

}  // namespace

}  // namespace lab_clean_test
