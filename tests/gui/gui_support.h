// Helpers shared by the window's tests.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QPointer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/device_registry.h"
#include "net/events.h"
#include "net/proto.h"
#include "diag/site_memory.h"
#include "ui/DeviceSortProxy.h"
#include "ui/DeviceTableModel.h"
#include "ui/IPAddressCtrl.h"
#include "ui/PelodrixDlg.h"
#include "ui/app_settings.h"

namespace gui_test {

// Threads of this process right now.
inline int thread_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// What the window remembers goes to a folder of this test run's own, never
// to the user's settings; it is made before anything reads a setting, and
// removed at exit. The folder's name is kept in a plain array: a std::string
// would already be destroyed when the exit handler runs, since it finishes
// constructing after the handler is registered.
inline char settings_dir[] = "/tmp/pelodrix-gui-test-XXXXXX";
inline const bool settings_dir_made = [] {
    if (::mkdtemp(settings_dir) == nullptr) {
        std::perror("mkdtemp /tmp/pelodrix-gui-test-XXXXXX");
        std::abort();
    }
    ::setenv("XDG_CONFIG_HOME", settings_dir, 1);
    std::atexit([] { QDir(QString::fromLocal8Bit(settings_dir)).removeRecursively(); });
    return true;
}();

// Forgets everything remembered by an earlier test: the settings, and the
// devices each site's last scan heard (in this program's own data folder).
inline void fresh_settings() {
    AppSettings()->clear();
    if (const std::string memory = site_memory_path(); !memory.empty()) std::remove(memory.c_str());
}

// A new window over fresh settings, shown and, when asked, active: how each
// window test starts. False when the window never showed (or never became
// active).
inline bool open_window(std::unique_ptr<CPelodrixDlg>& dlg, bool active = false) {
    fresh_settings();
    dlg = std::make_unique<CPelodrixDlg>();
    dlg->show();
    if (!QTest::qWaitForWindowExposed(dlg.get())) return false;
    if (!active) return true;
    dlg->activateWindow();
    return QTest::qWaitForWindowActive(dlg.get());
}

// Types into whatever has the focus, as a user does.
inline void type(const QString& text) {
    for (const QChar c : text) {
        QWidget* target = QApplication::focusWidget();
        QVERIFY2(target != nullptr, "nothing has the focus to type into");
        QTest::keyClick(target, c.toLatin1());
    }
}

// Replaces what an entry holds by typing over it (select all, then the
// keys; Delete for nothing).
inline void retype(QLineEdit* edit, const QString& text) {
    edit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

// Types a dotted address over what an address entry holds. The keys go to
// whatever field has the focus, as the entry moves it on, so its window is
// made active first (a dialog just opened may not be yet; on a loaded
// machine that can take longer than QTest's default five seconds).
inline void retype(CIPAddressCtrl* ip, const QString& dotted) {
    QWidget* window = ip->window();
    if (!window->isActiveWindow()) {
        window->activateWindow();
        // Typed into another window the keys would prove nothing: fail here.
        QVERIFY2(QTest::qWaitForWindowActive(window, 30000), "the entry's window never became active");
    }
    ip->ClearAddress();
    ip->field(0)->setFocus(Qt::TabFocusReason);
    // The focus reaches the field once its window is active; keys typed
    // before that would go nowhere.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() == ip->field(0), 30000);
    type(dotted);
}

// A dialog's control by its object name.
template <typename T>
T* child(QWidget* dlg, const char* name) {
    return dlg->findChild<T*>(QLatin1String(name));
}

// The window's controls and models as a user meets them: by their object
// names (the models by their class), never through the window's members.
inline QPushButton* button_of(QWidget& w, const char* name) { return child<QPushButton>(&w, name); }
inline QLabel* status_line_of(QWidget& w) { return child<QLabel>(&w, "statusLine"); }
inline QProgressBar* progress_of(QWidget& w) { return child<QProgressBar>(&w, "progress"); }
inline QTableView* table_of(QWidget& w) { return child<QTableView>(&w, "listDevices"); }
inline QLineEdit* filter_of(QWidget& w) { return child<QLineEdit>(&w, "filterDevices"); }
inline DeviceSortProxy* sorted_of(QWidget& w) { return w.findChild<DeviceSortProxy*>(); }
inline DeviceTableModel* devices_of(QWidget& w) { return w.findChild<DeviceTableModel*>(); }

// The devices in a locator's registry now: the window's, or a controller's.
inline int registry_size(const locator& l) { return static_cast<int>(l.Devices().size()); }
inline int registry_size(CPelodrixDlg& dlg) { return registry_size(*dlg.Controller()); }

// Lets the window handle what is queued for `ms` milliseconds.
inline void pump(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    } while (t.elapsed() < ms);
}

// Pumps events until `done` holds or `timeout_ms` passes; returns `done()`.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return done();
}

// Runs `act` on the modal dialog that opens next, from inside its own loop.
// A dialog that `act` leaves open (a failed check returns early) is
// cancelled, so that a failure never hangs the test.
// It waits up to `timeout_ms` for the dialog: on a loaded machine a window
// can take seconds to become active and open it; the wait ends as it opens.
// While a test acts on a dialog, a box that opens on top of it and that no
// test handles (an "Error" box after a mistyped entry, say) would wait for
// a click forever: after 15 s it is closed, its text named, and the test
// fails.
inline QTimer* close_stray_modals(QWidget* acted_on) {
    auto* timer = new QTimer;
    auto since = std::make_shared<QElapsedTimer>();
    timer->setInterval(200);
    QObject::connect(timer, &QTimer::timeout, [acted_on, since] {
        QWidget* w = QApplication::activeModalWidget();
        if (w == nullptr || w == acted_on) {
            since->invalidate();
            return;
        }
        if (!since->isValid()) since->start();
        if (since->elapsed() < 15000) return;
        QString text = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w)) text += QStringLiteral(": ") + box->text();
        QTest::qFail(qPrintable(QStringLiteral("a box nobody handled was closed: ") + text), __FILE__, __LINE__);
        if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        since->invalidate();
    });
    timer->start();
    return timer;
}

inline void on_next_modal(std::function<void(QWidget*)> act, int timeout_ms = 30000) {
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act), started, timeout_ms] {
        QWidget* w = QApplication::activeModalWidget();
        if (w == nullptr && started->elapsed() < timeout_ms) return;
        timer->stop();
        timer->deleteLater();
        if (w == nullptr) return;
        QPointer<QWidget> guard(w);
        const auto stray = close_stray_modals(w);
        act(w);
        stray->stop();
        stray->deleteLater();
        if (guard && guard->isVisible())
            if (auto* d = qobject_cast<QDialog*>(guard.data())) d->reject();
    });
    timer->start();
}

// Where a key typed into this window goes: its focused widget, else the
// window itself.
inline QWidget* key_target(QWidget* window) {
    QWidget* f = QApplication::focusWidget();
    return f != nullptr && f->window() == window ? f : window;
}

// A record as a scanning thread reports it, queued from a thread of its own
// while this one keeps the window's queue moving. True once the window has
// taken it.
inline bool send_from_worker(CPelodrixDlg& dlg, const device_info& d) {
    std::atomic<int> queued{-1};
    std::thread sender([&] { queued = dlg.EventQueue()->push(ev::device_found{d}) ? 1 : 0; });
    pump_until([&] { return queued.load() != -1; }, 10000);
    sender.join();
    return queued.load() == 1 && pump_until([&] { return dlg.EventQueue()->size() == 0; }, 10000);
}

inline std::uint32_t net_addr(const char* dotted) {
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

inline device_info make_device(const char* iface, const char* ip, mac_bytes mac, const std::string& name,
                               const std::string& type = "QV-100") {
    device_info d;
    std::memset(&d, 0, sizeof d);
    d.iface_ip = net_addr(iface);
    d.device_ip = net_addr(ip);
    std::memcpy(d.mac, mac.data(), 6);
    std::memcpy(d.name, name.data(), std::min<std::size_t>(name.size(), 255));
    std::memcpy(d.type, type.data(), std::min<std::size_t>(type.size(), 255));
    return d;
}

}  // namespace gui_test
