// scripts/lab-clean: after a crash it removes the labs whose owner has ended,
// and leaves alone the labs of processes that still run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "lab.h"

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
    const std::string clean = PELODRIX_SOURCE_DIR "/scripts/lab-clean";

    const lab::result dry = lab::run_here({clean, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("would run: ip netns del " + crashed.name), std::string::npos) << dry.out;
    EXPECT_TRUE(namespace_exists(crashed.name));
    EXPECT_TRUE(inside.running());

    const lab::result r = lab::run_here({clean});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("removed namespace " + crashed.name), std::string::npos) << r.out;
    EXPECT_FALSE(namespace_exists(crashed.name));
    EXPECT_TRUE(namespace_exists(live.name));
    EXPECT_TRUE(namespace_exists(net.computer()));
    EXPECT_EQ(inside.stop(), 128 + SIGKILL);  // lab-clean killed it; stop() only reaps
}

}  // namespace
