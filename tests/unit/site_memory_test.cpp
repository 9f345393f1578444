// The memory of each site's last scan: the diff, the file, where it lives.
#include "net/device_text.h"
#include "diag/site_json.h"
#include "diag/site_memory.h"
#include "diag/site_scan.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace site_memory_test {

namespace fs = std::filesystem;

namespace {

// Fills the fields most rows do not care about with fixed values, so that two records made here
// differ only in MAC, address or name. The pointers must not be null, as they become strings.
site_record dev(const char* mac, const char* ip, const char* name) {
    return site_record{mac, ip, name, "QV-100", "10.0.0.1", "lan0", 1000};
}

// ---- diff ----

struct diff_row {
    // The label also becomes the last part of the test's name, so it may hold only letters, digits
    // and underscores and must differ from row to row.
    const char* label;
    std::vector<site_record> before;
    std::vector<site_record> now;
    // "event MAC detail" per change, in order; detail is the old IP, the old
    // name, or the IP.
    std::vector<std::string> expected;
};

// Turns a change into one line of text so that a failure is easy to read. A move gives "old>new"
// addresses, a rename "old>new" names, and an appearance or disappearance the address alone.
std::string describe(const site_change& c) {
    std::string detail = c.kind == site_change_kind::moved     ? c.old_ip + ">" + c.device.ip
                         : c.kind == site_change_kind::renamed ? c.old_name + ">" + c.device.name
                                                               : c.device.ip;
    return std::string(site_change_name(c.kind)) + " " + c.device.mac + " " + detail;
}

// GoogleTest prints a parameter through this operator; without it a failed row would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& o, const diff_row& r) { return o << r.label; }

struct site_diff : ::testing::TestWithParam<diff_row> {};

TEST_P(site_diff, ListsWhatChanged) {
    std::vector<std::string> got;
    // The changes are kept in the order they were returned, and the comparison is of whole lists,
    // so the order is part of what is tested.
    for (const auto& c : diff_scans(GetParam().before, GetParam().now)) got.push_back(describe(c));
    EXPECT_EQ(got, GetParam().expected);
}

const char* const A = "02:00:00:00:00:0A";
const char* const B = "02:00:00:00:00:0B";
const char* const C = "02:00:00:00:00:0C";
// The all-zero MAC is how a device without one is recorded. Several devices can carry it, so it
// identifies none of them.
const char* const NONE = "00:00:00:00:00:00";

INSTANTIATE_TEST_SUITE_P(
    rows, site_diff,
    ::testing::Values(
        diff_row{"NothingBeforeAllAppear",
                 {},
                 {dev(A, "10.0.0.10", "Gate"), dev(B, "10.0.0.11", "Pump")},
                 {"appeared " + std::string(A) + " 10.0.0.10", "appeared " + std::string(B) + " 10.0.0.11"}},
        diff_row{"SameDevicesNoChange",
                 {dev(A, "10.0.0.10", "Gate"), dev(B, "10.0.0.11", "Pump")},
                 {dev(B, "10.0.0.11", "Pump"), dev(A, "10.0.0.10", "Gate")},
                 {}},
        diff_row{"OneLeavesOneArrivesOneMoves",
                 {dev(A, "10.0.0.10", "Gate"), dev(B, "10.0.0.11", "Pump")},
                 {dev(B, "10.0.0.21", "Pump"), dev(C, "10.0.0.12", "Silo")},
                 {"moved " + std::string(B) + " 10.0.0.11>10.0.0.21", "appeared " + std::string(C) + " 10.0.0.12",
                  "disappeared " + std::string(A) + " 10.0.0.10"}},
        diff_row{"RenamedOnly",
                 {dev(A, "10.0.0.10", "Gate")},
                 {dev(A, "10.0.0.10", "Gate 2")},
                 {"renamed " + std::string(A) + " Gate>Gate 2"}},
        diff_row{"MovedAndRenamedGivesBoth",
                 {dev(A, "10.0.0.10", "Gate")},
                 {dev(A, "10.0.0.30", "Gate 2")},
                 {"moved " + std::string(A) + " 10.0.0.10>10.0.0.30", "renamed " + std::string(A) + " Gate>Gate 2"}},
        diff_row{"EverythingGone",
                 {dev(A, "10.0.0.10", "Gate"), dev(B, "10.0.0.11", "Pump")},
                 {},
                 {"disappeared " + std::string(A) + " 10.0.0.10", "disappeared " + std::string(B) + " 10.0.0.11"}},
        // Without a MAC the address is all that tells a device apart: a
        // new address is another device, not a move.
        diff_row{"NoMacNewAddressIsAnotherDevice",
                 {dev(NONE, "10.0.0.40", "Anon")},
                 {dev(NONE, "10.0.0.41", "Anon")},
                 {"appeared " + std::string(NONE) + " 10.0.0.41", "disappeared " + std::string(NONE) + " 10.0.0.40"}},
        diff_row{"TwoWithoutMacKeptApart",
                 {dev(NONE, "10.0.0.40", "X"), dev(NONE, "10.0.0.41", "Y")},
                 {dev(NONE, "10.0.0.41", "Y"), dev(NONE, "10.0.0.40", "X")},
                 {}},
        // A device that answered twice counts once, by its first answer.
        diff_row{"RepeatedAnswerCountsOnce",
                 {dev(A, "10.0.0.10", "Gate")},
                 {dev(A, "10.0.0.10", "Gate"), dev(A, "10.0.0.99", "Other")},
                 {}},
        // A file edited by hand may hold a device twice: gone once, as
        // first listed.
        diff_row{"RepeatedInTheMemoryGoesOnce",
                 {dev(A, "10.0.0.10", "Gate"), dev(A, "10.0.0.99", "Other")},
                 {},
                 {"disappeared " + std::string(A) + " 10.0.0.10"}},
        // A MAC-less device is told apart by its address, never by a MAC
        // that reads the same.
        diff_row{"AddressNeverMeetsAMac",
                 {dev("10.0.0.40", "10.0.0.50", "Odd")},
                 {dev(NONE, "10.0.0.40", "Anon")},
                 {"appeared " + std::string(NONE) + " 10.0.0.40", "disappeared 10.0.0.40 10.0.0.50"}}),
    [](const ::testing::TestParamInfo<diff_row>& i) { return std::string(i.param.label); });

// ---- what a scan leaves remembered ----

struct update_row {
    const char* label;
    // False stands for a scan that did not hear the whole site, in which case silence proves
    // nothing about a device.
    bool complete;
    std::vector<std::string> expected_changes;
    std::vector<std::string> expected_macs;  // remembered, in order
};
std::ostream& operator<<(std::ostream& o, const update_row& r) { return o << r.label; }
struct site_update_after : ::testing::TestWithParam<update_row> {};

// Before: A and B. The scan hears B at a new address and C; A is not heard.
TEST_P(site_update_after, ChangesAndMemory) {
    // One input serves both rows, so the flag alone explains the differences between them.
    const site_update u = update_site({dev(A, "10.0.0.10", "Gate"), dev(B, "10.0.0.11", "Pump")},
                                      {dev(B, "10.0.0.21", "Pump"), dev(C, "10.0.0.12", "Silo")}, GetParam().complete);
    std::vector<std::string> changes, macs;
    for (const auto& c : u.changes) changes.push_back(describe(c));
    for (const auto& r : u.remember) macs.push_back(r.mac + " " + r.ip);
    EXPECT_EQ(changes, GetParam().expected_changes);
    EXPECT_EQ(macs, GetParam().expected_macs);
}

// Both rows remember the devices heard, in the order of the scan and with their new addresses. The
// incomplete one adds the unheard A at the end and lists no disappearance; the finished one drops
// A and reports it.
INSTANTIATE_TEST_SUITE_P(
    rows, site_update_after,
    ::testing::Values(
        update_row{"FinishedScanForgetsTheUnheard",
                   true,
                   {"moved " + std::string(B) + " 10.0.0.11>10.0.0.21", "appeared " + std::string(C) + " 10.0.0.12",
                    "disappeared " + std::string(A) + " 10.0.0.10"},
                   {std::string(B) + " 10.0.0.21", std::string(C) + " 10.0.0.12"}},
        // A subnet that failed or a Ctrl-C proves nobody gone.
        update_row{"IncompleteScanKeepsTheUnheard",
                   false,
                   {"moved " + std::string(B) + " 10.0.0.11>10.0.0.21", "appeared " + std::string(C) + " 10.0.0.12"},
                   {std::string(B) + " 10.0.0.21", std::string(C) + " 10.0.0.12", std::string(A) + " 10.0.0.10"}}),
    [](const ::testing::TestParamInfo<update_row>& i) { return std::string(i.param.label); });

// ---- records ----

TEST(site_record, ReadsBackTheDeviceItCameFrom) {
    device_info d{};
    // The first octet is the lowest byte: 0x0101000A is read from the right as 0A, 00, 01, 01.
    d.iface_ip = 0x0101000A;   // 10.0.1.1
    d.device_ip = 0x0A01000A;  // 10.0.1.10
    const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x10};
    std::memcpy(d.mac, mac, 6);
    std::strcpy(d.name, "Gate");
    std::strcpy(d.type, "QV-200");
    // The interface name and the time are not part of device_info, so they are passed in beside
    // the device.
    const site_record r = site_record_of(device::from(d), "lan0", 42);
    EXPECT_EQ(r, (site_record{"02:00:00:00:00:10", "10.0.1.10", "Gate", "QV-200", "10.0.1.1", "lan0", 42}));
    device back;
    ASSERT_TRUE(device_of(r, back));
    // Goes through the text form and back, so each address and the MAC must be parsed into exactly
    // the bytes they were written from.
    EXPECT_EQ(back, device::from(d));
}

TEST(site_record, NameThatIsNotUtf8IsKeptAsItWillReadBack) {
    // Stored as the JSON file holds it, or it would look renamed on every scan.
    device_info d{};
    // The byte FF can never occur in UTF-8, so it has to be replaced when the name is stored.
    std::strcpy(d.name, "Pump \xff");
    const site_record r = site_record_of(device::from(d), "", 0);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character.
    EXPECT_EQ(r.name, "Pump \xEF\xBF\xBD");
    // The times 0 and 5 differ as well, which shows that the time of the last scan is no change in
    // itself.
    EXPECT_TRUE(diff_scans({r}, {site_record_of(device::from(d), "", 5)}).empty());
}

TEST(site_record, FieldThatDoesNotReadIsRefused) {
    device d;
    // Each check starts again from a good record, so just one field is wrong at a time: an address
    // of three parts, a MAC that is not hex, then a name that is too long.
    site_record r = dev(A, "10.0.0.10", "Gate");
    r.ip = "10.0.0";
    EXPECT_FALSE(device_of(r, d));
    r = dev("zz", "10.0.0.10", "Gate");
    EXPECT_FALSE(device_of(r, d));
    r = dev(A, "10.0.0.10", "Gate");
    // The device keeps its name in a field of limited size. 300 characters are refused rather than
    // cut, as a shortened name would be a different one.
    r.name.assign(300, 'n');
    EXPECT_FALSE(device_of(r, d));
}

TEST(site_key, SortedDistinctSubnets) {
    EXPECT_EQ(site_key({"10.71.2.0/24", "10.71.1.0/24", "10.71.2.0/24"}), "10.71.1.0/24,10.71.2.0/24");
    // The key is what a site is looked up by, so listing the same subnets in another order must
    // lead to the same memory.
    EXPECT_EQ(site_key({"10.71.1.0/24", "10.71.2.0/24"}), site_key({"10.71.2.0/24", "10.71.1.0/24"}));
    EXPECT_EQ(site_key({}), "");
}

TEST(site_key, SubnetOfAnAddress) {
    EXPECT_EQ(subnet_text(0x0A01470A, 24), "10.71.1.0/24");   // 10.71.1.10
    // The mask has to be applied in the order of the octets: the first two, 10 and 71, stay, and
    // the last two become 0, although in the number 10.71 is the low half.
    EXPECT_EQ(subnet_text(0x0A01470A, 16), "10.71.0.0/16");
    EXPECT_EQ(subnet_text(0x0A01470A, 32), "10.71.1.10/32");
    // The lower end of the range keeps no bit at all. It deserves its own check because shifting a
    // 32-bit value by 32 is undefined in C++.
    EXPECT_EQ(subnet_text(0x0A01470A, 0), "0.0.0.0/0");
}

// ---- the file ----

struct site_file : ::testing::Test {
    // Each test works in a folder of its own, named after the test, so that names() sees only what
    // the test itself has made.
    fs::path dir;
    std::string path;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pelodrix-site-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was broken off never reached TearDown, and files it left would be counted by
        // names().
        fs::remove_all(dir);
        // The name of a parameterized test contains a slash, so the folder can be two levels deep;
        // create_directories makes both.
        fs::create_directories(dir);
        path = (dir / "sites.json").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
        // The order of a directory iterator is unspecified, and the tests compare whole lists.
        std::sort(n.begin(), n.end());
        return n;
    }
    // Binary mode keeps the bytes as given, without newline translation. The stream is a temporary
    // that closes at the end of the statement, so the file is complete when the function returns.
    void write(const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
    // Returns the whole file as bytes. A file that cannot be opened reads as an empty string, not
    // as an error.
    std::string read(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(site_file, MissingFileIsAnEmptyMemoryWithoutWarning) {
    site_memory m;
    // Starts with text in it, so that the check below proves that load() clears the warning and
    // does not just leave it alone.
    std::string warning = "x";
    m.load(path, warning);
    EXPECT_EQ(warning, "");
    EXPECT_TRUE(m.sites().empty());
    // Loading must not create the file either: the folder is still empty.
    EXPECT_TRUE(names().empty());
}

TEST_F(site_file, SavedSitesReadBackAndNoTemporaryIsLeft) {
    site_memory m;
    // Covers a name outside ASCII, and a device that has neither a MAC nor a name.
    m.remember("10.0.0.0/24", {dev(A, "10.0.0.10", "Gate \xE2\x9C\x93"), dev(NONE, "10.0.0.40", "")});
    m.remember("10.9.0.0/16,10.71.1.0/24", {dev(B, "10.9.0.2", "Pump")});
    std::string error;
    ASSERT_TRUE(m.save(path, error)) << error;
    // The new text is first written to a temporary file beside the target; once it has been
    // renamed, only the target may remain.
    EXPECT_EQ(names(), std::vector<std::string>{"sites.json"});
    site_memory back;
    std::string warning;
    back.load(path, warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(back.sites(), m.sites());
}

TEST_F(site_file, SecondSaveReplacesTheFirst) {
    site_memory m;
    m.remember("s", {dev(A, "10.0.0.10", "Gate")});
    std::string error;
    ASSERT_TRUE(m.save(path, error)) << error;
    m.remember("s", {dev(B, "10.0.0.11", "Pump")});
    ASSERT_TRUE(m.save(path, error)) << error;
    EXPECT_EQ(names(), std::vector<std::string>{"sites.json"});
    site_memory back;
    std::string warning;
    // A fresh object reads the file, so the result cannot come from what m still holds in memory.
    back.load(path, warning);
    EXPECT_EQ(warning, "");
    ASSERT_EQ(back.devices("s").size(), 1u);
    EXPECT_EQ(back.devices("s")[0].mac, B);
}

TEST_F(site_file, FolderNamedOutsideAsciiIsMadeAsNamed) {
    // A user's folder may have any name; the path is UTF-8 text.
    const fs::path folder = dir / fs::path(u8"Jos\u00e9 \u0416");
    // The same folder spelled out as UTF-8 bytes. Saving goes through this text and the check
    // through the path above, so taking the bytes for another encoding would make a folder of a
    // different name and be noticed.
    const std::string utf8 = (dir.string() + "/Jos\xC3\xA9 \xD0\x96/sites.json");
    site_memory m;
    m.remember("s", {dev(A, "10.0.0.10", "Gate")});
    std::string error;
    ASSERT_TRUE(m.save(utf8, error)) << error;
    EXPECT_TRUE(fs::is_regular_file(folder / "sites.json"));
    site_memory back;
    std::string warning;
    back.load(utf8, warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(back.sites(), m.sites());
}

TEST_F(site_file, SaveMakesTheFolder) {
    // Neither a nor b exists yet, so more than one level has to be made.
    const std::string deeper = (dir / "a" / "b" / "sites.json").string();
    site_memory m;
    m.remember("s", {dev(A, "10.0.0.10", "Gate")});
    std::string error;
    ASSERT_TRUE(m.save(deeper, error)) << error;
    EXPECT_TRUE(fs::is_regular_file(deeper));
}

TEST_F(site_file, FailedSaveLeavesTheOldFileWhole) {
    site_memory m;
    m.remember("s", {dev(A, "10.0.0.10", "Gate")});
    std::string error;
    ASSERT_TRUE(m.save(path, error)) << error;
    const std::string before = read(path);
    // The rename cannot replace a folder: the write into the temporary
    // succeeds, the replacing fails, and nothing is left behind.
    const std::string blocked = (dir / "blocked").string();
    // The inner folder keeps the target from being empty, since POSIX lets a rename replace an
    // empty directory, though only by another directory.
    fs::create_directories(fs::path(blocked) / "inside");
    m.remember("s", {});
    EXPECT_FALSE(m.save(blocked, error));
    EXPECT_NE(error, "");
    EXPECT_EQ(read(path), before);
    // Lists the folder again to show that the temporary of the failed save was removed.
    EXPECT_EQ(names(), (std::vector<std::string>{"blocked", "sites.json"}));
}

// A scan that failed or was stopped before a site's first whole scan leaves
// it unknown: the whole scan after it is then the first, and marks nothing
// new. Of a site known already, it adds what it heard and drops nothing.
TEST_F(site_file, AnIncompleteScanNeverStandsForTheSite) {
    const std::vector<std::string> subnets{"10.0.0.0/24"};
    // Nothing was heard and the scan did not finish. The flag known tells whether the site was in
    // memory before this scan, so it is false here and must still be false for the next one.
    const site_scan_outcome failed = remember_site_scan(path, subnets, {}, false);
    EXPECT_FALSE(failed.known);
    const site_scan_outcome first = remember_site_scan(path, subnets, {dev(A, "10.0.0.10", "Gate")}, true);
    EXPECT_FALSE(first.known) << "the failed scan was taken for the site's first";
    // By now a whole scan has been stored, so the site is known even though this scan is
    // incomplete.
    const site_scan_outcome stopped = remember_site_scan(path, subnets, {dev(B, "10.0.0.11", "Pump")}, false);
    EXPECT_TRUE(stopped.known);
    site_memory m;
    std::string warning;
    m.load(path, warning);
    ASSERT_EQ(warning, "");
    ASSERT_EQ(m.devices("10.0.0.0/24").size(), 2u);  // Gate kept, Pump added
}

// The file is read while a scan listens; another scan that writes it
// meanwhile keeps its site, and the scan still compares with what it read.
TEST_F(site_file, ScanReadAheadKeepsWhatAnotherScanWroteMeanwhile) {
    ASSERT_TRUE(remember_site_scan(path, {"10.0.1.0/24"}, {dev(A, "10.0.1.10", "Gate")}, true).warnings.empty());
    site_memory_read ahead = read_site_memory(path);
    const site_scan_outcome other = remember_site_scan(path, {"10.0.2.0/24"}, {dev(B, "10.0.2.11", "Pump")}, true);
    EXPECT_FALSE(other.known);
    // The snapshot is handed over with a move and must not be used afterwards. The changes are
    // worked out against it, while the saving has to respect what the file holds by then.
    const site_scan_outcome mine =
        remember_site_scan(std::move(ahead), {"10.0.1.0/24"}, {dev(A, "10.0.1.20", "Gate")}, true);
    EXPECT_TRUE(mine.known);
    ASSERT_EQ(mine.changes.size(), 1u);
    // The old address .10 comes from the snapshot, which shows what the comparison was made with.
    EXPECT_EQ(describe(mine.changes[0]), "moved " + std::string(A) + " 10.0.1.10>10.0.1.20");
    site_memory m;
    std::string warning;
    m.load(path, warning);
    ASSERT_EQ(warning, "");
    // Writing the snapshot back as it was read would have wiped this site out.
    EXPECT_EQ(m.devices("10.0.2.0/24").size(), 1u) << "the other scan's site was lost";
    ASSERT_EQ(m.devices("10.0.1.0/24").size(), 1u);
    EXPECT_EQ(m.devices("10.0.1.0/24")[0].ip, "10.0.1.20");
}

// A scan that prints only its list asks for no changes: the site is still
// remembered as heard, and an incomplete scan still keeps what it missed.
TEST_F(site_file, ChangesNotAskedForAreNotListedButTheSiteIsRemembered) {
    const std::vector<std::string> subnets{"10.0.0.0/24"};
    ASSERT_TRUE(remember_site_scan(path, subnets, {dev(A, "10.0.0.10", "Gate")}, true).warnings.empty());
    // The last argument turns off the list of changes. A finished scan without A would otherwise
    // report B as new and A as gone.
    const site_scan_outcome whole =
        remember_site_scan(read_site_memory(path), subnets, {dev(B, "10.0.0.11", "Pump")}, true, false);
    EXPECT_TRUE(whole.known);
    EXPECT_TRUE(whole.changes.empty());
    const site_scan_outcome part =
        remember_site_scan(read_site_memory(path), subnets, {dev(C, "10.0.0.12", "Silo")}, false, false);
    EXPECT_TRUE(part.changes.empty());
    site_memory m;
    std::string warning;
    m.load(path, warning);
    ASSERT_EQ(warning, "");
    std::vector<std::string> macs;
    for (const site_record& r : m.devices("10.0.0.0/24")) macs.push_back(r.mac);
    // The device just heard comes first and the kept one after it. A does not return, because the
    // whole scan in the middle had already dropped it.
    EXPECT_EQ(macs, (std::vector<std::string>{C, B}));  // Gate went with the whole scan; Pump kept by the part
}

TEST_F(site_file, ForgetDropsOneSiteOnly) {
    site_memory m;
    m.remember("one", {dev(A, "10.0.0.10", "Gate")});
    m.remember("two", {dev(B, "10.0.0.11", "Pump")});
    // The result tells whether there was anything to forget, so the second call for the same key
    // gives false.
    EXPECT_TRUE(m.forget("one"));
    EXPECT_FALSE(m.forget("one"));
    // Asking for a site that is not there gives an empty list and not an error.
    EXPECT_TRUE(m.devices("one").empty());
    ASSERT_EQ(m.devices("two").size(), 1u);
    EXPECT_EQ(m.devices("two")[0].mac, B);
}

struct corrupt_row {
    const char* label;
    // A std::string and not a C string, because one row begins with a zero byte.
    std::string text;
};
std::ostream& operator<<(std::ostream& o, const corrupt_row& r) { return o << r.label; }

// site_file is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in the Test base a second time.
struct site_file_corrupt : site_file, ::testing::WithParamInterface<corrupt_row> {};

TEST_P(site_file_corrupt, IsSetAsideWithAWarning) {
    write(GetParam().text);
    site_memory m;
    std::string warning;
    m.load(path, warning);
    EXPECT_TRUE(m.sites().empty());
    // The user has to be told which file is meant, so the warning must contain its full path.
    EXPECT_NE(warning.find(path), std::string::npos) << warning;
    EXPECT_NE(warning.find("set the file aside"), std::string::npos) << warning;
    const auto n = names();
    // Exactly one file means that the old one was renamed and not copied: nothing is left under
    // the original name.
    ASSERT_EQ(n.size(), 1u);
    // rfind with position 0 tests for a prefix. What follows it is left open, so the test does not
    // depend on how the rest of the name is made.
    EXPECT_EQ(n[0].rfind("sites.json.corrupt-", 0), 0u) << n[0];
    // What was there is kept, byte for byte, for whoever wants to look.
    EXPECT_EQ(read(dir / n[0]), GetParam().text);
    // And the next save starts a good file.
    std::string error;
    m.remember("s", {dev(A, "10.0.0.10", "Gate")});
    ASSERT_TRUE(m.save(path, error)) << error;
    site_memory again;
    // The warning still holds the text of the first load, so the empty string expected next also
    // shows that a good load clears it.
    again.load(path, warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(again.devices("s").size(), 1u);
}

// Some rows are broken as JSON; the others are valid JSON of the wrong shape, such as a version of
// 2 or "1" instead of 1, a list where an object belongs, or a device with fields missing. One bad
// device is enough to refuse the whole file. The Binary row gives its length of 8, since its
// leading zero byte would otherwise end the string at once.
INSTANTIATE_TEST_SUITE_P(
    rows, site_file_corrupt,
    ::testing::Values(corrupt_row{"Empty", ""}, corrupt_row{"NotJson", "{\"pelodrix_site_memory\":1,\"sites\":{"},
                      corrupt_row{"Binary", std::string("\x00\xff\x10 junk", 8)},
                      corrupt_row{"OtherVersion", R"({"pelodrix_site_memory":2,"sites":{}})"},
                      corrupt_row{"NoMarker", R"({"sites":{}})"},
                      corrupt_row{"SitesNotAnObject", R"({"pelodrix_site_memory":1,"sites":[]})"},
                      corrupt_row{"DevicesNotAList", R"({"pelodrix_site_memory":1,"sites":{"s":{}}})"},
                      corrupt_row{"FieldMissing",
                                  R"({"pelodrix_site_memory":1,"sites":{"s":[{"mac":"02:00:00:00:00:0A"}]}})"},
                      corrupt_row{"TopIsAList", R"([{"pelodrix_site_memory":1,"sites":{}}])"},
                      corrupt_row{"VersionAsText", R"({"pelodrix_site_memory":"1","sites":{}})"},
                      corrupt_row{"DeviceNotAnObject", R"({"pelodrix_site_memory":1,"sites":{"s":[5]}})"},
                      corrupt_row{"LastSeenAsText",
                                  R"({"pelodrix_site_memory":1,"sites":{"s":[{"mac":"","ip":"","name":"","type":"",)"
                                  R"("iface":"","ifname":"","last_seen":"0"}]}})"},
                      corrupt_row{"FieldOfAnotherKind",
                                  R"({"pelodrix_site_memory":1,"sites":{"s":[{"mac":1,"ip":"","name":"","type":"",)"
                                  R"("iface":"","ifname":"","last_seen":0}]}})"}),
    [](const ::testing::TestParamInfo<corrupt_row>& i) { return std::string(i.param.label); });

// The file is written and read without a document tree; what is written is
// the tree's own text, and any other member a later version or a person
// adds is read past.
site_record odd(std::string name) { return site_record{A, "10.0.0.10", std::move(name), "QV\t\"1\"", "10.0.0.1", "", -5}; }

// Builds the reference document with the nlohmann library, against which the hand-written output
// is compared. Its default object type sorts the members by name, so the order in which they are
// listed here does not matter.
nlohmann::json tree_of(const site_map& sites) {
    // Made an object explicitly: a default json value is null, and a memory without sites would
    // then be written as null instead of {}.
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [key, devices] : sites) {
        // For the same reason a site without devices needs an explicit array to come out as [].
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : devices)
            list.push_back({{"mac", r.mac}, {"ip", r.ip}, {"name", r.name}, {"type", r.type}, {"iface", r.iface},
                            {"ifname", r.ifname}, {"last_seen", r.last_seen}});
        all[key] = std::move(list);
    }
    return {{"pelodrix_site_memory", 1}, {"sites", std::move(all)}};
}

TEST(site_json, WritesTheTreesOwnText) {
    // The second site's key, a"/, sorts before b, so the expected text has it first. It also needs
    // its quote escaped but not its slash. The last row puts broken UTF-8 into a key as well as a
    // name.
    const std::vector<std::pair<const char*, site_map>> rows{
        {"no site", {}},
        {"a site with no device", {{"10.0.0.0/24", {}}}},
        {"two sites", {{"b", {dev(A, "10.0.0.10", "Gate"), dev(B, "10.0.0.11", "Pump")}}, {"a\"/", {dev(C, "1", "")}}}},
        {"every escape", {{"s", {odd(std::string("q\"b\\n\nc\r\b\f\x01\x1f\x7f \xC3\xA9 \xE2\x80\xAE"))}}}},
        {"bytes that are not UTF-8", {{"s\xff", {odd("bad \xC3(\xF0\x9F end\xE2")}}}},
    };
    for (const auto& [label, sites] : rows) {
        // Indents by one space and leaves non-ASCII characters as they are. The replace handler
        // puts U+FFFD where bytes are not UTF-8; the default handler would throw.
        const std::string tree =
            tree_of(sites).dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        EXPECT_EQ(site_json_text(sites), tree) << label;
    }
}

TEST(site_json, ReadsWhatItWroteAndSkipsWhatItDoesNotKnow) {
    const site_map sites{{"10.0.0.0/24", {dev(A, "10.0.0.10", "Gate"), odd("x\ny")}}, {"empty", {}}};
    // Includes a site with no devices, which must come back as an empty entry and not vanish.
    EXPECT_EQ(site_json_read(site_json_text(sites)), sites);
    // Unknown members stand at the top, inside a device and after the sites, and some hold names
    // that matter elsewhere: a nested "sites" or an "ip" of 5 must be skipped along with its
    // parent, not taken for the real one.
    const std::string extra = R"({"note":{"sites":[1,{"a":[]}]},"pelodrix_site_memory":1,"sites":{"s":[)"
                              R"({"mac":"02:00:00:00:00:0A","more":{"ip":5,"x":[[]]},"ip":"10.0.0.10","name":"Gate",)"
                              R"("type":"QV-100","iface":"10.0.0.1","ifname":"lan0","last_seen":1000,"z":null}]},)"
                              R"("later":[{"sites":{}}]})";
    const site_map read = site_json_read(extra);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read.at("s").size(), 1u);
    EXPECT_EQ(read.at("s")[0], dev(A, "10.0.0.10", "Gate"));
}

TEST_F(site_file, FolderInPlaceOfTheFileIsSetAside) {
    // The folder takes the very name of the file, so opening it as a file cannot give any content.
    fs::create_directories(path);
    site_memory m;
    std::string warning;
    m.load(path, warning);
    EXPECT_TRUE(m.sites().empty());
    EXPECT_NE(warning.find("set the file aside"), std::string::npos) << warning;
    // The name is free again, so a later save can put a file there.
    EXPECT_FALSE(fs::exists(path));
}

// ---- where it lives ----

// Sets (or, with nullptr, removes) one environment variable for as long as
// it lives.
struct env_guard {
    const char* name;
    std::string old;
    // Keeps a variable that was not set apart from one set to an empty text, so that the
    // destructor can remove the first instead of setting it.
    bool had;
    env_guard(const char* n, const char* value) : name(n), had(std::getenv(n) != nullptr) {
        // Copied before set() runs, since changing the environment may invalidate the pointer
        // getenv returned.
        if (had) old = std::getenv(n);
        set(value);
    }
    // Runs at the end of the scope even when an assertion leaves the test early, so one row cannot
    // disturb the next.
    ~env_guard() { set(had ? old.c_str() : nullptr); }
    void set(const char* value) const {
#ifdef _WIN32
        // An empty value removes the variable.
        ::_putenv_s(name, value != nullptr ? value : "");
#else
        // The 1 asks setenv to overwrite; with 0 a variable that already exists would keep its old
        // value.
        if (value != nullptr) ::setenv(name, value, 1); else ::unsetenv(name);
#endif
    }
};

#ifdef _WIN32
struct folder_row {
    const char* label;
    const char* local_app_data;
    const char* xdg;
    const char* expected;
};
std::ostream& operator<<(std::ostream& o, const folder_row& r) { return o << r.label; }
struct site_folder : ::testing::TestWithParam<folder_row> {};

TEST_P(site_folder, FollowsLocalAppData) {
    // Both variables are set in every row, so the outcome never depends on the environment of the
    // person running the tests.
    env_guard local("LOCALAPPDATA", GetParam().local_app_data);
    env_guard xdg("XDG_DATA_HOME", GetParam().xdg);
    EXPECT_EQ(site_memory_folder(), GetParam().expected);
}

// XDG_DATA_HOME has no say on Windows: it does not override LOCALAPPDATA in the second row, nor
// replace it in the third, where the folder comes back empty.
INSTANTIATE_TEST_SUITE_P(
    rows, site_folder,
    ::testing::Values(folder_row{"LocalAppData", R"(C:\Users\u\AppData\Local)", nullptr,
                                 R"(C:\Users\u\AppData\Local\pelodrix)"},
                      folder_row{"XdgDataHomeIgnored", R"(C:\Users\u\AppData\Local)", "C:/d/x",
                                 R"(C:\Users\u\AppData\Local\pelodrix)"},
                      folder_row{"NothingWithoutLocalAppData", nullptr, "C:/d/x", ""}),
    [](const ::testing::TestParamInfo<folder_row>& i) { return std::string(i.param.label); });

TEST(site_folder_windows, NameOutsideTheAnsiCodePageComesBackAsUtf8) {
    const wchar_t* old = ::_wgetenv(L"LOCALAPPDATA");
    // A copy, because the call below changes the variable and may invalidate the pointer.
    const std::wstring kept = old != nullptr ? old : L"";
    ASSERT_EQ(::_wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\Jos\u00e9 \u0416\\AppData\\Local"), 0);
    // Taken before the variable is restored and compared after, so a mismatch still leaves the
    // environment as it was.
    const std::string folder = site_memory_folder();
    ::_wputenv_s(L"LOCALAPPDATA", kept.c_str());
    // The wide name comes back as UTF-8: C3 A9 for U+00E9 and D0 96 for U+0416.
    EXPECT_EQ(folder, "C:\\Users\\Jos\xC3\xA9 \xD0\x96\\AppData\\Local\\pelodrix");
}
#else
struct folder_row {
    const char* label;
    const char* xdg;
    const char* home;
    const char* expected;
};
std::ostream& operator<<(std::ostream& o, const folder_row& r) { return o << r.label; }
struct site_folder : ::testing::TestWithParam<folder_row> {};

TEST_P(site_folder, FollowsTheDataHome) {
    // A null in the row removes the variable and an empty string sets it to nothing; the rows tell
    // these two cases apart.
    env_guard xdg("XDG_DATA_HOME", GetParam().xdg);
    env_guard home("HOME", GetParam().home);
    EXPECT_EQ(site_memory_folder(), GetParam().expected);
}

// XDG_DATA_HOME wins when it is an absolute path. Unset, empty or relative, it gives way to
// .local/share under HOME. With neither variable there is no folder, and the result is empty
// rather than a path relative to the working directory.
INSTANTIATE_TEST_SUITE_P(rows, site_folder,
                         ::testing::Values(folder_row{"XdgDataHome", "/d/x", "/home/u", "/d/x/pelodrix"},
                                           folder_row{"HomeWhenNoXdg", nullptr, "/home/u",
                                                      "/home/u/.local/share/pelodrix"},
                                           folder_row{"HomeWhenXdgEmpty", "", "/home/u",
                                                      "/home/u/.local/share/pelodrix"},
                                           folder_row{"RelativeXdgIgnored", "rel/x", "/home/u",
                                                      "/home/u/.local/share/pelodrix"},
                                           folder_row{"NothingSet", nullptr, nullptr, ""}),
                         [](const ::testing::TestParamInfo<folder_row>& i) { return std::string(i.param.label); });

#endif

}  // namespace

}  // namespace site_memory_test
