// pelodrix.exe's device table and frame under Wine (wine_desktop.h), as a
// person uses them: the keys, the filter box, the heading clicks, the row
// menu with the clipboard and a pasted address, several rows at once, and
// the size and column widths remembered in the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "wine_desktop.h"

namespace wine_window_list_test {

using namespace wine_desktop;

namespace {

constexpr int LIST = 1000, QUIT = 1001, SCAN = 1002, SET_IP = 1004, STATUS = 1006, PROGRESS = 1041, FILTER = 1042;
constexpr const char* NEAR_MAC = "02:00:00:00:05:10";
constexpr const char* FAR_MAC = "02:00:00:00:05:20";

bool has_focus(const window_layout& l, int id) { return l.item(id).flags.find('f') != std::string::npos; }

// The rows as "name" each, "*" after a selected one, joined by ",".
std::string rows_of(const window_layout& l) {
    std::string out;
    for (const list_row& r : l.rows)
        out += (out.empty() ? "" : ",") + (r.cells.empty() ? std::string() : r.cells[0]) + (r.selected ? "*" : "");
    return out;
}

std::string widths_of(const window_layout& l) {
    std::string out;
    for (const list_column& c : l.columns) out += (out.empty() ? "" : ",") + std::to_string(c.width);
    return out;
}

struct wine_list : wine_window {
    // The centre of a column's heading.
    std::pair<int, int> heading(const window_layout& l, int column) {
        const control& list = l.item(LIST);
        int left = 0;
        for (int i = 0; i < column; ++i) left += l.columns.at(static_cast<std::size_t>(i)).width;
        return {l.ox + list.x + 2 + left + l.columns.at(static_cast<std::size_t>(column)).width / 2, l.oy + list.y + 9};
    }
    std::string filter_text() { return probe("Quorvatin locator", 102).item(FILTER).text; }
};

}  // namespace

// The focus starts on Scan; Escape and an Enter off the buttons leave the
// window and its list; Escape empties the filter box; Ctrl+F goes there;
// Enter on Scan scans; Alt+F4 ends it.
TEST_F(wine_list, KeysOpenOnScanAndNeitherEscapeNorEnterEndsTheWindow) {
    const window_layout main = main_until([](const window_layout& l) { return has_focus(l, SCAN); });
    EXPECT_TRUE(has_focus(main, SCAN)) << main.item(SCAN).flags;
    keys("Escape");
    click(main.at(LIST, 0.5, 0.8));  // the list, where no row is
    keys("Return");
    click(main.at(FILTER));
    type("pump");
    keys("Escape");
    type("far");
    // Typed after the Escape and the Enter: the window took them and is there.
    const window_layout l = main_until([](const window_layout& w) { return w.item(FILTER).text == "far"; });
    EXPECT_EQ(l.item(FILTER).text, "far");
    EXPECT_TRUE(app->running());
    EXPECT_EQ(l.item(STATUS).text, "") << "a scan was started";

    click(main.at(LIST, 0.5, 0.8));
    keys("ctrl+f");
    EXPECT_TRUE(has_focus(main_until([](const window_layout& w) { return has_focus(w, FILTER); }), FILTER));
    keys("Tab");  // the list
    keys("Tab");  // Scan
    EXPECT_TRUE(has_focus(main_until([](const window_layout& w) { return has_focus(w, SCAN); }), SCAN));
    keys("Return");
    EXPECT_TRUE(status_becomes("Scanning ..."));
    // The window's own close ends it, a scan running or not.
    keys("alt+F4");
    for (int i = 0; i < 100 && app->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(app->running());
}

// A heading click sorts by that column, a second one reverses, and the
// order and its arrow hold over the next scan.
TEST_F(wine_list, HeadingClicksSortBothWaysAndTheOrderHoldsOverAScan) {
    window_layout l = Scan();
    ASSERT_EQ(l.columns.size(), 5u);
    click(heading(l, 0));
    l = main_until([](const window_layout& w) { return !w.columns.empty() && w.columns[0].sort == "up"; });
    EXPECT_EQ(rows_of(l), "Far pump,Near gate");
    for (std::size_t c = 1; c < l.columns.size(); ++c) EXPECT_EQ(l.columns[c].sort, "-") << c;
    click(heading(l, 0));
    l = main_until([](const window_layout& w) { return !w.columns.empty() && w.columns[0].sort == "down"; });
    EXPECT_EQ(rows_of(l), "Near gate,Far pump");

    l = Scan();
    EXPECT_EQ(l.columns.at(0).sort, "down");
    EXPECT_EQ(rows_of(l), "Near gate,Far pump");
    // Another column: ascending first, the arrow moves there.
    click(heading(l, 4));
    l = main_until([](const window_layout& w) { return !w.columns.empty() && w.columns[4].sort == "up"; });
    EXPECT_EQ(l.columns[0].sort, "-");
    EXPECT_EQ(rows_of(l), "Near gate,Far pump");  // 10.95.1.10, 10.95.2.10
    click(heading(l, 4));
    l = main_until([](const window_layout& w) { return !w.columns.empty() && w.columns[4].sort == "down"; });
    EXPECT_EQ(rows_of(l), "Far pump,Near gate");
}

// The order is remembered under HKCU\Software\Pelodrix with its direction
// and holds at the next start; Down in the filter box goes to the list and
// selects its first row.
TEST_F(wine_list, SortIsRememberedAtTheNextStartAndDownLeavesTheFilterForTheFirstRow) {
    window_layout l = Scan();
    click(heading(l, 0));
    main_until([](const window_layout& w) { return !w.columns.empty() && w.columns[0].sort == "up"; });
    click(heading(l, 0));
    l = main_until([](const window_layout& w) { return !w.columns.empty() && w.columns[0].sort == "down"; });
    click(l.at(QUIT));
    for (int i = 0; i < 100 && app->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(app->running());
    const std::string remembered = wine_reg({"query", "HKCU\\Software\\Pelodrix"});
    EXPECT_NE(remembered.find("SortColumn    REG_DWORD    0x0"), std::string::npos) << remembered;
    EXPECT_NE(remembered.find("SortOrder    REG_DWORD    0x1"), std::string::npos) << remembered;

    StartWindow();
    EXPECT_EQ(probe("Quorvatin locator", 102).columns.at(0).sort, "down");
    l = Scan();
    EXPECT_EQ(rows_of(l), "Near gate,Far pump");
    click(l.at(FILTER));
    keys("Down");
    l = main_until([](const window_layout& w) { return has_focus(w, LIST) && rows_of(w) == "Near gate*,Far pump"; });
    EXPECT_TRUE(has_focus(l, LIST));
    EXPECT_EQ(rows_of(l), "Near gate*,Far pump");
}

// The filter box lists the rows that match by name or MAC however typed;
// the selected device is not listed while hidden and is selected again
// when listed again.
TEST_F(wine_list, FilterListsTheMatchingRowsAndKeepsTheSelection) {
    const window_layout main = Scan();
    click(heading(main, 0));
    ClickRow(main, FAR_MAC);
    if (HasFatalFailure()) return;
    EXPECT_EQ(rows_of(main_until([](const window_layout& w) { return rows_of(w) == "Far pump*,Near gate"; })),
              "Far pump*,Near gate");
    click(main.at(FILTER));
    type("GATE");
    EXPECT_EQ(rows_of(main_until([](const window_layout& w) { return w.rows.size() == 1; })), "Near gate");
    keys("Escape");
    EXPECT_EQ(rows_of(main_until([](const window_layout& w) { return w.rows.size() == 2; })), "Far pump*,Near gate");
    type("02-00-00-00-05-2");
    const window_layout l = main_until([](const window_layout& w) { return w.rows.size() == 1; });
    EXPECT_EQ(rows_of(l), "Far pump*");
    // The picture of the window filtered and sorted, when asked for.
    if (const char* shot = std::getenv("PELODRIX_WINDOW_SHOT")) x({"import", "-window", "root", shot});
    // A device chosen while the filter hides the selected one replaces it.
    keys("ctrl+a");
    type("gate");
    ClickRow(main_until([](const window_layout& w) { return rows_of(w) == "Near gate"; }), NEAR_MAC);
    if (HasFatalFailure()) return;
    click(main.at(FILTER));
    keys("Escape");
    EXPECT_EQ(rows_of(main_until([](const window_layout& w) { return w.rows.size() == 2; })), "Far pump,Near gate*");
}

// The row menu copies the MAC and the address with the Qt window's texts;
// the address pasted into one field of an address entry fills all four;
// several rows can be selected, and an operation takes the first.
TEST_F(wine_list, RowMenuCopiesMacAndAddressAndAPastedAddressFillsTheEntry) {
    const window_layout main = Scan();
    ClickRow(main, FAR_MAC, 3);
    if (HasFatalFailure()) return;
    const std::string menu = read_screen(main.ox, main.oy, main.cw + 300, main.ch + 200, true);
    EXPECT_TRUE(reads(ocr_text(menu), "Copy MAC address")) << ocr_text(menu);
    EXPECT_TRUE(reads(ocr_text(menu), "Copy IP address")) << ocr_text(menu);
    keys("m");
    click(main.at(FILTER));
    keys("ctrl+v");
    EXPECT_EQ(main_until([](const window_layout& w) { return w.rows.size() == 1; }).item(FILTER).text, FAR_MAC);
    keys("Escape");
    main_until([](const window_layout& w) { return w.rows.size() == 2; });
    ClickRow(main, FAR_MAC, 3);
    keys("i");
    ClickRow(main, NEAR_MAC, 1, "ctrl");
    const window_layout both = main_until([](const window_layout& w) {
        return w.rows.size() == 2 && w.rows[0].selected && w.rows[1].selected;
    });
    ASSERT_EQ(both.rows.size(), 2u);
    ASSERT_TRUE(both.rows[0].selected && both.rows[1].selected) << rows_of(both);
    click(main.at(SET_IP));
    const window_layout setip = probe("Set IP addresses", 130);
    EXPECT_EQ(setip.item(1028).text, both.rows[0].cells.at(3)) << "not the first selected row's device";
    // The gateway's first field, and the address copied.
    click(setip.at(1015, 0.1));
    keys("ctrl+v");
    std::string gateway;
    for (int i = 0; i < 50 && gateway != "10.95.2.10"; ++i) gateway = probe("Set IP addresses", 130).item(1015).text;
    EXPECT_EQ(gateway, "10.95.2.10");
    keys("Escape");
}

// The list takes the room of a larger window while the buttons, status
// line and bar keep their edges; the size and the column widths are
// remembered under HKCU\Software\Pelodrix and taken at the next start.
TEST_F(wine_list, ResizedWindowKeepsItsEdgesAndIsRememberedAtTheNextStart) {
    const window_layout before = probe("Quorvatin locator", 102);
    x({"xdotool", "search", "--name", "^Quorvatin locator$", "windowsize", "%1", std::to_string(before.cw + 200),
       std::to_string(before.ch + 150)});
    const window_layout after = main_until([&](const window_layout& w) { return w.cw > before.cw && w.ch > before.ch; });
    const int dx = after.cw - before.cw, dy = after.ch - before.ch;
    ASSERT_GT(dx, 0);
    ASSERT_GT(dy, 0);
    struct edge {
        int id, move_x, move_y, grow_x, grow_y;
    };
    for (const edge& e : {edge{LIST, 0, 0, 1, 1}, edge{FILTER, 0, 0, 1, 0}, edge{SCAN, 1, 0, 0, 0},
                          edge{QUIT, 1, 1, 0, 0}, edge{STATUS, 0, 1, 1, 0}, edge{PROGRESS, 0, 1, 1, 0}}) {
        const control &was = before.item(e.id), &is = after.item(e.id);
        SCOPED_TRACE(e.id);
        EXPECT_EQ(is.x, was.x + e.move_x * dx);
        EXPECT_EQ(is.y, was.y + e.move_y * dy);
        EXPECT_EQ(is.w, was.w + e.grow_x * dx);
        EXPECT_EQ(is.h, was.h + e.grow_y * dy);
    }
    // The first column's right edge dragged 40 pixels further.
    const int edge_x = heading(after, 1).first - after.columns.at(1).width / 2 - 2;
    const int edge_y = heading(after, 0).second;
    x({"xdotool", "mousemove", std::to_string(edge_x), std::to_string(edge_y), "mousedown", "1", "mousemove",
       std::to_string(edge_x + 40), std::to_string(edge_y), "mouseup", "1"});
    const int first = after.columns.at(0).width;
    const window_layout dragged = main_until([&](const window_layout& w) { return w.columns.at(0).width > first + 20; });
    EXPECT_GT(dragged.columns.at(0).width, first + 20);

    click(after.at(QUIT));
    for (int i = 0; i < 100 && app->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(app->running());
    const std::string remembered = wine_reg({"query", "HKCU\\Software\\Pelodrix"});
    EXPECT_NE(remembered.find("WindowWidth"), std::string::npos) << remembered;
    EXPECT_NE(remembered.find("ColumnWidths"), std::string::npos) << remembered;
    EXPECT_NE(remembered.find(widths_of(dragged)), std::string::npos) << remembered;

    StartWindow();
    const window_layout again = probe("Quorvatin locator", 102);
    EXPECT_EQ(again.cw, after.cw);
    EXPECT_EQ(again.ch, after.ch);
    EXPECT_EQ(widths_of(again), widths_of(dragged));
}

}  // namespace wine_window_list_test
