// One operation on many devices under a window: the engine that runs it,
// each target's state and result as the window shows them, and whether one
// is under way. The engine reports from threads of its own; everything here
// is handed over to the window's thread (the face's) before it is seen.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/locator_face.h"
#include "ops/operations.h"

class campaign_runner {
public:
    // What the window hears, on its own thread.
    struct listener {
        std::function<void()> started;
        std::function<void(std::size_t index)> target_changed;
        // Every target has its final result.
        std::function<void()> finished;
    };

    campaign_runner(face_thread& face, listener l);
    // Cancels what runs and waits for its threads; what they posted is dropped.
    ~campaign_runner();
    campaign_runner(const campaign_runner&) = delete;
    campaign_runner& operator=(const campaign_runner&) = delete;

    // Starts `job` over `targets`; false when one already runs, there is no
    // target or the engine refused. `verifier` may be empty: nothing is
    // looked for afterwards.
    // `heard`: the devices the window lists, where they answered.
    bool Start(std::vector<op_target> targets, op_job job, op_settings settings, op_verifier verifier = {},
               op_heard heard = {});
    // Asks what runs to end; what had not started ends cancelled.
    void Cancel();
    bool Running() const { return m_running; }
    bool CancelAsked() const { return m_cancelAsked; }
    // Whether the targets are looked for once their work is done.
    bool Verifies() const { return m_verifies; }

    std::size_t Count() const { return m_results.size(); }
    const op_result& Result(std::size_t i) const { return m_results[i]; }
    const std::vector<op_result>& Results() const { return m_results; }
    op_state State(std::size_t i) const { return m_states[i]; }
    // The report as the command line writes it, of the results as they stand.
    std::string ReportJson() const;

private:
    // Runs `call` on the face's thread unless this runner has gone by then.
    void Post(std::function<void(campaign_runner&)> call);
    void Apply(const op_event& e);
    void Finish(std::vector<op_result> results);

    face_thread& m_face;
    listener m_listener;
    // Shared with the calls posted to the face, which run only while it holds.
    std::shared_ptr<campaign_runner*> m_self;
    std::unique_ptr<operation_engine> m_engine;
    std::thread m_waiter;
    std::vector<op_result> m_results;
    std::vector<op_state> m_states;
    bool m_running = false;
    bool m_cancelAsked = false;
    bool m_verifies = false;
};
