// The network lab: throw-away network namespaces that stand in for a computer
// on one or more subnets, with simulated devices behind a switch.
//
//   computer ns  lan0 ----+                      +---- eth0  device ns
//                lan1 --+ |   switch ns          |
//                       | +-- c0 [br0] h1 -------+
//                       +---- c1 [br1] h2 ---------- eth0  device ns
//
// Everything a `network` makes carries its unique prefix "plab-<pid>-<n>" and
// is removed by its destructor, also when a test fails or throws; after a
// crash, scripts/lab-clean removes what is left.
//
// The tests use it through tests/lab/lab.h; pelodrix-lab (scripts/lab) builds
// the lab a user tries the programs in with the same code.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lab {

// Empty when this process can build a lab; otherwise why it cannot.
std::string unusable_reason();
// True when the environment variable CI is "true": missing root is a failure there.
bool in_ci();

std::string sim_path();  // quorvatin-sim: $PELODRIX_SIM, else the one in this build tree
std::string cli_path();  // pelodrix-cli: $PELODRIX_CLI, else the one in this build tree

// A child started in a namespace. Its stdout is read line by line in the
// background, so a chatty child never blocks on a full pipe; its stderr is
// kept in memory.
struct process {
    pid_t pid = -1;

    // The next stdout line not returned yet, without its newline; "" when none
    // comes within `timeout_ms` or the child closed its stdout.
    std::string read_line(int timeout_ms);
    // Every stdout line so far, returned ones included. Lines that arrive
    // within `grace_ms` of the call count too: a child reacting to a
    // datagram that is still on its way writes its line a moment later.
    std::vector<std::string> lines_so_far(int grace_ms = 100);
    // Waits up to `timeout_ms` for a line containing `text` among those not
    // returned yet; returns it (and everything before it counts as returned),
    // or "" on timeout.
    std::string wait_for(const std::string& text, int timeout_ms);
    // What the child wrote to stderr so far.
    std::string err_so_far();
    // True while the child has not exited.
    bool running();
    // SIGTERM, then SIGKILL after 2 s; reaps the child. Returns its status
    // (exit code, or 128 + signal). Safe to call again.
    int stop();

    process() = default;
    ~process();
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    // Internal: the fixture starts the reader.
    void start_reader(int stdout_fd, int stderr_fd);

private:
    void reader();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    std::string partial_;
    bool eof_ = false;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;  // a memfd
    std::thread thread_;
    bool reaped_ = false;
    int status_ = 0;
};

struct result {
    int status = -1;  // exit code, or 128 + signal
    std::string out, err;
};

class network {
public:
    // The computer namespace with lo up, and the switch namespace. Where the
    // lab cannot be built (see unusable_reason) it makes nothing and every
    // other call throws, so that a fixture holding a network as a member can
    // still skip in SetUp with LAB_REQUIRE_ROOT.
    network();
    ~network();  // stops every process, deletes every namespace it made
    network(const network&) = delete;
    network& operator=(const network&) = delete;

    const std::string& computer() const;  // the computer's namespace name
    const std::string& prefix() const;    // "plab-<pid>-<n>"

    // A bridge in the switch namespace and a computer interface on it with
    // this address, e.g. "10.71.1.1/24". Returns the subnet's index (0, 1...).
    // The first subnet also carries the computer's default route, so that a
    // broadcast from an unbound socket has a way out, as on a usual computer.
    int add_subnet(const std::string& computer_cidr);
    // A bridge in the switch namespace that the computer has no interface on:
    // a network the computer reaches only through a router that the caller
    // builds from a host with a port on each side. Returns its index, which
    // add_host and add_host_port take like a subnet's.
    int add_segment();
    std::string computer_iface(int subnet) const;                    // "lan<subnet>"
    void add_computer_address(int subnet, const std::string& cidr);  // e.g. a secondary "10.71.1.200/24"

    // A device namespace on that subnet with these addresses on its "eth0"
    // (the first is its primary). Returns the namespace name.
    std::string add_host(int subnet, const std::vector<std::string>& cidrs);
    // One more interface ("eth1", "eth2"...) for the device namespace `ns`,
    // on another subnet, with these addresses. Returns the interface's name.
    std::string add_host_port(const std::string& ns, int subnet, const std::vector<std::string>& cidrs);

    // Starts argv in namespace `ns`. With a `ready_substring`, waits for a
    // stdout line that contains it and throws (after stopping the child) when
    // none comes in time.
    process& spawn(const std::string& ns, std::vector<std::string> argv, const std::string& ready_substring = "",
                   int ready_timeout_ms = 5000);
    // The same in the calling thread's namespace (and mount namespace): for a
    // program that makes namespaces of its own, such as pelodrix-lab, whose
    // namespaces `ip netns exec` would keep out of sight of everyone else.
    process& spawn_here(std::vector<std::string> argv, const std::string& ready_substring = "",
                        int ready_timeout_ms = 5000);
    // quorvatin-sim with these arguments, once it has said it is ready.
    process& spawn_sim(const std::string& ns, std::vector<std::string> sim_args);
    // Runs argv in `ns` to its end (killed after `timeout_s`), output captured.
    result run(const std::string& ns, std::vector<std::string> argv, int timeout_s = 60);

    // The calling thread (and threads it starts meanwhile) live in `ns` until
    // destruction, which returns the thread to where it was. Create and
    // destroy it on the same thread.
    class enter {
    public:
        explicit enter(const std::string& ns);
        ~enter();
        enter(const enter&) = delete;
        enter& operator=(const enter&) = delete;

    private:
        int home_ = -1;
    };

private:
    process& start(const std::string& where, std::vector<std::string> full, const std::vector<std::string>& argv,
                   const std::string& ready_substring, int ready_timeout_ms);
    void make_namespace(const std::string& name);
    void require_usable() const;
    void teardown() noexcept;

    std::string prefix_;
    std::string computer_;
    std::string switch_;
    std::vector<std::string> namespaces_;  // every one made, in order
    int subnets_ = 0;
    int hosts_ = 0;
    std::map<std::string, int> host_ports_;  // device namespace -> interfaces it has
    std::list<std::unique_ptr<process>> processes_;
};

// Starts argv (found on PATH when it has no '/') with default handling of
// SIGPIPE, SIGTERM, SIGINT and SIGHUP and no signal blocked, whatever the
// calling thread has set up. Given out_fd and err_fd, its stdin reads
// /dev/null and its outputs go to them; without, it shares this process's
// three streams. With own_session it starts a session of its own, out of
// reach of the terminal's Ctrl-C and hang-up. Throws when it cannot start.
pid_t spawn_child(const std::vector<std::string>& argv, int out_fd = -1, int err_fd = -1, bool own_session = false);

// Runs argv in the calling thread's namespace, output captured.
result run_here(const std::vector<std::string>& argv, int timeout_s = 60);

// Runs an `ip` command line in the calling process's namespace; throws with
// its stderr when it fails.
void ip(const std::vector<std::string>& args);

// Makes the named namespace as every lab namespace is: no IPv6, no
// reverse-path filter, secondaries promoted, loopback up. For a namespace
// that joins a running lab from outside its `network` (pelodrix-lab
// add-device); the caller removes it.
void make_lab_namespace(const std::string& name);

// The `ip` program this lab runs.
const std::string& ip_path();

}  // namespace lab
