// The GUI thread as what runs under the window uses it (app/locator_face.h):
// posted calls are queued calls to this object, dropped with it; timers are
// QTimers, children of it.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include "app/locator_face.h"

class QtFaceThread final : public QObject, public face_thread {
    Q_OBJECT
public:
    explicit QtFaceThread(QObject* parent = nullptr) : QObject(parent) {}

    void post(std::function<void()> call) override;
    int start_timer(int ms, std::function<void()> due) override;
    void cancel_timer(int id) override;
    void pause(int ms) override;

private:
    // The timers that have not fired.
    std::map<int, std::unique_ptr<QTimer>> m_timers;
    int m_nLastTimer = 0;
};
