/*
 * Runs the diagnosis in a resizable dialog and shows its state line and, at the end, its report.
 * The dialog also serves the runner as its event loop: posted calls wait in a locked queue and run
 * on the dialog's thread, one per window message, and timers are window timers with their
 * callbacks kept in a map. The queue opens in OnInitDialog before the runner starts and is closed
 * and emptied on WM_DESTROY.
 */
#include "DlgDoctor.h"

#include "resource.h"
#include "win_text.h"

namespace {

// The report's calls, one message each.
constexpr UINT WM_DOCTOR_CALL = WM_APP + 3;

// A resizable frame with no controls: they are made when it opens. Its
// size in dialog units, wide enough for a device's line with its hint.
struct made_template {
    // The three words must follow the frame directly, as the system reads them from there; a zero
    // word means none or the default.
    DLGTEMPLATE frame;
    WORD menu, window_class, title;
};
const made_template kDoctorTemplate = {
    {WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | DS_CENTER, 0, 0, 0, 0, 360, 220}, 0, 0, 0};

// The report's lines as an edit control ends them.
std::wstring EditLines(const std::string& text) {
    std::wstring out;
    for (const wchar_t c : Wide(text)) {
        // An edit control breaks lines only at the pair, so "a\nb" becomes "a\r\nb".
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

}  // namespace

// The listener captures this dialog and uses handles that exist only after OnInitDialog, so the
// runner must not be started before then.
CDlgDoctor::CDlgDoctor(HWND parent, std::function<bool()> busy)
    : dialog_base(&kDoctorTemplate.frame, parent), m_runner(*this, RunnerListener(), std::move(busy)) {}

CDlgDoctor::~CDlgDoctor() = default;

HWND CDlgDoctor::MakeControl(const wchar_t* cls, int id, DWORD style, DWORD ex_style) {
    // Made with no size, since OnSize places it. For a child window the menu argument carries the
    // control's id.
    HWND h = ::CreateWindowExW(ex_style, cls, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, m_hWnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(h, WM_SETFONT, ::SendMessageW(::GetParent(m_hWnd), WM_GETFONT, 0, 0), FALSE);
    return h;
}

BOOL CDlgDoctor::OnInitDialog() {
    {
        // post() reads the handle under this lock, possibly from another thread. Until it is set,
        // posted calls are dropped, so this comes before Start.
        const std::lock_guard<std::mutex> lock(m_callsLock);
        m_hPostTo = m_hWnd;
    }
    ::SetWindowTextW(m_hWnd, Wide(DIAGNOSE_TITLE_TEXT).c_str());
    m_state = MakeControl(L"STATIC", IDC_DOCTOR_STATE, SS_LEFTNOWORDWRAP);
    m_text = MakeControl(L"EDIT", IDC_DOCTOR_REPORT,
                         WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, WS_EX_CLIENTEDGE);
    // Laid out in columns as the terminal shows it.
    ::SendMessageW(m_text, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(ANSI_FIXED_FONT)), FALSE);
    m_btnCopy = MakeControl(L"BUTTON", IDC_DOCTOR_COPY, WS_TABSTOP | BS_PUSHBUTTON);
    m_btnClose = MakeControl(L"BUTTON", IDCLOSE, WS_TABSTOP | BS_DEFPUSHBUTTON);
    ::SetWindowTextW(m_btnCopy, Wide(DIAGNOSE_COPY_TEXT).c_str());
    ::SetWindowTextW(m_btnClose, Wide(DIAGNOSE_CLOSE_TEXT).c_str());
    ::EnableWindow(m_btnCopy, FALSE);
    OnSize();
    // Comes after the controls and the layout, because the runner's reports write to them. If the
    // start is refused, the button keeps its Close text.
    if (m_runner.Start()) ::SetWindowTextW(m_btnClose, Wide(DIAGNOSE_CANCEL_TEXT).c_str());
    ::SetFocus(m_btnClose);
    return FALSE;
}

// The state line on top, the buttons at the bottom right, the report between.
void CDlgDoctor::OnSize() {
    RECT units{7, 7, 50, 14};
    ::MapDialogRect(m_hWnd, &units);
    const int margin = units.left, bw = units.right, bh = units.bottom;
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    const int w = rc.right - 2 * margin;
    // With a margin of 14, a button height of 28 and a client height of 400, the buttons start at
    // 358. The report then runs from 56 to 344, one margin above them.
    const int buttons_y = rc.bottom - margin - bh;
    ::MoveWindow(m_state, margin, margin, w, bh, TRUE);
    ::MoveWindow(m_text, margin, 2 * margin + bh, w, buttons_y - 3 * margin - bh, TRUE);
    ::MoveWindow(m_btnCopy, margin, buttons_y, bw, bh, TRUE);
    ::MoveWindow(m_btnClose, rc.right - margin - bw, buttons_y, bw, bh, TRUE);
}

doctor_runner::listener CDlgDoctor::RunnerListener() {
    return {.state = [this](const std::string& text) { ::SetWindowTextW(m_state, Wide(text).c_str()); },
            .progress = [](int) {},
            .finished = [this](const std::string& report, const std::string& state, bool) { Finish(report, state); }};
}

void CDlgDoctor::Finish(const std::string& report, const std::string& state) {
    // Kept with its own line ends for the clipboard; only the edit control gets the converted
    // text.
    m_report = report;
    ::SetWindowTextW(m_text, EditLines(report).c_str());
    ::SetWindowTextW(m_state, Wide(state).c_str());
    ::EnableWindow(m_btnCopy, !report.empty());
    ::SetWindowTextW(m_btnClose, Wide(DIAGNOSE_CLOSE_TEXT).c_str());
}

bool CDlgDoctor::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    switch (id) {
    case IDC_DOCTOR_COPY: CopyToClipboard(m_hWnd, Wide(m_report)); return true;
    // Cancel while it runs, Close once it has ended.
    case IDCLOSE:
    case IDOK:
        // The first press only asks the runner to stop. The dialog stays open to show how the run
        // ended, and Finish turns the button back into Close.
        if (m_runner.Running())
            m_runner.Cancel();
        else
            EndDialog(IDCLOSE);
        return true;
    // Escape and the close box: the run under way is stopped, its report dropped.
    case IDCANCEL:
        m_runner.Cancel();
        EndDialog(IDCANCEL);
        return true;
    default: return false;
    }
}

bool CDlgDoctor::OnMessage(UINT msg, WPARAM wParam, LPARAM, INT_PTR&) {
    switch (msg) {
    case WM_DOCTOR_CALL: RunPostedCall(); return true;
    case WM_SIZE: OnSize(); return true;
    case WM_TIMER: {
        const auto it = m_timers.find(wParam);
        // A timer message may already be queued when its timer is cancelled; its id is then no
        // longer in the map and nothing runs.
        if (it == m_timers.end()) return true;
        ::KillTimer(m_hWnd, wParam);
        // Taken out of the map before it runs, so the callback can start or cancel timers, even
        // one with the same id, without destroying itself. Stopping the window timer first makes
        // it fire once.
        const std::function<void()> due = std::move(it->second);
        m_timers.erase(it);
        due();
        return true;
    }
    case WM_DESTROY: {
        const std::lock_guard<std::mutex> lock(m_callsLock);
        // Under the lock, so a concurrent post() either queues before this and is cleared, or sees
        // null and drops its call.
        m_hPostTo = nullptr;
        m_calls.clear();
        return false;
    }
    default: return false;
    }
}

// ---- the dialog's thread ----

void CDlgDoctor::post(std::function<void()> call) {
    const std::lock_guard<std::mutex> lock(m_callsLock);
    if (m_hPostTo == nullptr) return;  // the dialog is gone: dropped
    m_calls.push_back(std::move(call));
    // Without its message the call would shift the pairing of calls and messages, so it is taken
    // back. The lock is still held, so the last entry is the one just added.
    if (!::PostMessageW(m_hPostTo, WM_DOCTOR_CALL, 0, 0)) m_calls.pop_back();
}

void CDlgDoctor::RunPostedCall() {
    std::function<void()> call;
    {
        const std::lock_guard<std::mutex> lock(m_callsLock);
        if (m_calls.empty()) return;
        call = std::move(m_calls.front());
        m_calls.pop_front();
    }
    // Run after the lock is released, because the call may itself post and the mutex cannot be
    // taken twice by one thread.
    call();
}

int CDlgDoctor::start_timer(int ms, std::function<void()> due) {
    // Takes the lowest free id, as 0 is not a valid timer id: with 1 and 3 in use, the new timer
    // gets 2.
    UINT_PTR id = 1;
    while (m_timers.count(id) != 0) ++id;
    m_timers.emplace(id, std::move(due));
    ::SetTimer(m_hWnd, id, static_cast<UINT>(ms), nullptr);
    return static_cast<int>(id);
}

void CDlgDoctor::cancel_timer(int id) {
    // An id that has fired or been cancelled is no longer in the map, so cancelling it again does
    // nothing.
    if (m_timers.erase(static_cast<UINT_PTR>(id)) != 0) ::KillTimer(m_hWnd, static_cast<UINT_PTR>(id));
}

// Blocks the calling thread; on the dialog's own thread, messages and timers would wait as well.
void CDlgDoctor::pause(int ms) { ::Sleep(static_cast<DWORD>(ms)); }
