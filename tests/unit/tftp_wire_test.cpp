// The packets of the upload client and how it takes each kind of answer.
#include "net/tftp_wire.h"

#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "net/tftp_upload.h"

namespace {

std::vector<std::uint8_t> wrq(std::string_view name, std::string_view mode = "octet") {
    std::vector<std::uint8_t> out(TFTP_WRQ_LIMIT + 64);
    out.resize(build_wrq(out, name, mode));
    return out;
}

}  // namespace

TEST(TftpWriteRequest, IsOpcodeNameAndOctetMode) {
    EXPECT_EQ(wrq("image.bin"), hex("00 02, 69 6D 61 67 65 2E 62 69 6E, 00, 6F 63 74 65 74, 00"));
    // An empty name still makes a well-formed request.
    EXPECT_EQ(wrq(""), hex("00 02, 00, 6F 63 74 65 74, 00"));
}

TEST(TftpWriteRequest, NameOf351BytesFillsThe360ByteLimitAndLongerIsRefused) {
    const std::string longest(TFTP_NAME_LIMIT, 'n');
    const auto packet = wrq(longest);
    ASSERT_EQ(packet.size(), 360u);
    EXPECT_EQ(packet[2], 'n');
    EXPECT_EQ(packet[352], 'n');
    EXPECT_EQ(packet[353], 0);
    EXPECT_EQ(packet[359], 0);
    EXPECT_TRUE(wrq(longest + "n").empty());
}

TEST(TftpWriteRequest, NameWithEmbeddedNulIsRefused) {
    EXPECT_TRUE(wrq(std::string_view("a\0b", 3)).empty());
}

TEST(TftpWriteRequest, TooSmallBufferGivesZero) {
    std::uint8_t small[8];
    EXPECT_EQ(build_wrq(small, "image.bin", "octet"), 0u);
}

TEST(TftpData, CarriesBlockNumberBigEndianAndAtMost512Bytes) {
    std::vector<std::uint8_t> out(TFTP_DATA_LIMIT);
    const std::uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
    out.resize(build_data(out, 0x1234, payload, sizeof payload));
    EXPECT_EQ(out, hex("00 03 12 34 AA BB CC"));

    std::vector<std::uint8_t> big(600, 0x5A);
    std::vector<std::uint8_t> full(TFTP_DATA_LIMIT + 10);
    EXPECT_EQ(build_data(full, 65535, big.data(), big.size()), 516u);
    EXPECT_EQ(full[2], 0xFF);
    EXPECT_EQ(full[3], 0xFF);

    std::vector<std::uint8_t> empty(TFTP_DATA_LIMIT);
    empty.resize(build_data(empty, 0, nullptr, 0));
    EXPECT_EQ(empty, hex("00 03 00 00"));
}

struct name_row {
    const char* label;
    const char* path;
    const char* sent;
};

void PrintTo(const name_row& row, std::ostream* os) { *os << row.label; }

class TftpRemoteName : public testing::TestWithParam<name_row> {};

TEST_P(TftpRemoteName, IsWhatFollowsTheLastSeparator) {
    EXPECT_EQ(tftp_remote_name(GetParam().path), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TftpRemoteName,
    testing::Values(name_row{"WindowsPath", "C:\\fw\\image.bin", "image.bin"},
                    name_row{"BareName", "image.bin", "image.bin"},
                    name_row{"UnixPath", "/srv/fw/image.bin", "image.bin"},
                    name_row{"MixedSeparatorsLastWins", "/srv/a\\b/c\\image.bin", "image.bin"},
                    name_row{"SlashAfterBackslash", "a\\b/image.bin", "image.bin"},
                    name_row{"TrailingSeparator", "/srv/fw/", ""},
                    name_row{"RelativeWithDot", "./image v2.bin", "image v2.bin"}),
    [](const auto& info) { return std::string(info.param.label); });

struct answer_row {
    const char* label;
    const char* bytes;  // hex; "fill:N" for N bytes of an ACK of block 1 padded with zeros
    std::uint16_t block;
    tftp_answer wrq_phase;
    tftp_answer data_phase;
};

void PrintTo(const answer_row& row, std::ostream* os) { *os << row.label; }

std::vector<std::uint8_t> answer_bytes(std::string_view text) {
    if (text.starts_with("fill:")) {
        std::vector<std::uint8_t> d(std::stoul(std::string(text.substr(5))), 0);
        d[1] = 4;
        d[3] = 1;
        return d;
    }
    return hex(text);
}

class TftpAnswer : public testing::TestWithParam<answer_row> {};

TEST_P(TftpAnswer, IsClassifiedInBothPhases) {
    const auto& row = GetParam();
    const auto d = answer_bytes(row.bytes);
    EXPECT_EQ(classify_wrq_answer(d), row.wrq_phase);
    EXPECT_EQ(classify_data_answer(d, row.block), row.data_phase);
}

using enum tftp_answer;

INSTANTIATE_TEST_SUITE_P(
    Answers, TftpAnswer,
    testing::Values(
        answer_row{"AckOfTheBlock", "00 04 00 01", 1, accept, accept},
        answer_row{"AckOfZeroToTheWriteRequest", "00 04 00 00", 1, accept, wrong_block},
        answer_row{"AckOfAnotherBlock", "00 04 00 07", 1, accept, wrong_block},
        answer_row{"AckBlockNumberIsBigEndian", "00 04 01 00", 256, accept, accept},
        answer_row{"AckAfterRollOver", "00 04 00 00", 0, accept, accept},
        answer_row{"FiveByteAck", "00 04 00 01 00", 1, protocol_error, accept},
        answer_row{"PaddedAckOf1023Bytes", "fill:1023", 1, protocol_error, accept},
        answer_row{"AckFillingTheWholeBuffer", "fill:1024", 1, protocol_error, protocol_error},
        answer_row{"ThreeBytes", "00 04 00", 1, protocol_error, protocol_error},
        answer_row{"Empty", "", 1, protocol_error, protocol_error},
        answer_row{"Error", "00 05 00 02 41 63 63 65 73 73 00", 1, protocol_error, protocol_error},
        answer_row{"BareErrorOfFourBytes", "00 05 00 01", 1, protocol_error, protocol_error},
        answer_row{"Data", "00 03 00 01", 1, protocol_error, protocol_error},
        answer_row{"OptionAck", "00 06 62 6C 6B 00", 1, protocol_error, protocol_error},
        answer_row{"OpcodeInLowByteOnly", "04 00 00 01", 1, protocol_error, protocol_error}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UploadResultText, EveryOutcomeHasItsOwnLine) {
    std::vector<std::string> seen;
    for (int code : {UPLOAD_OK, UPLOAD_TIMEOUT, UPLOAD_SOCKET_ERROR, UPLOAD_PROTOCOL_ERROR, UPLOAD_FILE_ERROR,
                     UPLOAD_CANCELLED}) {
        const std::string text = upload_result_text(code);
        EXPECT_FALSE(text.empty()) << code;
        for (const auto& other : seen) EXPECT_NE(text, other) << code;
        seen.push_back(text);
    }
    EXPECT_STREQ(upload_result_text(99), "Unknown outcome.");
}
