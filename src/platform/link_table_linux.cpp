#include "platform/link_table.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

struct nameindex_free {
    void operator()(struct if_nameindex* p) const { if_freenameindex(p); }
};

}  // namespace

int read_link_table(std::vector<link_row>& rows) {
    rows.clear();
    std::unique_ptr<struct if_nameindex, nameindex_free> list(::if_nameindex());
    if (!list) return -1;
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    for (const struct if_nameindex* p = list.get(); p->if_index != 0 && p->if_name != nullptr; ++p) {
        link_row row;
        row.name = p->if_name;
        row.ifindex = p->if_index;
        ifreq req{};
        std::strncpy(req.ifr_name, p->if_name, IFNAMSIZ - 1);
        // IFF_RUNNING: the link has a carrier as well as being set up.
        if (::ioctl(sock, SIOCGIFFLAGS, &req) == 0)
            row.up = (req.ifr_flags & IFF_UP) != 0 && (req.ifr_flags & IFF_RUNNING) != 0;
        rows.push_back(std::move(row));
    }
    ::close(sock);
    return 0;
}
