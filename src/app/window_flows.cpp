/*
 * Builds the texts, bar positions and enabled states that a window shows for a scan, a reboot and
 * an upload. Most methods fill a flow_text from their arguments and the little state their flow
 * keeps; only the scan's start and the reboot set work going. The order of calls matters: Start
 * stores the note that the scan's Done uses, and Confirmed and Started store the notice, file,
 * size and start time that later upload texts draw on.
 */
#include "app/window_flows.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "net/device_text.h"
#include "net/ipv4.h"
#include "net/mac_text.h"
#include "net/reboot_command.h"
#include "net/status_text.h"

namespace {

std::string fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

}  // namespace

// The format is searched, not handed to printf, so a percent sign in the target stays plain text.
// Only the first %s is replaced, and a format without one comes back unchanged.
std::string status_with(const char* format, const std::string& target) {
    std::string text = format;
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, target);
    return text;
}

std::string with_note(const std::string& note, const std::string& detail) {
    if (note.empty()) return detail;
    if (detail.empty()) return note;
    return note + "; " + detail;
}

std::string data_size_text(std::uint64_t bytes) {
    // Powers of 1024 named as IEC names them, two decimals above bytes.
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // Counts how often the size divides by 1024: 1536 gives power 1 and "1.50 KiB". The limit of 6
    // matches the last entry of units, which power - 1 indexes.
    int power = 0;
    for (std::uint64_t b = bytes; b >= 1024 && power < 6; b /= 1024) ++power;
    if (power == 0) return std::to_string(bytes) + " bytes";
    return fixed(static_cast<double>(bytes) / std::pow(1024.0, power), 2) + " " + units[power - 1];
}

// ---- Scan ----

scan_flow_start scan_flow::Start(int listen, const std::string& note, const std::function<void()>& release) {
    // Kept even when the scan cannot start; Done heads its failure causes with it.
    m_note = note;
    scan_flow_start out;
    const scan_start_result r = m_loc.StartScan(listen, release);
    out.started = r.started();
    out.text.bar = 0;
    out.text.diagnose = !out.started;
    if (out.started) {
        out.text.keep_status = true;
        out.text.detail = note;
    } else {
        out.text.status = STATUS_SCAN_START_ERROR;
        out.text.detail = with_note(note, r.cause);
    }
    return out;
}

flow_text scan_flow::Scanning() {
    flow_text t;
    t.status = STATUS_SCANNING;
    return t;
}

// An equal percent gives -1 as well: with 40 shown, 40 or 30 leaves the bar alone and 55 moves it.
int scan_flow::ProgressBar(int shown, int percent) { return percent > shown ? percent : -1; }

flow_text scan_flow::Done(bool heard_any) const {
    const bool failed = m_loc.m_bScanFailed;
    flow_text t;
    t.status = failed ? STATUS_SCAN_ERROR : STATUS_SCAN_FINISHED;
    // Which interfaces failed, and why, goes with the status text.
    if (failed) t.detail = with_note(m_note, m_loc.ScanFailureCauses());
    // A full bar says the scan is complete; after a failure it is empty.
    t.bar = failed ? 0 : 100;
    // Nothing heard, or an interface failed: the doctor may tell why.
    t.diagnose = failed || !heard_any;
    return t;
}

// ---- Reboot ----

flow_text reboot_flow(const reboot_request& request) {
    // The request holds host order, while the send and the text below both take the converted
    // network order.
    const std::uint32_t device_ip = ipv4::from_host(request.ip).net();
    reboot_command cmd;
    const worker_result sent = request.by_ip ? cmd.send_by_ip(0, device_ip) : cmd.send_by_mac(request.mac);
    const std::string target = request.by_ip ? ipv4_text(device_ip) : mac_format(request.mac);
    flow_text t;
    t.status = status_with(sent.ok ? STATUS_REBOOT_SENT : STATUS_REBOOT_ERROR, target);
    t.detail = sent.ok ? std::string() : sent.reason;
    return t;
}

// ---- Upload ----

flow_text upload_flow::Confirmed(const std::string& notice) {
    // Replaced on every confirmation, even by an empty notice, so that one from an earlier upload
    // can't head this one's texts.
    m_notice = notice;
    flow_text t;
    t.keep_status = true;
    t.detail = notice;
    t.bar = 0;
    return t;
}

void upload_flow::Started(const std::string& file, std::uint64_t total, clock::time_point now) {
    m_file = file;
    m_total = total;
    m_started = now;
    m_running = true;
    // A cancel asked of an earlier transfer must not count against this one.
    m_cancelAsked = false;
}

// Has a meaning only after Started has set the start time. The steady clock keeps the result right
// when the computer's time is changed.
double upload_flow::Seconds(clock::time_point now) const {
    return std::chrono::duration<double>(now - m_started).count();
}

flow_text upload_flow::Uploading() {
    flow_text t;
    t.status = STATUS_UPLOADING;
    return t;
}

flow_text upload_flow::Progress(int percent, bool running, std::uint64_t sent, double seconds) const {
    flow_text t;
    t.keep_status = true;
    t.bar = percent < 0 ? 0 : percent;  // a report below 0 shows an empty bar
    // Without a running transfer the size and start stored here don't belong to the report, so
    // only the bar is set.
    if (!running) return t;
    std::string detail = data_size_text(sent) + " of " + data_size_text(m_total);
    // The threshold also keeps a zero time out of the division. 3 MiB acknowledged after 2 seconds
    // adds ", 1.50 MiB/s".
    if (seconds > 0.2) detail += ", " + data_size_text(static_cast<std::uint64_t>(static_cast<double>(sent) / seconds)) + "/s";
    t.detail = with_note(m_notice, detail);
    return t;
}

flow_text upload_flow::Cancelling() const {
    flow_text t;
    t.keep_status = true;
    t.detail = with_note(m_notice, "Cancelling the upload ...");
    return t;
}

// Leaves the running state as it is, since clearing that is left to Ended. Ended keeps the file
// and notice, so the two may be called in either order.
flow_text upload_flow::Done(upload_outcome outcome, const tftp_xfer_result& result, bool was_running,
                            std::uint64_t sent, double seconds,
                            const std::function<std::string(const std::string&)>& cannot_read) const {
    const bool ok = outcome == upload_outcome::ok;
    flow_text t;
    t.status = ok ? STATUS_UPLOAD_OK : STATUS_UPLOAD_ERROR;
    t.bar = ok ? 100 : 0;  // empty after a failure or a cancel
    std::string detail;
    // cannot_read may be an empty function, and calling one would throw, so it is tested first.
    // With no file name or no reason, the outcome's general text is used.
    if (outcome == upload_outcome::file_error) {
        // Say which file and why, as the system tells it.
        const std::string why = m_file.empty() || !cannot_read ? std::string() : cannot_read(m_file);
        detail = why.empty() ? upload_outcome_text(outcome) : "Cannot read " + m_file + ": " + why;
    } else if (!ok) {
        // The worker knows more than the outcome where it can (such as "no
        // TFTP server at 10.0.0.2:69"), and how long each answer was allowed.
        detail = upload_outcome_text(outcome, result.reason, result.timeout);
    } else if (was_running) {
        detail = data_size_text(sent) + " sent in " + fixed(seconds, 1) + " s";
    }
    // A reboot that did not go out before the transfer is said with its outcome.
    if (!detail.empty() || !m_notice.empty()) t.detail = with_note(m_notice, detail);
    return t;
}

// ---- What a state leaves enabled ----

enabled_set enabled_in(const window_state& s) {
    // Two conditions are kept apart here: locked governs the buttons and row operations, running
    // governs forgetting a site and diagnosing.
    enabled_set e;
    const bool idle = !s.locked;
    e.scan = e.reboot = e.setip = e.upload = e.quit = idle;
    e.upload_shown = !s.uploading;
    // Goes off once a cancel is asked, so it can't be asked twice, while upload_shown stays false
    // until the transfer ends.
    e.cancel_upload = s.uploading && !s.cancel_asked;
    e.row_operations = idle;
    e.copy = s.row;
    e.forget_site = s.site_remembered && !s.running;
    e.diagnose = !s.running;
    return e;
}

operation_labels operation_labels_for(std::size_t selected, bool menu) {
    const std::string amp = menu ? "&" : "";
    const std::string dots = menu ? "..." : "";
    // The captions for several devices end in dots on buttons too; menu adds only the access key,
    // as in "&Reboot 3 devices...".
    if (selected > 1) {
        const std::string n = std::to_string(selected);
        return {amp + "Reboot " + n + " devices...", amp + "Apply IP plan...",
                amp + "Upload firmware to " + n + " devices..."};
    }
    // Used for no selection as well as for one device.
    return {amp + "Reboot" + dots, amp + "Set IP addresses" + dots, amp + "Upload firmware" + dots};
}
