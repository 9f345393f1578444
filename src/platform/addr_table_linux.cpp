/*
 * Asks the kernel over a route netlink socket for a dump of its IPv4 addresses and turns the
 * replies into rows. The request and the replies use the same buffer. mnl_cb_run passes address
 * messages to addr_cb, which gathers their attributes through attr_cb and appends to the caller's
 * vector. A failure midway returns -1 but leaves the rows read so far in that vector.
 */
#include "platform/addr_table.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

int attr_cb(const nlattr* attr, void* data) {
    auto** table = static_cast<const nlattr**>(data);
    const int type = mnl_attr_get_type(attr);
    // A type above IFA_MAX, as a newer kernel may send, is skipped: the table has no slot for it.
    if (mnl_attr_type_valid(attr, IFA_MAX) < 0) return MNL_CB_OK;
    const bool u32 = type == IFA_LOCAL || type == IFA_ADDRESS || type == IFA_FLAGS;
    if (u32 && mnl_attr_validate(attr, MNL_TYPE_U32) < 0) return MNL_CB_ERROR;
    if (type == IFA_LABEL && mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) < 0) return MNL_CB_ERROR;
    table[type] = attr;
    return MNL_CB_OK;
}

int addr_cb(const nlmsghdr* nlh, void* data) {
    auto* rows = static_cast<std::vector<ipv4_addr_row>*>(data);
    const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
    if (ifa->ifa_family != AF_INET) return MNL_CB_OK;
    const nlattr* table[IFA_MAX + 1] = {};
    if (mnl_attr_parse(nlh, sizeof(*ifa), attr_cb, table) < 0) return MNL_CB_ERROR;
    // On a point-to-point link IFA_ADDRESS is the peer; IFA_LOCAL is always ours.
    const nlattr* a = table[IFA_LOCAL] != nullptr ? table[IFA_LOCAL] : table[IFA_ADDRESS];
    if (a == nullptr) return MNL_CB_OK;
    // ifa_flags holds only 8 bits; the 32-bit IFA_FLAGS attribute replaces it when present.
    std::uint32_t flags = ifa->ifa_flags;
    if (table[IFA_FLAGS] != nullptr) flags = mnl_attr_get_u32(table[IFA_FLAGS]);
    ipv4_addr_row row;
    std::memcpy(&row.addr, mnl_attr_get_payload(a), sizeof row.addr);
    row.ifindex = ifa->ifa_index;
    row.prefix = ifa->ifa_prefixlen;
    row.type_flags = (flags & IFA_F_SECONDARY) != 0 ? 0 : ADDR_ROW_PRIMARY;
    // The row starts zeroed and at most 63 bytes are copied, so a label that is cut still ends in
    // a null.
    if (table[IFA_LABEL] != nullptr)
        std::strncpy(row.ifname, mnl_attr_get_str(table[IFA_LABEL]), sizeof row.ifname - 1);
    else if (::if_indextoname(row.ifindex, row.ifname) == nullptr)
        row.ifname[0] = '\0';
    rows->push_back(row);
    return MNL_CB_OK;
}

struct socket_closer {
    void operator()(mnl_socket* s) const { mnl_socket_close(s); }
};

}  // namespace

int read_ipv4_addr_table(std::vector<ipv4_addr_row>& rows) {
    rows.clear();
    std::unique_ptr<mnl_socket, socket_closer> nl(mnl_socket_open(NETLINK_ROUTE));
    if (!nl) return -1;
    if (mnl_socket_bind(nl.get(), 0, MNL_SOCKET_AUTOPID) < 0) return -1;
    // The kernel chose this id at bind; mnl_cb_run needs it to match the replies.
    const unsigned portid = mnl_socket_get_portid(nl.get());

    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
    nlh->nlmsg_type = RTM_GETADDR;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    const auto seq = static_cast<unsigned>(std::time(nullptr));
    nlh->nlmsg_seq = seq;
    auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
    ifa->ifa_family = AF_INET;
    if (mnl_socket_sendto(nl.get(), nlh, nlh->nlmsg_len) < 0) return -1;

    // A dump may span several datagrams, so MNL_CB_OK means reading on until the end message
    // arrives.
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(nl.get(), buf.data(), buf.size());
        if (n < 0) return -1;
        // mnl_cb_run checks the sequence number and port id of every message
        // and stops at NLMSG_DONE (MNL_CB_STOP) or NLMSG_ERROR (-1, errno set).
        const int ret = mnl_cb_run(buf.data(), static_cast<size_t>(n), seq, portid, addr_cb, &rows);
        if (ret == MNL_CB_STOP) return 0;
        if (ret < 0) {
            // Callers are promised errno with -1, so a zero one becomes EPROTO.
            if (errno == 0) errno = EPROTO;
            return -1;
        }
    }
}
