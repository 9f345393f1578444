/*
 * Builds the runner on m_thread and turns its three callbacks into Qt signals.
 */
#include "ui/campaign_runner.h"

// m_thread must stay declared before m_runner, which receives it here.
CampaignRunner::CampaignRunner(QObject* parent)
    : QObject(parent), m_runner(m_thread, {.started = [this] { emit started(); },
                                           .target_changed = [this](std::size_t i) { emit targetChanged(static_cast<int>(i)); },
                                           .finished = [this] { emit finished(); }}) {}
