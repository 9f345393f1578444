#include "ui/campaign_runner.h"

#include <QMetaObject>

#include "net/op_report.h"

CampaignRunner::CampaignRunner(QObject* parent) : QObject(parent) {}

CampaignRunner::~CampaignRunner() {
    if (m_engine) m_engine->cancel();
    // The waiter ends once the engine's threads have; what it posted to this
    // object is dropped with it.
    if (m_waiter.joinable()) m_waiter.join();
}

bool CampaignRunner::Start(std::vector<op_target> targets, op_job job, op_settings settings, op_verifier verifier,
                           op_heard heard) {
    if (m_running || targets.empty()) return false;
    if (m_waiter.joinable()) m_waiter.join();
    m_engine.reset();
    m_verifies = settings.verify && static_cast<bool>(verifier);
    settings.verify = m_verifies;
    auto engine = std::make_unique<operation_engine>(std::move(settings));
    // Called on the engine's threads: only a copy of the event crosses over.
    engine->on_event([this](const op_event& e) {
        QMetaObject::invokeMethod(this, [this, e] { Apply(e); }, Qt::QueuedConnection);
    });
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
        QMetaObject::invokeMethod(this, [this, r = std::move(results)]() mutable { Finish(std::move(r)); },
                                  Qt::QueuedConnection);
    });
    emit started();
    return true;
}

void CampaignRunner::Cancel() {
    if (!m_running || !m_engine) return;
    m_cancelAsked = true;
    m_engine->cancel();
}

std::string CampaignRunner::ReportJson() const { return report_json(m_results); }

void CampaignRunner::Apply(const op_event& e) {
    if (e.index >= m_results.size()) return;
    m_states[e.index] = e.state;
    m_results[e.index] = e.result;
    emit targetChanged(static_cast<int>(e.index));
}

void CampaignRunner::Finish(std::vector<op_result> results) {
    if (results.size() == m_results.size()) m_results = std::move(results);
    m_running = false;
    if (m_waiter.joinable()) m_waiter.join();
    for (std::size_t i = 0; i < m_results.size(); ++i) emit targetChanged(static_cast<int>(i));
    emit finished();
}
