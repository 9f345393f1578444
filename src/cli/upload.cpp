// pelodrix-cli upload: the Upload firmware flow of the window, from a terminal.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/campaign.h"
#include "cli/commands.h"
#include "cli/device_target.h"
#include "cli/terminal.h"
#include "net/device_text.h"
#include "net/event_queue.h"
#include "ops/operations.h"
#include "net/reboot_command.h"
#include "net/safe_text.h"
#include "net/status_text.h"
#include "net/tftp_upload.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/socket.h"

namespace {

struct upload_options {
    std::string ip_text;
    int port = TFTP_DEFAULT_PORT;
    bool reboot = false;
    std::string file;
    tftp_settings settings;
    bool fast = false;
    campaign_options campaign;
};

// Reads the worker's events as they come, but does not wake for every one:
// the worker reports once per block, and waking a thread for each would cost
// more than the block itself. While events flow they are taken in bursts a few
// times a tenth of a second; while none do, the reader sleeps until one comes.
class upload_watch {
public:
    upload_watch() { batch_.reserve(BURST); }

    event_queue queue;

    // The outcome once upload_done has come, or -1 after about `timeout`.
    int wait_done(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (outcome_ < 0 && std::chrono::steady_clock::now() < until) {
            if (queue.take(batch_, BURST) == 0) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                if (auto e = queue.next(std::max(left, std::chrono::milliseconds(0)))) handle(*e);
                continue;
            }
            for (const worker_event& e : batch_) handle(e);
            if (outcome_ < 0 && queue.size() < BURST) std::this_thread::sleep_for(GATHER);
        }
        return outcome_;
    }
    int percent() const { return percent_; }

private:
    static constexpr std::size_t BURST = 512;
    static constexpr std::chrono::milliseconds GATHER{20};

    void handle(const worker_event& e) {
        if (const auto* p = std::get_if<ev::upload_progress>(&e)) percent_ = p->percent;
        if (const auto* d = std::get_if<ev::upload_done>(&e)) outcome_ = static_cast<int>(d->outcome);
    }

    std::vector<worker_event> batch_;
    int percent_ = 0;
    int outcome_ = -1;
};

std::string size_text(double bytes) {
    char buf[32];
    if (bytes < 1024.0) std::snprintf(buf, sizeof buf, "%.0f B", bytes);
    else if (bytes < 1024.0 * 1024.0) std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024.0);
    else std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return buf;
}

// The file to send, checked before anything is sent: the exit code when it
// is refused, -1 when it may go.
int check_firmware(const std::string& file, std::uint64_t& size) {
    // As the dialog does: a name the file system does not know is refused
    // before anything is sent.
    unsigned kind = 0;
    if (file.empty() || file_kind(file, kind, size) != 0) {
        std::fputs("Please enter correct file name.\n", stderr);
        return 2;
    }
    // Only a regular file is sent; anything else is refused before the
    // reboot leaves, too. The worker checks again on what it opens.
    if (kind != FILE_KIND_REGULAR) {
        std::fprintf(stderr, "%s\n%s\n", STATUS_UPLOAD_ERROR, upload_outcome_text(upload_outcome::file_error).c_str());
        std::fprintf(stderr, "%s: %s\n", terminal_text(shorten_entry(file, 300)).c_str(),
                     upload_file_problem(kind, 0).c_str());
        return 1;
    }
    if (size == 0) {
        std::fprintf(stderr, "%s: %s\n", terminal_text(shorten_entry(file, 300)).c_str(), UPLOAD_EMPTY_FILE_TEXT);
        return 2;
    }
    return -1;
}

// Said at once, on a line of its own above the progress; the upload goes
// on, as a device may also take the image without a restart.
void reboot_before_upload(std::uint32_t ip) {
    const worker_result sent = reboot_command().send_by_ip(0, ip);
    if (!sent.ok) std::fprintf(stderr, "Reboot packet not sent: %s\n", terminal_text(sent.reason).c_str());
    // The same pause as the window's, so the device has begun to restart
    // before the write request reaches it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

int run_upload(const upload_options& o) {
    // Blanks around the name do not count.
    const std::string file(trim_blanks(o.file));
    std::uint64_t size = 0;
    if (const int refused = check_firmware(file, size); refused >= 0) return refused;
    // The same upload to every device of a list.
    if (o.campaign.wanted())
        return run_campaign(o.campaign, make_upload_job(file, o.settings, static_cast<std::uint16_t>(o.port), o.reboot),
                            "Upload");
    std::uint32_t ip = 0;
    ipv4_parse(o.ip_text, ip);  // checked while parsing the command line

    if (o.reboot) reboot_before_upload(ip);

    upload_watch watch;
    tftp_upload upload;
    if (upload.start(&watch.queue, ip, host_to_net16(static_cast<std::uint16_t>(o.port)), file.c_str(), o.settings) != 0) {
        std::fprintf(stderr, STATUS_UPLOAD_START_ERROR, o.ip_text.c_str());
        std::fputc('\n', stderr);
        return 1;
    }

    const interrupt_watch interrupts;
    const auto t0 = std::chrono::steady_clock::now();
    const double total = static_cast<double>(size);
    int outcome = -1;
    bool cancelled = false;
    while ((outcome = watch.wait_done(std::chrono::milliseconds(100))) < 0) {
        if (interrupt_watch::signal_number() != 0 && !cancelled) {
            upload.cancel();
            cancelled = true;
        }
        const double sent = static_cast<double>(upload.bytes_acknowledged());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string extra = size_text(sent) + " of " + size_text(total) + ", " +
                                  size_text(seconds > 0 ? sent / seconds : 0) + "/s";
        draw_progress("Uploading", watch.percent(), extra);
    }
    upload.wait();
    end_progress();

    // The outcome as it came with WM_UPLOAD_DONE; what is known beyond it
    // (a reason, the timeout) comes with the transfer's result.
    const tftp_xfer_result result = upload.result();
    const auto done = static_cast<upload_outcome>(outcome);
    std::fprintf(stderr, "%s\n", done == upload_outcome::ok ? STATUS_UPLOAD_OK : STATUS_UPLOAD_ERROR);
    std::fprintf(stderr, "%s\n", upload_outcome_text(done, result.reason, result.timeout).c_str());
    if (done == upload_outcome::file_error && !result.file_problem.empty())
        std::fprintf(stderr, "%s: %s\n", terminal_text(shorten_entry(file, 300)).c_str(),
                     result.file_problem.c_str());
    if (done == upload_outcome::ok) return 0;
    return cancelled ? interrupt_watch::exit_code(1) : 1;
}

void add_upload_command(CLI::App& app, command_runner& run) {
    auto opts = std::make_shared<upload_options>();
    auto* cmd = app.add_subcommand("upload", "Upload a firmware image to one device, or many, over TFTP");
    auto* ip = cmd->add_option("--ip", opts->ip_text, "The device's IPv4 address")
                   ->type_name("ADDRESS")
                   ->check(device_address_check());
    cmd->add_option("--port", opts->port, "The device's TFTP port (default 69)")->check(CLI::Range(1, 65535));
    cmd->add_flag("--reboot", opts->reboot, "Send the device a reboot command first, then wait 300 ms");
    cmd->add_option("FILE", opts->file, "The firmware file")->required();

    // Beyond the plain lock-step transfer, each only when asked for.
    tftp_settings& t = opts->settings;
    auto* blksize = cmd->add_option("--blksize", t.blksize, "Ask for blocks of N bytes (RFC 2348)")
                        ->check(CLI::Range(TFTP_BLKSIZE_MIN, TFTP_BLKSIZE_MAX));
    auto* windowsize = cmd->add_option("--windowsize", t.windowsize, "Ask for N blocks per acknowledgement (RFC 7440)")
                           ->check(CLI::Range(TFTP_WINDOWSIZE_MIN, TFTP_WINDOWSIZE_MAX));
    auto* tsize = cmd->add_flag("--tsize", t.tsize, "Tell the server the file's size (RFC 2349)");
    auto* retries = cmd->add_option("--retries", t.retries, "Resend an unacknowledged request or window up to N times")
                        ->check(CLI::Range(0, TFTP_RETRIES_MAX));
    cmd->add_option("--timeout", t.timeout,
                    "Seconds to wait for each answer (default 10); with --retries the longest wait, which "
                    "otherwise follows the measured round trip")
        ->check(CLI::Range(TFTP_TIMEOUT_MIN, TFTP_TIMEOUT_MAX));
    cmd->add_flag("--fast", opts->fast, "Short for --blksize 1468 --windowsize 16 --tsize --retries 5");
    opts->campaign.add_to(cmd);
    cmd->callback([opts, &run, ip, blksize, windowsize, tsize, retries] {
        opts->campaign.check();
        if (opts->campaign.wanted() == (ip->count() > 0))
            throw CLI::ValidationError("--ip", "give the device with --ip, or many with --targets or --resume");
        if (opts->fast) {
            // Choices given beside --fast win over its own.
            const tftp_settings fast = tftp_settings::fast();
            tftp_settings& s = opts->settings;
            if (blksize->count() == 0) s.blksize = fast.blksize;
            if (windowsize->count() == 0) s.windowsize = fast.windowsize;
            if (tsize->count() == 0) s.tsize = fast.tsize;
            if (retries->count() == 0) s.retries = fast.retries;
        }
        run = [opts] { return run_upload(*opts); };
    });
}

const cli_command upload_registered{40, add_upload_command};
}  // namespace
