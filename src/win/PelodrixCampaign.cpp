// The main window's operations on several selected devices: Reboot N
// devices and Upload firmware to N devices, each run by the campaign runner
// (app/campaign_runner.h) with the command line's engine, verifier and
// report, and shown in the campaign view while it runs.
#include <windows.h>

#include <commctrl.h>

#include <filesystem>

#include "DlgCampaign.h"
#include "DlgUploadMany.h"
#include "PelodrixDlg.h"
#include "app/campaign_view.h"
#include "net/columns.h"
#include "net/tftp_upload.h"
#include "platform/file.h"
#include "win_text.h"

namespace {

// Every device the window lists, where it answered.
op_heard ListedDevices(const std::vector<device>& rows) {
    op_heard heard;
    for (const device& d : rows) heard.push_back(op_target::of(d));
    return heard;
}

std::vector<op_target> TargetsOf(const std::vector<const device*>& devices) {
    std::vector<op_target> targets;
    for (const device* d : devices) targets.push_back(op_target::of(*d));
    return targets;
}

}  // namespace

std::vector<const device*> CPelodrixDlg::SelectedDevices() const {
    std::vector<const device*> out;
    for (int row = ListView_GetNextItem(m_listDevices, -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(m_listDevices, row, LVNI_SELECTED))
        if (const device* d = RowDevice(row)) out.push_back(d);
    return out;
}

bool CPelodrixDlg::CampaignRunning() const { return m_campaign != nullptr && m_campaign->Running(); }

void CPelodrixDlg::UpdateSelectionLabels() {
    // Set IP addresses takes the first selected device whatever the count.
    const operation_labels labels = operation_labels_for(SelectedDevices().size(), false);
    ::SetWindowTextW(m_btnReboot, Wide(labels.reboot).c_str());
    ::SetWindowTextW(m_btnUpload, Wide(labels.upload).c_str());
}

void CPelodrixDlg::RebootMany() {
    const auto devices = SelectedDevices();
    const std::wstring question = Wide("Reboot " + std::to_string(devices.size()) + " devices?");
    if (::MessageBoxW(m_hWnd, question.c_str(), L"Reboot", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
    StartCampaign(TargetsOf(devices), make_reboot_job(), op_settings{}, "Reboot", 0);
}

void CPelodrixDlg::UploadMany() {
    const auto devices = SelectedDevices();
    std::vector<op_target> targets = TargetsOf(devices);
    // Addresses that more than one device answers at get nothing: said
    // before Upload is pressed.
    const op_job probe = make_upload_job({}, {}, TFTP_DEFAULT_PORT, false);
    CDlgUploadMany dlg(m_hWnd, devices.size(), shared_address_warnings(targets, ListedDevices(m_rows), probe.by_address));
    dlg.m_file = m_uploadFile;
    if (dlg.DoModal() != IDOK) return;
    m_uploadFile = dlg.m_file;
    op_settings settings;
    settings.parallel = dlg.m_parallel;
    std::error_code ec;
    const auto size = std::filesystem::file_size(utf8_path(dlg.m_file), ec);
    StartCampaign(std::move(targets), make_upload_job(dlg.m_file, dlg.m_settings, TFTP_DEFAULT_PORT, dlg.m_rebootFirst),
                  std::move(settings), "Upload firmware", ec ? 0 : static_cast<std::uint64_t>(size));
}

campaign_runner::listener CPelodrixDlg::CampaignListener() {
    return {.started = {},
            .target_changed =
                [this](std::size_t i) {
                    if (m_campaignView == nullptr) return;
                    m_campaignView->Refresh(i);
                    m_campaignView->UpdateSummary();
                },
            .finished =
                [this] {
                    m_strStatus = campaign_ended_text(m_campaignTitle, campaign_summary(*m_campaign));
                    UpdateData();
                    if (m_campaignView != nullptr) m_campaignView->UpdateSummary();
                }};
}

// One operation at a time: the view is modal over the window until the
// operation has ended and the view is closed.
void CPelodrixDlg::StartCampaign(std::vector<op_target> targets, op_job job, op_settings settings,
                                 const std::string& title, std::uint64_t total_bytes) {
    if (m_locator->OperationRunning() || m_bDiagnosing || CampaignRunning()) {
        m_strStatus = OPERATION_BUSY_TEXT;
        UpdateData();
        return;
    }
    std::vector<std::string> names;
    for (const op_target& t : targets) {
        const device* d = m_locator->Devices().find(device_key(t.mac, t.ip));
        names.push_back(d != nullptr ? display_cell(column_of("name"), *d) : std::string());
    }
    if (m_campaign == nullptr)
        m_campaign = std::make_unique<campaign_runner>(static_cast<face_thread&>(*this), CampaignListener());
    if (!m_campaign->Start(std::move(targets), std::move(job), std::move(settings), make_scan_verifier(),
                           ListedDevices(m_rows))) {
        m_strStatus = CAMPAIGN_NOT_STARTED_TEXT;
        UpdateData();
        return;
    }
    m_campaignTitle = title;
    m_strStatus = campaign_started_text(title, m_campaign->Count());
    UpdateData();
    CDlgCampaign view(m_hWnd, *m_campaign, title, total_bytes, std::move(names));
    m_campaignView = &view;
    view.DoModal();
    m_campaignView = nullptr;
}
