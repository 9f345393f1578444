// The main window: start-up and shut-down, the About entry, the locator's
// face, and the Scan flow with the device table. The operation flows are in
// PelodrixOps.cpp.
#include "PelodrixDlg.h"

#include <commctrl.h>

#include "Dialogs.h"
#include "DlgCampaign.h"
#include "DlgDoctor.h"
#include "app/site_marks.h"
#include "net/columns.h"
#include "net/device.h"
#include "net/status_text.h"
#include "platform/socket.h"
#include "resource.h"
#include "win_text.h"

namespace {

// The locator's posted calls, one message each.
constexpr UINT WM_LOCATOR_CALL = WM_APP + 1;

HICON LoadAppIcon(int size_metric) {
    const int size = ::GetSystemMetrics(size_metric);
    return static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, 0));
}

}  // namespace

// ---- construction and shut-down ----

CPelodrixDlg::CPelodrixDlg()
    : dialog_base(IDD_PELODRIX_DIALOG, nullptr), m_hIcon(LoadAppIcon(SM_CXICON)),
      m_hSmallIcon(LoadAppIcon(SM_CXSMICON)), m_locator(std::make_unique<locator>(static_cast<locator_face&>(*this))) {}

CPelodrixDlg::~CPelodrixDlg() {
    // The window is gone: every worker is ended and awaited.
    m_locator->Shutdown();
    if (m_hIcon != nullptr) ::DestroyIcon(m_hIcon);
    if (m_hSmallIcon != nullptr) ::DestroyIcon(m_hSmallIcon);
}

BOOL CPelodrixDlg::OnInitDialog() {
    m_btnReboot = Item(IDC_REBOOT);
    m_btnSetIP = Item(IDC_SET_IP);
    m_btnUpload = Item(IDC_UPLOAD_FIRMWARE);
    m_listDevices = Item(IDC_LIST_DEVICES);
    m_btnScan = Item(IDC_SCAN);
    m_btnQuit = Item(IDC_QUIT);
    m_progress = Item(IDC_PROGRESS);
    UpdateData();
    {
        const std::lock_guard<std::mutex> lock(m_callsLock);
        m_hPostTo = m_hWnd;
    }
    // Diagnose and About at the end of the system menu.
    wchar_t about[128] = {};
    HMENU menu = ::GetSystemMenu(m_hWnd, FALSE);
    if (menu != nullptr && ::LoadStringW(::GetModuleHandleW(nullptr), IDS_ABOUTBOX, about, 128) > 0) {
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(menu, MF_STRING, IDM_DIAGNOSE, Wide(DIAGNOSE_MENU_TEXT).c_str());
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        ::AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about);
    }
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
    CreateColumns();
    SetUpList();
    MakeCancelUpload();
    MakeResizable();
    LoadWindowMemory();
    ::SendMessageW(m_progress, PBM_SETRANGE32, 0, 100);
    if (!locator::StartSocketLibrary()) {
        ShowError(SOCKET_LIBRARY_FAILED);
        EndDialog(IDCANCEL);
        return TRUE;
    }
    SetUpKeys();
    // FALSE: the focus is set, on Scan.
    return FALSE;
}

void CPelodrixDlg::CreateColumns() {
    // Five equal columns over the table's client width; the remainder stays empty.
    RECT rc{};
    ::GetClientRect(m_listDevices, &rc);
    const int width = (rc.right - rc.left) / static_cast<int>(device_columns.size());
    for (std::size_t i = 0; i < device_columns.size(); ++i) {
        std::wstring heading = Wide(device_columns[i].heading);
        LVCOLUMNW col{};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.cx = width;
        col.pszText = heading.data();
        col.iSubItem = static_cast<int>(i);
        ListView_InsertColumn(m_listDevices, static_cast<int>(i), &col);
    }
    ListView_SetExtendedListViewStyle(m_listDevices,
                                      ListView_GetExtendedListViewStyle(m_listDevices) | LVS_EX_FULLROWSELECT);
}

void CPelodrixDlg::OnDestroy() {
    EndKeys();
    SaveWindowMemory();
    // No event is handled from here on, and no worker waits for room.
    m_locator->Stop();
    {
        const std::lock_guard<std::mutex> lock(m_callsLock);
        m_hPostTo = nullptr;
        m_calls.clear();
    }
    m_timers.clear();
    locator::ReleaseSocketLibrary();
}

// ---- messages ----

bool CPelodrixDlg::OnCommand(int id, int code) {
    if (id == IDC_FILTER_DEVICES && code == EN_CHANGE) OnFilterChanged();
    if (code != BN_CLICKED) return false;
    switch (id) {
    // Enter and Escape, which the dialog manager turns into OK and Cancel.
    case IDOK: OnEnter(); return true;
    case IDCANCEL: OnEscape(); return true;
    case IDC_QUIT: EndDialog(IDOK); return true;
    case IDC_SCAN: OnScan(); return true;
    case IDC_REBOOT: OnReboot(); return true;
    case IDC_SET_IP: OnSetIP(); return true;
    case IDC_UPLOAD_FIRMWARE: OnUploadFirmware(); return true;
    case IDC_CANCEL_UPLOAD: OnCancelUpload(); return true;
    default: return dialog_base::OnCommand(id, code);
    }
}

bool CPelodrixDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
    switch (msg) {
    case WM_LOCATOR_CALL: RunPostedCall(); return true;
    case WM_FIND_DEVICES: FocusFilter(); return true;
    case WM_NOTIFY: return OnListNotify(*reinterpret_cast<const NMHDR*>(lParam), result);
    case WM_CONTEXTMENU:
        if (reinterpret_cast<HWND>(wParam) != m_listDevices) return false;
        ShowRowMenu(lParam);
        return true;
    case WM_SIZE: OnSize(); return false;
    case WM_GETMINMAXINFO: OnMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lParam)); return true;
    // The close box and Alt+F4 end the window; Escape, which is Cancel, does not.
    case WM_CLOSE: EndDialog(IDCANCEL); return true;
    case WM_TIMER: OnTimer(wParam); return true;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) != IDM_ABOUTBOX && (wParam & 0xFFF0) != IDM_DIAGNOSE) return false;
        OnSysCommand(wParam);
        return true;
    case WM_INITMENUPOPUP:
        if (HIWORD(lParam) == 0) return false;  // not the system menu
        OnSystemMenu(reinterpret_cast<HMENU>(wParam));
        return false;
    case WM_QUERYDRAGICON: result = reinterpret_cast<INT_PTR>(m_hIcon); return true;
    case WM_DESTROY: OnDestroy(); return false;
    default: return false;
    }
}

void CPelodrixDlg::OnSysCommand(WPARAM nID) {
    if ((nID & 0xFFF0) == IDM_DIAGNOSE) {
        OnDiagnose();
        return;
    }
    CAboutDlg dlgAbout(m_hWnd);
    dlgAbout.DoModal();
}

// Diagnose is offered while no operation runs: its probe binds the devices' port.
void CPelodrixDlg::OnSystemMenu(HMENU menu) {
    window_state state;
    state.running = m_locator->OperationRunning();
    ::EnableMenuItem(menu, IDM_DIAGNOSE, MF_BYCOMMAND | (enabled_in(state).diagnose ? MF_ENABLED : MF_GRAYED));
}

// The doctor's run counts as an operation while its dialog is open: a scan
// (the rescan after a set-IP) waits for its end.
void CPelodrixDlg::OnDiagnose() {
    if (m_locator->OperationRunning()) {
        m_strStatus = OPERATION_BUSY_TEXT;
        UpdateData();
        return;
    }
    m_bDiagnosing = true;
    CDlgDoctor doctor(m_hWnd, [this] { return m_locator->OperationRunning(); });
    doctor.DoModal();
    m_bDiagnosing = false;
}

// ---- the locator's face ----

void CPelodrixDlg::post(std::function<void()> call) {
    const std::lock_guard<std::mutex> lock(m_callsLock);
    if (m_hPostTo == nullptr) return;  // the window is gone: dropped
    m_calls.push_back(std::move(call));
    if (!::PostMessageW(m_hPostTo, WM_LOCATOR_CALL, 0, 0)) m_calls.pop_back();
}

void CPelodrixDlg::RunPostedCall() {
    std::function<void()> call;
    {
        const std::lock_guard<std::mutex> lock(m_callsLock);
        if (m_calls.empty()) return;
        call = std::move(m_calls.front());
        m_calls.pop_front();
    }
    call();
}

int CPelodrixDlg::start_timer(int ms, std::function<void()> due) {
    // The first free identifier from IDT_RESCAN on: the rescan, the one timer
    // the locator runs, is IDT_RESCAN.
    UINT_PTR id = IDT_RESCAN;
    while (m_timers.count(id) != 0) ++id;
    m_timers.emplace(id, std::move(due));
    ::SetTimer(m_hWnd, id, static_cast<UINT>(ms), nullptr);
    return static_cast<int>(id);
}

void CPelodrixDlg::cancel_timer(int id) {
    if (m_timers.erase(static_cast<UINT_PTR>(id)) != 0) ::KillTimer(m_hWnd, static_cast<UINT_PTR>(id));
}

void CPelodrixDlg::OnTimer(UINT_PTR id) {
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    // Once only: killed before the call, which may start another.
    ::KillTimer(m_hWnd, id);
    const std::function<void()> due = std::move(it->second);
    m_timers.erase(it);
    due();
}

void CPelodrixDlg::pause(int ms) { ::Sleep(static_cast<DWORD>(ms)); }

void CPelodrixDlg::event_handled(const worker_event& e) {
    std::visit(overloaded{
                   [this](const ev::scan_started&) { OnScanStart(); },
                   [this](const ev::scan_progress& v) { OnScanProgress(v.percent); },
                   // The locator counts the scan's threads: the last one ends it.
                   [this](const ev::scan_done&) {
                       if (m_locator->m_nScanThreads == 0) OnScanDone();
                   },
                   [this](const ev::refresh_devices&) { OnRefreshDevices(); },
                   [this](const ev::setip_started&) { OnSetIPStart(); },
                   [this](const ev::setip_progress& v) { OnSetIPProgress(v.percent); },
                   [this](const ev::setip_done& v) { OnSetIPDone(v.outcome); },
                   [this](const ev::upload_started&) { OnUploadStart(); },
                   [this](const ev::upload_progress& v) { OnUploadProgress(v.percent); },
                   [this](const ev::upload_done& v) { OnUploadDone(v.outcome); },
                   [](const ev::device_found&) {},
               },
               e);
}

// The five buttons follow the locator's busy state: disabled while a scan,
// a set-IP wait or an upload runs.
void CPelodrixDlg::busy_changed(bool busy) {
    m_bBusy = busy;
    ApplyEnabled();
}

void CPelodrixDlg::ApplyEnabled() {
    window_state state;
    state.running = state.locked = m_bBusy;
    state.row = SelectedDevice() != nullptr;
    state.uploading = m_uploadFlow.Running();
    state.cancel_asked = m_uploadFlow.CancelPending();
    EnableButtons(enabled_in(state));
}

void CPelodrixDlg::rescan_due() { OnScan(); }

// ---- controls ----

void CPelodrixDlg::EnableButtons(const enabled_set& enabled) {
    ::EnableWindow(m_btnScan, enabled.scan);
    ::EnableWindow(m_btnReboot, enabled.reboot);
    ::EnableWindow(m_btnSetIP, enabled.setip);
    ::EnableWindow(m_btnUpload, enabled.upload);
    ::EnableWindow(m_btnQuit, enabled.quit);
    ::EnableWindow(m_btnCancelUpload, enabled.cancel_upload);
    ::ShowWindow(m_btnCancelUpload, enabled.upload_shown ? SW_HIDE : SW_SHOW);
    ::ShowWindow(m_btnUpload, enabled.upload_shown ? SW_SHOW : SW_HIDE);
}

void CPelodrixDlg::UpdateData() { SetItemText(IDC_STATUS, m_strStatus); }

void CPelodrixDlg::SetBarPos(int pos) { ::SendMessageW(m_progress, PBM_SETPOS, static_cast<WPARAM>(pos), 0); }

int CPelodrixDlg::BarPos() const { return static_cast<int>(::SendMessageW(m_progress, PBM_GETPOS, 0, 0)); }

// The status line and the bar; this window has no line under the status,
// so a flow's detail goes after the status.
void CPelodrixDlg::ShowFlowText(const flow_text& text) {
    if (!text.keep_status) m_strStatus = text.status;
    if (text.detail && !text.detail->empty()) m_strStatus += " " + *text.detail;
    if (text.bar >= 0) SetBarPos(text.bar);
}

const device* CPelodrixDlg::SelectedDevice() const {
    return RowDevice(ListView_GetNextItem(m_listDevices, -1, LVNI_SELECTED));
}

// ---- the Scan flow ----

void CPelodrixDlg::OnScan() {
    if (m_bDiagnosing || CampaignRunning()) {
        m_strStatus = OPERATION_BUSY_TEXT;
        UpdateData();
        return;
    }
    m_nListenTime = 10;
    // The rows go just before the registry is emptied, once the scan runs:
    // one that cannot start leaves the list as it was.
    // The selected devices that are listed stay selected over the scan;
    // those that the filter hides are let go.
    const scan_flow_start started = m_scanFlow.Start(m_nListenTime, {}, [this] {
        m_selected = ListedKeys(true);
        m_rows.clear();
        m_marks.clear();
        m_gone.clear();
        FillList();
    });
    ShowFlowText(started.text);
    UpdateData();
}

void CPelodrixDlg::OnScanStart() {
    ShowFlowText(scan_flow::Scanning());
    UpdateData();
}

void CPelodrixDlg::OnScanProgress(int percent) {
    if (const int to = scan_flow::ProgressBar(BarPos(), percent); to >= 0) SetBarPos(to);
}

void CPelodrixDlg::OnScanDone() {
    ShowFlowText(m_scanFlow.Done(!m_locator->Devices().empty()));
    // Trouble with the site's memory file does not change the scan's outcome.
    if (const auto& warnings = m_locator->SiteScan().warnings; !warnings.empty())
        m_strStatus = site_warnings_text(m_strStatus, warnings);
    UpdateData();
}

void CPelodrixDlg::OnRefreshDevices() {
    const device_registry& devices = m_locator->Devices();
    m_rows.assign(devices.begin(), devices.end());
    ShowSiteMarks();
    FillList();
}
