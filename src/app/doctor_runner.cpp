/*
 * Runs a diagnosis on a thread of its own and tells a window how it goes. Start launches Run,
 * which reads the local settings, scans, and posts each step to the face's thread; Finish ends the
 * run there. m_stop carries a cancel to the worker, and m_self lets posted calls find out that the
 * runner has gone.
 */
#include "app/doctor_runner.h"

#include "app/window_flows.h"
#include "diag/doctor_report.h"

doctor_runner::doctor_runner(face_thread& face, listener l, std::function<bool()> busy)
    : m_face(face), m_listener(std::move(l)), m_busy(std::move(busy)),
      m_self(std::make_shared<doctor_runner*>(this)) {}

doctor_runner::~doctor_runner() {
    *m_self = nullptr;
    // Set before the join, so that a scan under way is asked to stop and not waited out.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void doctor_runner::Post(std::function<void(doctor_runner&)> call) {
    // The call holds its own share of m_self, so the test works even after the runner is
    // destroyed.
    m_face.post([self = m_self, call = std::move(call)] {
        if (*self != nullptr) call(**self);
    });
}

bool doctor_runner::Start() {
    if (Running() || (m_busy && m_busy())) {
        if (m_listener.state) m_listener.state(OPERATION_BUSY_TEXT);
        return false;
    }
    // Cleared before the thread starts, or the stop of an earlier run would cut this one short.
    m_stop = false;
    if (m_listener.progress) m_listener.progress(0);
    if (m_listener.state) m_listener.state("Reading the interfaces, the port and the firewall ...");
    m_thread = std::thread([this] { Run(); });
    return true;
}

void doctor_runner::Run() {
    doctor_findings f;
    std::string state;
    std::string report;
    if (!doctor_read_local(f)) {
        state = "The address table cannot be read.";
    } else {
        Post([](doctor_runner& r) {
            if (r.m_listener.state) r.m_listener.state("Scanning for two seconds ...");
        });
        doctor_probe_hooks hooks;
        hooks.progress = [this](int percent) {
            Post([percent](doctor_runner& r) {
                if (r.m_listener.progress) r.m_listener.progress(percent);
            });
        };
        // The hooks may hold a plain this, as the destructor joins this thread before the members
        // go.
        hooks.stop_requested = [this] { return m_stop.load(); };
        doctor_run_probe(f, hooks);
        // What is wrong first, then the command-line tool's report.
        report = doctor_summary(f) + "\n" + doctor_text(f);
        state = m_stop ? "Stopped: the scan was cut short." : "Done.";
    }
    // Posted after a failed reading too, with an empty report, so that Finish still joins the
    // thread.
    Post([report, state](doctor_runner& r) { r.Finish(report, state); });
}

void doctor_runner::Cancel() {
    if (!Running()) return;
    m_stop = true;
    if (m_listener.state) m_listener.state("Stopping ...");
}

// Joins before telling the listener: m_thread must not be joinable when a next run is assigned to
// it, or std::terminate is called.
void doctor_runner::Finish(const std::string& report, const std::string& state) {
    // The thread posted this as its last act.
    if (m_thread.joinable()) m_thread.join();
    if (m_listener.finished) m_listener.finished(report, state, m_stop);
}
