#include "ui/PelodrixController.h"

#include <QFile>

#include <ctime>
#include <memory>

#include "net/device_list.h"
#include "net/device_scanner.h"
#include "net/device_text.h"
#include "net/device_view.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "net/scan_failure.h"
#include "net/site_memory.h"
#include "platform/socket.h"

namespace {
std::unique_ptr<socket_library> g_socketLibrary;
}  // namespace

bool PelodrixController::StartSocketLibrary() {
    g_socketLibrary = std::make_unique<socket_library>();
    if (!g_socketLibrary->started()) g_socketLibrary.reset();
    return g_socketLibrary != nullptr;
}

void PelodrixController::ReleaseSocketLibrary() { g_socketLibrary.reset(); }

PelodrixController::PelodrixController(QObject* parent)
    : QObject(parent), m_pSetIP(std::make_unique<setip_request>()),
      m_pUpload(std::make_unique<tftp_upload>()),
      m_events(this, [this](const worker_event& e) { Handle(e); }) {
    // The scanner reads the address table on this thread when a scan
    // starts: the subnets it listens on are the site the scan is
    // remembered as, and its interfaces' names go with each device.
    device_scanner::platform p;
    p.read_addresses = [this](std::vector<ipv4_addr_row>& rows) {
        const int r = read_ipv4_addr_table(rows);
        m_scanAddresses.clear();
        if (r == 0) m_scanAddresses = rows;
        return r;
    };
    m_pScanner = std::make_unique<device_scanner>(std::move(p));
    m_rescanTimer.setSingleShot(true);
    m_rescanTimer.setInterval(RESCAN_DELAY_MS);
    connect(&m_rescanTimer, &QTimer::timeout, this, [this] {
        // Something started meanwhile (nothing is locked while the timer
        // runs). A scan under way already shows the devices as they are now,
        // and a second start would cut across its threads; a set-IP wait or
        // an upload would get its buttons unlocked by the scan's end.
        if (!m_bStopped && !OperationRunning()) emit rescanDue();
    });
}

PelodrixController::~PelodrixController() { Shutdown(); }

void PelodrixController::Stop() {
    m_bStopped = true;
    m_rescanTimer.stop();
    m_events.close();
}

void PelodrixController::Shutdown() {
    // Closing the queue first releases a scanner thread waiting for room, so
    // stopping the scanner cannot wait on this thread.
    Stop();
    if (m_pScanner != nullptr) {
        m_pScanner->stop();
        m_pScanner.reset();
    }
    // Nobody is left to read the device's answer: stop waiting for it.
    if (m_pSetIP != nullptr) {
        m_pSetIP->cancel();
        m_pSetIP->close();
        m_pSetIP.reset();
    }
    // A transfer still running is ended, and its worker awaited, before the
    // object it uses goes away.
    if (m_pUpload != nullptr) {
        m_pUpload->cancel();
        m_pUpload->wait();
        m_pUpload.reset();
    }
}

scan_start_result PelodrixController::StartScan(int listen, const std::function<void()>& release) {
    scan_start_result r;
    if (m_pScanner == nullptr || m_bStopped) {
        r.threads = -1;
        r.cause = "The program is closing.";
        return r;
    }
    // A port that another program holds on every interface leaves nothing
    // to listen with: the list stays as it is, and the user is told why.
    std::vector<ipv4_addr_row> last = m_scanAddresses;
    if (!m_pScanner->port_free()) {
        m_scanAddresses = std::move(last);
        r.threads = -1;
        r.cause = scan_start_cause(*m_pScanner, -1);
        return r;
    }
    m_scanAddresses.clear();
    const int threads = m_pScanner->start(EventQueue(), listen);
    r.threads = threads;
    if (!r.started()) {
        r.cause = scan_start_cause(*m_pScanner, threads);
        m_scanAddresses = std::move(last);
        return r;
    }
    // No event of the new scan has been handled yet: they are all still
    // queued for this thread.
    if (release) release();
    devlist_clear();
    m_bScanFailed = false;
    m_siteScan = {};
    m_nScanThreads = threads;
    UpdateBusy();
    return r;
}

setip_send_result PelodrixController::SendSetIP(const setip_command& c) {
    setip_send_result r;
    const std::uint32_t new_ip = ipv4::from_host(c.new_ip).net();
    const std::uint32_t subnet = ipv4::from_host(c.subnet).net();
    const std::uint32_t gateway = ipv4::from_host(c.gateway).net();
    const std::uint32_t device_ip = ipv4::from_host(c.ip).net();
    const int dhcp = c.use_dhcp ? 1 : 0;
    r.target = c.by_ip ? ipv4_text(device_ip) : mac_format(c.mac);
    if (m_pSetIP != nullptr && !m_bStopped)
        r.sent = (c.by_ip ? m_pSetIP->send_by_ip(EventQueue(), 0, device_ip, new_ip, subnet, gateway, dhcp)
                          : m_pSetIP->send_by_mac(EventQueue(), c.mac, new_ip, subnet, gateway, dhcp)) == 0;
    if (r.sent) m_bSetIPWaiting = true;
    UpdateBusy();
    return r;
}

int PelodrixController::StartUpload(std::uint32_t ip, std::uint16_t port, const QString& file,
                                    const tftp_settings& settings) {
    if (m_pUpload == nullptr || m_bStopped) return -1;
    const QByteArray name = QFile::encodeName(file);
    const int nStart =
        m_pUpload->start(EventQueue(), ipv4::from_host(ip).net(), host_to_net16(port), name.constData(), settings);
    if (nStart == 0) m_bUploading = true;
    UpdateBusy();
    return nStart;
}

bool PelodrixController::CancelUpload() {
    if (!m_bUploading || m_pUpload == nullptr) return false;
    m_pUpload->cancel();
    return true;
}

std::string PelodrixController::ScanFailureCauses() const {
    return m_pScanner != nullptr ? scan_failure_causes(*m_pScanner) : std::string();
}

std::uint64_t PelodrixController::UploadBytes() const {
    return m_pUpload != nullptr ? m_pUpload->bytes_acknowledged() : 0;
}

tftp_xfer_result PelodrixController::UploadResult() const {
    return m_pUpload != nullptr ? m_pUpload->result() : tftp_xfer_result{};
}

void PelodrixController::UpdateBusy() {
    const bool busy = OperationRunning();
    if (busy == m_bWasBusy) return;
    m_bWasBusy = busy;
    emit busyChanged(busy);
}

void PelodrixController::Handle(const worker_event& e) {
    std::visit(overloaded{
                   // The registry keeps a copy of its own; a device it
                   // already holds, or one it has no room for, is dropped.
                   [](const ev::device_found& v) { devlist_add_copy(v.record); },
                   [this](const ev::scan_done& v) {
                       // Any thread that failed fails the scan, whichever
                       // thread ends last.
                       m_bScanFailed = m_bScanFailed || v.error;
                       if (--m_nScanThreads == 0) {
                           // A scan that failed on some interface proves no
                           // device gone.
                           RememberScan(!m_bScanFailed);
                           m_events.post_own(ev::refresh_devices{});
                       }
                   },
                   [this](const ev::setip_done& v) {
                       if (m_pSetIP != nullptr) m_pSetIP->close();
                       m_bSetIPWaiting = false;
                       if (v.outcome == setip_outcome::ok && !m_bStopped) m_rescanTimer.start();
                   },
                   [this](const ev::upload_done&) {
                       m_bUploadWasRunning = m_bUploading;
                       m_bUploading = false;
                   },
                   [](const auto&) {},
               },
               e);
    emit eventHandled(e);
    UpdateBusy();
}

void PelodrixController::RememberScan(bool complete) {
    m_siteScan = {};
    const std::vector<std::string> subnets = scan_subnets_of(m_scanAddresses);
    if (subnets.empty()) return;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::vector<site_record> heard;
    for (const devlist_node* node = devlist_first(); node != nullptr; node = node->next) {
        const std::uint32_t iface = device_view(*node->record).iface().net();
        std::string ifname;
        for (const auto& row : m_scanAddresses)
            if (row.addr == iface) ifname = row.ifname;
        heard.push_back(site_record_of(*node->record, ifname, now));
    }
    m_siteScan = remember_site_scan(site_memory_path(), subnets, std::move(heard), complete);
}

site_forget_outcome PelodrixController::ForgetSite() {
    site_forget_outcome out;
    if (m_siteScan.site.empty()) return out;
    out = forget_remembered_site(site_memory_path(), m_siteScan.site);
    if (out.ok) {
        m_siteScan.known = false;
        m_siteScan.changes.clear();
    }
    return out;
}
