// The main window's flows as every window shows them: the Scan flow, the
// one-device Reboot, the upload's texts while it runs and at its end, and
// which buttons and menu entries a state leaves enabled. A window calls these
// and puts what they return on its widgets; it words nothing itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/locator.h"
#include "net/tftp_upload.h"

// Said when something cannot start because another operation holds the
// ports or the devices.
inline constexpr const char* OPERATION_BUSY_TEXT = "Another operation is running; try again when it has ended.";

// A status text from its printf format with the target (a MAC text or a
// dotted address) for %s.
std::string status_with(const char* format, const std::string& target);
// `detail` after a `note` that must stay in view with it ("note; detail"),
// either alone when the other is empty.
std::string with_note(const std::string& note, const std::string& detail);
// A byte count as the window shows it: "1000 bytes", "4.00 KiB", "1.50 MiB".
std::string data_size_text(std::uint64_t bytes);

// ---- Scan ----

struct scan_flow_start {
    bool started = false;
    flow_text text;
};

class scan_flow {
public:
    explicit scan_flow(locator& loc) : m_loc(loc) {}

    // A scan asked for by the user, or by the rescan after a set-IP with its
    // outcome as `note`, which heads the line under the status whatever the
    // scan comes to. The bar empties; a scan that runs leaves the status as
    // it is until its first thread reports, one that cannot start says so
    // and why. `release`: as locator::StartScan.
    scan_flow_start Start(int listen, const std::string& note, const std::function<void()>& release = {});
    // WM_SCAN_START, from any of the scan's threads.
    static flow_text Scanning();
    // WM_SCAN_PROGRESS: the bar rises to `percent`, never falls, whichever
    // thread reports. -1: it stays at `shown`.
    static int ProgressBar(int shown, int percent);
    // The scan's last thread has ended: finished or failed (any thread that
    // failed fails it, with the interfaces and why); "Diagnose..." offered
    // when it failed or heard nothing.
    flow_text Done(bool heard_any) const;

private:
    locator& m_loc;
    std::string m_note;
};

// ---- Reboot ----

// One device named by its MAC (a broadcast) or by its address (host order).
struct reboot_request {
    bool by_ip = false;
    std::uint8_t mac[6] = {};
    std::uint32_t ip = 0;
};

// Sends the reboot request at once and says how it went: "Reboot packet sent
// to: %s" or "Error sending reboot packet to: %s" with the MAC or address,
// and under it why it was not sent (empty when it was).
flow_text reboot_flow(const reboot_request& request);

// ---- Upload: while it runs and at its end ----

class upload_flow {
public:
    using clock = std::chrono::steady_clock;

    // The dialog was confirmed; `notice` (the reboot's before it, or empty)
    // goes with every text of this upload. The bar empties.
    flow_text Confirmed(const std::string& notice);
    // The transfer runs: `total` bytes of `file`, named as the user named it.
    void Started(const std::string& file, std::uint64_t total, clock::time_point now = clock::now());
    // Cancel was asked of the transfer under way.
    void CancelAsked() { m_cancelAsked = true; }
    // WM_UPLOAD_DONE arrived: the transfer is no longer this window's.
    void Ended() { m_running = m_cancelAsked = false; }

    bool Running() const { return m_running; }
    bool CancelPending() const { return m_running && m_cancelAsked; }
    double Seconds(clock::time_point now = clock::now()) const;

    // WM_UPLOAD_START.
    static flow_text Uploading();
    // WM_UPLOAD_PROGRESS: the bar follows every report; while a transfer
    // of this window runs, how much the device acknowledged of the whole and how
    // fast (after the first fifth of a second).
    flow_text Progress(int percent, bool running, std::uint64_t sent, double seconds) const;
    // What is said while the cancel is on its way.
    flow_text Cancelling() const;
    // WM_UPLOAD_DONE. `was_running`: the transfer was started here; `sent`
    // the bytes acknowledged. `cannot_read(file)` tells why a file cannot be
    // opened (empty: it can).
    flow_text Done(upload_outcome outcome, const tftp_xfer_result& result, bool was_running, std::uint64_t sent,
                   double seconds, const std::function<std::string(const std::string&)>& cannot_read) const;

private:
    std::string m_notice;
    std::string m_file;
    std::uint64_t m_total = 0;
    clock::time_point m_started{};
    bool m_running = false;
    bool m_cancelAsked = false;
};

// ---- What a state leaves enabled ----

struct window_state {
    bool locked = false;   // an operation holds the buttons until its end
    bool running = false;  // a scan, set-IP wait, upload, campaign or diagnosis runs
    bool row = false;          // the first selected row shows a heard device
    bool uploading = false;    // a transfer of this window runs
    bool cancel_asked = false;  // and its cancel is on its way
    bool site_remembered = false;  // the last scan's site is remembered
};

struct enabled_set {
    // The five buttons, which change together.
    bool scan = false, reboot = false, setip = false, upload = false, quit = false;
    bool upload_shown = true;   // Cancel takes Upload firmware's place while a transfer runs
    bool cancel_upload = false;
    bool row_operations = false;  // the row menu's Reboot, Set IP and Upload entries
    bool copy = false;            // the row menu's copy entries
    bool forget_site = false;
    bool diagnose = false;
};

enabled_set enabled_in(const window_state& state);

// The operations' captions for the number of selected devices: the
// buttons', or the row menu's with their access keys.
struct operation_labels {
    std::string reboot, setip, upload;
};
operation_labels operation_labels_for(std::size_t selected, bool menu);
