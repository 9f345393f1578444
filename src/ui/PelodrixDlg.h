// The main window, a dialog with the device table, the five operation
// buttons, the status line and the progress bar; and the About box.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

#include "ui/window_target.h"

class QAction;
class QLabel;
class QPushButton;
class CListCtrl;
class CProgressCtrl;
class device_scanner;
class setip_request;
class tftp_upload;
struct device_info;

namespace Ui {
class CPelodrixDlg;
class CAboutDlg;
}  // namespace Ui

// The hand-over block of WM_COPYDATA.
struct COPYDATASTRUCT {
    std::uintptr_t dwData;  // the tag
    std::uint32_t cbData;   // byte count
    const void* lpData;
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    int DoModal();

    QString m_strVersion;

protected:
    void UpdateData(bool bSaveAndValidate);
    bool OnInitDialog();

private:
    std::unique_ptr<Ui::CAboutDlg> m_ui;
};

class CPelodrixDlg : public QDialog {
    Q_OBJECT
public:
    // `nListenTime` is the per-interface listening time of every scan, in
    // seconds; the product's is 10, tests ask for less.
    explicit CPelodrixDlg(QWidget* pParent = nullptr, int nListenTime = 10);
    ~CPelodrixDlg() override;

    // Shows the window and runs its modal loop until the dialog is ended.
    int DoModal();

    // What the workers report to: the window's message queue.
    notify_target* GetSafeHwnd() { return &m_target; }

    // Posts a window message to this window, as the platform's PostMessage.
    void PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    void EnableButtons(bool bEnable);

    // Scan flow.
    void OnScan();
    bool OnCopyData(QWidget* pWnd, const COPYDATASTRUCT* pCopyDataStruct);
    long OnScanStart(std::uintptr_t wParam, std::intptr_t lParam);
    long OnScanProgress(std::uintptr_t wParam, std::intptr_t lParam);
    long OnScanDone(std::uintptr_t wParam, std::intptr_t lParam);
    long OnDeviceFound(std::uintptr_t wParam, std::intptr_t lParam);
    long OnRefreshDevices(std::uintptr_t wParam, std::intptr_t lParam);

    // The operation flows (PelodrixOps.cpp).
    void OnReboot();
    void OnSetIP();
    long OnSetIPStart(std::uintptr_t wParam, std::intptr_t lParam);
    long OnSetIPProgress(std::uintptr_t wParam, std::intptr_t lParam);
    long OnSetIPDone(std::uintptr_t wParam, std::intptr_t lParam);
    void OnUploadFirmware();
    long OnUploadStart(std::uintptr_t wParam, std::intptr_t lParam);
    long OnUploadProgress(std::uintptr_t wParam, std::intptr_t lParam);
    long OnUploadDone(std::uintptr_t wParam, std::intptr_t lParam);

    // The application's own commands.
    void OnSysCommand(unsigned nID, std::intptr_t lParam);
    void OnTimer(unsigned nIDEvent);
    void OnQuit();

    // Platform timers by identifier; SetTimer replaces a running one.
    void SetTimer(unsigned nIDEvent, int nElapse);
    bool KillTimer(unsigned nIDEvent);
    bool IsTimerRunning(unsigned nIDEvent) const { return m_timers.contains(nIDEvent); }

    const QString& StatusText() const { return m_strStatus; }

    // A scan, a set-IP wait or an upload is under way. Operations overlap
    // only when the rescan after a set-IP starts while a dialog is open; the
    // end of one then leaves the buttons locked until the other has ended
    // too, so that no worker is ever started twice.
    bool OperationRunning() const { return m_nScanThreads > 0 || m_bSetIPWaiting || m_bUploading; }
    bool m_bSetIPWaiting = false;  // from a sent set-IP command to its WM_SETIP_DONE
    bool m_bUploading = false;     // from a started upload to its WM_UPLOAD_DONE

    // Data exchange: false copies m_strStatus into the status line, true
    // reads the status line back.
    void UpdateData(bool bSaveAndValidate);

    void done(int r) override;
    // Escape, the close box and the window menu's Close end the dialog with
    // IDCANCEL, as Quit does with IDOK.
    void reject() override;

protected:
    bool event(QEvent* e) override;
    void setVisible(bool visible) override;
    void timerEvent(QTimerEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

    bool OnInitDialog();
    void OnDestroy();

private:
    void WindowProc(const window_message_event& msg);
    void ShowSystemMenu(const QPoint& globalPos);
    void InsertDeviceRow(int& nRow, const device_info& d);
    void ConnectOperations();
    // The record shown by the table's selected row, or null.
    device_info* SelectedDevice() const;

    std::unique_ptr<Ui::CPelodrixDlg> m_ui;
    window_notify_target m_target;
    const int m_nScanListenTime;
    bool m_bInitDone = false;
    bool m_bClosing = false;
    std::map<unsigned, int> m_timers;  // identifier -> Qt timer id
    QAction* m_actAbout = nullptr;
    QString m_strAboutMenu;

public:
    // Members in the order of the platform's dialog class.
    QIcon m_hIcon;
    device_scanner* m_pScanner = nullptr;
    int m_nListenTime = 0;
    int m_nScanThreads = 0;
    bool m_bScanFailed = false;  // a thread of the running scan ended on a failure
    setip_request* m_pSetIP = nullptr;
    tftp_upload* m_pUpload = nullptr;
    std::uint32_t m_uploadAddr = 0;
    QPushButton* m_btnReboot = nullptr;
    QPushButton* m_btnSetIP = nullptr;
    QPushButton* m_btnUpload = nullptr;
    CListCtrl* m_listDevices = nullptr;
    QPushButton* m_btnScan = nullptr;
    QPushButton* m_btnQuit = nullptr;
    QString m_strStatus;
    QLabel* m_statusLine = nullptr;
    CProgressCtrl* m_progress = nullptr;
};

// The application icon (resource 128) in all its sizes.
QIcon LoadAppIcon();
// The string table (string 101 is the About entry); empty for an unknown id.
QString LoadString(int id);
