// What runs under the main window, without a widget: the scanner, the set-IP
// request and the upload, the queue their events come through, which of them
// is busy and the rescan after a confirmed set-IP. Commands start the
// workers; eventHandled passes on each event, in the order the workers
// reported it, once the state here has followed it.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/events.h"
#include "net/proto.h"
#include "net/setip_request.h"
#include "net/site_scan.h"
#include "net/tftp_upload.h"
#include "ui/window_events.h"

class device_scanner;

// How starting a scan went: the threads started (-1 or 0: none), and why
// none was, in words.
struct scan_start_result {
    int threads = 0;
    std::string cause;
    bool started() const { return threads > 0; }
};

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
};

class PelodrixController : public QObject {
    Q_OBJECT
public:
    explicit PelodrixController(QObject* parent = nullptr);
    ~PelodrixController() override;

    // What the workers report to.
    event_queue* EventQueue() { return m_events.queue(); }

    // Starts a scan that listens `listen` seconds on each interface and,
    // once it runs, empties the registry: `release` is called just before,
    // for whoever shows the registry's records to let go of them. A scan
    // that cannot start (no interface, the port held on every one) leaves
    // the registry as it was.
    scan_start_result StartScan(int listen, const std::function<void()>& release = {});
    setip_send_result SendSetIP(const setip_command& cmd);
    // Address in host order; 0 when the transfer runs.
    int StartUpload(std::uint32_t ip, std::uint16_t port, const QString& file, const tftp_settings& settings);
    // Asks the running upload to end; false when none runs.
    bool CancelUpload();
    // Nothing more is handled from here on; workers waiting for room in the
    // queue are released at once, and the rescan will not come.
    void Stop();
    // Stops, then ends every worker and waits for them.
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
    // thread has ended and before the list is refreshed.
    const site_scan_outcome& SiteScan() const { return m_siteScan; }
    // The address table that scan listened on.
    const std::vector<ipv4_addr_row>& ScanAddresses() const { return m_scanAddresses; }
    // Drops what is remembered of the last scan's site; the outcome's
    // changes are dropped with it.
    site_forget_outcome ForgetSite();

    // The busy state. It is plain data: the window's tests set it to bring
    // the window into a state without running a worker.
    int m_nScanThreads = 0;
    bool m_bScanFailed = false;    // a thread of the running scan ended on a failure
    bool m_bSetIPWaiting = false;  // from a sent set-IP command to its setip_done
    bool m_bUploading = false;     // from a started upload to its upload_done
    bool m_bUploadWasRunning = false;  // the last upload_done ended an upload started here
    // Two seconds after a confirmed set-IP the list is scanned again, so that
    // the device shows up with its new address.
    QTimer m_rescanTimer;
    static constexpr int RESCAN_DELAY_MS = 2000;

signals:
    // The rescan's time has come and nothing is running.
    void rescanDue();
    void busyChanged(bool busy);
    // Each event once the registry and the busy state above have followed it
    // (the scan's count of threads, the upload's end), before busyChanged.
    void eventHandled(const worker_event& e);

private:
    void Handle(const worker_event& e);
    void UpdateBusy();
    void RememberScan(bool complete);

    // Null once Shutdown has ended them.
    std::unique_ptr<device_scanner> m_pScanner;
    std::unique_ptr<setip_request> m_pSetIP;
    std::unique_ptr<tftp_upload> m_pUpload;
    bool m_bWasBusy = false;
    bool m_bStopped = false;
    window_events m_events;
    std::vector<ipv4_addr_row> m_scanAddresses;
    site_scan_outcome m_siteScan;
};
