#include "ui/setip_hints.h"

#include <arpa/inet.h>

#include <cstring>

#include "net/device_text.h"
#include "net/proto.h"
#include "ui/DeviceTableModel.h"

namespace {

QString dotted(std::uint32_t host_order) { return QString::fromStdString(ipv4_text(htonl(host_order))); }

std::uint32_t prefix_mask(int prefix) {
    return prefix <= 0 ? 0u : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1u);
}

}  // namespace

QStringList SetIPHints(const setip_plan& p) {
    QStringList hints;
    if (p.gateway != 0 && (p.gateway & p.subnet) != (p.new_ip & p.subnet))
        hints << QStringLiteral("The gateway %1 is not in the subnet of %2 with mask %3.")
                     .arg(dotted(p.gateway), dotted(p.new_ip), dotted(p.subnet));
    for (const device_info* d : p.listed) {
        if (d == nullptr || d == p.device || ntohl(d->device_ip) != p.new_ip) continue;
        if (p.device != nullptr && std::memcmp(d->mac, p.device->mac, 6) == 0 &&
            d->device_ip == p.device->device_ip)
            continue;  // the same device
        hints << QStringLiteral("%1 is already the address of \"%2\" (%3).")
                     .arg(dotted(p.new_ip), DeviceTableModel::CellText(*d, DeviceTableModel::col_name),
                          DeviceTableModel::CellText(*d, DeviceTableModel::col_mac));
        break;
    }
    bool reachable = p.local.empty();
    for (const ipv4_addr_row& row : p.local) {
        const std::uint32_t addr = ntohl(row.addr);
        if ((addr >> 24) == 127) continue;
        const std::uint32_t mask = prefix_mask(row.prefix);
        if ((addr & mask) == (p.new_ip & mask)) reachable = true;
    }
    if (!reachable)
        hints << QStringLiteral("%1 is outside every subnet of this computer: the device would not be reachable "
                                "from here after the change.")
                     .arg(dotted(p.new_ip));
    return hints;
}
