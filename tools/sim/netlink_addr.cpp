/*
 * Changes an interface's IPv4 addresses by asking the kernel over a route socket opened for that
 * one request. add_address and remove_address share the same path: address_request lays out the
 * message in a local buffer, the caller appends its attributes, and talk sends it and reads until
 * the kernel has acknowledged or refused it. An error that means the wanted state already holds is
 * turned into success. The other two functions need no socket: one writes a file under /proc, the
 * other is plain bit arithmetic.
 */
#include "netlink_addr.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace sim {

namespace {

struct socket_closer {
    void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};
using nl_socket = std::unique_ptr<mnl_socket, socket_closer>;

nl_socket open_route_socket() {
    nl_socket nl(mnl_socket_open(NETLINK_ROUTE));
    if (nl && mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) nl.reset();
    return nl;
}

// Starts from the clock and counts up, so each request of a run has its own number; mnl_cb_run
// compares it with the number in the replies.
unsigned next_seq() {
    static unsigned seq = static_cast<unsigned>(std::time(nullptr));
    return ++seq;
}

// Runs the replies to one request through `cb` until the kernel says it is
// done; 0, or -1 with errno set from an NLMSG_ERROR.
int talk(mnl_socket* nl, nlmsghdr* nlh, mnl_cb_t cb, void* data) {
    const unsigned portid = mnl_socket_get_portid(nl);
    if (mnl_socket_sendto(nl, nlh, nlh->nlmsg_len) < 0) return -1;
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(nl, buf.data(), buf.size());
        if (n < 0) return -1;
        const int ret = mnl_cb_run(buf.data(), static_cast<size_t>(n), nlh->nlmsg_seq, portid, cb, data);
        // An acknowledgement is an NLMSG_ERROR with code 0, which libmnl reports as MNL_CB_STOP
        // (0). A real error gives -1 with errno set, and MNL_CB_OK (1) means more replies are to
        // come, so the loop reads on.
        if (ret <= MNL_CB_STOP) return ret == MNL_CB_STOP ? 0 : -1;
    }
}

// The result points into `buf`, which must outlive it and have room for the attributes the caller
// adds. Each attribute grows nlmsg_len, so all must be in place before talk sends that many bytes.
nlmsghdr* address_request(char* buf, std::uint16_t type, std::uint16_t flags, std::uint32_t ifindex,
                          std::uint8_t prefix) {
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    nlh->nlmsg_seq = next_seq();
    auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
    ifa->ifa_family = AF_INET;
    ifa->ifa_prefixlen = prefix;
    ifa->ifa_scope = RT_SCOPE_UNIVERSE;
    ifa->ifa_index = ifindex;
    return nlh;
}

}  // namespace

int add_address(std::uint32_t ifindex, std::uint32_t addr, std::uint8_t prefix) {
    const nl_socket nl = open_route_socket();
    if (!nl) return -1;
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh = address_request(buf.data(), RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, ifindex, prefix);
    mnl_attr_put_u32(nlh, IFA_LOCAL, addr);
    mnl_attr_put_u32(nlh, IFA_ADDRESS, addr);
    if (prefix < 31) {
        const std::uint32_t host_bits = prefix == 0 ? 0xFFFFFFFFu : (1u << (32 - prefix)) - 1;
        mnl_attr_put_u32(nlh, IFA_BROADCAST, addr | htonl(host_bits));
    }
    if (talk(nl.get(), nlh, nullptr, nullptr) == 0) return 0;
    // NLM_F_EXCL makes the kernel answer EEXIST for an address that is already there.
    return errno == EEXIST ? 0 : -1;
}

int remove_address(std::uint32_t ifindex, std::uint32_t addr) {
    const nl_socket nl = open_route_socket();
    if (!nl) return -1;
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    // Only the local address is given, so the kernel matches on it alone,
    // whatever prefix the address was added with.
    nlmsghdr* nlh = address_request(buf.data(), RTM_DELADDR, NLM_F_ACK, ifindex, 0);
    mnl_attr_put_u32(nlh, IFA_LOCAL, addr);
    if (talk(nl.get(), nlh, nullptr, nullptr) == 0) return 0;
    return errno == EADDRNOTAVAIL ? 0 : -1;
}

int promote_secondaries(const std::string& iface) {
    const std::string path = "/proc/sys/net/ipv4/conf/" + iface + "/promote_secondaries";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return -1;
    const bool ok = std::fputs("1\n", f) >= 0;
    // The text is buffered, so a value the kernel rejects may show up only when fclose flushes it.
    // fclose also stands first so that the file is closed even after a failed fputs.
    return std::fclose(f) == 0 && ok ? 0 : -1;
}

int mask_prefix(std::uint32_t net_mask) {
    const std::uint32_t m = ntohl(net_mask);
    const std::uint32_t inverted = ~m;
    // A contiguous mask is ones then zeros: its complement plus one is a power of two.
    if ((inverted & (inverted + 1)) != 0) return -1;
    return __builtin_popcount(m);
}

}  // namespace sim
