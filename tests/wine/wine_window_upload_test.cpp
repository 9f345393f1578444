// pelodrix.exe's one-device upload under Wine (wine_desktop.h), driven by
// clicks and keys alone: to a real tftpd-hpa in the lab, plain or with the
// options "Advanced..." keeps in the registry, and a slow one cancelled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "wine_desktop.h"

namespace wine_window_upload_test {

using namespace wine_desktop;

namespace {

// Control ids handed to at() and item(), so the tests find a control by its number and don't
// depend on its caption.
constexpr int UPLOAD = 1005, CANCEL_UPLOAD = 1070, STATUS = 1006;
constexpr int REMOTE_IP = 1024, SEND_REBOOT = 1010, FILE_NAME = 1034, UPLOAD_BUTTON = 1025, ADVANCED = 1060;
constexpr int FAST = 1068;

// The fixed seed gives the same bytes on each run, so a failure can be repeated. Each draw is cut
// to its low byte, and at these sizes line-ending and zero bytes turn up, so a transfer that
// altered text would show.
std::vector<char> firmware(std::size_t size) {
    std::vector<char> bytes(size);
    std::mt19937 rng(14);
    for (auto& b : bytes) b = static_cast<char>(rng());
    return bytes;
}

struct upload_case {
    const char* name;
    bool fast;  // "Advanced...", then Fast and OK, before Upload
};

struct upload_desktop : wine_window {
    // Opens Upload firmware, fills the address field by field, clears the
    // reboot box and names the file.
    window_layout FillUploadDialog(const std::string& ip, const fs::path& file) {
        click(probe("Quorvatin locator", 102).at(UPLOAD));
        // The positions clicked below all come from this one layout, so it is taken only when more
        // than five controls are listed.
        const window_layout dlg = window_until("Upload firmware using TFTP", [](const window_layout& w) {
            return w.controls.size() > 5;
        });
        std::istringstream parts(ip);
        std::string part;
        for (double fx : {0.12, 0.37, 0.62, 0.87}) {
            std::getline(parts, part, '.');
            click(dlg.at(REMOTE_IP, fx));
            // End, then shift+Home, selects what the field already holds, so the typed number
            // replaces it.
            keys("End");
            keys("shift+Home");
            type(part);
        }
        click(dlg.at(SEND_REBOOT, 0.04));
        click(dlg.at(FILE_NAME));
        type(windows_name(file.string()));
        return dlg;
    }
    // The server may still be writing when the window reports success, so the file is read again
    // every 20 ms, up to 100 times, until its size fits. The last content read is returned even if
    // it doesn't fit, and the caller's comparison then fails.
    std::string StoredFile(const fs::path& path, std::size_t size) {
        std::string got;
        for (int i = 0; i < 100 && got.size() != size; ++i) {
            std::ifstream in(path, std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (got.size() != size) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return got;
    }
};

struct wine_upload : upload_desktop, ::testing::WithParamInterface<upload_case> {};

}  // namespace

// tftpd-hpa at its defaults; the file arrives whole and the status line
// says so with the size and the time.
TEST_P(wine_upload, UploadByClicksArrivesByteIdenticalAtTftpdHpa) {
    if (::access("/usr/sbin/in.tftpd", X_OK) != 0) SKIP_OR_FAIL("/usr/sbin/in.tftpd is missing (install tftpd-hpa)");
    const fs::path root = dir / "server";
    fs::create_directories(root);
    // 307277 bytes are 300.075 KiB, which the status line shows as 300.08. The 77 odd bytes make
    // the last 512-byte block a short one.
    const std::vector<char> bytes = firmware(300 * 1024 + 77);
    const fs::path file = dir / "fw.bin";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string server = net->add_host(net->add_subnet("10.95.3.1/24"), {"10.95.3.69/24"});
    // --create lets the server accept a file that doesn't exist yet, and --secure makes the root
    // directory the base for the names it is sent.
    net->spawn(server, {"/usr/sbin/in.tftpd", "--foreground", "--listen", "--create", "--secure", "--user", "root",
                        "--address", "10.95.3.69:69", root.string()});

    const window_layout dlg = FillUploadDialog("10.95.3.69", file);
    if (GetParam().fast) {
        click(dlg.at(ADVANCED));
        const window_layout adv = window_until("Advanced upload settings", [](const window_layout& w) {
            return w.controls.size() > 5;
        });
        click(adv.at(FAST));
        keys("Return");
        const std::string stored = wine_reg({"query", "HKCU\\Software\\Pelodrix\\upload"});
        // 0x5bc is 1468 bytes: with 4 of TFTP, 8 of UDP and 20 of IPv4 header it fills a 1500-byte
        // Ethernet payload. 0x10 is a window of 16 blocks.
        EXPECT_NE(stored.find("blksize    REG_DWORD    0x5bc"), std::string::npos) << stored;
        EXPECT_NE(stored.find("windowsize    REG_DWORD    0x10"), std::string::npos) << stored;
    }
    click(dlg.at(UPLOAD_BUTTON));
    const std::regex done(std::string(STATUS_UPLOAD_OK) + R"( 300\.08 KiB sent in \d+\.\d s)");
    // An error text ends the wait too, so a failed upload is reported at once with its message.
    const window_layout main = main_until([&](const window_layout& w) {
        return std::regex_match(w.item(STATUS).text, done) || w.item(STATUS).text.rfind("Firmware upload error.", 0) == 0;
    }, 60);
    EXPECT_TRUE(std::regex_match(main.item(STATUS).text, done)) << main.item(STATUS).text;
    // EXPECT_TRUE on the comparison keeps 300 KiB of binary out of the failure output.
    EXPECT_TRUE(StoredFile(root / "fw.bin", bytes.size()) == std::string(bytes.begin(), bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(settings, wine_upload,
                         ::testing::Values(upload_case{"plain", false}, upload_case{"fast", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that takes 20 kB a second: Cancel upload takes Upload firmware's
// place while it runs, and the upload ends cancelled.
struct wine_slow_upload : upload_desktop {
    // At 20000 bytes a second the 307200-byte file needs about 15 seconds, which leaves time to
    // cancel.
    wine_slow_upload() { sim_options = {"--tftp", "--tftp-rate", "20000"}; }
};

TEST_F(wine_slow_upload, CancelUploadEndsTheTransfer) {
    const std::vector<char> bytes = firmware(300 * 1024);
    const fs::path file = dir / "slow.bin";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const window_layout dlg = FillUploadDialog("10.95.1.10", file);
    click(dlg.at(UPLOAD_BUTTON));
    const window_layout running = main_until([](const window_layout& w) {
        return w.item(STATUS).text.find("KiB of 300.00 KiB") != std::string::npos;
    });
    EXPECT_EQ(running.item(CANCEL_UPLOAD).flags.find('d'), std::string::npos) << "Cancel upload disabled";
    click(running.at(CANCEL_UPLOAD));
    const window_layout ended = main_until([](const window_layout& w) {
        // Waiting for the prefix alone lets the exact check below print whichever error came
        // instead.
        return w.item(STATUS).text.rfind(STATUS_UPLOAD_ERROR, 0) == 0;
    });
    EXPECT_EQ(ended.item(STATUS).text, std::string(STATUS_UPLOAD_ERROR) + " The upload was cancelled.");
    // The device must have seen the end as well. On a timeout wait_for returns an empty string,
    // which fails here.
    EXPECT_NE(near_dev->wait_for("\"event\":\"tftp\"", 10000).find("\"outcome\":\"aborted\""), std::string::npos);
}

}  // namespace wine_window_upload_test
