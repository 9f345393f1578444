// One operation over many devices from the command line: the targets file,
// the limits, the live view, the report, and running again what failed.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "ops/operations.h"

struct campaign_options {
    std::string targets_file;  // "-": standard input
    std::string resume_file;   // a report: run again what did not end ok
    std::string report_file;   // "-": standard output
    std::string waves_text;    // "1,10"
    std::string format = "text";
    op_settings settings;
    bool no_verify = false;

    // Adds --targets and the options that go with it to `cmd`.
    void add_to(CLI::App* cmd);
    // Whether a campaign was asked for (--targets or --resume).
    bool wanted() const { return targets_ != nullptr && (targets_->count() > 0 || resume_->count() > 0); }
    // The options only a campaign takes; each needs --targets or --resume.
    // Throws CLI::ValidationError for one given without them.
    void check() const;

private:
    CLI::Option* targets_ = nullptr;
    CLI::Option* resume_ = nullptr;
    std::vector<CLI::Option*> own_;
};

// Runs `job` over the targets; the exit code (0 every target ok and, where
// checked, seen again; 1 otherwise; 2 bad input; 130 after Ctrl-C, with the
// report still written). `verb` names the operation in messages ("Upload").
int run_campaign(const campaign_options& o, const op_job& job, const char* verb);
