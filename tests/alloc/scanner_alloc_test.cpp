// A scanning thread reads, checks and queues answers without allocating:
// every allocation made on a scanning thread is counted, and a scan that
// reads thousands of datagrams of any kind makes exactly as many as a scan
// that reads none. A program of its own, because it replaces operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../unit/private_net.h"
#include "counting_new.h"
#include "net/device_scanner.h"
#include "net/proto.h"
#include "net/udp.h"
#include "net/event_queue.h"

namespace {

using namespace private_net;
using namespace std::chrono_literals;

constexpr const char* IFACE = "10.77.0.1";
constexpr const char* DEVICE = "10.77.0.2";
constexpr int DATAGRAMS = 3000;

std::vector<std::uint8_t> answer(std::uint32_t k) {
    std::vector<std::uint8_t> out(DISCOVERY_BUF_SIZE);
    const std::uint8_t tlv[] = {TLV_NAME, 4, 'd', 'e', 'v', static_cast<std::uint8_t>('0' + k % 10),
                                TLV_TYPE, 2, 'Q', 'V'};
    const mac_bytes mac{0x02, 0x77, 0, static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8),
                        static_cast<std::uint8_t>(k)};
    const std::size_t n =
        build_request(out, proto_addr::by_ip(ip_of(IFACE)), proto_addr::by_mac(mac), CMD_DISCOVER, tlv);
    out.resize(n);
    out[PROTO_HEADER_SIZE] = 0;  // an answer: the request bit clear
    return out;
}

struct datagram_kind {
    const char* name;
    std::uint16_t from_port;
    // The k-th datagram sent.
    std::vector<std::uint8_t> (*make)(std::uint32_t k);
    bool accepted;
};

struct what_a_scan_did {
    long allocations = 0;  // on the scanning thread
    long delivered = 0;
    unsigned long dropped = 0;
};

class ScannerAllocations : public isolated, public ::testing::WithParamInterface<datagram_kind> {
protected:
    // One scan of 2 s on IFACE; `kind` (if any) is sent DATAGRAMS times from
    // DEVICE once the thread listens.
    what_a_scan_did scan(const datagram_kind* kind) {
        what_a_scan_did did;
        run_isolated(veth_link({std::string(IFACE) + "/24", std::string(DEVICE) + "/24"}, {}), [&] {
            device_scanner::platform p;
            p.read_addresses = [](std::vector<ipv4_addr_row>& out) {
                out = {{ip_of(IFACE), 1, ADDR_ROW_PRIMARY}};
                return 0;
            };
            std::atomic<long> allocations{0};
            p.spawn = [&allocations](std::function<void()> body) {
                return std::thread([&allocations, body = std::move(body)] {
                    long mine = 0;
                    counting_new::count_into(&mine);
                    body();
                    counting_new::count_into(nullptr);
                    allocations += mine;
                });
            };
            // Smaller than the answers sent, so that the thread also waits
            // for room on the way.
            event_queue q(256);
            device_scanner scanner(p);
            ASSERT_EQ(scanner.start(&q, 2).threads, 1);
            std::thread sender;
            if (kind != nullptr) {
                sender = std::thread([kind] {
                    std::this_thread::sleep_for(300ms);  // the thread has bound its socket by now
                    const int s = udp_open(ip_of(DEVICE), kind->from_port);
                    ASSERT_GE(s, 0);
                    for (int k = 0; k < DATAGRAMS; ++k) {
                        const auto bytes = kind->make(static_cast<std::uint32_t>(k));
                        udp_send(s, {ip_of(IFACE), htons(PROTO_PORT)}, bytes.data(), static_cast<int>(bytes.size()));
                    }
                    udp_close(s);
                });
            }
            for (bool done = false; !done;) {
                auto n = q.next(5s);
                ASSERT_TRUE(n) << "the scan did not end";
                if (std::holds_alternative<ev::device_found>(*n)) ++did.delivered;
                done = std::holds_alternative<ev::scan_done>(*n);
            }
            if (sender.joinable()) sender.join();
            scanner.stop();
            did.allocations = allocations.load();
            did.dropped = scanner.dropped();
        });
        return did;
    }
};

TEST_P(ScannerAllocations, ReadingThousandsOfDatagramsAllocatesNothingOnTheScanningThread) {
    const auto& kind = GetParam();
    const what_a_scan_did quiet = scan(nullptr);
    const what_a_scan_did busy = scan(&kind);
    EXPECT_GT(quiet.allocations, 0) << "the count sees the thread setting up its buffers";
    EXPECT_EQ(busy.allocations, quiet.allocations) << "allocations per datagram on the scanning thread";
    if (kind.accepted) {
        EXPECT_EQ(busy.delivered, DATAGRAMS);
    } else {
        EXPECT_EQ(busy.delivered, 0);
        EXPECT_GE(busy.dropped, static_cast<unsigned long>(DATAGRAMS));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ScannerAllocations,
    ::testing::Values(datagram_kind{"valid_answers", PROTO_PORT, answer, true},
                      datagram_kind{"answers_with_the_request_bit", PROTO_PORT,
                                    [](std::uint32_t k) {
                                        auto a = answer(k);
                                        a[PROTO_HEADER_SIZE] = PROTO_FLAG_REQUEST;
                                        return a;
                                    },
                                    false},
                      datagram_kind{"longer_than_any_answer", PROTO_PORT,
                                    [](std::uint32_t k) {
                                        auto a = answer(k);
                                        a.resize(2000);
                                        return a;
                                    },
                                    false},
                      datagram_kind{"from_another_port", PROTO_PORT + 1, answer, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
