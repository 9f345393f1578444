/*
 * Finds a port's owner in two steps: it gathers the inodes of the sockets bound to the port from
 * the IPv4 and IPv6 tables, then searches each process's open descriptors for one of them. The
 * first match ends the search, so one holder is named even if several share the port.
 */
#include "ui/port_owner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>

namespace {

// Socket inodes bound to `port` in one of /proc/net/udp{,6}: the second
// column is "address:PORT" in hexadecimal, the tenth the inode.
void inodes_of(const QString& table, std::uint16_t port, QSet<QString>& out) {
    QFile f(table);
    if (!f.open(QIODevice::ReadOnly)) return;
    QTextStream in(&f);
    in.readLine();  // headings
    // Four padded uppercase digits match the table's form: port 80 becomes ":0050".
    const QString want = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    while (!in.atEnd()) {
        const QStringList cols = in.readLine().simplified().split(QLatin1Char(' '));
        if (cols.size() > 9 && cols[1].endsWith(want)) out.insert(cols[9]);
    }
}

}  // namespace

QString UdpPortOwner(std::uint16_t port) {
    QSet<QString> inodes;
    inodes_of(QStringLiteral("/proc/net/udp"), port, inodes);
    inodes_of(QStringLiteral("/proc/net/udp6"), port, inodes);
    if (inodes.isEmpty()) return {};
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric) continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // Socket links point to no real file, and QDir lists such broken links only with the
        // System filter.
        for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = fd.symLinkTarget();
            const qsizetype open = target.indexOf(QLatin1String("socket:["));
            if (open < 0) continue;
            // "socket:[12345]" loses its eight leading characters and the closing bracket, leaving
            // "12345".
            const QString inode = target.mid(open + 8).chopped(1);
            if (!inodes.contains(inode)) continue;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            // The process may have ended meanwhile; its name then shows as "?".
            const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                                                : QStringLiteral("?");
            return QStringLiteral("%1 (pid %2)").arg(name, pid);
        }
    }
    return {};
}
