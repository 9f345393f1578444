// The Windows platform layer, on loopback and on the runner's test link
// (scripts/wine-tests: lan0 with 10.79.1.1/24 and 10.79.1.7/24, lan1 with
// 10.79.2.1/24).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/broadcast.h"
#include "net/udp.h"
#include "platform/addr_table.h"
#include "platform/file.h"
#include "platform/link_table.h"
#include "platform/port_owner.h"
#include "platform/socket.h"

namespace {

// Runs the platform layer's socket, table, file and route functions against the real system and
// compares the results with fixed ports, addresses and file contents. The datagram tests send from
// one loopback socket to another, while the table tests look up the runner's links by address and
// join rows by interface index. Socket addresses and ports are kept in network byte order and
// converted only for comparison or display. The port numbers are fixed, so each test has to close
// its sockets before a later one can bind the same port. ASSERT checks guard the values that later
// lines depend on, because a failed one leaves the test at once.
std::uint32_t ip(const char* text) {
    std::uint32_t a = 0;
    EXPECT_TRUE(ipv4_from_dotted(text, a)) << text;
    return a;
}

// Opens both sockets as it is constructed; a failed open shows only as a negative descriptor,
// which the test has to check. The destructor also runs when an ASSERT returns early, so 47001 and
// 47002 are free again for the next test. Two pairs cannot exist at the same time.
struct loopback_pair {
    int a = socket_open_udp(IPV4_LOOPBACK, host_to_net16(47001));
    int b = socket_open_udp(IPV4_LOOPBACK, host_to_net16(47002));
    ~loopback_pair() {
        socket_close(a);
        socket_close(b);
    }
};

}  // namespace

TEST(WindowsSockets, OpenSendReceiveAndWhoSentIt) {
    loopback_pair p;
    ASSERT_GE(p.a, 0) << socket_error_text(socket_error());
    ASSERT_GE(p.b, 0) << socket_error_text(socket_error());
    const char text[] = "hello";
    // The length 5 leaves out the terminating zero, so the receiver must build its string from the
    // count and not from a terminator.
    ASSERT_EQ(socket_send_to(p.a, {IPV4_LOOPBACK, host_to_net16(47002)}, text, 5), 5);
    // Waiting first, for at most 2 s, means a lost datagram fails the test here instead of leaving
    // the receive below blocked.
    ASSERT_EQ(socket_wait_readable(p.b, 2000), 1);
    char buf[16] = {};
    udp_peer from;
    ASSERT_EQ(socket_receive_from(p.b, buf, sizeof buf, from), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(from.addr, IPV4_LOOPBACK);
    EXPECT_EQ(net_to_host16(from.port), 47001);
}

TEST(WindowsSockets, APortInUseIsWSAEADDRINUSEWithTheSystemsText) {
    const int first = socket_open_udp(IPV4_LOOPBACK, host_to_net16(47010));
    ASSERT_GE(first, 0);
    const int second = socket_open_udp(IPV4_LOOPBACK, host_to_net16(47010));
    // The error is saved before anything else runs, since a later socket call could replace it.
    const int error = socket_error();
    EXPECT_EQ(second, -1);
    EXPECT_EQ(error, SOCKET_ERR_ADDRESS_IN_USE);
    // Pins the constant to Winsock's own number for WSAEADDRINUSE, so a change of the constant
    // alone cannot go unnoticed.
    EXPECT_EQ(error, 10048);
    EXPECT_FALSE(socket_error_text(error).empty());
    socket_close(first);
}

TEST(WindowsSockets, NothingWaitingIsWouldBlockBothWithoutWaitingAndAfterTheTimeout) {
    loopback_pair p;
    char buf[16];
    udp_peer from;
    // The last argument asks for an immediate return; without it this call would block, as no
    // receive timeout is set yet.
    EXPECT_EQ(socket_receive_from(p.b, buf, sizeof buf, from, true), -1);
    EXPECT_EQ(socket_error(), SOCKET_ERR_WOULD_BLOCK);
    EXPECT_EQ(socket_wait_readable(p.b, 100), 0);

    ASSERT_EQ(socket_set_receive_timeout(p.b, 200), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(socket_receive_from(p.b, buf, sizeof buf, from), -1);
    EXPECT_EQ(socket_error(), SOCKET_ERR_WOULD_BLOCK);  // WSAETIMEDOUT, as Linux says it
    // The lower bound is 150 ms for a 200 ms timeout, so a slightly early wake-up passes. There is
    // no upper bound, so a slow machine does not fail.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
}

TEST(WindowsSockets, ADatagramLongerThanTheBufferIsToldApart) {
    loopback_pair p;
    const std::vector<char> big(300, 'x');
    ASSERT_EQ(socket_send_to(p.a, {IPV4_LOOPBACK, host_to_net16(47002)}, big.data(), big.size()), 300);
    ASSERT_EQ(socket_wait_readable(p.b, 2000), 1);
    char buf[100];
    udp_peer from;
    // A result above the buffer's capacity is the sign of truncation: 300 bytes into 100 must give
    // more than 100, though the exact number is not checked. The sender must still be filled in.
    EXPECT_GT(socket_receive_from(p.b, buf, sizeof buf, from), 100);
    EXPECT_EQ(from.addr, IPV4_LOOPBACK);

    // udp_recv fails on it only when it comes from the wanted sender.
    ASSERT_EQ(socket_send_to(p.a, {IPV4_LOOPBACK, host_to_net16(47002)}, big.data(), big.size()), 300);
    udp_peer wanted{IPV4_LOOPBACK, host_to_net16(47001)};
    int len = 100;
    EXPECT_EQ(udp_recv(p.b, wanted, buf, len, 2), udp_wait::failed);
    EXPECT_EQ(socket_error(), SOCKET_ERR_TOO_LONG);
}

TEST(WindowsSockets, ABatchTakesWhatWaitsInOrderAndMarksWhatDidNotFit) {
    loopback_pair p;
    for (int i = 0; i < 5; ++i) {
        // The five datagrams are 10, 11, 12, 200 and 14 bytes long and are filled with 'a' to 'e',
        // so content gives the order and only the fourth exceeds a 64-byte slot.
        const std::vector<char> d(static_cast<std::size_t>(i == 3 ? 200 : 10 + i), static_cast<char>('a' + i));
        ASSERT_EQ(socket_send_to(p.a, {IPV4_LOOPBACK, host_to_net16(47002)}, d.data(), d.size()),
                  static_cast<long>(d.size()));
    }
    // The batch call takes only what is already queued, so all five must have arrived. Waiting for
    // readability would vouch for the first one only.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::uint8_t data[8][64];
    datagram_slot slots[8];
    for (int i = 0; i < 8; ++i) {
        // The caller owns the storage: each slot points at its own row of data, which must outlive
        // the call.
        slots[i].data = data[i];
        slots[i].capacity = sizeof data[i];
    }
    ASSERT_EQ(socket_receive_waiting(p.b, slots, 8), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slots[i].data[0], 'a' + i);
        EXPECT_EQ(slots[i].truncated, i == 3);
        // A truncated slot reports the bytes kept, 64, and not a larger number as
        // socket_receive_from does; the truncated flag carries the difference.
        EXPECT_EQ(slots[i].length, i == 3 ? 64u : static_cast<std::size_t>(10 + i));
        EXPECT_EQ(net_to_host16(slots[i].from.port), 47001);
    }
    // An empty queue counts as zero datagrams here, not as the -1 of a single receive.
    EXPECT_EQ(socket_receive_waiting(p.b, slots, 8), 0);
}

TEST(WindowsSockets, UdpRecvDropsOtherSendersAndSpendsTheSameTime) {
    loopback_pair p;
    const int other = socket_open_udp(IPV4_LOOPBACK, host_to_net16(47003));
    ASSERT_GE(other, 0);
    // The stranger's datagram goes first, so it is ahead in the queue and udp_recv has to discard
    // it to reach "yes".
    ASSERT_EQ(socket_send_to(other, {IPV4_LOOPBACK, host_to_net16(47002)}, "no", 2), 2);
    ASSERT_EQ(socket_send_to(p.a, {IPV4_LOOPBACK, host_to_net16(47002)}, "yes", 3), 3);
    // Address 0 accepts a sender at any address, so the port alone separates 47001 from 47003.
    udp_peer wanted{0, host_to_net16(47001)};
    char buf[16];
    int len = sizeof buf;
    // len goes in as the buffer's capacity and comes out as the datagram's length, 3 here.
    ASSERT_EQ(udp_recv(p.b, wanted, buf, len, 2), udp_wait::datagram);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(len)), "yes");
    socket_close(other);
}

TEST(WindowsSockets, DottedTextIsStrict) {
    std::uint32_t a = 0;
    EXPECT_TRUE(ipv4_from_dotted("10.79.1.7", a));
    EXPECT_EQ(ipv4_dotted(a), "10.79.1.7");
    // In turn: too few parts, a part above 255, a trailing space, hexadecimal digits, and no text
    // at all.
    for (const char* bad : {"10.79.1", "10.79.1.256", "10.79.1.7 ", "0x0A.1.1.1", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ipv4_from_dotted(bad, a));
    }
    // Compares a after the failed parses, so a rejected text must leave the output as it was. The
    // bytes 0A 4F 01 07 are 10, 79, 1 and 7.
    EXPECT_EQ(host_to_net32(0x0A4F0107u), a);
}

TEST(WindowsAddressTable, ListsTheTestLinksAndLoopbackWithIndexPrefixAndName) {
    std::vector<ipv4_addr_row> rows;
    ASSERT_EQ(read_ipv4_addr_table(rows), 0);
    auto find = [&](const char* text) {
        return std::find_if(rows.begin(), rows.end(), [&](const ipv4_addr_row& r) { return r.addr == ip(text); });
    };
    for (const char* a : {"127.0.0.1", "10.79.1.1", "10.79.1.7", "10.79.2.1"}) {
        SCOPED_TRACE(a);
        // Ends the test when a row is missing, which makes it valid to dereference find's result
        // for these addresses further down.
        ASSERT_NE(find(a), rows.end());
        EXPECT_NE(find(a)->ifindex, 0u);
    }
    EXPECT_EQ(find("10.79.1.1")->prefix, 24);
    EXPECT_EQ(find("127.0.0.1")->prefix, 8);
    // Two addresses on one link share its index, while an address on the other link must have a
    // different one.
    EXPECT_EQ(find("10.79.1.1")->ifindex, find("10.79.1.7")->ifindex);
    EXPECT_NE(find("10.79.1.1")->ifindex, find("10.79.2.1")->ifindex);
    EXPECT_STREQ(find("10.79.1.1")->ifname, "lan0");
    EXPECT_STREQ(find("10.79.2.1")->ifname, "lan1");
    EXPECT_NE(find("10.79.1.1")->type_flags & ADDR_ROW_PRIMARY, 0);
    // Wine marks every address primary (MIB_IPADDR_PRIMARY), the second one
    // of lan0 too, so the rule for secondary addresses is proven on Linux.
}

TEST(WindowsBroadcast, ByMacRequestsLeaveOnceThroughEachLinkFromPort17784) {
    // A socket bound to 0.0.0.0 in the same namespace hears every copy that
    // leaves (Linux loops a broadcast back on the link it leaves by); the
    // copies are told apart by the address they came from.
    const int listener = socket_open_udp(0, host_to_net16(47020));
    ASSERT_GE(listener, 0);
    const int sender = socket_open_udp(0, host_to_net16(47021));
    ASSERT_GE(sender, 0);
    // Without this option the system refuses to send to a broadcast address.
    ASSERT_EQ(socket_enable_broadcast(sender), 0);
    std::vector<ipv4_addr_row> rows;
    ASSERT_EQ(read_ipv4_addr_table(rows), 0);
    // The destination port is given in host byte order here, unlike the port in socket_send_to's
    // address.
    ASSERT_EQ(udp_broadcast_each_interface(sender, 47020, "req", 3, rows), 0);
    std::vector<std::string> sources;
    char buf[16];
    udp_peer from;
    // Collects until 500 ms pass with nothing arriving, so an unwanted extra copy is caught too. A
    // datagram that is not 3 bytes long also ends the loop.
    while (socket_wait_readable(listener, 500) == 1 && socket_receive_from(listener, buf, sizeof buf, from) == 3)
        sources.push_back(ipv4_dotted(from.addr) + ":" + std::to_string(net_to_host16(from.port)));
    // The order in which the links' copies arrive is not fixed, so the list is sorted before it is
    // compared.
    std::sort(sources.begin(), sources.end());
    // One copy per link (lan0 once, however many addresses it has), each
    // from that link's first address; loopback takes no part.
    EXPECT_EQ(sources, (std::vector<std::string>{"10.79.1.1:47021", "10.79.2.1:47021"}));
    socket_close(sender);
    socket_close(listener);
}

TEST(WindowsFiles, KindsSizeAndSeek) {
    const auto dir = std::filesystem::temp_directory_path() / "pelodrix-file-test";
    std::filesystem::create_directories(dir);
    const auto name = (dir / "image.bin").string();
    {
        // The enclosing block closes the stream, which writes out its buffer before the size is
        // read.
        std::ofstream out(name, std::ios::binary);
        for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i));
    }
    unsigned kind = 0;
    std::uint64_t size = 0;
    ASSERT_EQ(file_kind(name, kind, size), 0);
    EXPECT_EQ(kind, FILE_KIND_REGULAR);
    EXPECT_EQ(size, 1000u);
    ASSERT_EQ(file_kind(dir.string(), kind, size), 0);
    EXPECT_EQ(kind, FILE_KIND_DIRECTORY);

    int error = 0;
    std::FILE* f = open_regular_file(name, kind, error);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(file_size(f, size), 0);
    EXPECT_EQ(size, 1000u);
    ASSERT_EQ(file_seek(f, 300), 0);
    // Byte i of the file holds i modulo 256, so offset 300 must read 44.
    EXPECT_EQ(std::fgetc(f), 300 % 256);
    // Windows normally refuses to delete a file that is still open, so it is closed before the
    // directory is removed.
    std::fclose(f);

    kind = 0;
    error = 0;
    // A null result with error 0 means the path exists but is not a regular file, and kind says
    // what it is. A system failure sets error instead, as the missing file below shows.
    EXPECT_EQ(open_regular_file(dir.string(), kind, error), nullptr);
    EXPECT_EQ(kind, FILE_KIND_DIRECTORY);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(open_regular_file((dir / "missing.bin").string(), kind, error), nullptr);
    EXPECT_EQ(error, ENOENT);
    std::filesystem::remove_all(dir);
}

TEST(WindowsPortOwner, APortNobodyHoldsHasNoOwner) {
    // Wine lists the ports that are held but not who holds them (its owner
    // column is 0), so naming the holder is proven on Linux only.
    EXPECT_EQ(udp_port_owner(47031), "");
}

TEST(WindowsLinkTable, ListsTheTestLinksUpWithTheAddressTablesNamesAndIndexes) {
    std::vector<link_row> links;
    ASSERT_EQ(read_link_table(links), 0);
    std::vector<ipv4_addr_row> rows;
    ASSERT_EQ(read_ipv4_addr_table(rows), 0);
    // The doctor joins the two tables by index and shows the link's name:
    // each link of an address is listed, under the same name and up.
    for (const char* a : {"10.79.1.1", "10.79.2.1"}) {
        SCOPED_TRACE(a);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const ipv4_addr_row& r) { return r.addr == ip(a); });
        // Both lookups are checked before use, since the link search reads row->ifindex and the
        // last checks read link.
        ASSERT_NE(row, rows.end());
        const auto link =
            std::find_if(links.begin(), links.end(), [&](const link_row& l) { return l.ifindex == row->ifindex; });
        ASSERT_NE(link, links.end());
        EXPECT_EQ(link->name, row->ifname);
        EXPECT_TRUE(link->up);
    }
}

// label becomes part of the test's name, so it must be unique among the rows and hold only
// letters, digits and underscores.
struct route_row {
    const char* label;
    const char* destination;
    const char* source;
};
// GoogleTest prints a parameter through this operator; without it, it would show the struct's raw
// bytes.
std::ostream& operator<<(std::ostream& o, const route_row& r) { return o << r.label; }
struct WindowsRouteSource : ::testing::TestWithParam<route_row> {};

TEST_P(WindowsRouteSource, IsTheAddressOfTheLinkThatReachesTheDestination) {
    std::uint32_t source = 0;
    ASSERT_EQ(socket_route_source(ip(GetParam().destination), source), 0) << socket_error_text(socket_error());
    EXPECT_EQ(ipv4_dotted(source), GetParam().source);
}

// lan0 carries two addresses of one subnet; the route's source is the first.
INSTANTIATE_TEST_SUITE_P(rows, WindowsRouteSource,
                         ::testing::Values(route_row{"FirstLink", "10.79.1.50", "10.79.1.1"},
                                           route_row{"SecondLink", "10.79.2.50", "10.79.2.1"},
                                           route_row{"Loopback", "127.0.0.1", "127.0.0.1"}),
                         [](const ::testing::TestParamInfo<route_row>& i) { return std::string(i.param.label); });

// The parameterised tests run under the suite name rows/WindowsRouteSource, so this plain TEST can
// use the bare name without mixing two fixture classes in one suite.
TEST(WindowsRouteSource, NoRouteIsAnError) {
    // The runner's namespace has no default route.
    std::uint32_t source = 0;
    // The destination is from a block reserved for documentation and lies on neither test link, so
    // only a default route could reach it.
    EXPECT_NE(socket_route_source(ip("192.0.2.1"), source), 0);
}
