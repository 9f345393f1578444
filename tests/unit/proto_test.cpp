/*
 * Compares the packet builders byte for byte with hex written out by hand, and feeds the decoders
 * datagrams that are valid but for a few bytes. answer() joins a fixed 27-byte head to the
 * attributes under test, and patched() overwrites part of the result at an offset, so most table
 * rows differ from an accepted answer in one field. The receiving interface and the sender's
 * address are passed beside the datagram, because the discovery decoder compares them with what
 * the bytes claim.
 */
#include "net/proto.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "hex.h"

namespace proto_test {

inline std::uint32_t ip(const char* dotted) { return ::inet_addr(dotted); }

namespace {

// A valid discovery answer to the probe of interface 192.168.1.10, from a
// device that names itself by MAC; `tail` are the attributes.
std::vector<std::uint8_t> answer(std::string_view tail = "02 03 41 42 43") {
    // The patched rows rely on these offsets: destination block at 0 (type, address at 2, port at
    // 6), source block at 8, magic at 18, flags at 20, command word at 21, command at 25.
    // Attributes start at 27. The port bytes 45 78 are 17784.
    auto d = hex("00 02 C0 A8 01 0A 45 78, 00 01 00 1A 2B 3C 4D 5E, 01 00, C0 01, 00, 00 01 00 01, 00 01");
    auto t = hex(tail);
    d.insert(d.end(), t.begin(), t.end());
    return d;
}

// Must stay equal to the C0 A8 01 0A in the head that answer() builds, or the valid rows are
// dropped as meant for another address.
const std::uint32_t iface = ::inet_addr("192.168.1.10");
// Ends in 77, hex 4D, which is what the rows with a source block by IP repeat or miss by one (4E).
const std::uint32_t sender = ::inet_addr("192.168.1.77");

}  // namespace

TEST(Packets, DiscoveryProbeIsTheDocumentedBytes) {
    EXPECT_EQ(bytes_of(build_discovery_probe(iface)),
              hex("01 00 00 00 00 00 45 78, 00 02 C0 A8 01 0A 45 78, 01 00, C0 01, 01, 00 01 00 01, 00 01"));
    // Only the interface address moves between interfaces.
    auto other = bytes_of(build_discovery_probe(ip("10.1.2.3")));
    auto base = bytes_of(build_discovery_probe(iface));
    for (std::size_t i = 0; i < base.size(); ++i) {
        // The source block starts at 8 with two type bytes, so its address fills bytes 10 to 13.
        if (i < 10 || i > 13) {
            EXPECT_EQ(other[i], base[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(std::vector<std::uint8_t>(other.begin() + 10, other.begin() + 14), hex("0A 01 02 03"));
}

TEST(Packets, RebootRequests) {
    // Both address forms fill eight bytes, a MAC after 00 01 or an IP and port after 00 02, so
    // later fields keep their offsets. A local address of 0 goes out as four zero bytes, still
    // followed by the port.
    EXPECT_EQ(bytes_of(build_reboot_request(proto_addr::by_mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), 0)),
              hex("00 01 00 1A 2B 3C 4D 5E, 00 02 00 00 00 00 45 78, 01 00, C0 01, 01, 00 01 00 01, 00 04"));
    EXPECT_EQ(bytes_of(build_reboot_request(proto_addr::by_ip(ip("192.168.1.20")), 0)),
              hex("00 02 C0 A8 01 14 45 78, 00 02 00 00 00 00 45 78, 01 00, C0 01, 01, 00 01 00 01, 00 04"));
}

TEST(Packets, SetIpRequestByMac) {
    // Address, mask and gateway follow the 27-byte head at 27, 31 and 35, and the DHCP byte comes
    // last at 39, which makes 40 bytes.
    setip_settings s{ip("192.168.1.50"), ip("255.255.255.0"), ip("192.168.1.1"), 0};
    EXPECT_EQ(bytes_of(build_setip_request(proto_addr::by_mac({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), 0, s)),
              hex("00 01 00 1A 2B 3C 4D 5E, 00 02 00 00 00 00 45 78, 01 00, C0 01, 01, 00 01 00 01, 00 03,"
                  "C0 A8 01 32, FF FF FF 00, C0 A8 01 01, 00"));
    s.use_dhcp = 0x101;  // only the low byte travels
    auto p = build_setip_request(proto_addr::by_ip(ip("10.0.0.5")), ip("10.0.0.1"), s);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 16), hex("00 02 0A 00 00 05 45 78 00 02 0A 00 00 01 45 78"));
    EXPECT_EQ(p[39], 1);
}

TEST(DiscoveryAnswer, DecodesMacNameAndType) {
    device_info d;
    // Attribute 02 holds the name and 03 the type, each as type, length, value. The unknown 09
    // must be stepped over by its length.
    ASSERT_TRUE(decode_discovery_answer(answer("02 03 41 42 43, 03 02 58 59, 09 01 FF"), sender, iface, d));
    EXPECT_EQ(d.iface_ip, iface);
    // The source block holds only a MAC here, so the device's IP has to come from the datagram's
    // sender.
    EXPECT_EQ(d.device_ip, sender);
    EXPECT_EQ(std::vector<std::uint8_t>(d.mac, d.mac + 6), hex("00 1A 2B 3C 4D 5E"));
    EXPECT_STREQ(d.name, "ABC");
    EXPECT_STREQ(d.type, "XY");
}

struct answer_case {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::uint8_t> datagram;
    std::uint32_t from;
    bool accepted;
};

class DiscoveryChecks : public ::testing::TestWithParam<answer_case> {};

std::vector<std::uint8_t> patched(std::size_t at, std::string_view bytes, std::string_view tail = "02 03 41 42 43") {
    auto d = answer(tail);
    auto b = hex(bytes);
    // Overwrites in place without growing the vector, so the offset plus the patch length must
    // stay within the datagram.
    std::copy(b.begin(), b.end(), d.begin() + static_cast<long>(at));
    return d;
}

// Answer naming the device by IP (192.168.1.77:17784) in its source block.
std::vector<std::uint8_t> by_ip(std::string_view src_block) { return patched(8, src_block); }

// The length limit lies between 27 bytes, refused, and 28, accepted even though one byte makes no
// attribute. In the flags byte the low bit marks a request: 01 is refused, while FE, with that bit
// clear, passes. A source block of type 00 02 must match the sender's address and port 17784, but
// type 00 07 is accepted whatever follows. An answer whose sender is the interface itself is
// dropped although its bytes are valid.
INSTANTIATE_TEST_SUITE_P(
    Table, DiscoveryChecks,
    ::testing::Values(
        answer_case{"valid", answer(), sender, true},
        answer_case{"own_probe_heard_back", answer(), iface, false},
        answer_case{"exactly_27_bytes", answer(""), sender, false},
        answer_case{"28_bytes_one_stray_byte", answer("02"), sender, true},
        answer_case{"wrong_magic", patched(18, "C0 02"), sender, false},
        answer_case{"dst_not_ip", patched(0, "00 01"), sender, false},
        answer_case{"dst_broadcast_another_stations_probe",
                    hex("01 00 00 00 00 00 45 78, 00 02 C0 A8 01 4D 45 78, 01 00, C0 01, 01, 00 01 00 01, 00 01 02 00"),
                    sender, false},
        answer_case{"dst_wrong_port", patched(6, "45 79"), sender, false},
        answer_case{"dst_other_address", patched(2, "C0 A8 01 0B"), sender, false},
        answer_case{"request_bit_set", patched(20, "01"), sender, false},
        answer_case{"flags_FE_accepted", patched(20, "FE"), sender, true},
        answer_case{"wrong_cmd_word", patched(21, "00 01 00 02"), sender, false},
        answer_case{"wrong_command", patched(25, "00 03"), sender, false},
        answer_case{"src_ip_matches_sender", by_ip("00 02 C0 A8 01 4D 45 78"), sender, true},
        answer_case{"src_ip_other_address", by_ip("00 02 C0 A8 01 4E 45 78"), sender, false},
        answer_case{"src_ip_other_port", by_ip("00 02 C0 A8 01 4D 45 79"), sender, false},
        answer_case{"src_other_type_not_examined", by_ip("00 07 FF FF FF FF FF FF"), sender, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DiscoveryChecks, AcceptsOrDrops) {
    device_info d;
    EXPECT_EQ(decode_discovery_answer(GetParam().datagram, GetParam().from, iface, d), GetParam().accepted);
}

TEST(DiscoveryAnswer, SourceByIpYieldsZeroMac) {
    device_info d;
    ASSERT_TRUE(decode_discovery_answer(by_ip("00 02 C0 A8 01 4D 45 78"), sender, iface, d));
    // The block's last six bytes are an address and port here, and C0 A8 01 4D 45 78 must not be
    // passed on as a MAC.
    EXPECT_EQ(std::vector<std::uint8_t>(d.mac, d.mac + 6), hex("00 00 00 00 00 00"));
}

struct tlv_case {
    const char* name;
    const char* tail;
    const char* want_name;
    const char* want_type;
};

class AttributeWalk : public ::testing::TestWithParam<tlv_case> {};

// An attribute that claims more than is left ends the walk but keeps earlier results: 03 05 with
// two bytes remaining leaves the name A. A zero length empties the field only when more bytes
// follow. As the final two bytes, 02 00 is not read, so A stays.
INSTANTIATE_TEST_SUITE_P(
    Table, AttributeWalk,
    ::testing::Values(
        tlv_case{"stray_byte", "02", "", ""},
        tlv_case{"runs_past_end_keeps_earlier", "02 01 41, 03 05 42 43", "A", ""},
        tlv_case{"length_zero_empties", "02 02 41 42, 02 00, 03 01 43", "", "C"},
        tlv_case{"length_zero_as_last_two_bytes_not_read", "02 01 41, 02 00", "A", ""},
        tlv_case{"last_one_wins", "02 01 41, 02 01 42", "B", ""},
        tlv_case{"unknown_types_skipped", "07 02 41 41, 03 01 54", "", "T"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(AttributeWalk, FillsNameAndType) {
    device_info d;
    ASSERT_TRUE(decode_discovery_answer(answer(GetParam().tail), sender, iface, d));
    EXPECT_STREQ(d.name, GetParam().want_name);
    EXPECT_STREQ(d.type, GetParam().want_type);
}

TEST(DiscoveryAnswer, A255ByteValueFillsTheField) {
    // FF is the largest value the one-byte length can hold, so this is the longest name a device
    // can send.
    std::string tail = "02 FF";
    for (int i = 0; i < 255; ++i) tail += " 5A";
    device_info d;
    ASSERT_TRUE(decode_discovery_answer(answer(tail), sender, iface, d));
    EXPECT_EQ(std::strlen(d.name), 255u);
    // With 255 characters the terminator sits at index 255, so the field needs room for 256 bytes.
    EXPECT_EQ(d.name[255], '\0');
}

TEST(SetIpAnswer, ChecksOnlyLengthAndCommandBlock) {
    // The address blocks and magic hold values that a discovery answer would be refused for. Only
    // the size, the flags at 20 and the command bytes from 21 on count here. The check is given no
    // sender, so its caller has to judge who answered.
    const auto good = hex("FF FF FF FF FF FF FF FF, 00 00 00 00 00 00 00 00, 00 00, 00 00, 00, 00 01 00 01, 00 03");
    EXPECT_TRUE(is_setip_answer(good));
    auto fe = good;
    fe[20] = 0xFE;
    EXPECT_TRUE(is_setip_answer(fe));
    auto req = good;
    req[20] = 0x01;
    EXPECT_FALSE(is_setip_answer(req));
    // The size must be exactly 27, whereas a discovery answer must be longer than that.
    auto longer = good;
    longer.push_back(0);
    EXPECT_FALSE(is_setip_answer(longer));
    auto reboot = good;
    reboot[26] = 4;
    EXPECT_FALSE(is_setip_answer(reboot));
    auto word = good;
    word[24] = 2;
    EXPECT_FALSE(is_setip_answer(word));
}

}  // namespace proto_test
