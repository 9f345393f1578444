/*
 * Checks a registry that keeps devices in arrival order and holds one per identity, which is the
 * mac or, without one, the address. The tests add raw records or finished devices and read them
 * back by iteration, size() and find(). Each test has registries of its own, so no state passes
 * between them. The last tests leave the registry aside and check how device::from() reads a raw
 * record: where the texts end, the order of the address bytes, and when a mac counts as present.
 */
#include "net/device_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace device_registry_test {

namespace {

// A record as the scanner fills it: last MAC byte (0: no MAC), device
// address, name.
device_info record(std::uint8_t last_mac_byte, const char* name, std::uint32_t ip = 0) {
    device_info d{};
    d.mac[5] = last_mac_byte;
    d.device_ip = ip;
    // Leaves the last byte of the zeroed field alone, so a name cut at the field's end still has
    // its NUL.
    std::strncpy(d.name, name, sizeof d.name - 1);
    return d;
}

std::vector<std::string> names(const device_registry& r) {
    std::vector<std::string> out;
    for (const device& d : r) out.push_back(d.name);
    return out;
}

// Records offered in turn: last MAC byte (0: no MAC) and device address.
struct offer {
    std::uint8_t mac;
    std::uint32_t ip;
    const char* name;
};

struct identity_case {
    const char* name;
    std::vector<offer> offers;
    std::vector<bool> added;  // what add() said to each offer
    std::vector<std::string> kept;
};

void PrintTo(const identity_case& c, std::ostream* os) { *os << c.name; }

class registry_identity : public ::testing::TestWithParam<identity_case> {};

}  // namespace

TEST_P(registry_identity, KeepsTheFirstPerMacOrWithoutMacPerAddress) {
    device_registry r;
    std::vector<bool> added;
    // The record is a temporary that is gone after this statement, so the registry has to keep its
    // own data for names() to read later.
    for (const offer& o : GetParam().offers) added.push_back(r.add(record(o.mac, o.name, o.ip)));
    // The answers and the contents are checked apart: a refused offer that was stored all the same
    // would show in names() and size().
    EXPECT_EQ(added, GetParam().added);
    EXPECT_EQ(names(r), GetParam().kept);
    EXPECT_EQ(r.size(), GetParam().kept.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, registry_identity,
    ::testing::Values(
        identity_case{"arrival_order", {{1, 1, "1"}, {2, 2, "2"}, {3, 3, "3"}, {4, 4, "4"}},
                      {true, true, true, true}, {"1", "2", "3", "4"}},
        identity_case{"same_mac_first_record_wins", {{7, 0x0100000A, "first"}, {7, 0x0200000A, "second"}},
                      {true, false}, {"first"}},
        identity_case{"without_mac_at_one_address_are_one", {{0, 0, "by ip 1"}, {0, 0, "by ip 2"}},
                      {true, false}, {"by ip 1"}},
        identity_case{"three_without_mac_at_three_addresses",
                      {{0, 0x1F02470A, "a"}, {0, 0x2002470A, "b"}, {0, 0x2102470A, "c"}},
                      {true, true, true}, {"a", "b", "c"}},
        identity_case{"without_mac_again_at_the_same_address", {{0, 0x1F02470A, "a"}, {0, 0x1F02470A, "again"}},
                      {true, false}, {"a"}},
        identity_case{"real_mac_at_two_addresses_first_wins", {{5, 0x1F02470A, "first"}, {5, 0x2002470A, "later"}},
                      {true, false}, {"first"}},
        // An address that the key of a MAC-less record is made from never
        // meets a MAC of the same number.
        identity_case{"without_mac_beside_a_mac_of_the_same_number",
                      {{0, 0x00000005, "no mac"}, {5, 0x00000005, "mac 5"}}, {true, true}, {"no mac", "mac 5"}},
        identity_case{"mac_and_no_mac_share_an_address", {{7, 0x1F02470A, "mac"}, {0, 0x1F02470A, "no mac"}},
                      {true, true}, {"mac", "no mac"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceRegistry, TheFirstDeviceKeepsItsAddressNameAndType) {
    device_registry r;
    device_info first = record(7, "first", 0x0100000A);
    std::strcpy(first.type, "QV-100");
    ASSERT_TRUE(r.add(first));
    device_info later = record(7, "second", 0x0200000A);
    std::strcpy(later.type, "QV-200");
    // This one is offered as a finished device and the first as a raw record; the duplicate check
    // has to treat both ways alike.
    EXPECT_FALSE(r.add(device::from(later)));
    // The key is made from the raw record, and must equal the one the registry holds for the
    // device read from it.
    const device* kept = r.find(device_key(first));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, device::from(first));
    EXPECT_EQ(kept->type, "QV-100");
}

TEST(DeviceRegistry, ClearEmptiesAndAMacCanReturnAfterwards) {
    device_registry r;
    ASSERT_TRUE(r.add(record(1, "a")));
    ASSERT_TRUE(r.add(record(2, "b")));
    r.clear();
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.begin(), r.end());
    // An index entry that outlived the clear would show here, as find() must return null for a mac
    // that was there before.
    EXPECT_EQ(r.find(device_key(record(1, "a"))), nullptr);
    // Clearing a registry that is already empty has to leave it empty and usable, as the add below
    // shows.
    r.clear();
    EXPECT_TRUE(r.empty());
    ASSERT_TRUE(r.add(record(1, "a again")));
    EXPECT_EQ(names(r), (std::vector<std::string>{"a again"}));
}

// Two registries are two: what one holds does not refuse a device in the
// other.
TEST(DeviceRegistry, EachOwnerHasItsOwn) {
    device_registry a, b;
    ASSERT_TRUE(a.add(record(1, "in a")));
    EXPECT_TRUE(b.add(record(1, "in b")));
    EXPECT_EQ(names(a), (std::vector<std::string>{"in a"}));
    EXPECT_EQ(names(b), (std::vector<std::string>{"in b"}));
}

// A site of 50,000 devices: order, the duplicate check and the index hold
// across every growth of the registry, and again after a clear.
TEST(DeviceRegistry, LargeSiteKeepsOrderAndRefusesEveryDuplicate) {
    constexpr std::uint32_t count = 50000;
    // Gives every i below 50,000 a mac of its own. Such an i needs at most 16 bits, so shifted by
    // 24 it stays below the top byte A0, and the even run starts with 02. For example, i = 3
    // becomes A0:00:03:00:00:00.
    auto large = [](std::uint32_t i) {
        device_info d{};
        // Both a dense run (one vendor's block) and MACs far apart.
        const std::uint64_t mac = i % 2 == 0 ? 0x0271'0100'0000ull + i : 0xA000'0000'0000ull ^ (std::uint64_t{i} << 24);
        // Writes the highest byte first, so mac[0] is the byte a person reads first.
        for (int b = 0; b < 6; ++b) d.mac[b] = static_cast<std::uint8_t>(mac >> (40 - 8 * b));
        d.device_ip = i;
        return d;
    };
    device_registry r;
    // The second round reuses the same macs, so a key left behind by clear() would make an add
    // fail.
    for (int round = 0; round < 2; ++round) {
        for (std::uint32_t i = 0; i < count; ++i) ASSERT_TRUE(r.add(large(i))) << i;
        // An odd step reaches even and odd numbers in turn, and so tests both the dense run and
        // the scattered macs.
        for (std::uint32_t i = 0; i < count; i += 7) EXPECT_FALSE(r.add(large(i))) << i;
        std::uint32_t seen = 0;
        for (const device& d : r) {
            ASSERT_EQ(d.ip.net(), seen);
            // Compares addresses and not values: the index must lead to this very element in the
            // sequence, not to an equal copy or to a place from before the storage grew.
            ASSERT_EQ(r.find(d.key()), &d);
            ++seen;
        }
        EXPECT_EQ(seen, count);
        r.clear();
        EXPECT_TRUE(r.empty());
    }
}

namespace {

struct field_case {
    const char* name;
    std::string bytes;     // written into the 256-byte field, cut at 256
    std::string expected;  // what the device's text holds
};

void PrintTo(const field_case& c, std::ostream* os) { *os << c.name; }

class device_fields : public ::testing::TestWithParam<field_case> {};

}  // namespace

// Name and type are the bytes as sent, up to the first NUL and never past
// the field.
TEST_P(device_fields, TextsAreCutAtTheFirstNulOrTheFieldsEnd) {
    // Zeroed first, so a shorter text is followed by a NUL. Bytes that fill the whole field leave
    // none, and then the field's size has to stop the read.
    device_info d{};
    std::memcpy(d.name, GetParam().bytes.data(), std::min<std::size_t>(GetParam().bytes.size(), sizeof d.name));
    std::memcpy(d.type, GetParam().bytes.data(), std::min<std::size_t>(GetParam().bytes.size(), sizeof d.type));
    const device v = device::from(d);
    EXPECT_EQ(v.name, GetParam().expected);
    EXPECT_EQ(v.type, GetParam().expected);
}

// The length 11 is given by hand (4 letters, the NUL, 6 letters), since a plain literal would end
// at the NUL and never bring "hidden" into the field. Blanks stay in the device's text; it is the
// columns that trim them.
INSTANTIATE_TEST_SUITE_P(
    Table, device_fields,
    ::testing::Values(field_case{"empty", "", ""}, field_case{"plain", "Boiler", "Boiler"},
                      field_case{"cut_at_the_first_nul", std::string("Pump\0hidden", 11), "Pump"},
                      field_case{"blanks_kept", "  Pump  ", "  Pump  "},
                      field_case{"a_full_field_without_nul", std::string(256, 'x'), std::string(256, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Device, ReadsTheRecordsAddressesAndMac) {
    device_info d{};
    // The addresses are in network order, so on a little-endian machine the first octet is the
    // lowest byte. 0x0A01470A reads from the low end as 0A, 47, 01, 0A, which is 10.71.1.10.
    d.iface_ip = 0x0101470A;   // 10.71.1.1
    d.device_ip = 0x0A01470A;  // 10.71.1.10
    const std::uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x05, 0x01};
    std::memcpy(d.mac, mac, 6);
    const device v = device::from(d);
    EXPECT_EQ(v.iface, ipv4::from_octets(10, 71, 1, 1));
    EXPECT_EQ(v.ip, ipv4::from_octets(10, 71, 1, 10));
    EXPECT_EQ(v.mac, (mac_bytes{0x02, 0x00, 0x00, 0x00, 0x05, 0x01}));
    EXPECT_TRUE(v.has_mac());
    EXPECT_EQ(v.key(), device_key(d));
    EXPECT_TRUE(v.key().by_mac());
    // These are the only bytes that were not zero. With them cleared the mac counts as missing,
    // and the key falls back to the address.
    d.mac[4] = d.mac[5] = d.mac[0] = 0;
    EXPECT_FALSE(device::from(d).has_mac());
    EXPECT_FALSE(device::from(d).key().by_mac());
}

}  // namespace device_registry_test
