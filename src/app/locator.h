// What runs under a window, without a widget or a toolkit: the scanner, the
// set-IP request and the upload, the queue their events come through, which
// of them is busy, the site memory after a scan and the rescan after a
// confirmed set-IP. Commands start the workers; each event reaches the face,
// in the order the workers reported it, once the state here has followed it.
// Everything here runs on the face's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/face_events.h"
#include "app/locator_face.h"
#include "net/device_registry.h"
#include "net/device_scanner.h"
#include "net/events.h"
#include "net/proto.h"
#include "net/setip_request.h"
#include "diag/site_scan.h"
#include "net/tftp_upload.h"
#include "net/worker_result.h"

// How starting a scan went: the threads started (-1 or 0: none), and why
// none was, in words.
// A set-IP command, addresses in host order as the dialog holds them.
struct setip_command {
    bool by_ip = false;  // to the device's address rather than its MAC
    std::uint8_t mac[6] = {};
    std::uint32_t ip = 0;
    std::uint32_t new_ip = 0;
    std::uint32_t subnet = 0;
    std::uint32_t gateway = 0;
    bool use_dhcp = false;
};

// How sending it went, and the device it went to as the status line names
// it (its address, or its MAC).
struct setip_send_result {
    bool sent = false;
    std::string target;
    std::string status;  // what the status line says of a command not sent
};

// What a window shows of a step of a flow: the status line, the line under
// it (none: left as it is) and the bar (-1: left as it is).
struct flow_text {
    flow_text(std::string s = {}, std::optional<std::string> d = std::nullopt, int b = -1)
        : status(std::move(s)), detail(std::move(d)), bar(b) {}

    std::string status;
    std::optional<std::string> detail;
    int bar = -1;
    bool keep_status = false;       // the status line stays as it is
    std::optional<bool> diagnose;  // "Diagnose..." offered beside it (none: as it is)
};

class locator {
public:
    // `scanner` is where the scanner gets its address table and threads:
    // the real ones unless a test gives its own.
    explicit locator(locator_face& face, device_scanner::platform scanner = {});
    // Shuts down; a face that goes away first calls Shutdown() before it does.
    ~locator();
    locator(const locator&) = delete;
    locator& operator=(const locator&) = delete;

    // What the workers report to.
    event_queue* EventQueue() { return m_events.queue(); }
    // The devices the last scan found, in order of arrival.
    const device_registry& Devices() const { return m_devices; }

    // Starts a scan that listens `listen` seconds on each interface and,
    // once it runs, empties the registry: `release` is called just before,
    // for whoever shows the registry's devices to take what it needs of
    // them. A scan
    // that cannot start (no interface, the port held on every one) leaves
    // the registry as it was.
    scan_start_result StartScan(int listen, const std::function<void()>& release = {});
    setip_send_result SendSetIP(const setip_command& cmd);
    // Address in host order, `file` as the file system names it; done when
    // the transfer runs, else why not.
    worker_result StartUpload(std::uint32_t ip, std::uint16_t port, const std::string& file,
                              const tftp_settings& settings);
    // Asks the running upload to end; false when none runs.
    bool CancelUpload();

    // What a confirmed set-IP did, as the status keeps it through the rescan
    // after it: "Set IP on 02:00:00:00:05:01 confirmed: 10.75.1.77 mask
    // 255.255.255.0 gateway 0.0.0.0", or "...: DHCP". Set when the command
    // is sent; empty after one not sent or not confirmed.
    const std::string& SetIPOutcome() const { return m_setIPOutcome; }
    // The set-IP's steps as the window shows them.
    static flow_text SetIPStartText();
    flow_text SetIPDoneText(setip_outcome outcome) const;

    // The reboot that may come before an upload: the request to the device's
    // address (host order), then REBOOT_PAUSE_MS for its TFTP server to come
    // up, the window's thread held meanwhile. Returns the notice that goes
    // with the upload's texts: empty, or why the request was not sent.
    std::string RebootBeforeUpload(std::uint32_t ip);
    static constexpr int REBOOT_PAUSE_MS = 300;
    // An upload to `ip` (host order) that did not start, after `notice`.
    static flow_text UploadStartFailedText(std::uint32_t ip, const std::string& notice);
    // Nothing more is handled from here on; workers waiting for room in the
    // queue are released at once, and the rescan will not come.
    void Stop();
    // Stops, then ends every worker and waits for them. Again: nothing.
    void Shutdown();

    // The socket library (Windows Sockets 2.2 on Windows; nothing on Linux),
    // started when the window initialises and released when it ends.
    static bool StartSocketLibrary();
    static void ReleaseSocketLibrary();

    bool OperationRunning() const { return m_nScanThreads > 0 || m_bSetIPWaiting || m_bUploading; }
    // Which interfaces the last scan failed on, and why.
    std::string ScanFailureCauses() const;
    // Bytes of the running or last upload the device acknowledged.
    std::uint64_t UploadBytes() const;
    // How the last upload ended, and why.
    tftp_xfer_result UploadResult() const;

    // What the last scan that ran told of its site: each scan is remembered
    // in the same file as pelodrix-cli scan remembers it, once its last
    // thread has ended and before the list is refreshed. The file is read
    // while the scan listens and written afterwards on a thread of its own,
    // never on the window's; a scan started meanwhile drops the outcome.
    const site_scan_outcome& SiteScan() const { return m_siteScan; }
    // The address table that scan listened on.
    const std::vector<ipv4_addr_row>& ScanAddresses() const { return m_scanAddresses; }
    // Drops what is remembered of the last scan's site, on a thread of its
    // own; `done` gets the outcome on the window's thread, the outcome's
    // changes dropped already when it went well. False, and `done` is not
    // called, when there is no site.
    bool ForgetSite(std::function<void(const site_forget_outcome&)> done);

    // Two seconds after a confirmed set-IP the list is scanned again, so that
    // the device shows up with its new address. Scheduling again moves the
    // time; the window's tests schedule it sooner.
    static constexpr int RESCAN_DELAY_MS = 2000;
    void ScheduleRescan(int ms = RESCAN_DELAY_MS);
    void CancelRescan();
    bool RescanPending() const { return m_rescanTimer != 0; }

    // The busy state. It is plain data: the window's tests set it to bring
    // the window into a state without running a worker.
    int m_nScanThreads = 0;
    bool m_bScanFailed = false;    // a thread of the running scan ended on a failure
    bool m_bSetIPWaiting = false;  // from a sent set-IP command to its setip_done
    bool m_bUploading = false;     // from a started upload to its upload_done
    bool m_bUploadWasRunning = false;  // the last upload_done ended an upload started here

private:
    void Handle(const worker_event& e);
    void ScanThreadDone(bool error);
    void UpdateBusy();
    void RememberScan(bool complete);
    // Runs `work` on the site memory's thread, after the work before it.
    template <typename Work>
    void RunSiteWork(Work work) {
        JoinSiteWork();
        m_siteWorker = std::thread(std::move(work));
    }
    void JoinSiteWork();
    void OnRescanTimer();

    locator_face& m_face;
    std::unique_ptr<device_scanner> m_pScanner;
    std::unique_ptr<setip_request> m_pSetIP;
    std::unique_ptr<tftp_upload> m_pUpload;
    int m_rescanTimer = 0;  // the face's id of the pending rescan; 0: none
    bool m_bWasBusy = false;
    bool m_bStopped = false;
    device_registry m_devices;
    face_events m_events;
    std::vector<ipv4_addr_row> m_scanAddresses;
    site_scan_outcome m_siteScan;
    std::future<site_memory_read> m_siteAhead;  // the file, read while the scan listens
    std::thread m_siteWorker;
    unsigned m_nScanNumber = 0;  // scans started: a site outcome is of the last one, or dropped
    std::string m_setIPOutcome;
};
