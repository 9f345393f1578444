#include "app/campaign_runner.h"

#include "ops/op_report.h"

campaign_runner::campaign_runner(face_thread& face, listener l)
    : m_face(face), m_listener(std::move(l)), m_self(std::make_shared<campaign_runner*>(this)) {}

campaign_runner::~campaign_runner() {
    // Calls still posted find nobody.
    *m_self = nullptr;
    if (m_engine) m_engine->cancel();
    // The waiter ends once the engine's threads have.
    if (m_waiter.joinable()) m_waiter.join();
}

void campaign_runner::Post(std::function<void(campaign_runner&)> call) {
    // Called from the engine's threads: the pointer is read and written only
    // on the face's thread.
    m_face.post([self = m_self, call = std::move(call)] {
        if (*self != nullptr) call(**self);
    });
}

bool campaign_runner::Start(std::vector<op_target> targets, op_job job, op_settings settings, op_verifier verifier,
                            op_heard heard) {
    if (m_running || targets.empty()) return false;
    if (m_waiter.joinable()) m_waiter.join();
    m_engine.reset();
    m_verifies = settings.verify && static_cast<bool>(verifier);
    settings.verify = m_verifies;
    auto engine = std::make_unique<operation_engine>(std::move(settings));
    // Called on the engine's threads: only a copy of the event crosses over.
    engine->on_event([this](const op_event& e) { Post([e](campaign_runner& r) { r.Apply(e); }); });
    if (m_verifies) engine->set_verifier(std::move(verifier));
    engine->set_iface_of(make_iface_of());
    // The window's list is its scan: addresses it shows shared are refused.
    engine->set_heard(std::move(heard));
    m_results.assign(targets.size(), op_result{});
    for (std::size_t i = 0; i < targets.size(); ++i) m_results[i].target = targets[i];
    m_states.assign(targets.size(), op_state::queued);
    if (!engine->start(std::move(targets), std::move(job))) return false;
    m_engine = std::move(engine);
    m_running = true;
    m_cancelAsked = false;
    operation_engine* running = m_engine.get();
    // The engine's last event is posted before wait() returns, so the end
    // arrives after every change.
    m_waiter = std::thread([this, running] {
        std::vector<op_result> results = running->wait();
        Post([r = std::move(results)](campaign_runner& runner) mutable { runner.Finish(std::move(r)); });
    });
    if (m_listener.started) m_listener.started();
    return true;
}

void campaign_runner::Cancel() {
    if (!m_running || !m_engine) return;
    m_cancelAsked = true;
    m_engine->cancel();
}

std::string campaign_runner::ReportJson() const { return report_json(m_results); }

void campaign_runner::Apply(const op_event& e) {
    if (e.index >= m_results.size()) return;
    m_states[e.index] = e.state;
    m_results[e.index] = e.result;
    if (m_listener.target_changed) m_listener.target_changed(e.index);
}

void campaign_runner::Finish(std::vector<op_result> results) {
    if (results.size() == m_results.size()) m_results = std::move(results);
    m_running = false;
    if (m_waiter.joinable()) m_waiter.join();
    if (m_listener.target_changed)
        for (std::size_t i = 0; i < m_results.size(); ++i) m_listener.target_changed(i);
    if (m_listener.finished) m_listener.finished();
}
