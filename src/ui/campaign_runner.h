// The campaign runner (app/campaign_runner.h) on Qt: its calls run on the GUI
// thread through this object, and what it hears is passed on as signals.
#pragma once

#include <QObject>

#include "app/campaign_runner.h"
#include "ui/qt_face_thread.h"

class CampaignRunner : public QObject {
    Q_OBJECT
public:
    explicit CampaignRunner(QObject* parent = nullptr);

    bool Start(std::vector<op_target> targets, op_job job, op_settings settings, op_verifier verifier = {},
               op_heard heard = {}) {
        return m_runner.Start(std::move(targets), std::move(job), std::move(settings), std::move(verifier),
                              std::move(heard));
    }
    void Cancel() { m_runner.Cancel(); }
    bool Running() const { return m_runner.Running(); }
    bool CancelAsked() const { return m_runner.CancelAsked(); }
    bool Verifies() const { return m_runner.Verifies(); }
    std::size_t Count() const { return m_runner.Count(); }
    const op_result& Result(std::size_t i) const { return m_runner.Result(i); }
    const std::vector<op_result>& Results() const { return m_runner.Results(); }
    op_state State(std::size_t i) const { return m_runner.State(i); }
    std::string ReportJson() const { return m_runner.ReportJson(); }

signals:
    void started();
    void targetChanged(int index);
    // Every target has its final result.
    void finished();

private:
    QtFaceThread m_thread;
    campaign_runner m_runner;
};
