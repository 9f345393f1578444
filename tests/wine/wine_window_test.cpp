// pelodrix.exe, the Win32 window, under Wine (wine_desktop.h): each window
// against its template, and a scan with a reboot and a set-IP of the
// selected device. What the devices received is read from the simulators'
// logs.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <string>

#include "net/status_text.h"
#include "wine_desktop.h"

namespace wine_window_test {

using namespace wine_desktop;

namespace {

// The main window with what it makes at run time taken off: the filter box,
// which stands above the list in its left and width, 13 units high, and
// takes the list's top 17 units.
window_layout without_filter_box(window_layout l) {
    auto find = [&l](int id) {
        return std::find_if(l.controls.begin(), l.controls.end(), [id](const control& c) { return c.id == id; });
    };
    const auto box = find(1042);
    EXPECT_NE(box, l.controls.end()) << "no filter box";
    if (box == l.controls.end() || box + 1 == l.controls.end()) return l;
    // In the tab order just before the list.
    EXPECT_EQ((box + 1)->id, 1000);
    const control filter = *box;
    l.controls.erase(box);
    control& list = *find(1000);
    EXPECT_TRUE(strcasecmp(filter.cls.c_str(), "Edit") == 0) << filter.cls;
    EXPECT_EQ(filter.x, list.x);
    EXPECT_EQ(filter.w, list.w);
    EXPECT_EQ(filter.h, to_pixels(13, l.by, 8));
    EXPECT_EQ(list.y, filter.y + to_pixels(17, l.by, 8));
    // Back where the template puts the list, to compare the rest.
    list.h += list.y - filter.y;
    list.y = filter.y;
    return l;
}

// `l` with the button `id` made at run time taken off, once it has been
// seen where it belongs: after `after` in the tab order (-1: last), in
// `beside`'s row, with its text.
window_layout without_button(window_layout l, int id, int after, int beside, const std::string& text) {
    const auto at = std::find_if(l.controls.begin(), l.controls.end(), [id](const control& c) { return c.id == id; });
    EXPECT_NE(at, l.controls.end()) << "no button " << id;
    if (at == l.controls.end()) return l;
    const control made = *at;
    if (after < 0) EXPECT_EQ(at + 1, l.controls.end()) << id << " not last";
    else EXPECT_TRUE(at != l.controls.begin() && (at - 1)->id == after) << id << " not after " << after;
    l.controls.erase(at);
    const control& by = l.item(beside);
    EXPECT_EQ(made.text, text);
    EXPECT_EQ(made.y, by.y);
    EXPECT_EQ(made.h, by.h);
    return l;
}

}  // namespace

// Each dialog as the user opens it, against its template in the resource
// file; the ids are res/resource.h's.
TEST_F(wine_window, EveryWindowMatchesItsTemplate) {
    struct row {
        const char* name;
        int button;          // clicked on the main window to open it; 0: key presses
        const char* keys;    // pressed to open it
        const char* caption;
        const char* templ;
        int id;
    };
    const row rows[] = {
        {"main window", 0, nullptr, "Quorvatin locator", "IDD_PELODRIX_DIALOG", 102},
        {"Reboot", 1003, nullptr, "Reboot remote device", "IDD_DLG_REBOOT", 129},
        {"Set IP addresses", 1004, nullptr, "Set IP addresses", "IDD_DLG_SET_IP_ADDRESSES", 130},
        {"Upload firmware", 1005, nullptr, "Upload firmware using TFTP", "IDD_DLG_UPLOAD_FIRMWARE", 131},
        // The system menu's last entry.
        {"About", 0, "alt+space", "About Pelodrix", "IDD_ABOUTBOX", 100},
    };
    const window_layout main = probe("Quorvatin locator", 102);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.button != 0) click(main.at(r.button));
        if (r.keys != nullptr) {
            keys(r.keys);
            keys("Up");
            keys("Return");
        }
        const window_layout l = probe(r.caption, r.id);
        if (r.id == 102) {
            // Cancel upload, hidden in Upload firmware's place until an upload runs.
            const window_layout shown = without_button(without_filter_box(l), 1070, 1005, 1005, "Cancel upload");
            EXPECT_EQ(l.item(1070).x, l.item(1005).x);
            EXPECT_EQ(l.item(1070).w, l.item(1005).w);
            expect_matches_template(shown, r.templ);
            continue;
        }
        if (r.id == 130) {
            // The hints' room under the new settings, 36 units, with the
            // buttons below it; no device is named, none being selected.
            window_layout shown = l;
            std::erase_if(shown.controls, [](const control& c) { return c.id == 1072; });
            const int room = to_pixels(36, l.by, 8);
            for (control& c : shown.controls)
                if (c.id == 1016 || c.id == 2) c.y -= room;
            shown.ch -= room;
            EXPECT_EQ(l.item(1072).y, to_pixels(172, l.by, 8));
            expect_matches_template(shown, r.templ);
        } else if (r.id == 131) {
            // Advanced... at the left of Upload's row, last in the tab order.
            expect_matches_template(without_button(l, 1060, -1, 1025, "Advanced..."), r.templ);
            EXPECT_LT(l.item(1060).x + l.item(1060).w, l.item(1025).x);
        } else {
            expect_matches_template(l, r.templ);
        }
        if (r.id == 100) {
            EXPECT_EQ(l.item(1030).text, "Quorvatin locator - Pelodrix, Version 3.1");
        }
        if (r.id != 102) keys("Escape");
    }
    // Nothing was sent: no dialog ended with its own button.
    for (const std::string& line : far_dev->lines_so_far())
        EXPECT_EQ(line.find("\"kind\":\"reboot\""), std::string::npos) << line;
}

// Scan, pick the far device, reboot it and give it a new address, with
// clicks and keys, reading the window as a person does.
TEST_F(wine_window, ScanThenRebootAndSetIpOfTheSelectedDevice) {
    const window_layout main = probe("Quorvatin locator", 102);
    click(main.at(1002));
    ASSERT_TRUE(status_becomes("Scan finished."));
    const std::string finished = read_control(main, 1006);
    EXPECT_TRUE(reads(finished, "Scan finished.")) << finished;
    const std::string list = read_control(main, 1000, true);
    for (const char* mac : {"02:00:00:00:05:10", "02:00:00:00:05:20"}) EXPECT_TRUE(reads(ocr_text(list), mac)) << ocr_text(list);

    // A device's row, clicked where its MAC is read. The near device is
    // rebooted (it then stays quiet for a while), the far one moved.
    const control& table = main.item(1000);
    auto select = [&](const char* mac) {
        const auto row = line_reading(list, mac, main.ox + table.x - 3, main.oy + table.y - 3);
        ASSERT_GE(row.first, 0) << mac << " not read in\n" << ocr_text(list);
        click(row);
    };
    select("02:00:00:00:05:10");
    if (HasFatalFailure()) return;

    click(main.at(1003));
    const window_layout reboot = probe("Reboot remote device", 129);
    EXPECT_EQ(reboot.item(1029).text, "02:00:00:00:05:10");
    EXPECT_NE(reboot.item(1037).flags.find('d'), std::string::npos) << "across-router box enabled";
    keys("Return");  // Send, the default button
    const std::string got = near_dev->wait_for("\"kind\":\"reboot\"", 5000);
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.find("\"action\":\"reboot\""), std::string::npos) << got;
    ASSERT_TRUE(status_becomes("Reboot packet sent to: 02:00:00:00:05:10"));
    const std::string sent = read_control(main, 1006);
    EXPECT_TRUE(reads(sent, "Reboot packet sent to: 02:00:00:00:05:10")) << sent;

    select("02:00:00:00:05:20");
    if (HasFatalFailure()) return;
    click(main.at(1004));
    const window_layout setip = probe("Set IP addresses", 130);
    EXPECT_EQ(setip.item(1028).text, "02:00:00:00:05:20");
    // The new address's last field, offered as the device's own: 77 instead.
    click(setip.at(1013, 0.87), 2);
    type("77");
    keys("Return");  // Set
    const std::string moved = far_dev->wait_for("\"event\":\"address\"", 5000);
    ASSERT_FALSE(moved.empty());
    EXPECT_NE(moved.find("10.95.2.77"), std::string::npos) << moved;
    // Shown until the rescan two seconds later: read from the screen as it comes.
    std::string shown;
    for (int i = 0; i < 8 && !reads(shown, STATUS_SETIP_OK); ++i) shown = read_control(main, 1006);
    EXPECT_TRUE(reads(shown, STATUS_SETIP_OK)) << shown;
    ASSERT_TRUE(status_becomes("Scan finished."));
    const std::string after = ocr_text(read_control(main, 1000, true));
    EXPECT_TRUE(reads(after, "10.95.2.77")) << after;
}

// Set IP addresses names the selected device, says what looks wrong with
// the new settings as they are typed, and refuses a mask that is none with
// the Linux window's words, sending nothing.
TEST_F(wine_window, SetIpShowsTheDeviceAndHintsAndRefusesAMaskWithHoles) {
    const window_layout main = Scan();
    ClickRow(main, "02:00:00:00:05:20");
    if (HasFatalFailure()) return;
    click(main.at(1004));
    const window_layout setip = window_until("Set IP addresses", [](const window_layout& w) { return w.controls.size() > 5; });
    EXPECT_EQ(setip.item(1071).text, "Far pump (QV-310)");
    EXPECT_EQ(setip.item(1072).text, "");
    // The near device's address, field by field.
    for (const auto& [fx, part] : {std::pair{0.62, "1"}, std::pair{0.87, "10"}}) {
        click(setip.at(1013, fx));
        keys("End");
        keys("shift+Home");
        type(part);
    }
    const std::string taken = "10.95.1.10 is already the address of \"Near gate\" (02:00:00:00:05:10).";
    const window_layout hinted = window_until("Set IP addresses", [&](const window_layout& w) {
        return w.item(1072).text.find(taken) != std::string::npos;
    });
    EXPECT_NE(hinted.item(1072).text.find(taken), std::string::npos) << hinted.item(1072).text;
    click(setip.at(1014, 0.62));
    keys("End");
    keys("shift+Home");
    type("100");
    click(setip.at(1016));
    const window_layout error = window_until("Error", [](const window_layout& w) { return !w.controls.empty(); });
    bool said = false;
    for (const control& c : error.controls)
        said = said || c.text == "255.255.100.0 is not a subnet mask: its one bits must come first.";
    EXPECT_TRUE(said) << "no refusal";
    keys("Return");
    keys("Escape");
    for (const std::string& line : far_dev->lines_so_far())
        EXPECT_EQ(line.find("\"kind\":\"setip\""), std::string::npos) << line;
}

}  // namespace wine_window_test
