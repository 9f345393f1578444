// The main window, a dialog with the device table, the five operation
// buttons, the status line and the progress bar.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/window_flows.h"
#include "net/device.h"
#include "net/events.h"
#include "ui/PelodrixController.h"

class QAction;
class QMenu;
class ColumnFitter;
class DeviceSortProxy;
class DeviceTableModel;

namespace Ui {
class CPelodrixDlg;
}  // namespace Ui
class CampaignRunner;
class CDlgCampaign;
class CDlgDoctor;
struct op_job;
struct op_settings;
struct op_target;

class CPelodrixDlg : public QDialog {
    Q_OBJECT
    // The workers, the busy state and the rescan.
    std::unique_ptr<PelodrixController> m_controller;
    scan_flow m_scanFlow;
    upload_flow m_uploadFlow;

public:
    // While a scan runs, the devices heard are listed this often.
    static constexpr int NEW_ROWS_MS = 100;

    // `nListenTime` is the per-interface listening time of every scan, in
    // seconds; the product's is 10, tests ask for less.
    explicit CPelodrixDlg(QWidget* pParent = nullptr, int nListenTime = 10);
    ~CPelodrixDlg() override;

    // Shows the window and runs its modal loop until the dialog is ended.
    int DoModal();

    // What runs under the window, and what its workers report to.
    PelodrixController* Controller() { return m_controller.get(); }
    event_queue* EventQueue() { return m_controller->EventQueue(); }

    void EnableButtons(bool bEnable);

    // Scan flow.
    void OnScan();
    void OnScanStart(std::uint32_t iface_ip);
    void OnScanProgress(int percent);
    void OnScanDone(std::uint32_t iface_ip, bool error);
    void OnRefreshDevices();

    // The operation flows (PelodrixOps.cpp).
    void OnReboot();
    void OnSetIP();
    void OnSetIPStart();
    void OnSetIPProgress(int percent);
    void OnSetIPDone(setip_outcome outcome);
    void OnUploadFirmware();
    void OnUploadStart();
    void OnUploadProgress(int percent);
    void OnUploadDone(upload_outcome outcome, const tftp_xfer_result& result, bool wasRunning);
    void OnCancelUpload();

    // The application's own commands.
    void OnAbout();
    void OnTimer();
    void OnQuit();

    // Row actions of the table's menu and keys.
    void CopyMAC();
    void CopyIP();
    void CopyRow();
    void ExportList();
    void FindDevices();

    // The memory of the site (PelodrixSite.cpp): the marks of the last scan,
    // and dropping what is remembered of its site.
    void ShowSiteMarks();
    bool CanForgetSite() const;
    void ForgetSite();

    // A scan, a set-IP wait or an upload is under way. Operations overlap
    // only when the rescan after a set-IP starts while a dialog is open; the
    // end of one then leaves the buttons locked until the other has ended
    // too, so that no worker is ever started twice.
    bool OperationRunning() const {
        return m_controller->OperationRunning() || CampaignRunning() || DoctorRunning();
    }

    // Several selected rows: the operations act on all of them, in the
    // campaign view (PelodrixCampaign.cpp). While one runs the window starts
    // nothing else: its scans and transfers use the same ports.
    std::vector<const device*> SelectedDevices() const;
    bool CampaignRunning() const;
    CampaignRunner* Campaign() { return m_campaign; }
    CDlgCampaign* CampaignView() { return m_campaignView; }
    void RebootMany();
    void UploadMany();
    void ApplyPlan();

    // "Diagnose..." (PelodrixDoctor.cpp): the doctor's report in a dialog
    // beside the window. Its probe binds the devices' port, as a scan does:
    // it starts only when nothing runs, and nothing starts while it runs.
    void OnDiagnose();
    bool DoctorRunning() const;
    CDlgDoctor* Doctor() { return m_doctor; }
    // Shows "Diagnose..." beside the status after a scan that found nothing
    // or failed, and hides it when the next one starts.
    void OfferDiagnose(bool offer);

    // Data exchange: false copies m_strStatus into the status line, true
    // reads the status line back.
    void UpdateData(bool bSaveAndValidate);

    // The second, quieter part of the status line: why the last operation
    // failed, or how far an upload is. Empty clears it.
    void SetStatusDetail(const QString& text);
    QString StatusDetail() const;

    // The device the table's selected row shows, or null; valid until the
    // table's rows change.
    const device* SelectedDevice() const;
    // Selects the row that shows the device with this key (none: no row).
    void SelectDevice(std::optional<device_key> key);
    // The devices listed right now, in the table's order.
    std::vector<const device*> ListedDevices() const;

    void done(int r) override;
    // The close box, Alt+F4 and the window menu's Close end the dialog with
    // QDialog::Rejected, as Quit and Ctrl+Q do with QDialog::Accepted. Escape does not: a key
    // pressed to leave a box or a menu must not take the device list along.
    void reject() override;

    // The menus, built afresh each time they open.
    std::unique_ptr<QMenu> WindowMenu();
    std::unique_ptr<QMenu> RowMenu();

protected:
    void setVisible(bool visible) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

    bool OnInitDialog();

private:
    void SetBarPos(int pos);
    // What the window's state leaves enabled, and putting it on the buttons.
    enabled_set EnabledNow() const;
    void ApplyEnabled();
    // A flow's step from the locator: the status line, and the detail and
    // the bar where it gives them.
    void ShowFlowText(const flow_text& text);
    // A scan whose status detail starts with `note` (the outcome of the
    // set-IP before the rescan), kept there whatever the scan comes to.
    void StartScan(const std::string& note);
    void KeepStatusInView();
    void FitOnScreen();
    void SetUpTable();
    void SizeToFont();
    void ConnectTable();
    void ConnectOperations();
    void ConnectController();
    void CreateActions();
    void UpdateDeviceCount();
    // The operations' labels name the number of selected devices.
    void UpdateSelectionLabels();
    void StartCampaign(std::vector<op_target> targets, op_job job, op_settings settings, const QString& title,
                       std::uint64_t total_bytes, bool rescan_after);
    bool ConfirmQuit();
    void LoadSettings();
    void SaveSettings();
    void SortByColumn(int column);
    void Sort(int column, Qt::SortOrder order);
    void ShowRowMenu(const QPoint& pos);
    // The filter box's text changed: the selection stays on its device.
    void OnFilterChanged(const QString& text);
    // Selects this device's row, or, when the filter hides it, selects
    // nothing and remembers it for when it is listed again.
    void RestoreSelection(std::optional<device_key> key);
    // Down from the filter box or in a table without a selection.
    bool SelectFirstRow();
    // The devices a scan has heard since the last rows went in: listed
    // while it runs, a batch at a time.
    void ListNewDevices();

    // The device to select again once a new scan has listed it.
    std::optional<device_key> m_keepSelected;
    // A batch of new rows is due (ListNewDevices).
    bool m_bRowsDue = false;
    // The selected device while the filter hides it; none when none is.
    std::optional<device_key> m_hiddenSelection;
    bool m_bRestoringSelection = false;
    bool m_bFittingStatus = false;

    std::unique_ptr<Ui::CPelodrixDlg> m_ui;
    const int m_nScanListenTime;
    bool m_bInitDone = false;
    bool m_bClosing = false;
    bool m_bButtonsLocked = false;  // as EnableButtons last left the five buttons
    ColumnFitter* m_columnFitter = nullptr;
    QAction* m_actAbout = nullptr;

    QIcon m_hIcon;
    // The table's rows and their order.
    DeviceTableModel* m_devices = nullptr;
    DeviceSortProxy* m_sorted = nullptr;
    CampaignRunner* m_campaign = nullptr;
    CDlgCampaign* m_campaignView = nullptr;
    CDlgDoctor* m_doctor = nullptr;

public:
    // The status text UpdateData shows, the listening time of the scan under
    // way, and the address the next upload offers.
    QString m_strStatus;
    int m_nListenTime = 0;
    std::uint32_t m_uploadAddr = 0;
};

// The application icon in all its sizes, from the program's Qt resources.
QIcon LoadAppIcon();
