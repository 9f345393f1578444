// pelodrix-cli setip --plan: new IP configurations for many devices, checked
// as a whole against the site before any is sent.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "net/op_target.h"

struct setip_plan_options {
    std::string plan_file;  // "-": standard input
    bool dry_run = false;
    bool force = false;
    std::string report_file;  // empty: none
    bool ndjson = false;
    int scan_seconds = 10;
};

int run_setip_plan(const setip_plan_options& o);

// Sends each row in turn and waits for its outcome before the next: the
// device's confirmation names no request, so two requests under way at once
// could each be credited with the other's answer. `done` hears each result
// as it ends; after Ctrl-C the row under way ends cancelled and the rest
// are skipped. The results stand in row order.
std::vector<op_result> apply_plan_rows(const std::vector<plan_row>& rows,
                                       const std::function<void(std::size_t, const op_result&)>& done);
