// The lab for the window's tests: a Qt Test skip (or, in CI, a failure) when
// this process cannot build network namespaces, and a window that records
// its state after every window message it handles.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QtTest>


#include <chrono>
#include <string>
#include <vector>

#include "gui_support.h"
#include "lab.h"
#include "support/event_text.h"
#include "ui/PelodrixDlg.h"

#define GUI_REQUIRE_LAB()                                              \
    do {                                                               \
        const std::string lab_reason_ = ::lab::unusable_reason();      \
        if (!lab_reason_.empty()) {                                    \
            if (::lab::in_ci()) QFAIL(lab_reason_.c_str());            \
            QSKIP(("needs the network lab: " + lab_reason_).c_str());  \
        }                                                              \
    } while (0)

namespace gui_test {

// The listening time of every scan in the lab: short enough to keep the
// suite quick, long enough for the probe sent at second 1 to be answered
// while the threads still listen.
constexpr int kListenTime = 2;

struct snapshot {
    std::chrono::steady_clock::time_point at;
    std::string message;  // the event's name
    long value;           // its percentage, outcome or error flag
    QString status;
    int bar;
    bool buttons;
    int rows;
};

class recording_dlg : public CPelodrixDlg {
public:
    explicit recording_dlg(QWidget* parent = nullptr, int listen = 10) : CPelodrixDlg(parent, listen) {
        // After the window has shown each event.
        connect(Controller(), &PelodrixController::eventHandled, this, [this](const worker_event& e) {
            log.push_back({std::chrono::steady_clock::now(), event_name(e), test_support::event_value(e),
                           status_line_of(*this)->text(), progress_of(*this)->value(), all_buttons(true),
                           table_of(*this)->model()->rowCount()});
        });
    }
    std::vector<snapshot> log;

    // The list has been refreshed at the end of a scan since the log was
    // last cleared.
    bool refreshed() const {
        for (const snapshot& s : log)
            if (s.message == "WM_REFRESH_DEVICES") return true;
        return false;
    }

    bool all_buttons(bool enabled) {
        for (const char* name : {"btnScan", "btnReboot", "btnSetIP", "btnUpload", "btnQuit"})
            if (button_of(*this, name)->isEnabled() != enabled) return false;
        return true;
    }
};

// Whether the threads of this process fall to `at_most` within two seconds.
// A joined thread's entry can outlive pthread_join for a moment: the kernel
// wakes the joiner on its way out and removes the entry afterwards.
inline bool threads_fall_to(int at_most) {
    for (int waited = 0; thread_count() > at_most; waited += 5) {
        if (waited >= 2000) return false;
        QThread::msleep(5);
    }
    return true;
}

}  // namespace gui_test
