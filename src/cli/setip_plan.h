// pelodrix-cli setip --plan: new IP configurations for many devices, checked
// as a whole against the site before any is sent.
#pragma once

#include <string>

struct setip_plan_options {
    std::string plan_file;  // "-": standard input
    bool dry_run = false;
    bool force = false;
    std::string report_file;  // empty: none
    bool ndjson = false;
    int scan_seconds = 10;
};

int run_setip_plan(const setip_plan_options& o);
