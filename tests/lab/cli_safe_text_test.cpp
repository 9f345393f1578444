// Hostile device names through pelodrix-cli scan's table and JSON printers:
// nothing that steers text reaches the terminal raw, columns line up by what
// the terminal draws, and the JSON stays the same document, safe to print.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab.h"
#include "lab_text.h"
#include "net/safe_text.h"

namespace cli_safe_text_test {

namespace {

struct hostile_case {
    const char* name;
    const char* sim_name;  // quorvatin-sim's --name text (\xHH is one byte)
    std::string table;     // the cell in the table
    std::string json;      // the string as written in the JSON text, without quotes
    std::string value;     // the string a JSON reader gets
};


// The replacement character U+FFFD in UTF-8. It must be defined before the tests are registered
// below, because cases() copies it while the program's globals are still being initialised.
const std::string FFFD = "\xEF\xBF\xBD";

// The row's index is its identity: mac_of(), the host address and the test's name derive from it.
// The function-local static is built on the first call, so registration can already ask for the
// size.
const std::vector<hostile_case>& cases() {
    // Literals are split after some \xHH escapes because C++ takes as many hex digits as follow:
    // "\xA8Break" would swallow the B.
    static const std::vector<hostile_case> all = {
        {"RightToLeftOverride", "Invoice \\xe2\\x80\\xaegpj.exe", "Invoice \\u{202E}gpj.exe", "Invoice \\u202egpj.exe",
         "Invoice \xE2\x80\xAEgpj.exe"},
        {"Isolates", "A\\xe2\\x81\\xa6B\\xe2\\x81\\xa7C\\xe2\\x81\\xa8" "D\\xe2\\x81\\xa9",
         "A\\u{2066}B\\u{2067}C\\u{2068}D\\u{2069}", "A\\u2066B\\u2067C\\u2068D\\u2069",
         "A\xE2\x81\xA6" "B\xE2\x81\xA7" "C\xE2\x81\xA8" "D\xE2\x81\xA9"},
        {"ZeroWidthSpaceAndByteOrderMark", "Pu\\xe2\\x80\\x8bmp\\xef\\xbb\\xbfX", "Pu\\u{200B}mp\\u{FEFF}X",
         "Pu\\u200bmp\\ufeffX", "Pu\xE2\x80\x8Bmp\xEF\xBB\xBFX"},
        {"LineSeparator", "Line\\xe2\\x80\\xa8" "Break", "Line\\u{2028}Break", "Line\\u2028Break",
         "Line\xE2\x80\xA8" "Break"},
        {"C1ControlSequenceIntroducer", "Wipe\\xc2\\x9b" "2J", "Wipe\\u{009B}2J", "Wipe\\u009b2J", "Wipe\xC2\x9B" "2J"},
        {"Delete", "Del\\x7fete", "Del\\x7Fete", "Del\\u007fete", "Del\x7F" "ete"},
        {"TitleEscape", "T\\x1b]0;owned\\x07X", "T\\x1B]0;owned\\x07X", "T\\u001b]0;owned\\u0007X",
         "T\x1B]0;owned\x07X"},
        {"TagCharacters", "Tag\\xf3\\xa0\\x81\\x81", "Tag\\u{E0041}", "Tag\\udb40\\udc41", "Tag\xF3\xA0\x81\x81"},
        {"NotUtf8", "Pump \\xff", "Pump \\xFF", "Pump " + FFFD, "Pump " + FFFD},
        {"WideCharacters", "\\xe6\\x97\\xa5\\xe6\\x9c\\xac\\xe8\\xaa\\x9e", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"Accented", "Pumpe S\\xc3\\xbc" "d", "Pumpe S\xC3\xBC" "d", "Pumpe S\xC3\xBC" "d", "Pumpe S\xC3\xBC" "d"},
    };
    return all;
}

// Puts row + 1 into the last byte as two upper-case hex digits, so row 10 ends in 0B. The 17
// characters and the terminating zero fill buf exactly; from row 255 on, a third digit would be
// cut off and MACs would repeat.
std::string mac_of(std::size_t row) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "02:00:00:00:10:%02X", static_cast<unsigned>(row + 1));
    return buf;
}

// One lab for every row: a device per hostile name. Each scan runs once, when
// a test first asks for it (ctest runs each test in a process of its own).
struct shared_scans {
    lab::network net;
    shared_scans() {
        const int subnet = net.add_subnet("10.84.1.1/24");
        for (std::size_t i = 0; i < cases().size(); ++i) {
            const std::string host = net.add_host(subnet, {"10.84.1." + std::to_string(10 + i) + "/24"});
            net.spawn_sim(host, {"--name", cases()[i].sim_name, "--type", "QV-100", "--mac", mac_of(i)});
        }
    }
    const lab::result& table() { return once(table_, {lab::cli_path(), "scan", "--time", "2"}); }
    const lab::result& json() { return once(json_, {lab::cli_path(), "scan", "--time", "2", "--json"}); }
    // Standard error to the same pipe as the JSON document.
    const lab::result& merged() {
        // The shell receives the program's path as $0, so the path needs no quoting inside the
        // script.
        return once(merged_, {"/bin/sh", "-c", "\"$0\" scan --time 2 --json 2>&1", lab::cli_path()});
    }

private:
    // An empty pointer means the scan has not run yet. A failed run is kept too, so later callers
    // see the same result instead of a second try.
    const lab::result& once(std::unique_ptr<lab::result>& r, const std::vector<std::string>& argv) {
        if (!r) r = std::make_unique<lab::result>(net.run(net.computer(), argv));
        return *r;
    }
    std::unique_ptr<lab::result> table_, json_, merged_;
};

// Both suites below share this one static lab. It is built by the first SetUp that finds none and
// dropped when a suite ends, so the next suite starts with fresh scans.
class CliHostileScans : public ::testing::Test {
protected:
    static void TearDownTestSuite() { scans_.reset(); }
    void SetUp() override {
        LAB_REQUIRE_ROOT();
        if (!scans_) scans_ = std::make_unique<shared_scans>();
    }
    static std::unique_ptr<shared_scans> scans_;
};

std::unique_ptr<shared_scans> CliHostileScans::scans_;

class CliHostileName : public CliHostileScans, public ::testing::WithParamInterface<std::size_t> {
protected:
    const hostile_case& row() const { return cases()[GetParam()]; }
};

}  // namespace

TEST_P(CliHostileName, TableShowsItEscapedAndInLine) {
    const auto& r = scans_->table();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Scan finished.\n");
    const auto out = lab::lines(r.out);
    ASSERT_EQ(out.size(), cases().size() + 1) << "the heading and one line per device:\n" << r.out;
    // Measured in terminal cells, not bytes: the WideCharacters name takes 9 bytes but 6 cells, so
    // byte offsets would differ although the columns line up.
    const std::size_t mac_column = display_width(out[0].substr(0, out[0].find("Device MAC")));
    const std::string mac = mac_of(GetParam());
    std::string line;
    for (const auto& l : out)
        if (l.find(mac) != std::string::npos) line = l;
    ASSERT_NE(line, "") << r.out;
    // rfind with position 0 tests for a prefix. The two spaces prove that the cell ends there and
    // nothing follows the name.
    EXPECT_EQ(line.rfind(row().table + "  ", 0), 0u) << line;
    // Escaping text that is already escaped must change nothing; a difference means something in
    // the line still needed it.
    EXPECT_EQ(display_utf8(line), line) << "a character that steers text reached the terminal raw";
    EXPECT_EQ(display_width(line.substr(0, line.find(mac))), mac_column) << "the columns do not line up:\n" << r.out;
}

TEST_P(CliHostileName, JsonWritesItEscapedAndReadsBackTheSame) {
    const auto& r = scans_->json();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Scan finished.\n");
    for (const auto& l : lab::lines(r.out)) EXPECT_EQ(display_utf8(l), l) << "raw in the JSON text: " << l;
    EXPECT_NE(r.out.find("\"name\": \"" + row().json + "\""), std::string::npos) << r.out;
    const auto list = nlohmann::json::parse(r.out);
    bool found = false;
    // Rows are found by MAC, since the order of the devices in the list is not promised.
    for (const auto& d : list)
        if (d.at("mac") == mac_of(GetParam())) {
            found = true;
            EXPECT_EQ(d.at("name").get<std::string>(), row().value);
        }
    EXPECT_TRUE(found) << r.out;
}

TEST_F(CliHostileScans, JsonStatusFollowsTheWholeDocumentOnOnePipe) {
    const auto& r = scans_->merged();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string status = "Scan finished.\n";
    // Without this check a shorter output would make the subtraction below wrap, and substr would
    // throw.
    ASSERT_GE(r.out.size(), status.size());
    ASSERT_EQ(r.out.substr(r.out.size() - status.size()), status) << r.out;
    // Once the status is cut from the end, the rest must parse as one document. A status written
    // earlier would land inside the JSON and make parse throw.
    const auto list = nlohmann::json::parse(r.out.substr(0, r.out.size() - status.size()));
    EXPECT_EQ(list.size(), cases().size());
}

INSTANTIATE_TEST_SUITE_P(Names, CliHostileName, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const auto& info) { return std::string(cases()[info.param].name); });

}  // namespace cli_safe_text_test
