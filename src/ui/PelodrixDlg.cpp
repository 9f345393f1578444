// The main window: start-up and shut-down, the About box, and the Scan flow
// with the device table. The operation dialogs' flows are in PelodrixOps.cpp.
#include "ui/PelodrixDlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimerEvent>

#include <cstdlib>
#include <cstring>

#include "net/device_list.h"
#include "net/device_scanner.h"
#include "net/device_text.h"
#include "net/setip_request.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"
#include "platform/messages.h"
#include "ui/controls.h"
#include "ui/resource.h"
#include "ui/safe_text.h"
#include "ui_about.h"
#include "ui_main_window.h"

namespace {

// Sockets need no library start on Linux; a Windows build starts Winsock 2.2
// here and releases it when the window is destroyed.
bool StartSocketLibrary() { return true; }
void ReleaseSocketLibrary() {}

// The least column width that shows a whole MAC address or dotted address at
// this font, with the cell's own margins.
int WidestCellText(const QFontMetrics& fm) {
    // Advances are fractional: measure whole texts made of the widest glyphs.
    auto widest = [&fm](std::string_view glyphs) {
        QChar best = QLatin1Char(glyphs[0]);
        for (const char c : glyphs)
            if (fm.horizontalAdvance(QString(16, QLatin1Char(c))) > fm.horizontalAdvance(QString(16, best)))
                best = QLatin1Char(c);
        return best;
    };
    const QString hex(2, widest("0123456789ABCDEF"));
    const QString digits(3, widest("0123456789"));
    const QString mac = QStringList(6, hex).join(QLatin1Char(':'));
    const QString ip = QStringList(4, digits).join(QLatin1Char('.'));
    return std::max(fm.horizontalAdvance(mac), fm.horizontalAdvance(ip)) + 1;
}

}  // namespace

// ---- CAboutDlg ----

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(new Ui::CAboutDlg) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    ensurePolished();
    m_ui->appIcon->setPixmap(LoadAppIcon().pixmap(dialog_units(font()).size(20, 20).height()));
    dialog_units(font()).apply(this);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

CAboutDlg::~CAboutDlg() = default;

int CAboutDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CAboutDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate)
        m_strVersion = m_ui->version->text();
    else
        m_ui->version->setText(m_strVersion);
}

bool CAboutDlg::OnInitDialog() {
    m_strVersion = QStringLiteral("Quorvatin locator - Pelodrix, Version 3.1");
    UpdateData(false);
    return true;
}

// ---- CPelodrixDlg: construction and shut-down ----

CPelodrixDlg::CPelodrixDlg(QWidget* pParent, int nListenTime)
    : QDialog(pParent), m_ui(new Ui::CPelodrixDlg), m_target(this), m_nScanListenTime(nListenTime) {
    m_ui->setupUi(this);
    // A top-level window with its own taskbar entry; no maximise box and no
    // resizing border.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    m_hIcon = LoadAppIcon();
    m_pScanner = new device_scanner;
    m_nScanThreads = 0;
    m_pSetIP = new setip_request;
    m_pUpload = new tftp_upload;
    m_uploadAddr = 0xC0A80101;  // 192.168.1.1

    // Bind the controls of the template.
    m_btnReboot = m_ui->btnReboot;
    m_btnSetIP = m_ui->btnSetIP;
    m_btnUpload = m_ui->btnUpload;
    m_listDevices = m_ui->listDevices;
    m_btnScan = m_ui->btnScan;
    m_btnQuit = m_ui->btnQuit;
    m_statusLine = m_ui->statusLine;
    m_progress = m_ui->progress;

    // Sizes follow the font the style gives the dialog and its controls.
    ensurePolished();
    m_listDevices->ensurePolished();
    const dialog_units du(font());
    du.apply(this);
    // Five equal columns must each hold a whole MAC address and a whole
    // dotted address; at a wide font the table grows rather than clip them.
    const int cell = WidestCellText(m_listDevices->fontMetrics()) +
                     2 * (m_listDevices->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    const int frame = 2 * m_listDevices->frameWidth();
    m_listDevices->setMinimumWidth(std::max(m_listDevices->minimumWidth(), 5 * cell + frame));
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_btnQuit, &QPushButton::clicked, this, &CPelodrixDlg::OnQuit);
    connect(m_btnScan, &QPushButton::clicked, this, &CPelodrixDlg::OnScan);
    ConnectOperations();

    // The About command, on F1 and in the window's menu (the context menu on
    // the window, since a Linux window manager owns the title bar's menu).
    m_actAbout = new QAction(this);
    m_actAbout->setShortcut(QKeySequence(Qt::Key_F1));
    m_actAbout->setShortcutContext(Qt::WindowShortcut);
    connect(m_actAbout, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX, 0); });
    addAction(m_actAbout);
}

CPelodrixDlg::~CPelodrixDlg() {
    // The window is gone from here on: a scanner thread still handing over a
    // record is released at once and later reports are dropped, so stopping
    // the scanner cannot wait on this thread.
    m_target.close();
    m_pScanner->stop();
    delete m_pScanner;
    m_pScanner = nullptr;
    // No row may outlive the record it points to.
    m_listDevices->DeleteAllItems();
    devlist_clear();
    // Nobody is left to read the device's answer: stop waiting for it.
    m_pSetIP->cancel();
    m_pSetIP->close();
    delete m_pSetIP;
    m_pSetIP = nullptr;
    // A transfer still running is ended, and its worker awaited, before the
    // object it uses goes away.
    m_pUpload->cancel();
    m_pUpload->wait();
    delete m_pUpload;
    m_pUpload = nullptr;
}

int CPelodrixDlg::DoModal() {
    setAttribute(Qt::WA_ShowModal, true);
    show();
    if (m_bClosing) return result();  // initialisation ended the dialog
    return exec();
}

void CPelodrixDlg::setVisible(bool visible) {
    if (visible && !m_bInitDone) {
        m_bInitDone = true;
        if (OnInitDialog()) m_btnQuit->setFocus(Qt::OtherFocusReason);  // the first tab stop
        if (m_bClosing) return;
    }
    QDialog::setVisible(visible);
}

bool CPelodrixDlg::OnInitDialog() {
    UpdateData(false);

    m_strAboutMenu = LoadString(IDS_ABOUTBOX);
    m_actAbout->setText(m_strAboutMenu);
    m_actAbout->setEnabled(!m_strAboutMenu.isEmpty());

    setWindowIcon(m_hIcon);

    // The table's client width, once the layout has placed it.
    layout()->activate();
    const int nColumnWidth = m_listDevices->GetClientRect().width() / 5;
    static const char* const headings[5] = {"Name", "Type", "Local interface", "Device MAC", "Device IP"};
    for (int i = 0; i < 5; ++i) m_listDevices->InsertColumn(i, QString::fromLatin1(headings[i]), LVCFMT_LEFT, nColumnWidth);

    m_listDevices->SetExtendedStyle(m_listDevices->GetExtendedStyle() | LVS_EX_FULLROWSELECT);

    if (!StartSocketLibrary()) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Cannot initialize Winsock ver. 2.2"));
        done(IDCANCEL);
        return true;
    }
    devlist_init();
    return true;
}

void CPelodrixDlg::done(int r) {
    if (!m_bClosing) {
        m_bClosing = true;
        // From here on no notification is handled and no hand-over waits.
        m_target.close();
        OnDestroy();
    }
    QDialog::done(r);
}

void CPelodrixDlg::reject() { done(IDCANCEL); }

void CPelodrixDlg::OnDestroy() {
    for (const auto& [id, qt_id] : m_timers) killTimer(qt_id);
    m_timers.clear();
    ReleaseSocketLibrary();
}

void CPelodrixDlg::OnQuit() { done(IDOK); }

void CPelodrixDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate)
        m_strStatus = m_statusLine->text();
    else
        m_statusLine->setText(m_strStatus);
}

// ---- the window's menu, keys and timers ----

void CPelodrixDlg::OnSysCommand(unsigned nID, std::intptr_t /*lParam*/) {
    switch (nID & 0xFFF0) {
        case IDM_ABOUTBOX: {
            CAboutDlg dlgAbout(this);
            dlgAbout.DoModal();
            break;
        }
        case SC_MINIMIZE: showMinimized(); break;
        case SC_CLOSE: reject(); break;
        default: break;
    }
}

void CPelodrixDlg::ShowSystemMenu(const QPoint& globalPos) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Mi&nimize"), this, [this] { OnSysCommand(SC_MINIMIZE, 0); });
    QAction* close = menu.addAction(QStringLiteral("&Close"), this, [this] { OnSysCommand(SC_CLOSE, 0); });
    close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    if (!m_strAboutMenu.isEmpty()) {
        menu.addSeparator();
        menu.addAction(m_actAbout);
    }
    menu.exec(globalPos);
}

void CPelodrixDlg::contextMenuEvent(QContextMenuEvent* e) {
    ShowSystemMenu(e->globalPos());
    e->accept();
}

void CPelodrixDlg::keyPressEvent(QKeyEvent* e) {
    // As on the platform: Enter presses the push button that has the focus;
    // with none focused it ends the dialog as OK does. Escape cancels.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            if (button->isEnabled()) button->click();
        } else {
            done(IDOK);
        }
        return;
    }
    QDialog::keyPressEvent(e);
}

void CPelodrixDlg::SetTimer(unsigned nIDEvent, int nElapse) {
    KillTimer(nIDEvent);
    m_timers[nIDEvent] = startTimer(nElapse);
}

bool CPelodrixDlg::KillTimer(unsigned nIDEvent) {
    const auto it = m_timers.find(nIDEvent);
    if (it == m_timers.end()) return false;
    killTimer(it->second);
    m_timers.erase(it);
    return true;
}

void CPelodrixDlg::timerEvent(QTimerEvent* e) {
    for (const auto& [id, qt_id] : m_timers) {
        if (qt_id == e->timerId()) {
            OnTimer(id);
            return;
        }
    }
    QDialog::timerEvent(e);
}

void CPelodrixDlg::OnTimer(unsigned nIDEvent) {
    if (nIDEvent != IDT_RESCAN) return;
    KillTimer(IDT_RESCAN);
    // The user has started something meanwhile (the buttons are enabled
    // while the timer runs). A scan under way already shows the devices as
    // they are now, and a second start would cut across its threads; a
    // set-IP wait or an upload would get its buttons unlocked by the scan's
    // end while it still runs.
    if (OperationRunning()) return;
    OnScan();
}

// ---- window messages ----

void CPelodrixDlg::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    m_target.post(message, wParam, lParam);
}

bool CPelodrixDlg::event(QEvent* e) {
    if (e->type() == window_message_event::event_type()) {
        WindowProc(*static_cast<window_message_event*>(e));
        return true;
    }
    return QDialog::event(e);
}

void CPelodrixDlg::WindowProc(const window_message_event& msg) {
    // After the dialog has ended nothing more is handled; a hand-over still
    // queued is released when its event is thrown away.
    if (m_bClosing) return;
    const std::uintptr_t w = msg.wparam;
    const std::intptr_t l = msg.lparam;
    switch (msg.message) {
        case WM_COPYDATA:
            if (msg.slot)
                msg.slot->take([this](std::uint32_t tag, const void* block, std::size_t size) {
                    const COPYDATASTRUCT cds{tag, static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX)),
                                             block};
                    return OnCopyData(nullptr, &cds);
                });
            break;
        case WM_SCAN_START: OnScanStart(w, l); break;
        case WM_SCAN_PROGRESS: OnScanProgress(w, l); break;
        case WM_SCAN_DONE: OnScanDone(w, l); break;
        case WM_DEVICE_FOUND: OnDeviceFound(w, l); break;
        case WM_REFRESH_DEVICES: OnRefreshDevices(w, l); break;
        case WM_SETIP_START: OnSetIPStart(w, l); break;
        case WM_SETIP_PROGRESS: OnSetIPProgress(w, l); break;
        case WM_SETIP_DONE: OnSetIPDone(w, l); break;
        case WM_UPLOAD_START: OnUploadStart(w, l); break;
        case WM_UPLOAD_PROGRESS: OnUploadProgress(w, l); break;
        case WM_UPLOAD_DONE: OnUploadDone(w, l); break;
        default: break;
    }
}

// ---- the Scan flow ----

void CPelodrixDlg::EnableButtons(bool bEnable) {
    m_btnScan->setEnabled(bEnable);
    m_btnReboot->setEnabled(bEnable);
    m_btnSetIP->setEnabled(bEnable);
    m_btnUpload->setEnabled(bEnable);
    m_btnQuit->setEnabled(bEnable);
}

void CPelodrixDlg::OnScan() {
    m_listDevices->DeleteAllItems();
    devlist_clear();
    m_nListenTime = m_nScanListenTime;
    m_progress->SetRange(0, 100);
    m_progress->SetPos(0);
    m_bScanFailed = false;
    m_statusLine->setToolTip(QString());
    m_nScanThreads = m_pScanner->start(GetSafeHwnd(), m_nListenTime);
    if (m_nScanThreads > 0)
        EnableButtons(false);
    else
        m_strStatus = QString::fromLatin1(STATUS_SCAN_START_ERROR);
    UpdateData(false);
}

long CPelodrixDlg::OnScanStart(std::uintptr_t, std::intptr_t) {
    m_strStatus = QString::fromLatin1(STATUS_SCANNING);
    UpdateData(false);
    return 0;
}

long CPelodrixDlg::OnScanProgress(std::uintptr_t wParam, std::intptr_t) {
    const auto percent = static_cast<int>(static_cast<std::intptr_t>(wParam));
    if (percent > m_progress->GetPos()) m_progress->SetPos(percent);
    return 0;
}

long CPelodrixDlg::OnScanDone(std::uintptr_t, std::intptr_t lParam) {
    // Any thread that failed fails the scan, whichever thread ends last.
    m_bScanFailed = m_bScanFailed || lParam != 0;
    if (--m_nScanThreads != 0) return 0;
    m_strStatus = QString::fromLatin1(m_bScanFailed ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED);
    // Which interfaces failed, and why, goes with the status text.
    if (m_bScanFailed) m_statusLine->setToolTip(QString::fromStdString(m_pScanner->failure_text()));
    m_progress->SetPos(100);
    EnableButtons(!OperationRunning());
    UpdateData(false);
    PostMessage(WM_REFRESH_DEVICES, 0, 0);
    return 0;
}

long CPelodrixDlg::OnDeviceFound(std::uintptr_t, std::intptr_t) { return 0; }

bool CPelodrixDlg::OnCopyData(QWidget* /*pWnd*/, const COPYDATASTRUCT* pCopyDataStruct) {
    if (pCopyDataStruct == nullptr || pCopyDataStruct->dwData != WM_DEVICE_FOUND ||
        pCopyDataStruct->cbData != sizeof(device_info) || pCopyDataStruct->lpData == nullptr)
        return false;
    auto* pInfo = static_cast<device_info*>(std::calloc(1, sizeof(device_info)));
    if (pInfo == nullptr) return true;
    std::memcpy(pInfo, pCopyDataStruct->lpData, sizeof(device_info));
    if (devlist_add(pInfo) != 0) std::free(pInfo);
    return true;
}

long CPelodrixDlg::OnRefreshDevices(std::uintptr_t, std::intptr_t) {
    int nRow = 0;
    for (devlist_node* node = devlist_first(); node != nullptr; node = node->next) InsertDeviceRow(nRow, *node->record);
    return 0;
}

void CPelodrixDlg::InsertDeviceRow(int& nRow, const device_info& d) {
    const auto cells = device_cells(d);
    const int nItem = m_listDevices->InsertItem(nRow, display_text(cells[0]), reinterpret_cast<std::uintptr_t>(&d));
    if (nItem < 0) return;
    ++nRow;
    m_listDevices->SetItemText(nItem, 1, display_text(cells[1]));
    for (int c = 2; c < 5; ++c) m_listDevices->SetItemText(nItem, c, QString::fromLatin1(cells[static_cast<std::size_t>(c)]));
}
