#include "app/locator.h"

#include <ctime>

#include "app/window_flows.h"
#include "net/device_text.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "net/reboot_command.h"
#include "net/scan_failure.h"
#include "diag/site_memory.h"
#include "net/status_text.h"
#include "platform/socket.h"

namespace {
std::unique_ptr<socket_library> g_socketLibrary;

std::string dotted(std::uint32_t host) { return ipv4_text(ipv4::from_host(host).net()); }

// The settings a confirmed set-IP gave the device, named as it was sent to.
std::string confirmed_text(const setip_command& c, const std::string& target) {
    const std::string settings = c.use_dhcp ? std::string("DHCP")
                                            : dotted(c.new_ip) + " mask " + dotted(c.subnet) + " gateway " +
                                                  dotted(c.gateway);
    return "Set IP on " + target + " confirmed: " + settings;
}
}  // namespace

bool locator::StartSocketLibrary() {
    g_socketLibrary = std::make_unique<socket_library>();
    if (!g_socketLibrary->started()) g_socketLibrary.reset();
    return g_socketLibrary != nullptr;
}

void locator::ReleaseSocketLibrary() { g_socketLibrary.reset(); }

locator::locator(locator_face& face, device_scanner::platform scanner)
    : m_face(face), m_pSetIP(std::make_unique<setip_request>()), m_pUpload(std::make_unique<tftp_upload>()),
      m_events(face, [this](const worker_event& e) { Handle(e); }) {
    // The scanner reads the address table on this thread when a scan
    // starts: the subnets it listens on are the site the scan is
    // remembered as, and its interfaces' names go with each device.
    scanner.read_addresses = [this, read = std::move(scanner.read_addresses)](std::vector<ipv4_addr_row>& rows) {
        const int r = read(rows);
        m_scanAddresses.clear();
        if (r == 0) m_scanAddresses = rows;
        return r;
    };
    m_pScanner = std::make_unique<device_scanner>(std::move(scanner));
}

locator::~locator() { Shutdown(); }

void locator::Stop() {
    m_bStopped = true;
    CancelRescan();
    m_events.close();
}

void locator::Shutdown() {
    // Closing the queue first releases a scanner thread waiting for room, so
    // stopping the scanner cannot wait on this thread.
    Stop();
    if (m_pScanner) m_pScanner->stop();
    m_pScanner.reset();
    // Nobody is left to read the device's answer: stop waiting for it.
    if (m_pSetIP) {
        m_pSetIP->cancel();
        m_pSetIP->close();
    }
    m_pSetIP.reset();
    // A transfer still running is ended, and its worker awaited, before the
    // object it uses goes away.
    if (m_pUpload) {
        m_pUpload->cancel();
        m_pUpload->wait();
    }
    m_pUpload.reset();
    // The memory file is written whole or not at all: that is awaited.
    JoinSiteWork();
    if (m_siteAhead.valid()) m_siteAhead.wait();
}

scan_start_result locator::StartScan(int listen, const std::function<void()>& release) {
    scan_start_result r;
    if (!m_pScanner || m_bStopped) {
        r.cause = "The program is closing.";
        return r;
    }
    // A port that another program holds on every interface leaves nothing
    // to listen with: the list stays as it is, and the user is told why.
    std::vector<ipv4_addr_row> last = m_scanAddresses;
    if (!m_pScanner->port_free()) {
        m_scanAddresses = std::move(last);
        r.cause = scan_failure_cause(m_pScanner->last_error());
        return r;
    }
    m_scanAddresses.clear();
    r = m_pScanner->start(EventQueue(), listen);
    if (!r.started()) {
        m_scanAddresses = std::move(last);
        return r;
    }
    // No event of the new scan has been handled yet: they are all still
    // queued for this thread.
    if (release) release();
    m_devices.clear();
    m_bScanFailed = false;
    m_siteScan = {};
    ++m_nScanNumber;
    // Read while the scan listens; compared and written when it ends.
    m_siteAhead = std::async(std::launch::async, [] { return read_site_memory(site_memory_path()); });
    m_nScanThreads = r.threads;
    UpdateBusy();
    return r;
}

setip_send_result locator::SendSetIP(const setip_command& c) {
    setip_send_result r;
    const std::uint32_t new_ip = ipv4::from_host(c.new_ip).net();
    const std::uint32_t subnet = ipv4::from_host(c.subnet).net();
    const std::uint32_t gateway = ipv4::from_host(c.gateway).net();
    const std::uint32_t device_ip = ipv4::from_host(c.ip).net();
    const int dhcp = c.use_dhcp ? 1 : 0;
    r.target = c.by_ip ? ipv4_text(device_ip) : mac_format(c.mac);
    if (m_pSetIP && !m_bStopped)
        r.sent = (c.by_ip ? m_pSetIP->send_by_ip(EventQueue(), 0, device_ip, new_ip, subnet, gateway, dhcp)
                          : m_pSetIP->send_by_mac(EventQueue(), c.mac, new_ip, subnet, gateway, dhcp))
                     .ok;
    if (r.sent) m_bSetIPWaiting = true;
    // Said once the device has confirmed, and through the rescan after it.
    m_setIPOutcome = r.sent ? confirmed_text(c, r.target) : std::string();
    if (!r.sent) r.status = status_with(STATUS_SETIP_SEND_ERROR, r.target);
    UpdateBusy();
    return r;
}

flow_text locator::SetIPStartText() { return {STATUS_SETIP_WAITING, std::nullopt, -1}; }

flow_text locator::SetIPDoneText(setip_outcome outcome) const {
    const bool ok = outcome == setip_outcome::ok;
    // The bar is full after a confirmation, empty after a failure.
    return {ok ? STATUS_SETIP_OK : STATUS_SETIP_ERROR, ok ? m_setIPOutcome : setip_outcome_text(outcome),
            ok ? 100 : 0};
}

std::string locator::RebootBeforeUpload(std::uint32_t ip) {
    std::string notice;
    const worker_result sent = reboot_command().send_by_ip(0, ipv4::from_host(ip).net());
    if (!sent.ok) notice = "Reboot packet not sent: " + sent.reason;
    // The device needs a moment after the reboot request before its TFTP
    // server answers; the window waits without handling anything.
    m_face.pause(REBOOT_PAUSE_MS);
    return notice;
}

flow_text locator::UploadStartFailedText(std::uint32_t ip, const std::string& notice) {
    const std::string why = ip == 0xFFFFFFFF ? "255.255.255.255 is no single device's address."
                                             : "The transfer could not be started.";
    return {status_with(STATUS_UPLOAD_START_ERROR, dotted(ip)), with_note(notice, why), -1};
}

worker_result locator::StartUpload(std::uint32_t ip, std::uint16_t port, const std::string& file,
                                   const tftp_settings& settings) {
    if (!m_pUpload || m_bStopped) return worker_result::failed("The program is closing.");
    if (m_pUpload->start(EventQueue(), ipv4::from_host(ip).net(), host_to_net16(port), file.c_str(), settings) != 0)
        return worker_result::failed(UploadStartFailedText(ip, {}).detail.value_or(std::string()));
    m_bUploading = true;
    UpdateBusy();
    return worker_result::done();
}

bool locator::CancelUpload() {
    if (!m_bUploading || !m_pUpload) return false;
    m_pUpload->cancel();
    return true;
}

std::string locator::ScanFailureCauses() const {
    return m_pScanner ? scan_failure_causes(*m_pScanner) : std::string();
}

std::uint64_t locator::UploadBytes() const { return m_pUpload ? m_pUpload->bytes_acknowledged() : 0; }

tftp_xfer_result locator::UploadResult() const { return m_pUpload ? m_pUpload->result() : tftp_xfer_result{}; }

void locator::ScheduleRescan(int ms) {
    CancelRescan();
    m_rescanTimer = m_face.start_timer(ms, [this] { OnRescanTimer(); });
}

void locator::CancelRescan() {
    if (m_rescanTimer == 0) return;
    m_face.cancel_timer(m_rescanTimer);
    m_rescanTimer = 0;
}

void locator::OnRescanTimer() {
    m_rescanTimer = 0;
    // Something started meanwhile (nothing is locked while the timer runs).
    // A scan under way already shows the devices as they are now, and a
    // second start would cut across its threads; a set-IP wait or an upload
    // would get its buttons unlocked by the scan's end.
    if (!m_bStopped && !OperationRunning()) m_face.rescan_due();
}

void locator::UpdateBusy() {
    const bool busy = OperationRunning();
    if (busy == m_bWasBusy) return;
    m_bWasBusy = busy;
    m_face.busy_changed(busy);
}

void locator::ScanThreadDone(bool error) {
    // Any thread that failed fails the scan, whichever thread ends last.
    m_bScanFailed = m_bScanFailed || error;
    if (--m_nScanThreads != 0) return;
    // A scan that failed on some interface proves no device gone. The list
    // is refreshed once the site is remembered.
    RememberScan(!m_bScanFailed);
}

void locator::Handle(const worker_event& e) {
    std::visit(overloaded{
                   // The registry keeps a copy of its own; a device it
                   // already holds, or one it has no room for, is dropped.
                   [this](const ev::device_found& v) { m_devices.add(v.record); },
                   [this](const ev::scan_done& v) { ScanThreadDone(v.error); },
                   [this](const ev::setip_done& v) {
                       if (m_pSetIP) m_pSetIP->close();
                       m_bSetIPWaiting = false;
                       if (v.outcome != setip_outcome::ok) m_setIPOutcome.clear();
                       if (v.outcome == setip_outcome::ok && !m_bStopped) ScheduleRescan();
                   },
                   [this](const ev::upload_done&) {
                       m_bUploadWasRunning = m_bUploading;
                       m_bUploading = false;
                   },
                   [](const auto&) {},
               },
               e);
    m_face.event_handled(e);
    UpdateBusy();
}

namespace {

// The records of a scan's devices, each with the name of the interface that
// heard it.
std::vector<site_record> heard_records(const std::vector<device>& devices, const std::vector<ipv4_addr_row>& rows) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::vector<site_record> heard;
    heard.reserve(devices.size());
    for (const device& d : devices) {
        std::string ifname;
        for (const auto& row : rows)
            if (row.addr == d.iface.net()) ifname = row.ifname;
        heard.push_back(site_record_of(d, ifname, now));
    }
    return heard;
}

}  // namespace

void locator::JoinSiteWork() {
    if (m_siteWorker.joinable()) m_siteWorker.join();
}

void locator::RememberScan(bool complete) {
    m_siteScan = {};
    const std::vector<std::string> subnets = scan_subnets_of(m_scanAddresses);
    if (subnets.empty() || !m_siteAhead.valid()) {
        m_events.post_own(ev::refresh_devices{});
        return;
    }
    // What the worker needs is copied here: the registry is this thread's.
    std::vector<device> devices(m_devices.begin(), m_devices.end());
    RunSiteWork([this, ahead = std::move(m_siteAhead), subnets, devices = std::move(devices),
                 rows = m_scanAddresses, complete, scan = m_nScanNumber]() mutable {
        site_scan_outcome o = remember_site_scan(ahead.get(), subnets, heard_records(devices, rows), complete);
        m_face.post([this, o = std::move(o), scan]() mutable {
            // A scan started since has emptied the list this one refreshes.
            if (m_bStopped || scan != m_nScanNumber) return;
            m_siteScan = std::move(o);
            m_events.post_own(ev::refresh_devices{});
        });
    });
}

bool locator::ForgetSite(std::function<void(const site_forget_outcome&)> done) {
    if (m_siteScan.site.empty() || m_bStopped) return false;
    RunSiteWork([this, site = m_siteScan.site, done = std::move(done)] {
        site_forget_outcome o = forget_remembered_site(site_memory_path(), site);
        m_face.post([this, site, o = std::move(o), done] {
            if (m_bStopped) return;
            if (o.ok && m_siteScan.site == site) {
                m_siteScan.known = false;
                m_siteScan.changes.clear();
            }
            done(o);
        });
    });
    return true;
}
