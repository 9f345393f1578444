// pelodrix.exe's operations on several selected devices under Wine
// (wine_desktop.h): two rows chosen with Ctrl and a click, the buttons'
// captions for two, the confirmation or the upload's setup, both devices
// reached (the simulators' logs), and the campaign view's rows and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "wine_desktop.h"

namespace wine_window_campaign_test {

using namespace wine_desktop;

namespace {

constexpr int REBOOT = 1003, UPLOAD = 1005;
constexpr int CAMPAIGN_LIST = 1046, CAMPAIGN_SUMMARY = 1047, CAMPAIGN_CANCEL = 1049, CLOSE = 8;
constexpr const char* NEAR_MAC = "02:00:00:00:05:10";
constexpr const char* FAR_MAC = "02:00:00:00:05:20";

struct wine_campaign : wine_window {
    // The devices come back two seconds after a reboot (silent long enough
    // for the check that they restarted), and take uploads.
    wine_campaign() { sim_options = {"--reboot-silence-s", "2", "--tftp"}; }

    // Scans, then selects both rows: a click on one, Ctrl and a click on the other.
    window_layout SelectBoth() {
        const window_layout main = Scan();
        ClickRow(main, NEAR_MAC);
        ClickRow(main, FAR_MAC, 1, "ctrl");
        return main_until([](const window_layout& w) {
            return w.rows.size() == 2 && w.rows[0].selected && w.rows[1].selected;
        });
    }
    // The campaign view once its operation has ended (Close enabled).
    window_layout EndedView(const std::string& title) {
        return window_until(title, [](const window_layout& w) {
            return w.rows.size() == 2 && w.controls.size() > 5 && w.item(CLOSE).flags.find('d') == std::string::npos;
        }, 60);
    }
    void Shot(const char* variable) {
        if (const char* shot = std::getenv(variable)) x({"import", "-window", "root", shot});
    }
};

// Each row's MAC, state and outcome: "MAC state outcome", in the order of
// the MACs (the rows come in the main window's order), joined by ",".
std::string view_rows(const window_layout& l) {
    std::vector<std::string> rows;
    for (const list_row& r : l.rows)
        if (r.cells.size() >= 6) rows.push_back(r.cells[1] + " " + r.cells[3] + " " + r.cells[5]);
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
}

std::uint64_t fnv1a64(const std::vector<char>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}

}  // namespace

// "Reboot 2 devices..." asks first, then reboots both; the view lists both
// done and seen again, and the main window's line says how it went.
TEST_F(wine_campaign, RebootTwoDevicesFromCtrlClickedRows) {
    const window_layout main = SelectBoth();
    ASSERT_EQ(main.rows.size(), 2u);
    EXPECT_EQ(main.item(REBOOT).text, "Reboot 2 devices...");
    EXPECT_EQ(main.item(UPLOAD).text, "Upload firmware to 2 devices...");
    click(main.at(REBOOT));
    const window_layout ask = window_until("Reboot", [](const window_layout& w) { return !w.controls.empty(); });
    bool asked = false;
    for (const control& c : ask.controls) asked = asked || c.text == "Reboot 2 devices?";
    EXPECT_TRUE(asked) << "no question";
    keys("y");
    for (lab::process* dev : {near_dev, far_dev})
        EXPECT_NE(dev->wait_for("\"action\":\"reboot\"", 10000), "");
    const window_layout view = EndedView("Reboot");
    Shot("PELODRIX_CAMPAIGN_SHOT");
    EXPECT_EQ(view_rows(view), std::string(NEAR_MAC) + " verified ok," + FAR_MAC + " verified ok");
    for (const list_row& r : view.rows) EXPECT_EQ(r.cells.at(6), "yes") << r.cells.at(1);
    EXPECT_EQ(view.item(CAMPAIGN_SUMMARY).text, "2 devices: 2 ok, 0 not ok, 0 ok but not seen again");
    EXPECT_NE(view.item(CAMPAIGN_CANCEL).flags.find('d'), std::string::npos) << "Cancel enabled after the end";
    click(view.at(CLOSE));
    EXPECT_TRUE(status_becomes("Reboot: 2 devices: 2 ok, 0 not ok, 0 ok but not seen again", 10));
}

// "Upload firmware to 2 devices..." with the file typed into its setup:
// each device's server takes the whole file.
TEST_F(wine_campaign, UploadToTwoDevicesReachesBothServers) {
    std::vector<char> bytes(64 * 1024 + 33);
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<char>(rng());
    const fs::path file = dir / "fw.bin";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    const window_layout main = SelectBoth();
    ASSERT_EQ(main.rows.size(), 2u);
    click(main.at(UPLOAD));
    window_until("Upload firmware to 2 devices", [](const window_layout& w) { return !w.controls.empty(); });
    type(windows_name(file.string()));
    keys("Return");
    char hash[40];
    std::snprintf(hash, sizeof hash, "fnv1a64:%016llx", static_cast<unsigned long long>(fnv1a64(bytes)));
    for (lab::process* dev : {near_dev, far_dev}) {
        const std::string line = dev->wait_for("\"event\":\"tftp\"", 30000);
        EXPECT_NE(line.find("\"outcome\":\"done\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"bytes\":" + std::to_string(bytes.size())), std::string::npos) << line;
        EXPECT_NE(line.find(hash), std::string::npos) << line;
    }
    const window_layout view = EndedView("Upload firmware");
    Shot("PELODRIX_CAMPAIGN_UPLOAD_SHOT");
    EXPECT_EQ(view_rows(view), std::string(NEAR_MAC) + " verified ok," + FAR_MAC + " verified ok");
    for (const list_row& r : view.rows) EXPECT_EQ(r.cells.at(4), "64.03 KiB (100%)") << r.cells.at(1);
    click(view.at(CLOSE));
    EXPECT_TRUE(status_becomes("Upload firmware: 2 devices: 2 ok, 0 not ok, 0 ok but not seen again", 10));
}

// Devices that take 20 kB a second: Cancel in the view ends both uploads,
// and "Export report..." writes the command line's report of them.
struct wine_slow_campaign : wine_campaign {
    wine_slow_campaign() { sim_options = {"--tftp", "--tftp-rate", "20000"}; }
};

TEST_F(wine_slow_campaign, CancelEndsBothUploadsAndTheReportIsExported) {
    const std::vector<char> bytes(300 * 1024, 'x');
    const fs::path file = dir / "slow.bin", report = dir / "report.json";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const window_layout main = SelectBoth();
    ASSERT_EQ(main.rows.size(), 2u);
    click(main.at(UPLOAD));
    window_until("Upload firmware to 2 devices", [](const window_layout& w) { return !w.controls.empty(); });
    type(windows_name(file.string()));
    keys("Return");
    const window_layout running = window_until("Upload firmware", [](const window_layout& w) {
        return w.rows.size() == 2 && w.rows[0].cells.size() > 4 && !w.rows[0].cells[4].empty() &&
               !w.rows[1].cells[4].empty();
    });
    EXPECT_NE(running.item(CLOSE).flags.find('d'), std::string::npos) << "Close enabled while it runs";
    click(running.at(CAMPAIGN_CANCEL));
    const window_layout view = EndedView("Upload firmware");
    EXPECT_EQ(view_rows(view), std::string(NEAR_MAC) + " done cancelled," + FAR_MAC + " done cancelled");
    EXPECT_EQ(view.item(CAMPAIGN_SUMMARY).text,
              "2 devices: 0 ok, 2 not ok (2 cancelled), 0 ok but not seen again (cancelled)");
    for (lab::process* dev : {near_dev, far_dev})
        EXPECT_NE(dev->wait_for("\"event\":\"tftp\"", 10000).find("\"outcome\":\"aborted\""), std::string::npos);

    click(view.at(1050));  // Export report...
    window_until("Export report", [](const window_layout& w) { return !w.controls.empty(); });
    keys("ctrl+a");
    type(windows_name(report.string()));
    keys("Return");
    const window_layout exported = window_until("Upload firmware", [](const window_layout& w) {
        return w.item(1048).text.rfind("Report written to ", 0) == 0;
    });
    EXPECT_EQ(exported.item(1048).text, "Report written to " + windows_name(report.string()));
    std::ifstream in(report);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* mac : {NEAR_MAC, FAR_MAC}) EXPECT_NE(json.find(mac), std::string::npos) << json;
    EXPECT_NE(json.find("\"outcome\": \"cancelled\""), std::string::npos) << json;
    click(exported.at(CLOSE));
}

}  // namespace wine_window_campaign_test
