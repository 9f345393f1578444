// The view of an operation on many devices as every window shows it: one
// row per device with its state, bytes, outcome, whether it was seen again
// and why not; a line that counts them; and the main window's texts at its
// start and end. A window puts these on its widgets; it words nothing itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ops/operations.h"

class campaign_runner;

enum campaign_column { campaign_col_name, campaign_col_mac, campaign_col_ip, campaign_col_state, campaign_col_progress,
                       campaign_col_outcome, campaign_col_verified, campaign_col_reason, campaign_column_count };

using campaign_row = std::array<std::string, campaign_column_count>;

// The headings, and the widest text each column will hold (the reason's
// width is whatever is left).
extern const campaign_row campaign_headings;
extern const campaign_row campaign_widest;

// A target's state; one the engine ended without starting it (held back,
// refused, cancelled before its turn) is "not started".
std::string campaign_state_text(op_state state, const op_result& result);

// A target's cells, its device's `name` (already safe to show) first.
// `total_bytes`: each device's share for the progress column (0: no bytes
// to count); `running`: whether the operation still runs.
campaign_row campaign_cells(const std::string& name, op_state state, const op_result& result, bool running,
                            std::uint64_t total_bytes);

// What the view's line says of the targets: while it runs how many are done,
// running, failed..., at its end how many went well and how many did not.
struct campaign_status {
    bool running = false, cancel_asked = false, verifies = false;
};
std::string campaign_summary(const std::vector<op_state>& states, const std::vector<op_result>& results,
                             const campaign_status& status);
std::string campaign_summary(const campaign_runner& runner);

// The main window's line as the operation starts ("Reboot: 2 devices") and
// ends ("Reboot: " and the summary), and when the engine refused it.
std::string campaign_started_text(const std::string& title, std::size_t devices);
std::string campaign_ended_text(const std::string& title, const std::string& summary);
inline constexpr const char* CAMPAIGN_NOT_STARTED_TEXT = "The operation could not be started.";
