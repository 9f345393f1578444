/*
 * Checks the one device registry of the process, reached through the devlist_ functions: arrival
 * order, one record per identity, and who owns a record. The registry is shared by the tests, so
 * the fixtures initialise it before their first test and clear it around each one. Records come
 * from calloc; devlist_add returning 0 takes a record over, while -1 leaves it with the caller,
 * who frees it. A device is known by its mac or, if that is all zero, by its address.
 */
#include "net/device_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The caller owns the result until devlist_add accepts it. Only the last mac byte is set, so
// passing 0 makes a device without a mac.
device_info* record(std::uint8_t last_mac_byte, const char* name, std::uint32_t ip = 0) {
    auto* d = static_cast<device_info*>(std::calloc(1, sizeof(device_info)));
    d->mac[5] = last_mac_byte;
    d->device_ip = ip;
    // Leaves the last byte of the field as calloc zeroed it, so that even a cut name ends in a
    // NUL, which names() depends on.
    std::strncpy(d->name, name, sizeof d->name - 1);
    return d;
}

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (devlist_node* n = devlist_first(); n != nullptr; n = n->next) out.emplace_back(n->record->name);
    return out;
}

// Clearing before and after a test keeps records from passing between tests, whatever their order.
struct registry : ::testing::Test {
    static void SetUpTestSuite() { devlist_init(); }
    void SetUp() override { devlist_clear(); }
    void TearDown() override { devlist_clear(); }
};

}  // namespace

// Runs in a fresh process: the registry starts uninitialised there.
TEST(RegistryBeforeInit, RefusesRecordsAndClearDoesNothing) {
    // The child answers through its exit code: 0 if the add was refused and the list stayed empty,
    // 1 if not. The clear runs first and has to return, or that exit is never reached.
    EXPECT_EXIT(
        {
            device_info* d = record(1, "early");
            devlist_clear();
            const bool refused = devlist_add(d) == -1 && devlist_first() == nullptr;
            std::free(d);  // still ours
            std::exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(registry, KeepsArrivalOrder) {
    // The temporary string lives to the end of the whole expression, long enough for record() to
    // copy the name.
    for (std::uint8_t i = 1; i <= 4; ++i) ASSERT_EQ(devlist_add(record(i, std::to_string(i).c_str())), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(registry, FirstRecordForAMacWins) {
    ASSERT_EQ(devlist_add(record(7, "first", 0x0100000A)), 0);
    // Same mac, other address and name. It must be refused for the mac alone, and the first record
    // must keep its own name and address.
    device_info* later = record(7, "second", 0x0200000A);
    EXPECT_EQ(devlist_add(later), -1);
    std::free(later);
    ASSERT_NE(devlist_first(), nullptr);
    EXPECT_STREQ(devlist_first()->record->name, "first");
    EXPECT_EQ(devlist_first()->record->device_ip, 0x0100000Au);
    EXPECT_EQ(devlist_first()->next, nullptr);
}

TEST_F(registry, DevicesWithoutMacAtOneAddressAreOne) {
    // Both records take the default address 0 and have no mac, so they are one device in spite of
    // their names.
    ASSERT_EQ(devlist_add(record(0, "by ip 1")), 0);
    device_info* other = record(0, "by ip 2");
    EXPECT_EQ(devlist_add(other), -1);
    std::free(other);
    EXPECT_EQ(names(), (std::vector<std::string>{"by ip 1"}));
}

namespace {

// Records offered in turn: last MAC byte (0: no MAC) and device address.
struct offer {
    std::uint8_t mac;
    std::uint32_t ip;
    const char* name;
};

struct identity_case {
    const char* name;
    std::vector<offer> offers;
    std::vector<std::string> kept;
};

void PrintTo(const identity_case& c, std::ostream* os) { *os << c.name; }

class registry_identity : public ::testing::TestWithParam<identity_case> {
protected:
    // The registry may already be initialised by the other fixture. A second devlist_init then
    // returns -1 and keeps what is there, so its result is not needed.
    static void SetUpTestSuite() { devlist_init(); }
    void SetUp() override { devlist_clear(); }
    void TearDown() override { devlist_clear(); }
};

}  // namespace

TEST_P(registry_identity, KeepsOneRecordPerMacOrWithoutMacPerAddress) {
    for (const offer& o : GetParam().offers) {
        device_info* d = record(o.mac, o.name, o.ip);
        // Frees only what was refused. An accepted record is still in the list that names() reads
        // below.
        if (devlist_add(d) != 0) std::free(d);
    }
    EXPECT_EQ(names(), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, registry_identity,
    ::testing::Values(
        identity_case{"three_without_mac_at_three_addresses",
                      {{0, 0x1F02470A, "a"}, {0, 0x2002470A, "b"}, {0, 0x2102470A, "c"}},
                      {"a", "b", "c"}},
        identity_case{"without_mac_again_at_the_same_address", {{0, 0x1F02470A, "a"}, {0, 0x1F02470A, "again"}}, {"a"}},
        identity_case{"real_mac_at_two_addresses_first_wins", {{5, 0x1F02470A, "first"}, {5, 0x2002470A, "later"}}, {"first"}},
        // An address that the key of a MAC-less record is made from never
        // meets a MAC of the same number.
        identity_case{"without_mac_beside_a_mac_of_the_same_number",
                      {{0, 0x00000005, "no mac"}, {5, 0x00000005, "mac 5"}},
                      {"no mac", "mac 5"}},
        identity_case{"mac_and_no_mac_share_an_address", {{7, 0x1F02470A, "mac"}, {0, 0x1F02470A, "no mac"}},
                      {"mac", "no mac"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(registry, SecondInitFailsAndKeepsRecords) {
    ASSERT_EQ(devlist_add(record(1, "kept")), 0);
    EXPECT_EQ(devlist_init(), -1);
    EXPECT_EQ(names(), (std::vector<std::string>{"kept"}));
}

TEST_F(registry, ClearEmptiesAndAMacCanReturnAfterwards) {
    ASSERT_EQ(devlist_add(record(1, "a")), 0);
    ASSERT_EQ(devlist_add(record(2, "b")), 0);
    devlist_clear();
    EXPECT_EQ(devlist_first(), nullptr);
    devlist_clear();
    EXPECT_EQ(devlist_first(), nullptr);
    // Shows that clear also empties the duplicate check; with only the list emptied, mac 1 would
    // be refused here.
    ASSERT_EQ(devlist_add(record(1, "a again")), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"a again"}));
}

TEST_F(registry, RefusesNoRecord) { EXPECT_EQ(devlist_add(nullptr), -1); }

// Thousands of records cross the registry's node blocks and make its MAC
// index grow several times: order, ownership and the duplicate check hold
// across every growth, and again after a clear.
TEST_F(registry, LargeSiteKeepsOrderAndRefusesEveryDuplicate) {
    constexpr std::uint32_t count = 5000;
    // Gives every i below 5000 a mac of its own. Even numbers count up from one base, while odd
    // ones go into bits 24 and up, so i = 1 becomes A0:00:01:00:00:00.
    auto large = [](std::uint32_t i) {
        auto* d = static_cast<device_info*>(std::calloc(1, sizeof(device_info)));
        // Both a dense run (one vendor's block) and MACs far apart.
        const std::uint64_t mac = i % 2 == 0 ? 0x0271'0100'0000ull + i : 0xA000'0000'0000ull ^ (std::uint64_t{i} << 24);
        // Takes the 48-bit number apart from the top: b = 0 shifts by 40 and b = 5 by 0.
        for (int b = 0; b < 6; ++b) d->mac[b] = static_cast<std::uint8_t>(mac >> (40 - 8 * b));
        // The address doubles as the arrival number, which the walk below compares with its own
        // count.
        d->device_ip = i;
        return d;
    };
    // The second round adds the same macs again, which works only if the clear left none of them
    // in the index.
    for (int round = 0; round < 2; ++round) {
        for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(devlist_add(large(i)), 0) << i;
        // Steps of 7 land on even and odd numbers in turn, so both kinds of mac are offered again.
        for (std::uint32_t i = 0; i < count; i += 7) {
            device_info* again = large(i);
            EXPECT_EQ(devlist_add(again), -1) << i;
            std::free(again);
        }
        std::uint32_t seen = 0;
        for (devlist_node* n = devlist_first(); n != nullptr; n = n->next) {
            const std::uint32_t ip = n->record->device_ip;
            ASSERT_EQ(ip, seen);
            ++seen;
        }
        EXPECT_EQ(seen, count);
        devlist_clear();
        EXPECT_EQ(devlist_first(), nullptr);
    }
}
