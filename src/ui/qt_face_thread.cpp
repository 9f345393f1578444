#include "ui/qt_face_thread.h"

#include <QMetaObject>
#include <QThread>

void QtFaceThread::post(std::function<void()> call) {
    // Thread-safe; a call queued to an object that is deleted is dropped.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

int QtFaceThread::start_timer(int ms, std::function<void()> due) {
    const int id = ++m_nLastTimer;
    auto timer = std::make_unique<QTimer>(this);
    timer->setSingleShot(true);
    timer->setInterval(ms);
    connect(timer.get(), &QTimer::timeout, this, [this, id, due = std::move(due)] {
        const auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        // The timer goes once this signal has returned; the call may start
        // another.
        const std::function<void()> call = due;
        it->second.release()->deleteLater();
        m_timers.erase(it);
        call();
    });
    timer->start();
    m_timers.emplace(id, std::move(timer));
    return id;
}

void QtFaceThread::cancel_timer(int id) { m_timers.erase(id); }

void QtFaceThread::pause(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }
