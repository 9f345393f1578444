// quorvatin-sim: plays one or many Quorvatin devices, so that the locator can
// be tried, tested and measured without hardware.
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "net/device_text.h"
#include "net/mac_text.h"
#include "netlink_addr.h"
#include "platform/addr_table.h"
#include "simulator.h"
#include "text_template.h"

namespace {

using json = nlohmann::ordered_json;

// The initial values are the defaults of the command line. Some mark an option as not given by
// lying outside the range it accepts: prefix 0 (1 to 32 accepted), oversize 0 (from 28), seed -1
// and tftp_fail_after -1 (both from 0).
struct options {
    unsigned count = 1;
    std::string mac = "02:00:00:00:00:01";
    std::string name = "Simulated device %n";
    std::string type = "QV-SIM";
    bool no_name = false;
    bool no_type = false;
    unsigned number_from = 1;
    std::string ip;
    std::vector<std::string> also_ips;
    bool distinct_ips = false;
    bool add_addresses = false;
    std::string iface;
    int prefix = 0;
    std::string answer_by = "mac";
    bool burst = false;
    int spread_ms = 0;
    int answer_port = PROTO_PORT;
    bool wrong_magic = false;
    bool request_bit = false;
    bool wrong_src_port = false;
    bool tlv_overrun = false;
    int oversize = 0;
    int junk = 0;
    std::string setip = "confirm";
    int setip_delay_ms = 0;
    double setip_fail_rate = 0;
    int reboot_silence_s = 5;
    bool tftp = false;
    std::uint64_t tftp_rate = 0;
    double tftp_fail_rate = 0;
    long long tftp_fail_after = -1;
    int tftp_timeout_s = 10;
    std::string log_file;
    long long seed = -1;
};

constexpr const char* DESCRIPTION =
    "Plays one or many Quorvatin devices on UDP port 17784, so that Pelodrix can be tried\n"
    "without hardware. Run it inside a network namespace, never on a real network:\n"
    "  ip netns exec NS quorvatin-sim [OPTIONS]\n"
    "Each device answers discovery probes (by MAC or by IP), confirms set-IP requests and\n"
    "takes the new address, and goes quiet for a while after a reboot request. Options\n"
    "make the devices misbehave in the ways a locator has to survive.";

constexpr const char* FOOTER =
    "Texts (--name, --type): %n is the device's number, %% a percent sign, \\xHH any byte,\n"
    "\\\\ a backslash, \\n and \\t line feed and tab. At most 255 bytes each.\n"
    "\n"
    "Output: one JSON object per line on stdout (or appended to --log FILE). Once it\n"
    "listens it prints {\"event\":\"ready\",...} on stdout. Then every datagram received is one\n"
    "line {\"event\":\"recv\",\"from\",\"from_port\",\"to\",\"len\",\"hex\",\"kind\",\"action\",...}\n"
    "with kind probe, setip, reboot or other; address changes are {\"event\":\"address\",...},\n"
    "the end of a reboot {\"event\":\"back\",...}, failed sends {\"event\":\"send_error\",...}.\n"
    "SIGTERM or SIGINT end it cleanly with {\"event\":\"stop\",...}.\n"
    "With --tftp every upload ends in one line {\"event\":\"tftp\",\"outcome\",\"mac\",\"ip\",\"peer\",\n"
    "\"peer_port\",\"file\",\"bytes\",\"hash\",\"blocks\",\"blksize\",\"windowsize\",...,\"elapsed_ms\"}: outcome\n"
    "done (with \"count\", the device's complete uploads so far), failed, timeout or aborted\n"
    "(with \"reason\"); hash is FNV-1a 64 of the bytes received, \"fnv1a64:\" and 16 hex digits.\n"
    "Requests refused or ignored on port 69 are lines with outcome refused or ignored.\n"
    "\n"
    "Examples:\n"
    "  quorvatin-sim --name 'Gate controller %n' --type QV-200 --count 3\n"
    "  quorvatin-sim --count 1000 --burst --mac 02:10:00:00:00:01\n"
    "  quorvatin-sim --count 4 --ip 10.71.2.30 --distinct-ips --add-addresses --answer-by ip\n"
    "  quorvatin-sim --count 12500 --burst --ip 10.84.0.10 --also-ip 10.85.0.10   (two interfaces)\n"
    "  quorvatin-sim --setip silent            (the locator's set-IP wait times out)\n"
    "  quorvatin-sim --tftp --tftp-rate 200000 --tftp-fail-rate 0.1 --seed 1   (slow, 1 in 10 fails)\n"
    "  quorvatin-sim --oversize 300            (an answer too long for the locator's buffer)";

// Does not return, and the callers count on that: they go on without a check of their own. Exit
// code 1 is for a setup that cannot work, while main returns 2 for a wrong command line.
void fail(const std::string& text) {
    std::fprintf(stderr, "quorvatin-sim: %s\n", text.c_str());
    std::exit(1);
}

// Text that matches nothing becomes confirm. The command line admits only the listed words, so a
// new mode has to be added both here and to the --setip check in main.
sim::setip_reply reply_of(const std::string& s) {
    if (s == "silent") return sim::setip_reply::silent;
    if (s == "wrong-command") return sim::setip_reply::wrong_command;
    if (s == "28-bytes") return sim::setip_reply::bytes28;
    if (s == "other-port") return sim::setip_reply::other_port;
    if (s == "oversize") return sim::setip_reply::oversize;
    return sim::setip_reply::confirm;
}

// Treats the six bytes as one big-endian number, so the addition carries: 02:00:00:00:00:ff plus 1
// is 02:00:00:00:01:00. Bits above the 48th are dropped, so ff:ff:ff:ff:ff:ff plus 1 wraps to
// zero.
mac_bytes mac_plus(const mac_bytes& first, unsigned k) {
    std::uint64_t v = 0;
    for (const auto b : first)
        v = v << 8 | b;
    v += k;
    mac_bytes out{};
    for (int i = 5; i >= 0; --i, v >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
    return out;
}

std::string text_for(const char* option, const std::string& templ, unsigned number) {
    std::string out, error;
    // The length can be checked only after expansion, as %n grows with the number: 254 plain bytes
    // and %n fit for device 9 (255 bytes) but not for device 10 (256).
    if (!sim::expand_template(templ, number, out, error)) fail(std::string(option) + ": " + error);
    if (out.size() > 255)
        fail(std::string(option) + ": the text of device " + std::to_string(number) + " is " +
             std::to_string(out.size()) + " bytes; an attribute holds at most 255");
    return out;
}

// The devices, their addresses on the interface, and the rest of the setup;
// exits with a message when the namespace cannot host them.
sim::sim_config configure(const options& o) {
    sim::sim_config cfg;
    std::vector<ipv4_addr_row> addrs;
    if (read_ipv4_addr_table(addrs) != 0)
        fail(std::string("cannot read the interface addresses: ") + std::strerror(errno));
    const ipv4_addr_row* primary = nullptr;
    for (const auto& a : addrs)
        if ((a.type_flags & ADDR_ROW_PRIMARY) != 0 && (ntohl(a.addr) >> 24) != 127) {
            primary = &a;
            break;
        }

    // In network order, like the rows of the address table it is compared with; arithmetic on it
    // goes through ntohl and htonl.
    std::uint32_t base = 0;
    if (!o.ip.empty()) {
        if (!ipv4_parse(o.ip, base)) fail("--ip: '" + o.ip + "' is not an IPv4 address");
    } else if (primary != nullptr) {
        base = primary->addr;
    } else {
        fail("this namespace has no IPv4 address besides loopback; give --ip (and --add-addresses)");
    }
    if (o.distinct_ips && std::uint64_t{ntohl(base)} + o.count - 1 > 0xFFFFFFFFu)
        fail("--distinct-ips: " + std::to_string(o.count) + " addresses from " + o.ip + " run past 255.255.255.255");

    unsigned ifindex = 0;
    if (!o.iface.empty()) {
        ifindex = if_nametoindex(o.iface.c_str());
        if (ifindex == 0) fail("--iface: no interface named '" + o.iface + "' here");
    } else {
        // The interface that already holds the base address is preferred. If none does, because
        // the address is still to be added, the primary address's interface is used; with neither,
        // the index stays 0 and adding an address fails below.
        for (const auto& a : addrs)
            if (a.addr == base) ifindex = a.ifindex;
        if (ifindex == 0 && primary != nullptr) ifindex = primary->ifindex;
    }
    char name_buf[IF_NAMESIZE] = {};
    // An interface that cannot be named leaves cfg.iface empty, which also skips the
    // promote_secondaries calls further down.
    if (ifindex != 0 && if_indextoname(ifindex, name_buf) != nullptr) cfg.iface = name_buf;

    int prefix = o.prefix;
    // 0 means that --prefix was not given. The length then comes from the interface's own primary
    // address, or is 24 when it has none.
    if (prefix == 0) {
        prefix = 24;
        for (const auto& a : addrs)
            if (a.ifindex == ifindex && (a.type_flags & ADDR_ROW_PRIMARY) != 0) {
                prefix = a.prefix;
                break;
            }
    }
    cfg.default_prefix = static_cast<std::uint8_t>(prefix);

    mac_bytes first_mac{};
    if (mac_parse(o.mac, first_mac) != MAC_PARSED)
        fail("--mac: '" + o.mac + "' is not a MAC address like 02:00:00:00:00:01");

    // The addresses present in the namespace, kept up to date as devices add theirs. Devices that
    // share one address therefore add it once, and the later ones find it here.
    std::set<std::uint32_t> local;
    for (const auto& a : addrs)
        local.insert(a.addr);
    for (unsigned k = 0; k < o.count; ++k) {
        sim::sim_device d;
        d.id.mac = mac_plus(first_mac, k);
        d.id.ip = o.distinct_ips ? htonl(ntohl(base) + k) : base;
        d.id.has_name = !o.no_name;
        d.id.has_type = !o.no_type;
        // The text stays empty when the attribute is switched off, and its template is then not
        // expanded or checked.
        if (d.id.has_name) d.id.name = text_for("--name", o.name, o.number_from + k);
        if (d.id.has_type) d.id.type = text_for("--type", o.type, o.number_from + k);
        if (!local.contains(d.id.ip)) {
            if (!o.add_addresses)
                fail("the address " + ipv4_text(d.id.ip) +
                     " is on no interface of this namespace; give --add-addresses to put it there");
            // Checked only once an address has to be added; with the addresses in place, a run can
            // do without a known interface.
            if (ifindex == 0) fail("--add-addresses: no interface to add addresses to; give --iface");
            if (sim::add_address(ifindex, d.id.ip, cfg.default_prefix) != 0)
                fail("cannot add " + ipv4_text(d.id.ip) + " to " + cfg.iface + ": " + std::strerror(errno));
            local.insert(d.id.ip);
        }
        cfg.devices.push_back(std::move(d));
    }
    // Further groups, one per --also-ip: the same devices again on another
    // address (and so, usually, on another interface), numbered and MAC'd on.
    const std::size_t group = cfg.devices.size();
    for (std::size_t g = 0; g < o.also_ips.size(); ++g) {
        std::uint32_t other = 0;
        if (!ipv4_parse(o.also_ips[g], other)) fail("--also-ip: '" + o.also_ips[g] + "' is not an IPv4 address");
        for (unsigned k = 0; k < o.count; ++k) {
            // Counts on over the groups: with --count 3 and two --also-ip, the first group has
            // offsets 0 to 2, the second 3 to 5 and the third 6 to 8. MACs and numbers therefore
            // do not repeat from group to group.
            const unsigned nth = static_cast<unsigned>((g + 1) * group) + k;
            // Copies the device with the same position in the first group, then replaces what has
            // to differ. `cfg.devices` grows in this loop, so a copy is needed rather than a
            // reference.
            sim::sim_device d = cfg.devices[k];
            d.id.mac = mac_plus(first_mac, nth);
            d.id.ip = o.distinct_ips ? htonl(ntohl(other) + k) : other;
            if (d.id.has_name) d.id.name = text_for("--name", o.name, o.number_from + nth);
            if (d.id.has_type) d.id.type = text_for("--type", o.type, o.number_from + nth);
            // Unlike the first group's, these addresses are not added, even with --add-addresses;
            // they have to be there already.
            if (!local.contains(d.id.ip))
                fail("--also-ip: the address " + ipv4_text(d.id.ip) + " is on no interface of this namespace");
            cfg.devices.push_back(std::move(d));
        }
    }
    if (!o.also_ips.empty()) {
        // Only runs with --also-ip set this; with a single group the devices are not assigned to
        // interfaces here.
        cfg.per_iface = true;
        for (auto& d : cfg.devices)
            for (const auto& a : addrs)
                if (a.addr == d.id.ip) d.ifindex = a.ifindex;
    }
    // When a device moves away from the subnet's first address, the kernel
    // would drop the other devices' addresses of that subnet with it.
    if (!cfg.iface.empty()) {
        sim::promote_secondaries("all");
        sim::promote_secondaries(cfg.iface);
    }

    cfg.style.by_ip = o.answer_by == "ip";
    cfg.style.wrong_magic = o.wrong_magic;
    cfg.style.request_bit = o.request_bit;
    cfg.style.wrong_src_port = o.wrong_src_port;
    cfg.style.tlv_overrun = o.tlv_overrun;
    // 0 when --oversize was not given; the option itself starts at 28, so 0 cannot be asked for.
    cfg.style.exact_size = static_cast<std::size_t>(o.oversize);
    // The cast loses nothing, as the option accepts 1 to 65535.
    cfg.answer_port = static_cast<std::uint16_t>(o.answer_port);
    cfg.burst = o.burst;
    cfg.spread_ms = o.spread_ms;
    cfg.junk = o.junk;
    cfg.setip = reply_of(o.setip);
    cfg.setip_delay_ms = o.setip_delay_ms;
    cfg.setip_fail_rate = o.setip_fail_rate;
    cfg.reboot_silence_s = o.reboot_silence_s;
    // Without --seed each run draws its own. A given seed is at most 4294967295, the largest value
    // 32 bits hold, so the cast keeps it whole.
    cfg.seed = o.seed >= 0 ? static_cast<std::uint32_t>(o.seed) : std::random_device{}();
    cfg.tftp.enabled = o.tftp;
    cfg.tftp.rate = o.tftp_rate;
    cfg.tftp.fail_rate = o.tftp_fail_rate;
    cfg.tftp.fail_after = o.tftp_fail_after;
    cfg.tftp.timeout_s = o.tftp_timeout_s;
    // Uploads get the same seed as the rest, so one --seed covers both.
    cfg.tftp.seed = cfg.seed;
    return cfg;
}

}  // namespace

// Works in a fixed order: parse, take over the signals, open the log, configure, open the
// simulator, announce ready, run. A wrong command line thus ends the program before any address in
// the namespace is touched.
int main(int argc, char** argv) {
    options o;
    CLI::App app{DESCRIPTION, "quorvatin-sim"};
    app.footer(FOOTER);
    app.set_version_flag("--version", "quorvatin-sim " PELODRIX_VERSION, "Print the program's name and version and exit");
    app.get_formatter()->column_width(34);

    const std::string dev = "Devices";
    // The lower bound of 1 matters beyond the help: configure subtracts 1 from the count, and the
    // ready line reads the first device. The empty description keeps the range out of the help
    // text, here and at the other checks.
    app.add_option("-n,--count", o.count, "Number of devices (default 1)")
        ->check(CLI::Range(1u, 100000u).description(""))
        ->type_name("N")
        ->group(dev);
    app.add_option("--mac", o.mac, "MAC of the first device; each next one adds 1 (default 02:00:00:00:00:01)")
        ->type_name("MAC")
        ->group(dev);
    app.add_option("--name", o.name, "Name text (default 'Simulated device %n')")->group(dev);
    app.add_option("--type", o.type, "Type text (default QV-SIM)")->group(dev);
    app.add_flag("--no-name", o.no_name, "Send no name attribute")->group(dev);
    app.add_flag("--no-type", o.no_type, "Send no type attribute")->group(dev);
    app.add_option("--number-from", o.number_from, "Number of the first device, for %n (default 1)")
        ->type_name("N")
        ->group(dev);
    app.add_option("--ip", o.ip, "Address of the devices (default: this namespace's primary address)")
        ->type_name("ADDR")
        ->group(dev);
    // Collects one entry for each use; configure makes a group of --count devices from each, in
    // the order given.
    app.add_option("--also-ip", o.also_ips,
                   "Play the --count devices once more at this address (repeatable); each group then\n"
                   "answers only the probes that arrive on the interface holding its address")
        ->type_name("ADDR")
        ->group(dev);
    app.add_flag("--distinct-ips", o.distinct_ips, "Give device k the address --ip + k-1 instead of sharing one")
        ->group(dev);
    app.add_flag("--add-addresses", o.add_addresses, "Add device addresses missing from the interface")->group(dev);
    app.add_option("--iface", o.iface, "Interface that holds the device addresses (default: the one with --ip)")
        ->type_name("NAME")
        ->group(dev);
    // The range leaves out 0, which configure reads as "not given".
    app.add_option("--prefix", o.prefix, "Prefix length of added addresses (default: the interface's)")
        ->check(CLI::Range(1, 32).description(""))
        ->type_name("N")
        ->group(dev);

    const std::string ans = "Discovery answers";
    app.add_option("--answer-by", o.answer_by, "Name each device by its MAC or by its IP (default mac)")
        ->check(CLI::IsMember({"mac", "ip"}).description(""))
        ->type_name("mac|ip")
        ->group(ans);
    // The pointer is kept so that --spread-ms can exclude this flag: answers sent in one call
    // cannot also be delayed one by one.
    auto* burst =
        app.add_flag("--burst", o.burst, "Send every device's answer at once, in one system call")->group(ans);
    app.add_option("--spread-ms", o.spread_ms, "Delay each answer by a random 0..N ms")
        ->check(CLI::Range(0, 600000).description(""))
        ->excludes(burst)
        ->type_name("N")
        ->group(ans);
    app.add_option("--answer-port", o.answer_port, "UDP source port of the answers (default 17784)")
        ->check(CLI::Range(1, 65535).description(""))
        ->type_name("PORT")
        ->group(ans);
    // Parsed as a 64-bit number so that -1 can stand for "not given" beside the full range of a
    // 32-bit seed.
    app.add_option("--seed", o.seed, "Seed for delays, junk and failures, to repeat a run exactly")
        ->check(CLI::Range(0LL, 4294967295LL).description(""))
        ->type_name("N")
        ->group(ans);

    const std::string bad = "Misbehaviour";
    app.add_flag("--wrong-magic", o.wrong_magic, "Answers carry the magic 0xC0DE")->group(bad);
    app.add_flag("--request-bit", o.request_bit, "Answers have the request bit set")->group(bad);
    app.add_flag("--wrong-src-port", o.wrong_src_port, "Answers name the device by IP with port 17785")->group(bad);
    app.add_flag("--tlv-overrun", o.tlv_overrun, "The last attribute claims 40 bytes more than it has")->group(bad);
    // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
    // header.
    app.add_option("--oversize", o.oversize, "Pad (or cut) every answer to exactly N bytes, e.g. 300")
        ->check(CLI::Range(28, 65507).description(""))
        ->type_name("N")
        ->group(bad);
    app.add_option("--junk", o.junk, "Send N junk datagrams from port 17784 before answering each probe")
        ->check(CLI::Range(0, 100000).description(""))
        ->type_name("N")
        ->group(bad);

    const std::string cmds = "Set-IP and reboot";
    // The words in the check are the ones reply_of knows; one added only here would be accepted
    // and then act as confirm.
    app.add_option("--setip", o.setip,
                   "How set-IP requests are answered: confirm (and take the address), silent, wrong-command,\n"
                   "28-bytes, other-port, oversize (1100 bytes) (default confirm)")
        ->check(
            CLI::IsMember({"confirm", "silent", "wrong-command", "28-bytes", "other-port", "oversize"}).description(""))
        ->type_name("MODE")
        ->group(cmds);
    app.add_option("--setip-delay-ms", o.setip_delay_ms, "Wait N ms before answering a set-IP request")
        ->check(CLI::Range(0, 600000).description(""))
        ->type_name("N")
        ->group(cmds);
    app.add_option("--setip-fail-rate", o.setip_fail_rate,
                   "Share (0 to 1) of set-IP requests that get no answer and change nothing (see --seed)")
        ->check(CLI::Range(0.0, 1.0).description(""))
        ->type_name("P")
        ->group(cmds);
    app.add_option("--reboot-silence-s", o.reboot_silence_s,
                   "Seconds a device stays quiet after a reboot request (default 5)")
        ->check(CLI::Range(0, 3600).description(""))
        ->type_name("N")
        ->group(cmds);

    const std::string up = "Firmware uploads";
    app.add_flag("--tftp", o.tftp,
                 "Each device also takes TFTP write requests (octet; blksize, windowsize, tsize)\n"
                 "on its own address, port 69, and keeps only their size and hash")
        ->group(up);
    app.add_option("--tftp-rate", o.tftp_rate, "Take at most N bytes per second in each transfer (default 0: no limit)")
        ->type_name("N")
        ->group(up);
    app.add_option("--tftp-fail-rate", o.tftp_fail_rate,
                   "Share (0 to 1) of transfers that end with an ERROR at a random block (see --seed)")
        ->check(CLI::Range(0.0, 1.0).description(""))
        ->type_name("P")
        ->group(up);
    // Its default of -1 lies below the accepted range, so 0 remains a value of its own.
    app.add_option("--tftp-fail-after", o.tftp_fail_after,
                   "Failing transfers (all of them, without --tftp-fail-rate) take N blocks and send an\n"
                   "ERROR for the next one, or for the last one when the file ends sooner")
        ->check(CLI::Range(0LL, 1LL << 48).description(""))
        ->type_name("N")
        ->group(up);
    app.add_option("--tftp-timeout-s", o.tftp_timeout_s,
                   "Give up a transfer whose peer is silent N seconds (default 10)")
        ->check(CLI::Range(1, 3600).description(""))
        ->type_name("N")
        ->group(up);

    app.add_option("--log", o.log_file, "Append the event lines to FILE instead of stdout")
        ->type_name("FILE")
        ->group("Output");

    // Help and version requests arrive as exceptions derived from ParseError, so they have to be
    // caught before it. Otherwise --help would print an error and return 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", app.version().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "quorvatin-sim: %s (see --help)\n", e.what());
        return 2;
    }
    // app.count tells whether an option was given at all; its value would not, since a user may
    // type the default, as in --tftp-timeout-s 10.
    for (const char* option : {"--tftp-rate", "--tftp-fail-rate", "--tftp-fail-after", "--tftp-timeout-s"})
        if (!o.tftp && app.count(option) != 0) {
            std::fprintf(stderr, "quorvatin-sim: %s needs --tftp (see --help)\n", option);
            return 2;
        }

    // SIGTERM and SIGINT are read from a descriptor, so that a stop request
    // cannot slip in between a look at a flag and the wait.
    sigset_t stop_signals;
    // The signals must be blocked as well as named to signalfd: an unblocked SIGTERM would still
    // take its default action and end the process before the simulator could stop in order.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (signal_fd < 0) fail(std::string("signalfd: ") + std::strerror(errno));
    // Writing to a pipe whose reader has gone then fails with an error instead of killing the
    // simulator.
    std::signal(SIGPIPE, SIG_IGN);
    // A stdout that leads to a pipe or file is fully buffered by default, and a program waiting
    // for the ready line would not see it in time. setvbuf has to come before the first output to
    // the stream.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    std::FILE* log_out = stdout;
    if (!o.log_file.empty()) {
        // Opened for appending, so lines from earlier runs stay in the file.
        log_out = std::fopen(o.log_file.c_str(), "a");
        if (log_out == nullptr) fail("--log: cannot open " + o.log_file + ": " + std::strerror(errno));
    }
    // From here on the namespace may change, as configure can add addresses and set the promotion
    // of secondary ones.
    sim::sim_config cfg = configure(o);
    // Built before `cfg` is moved into the simulator, after which its devices can no longer be
    // read here.
    const json ready = {{"event", "ready"},
                        {"port", PROTO_PORT},
                        {"devices", cfg.devices.size()},
                        {"first_mac", mac_format(cfg.devices.front().id.mac)},
                        {"first_ip", ipv4_text(cfg.devices.front().id.ip)},
                        {"iface", cfg.iface},
                        {"answer_by", o.answer_by},
                        {"tftp", o.tftp},
                        {"pid", ::getpid()}};

    sim::event_log log(log_out);
    sim::simulator simulator(std::move(cfg), log);
    std::string error;
    // Ready is announced only after open has succeeded, so whoever waits for that line does not
    // see it from a simulator that failed to open.
    if (!simulator.open(error)) fail(error);
    // Goes to stdout even with --log, and to the log file as well. The lab tools rely on the
    // second copy, as they look for the ready event in the log.
    sim::event_log(stdout).write(ready);
    if (log_out != stdout) log.write(ready);
    const int code = simulator.run(signal_fd);
    // `log` writes to this stream, so it is closed only after run has returned; stdout is left to
    // the normal exit.
    if (log_out != stdout) std::fclose(log_out);
    return code;
}
