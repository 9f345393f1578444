// How starting a worker, or a send that waits for nothing, went: done, or
// not, with why in words for a user.
#pragma once

#include <string>
#include <utility>

struct worker_result {
    bool ok = true;
    std::string reason;  // empty when ok

    static worker_result done() { return {}; }
    static worker_result failed(std::string why) { return {false, std::move(why)}; }
};
