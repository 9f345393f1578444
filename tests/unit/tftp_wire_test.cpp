// The packets of the upload client and how it takes each kind of answer.
#include "net/tftp_wire.h"

#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "net/tftp_upload.h"

namespace tftp_wire_test {

namespace {

// Checks packet builders and answer classifiers byte by byte, without a socket. The builders write
// into a caller's buffer and return the length used, or 0 when they refuse, so the helpers here
// shrink an oversized vector to that length and a refusal shows up as an empty vector. Expected
// packets are written as hex text or as literals with explicit lengths. Most of the rest is
// table-driven: a row holds a label, the input and the expected result, and one parameterised test
// runs over the rows. The same answer bytes are judged differently depending on the phase of the
// transfer, which is why several classifiers have their own tables.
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
    // 2 opcode bytes + 351 name bytes + NUL + 5 for "octet" + NUL = 360. The name fills indexes 2
    // to 352 and its terminator is at 353. The size is asserted first because the lines below
    // index into the packet.
    ASSERT_EQ(packet.size(), 360u);
    EXPECT_EQ(packet[2], 'n');
    EXPECT_EQ(packet[352], 'n');
    EXPECT_EQ(packet[353], 0);
    EXPECT_EQ(packet[359], 0);
    EXPECT_TRUE(wrq(longest + "n").empty());
}

TEST(TftpWriteRequest, NameWithEmbeddedNulIsRefused) {
    // The length is given explicitly because a view made from the bare literal would stop at the
    // NUL and pass just "a", which is a valid name.
    EXPECT_TRUE(wrq(std::string_view("a\0b", 3)).empty());
}

TEST(TftpWriteRequest, TooSmallBufferGivesZero) {
    // The request needs 2 + 9 + 1 + 5 + 1 = 18 bytes. The builder must report 0 rather than a
    // cut-off packet.
    std::uint8_t small[8];
    EXPECT_EQ(build_wrq(small, "image.bin", "octet"), 0u);
}

TEST(TftpData, CarriesBlockNumberBigEndianAndAtMost512Bytes) {
    std::vector<std::uint8_t> out(TFTP_DATA_LIMIT);
    const std::uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
    out.resize(build_data(out, 0x1234, payload, sizeof payload));
    EXPECT_EQ(out, hex("00 03 12 34 AA BB CC"));

    std::vector<std::uint8_t> big(600, 0x5A);
    // The ten spare bytes show that the cap comes from the payload rule, not from lack of room: of
    // 600 bytes 512 are taken, and with the 4 header bytes that gives 516.
    std::vector<std::uint8_t> full(TFTP_DATA_LIMIT + 10);
    EXPECT_EQ(build_data(full, 65535, big.data(), big.size()), 516u);
    EXPECT_EQ(full[2], 0xFF);
    EXPECT_EQ(full[3], 0xFF);

    std::vector<std::uint8_t> empty(TFTP_DATA_LIMIT);
    // A null payload is allowed with size 0. The result is the bare 4-byte header, the form of the
    // last block when a file's length is an exact multiple of the block size.
    empty.resize(build_data(empty, 0, nullptr, 0));
    EXPECT_EQ(empty, hex("00 03 00 00"));
}

struct name_row {
    const char* label;
    const char* path;
    const char* sent;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failing row would be printed as raw bytes.
void PrintTo(const name_row& row, std::ostream* os) { *os << row.label; }

class TftpRemoteName : public testing::TestWithParam<name_row> {};

TEST_P(TftpRemoteName, IsWhatFollowsTheLastSeparator) {
    EXPECT_EQ(tftp_remote_name(GetParam().path), GetParam().sent);
}

// Both separators count on any platform, and the one furthest right decides:
// "/srv/a\b/c\image.bin" is cut at the backslash, "a\b/image.bin" at the slash. A path ending in a
// separator gives an empty name. The labels become part of the test names, so they must be unique
// and made of letters and digits.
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

// The block is the number the data phase expects. The write request phase gets the packet alone,
// so its expected result doesn't depend on this field.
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
        // Bytes 0 to 3 become 00 04 00 01, so N must be at least 4 for these writes to stay inside
        // the vector.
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

// The phases differ in two ways. After the write request an ACK must be exactly 4 bytes, but its
// block number isn't compared, so block 7 is accepted. In the data phase an ACK may carry padding
// up to 1023 bytes, but its number must match, otherwise it is wrong_block and not an error. At
// 1024 bytes both phases refuse it, even with the right header. The unqualified result names come
// from the using enum above; rows of other enums have to spell theirs out.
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
    // The list is kept by hand, so a new outcome is covered only once it is added here.
    for (upload_outcome code : {upload_outcome::ok, upload_outcome::timeout, upload_outcome::socket_error,
                                upload_outcome::protocol_error, upload_outcome::file_error, upload_outcome::cancelled}) {
        const std::string text = upload_outcome_text(code);
        EXPECT_FALSE(text.empty()) << int(code);
        // Each text is compared with those before it and stored afterwards, so every pair is
        // checked once and no text meets itself.
        for (const auto& other : seen) EXPECT_NE(text, other) << int(code);
        seen.push_back(text);
    }
    // 99 matches no enumerator in the list above and exercises the fallback text.
    EXPECT_EQ(upload_outcome_text(static_cast<upload_outcome>(99)), "Unknown outcome.");
}

// The line the user reads: a known reason wins over the outcome's own line,
// except after success, and the waits it speaks of are the ones that ran.
struct outcome_text_row {
    const char* label;
    upload_outcome outcome;
    // An empty string means that no reason is known, and the outcome's own line is expected.
    const char* reason;
    // In seconds. The number appears in the text, with "second" in the singular for 1.
    int timeout;
    const char* text;
};

void PrintTo(const outcome_text_row& row, std::ostream* os) { *os << row.label; }

class UploadOutcomeText : public testing::TestWithParam<outcome_text_row> {};

TEST_P(UploadOutcomeText, SaysWhatHappened) {
    const auto& row = GetParam();
    EXPECT_EQ(upload_outcome_text(row.outcome, row.reason, row.timeout), row.text);
}

// The timeout reaches the text for silence after a data block and also for socket_error, whose
// line covers an unanswered write request. With a reason given, as in ReasonWins, the reason is
// the whole line and the timeout isn't mentioned.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, UploadOutcomeText,
    testing::Values(
        outcome_text_row{"SilenceAtTheDefault", upload_outcome::timeout, "", 10,
                         "No answer from the server within 10 seconds after a data block."},
        outcome_text_row{"SilenceWithTimeoutSet", upload_outcome::timeout, "", 3,
                         "No answer from the server within 3 seconds after a data block."},
        outcome_text_row{"SilenceOfOneSecond", upload_outcome::timeout, "", 1,
                         "No answer from the server within 1 second after a data block."},
        outcome_text_row{"RequestUnansweredWithTimeoutSet", upload_outcome::socket_error, "", 25,
                         "Network error: the socket could not be used, or the server did not answer the write "
                         "request within 25 seconds."},
        outcome_text_row{"ReasonWins", upload_outcome::socket_error, "no TFTP server at 10.0.0.2:69", 10,
                         "no TFTP server at 10.0.0.2:69"},
        outcome_text_row{"SuccessIgnoresAReason", upload_outcome::ok, "stale", 10,
                         "The server acknowledged the last block."}),
    [](const auto& info) { return std::string(info.param.label); });

namespace {

std::vector<std::uint8_t> wrq_with(std::string_view name, const tftp_option_request& options) {
    // The 64 bytes beyond the limit make sure that a refusal comes from the builder's own rules
    // and not from a full buffer.
    std::vector<std::uint8_t> out(TFTP_WRQ_OPTIONS_LIMIT + 64);
    out.resize(build_wrq(out, name, "octet", options));
    return out;
}

// An OACK from "name=value" pairs; a NUL inside a pair ends the name.
std::vector<std::uint8_t> oack(std::initializer_list<std::string_view> pairs) {
    std::vector<std::uint8_t> d = {0, TFTP_OACK};
    for (auto pair : pairs) {
        // Each pair needs an '='. Without one, find gives npos, eq + 1 wraps to 0, and the whole
        // text would be written as both name and value. Only the first '=' splits, so "=512"
        // yields an empty name and "blksize=" an empty value, both used as bad input below.
        const auto eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq), value = pair.substr(eq + 1);
        d.insert(d.end(), name.begin(), name.end());
        d.push_back(0);
        d.insert(d.end(), value.begin(), value.end());
        d.push_back(0);
    }
    return d;
}

// A 0 for block or window size leaves that option out of the request, while the file size is
// governed by the flag alone. The size is preset to 1234; tests that need another value overwrite
// it afterwards.
tftp_option_request asking(std::uint16_t blksize, std::uint16_t windowsize, bool tsize) {
    tftp_option_request r;
    r.blksize = blksize;
    r.windowsize = windowsize;
    r.tsize = tsize;
    r.tsize_value = 1234;
    return r;
}

}  // namespace

TEST(TftpWriteRequestOptions, WithoutOptionsTheBytesAreThoseOfThePlainRequest) {
    // A default-constructed option request asks for nothing and must not change a single byte.
    EXPECT_EQ(wrq_with("image.bin", {}), wrq("image.bin"));
    EXPECT_EQ(wrq_with(std::string(TFTP_NAME_LIMIT, 'n'), {}).size(), 360u);
}

TEST(TftpWriteRequestOptions, AppendsEachAskedOptionAsNameAndDecimalValue) {
    tftp_option_request all = asking(1468, 16, true);
    all.tsize_value = 41943040;
    const auto text = [](const std::vector<std::uint8_t>& d) { return std::string(d.begin(), d.end()); };
    // The explicit length, 57, keeps the embedded NULs and the final one. NULs in front of digits
    // are written \000 because an octal escape takes up to three digits: "\0001468" is a NUL
    // followed by "1468". On the wire tsize comes between blksize and windowsize, unlike the
    // argument order of asking().
    EXPECT_EQ(text(wrq_with("fw.bin", all)), std::string("\0\2fw.bin\0octet\0blksize\0001468\0tsize\00041943040\0"
                                                         "windowsize\00016\0",
                                                         57));
    EXPECT_EQ(text(wrq_with("a", asking(512, 0, false))), std::string("\0\2a\0octet\0blksize\000512\0", 22));
    tftp_option_request size_only = asking(0, 0, true);
    // A size of 0 must still be sent, as an empty file has a size too.
    size_only.tsize_value = 0;
    // The literal is split because "\00" would be read as a single NUL, and the digit '0' would be
    // lost.
    EXPECT_EQ(text(wrq_with("a", size_only)), std::string("\0\2a\0octet\0tsize\0" "0\0", 18));
}

TEST(TftpWriteRequestOptions, LongestNameWithEveryOptionAtItsWidestStaysWithin512Bytes) {
    // Widest values: 5 digits for each 16-bit number and 20 for the file size. The options add 14
    // + 27 + 17 = 58 bytes to the 360 of the plain request, 418 in all.
    tftp_option_request widest = asking(65464, 65535, true);
    widest.tsize_value = UINT64_MAX;
    const auto packet = wrq_with(std::string(TFTP_NAME_LIMIT, 'n'), widest);
    ASSERT_FALSE(packet.empty());
    EXPECT_LE(packet.size(), TFTP_WRQ_OPTIONS_LIMIT);
    // One more name byte would make 419 and still fit into 512, so this shows that the name limit
    // holds by itself.
    EXPECT_TRUE(wrq_with(std::string(TFTP_NAME_LIMIT + 1, 'n'), widest).empty());
}

struct oack_row {
    const char* label;
    std::vector<std::uint8_t> packet;
    tftp_option_request asked;
    // Empty means that the whole packet must be refused.
    std::optional<tftp_granted> granted;
};

void PrintTo(const oack_row& row, std::ostream* os) { *os << row.label; }

class TftpOack : public testing::TestWithParam<oack_row> {};

TEST_P(TftpOack, IsTakenOnlyWithinWhatWasAsked) {
    const auto got = parse_oack(GetParam().packet, GetParam().asked);
    // Has to be an ASSERT: once both sides agree on having a value, the dereference of the
    // expected one below is valid.
    ASSERT_EQ(got.has_value(), GetParam().granted.has_value());
    if (got) {
        EXPECT_EQ(*got, *GetParam().granted);
    }
}

// Rows for packets that leave an option out expect 512 for the block size and 1 for the window,
// the values of plain TFTP, whatever was asked.
tftp_granted granted(std::uint16_t blksize, std::uint16_t windowsize, bool tsize = false, std::uint64_t size = 0) {
    return {blksize, windowsize, tsize, size};
}

// A grant may lower the block or window size but not raise it, and an option that wasn't asked for
// spoils the packet even at its default value, as blksize=512 does. The returned file size isn't
// compared with the one sent: TSize=9 passes although 1234 was asked. 66048 is 65536 + 512, so a
// parser that cut values to 16 bits would take it for a legal 512.
INSTANTIATE_TEST_SUITE_P(
    Packets, TftpOack,
    testing::Values(
        oack_row{"AllGrantedAsAsked", oack({"blksize=1468", "tsize=1234", "windowsize=16"}), asking(1468, 16, true),
                 granted(1468, 16, true, 1234)},
        oack_row{"SmallerBlockAndWindowTaken", oack({"blksize=1024", "windowsize=4"}), asking(1468, 16, false),
                 granted(1024, 4)},
        oack_row{"OnlySomeGranted", oack({"blksize=8192"}), asking(8192, 16, true), granted(8192, 1)},
        oack_row{"NoOptionsAtAll", oack({}), asking(8192, 16, true), granted(512, 1)},
        oack_row{"NamesInAnyCase", oack({"BlkSize=600", "WINDOWSIZE=2", "TSize=9"}), asking(1468, 16, true),
                 granted(600, 2, true, 9)},
        oack_row{"LeadingZeros", oack({"blksize=0001468"}), asking(1468, 0, false), granted(1468, 1)},
        oack_row{"SmallestBlock", oack({"blksize=8"}), asking(65464, 0, false), granted(8, 1)},
        oack_row{"BlockLargerThanAsked", oack({"blksize=1469"}), asking(1468, 0, false), std::nullopt},
        oack_row{"BlockBelowEight", oack({"blksize=7"}), asking(1468, 0, false), std::nullopt},
        oack_row{"WindowLargerThanAsked", oack({"windowsize=17"}), asking(0, 16, false), std::nullopt},
        oack_row{"WindowZero", oack({"windowsize=0"}), asking(0, 16, false), std::nullopt},
        oack_row{"BlockNotAsked", oack({"blksize=512"}), asking(0, 16, true), std::nullopt},
        oack_row{"WindowNotAsked", oack({"windowsize=1"}), asking(1468, 0, true), std::nullopt},
        oack_row{"SizeNotAsked", oack({"tsize=1234"}), asking(1468, 16, false), std::nullopt},
        oack_row{"UnknownOption", oack({"timeout=5"}), asking(1468, 16, true), std::nullopt},
        oack_row{"OptionTwice", oack({"blksize=512", "blksize=512"}), asking(1468, 0, false), std::nullopt},
        oack_row{"SignedValue", oack({"blksize=+512"}), asking(1468, 0, false), std::nullopt},
        oack_row{"BlankInValue", oack({"blksize= 512"}), asking(1468, 0, false), std::nullopt},
        oack_row{"EmptyValue", oack({"blksize="}), asking(1468, 0, false), std::nullopt},
        oack_row{"HugeValue", oack({"blksize=99999999999999999999999"}), asking(1468, 0, false), std::nullopt},
        oack_row{"BlockBeyond16Bits", oack({"blksize=66048"}), asking(65464, 0, false), std::nullopt},
        oack_row{"EmptyName", oack({"=512"}), asking(1468, 0, false), std::nullopt},
        oack_row{"ValueWithoutTerminator", hex("00 06 62 6C 6B 73 69 7A 65 00 35 31 32"), asking(1468, 0, false),
                 std::nullopt},
        oack_row{"NameWithoutValue", hex("00 06 62 6C 6B 73 69 7A 65 00"), asking(1468, 0, false), std::nullopt},
        oack_row{"NotAnOack", hex("00 04 00 00"), asking(1468, 0, false), std::nullopt},
        oack_row{"OneByte", hex("00"), asking(1468, 0, false), std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

struct first_answer_row {
    const char* label;
    const char* bytes;
    tftp_first_answer kind;
};

void PrintTo(const first_answer_row& row, std::ostream* os) { *os << row.label; }

class TftpOptionsAnswer : public testing::TestWithParam<first_answer_row> {};

TEST_P(TftpOptionsAnswer, TellsWhatTheServerDidWithTheOptions) {
    EXPECT_EQ(classify_options_answer(answer_bytes(GetParam().bytes)), GetParam().kind);
}

// Only error code 8 counts as the server refusing the options, and it takes all four bytes to
// tell, with or without a text. An ACK must be exactly 4 bytes, as after a plain write request. A
// bare 00 06 is already an OACK here; parse_oack then reads it as nothing granted.
INSTANTIATE_TEST_SUITE_P(
    Answers, TftpOptionsAnswer,
    testing::Values(first_answer_row{"PlainAckIgnoresOptions", "00 04 00 00", tftp_first_answer::plain_ack},
                    first_answer_row{"FiveByteAck", "00 04 00 00 00", tftp_first_answer::protocol_error},
                    first_answer_row{"Oack", "00 06 62 6C 6B 73 69 7A 65 00 35 31 32 00", tftp_first_answer::oack},
                    first_answer_row{"EmptyOack", "00 06", tftp_first_answer::oack},
                    first_answer_row{"Error8", "00 05 00 08 00", tftp_first_answer::options_refused},
                    first_answer_row{"Error8WithoutText", "00 05 00 08", tftp_first_answer::options_refused},
                    first_answer_row{"OtherError", "00 05 00 02 00", tftp_first_answer::protocol_error},
                    first_answer_row{"TruncatedError", "00 05 00", tftp_first_answer::protocol_error},
                    first_answer_row{"Data", "00 03 00 01", tftp_first_answer::protocol_error},
                    first_answer_row{"OneByte", "06", tftp_first_answer::protocol_error},
                    first_answer_row{"FillingTheBuffer", "fill:1024", tftp_first_answer::protocol_error}),
    [](const auto& info) { return std::string(info.param.label); });

struct window_answer_row {
    const char* label;
    const char* bytes;
    // Set when a repeated OACK is to be tolerated. It then counts as wrong_block instead of
    // protocol_error; other packets are judged the same either way.
    bool oack_repeats;
    tftp_answer kind;
    std::uint16_t acked;
};

void PrintTo(const window_answer_row& row, std::ostream* os) { *os << row.label; }

class TftpWindowAnswer : public testing::TestWithParam<window_answer_row> {};

TEST_P(TftpWindowAnswer, GivesTheAckedBlockOrEnds) {
    // A value that no row expects, so an accepted ACK whose number was never written out fails the
    // test.
    std::uint16_t acked = 0xBEEF;
    EXPECT_EQ(classify_window_answer(answer_bytes(GetParam().bytes), GetParam().oack_repeats, acked), GetParam().kind);
    // The number is checked only for an accepted ACK; the 0 in the other rows is not compared.
    if (GetParam().kind == tftp_answer::accept) {
        EXPECT_EQ(acked, GetParam().acked);
    }
}

// No expected block is passed in, so an ACK of any number is accepted and the caller has to place
// it in its window: 00 04 12 34 gives 0x1234. Padding follows the data phase rule, accepted at
// 1023 bytes and refused at 1024.
INSTANTIATE_TEST_SUITE_P(
    Answers, TftpWindowAnswer,
    testing::Values(window_answer_row{"Ack", "00 04 12 34", false, accept, 0x1234},
                    window_answer_row{"PaddedAck", "fill:1023", false, accept, 1},
                    window_answer_row{"AckFillingTheBuffer", "fill:1024", false, protocol_error, 0},
                    window_answer_row{"RepeatedOackAfterOptions", "00 06 62 00 31 00", true, wrong_block, 0},
                    window_answer_row{"OackWithoutOptions", "00 06 62 00 31 00", false, protocol_error, 0},
                    window_answer_row{"Error", "00 05 00 03 00", true, protocol_error, 0},
                    window_answer_row{"ThreeBytes", "00 04 00", true, protocol_error, 0},
                    window_answer_row{"Data", "00 03 00 01", true, protocol_error, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TftpErrorPacket, IsOpcodeCodeAndText) {
    std::vector<std::uint8_t> out(64);
    out.resize(build_error(out, TFTP_ERROR_OPTIONS, "no"));
    EXPECT_EQ(out, hex("00 05 00 08 6E 6F 00"));
    // "no" needs 4 + 2 + 1 = 7 bytes. Five would hold the header and a lone terminator, so the 0
    // shows that the text is not shortened to fit.
    std::uint8_t small[5];
    EXPECT_EQ(build_error(small, 8, "no"), 0u);
}

TEST(TftpSettings, RangesAndTheFastShorthand) {
    EXPECT_TRUE(tftp_settings{}.valid());
    EXPECT_FALSE(tftp_settings{}.asks_options());
    const tftp_settings fast = tftp_settings::fast();
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(fast, (tftp_settings{1468, 16, true, 5, 10}));
    EXPECT_TRUE(fast.valid());
    EXPECT_TRUE(fast.asks_options());
    // The rows step over the edges of each range: first value 0 or 8 to 65464, second 0 to 65535,
    // fourth 0 to 100, fifth 1 to 255. The fields must be signed and wider than 16 bits, so that
    // -1 and 65536 can be stored and then rejected.
    EXPECT_FALSE((tftp_settings{7, 0, false, 0, 10}.valid()));
    EXPECT_TRUE((tftp_settings{8, 0, false, 0, 10}.valid()));
    EXPECT_TRUE((tftp_settings{65464, 65535, false, 100, 255}.valid()));
    EXPECT_FALSE((tftp_settings{65465, 0, false, 0, 10}.valid()));
    EXPECT_FALSE((tftp_settings{0, 65536, false, 0, 10}.valid()));
    EXPECT_FALSE((tftp_settings{0, -1, false, 0, 10}.valid()));
    EXPECT_FALSE((tftp_settings{0, 0, false, 101, 10}.valid()));
    EXPECT_FALSE((tftp_settings{0, 0, false, -1, 10}.valid()));
    EXPECT_FALSE((tftp_settings{0, 0, false, 0, 0}.valid()));
    EXPECT_FALSE((tftp_settings{0, 0, false, 0, 256}.valid()));
}

}  // namespace tftp_wire_test
