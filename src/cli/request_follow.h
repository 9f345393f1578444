// A request that waits for the device's answer, as the terminal follows it.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "cli/terminal.h"
#include "net/event_queue.h"
#include "net/request_worker.h"
#include "platform/interrupt.h"

// Draws the wait's progress under `label` until the request's `Done` event,
// asking `cancel` to end the wait once Ctrl-C is pressed (an interrupt_watch
// must be alive); how the wait ended. The worker always ends with `Done`,
// within about a second of a cancel.
template <class Progress, class Done>
request_outcome follow_request(event_queue& queue, const std::function<void()>& cancel, std::string_view label) {
    std::optional<request_outcome> done;
    bool cancelled = false;
    while (!done) {
        if (interrupt_watch::signal_number() != 0 && !cancelled) {
            cancel();
            cancelled = true;
        }
        const auto e = queue.next(std::chrono::milliseconds(100));
        if (!e) continue;
        if (const auto* p = std::get_if<Progress>(&*e)) draw_progress(label, std::min(p->percent, 100));
        if (const auto* d = std::get_if<Done>(&*e)) done = d->outcome;
    }
    end_progress();
    return *done;
}
