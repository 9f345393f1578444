#include "ui/PelodrixController.h"

#include <QFile>
#include <QMetaObject>
#include <QThread>

PelodrixController::PelodrixController(QObject* parent)
    : QObject(parent), locator(static_cast<locator_face&>(*this)) {}

// The workers end while this face can still take their last calls.
PelodrixController::~PelodrixController() { Shutdown(); }

worker_result PelodrixController::StartUpload(std::uint32_t ip, std::uint16_t port, const QString& file,
                                              const tftp_settings& settings) {
    return locator::StartUpload(ip, port, QFile::encodeName(file).toStdString(), settings);
}

void PelodrixController::post(std::function<void()> call) {
    // Thread-safe; a call queued to an object that is deleted is dropped.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

int PelodrixController::start_timer(int ms, std::function<void()> due) {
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

void PelodrixController::cancel_timer(int id) { m_timers.erase(id); }

void PelodrixController::pause(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }
