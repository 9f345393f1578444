// "Diagnose..." under a window: the core's doctor (interfaces, port,
// firewall, a two-second scan) run on a thread of its own, what it is doing
// said as it goes, and its report at the end. While it runs it counts as a
// running operation: its probe binds the devices' port, as a scan does.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/locator_face.h"

// Its texts, the same in every window.
inline constexpr const char* DIAGNOSE_MENU_TEXT = "&Diagnose...";
inline constexpr const char* DIAGNOSE_TITLE_TEXT = "Diagnose";
inline constexpr const char* DIAGNOSE_COPY_TEXT = "&Copy";
inline constexpr const char* DIAGNOSE_CLOSE_TEXT = "Close";
inline constexpr const char* DIAGNOSE_CANCEL_TEXT = "Cancel";

class doctor_runner {
public:
    // What the window hears, on its own thread.
    struct listener {
        std::function<void(const std::string& state)> state;  // the line above the report
        std::function<void(int percent)> progress;
        // The run has ended: its report (empty when the address table could
        // not be read), the last state, and whether it was cut short.
        std::function<void(const std::string& report, const std::string& state, bool stopped)> finished;
    };

    // `busy` tells whether the window runs an operation that the probe would
    // collide with; empty: never.
    doctor_runner(face_thread& face, listener l, std::function<bool()> busy = {});
    // Stops a run under way and waits for its thread; what it posted is dropped.
    ~doctor_runner();
    doctor_runner(const doctor_runner&) = delete;
    doctor_runner& operator=(const doctor_runner&) = delete;

    // Starts a run; false, with the busy text said as the state, when the
    // window is busy or a run is already under way.
    bool Start();
    // Asks the run under way to end; its report comes all the same.
    void Cancel();
    bool Running() const { return m_thread.joinable(); }

private:
    void Post(std::function<void(doctor_runner&)> call);
    void Run();
    void Finish(const std::string& report, const std::string& state);

    face_thread& m_face;
    listener m_listener;
    std::function<bool()> m_busy;
    std::shared_ptr<doctor_runner*> m_self;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};
