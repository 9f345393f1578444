// How long the main window takes to fill its device table from a registry of
// N devices (default 5,000; give 50000 as the first argument for a large
// site): the WM_REFRESH_DEVICES handler, then the first layout and paint of
// the table, unsorted and sorted by IP; and the window's peak memory. Runs
// offscreen and touches no network: the records are handed over as a scan
// would.
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "net/device_registry.h"
#include "net/events.h"
#include "ui/PelodrixDlg.h"
#include "ui/DeviceTableModel.h"

namespace {

constexpr int kRuns = 7;

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n + 1, nullptr, 10);
    return -1;
}

device_info record(int i) {
    device_info d;
    std::memset(&d, 0, sizeof d);
    d.iface_ip = htonl(0x0A470001u + static_cast<std::uint32_t>(i / 2500) * 0x100u);
    // Addresses out of registry order, so that a sort has work to do.
    d.device_ip = htonl(0x0A470000u + static_cast<std::uint32_t>((i * 7919) % 1000003 + 10));
    const std::uint8_t mac[6] = {0x02, 0x10, 0x00, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                                 static_cast<std::uint8_t>(i)};
    std::memcpy(d.mac, mac, 6);
    std::snprintf(d.name, sizeof d.name, "  Simulated device %d  ", i + 1);
    std::snprintf(d.type, sizeof d.type, "QV-SIM");
    return d;
}

// The window's table and its rows, found as a user of the window finds them.
QTableView* table_of(CPelodrixDlg& dlg) { return dlg.findChild<QTableView*>(QStringLiteral("listDevices")); }
DeviceTableModel* devices_of(CPelodrixDlg& dlg) { return dlg.findChild<DeviceTableModel*>(); }

// A scan's answers arriving in one burst at a second window whose table is
// sorted by device IP: the records are pushed as fast as the window takes
// them, and the longest the window's thread was busy at a time (a frame it
// could not paint) is measured until every row is listed.
struct burst_figures {
    double longest_ms = 0;
    double listed_ms = 0;
    int rows = 0;
};

burst_figures burst(int devices) {
    CPelodrixDlg dlg;
    dlg.show();
    QApplication::processEvents();
    table_of(dlg)->horizontalHeader()->sectionClicked(DeviceTableModel::col_ip);
    event_queue* queue = dlg.EventQueue();
    burst_figures f;
    QElapsedTimer whole, one;
    whole.start();
    const auto turn = [&] {
        one.start();
        QApplication::processEvents();
        f.longest_ms = std::max(f.longest_ms, static_cast<double>(one.nsecsElapsed()) / 1e6);
    };
    for (int i = 0; i < devices; ++i) {
        while (queue->size() >= queue->capacity() / 2) turn();
        queue->push(ev::device_found{record(i)});
    }
    while (table_of(dlg)->model()->rowCount() < devices && whole.elapsed() < 60000) turn();
    f.listed_ms = static_cast<double>(whole.nsecsElapsed()) / 1e6;
    f.rows = table_of(dlg)->model()->rowCount();
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int kDevices = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    QApplication app(argc, argv);
    const long base_kib = status_kib("VmHWM:");

    CPelodrixDlg dlg;
    dlg.show();
    QApplication::processEvents();
    const long window_kib = status_kib("VmHWM:");

    // The records arrive as a scan's device_found events do, through the
    // window's queue; it is drained whenever it is half full, as the window
    // drains it while the scanning threads wait for room.
    event_queue* queue = dlg.EventQueue();
    auto drain = [queue] {
        while (queue->size() > 0) QApplication::processEvents();
    };
    for (int i = 0; i < kDevices; ++i) {
        if (queue->size() >= queue->capacity() / 2) drain();
        queue->push(ev::device_found{record(i)});
    }
    drain();
    const int stored = static_cast<int>(dlg.Controller()->Devices().size());
    const long registry_kib = status_kib("VmHWM:");

    std::vector<double> fill_ms, shown_ms, sorted_ms;
    for (int run = 0; run < 2 * kRuns; ++run) {
        // The second half of the runs with the table sorted by device IP.
        if (run == kRuns) table_of(dlg)->horizontalHeader()->sectionClicked(DeviceTableModel::col_ip);
        devices_of(dlg)->Clear();
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        dlg.OnRefreshDevices();
        if (run < kRuns) fill_ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        table_of(dlg)->repaint();  // layout and paint of the first screenful
        QApplication::processEvents();
        (run < kRuns ? shown_ms : sorted_ms).push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    const long peak_kib = status_kib("VmHWM:");

    std::printf("records in the registry:            %d (table rows %d)\n", stored, table_of(dlg)->model()->rowCount());
    std::printf("WM_REFRESH_DEVICES handler:         median %.1f ms, worst %.1f ms over %d runs \n",
                median(fill_ms), *std::max_element(fill_ms.begin(), fill_ms.end()), kRuns);
    std::printf("handler + first layout and paint:   median %.1f ms, worst %.1f ms (goal < 50 ms)\n",
                median(shown_ms), *std::max_element(shown_ms.begin(), shown_ms.end()));
    std::printf("the same, sorted by device IP:      median %.1f ms, worst %.1f ms\n", median(sorted_ms),
                *std::max_element(sorted_ms.begin(), sorted_ms.end()));
    std::printf("peak memory (VmHWM):                %.1f MB (goal < 60 MB); %.1f MB before the window, "
                "%.1f MB with the empty window, %.1f MB with the registry filled\n",
                static_cast<double>(peak_kib) / 1024.0, static_cast<double>(base_kib) / 1024.0,
                static_cast<double>(window_kib) / 1024.0, static_cast<double>(registry_kib) / 1024.0);
    const burst_figures b = burst(kDevices);
    std::printf("rows as a scan hears them, sorted by IP: all %d listed %.0f ms after the first answer; "
                "longest busy stretch of the window's thread %.1f ms (goal < 100 ms)\n",
                b.rows, b.listed_ms, b.longest_ms);
    return stored == kDevices && table_of(dlg)->model()->rowCount() == kDevices && b.rows == kDevices ? 0 : 1;
}
