// The typed boundary between the workers' notifications and every front end:
// each message number reaches its one typed call with the right values, and a
// record hand-over reaches device_found only when it is one device record.
#include "platform/notify_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/handover.h"
#include "platform/messages.h"

namespace {

// Writes each call it gets as one line of text.
struct call_log final : notify_handler {
    std::vector<std::string> calls;
    // What device_found answers; a test sets it to false to play a front end that turns the record
    // down.
    bool take_records = true;
    void scan_started(std::uint32_t iface) override { calls.push_back("scan_started " + std::to_string(iface)); }
    void scan_progress(int p) override { calls.push_back("scan_progress " + std::to_string(p)); }
    bool device_found(const device_info& d) override {
        calls.push_back("device_found " + std::string(d.name));
        // The call is logged before the answer is given, so a refused record still leaves a line
        // in calls.
        return take_records;
    }
    void scan_done(std::uint32_t iface, bool error) override {
        calls.push_back("scan_done " + std::to_string(iface) + (error ? " error" : " ok"));
    }
    void refresh_devices() override { calls.push_back("refresh_devices"); }
    void setip_started() override { calls.push_back("setip_started"); }
    void setip_progress(int p) override { calls.push_back("setip_progress " + std::to_string(p)); }
    void setip_done(int r) override { calls.push_back("setip_done " + std::to_string(r)); }
    void upload_started() override { calls.push_back("upload_started"); }
    void upload_progress(int p) override { calls.push_back("upload_progress " + std::to_string(p)); }
    void upload_done(int r) override { calls.push_back("upload_done " + std::to_string(r)); }
};

// One message and its expected outcome. The two number fields often hold different values, so a
// decoder that reads the wrong one is caught: 55 and 30 must give "setip_progress 30".
struct message_case {
    const char* name;
    unsigned message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
    // The return value of decode_notification. It is separate from whether a call is made: a
    // posted WM_DEVICE_FOUND is known yet reaches no handler method.
    bool known;
    const char* call;  // empty: no call
};

class NotifyDecoderMessages : public ::testing::TestWithParam<message_case> {};

TEST_P(NotifyDecoderMessages, ReachTheirTypedCall) {
    const message_case& c = GetParam();
    call_log log;
    // The slot is null in every row, which also covers a WM_COPYDATA that arrives without one: it
    // counts as known and makes no call.
    EXPECT_EQ(decode_notification(c.message, c.wparam, c.lparam, nullptr, log), c.known);
    // Comparing the whole list, not just its last entry, also catches a message that makes a
    // second call.
    if (std::string(c.call).empty())
        EXPECT_TRUE(log.calls.empty());
    else
        EXPECT_EQ(log.calls, std::vector<std::string>{c.call});
}

// 0x0A000001 is 10 * 16777216 + 1 = 167772161, the number the log must show. The negative progress
// row sends all bits set in an unsigned field and must get -1 back. INT64_MAX must be clamped to
// 2147483647; keeping just its low 32 bits would give -1 instead.
INSTANTIATE_TEST_SUITE_P(
    AllMessages, NotifyDecoderMessages,
    ::testing::Values(
        message_case{"scan_start", WM_SCAN_START, 0x0A000001, 0, true, "scan_started 167772161"},
        // Scan progress travels in wparam, as a signed value.
        message_case{"scan_progress", WM_SCAN_PROGRESS, 40, 99, true, "scan_progress 40"},
        message_case{"scan_progress_negative", WM_SCAN_PROGRESS, static_cast<std::uintptr_t>(-1), 0, true,
                     "scan_progress -1"},
        message_case{"scan_done_ok", WM_SCAN_DONE, 7, 0, true, "scan_done 7 ok"},
        message_case{"scan_done_error", WM_SCAN_DONE, 7, 1, true, "scan_done 7 error"},
        message_case{"device_found_posted_does_nothing", WM_DEVICE_FOUND, 1, 2, true, ""},
        message_case{"refresh", WM_REFRESH_DEVICES, 0, 0, true, "refresh_devices"},
        message_case{"setip_start", WM_SETIP_START, 0, 0, true, "setip_started"},
        // Set-IP and upload progress travel in lparam.
        message_case{"setip_progress", WM_SETIP_PROGRESS, 55, 30, true, "setip_progress 30"},
        message_case{"setip_done", WM_SETIP_DONE, 0, 2, true, "setip_done 2"},
        message_case{"upload_start", WM_UPLOAD_START, 0, 0, true, "upload_started"},
        message_case{"upload_progress", WM_UPLOAD_PROGRESS, 0, 120, true, "upload_progress 120"},
        message_case{"upload_done", WM_UPLOAD_DONE, 0, 4, true, "upload_done 4"},
        message_case{"upload_done_huge_is_clamped", WM_UPLOAD_DONE, 0, INT64_MAX, true, "upload_done 2147483647"},
        message_case{"unknown", WM_USER + 1, 0, 0, false, ""},
        message_case{"copydata_without_slot", WM_COPYDATA, 0, 0, true, ""}),
    [](const ::testing::TestParamInfo<message_case>& i) { return std::string(i.param.name); });

// One block offered to the decoder. sender_gets and reaches_handler differ when the handler sees a
// good record but declines it.
struct handover_case {
    const char* name;
    std::uint32_t tag;
    std::size_t size;
    bool null_data;
    bool taken;  // what device_found answers
    bool sender_gets;
    bool reaches_handler;
};

class NotifyDecoderHandOver : public ::testing::TestWithParam<handover_case> {};

// The sender waits on its own thread while this thread decodes. The test does not order the two,
// so the slot has to work whether the wait or the decoding comes first.
TEST_P(NotifyDecoderHandOver, ChecksTheBlockWhileTheSenderWaits) {
    const handover_case& c = GetParam();
    device_info d{};
    std::strcpy(d.name, "Pump");
    // Larger than one record and zero-filled, so the row that claims 527 bytes still describes
    // memory inside the array.
    unsigned char block[600] = {};
    std::memcpy(block, &d, sizeof d);
    auto slot = std::make_shared<handover_slot>(c.tag, c.null_data ? nullptr : block, c.size);
    std::atomic<int> answer{-1};
    // This flag stays false and the wait gets a null second argument, so the sender relies on the
    // decoder to answer the slot. That must happen for refused blocks too, or the join below would
    // be held up.
    const std::atomic<bool> closing{false};
    std::thread sender([&] { answer = slot->wait(closing, nullptr) ? 1 : 0; });
    call_log log;
    log.take_records = c.taken;
    EXPECT_TRUE(decode_notification(WM_COPYDATA, 0, 0, slot.get(), log));
    // Joining first makes sure that the sender has stored its answer before it is checked, and
    // that the block outlives the wait.
    sender.join();
    EXPECT_EQ(answer.load(), c.sender_gets ? 1 : 0);
    if (c.reaches_handler)
        EXPECT_EQ(log.calls, std::vector<std::string>{"device_found Pump"});
    else
        EXPECT_TRUE(log.calls.empty());
}

// The rows with a wrong size, a wrong tag or no data set taken to true, so the sender's false can
// only come from the decoder's own check. In record_not_taken the block is good, and the false is
// the handler's answer passed back to the sender.
INSTANTIATE_TEST_SUITE_P(
    Blocks, NotifyDecoderHandOver,
    ::testing::Values(handover_case{"one_record", WM_DEVICE_FOUND, 526, false, true, true, true},
                      handover_case{"record_not_taken", WM_DEVICE_FOUND, 526, false, false, false, true},
                      handover_case{"short_525", WM_DEVICE_FOUND, 525, false, true, false, false},
                      handover_case{"long_527", WM_DEVICE_FOUND, 527, false, true, false, false},
                      handover_case{"other_tag", WM_DEVICE_FOUND + 1, 526, false, true, false, false},
                      handover_case{"no_data", WM_DEVICE_FOUND, 526, true, true, false, false}),
    [](const ::testing::TestParamInfo<handover_case>& i) { return std::string(i.param.name); });

}  // namespace
