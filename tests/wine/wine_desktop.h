// The desktop of the Win32 window's tests under Wine: pelodrix.exe on an X
// server of its own with openbox, inside the lab's computer namespace. A
// person's actions are real X events (xdotool clicks and key presses at
// screen positions); what the window shows is read from screenshots with
// tesseract, and what its controls hold and where they are from
// window_probe.exe, compared with the templates of res/pelodrix.rc.
#pragma once

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "lab.h"
#include "net/status_text.h"

namespace wine_desktop {

namespace fs = std::filesystem;

inline std::string source_path(const std::string& rel) { return std::string(build_paths::source_dir) + "/" + rel; }

inline std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

inline std::string window_exe() { return env_or("PELODRIX_WINDOW_EXE", source_path("build-windows/src/win/pelodrix.exe")); }
inline std::string probe_exe() {
    return env_or("PELODRIX_PROBE_EXE", source_path("build-windows/tests/windows/window_probe.exe"));
}
inline std::string wine() { return env_or("PELODRIX_WINE", "/usr/lib/wine/wine64"); }
inline std::string wineserver() { return env_or("PELODRIX_WINESERVER", "/usr/lib/wine/wineserver64"); }
inline std::string wine_prefix() { return env_or("WINEPREFIX", source_path("build-windows/wine-prefix")); }

// The name Wine gives a Linux file: the root is drive Z:.
inline std::string windows_name(const std::string& path) {
    std::string w = "Z:" + path;
    std::replace(w.begin(), w.end(), '/', '\\');
    return w;
}

// ---- the templates of the resource file ----

struct control {
    int id = 0;
    std::string cls;
    int x = 0, y = 0, w = 0, h = 0;
    std::string text;
    std::string flags;  // window_probe's: t tab stop, d disabled, c checked
};

struct dialog_template {
    int w = 0, h = 0;  // dialog units
    std::vector<control> controls;
};

inline std::map<std::string, int> resource_ids() {
    std::map<std::string, int> ids{{"IDOK", 1}, {"IDCANCEL", 2}, {"IDC_STATIC", -1}};
    std::ifstream in(source_path("res/resource.h"));
    const std::regex define(R"(#define\s+(\w+)\s+(0x[0-9A-Fa-f]+|\d+)\s*$)");
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, define)) ids[m[1]] = static_cast<int>(std::stol(m[2], nullptr, 0));
    return ids;
}

// The comma-separated arguments of a statement, quotes kept off.
inline std::vector<std::string> arguments(const std::string& s) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char c : s) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) out.emplace_back();
        else out.back() += c;
    }
    for (auto& a : out) {
        a.erase(0, a.find_first_not_of(" \t"));
        a.erase(a.find_last_not_of(" \t") + 1);
    }
    return out;
}

inline control control_of(const std::string& keyword, const std::vector<std::string>& a,
                   const std::map<std::string, int>& ids) {
    auto id = [&ids](const std::string& name) { return ids.count(name) != 0 ? ids.at(name) : std::stoi(name); };
    auto n = [&a](std::size_t i) { return std::stoi(a.at(i)); };
    if (keyword == "CONTROL") return {id(a.at(1)), a.at(2), n(4), n(5), n(6), n(7), a.at(0), ""};
    if (keyword == "EDITTEXT") return {id(a.at(0)), "Edit", n(1), n(2), n(3), n(4), "", ""};
    const std::string cls = keyword == "LTEXT" || keyword == "ICON" ? "Static" : "Button";
    return {id(a.at(1)), cls, n(2), n(3), n(4), n(5), keyword == "ICON" ? "" : a.at(0), keyword};
}

inline dialog_template rc_template(const std::string& name) {
    const auto ids = resource_ids();
    std::ifstream in(source_path("res/pelodrix.rc"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    dialog_template t;
    std::size_t i = 0;
    while (i < lines.size() && lines[i].rfind(name + " DIALOGEX", 0) != 0) ++i;
    if (i == lines.size()) throw std::runtime_error("no template " + name);
    const auto size = arguments(lines[i].substr(lines[i].find("DIALOGEX") + 8));
    t.w = std::stoi(size.at(2));
    t.h = std::stoi(size.at(3));
    while (lines.at(i) != "BEGIN") ++i;
    // A statement goes on over the lines that start with no keyword.
    std::vector<std::string> statements;
    const std::regex keyword(R"(^\s+(PUSHBUTTON|DEFPUSHBUTTON|LTEXT|EDITTEXT|CONTROL|ICON)\s+(.*)$)");
    std::smatch m;
    for (++i; lines.at(i) != "END"; ++i) {
        if (std::regex_match(lines[i], m, keyword)) statements.push_back(std::string(m[1]) + "\n" + std::string(m[2]));
        else statements.back() += " " + lines[i];
    }
    for (const auto& s : statements) {
        const std::string kw = s.substr(0, s.find('\n'));
        t.controls.push_back(control_of(kw, arguments(s.substr(s.find('\n') + 1)), ids));
    }
    return t;
}

// ---- what window_probe.exe reads of a running window ----

// A list view's heading and row, as window_probe reads them.
struct list_column {
    int width = 0;
    std::string sort;  // up, down or -
    std::string text;
};
struct list_row {
    bool selected = false;
    std::vector<std::string> cells;
};

struct window_layout {
    int ox = 0, oy = 0;    // client area's top left on the screen
    int cw = 0, ch = 0;    // client size, pixels
    int bx = 0, by = 0;    // dialog base units
    std::vector<control> controls;
    std::vector<list_column> columns;  // of the window's list view
    std::vector<list_row> rows;

    const control& item(int id) const {
        for (const auto& c : controls)
            if (c.id == id) return c;
        throw std::runtime_error("no control " + std::to_string(id));
    }
    // The screen point at a control's centre, or at (fx, fy) of its size.
    std::pair<int, int> at(int id, double fx = 0.5, double fy = 0.5) const {
        const control& c = item(id);
        return {ox + c.x + static_cast<int>(c.w * fx), oy + c.y + static_cast<int>(c.h * fy)};
    }
};

// Dialog units to pixels, as the dialog manager rounds them.
inline int to_pixels(int units, int base, int per) { return (units * base + per / 2) / per; }

// Read from tesseract's word boxes (below).
inline std::string ocr_text(const std::string& tsv);
inline std::pair<int, int> line_reading(const std::string& tsv, const std::string& text, int left, int top);

// ---- the desktop ----

struct wine_window : ::testing::Test {
    std::unique_ptr<lab::network> net;
    lab::process* near_dev = nullptr;  // 10.95.1.10, 02:00:00:00:05:10
    lab::process* far_dev = nullptr;   // 10.95.2.10, 02:00:00:00:05:20
    std::string display;
    fs::path dir;
    lab::process* app = nullptr;  // pelodrix.exe under Wine
    // More options for both devices, set by a test's fixture before SetUp.
    std::vector<std::string> sim_options;

    void SetUp() override {
        LAB_REQUIRE_ROOT();
        for (const std::string& exe : {window_exe(), probe_exe()})
            if (::access(exe.c_str(), R_OK) != 0) SKIP_OR_FAIL(exe + " is missing: run scripts/build-windows");
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool", "/usr/bin/tesseract",
                                 "/usr/bin/import"})
            if (::access(tool, X_OK) != 0) SKIP_OR_FAIL(std::string(tool) + " is missing (scripts/deps.sh)");
        net = std::make_unique<lab::network>();
        const int s0 = net->add_subnet("10.95.1.1/24");
        const int s1 = net->add_subnet("10.95.2.1/24");
        auto with_options = [this](std::vector<std::string> argv) {
            argv.insert(argv.end(), sim_options.begin(), sim_options.end());
            return argv;
        };
        near_dev = &net->spawn_sim(net->add_host(s0, {"10.95.1.10/24"}),
                                   with_options({"--mac", "02:00:00:00:05:10", "--name", "Near gate", "--type", "QV-200"}));
        far_dev = &net->spawn_sim(net->add_host(s1, {"10.95.2.10/24"}),
                                  with_options({"--mac", "02:00:00:00:05:20", "--name", "Far pump", "--type", "QV-310"}));
        dir = fs::temp_directory_path() / ("pelodrix-window-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        StartDesktop();
        if (HasFatalFailure()) return;
        // One Wine server for the window and the probes, in this namespace: a
        // server of the prefix still running elsewhere is stopped first.
        x({wineserver(), "-k"});
        x({wineserver(), "-w"});
        // What an earlier run remembered goes: the window opens at its template's size.
        wine_reg({"delete", "HKCU\\Software\\Pelodrix", "/f"});
        // Nor does it remember an earlier run's site: a first scan marks nothing.
        std::error_code ec;
        for (const auto& user : fs::directory_iterator(fs::path(wine_prefix()) / "drive_c/users", ec))
            fs::remove_all(user.path() / "AppData/Local/pelodrix", ec);
        StartWindow();
    }

    // Wine's reg.exe with these arguments, and what it printed. It runs as
    // a process of its own, waited for until it ends: the first program of
    // a server starts Wine's services, which keep its output open.
    std::string wine_reg(const std::vector<std::string>& args) {
        std::vector<std::string> argv{wine(), "reg"};
        argv.insert(argv.end(), args.begin(), args.end());
        lab::process& reg = net->spawn(net->computer(), with_env(argv));
        for (int i = 0; i < 300 && reg.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string out;
        for (const std::string& line : reg.lines_so_far()) out += line + "\n";
        return out;
    }

    void StartWindow() { app = &net->spawn(net->computer(), with_env({wine(), window_exe()})); }

    void TearDown() override {
        if (app != nullptr && HasFailure()) std::cerr << "pelodrix.exe said:\n" << app->err_so_far();
        // Every Wine program of the prefix, then the desktop and the devices.
        if (net && !display.empty()) x({wineserver(), "-k"});
        net.reset();
        std::error_code ec;
        if (!dir.empty() && !::testing::Test::HasFailure()) fs::remove_all(dir, ec);
    }

    std::vector<std::string> with_env(std::vector<std::string> argv) const {
        // No offer to install Wine's .NET and browser into a new prefix.
        argv.insert(argv.begin(), {"env", "DISPLAY=" + display, "WINEPREFIX=" + wine_prefix(), "WINEDEBUG=" + env_or("PELODRIX_TEST_WINEDEBUG", "-all"),
                                   "WINEDLLOVERRIDES=mscoree,mshtml="});
        return argv;
    }

    // Xvfb on a display of its own, and openbox with no key bindings of its
    // own, so that every key reaches the window.
    void StartDesktop() {
        int n = std::stoi(env_or("PELODRIX_TEST_DISPLAY", "61"));
        while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            ++n;
        display = ":" + std::to_string(n);
        net->spawn(net->computer(),
                   {"Xvfb", display, "-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"},
                   std::to_string(n), 10000);
        const fs::path rc = dir / "openbox.xml";
        std::ofstream(rc) << "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><keyboard/><mouse/>"
                             "<focus><focusNew>yes</focusNew></focus></openbox_config>\n";
        net->spawn(net->computer(), with_env({"openbox", "--config-file", rc.string()}));
        // Ready once it has said what it supports to the X server; on a
        // loaded machine that takes seconds.
        for (int i = 0; i < 150; ++i) {
            if (net->run(net->computer(), with_env({"xdotool", "get_num_desktops"})).status == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "openbox did not start within 15 s";
    }

    lab::result x(std::vector<std::string> argv) { return net->run(net->computer(), with_env(std::move(argv))); }
    void click(std::pair<int, int> p, int times = 1) {
        x({"xdotool", "mousemove", std::to_string(p.first), std::to_string(p.second), "click", "--repeat",
           std::to_string(times), "1"});
    }
    void keys(const std::string& k) { x({"xdotool", "key", "--delay", "50", k}); }
    void type(const std::string& text) { x({"xdotool", "type", "--delay", "50", text}); }

    // The window with this caption as window_probe.exe reads it; it waits
    // for the window to be there.
    window_layout probe(const std::string& caption, int template_id) {
        const auto r = x({wine(), probe_exe(), caption, windows_name(window_exe()), std::to_string(template_id)});
        EXPECT_EQ(r.status, 0) << r.err;
        window_layout l;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::istringstream f(line);
            std::string what;
            f >> what;
            if (what == "origin") f >> l.ox >> l.oy;
            if (what == "client") f >> l.cw >> l.ch;
            if (what == "base") f >> l.bx >> l.by;
            if (what == "column") {
                list_column c;
                int i = 0;
                f >> i >> c.width >> c.sort;
                std::getline(f, c.text);
                if (!c.text.empty()) c.text.erase(0, 1);
                l.columns.push_back(c);
            }
            if (what == "row") {
                int i = 0;
                std::string flags, cells;
                f >> i >> flags;
                std::getline(f, cells);
                list_row r{flags == "s", {}};
                std::istringstream cs(cells.empty() ? cells : cells.substr(1));
                for (std::string cell; std::getline(cs, cell, '\t');) r.cells.push_back(cell);
                l.rows.push_back(r);
            }
            if (what != "control") continue;
            control c;
            f >> c.id >> c.cls >> c.x >> c.y >> c.w >> c.h >> c.flags;
            std::getline(f, c.text);
            if (!c.text.empty()) c.text.erase(0, 1);
            l.controls.push_back(c);
        }
        return l;
    }

    // Text in a region of the screen, read by tesseract from a screenshot
    // scaled up three times. `tsv`: tesseract's word boxes instead.
    std::string read_screen(int left, int top, int w, int h, bool tsv = false) {
        const fs::path shot = dir / "screen.png", part = dir / "part.png";
        x({"import", "-window", "root", shot.string()});
        lab::run_here({"convert", shot.string(), "-crop",
                       std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(left) + "+" +
                           std::to_string(top),
                       "+repage", "-resize", "300%", "-colorspace", "Gray", part.string()});
        std::vector<std::string> argv{"tesseract", part.string(), "-", "--psm", tsv ? "6" : "7"};
        if (tsv) argv.push_back("tsv");
        return lab::run_here(argv).out;
    }
    std::string read_control(const window_layout& l, int id, bool tsv = false) {
        // A margin around it: tesseract misses glyphs that touch the edge.
        const control& c = l.item(id);
        return read_screen(l.ox + c.x - 3, l.oy + c.y - 3, c.w + 6, c.h + 6, tsv);
    }

    // The status line's text as the window's own control holds it.
    std::string status() { return probe("Quorvatin locator", 102).item(1006).text; }
    // Waits, one probe at a time, until the status line says `text`: up to
    // `seconds` however fast a probe comes back (one that finds no window
    // returns at once).
    // Probes the main window until `ok` holds of it, up to `seconds`; the
    // layout read last.
    window_layout main_until(const std::function<bool(const window_layout&)>& ok, int seconds = 20) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        window_layout l = probe("Quorvatin locator", 102);
        while (!ok(l) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            l = probe("Quorvatin locator", 102);
        }
        return l;
    }
    // Probes the window with this caption until `ok` holds of it, up to
    // `seconds`; the layout read last.
    window_layout window_until(const std::string& caption, const std::function<bool(const window_layout&)>& ok,
                               int seconds = 20) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        window_layout l = probe(caption, 102);
        while (!ok(l) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            l = probe(caption, 102);
        }
        return l;
    }
    // Clicks Scan and waits for the end and both devices listed.
    window_layout Scan() {
        const window_layout main = probe("Quorvatin locator", 102);
        click(main.at(1002));
        EXPECT_TRUE(status_becomes("Scanning ..."));
        EXPECT_TRUE(status_becomes("Scan finished."));
        return main_until([](const window_layout& l) { return l.rows.size() == 2; });
    }
    // The row that shows `mac`, found on the screen, clicked with `button`
    // and the keys held.
    void ClickRow(const window_layout& l, const std::string& mac, int button = 1, const std::string& held = "") {
        const control& list = l.item(1000);
        const std::string tsv = read_control(l, 1000, true);
        const auto at = line_reading(tsv, mac, l.ox + list.x - 3, l.oy + list.y - 3);
        ASSERT_GE(at.first, 0) << mac << " not read in\n" << ocr_text(tsv);
        std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second)};
        if (!held.empty()) argv.insert(argv.end(), {"keydown", held});
        argv.insert(argv.end(), {"click", std::to_string(button)});
        if (!held.empty()) argv.insert(argv.end(), {"keyup", held});
        x(argv);
    }
    bool status_becomes(const std::string& text, int seconds = 40) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (status() == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
};

// What OCR reads and what is expected, made comparable: letters and digits
// only, upper case, the glyphs it confuses taken as one.
inline std::string ocr_key(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (!std::isalnum(c)) continue;
        char u = static_cast<char>(std::toupper(c));
        if (u == 'O') u = '0';
        if (u == 'I' || u == 'L') u = '1';
        if (u == 'S') u = '5';
        out += u;
    }
    return out;
}

inline bool reads(const std::string& ocr, const std::string& expected) {
    return ocr_key(ocr).find(ocr_key(expected)) != std::string::npos;
}

// The lines of tesseract's word boxes: each line's text and its first
// word's box (left, top, width, height), in the order read.
struct ocr_line {
    std::string text;
    int box[4] = {};
};

inline std::vector<ocr_line> ocr_lines(const std::string& tsv) {
    std::vector<ocr_line> lines;
    std::string last;
    std::istringstream in(tsv);
    for (std::string row; std::getline(in, row);) {
        std::vector<std::string> f;
        std::istringstream cols(row);
        for (std::string col; std::getline(cols, col, '\t');) f.push_back(col);
        if (f.size() < 12 || f[0] != "5") continue;  // level 5: a word
        const std::string key = f[2] + "." + f[3] + "." + f[4];
        if (lines.empty() || key != last) {
            lines.emplace_back();
            for (int i = 0; i < 4; ++i) lines.back().box[i] = std::stoi(f[6 + static_cast<std::size_t>(i)]);
        }
        last = key;
        lines.back().text += f[11] + " ";
    }
    return lines;
}

inline std::string ocr_text(const std::string& tsv) {
    std::string text;
    for (const auto& line : ocr_lines(tsv)) text += line.text + "\n";
    return text;
}

// The screen point of the line that reads `text`, in a region at (left,
// top) read three times larger; (-1, -1) when none does.
inline std::pair<int, int> line_reading(const std::string& tsv, const std::string& text, int left, int top) {
    for (const auto& line : ocr_lines(tsv))
        if (reads(line.text, text)) return {left + (line.box[0] + line.box[2] / 2) / 3, top + (line.box[1] + line.box[3] / 2) / 3};
    return {-1, -1};
}

// A window against its template: the same controls in the same order, each
// where the template puts it.
inline void expect_matches_template(const window_layout& l, const std::string& name) {
    const dialog_template t = rc_template(name);
    ASSERT_GT(l.bx, 0);
    EXPECT_EQ(l.cw, to_pixels(t.w, l.bx, 4)) << name;
    EXPECT_EQ(l.ch, to_pixels(t.h, l.by, 8)) << name;
    ASSERT_EQ(l.controls.size(), t.controls.size()) << name;
    for (std::size_t i = 0; i < t.controls.size(); ++i) {
        const control& want = t.controls[i];
        const control& got = l.controls[i];
        SCOPED_TRACE(name + " control " + std::to_string(i + 1) + " (" + std::to_string(want.id) + ")");
        EXPECT_EQ(got.id, want.id & 0xFFFF);
        EXPECT_TRUE(strcasecmp(got.cls.c_str(), want.cls.c_str()) == 0) << got.cls << " " << want.cls;
        EXPECT_EQ(got.x, to_pixels(want.x, l.bx, 4));
        EXPECT_EQ(got.y, to_pixels(want.y, l.by, 8));
        // An icon takes the size of its picture.
        if (want.flags == "ICON") continue;
        EXPECT_EQ(got.w, to_pixels(want.w, l.bx, 4));
        EXPECT_EQ(got.h, to_pixels(want.h, l.by, 8));
    }
}

}  // namespace wine_desktop
