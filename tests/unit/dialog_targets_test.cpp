// The device a Reboot or Set IP addresses dialog names, as both windows fill
// it in from the selected row and read it back from the entries.
#include "app/dialog_targets.h"

#include <gtest/gtest.h>

#include <cstring>

#include "net/mac_text.h"
#include "net/proto.h"

namespace dialog_targets_test {

namespace {

device listed(std::uint32_t host_ip, mac_bytes mac) {
    device d;
    d.ip = ipv4::from_host(host_ip);
    d.mac = mac;
    return d;
}

const mac_bytes MAC{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

}  // namespace

TEST(DialogTarget, TheSelectedDeviceIsNamedByMacAndOfferedItsAddress) {
    const setip_target t = setip_target_for(nullptr);
    EXPECT_EQ(t.ip, 0u);
    EXPECT_EQ(t.new_ip, 0u);
    EXPECT_EQ(t.subnet, 0xFFFFFF00u);
    EXPECT_EQ(t.across_router, 0);

    const device selected = listed(0x0A000007, MAC);
    const setip_target s = setip_target_for(&selected);
    EXPECT_EQ(mac_format(s.mac), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(s.ip, 0x0A000007u);
    // The new address starts as the current one, so a user who changes only the mask or gateway
    // keeps the device where it is.
    EXPECT_EQ(s.new_ip, 0x0A000007u);
    EXPECT_EQ(s.subnet, 0xFFFFFF00u);
    EXPECT_EQ(s.across_router, 0);

    // An answer without a MAC is reachable only at its address.
    reboot_target r;
    // The empty braces make an all-zero MAC, which target_device takes as none: it sets
    // across_router, and reboot_request_of turns that flag into by_ip.
    target_device(r, listed(0x0A000008, {}));
    EXPECT_EQ(r.across_router, 1);
    EXPECT_EQ(r.ip, 0x0A000008u);
    EXPECT_TRUE(reboot_request_of(r).by_ip);
}

TEST(DialogTarget, EntriesShowTheTargetWithTheDevicesPortWhenItNamesNone) {
    reboot_target t;
    target_device(t, listed(0x0A000007, MAC));
    const target_entries e = entries_of(t);
    EXPECT_EQ(e.mac, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(e.remote_ip, 0x0A000007u);
    EXPECT_EQ(e.port, PROTO_PORT);
    // A port set in the target wins over PROTO_PORT; the default is filled in only while the
    // target's port is unset.
    t.port = 1234;
    EXPECT_EQ(entries_of(t).port, 1234u);
}

// One set of dialog entries and what store_target makes of it. When stored is false, the mac field
// holds the expected error text, and ip and port are not looked at.
struct store_row {
    const char* name;
    target_entries entries;
    bool stored;
    const char* mac;  // as stored, or the error's text
    std::uint32_t ip;
    std::uint16_t port;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// store_row; a failure then shows the row's name instead of raw bytes.
void PrintTo(const store_row& r, std::ostream* os) { *os << r.name; }

class DialogTargetStore : public ::testing::TestWithParam<store_row> {};

TEST_P(DialogTargetStore, NamesTheDeviceOneWayOnly) {
    const store_row& row = GetParam();
    reboot_target t;
    // Non-zero leftovers make both outcomes visible: storing by MAC has to clear them, and a
    // refused entry has to leave them alone.
    t.ip = 0x01020304;  // left from the dialog's start
    t.port = 9;
    std::string error;
    ASSERT_EQ(store_target(row.entries, t, error), row.stored);
    if (!row.stored) {
        EXPECT_EQ(error, row.mac);
        EXPECT_EQ(t.ip, 0x01020304u);  // unchanged
        return;
    }
    EXPECT_EQ(mac_format(t.mac), row.mac);
    EXPECT_EQ(t.ip, row.ip);
    EXPECT_EQ(t.port, row.port);
    EXPECT_EQ(t.across_router, row.entries.across_router);
    const reboot_request req = reboot_request_of(t);
    EXPECT_EQ(req.by_ip, row.entries.across_router != 0);
    EXPECT_EQ(req.ip, row.ip);
    EXPECT_EQ(std::memcmp(req.mac, t.mac, sizeof t.mac), 0);
}

// With across_router at 0 the MAC decides and address and port become 0; at 1 the MAC is zeroed
// without being parsed, so "nonsense" passes. Port 70000 is cut to 16 bits: 70000 - 65536 = 4464.
// "00:1A:2B" has too few groups, while "100" has the right shape but exceeds a byte.
INSTANTIATE_TEST_SUITE_P(
    Rows, DialogTargetStore,
    ::testing::Values(
        store_row{"by_mac_clears_address_and_port", {"00-1a-2b-3c-4d-5e", 0x0A000007, 17784, 0}, true,
                  "00:1A:2B:3C:4D:5E", 0, 0},
        store_row{"by_ip_clears_the_mac", {"00:1A:2B:3C:4D:5E", 0x0A000007, 17784, 1}, true, "00:00:00:00:00:00",
                  0x0A000007, 17784},
        store_row{"by_ip_ignores_an_unreadable_mac", {"nonsense", 0x0A000007, 70000, 1}, true, "00:00:00:00:00:00",
                  0x0A000007, 70000 & 0xFFFF},
        store_row{"bad_format", {"00:1A:2B", 0, 17784, 0}, false, MAC_BAD_FORMAT_TEXT, 0, 0},
        store_row{"bad_value", {"100:1A:2B:3C:4D:5E", 0, 17784, 0}, false, MAC_BAD_VALUE_TEXT, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// across_router stays 0 from the null selection, which is why the command is expected to go by
// MAC.
TEST(DialogTarget, SetIpCommandCarriesEverySetting) {
    setip_target t = setip_target_for(nullptr);
    std::memcpy(t.mac, MAC.data(), sizeof t.mac);
    t.new_ip = 0x0A000009;
    t.gateway = 0x0A000001;
    t.use_dhcp = 1;
    const setip_command c = setip_command_of(t);
    EXPECT_FALSE(c.by_ip);
    EXPECT_EQ(std::memcmp(c.mac, MAC.data(), sizeof c.mac), 0);
    EXPECT_EQ(c.new_ip, 0x0A000009u);
    EXPECT_EQ(c.subnet, 0xFFFFFF00u);
    EXPECT_EQ(c.gateway, 0x0A000001u);
    EXPECT_TRUE(c.use_dhcp);
}

struct refusal_row {
    const char* name;
    std::uint32_t new_ip, subnet;
    bool dhcp;
    // An empty text means the settings may go; otherwise it is the whole message shown for the
    // refusal.
    const char* want;
};

class SetIpRefusal : public ::testing::TestWithParam<refusal_row> {};

TEST_P(SetIpRefusal, SaysWhyTheSettingsCannotGo) {
    const refusal_row& r = GetParam();
    EXPECT_EQ(setip_refusal(r.new_ip, r.subnet, r.dhcp), r.want);
}

INSTANTIATE_TEST_SUITE_P(
    rows, SetIpRefusal,
    ::testing::Values(
        refusal_row{"fine", 0x0A05001F, 0xFFFFFF00, false, ""},
        refusal_row{"broadcast", 0xFFFFFFFF, 0xFFFFFF00, false,
                    "255.255.255.255 is the broadcast address, not a device's address."},
        refusal_row{"mask_with_holes", 0x0A05001F, 0xC0A864C8, false,
                    "192.168.100.200 is not a subnet mask: its one bits must come first."},
        refusal_row{"address_checked_before_mask", 0x7F000001, 0xC0A864C8, false,
                    "127.0.0.1 is a loopback address (127.0.0.0/8), not a device's address."},
        refusal_row{"dhcp_takes_what_the_server_gives", 0xFFFFFFFF, 0xC0A864C8, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace dialog_targets_test
