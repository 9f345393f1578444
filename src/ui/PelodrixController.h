// The locator under the main window, on Qt: its face posts to the GUI thread
// with queued calls, runs its timers as QTimers, and passes its
// notifications on as signals. Everything else, the workers, the busy state
// and the rescan, is the locator's (app/locator.h).
#pragma once

#include <QObject>
#include <QString>

#include "app/locator.h"
#include "app/locator_face.h"
#include "ui/qt_face_thread.h"

class PelodrixController : public QObject, private locator_face, public locator {
    Q_OBJECT
public:
    explicit PelodrixController(QObject* parent = nullptr);
    ~PelodrixController() override;

    using locator::StartUpload;
    // `file` as the dialog names it; encoded as the file system names it.
    worker_result StartUpload(std::uint32_t ip, std::uint16_t port, const QString& file,
                              const tftp_settings& settings);

signals:
    // The rescan's time has come and nothing is running.
    void rescanDue();
    void busyChanged(bool busy);
    // Each event once the registry and the busy state have followed it (the
    // scan's count of threads, the upload's end), before busyChanged.
    void eventHandled(const worker_event& e);

private:
    void post(std::function<void()> call) override { m_thread.post(std::move(call)); }
    int start_timer(int ms, std::function<void()> due) override { return m_thread.start_timer(ms, std::move(due)); }
    void cancel_timer(int id) override { m_thread.cancel_timer(id); }
    void pause(int ms) override { m_thread.pause(ms); }
    void event_handled(const worker_event& e) override { emit eventHandled(e); }
    void busy_changed(bool busy) override { emit busyChanged(busy); }
    void rescan_due() override { emit rescanDue(); }

    // Where the posted calls and the timers run, a child of this object,
    // dropped with it.
    QtFaceThread m_thread;
};
