// The view of an operation on many devices (app/campaign_view.h): one row
// per device with its state, bytes, outcome, whether it was seen again and
// why not, a line that counts them, Cancel, and "Export report..." for the
// JSON report the command line writes. A dialog made at run time, modal
// over the main window while the operation runs; it closes once it has ended.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/campaign_runner.h"
#include "dialog_base.h"

class CDlgCampaign : public dialog_base {
public:
    // `names`: each target's device name as the window lists it, already
    // safe to show; `total_bytes` each device's share (0: none to count).
    CDlgCampaign(HWND parent, campaign_runner& runner, std::string title, std::uint64_t total_bytes,
                 std::vector<std::string> names);

    // What the runner reports, passed on by the main window.
    void Refresh(std::size_t index);
    void UpdateSummary();

private:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void MakeColumns();
    void OnSize();
    void OnExport();

    campaign_runner& m_runner;
    std::string m_title;
    std::uint64_t m_totalBytes;
    std::vector<std::string> m_names;
    std::string m_lastExport;
    HWND m_list = nullptr;
    HWND m_summary = nullptr;
    HWND m_exported = nullptr;
    HWND m_cancel = nullptr;
    HWND m_export = nullptr;
    HWND m_close = nullptr;
};
