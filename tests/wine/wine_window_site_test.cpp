// pelodrix.exe's "Diagnose..." and the site marks under Wine
// (wine_desktop.h), as a person meets them: the system menu's entry opens
// the doctor's report, whose Copy button puts it on the clipboard; a second
// scan marks the device new since the first in its colour and lists the one
// not heard greyed after the others, where a click does not select it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "wine_desktop.h"

namespace wine_window_site_test {

using namespace wine_desktop;

namespace {

constexpr int LIST = 1000, SCAN = 1002, FILTER = 1042, DOCTOR_REPORT = 1044, DOCTOR_COPY = 1045, DOCTOR_CLOSE = 8;
constexpr const char* GREEN_NEW = "#2E8B3E";  // the colour of "new"
constexpr const char* GREY_NOT_HEARD = "#909090";

struct wine_site : wine_window {
    window_layout Scan(std::size_t rows) {
        const window_layout main = probe("Quorvatin locator", 102);
        click(main.at(SCAN));
        EXPECT_TRUE(status_becomes("Scan finished."));
        return main_until([rows](const window_layout& l) { return l.rows.size() == rows; });
    }
    // Whether the list's line that reads `text` has a pixel of `colour`
    // (the name column is narrow: a name may be cut short on the screen).
    bool LineHasColour(const window_layout& l, const std::string& text, const std::string& colour) {
        const control& list = l.item(LIST);
        const std::string tsv = read_control(l, LIST, true);
        const auto at = line_reading(tsv, text, l.ox + list.x - 3, l.oy + list.y - 3);
        EXPECT_GE(at.first, 0) << text << " not read in\n" << ocr_text(tsv);
        if (at.first < 0) return false;
        const fs::path shot = dir / "line.png";
        x({"import", "-window", "root", "-crop",
           std::to_string(list.w) + "x12+" + std::to_string(l.ox + list.x) + "+" + std::to_string(at.second - 6),
           shot.string()});
        const std::string colours = lab::run_here({"convert", shot.string(), "-format", "%c", "histogram:info:-"}).out;
        return colours.find(colour) != std::string::npos;
    }
};

}  // namespace

// Alt+Space opens the system menu with Diagnose beside About; its dialog
// runs the doctor, whose two-second probe hears the near device, Close
// follows the run's end, and Copy puts the report on the clipboard.
TEST_F(wine_site, DiagnoseFromTheSystemMenuShowsTheReportAndCopiesIt) {
    const window_layout main = probe("Quorvatin locator", 102);
    click(main.at(FILTER));
    keys("alt+space");
    const std::string menu = read_screen(main.ox - 20, main.oy - 40, main.cw + 300, main.ch + 200, true);
    EXPECT_TRUE(reads(ocr_text(menu), "Diagnose...")) << ocr_text(menu);
    keys("d");
    window_layout doctor = probe("Diagnose", 102);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (doctor.item(DOCTOR_CLOSE).text != "Close" && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        doctor = probe("Diagnose", 102);
    }
    EXPECT_EQ(doctor.item(DOCTOR_CLOSE).text, "Close");
    // The probe prints a control's text as it is: the report's lines follow
    // its first one.
    std::string first_line = doctor.item(DOCTOR_REPORT).text;
    if (!first_line.empty() && first_line.back() == '\r') first_line.pop_back();
    ASSERT_FALSE(first_line.empty());
    const std::string report = x({wine(), probe_exe(), "Diagnose", windows_name(window_exe()), "102"}).out;
    EXPECT_NE(report.find("Interfaces:"), std::string::npos) << report;
    EXPECT_NE(report.find("UDP port 17784"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("02:00:00:00:05:10")), std::string::npos) << report;
    click(doctor.at(DOCTOR_COPY));
    click(doctor.at(DOCTOR_CLOSE));
    // The dialog has gone: the filter box takes the copied report's first line.
    const window_layout back = main_until([](const window_layout& l) { return l.item(FILTER).flags.find('f') != std::string::npos; });
    click(back.at(FILTER));
    keys("ctrl+v");
    EXPECT_EQ(probe("Quorvatin locator", 102).item(FILTER).text, first_line);
}

// The first scan of the site marks nothing; after a device has come and
// another gone, the new one is marked "new" in green and the one not heard
// is listed last, greyed, and a click leaves it unselected.
TEST_F(wine_site, SecondScanMarksTheNewDeviceAndGreysTheOneNotHeard) {
    window_layout l = Scan(2);
    for (const list_row& r : l.rows) EXPECT_EQ(r.cells.at(0).find('['), std::string::npos) << r.cells.at(0);
    EXPECT_FALSE(LineHasColour(l, "Near gate", GREEN_NEW));

    far_dev->stop();
    net->spawn_sim(net->add_host(0, {"10.95.1.11/24"}),
                   {"--mac", "02:00:00:00:05:30", "--name", "New valve", "--type", "QV-200"});
    l = Scan(3);
    ASSERT_EQ(l.rows.size(), 3U);
    std::vector<std::string> names;
    for (const list_row& r : l.rows) names.push_back(r.cells.at(0));
    EXPECT_TRUE(names[0] == "[new] New valve" || names[1] == "[new] New valve") << names[0] << " / " << names[1];
    EXPECT_EQ(names[2].rfind("[not heard] Far pump (last seen ", 0), 0U) << names[2];
    EXPECT_TRUE(LineHasColour(l, "New valve", GREEN_NEW));
    EXPECT_TRUE(LineHasColour(l, "not heard", GREY_NOT_HEARD));
    EXPECT_FALSE(LineHasColour(l, "Near gate", GREY_NOT_HEARD));

    const control& list = l.item(LIST);
    const std::string tsv = read_control(l, LIST, true);
    const auto far = line_reading(tsv, "not heard", l.ox + list.x - 3, l.oy + list.y - 3);
    ASSERT_GE(far.first, 0) << ocr_text(tsv);
    click(far);
    l = probe("Quorvatin locator", 102);
    EXPECT_FALSE(l.rows.at(2).selected);
}

}  // namespace wine_window_site_test
