// The main window on Win32: dialog template 102 with the device table, the
// five buttons, the status line and the progress bar. It is the locator's
// face (app/locator.h): posted calls reach the window's thread as a private
// message, timers are the window's own, and each event the locator has
// handled comes back here to be shown. The flows themselves are the
// locator's; this holds the controls and calls.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/campaign_runner.h"
#include "app/device_view.h"
#include "app/locator.h"
#include "app/locator_face.h"
#include "app/site_marks.h"
#include "app/window_flows.h"
#include "dialog_base.h"
#include "net/columns.h"
#include "net/device.h"
#include "net/tftp_upload.h"

class CDlgCampaign;

class CPelodrixDlg : public dialog_base, private locator_face {
public:
    CPelodrixDlg();
    ~CPelodrixDlg() override;

private:
    // The window.
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;
    void OnSysCommand(WPARAM nID);
    void OnSystemMenu(HMENU menu);
    // "Diagnose...": the doctor's report in a modal dialog (DlgDoctor.h).
    void OnDiagnose();
    void OnDestroy();
    void CreateColumns();
    void EnableButtons(const enabled_set& enabled);
    // Copies m_strStatus into the status line.
    void UpdateData();
    void SetBarPos(int pos);
    int BarPos() const;
    void ShowFlowText(const flow_text& text);
    // The first selected row's device, or null; valid until the rows change.
    const device* SelectedDevice() const;
    // Enter presses the focused push button, elsewhere nothing; Escape
    // never ends the window (in the filter box it empties the box).
    void OnEnter();
    void OnEscape();
    // PelodrixKeys.cpp: the focus on Scan and Ctrl+F's hook, and its end.
    void SetUpKeys();
    void EndKeys();
    // Ctrl+F, posted by the dialog loop's hook: to the filter box.
    static constexpr UINT WM_FIND_DEVICES = WM_APP + 2;

    // The device table (PelodrixList.cpp): the filter box, the order, the
    // selection that stays on its devices, the row menu.
    void SetUpList();
    void MakeFilterBox();
    // The rows of m_rows that the filter keeps, in the sort's order, with
    // the remembered selection on them.
    void FillList();
    // The filter changed: only the rows it hides or shows again change.
    void UpdateListRows();
    std::vector<LPARAM> WantedRows() const;
    int InsertParam(int at, LPARAM param);
    LPARAM RowParam(int row) const;
    void OnColumnClick(int column);
    void ShowSortArrow();
    // A row's device, or null.
    const device* RowDevice(int row) const;
    // The devices of the listed rows, or of the selected ones.
    std::vector<device_key> ListedKeys(bool selected_only) const;
    void OnSelectionChanged();
    void OnFilterChanged();
    void FocusFilter();
    bool OnListNotify(const NMHDR& hdr, INT_PTR& result);
    int InsertRow(int at, const device& d, LPARAM param, const std::vector<site_mark>& marks, const std::string& note);

    // The site's marks (PelodrixSite.cpp): what changed since the last scan
    // of the same subnets, coloured, and the devices not heard greyed after
    // the others, never selected. A row of m_gone[j] has GoneParam(j).
    void ShowSiteMarks();
    static LPARAM GoneParam(std::size_t j) { return -1 - static_cast<LPARAM>(j); }
    const site_gone* RowGone(int row) const;
    bool RefusesSelection(const NMLISTVIEW& change) const;
    INT_PTR OnListDraw(NMLVCUSTOMDRAW& draw) const;
    void ShowRowMenu(LPARAM at);
    void CopyCell(const device_column& column);

    // Size and place (PelodrixLayout.cpp): the list grows with the window,
    // the buttons, status line and bar keep their places; the size and the
    // column widths are remembered under HKEY_CURRENT_USER\Software\Pelodrix.
    void MakeResizable();
    void OnSize();
    void OnMinMaxInfo(MINMAXINFO& info) const;
    void LoadWindowMemory();
    void SaveWindowMemory() const;

    // The locator's face.
    void post(std::function<void()> call) override;
    int start_timer(int ms, std::function<void()> due) override;
    void cancel_timer(int id) override;
    void pause(int ms) override;
    void event_handled(const worker_event& e) override;
    void busy_changed(bool busy) override;
    void rescan_due() override;
    void RunPostedCall();
    void OnTimer(UINT_PTR id);

    // Scan (PelodrixDlg.cpp).
    void OnScan();
    void OnScanStart();
    void OnScanProgress(int percent);
    void OnScanDone();
    void OnRefreshDevices();
    // Operations (PelodrixOps.cpp).
    void OnReboot();
    void OnSetIP();
    void OnSetIPStart();
    void OnSetIPProgress(int percent);
    void OnSetIPDone(setip_outcome outcome);
    void OnUploadFirmware();
    void OnUploadStart();
    void OnUploadProgress(int percent);
    void OnUploadDone(upload_outcome outcome);
    void MakeCancelUpload();
    void OnCancelUpload();
    // The buttons as the locator's busy state and this window's upload leave them.
    void ApplyEnabled();
    // Operations on several selected devices (PelodrixCampaign.cpp).
    std::vector<const device*> SelectedDevices() const;
    bool CampaignRunning() const;
    // The buttons' captions for the number of selected devices.
    void UpdateSelectionLabels();
    void RebootMany();
    void UploadMany();
    campaign_runner::listener CampaignListener();
    void StartCampaign(std::vector<op_target> targets, op_job job, op_settings settings, const std::string& title,
                       std::uint64_t total_bytes);

    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;

    // Calls posted to this window's thread, run one per WM_LOCATOR_CALL in
    // the order they came; m_hPostTo is the window while it takes them.
    std::mutex m_callsLock;
    std::deque<std::function<void()>> m_calls;
    HWND m_hPostTo = nullptr;
    std::map<UINT_PTR, std::function<void()>> m_timers;

    // The scanner, the set-IP request and the upload live in the locator.
    std::unique_ptr<locator> m_locator;
    scan_flow m_scanFlow{*m_locator};
    upload_flow m_uploadFlow;
    int m_nListenTime = 10;
    std::uint32_t m_uploadAddr = 0xC0A80101;  // 192.168.1.1, host order
    HWND m_btnReboot = nullptr;
    HWND m_btnSetIP = nullptr;
    HWND m_btnUpload = nullptr;
    HWND m_btnCancelUpload = nullptr;
    HWND m_listDevices = nullptr;
    // The devices of the last scan in the order found: each row's lParam
    // is its index here.
    std::vector<device> m_rows;
    std::unordered_map<device_key, std::vector<site_mark>> m_marks;
    std::vector<site_gone> m_gone;
    HWND m_editFilter = nullptr;
    list_sort m_sort;
    // The selected devices, kept while the filter hides them.
    std::vector<device_key> m_selected;
    bool m_bFilling = false;
    bool m_bDiagnosing = false;
    bool m_bBusy = false;  // the locator's busy state, as last told
    // Each control's place when the window had its template's size.
    struct anchored {
        HWND hwnd;
        RECT at;
        bool move_x, move_y, grow_x, grow_y;
    };
    std::vector<anchored> m_anchors;
    SIZE m_templateClient{};
    SIZE m_leastWindow{};
    HWND m_btnScan = nullptr;
    HWND m_btnQuit = nullptr;
    std::string m_strStatus;
    HWND m_progress = nullptr;
    // The firmware of the last upload in this run.
    std::string m_uploadFile;
    // The operation on many devices, its view while open, and its title.
    // Last: it ends, and its threads are awaited, before the calls it posts go.
    CDlgCampaign* m_campaignView = nullptr;
    std::string m_campaignTitle;
    std::unique_ptr<campaign_runner> m_campaign;
};
