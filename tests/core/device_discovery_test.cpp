/*
 * Tests device discovery against fakes. Each test fills a FakeInterfaces list and queues timed
 * replies in a FakeTransport, then DeviceDiscoveryTest::scan runs one Scan with them and the
 * DeviceMgr from GetInstance, capturing stdout and stderr. The transport's clock moves only when
 * the scan waits, so timing checks are exact and take no real time. Results are read from three
 * places: the captured text, what the transport recorded as opened, sent and closed, and the
 * RecordingHandler that SetUp installs as the callback handler. DescribeSystems checks the text
 * form of discovered systems on its own.
 */
#include "device_discovery.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callback_mgr.h"
#include "chassis.h"
#include "device_mgr.h"
#include "discovery.pb.h"
#include "net-protocol.pb.h"
#include "recording_handler.h"

// Every scan here goes through fake interfaces and a fake transport on a fake clock, inside a
// network namespace of the test's own: nothing touches a network. The addresses are only
// values.
namespace {

using namespace std::chrono_literals;
using link_test::RecordingHandler;
using Systems = std::vector<std::vector<DeviceInfoStruct>>;

// Packs four octets into a host-order address with the first octet highest, e.g. ip(192, 168, 1,
// 17) is 0xC0A80111; an argument above 255 would spill into the next octet.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// An AF_INET entry with the second field set to true, the form the first test shows being kept
// unless the name is exactly lo.
DiscoveryInterface ipv4(const std::string& name, std::uint32_t address, std::uint32_t netmask) {
    return DiscoveryInterface{name, true, AF_INET, address, netmask};
}

// Hands the scan a fixed list; an empty optional stands for a listing that failed, which the scan
// reports as Unable to get ifaddrs.
class FakeInterfaces : public DiscoveryInterfaces {
public:
    explicit FakeInterfaces(std::optional<std::vector<DiscoveryInterface>> entries)
        : _entries(std::move(entries)) {}
    std::optional<std::vector<DiscoveryInterface>> list() override { return _entries; }

private:
    std::optional<std::vector<DiscoveryInterface>> _entries;
};

// One recorded sendTo call; the defaulted equality lets a whole vector of sends be compared in one
// EXPECT.
struct Sent {
    int socket;
    std::uint32_t address;
    std::uint16_t port;
    std::string payload;
    bool operator==(const Sent&) const = default;
};

// Sockets are numbered from 100; a reply is due at a time on the fake clock, counted from the
// scan's start, on the socket of the n-th interface kept.
class FakeTransport : public DiscoveryTransport {
public:
    // A queued datagram: at is its due time, target the index of the receiving socket in opening
    // order, sender the source address the scan prints.
    struct Reply {
        std::chrono::milliseconds at;
        std::size_t target;
        std::string bytes;
        std::uint32_t sender;
    };

    // Replies may be added in any order and several may share a time; the default target is the
    // first socket opened.
    void addReply(std::chrono::milliseconds at, std::string bytes, std::uint32_t sender,
                  std::size_t target = 0) {
        _pending.push_back(Reply{at, target, std::move(bytes), sender});
    }
    // The next count opens return -1, which the scan reports as Setsockopt failed before moving on
    // to the next interface.
    void failOpens(std::size_t count) { _failOpens = count; }

    int openBroadcastSocket() override {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_failOpens > 0) {
            --_failOpens;
            return -1;
        }
        // Failed opens are not counted, so sockets handed out stay 100, 101, ... in order of
        // success, matching reply targets 0, 1, ...
        const int socket = 100 + static_cast<int>(_opened.size());
        _opened.push_back(socket);
        return socket;
    }
    void sendTo(int socket, std::uint32_t address, std::uint16_t port,
                std::string_view payload) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _sent.push_back(Sent{socket, address, port, std::string(payload)});
        // Each send stamps the clock, so _requestAt ends as the time of the last request and the
        // timing test measures from there.
        _requestAt = _now;
    }
    std::optional<std::vector<int>> waitReadable(const std::vector<int>& sockets,
                                                 std::chrono::milliseconds timeout) override {
        std::lock_guard<std::mutex> lock(_mutex);
        // Kept so a test can check that the scan never waits longer than one slice.
        _longestWait = std::max(_longestWait, timeout);
        auto due = std::min_element(_pending.begin(), _pending.end(),
                                    [](const Reply& a, const Reply& b) { return a.at < b.at; });
        // No reply falls inside this wait: the clock runs the whole timeout, like a select that
        // timed out, and no socket is readable.
        if (due == _pending.end() || due->at > _now + timeout) {
            _now += timeout;
            return std::vector<int>{};
        }
        // Jumps to the earliest due reply, never backward; e.g. at 400 ms with a 100 ms wait and a
        // reply at 450 ms, the clock becomes 450.
        _now = std::max(_now, due->at);
        std::vector<int> readable;
        for (const Reply& reply : _pending) {
            // target indexes the sockets passed in, and at() throws if fewer were passed; receive
            // maps it through _opened instead, so the two agree while the scan passes every socket
            // in opening order.
            const int socket = sockets.at(reply.target);
            if (reply.at <= _now &&
                std::find(readable.begin(), readable.end(), socket) == readable.end()) {
                readable.push_back(socket);
            }
        }
        // Each socket appears once, in ascending order, however many replies it has due.
        std::sort(readable.begin(), readable.end());
        return readable;
    }
    std::optional<DiscoveryDatagram> receive(int socket, std::size_t capacity) override {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto reply = _pending.begin(); reply != _pending.end(); ++reply) {
            // Hands out the first due reply for this socket in queue order, one per call, and
            // removes it so it is never seen twice.
            if (reply->at <= _now && _opened.at(reply->target) == socket) {
                DiscoveryDatagram datagram;
                // size keeps the full length while bytes hold at most capacity, so a long reply is
                // counted at its true size but parsed cut short.
                datagram.size = reply->bytes.size();
                datagram.bytes.assign(
                    reply->bytes.begin(),
                    reply->bytes.begin() + static_cast<long>(std::min(capacity, datagram.size)));
                datagram.sender = reply->sender;
                _pending.erase(reply);
                return datagram;
            }
        }
        // Nothing is due yet on this socket.
        return std::nullopt;
    }
    void close(int socket) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _closed.push_back(socket);
    }
    Clock::time_point now() override {
        std::lock_guard<std::mutex> lock(_mutex);
        return Clock::time_point(_now);
    }

    // Read after the scan thread was joined.
    std::vector<int> _opened, _closed;
    std::vector<Sent> _sent;
    // _requestAt starts at -1 ms, marking that nothing was sent yet.
    std::chrono::milliseconds _now{0}, _requestAt{-1}, _longestWait{0};

private:
    std::mutex _mutex;
    std::deque<Reply> _pending;
    std::size_t _failOpens = 0;
};

// A serialized DeviceInfo reply with a fixed version and port 7777, so tests vary only the name
// and the type.
std::string deviceInfo(const std::string& name, const std::string& type = "chassis") {
    DeviceInfo info;
    info.set_name(name);
    info.set_device_type(type);
    info.set_version("1.0");
    info.set_port(7777);
    return info.SerializeAsString();
}

struct ScanOutput {
    std::string out, err;
};

class DeviceDiscoveryTest : public ::testing::Test {
protected:
    // Each test runs as a process of its own; it moves into a network namespace of its own
    // with no interface but a loopback that is down, so even a scan that missed its fakes
    // could reach no network.
    void SetUp() override {
        // unshare fails without the needed privilege; the test is then skipped rather than run
        // outside a namespace of its own.
        if (::unshare(CLONE_NEWNET) != 0) {
            GTEST_SKIP() << "cannot make a network namespace of its own (needs root)";
        }
        // Every callback during the test lands in handler; TearDown removes it again.
        CallbackMgr::GetInstance()->setCallbackHandler(handler);
    }
    void TearDown() override { CallbackMgr::GetInstance()->setCallbackHandler(nullptr); }

    // registry defaults to the shared DeviceMgr; passing nullptr runs a scan with no registry at
    // all.
    ScanOutput scan(std::optional<std::vector<DiscoveryInterface>> interfaces,
                    std::shared_ptr<DeviceMgr> registry = DeviceMgr::GetInstance()) {
        // Capture starts before the DeviceDiscovery exists and ends after it is destroyed, so all
        // output of the scan thread is caught.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            DeviceDiscovery discovery(std::move(registry),
                                      std::make_shared<FakeInterfaces>(std::move(interfaces)),
                                      transport);
            discovery.Scan();
        }  // the destructor waits for the scan
        ScanOutput output;
        output.out = testing::internal::GetCapturedStdout();
        output.err = testing::internal::GetCapturedStderr();
        return output;
    }

    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
};

TEST_F(DeviceDiscoveryTest, BroadcastsHiOnEveryIpv4InterfaceButLoopback) {
    EXPECT_EQ(broadcastAddress(ip(192, 168, 1, 17), ip(255, 255, 255, 0)), ip(192, 168, 1, 255));
    const ScanOutput output = scan(std::vector<DiscoveryInterface>{
        ipv4("lo", ip(127, 0, 0, 1), ip(255, 0, 0, 0)), DiscoveryInterface{"eth0", false, 0, 0, 0},
        DiscoveryInterface{"eth0", true, AF_INET6, 0, 0},
        ipv4("eth0", ip(192, 168, 1, 17), ip(255, 255, 255, 0)),
        ipv4("lo0", ip(198, 51, 100, 3), ip(255, 255, 0, 0)),  // only "lo" itself is skipped
    });
    // find returning 0 means these two lines open stdout, in interface order; lo0's /16 mask gives
    // 198.51.255.255.
    EXPECT_EQ(output.out.find("Using broadcast address: 192.168.1.255\n"
                              "Using broadcast address: 198.51.255.255\n"),
              0u);
    // One Hi to port 7676 per interface kept, each on its own socket, 100 and then 101.
    EXPECT_EQ(transport->_sent, (std::vector<Sent>{{100, ip(192, 168, 1, 255), 7676, "Hi"},
                                                   {101, ip(198, 51, 255, 255), 7676, "Hi"}}));
    // Every socket opened is closed, in the same order.
    EXPECT_EQ(transport->_closed, transport->_opened);
    EXPECT_EQ(output.err, "");
}

TEST_F(DeviceDiscoveryTest, NothingToScanOnEndsWithoutACallback) {
    struct Case {
        const char* what;
        std::optional<std::vector<DiscoveryInterface>> interfaces;
        std::size_t failedOpens;
        const char* err;
    };
    // In the third case both opens fail, so each interface logs its failure and the scan then
    // finds none left.
    const std::vector<Case> cases = {
        {"only lo", std::vector{ipv4("lo", ip(127, 0, 0, 1), ip(255, 0, 0, 0))}, 0,
         "No interfaces found\n"},
        {"no list", std::nullopt, 0, "Unable to get ifaddrs\n"},
        {"broadcast refused everywhere",
         std::vector{ipv4("eth0", ip(192, 0, 2, 1), ip(255, 0, 0, 0)),
                     ipv4("eth1", ip(198, 51, 100, 1), ip(255, 255, 0, 0))},
         2, "Setsockopt failed\nSetsockopt failed\nNo interfaces found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transport = std::make_shared<FakeTransport>();
        transport->failOpens(c.failedOpens);
        const ScanOutput output = scan(c.interfaces);
        EXPECT_EQ(output.err, c.err);
        EXPECT_TRUE(transport->_sent.empty());
        // No send and no DeviceDiscovery callback at all, not even one with zero devices.
        EXPECT_TRUE(handler->events().empty());
    }
}

TEST_F(DeviceDiscoveryTest, EveryReplyCountsButOnlyWholeNamedOnesMakeRecords) {
    const std::string name = "192.0.2.9:7777";
    DeviceInfo oversized;
    oversized.set_name("192.0.2.8:7777");
    oversized.set_serial_number(std::string(3000, 'S'));  // cut at 2048 bytes by the kernel
    transport->addReply(10ms, deviceInfo(name), ip(192, 0, 2, 9));
    // Same name from another address: it is printed and counted, yet the one record keeps the
    // first sender, 192.0.2.9.
    transport->addReply(20ms, deviceInfo(name, "spare"), ip(192, 0, 2, 19));
    transport->addReply(30ms, "garbage!", ip(192, 0, 2, 7));
    // Cut short by receive, it no longer parses: its full size is still reported, but no Device
    // name line follows.
    transport->addReply(40ms, oversized.SerializeAsString(), ip(192, 0, 2, 8));
    // Parses but has an empty name, so it makes no record.
    transport->addReply(50ms, deviceInfo(""), ip(192, 0, 2, 6));
    // Due at the same moment on socket 101, so one wait returns both sockets.
    transport->addReply(50ms, "", ip(192, 0, 2, 5), 1);  // same moment, second interface
    const ScanOutput output =
        scan(std::vector{ipv4("eth0", ip(192, 0, 2, 1), ip(255, 0, 0, 0)),
                         ipv4("eth1", ip(203, 0, 113, 1), ip(255, 255, 0, 0))});

    EXPECT_NE(
        output.out.find("192.0.2.9 responded with " + std::to_string(deviceInfo(name).size()) +
                        " bytes!\nDevice name: 192.0.2.9:7777\n"),
        std::string::npos);
    EXPECT_NE(output.out.find("Device type: spare\n"), std::string::npos);
    EXPECT_NE(output.out.find("192.0.2.7 responded with 8 bytes!\n192.0.2.8 responded with " +
                              std::to_string(oversized.ByteSizeLong()) +
                              " bytes!\n192.0.2.6 responded with "),
              std::string::npos);
    EXPECT_NE(output.out.find("192.0.2.5 responded with 0 bytes!\n"), std::string::npos);
    // All six datagrams count as responses, whether they parse or not.
    EXPECT_NE(output.out.find("Got 6 responses\n"), std::string::npos);
    EXPECT_EQ(output.out.find("Device name: 192.0.2.8"), std::string::npos);
    // One callback carrying one system of one device.
    EXPECT_EQ(handler->events(), std::vector<std::string>{"DeviceDiscovery 1"});
    EXPECT_EQ(handler->discovered(), (Systems{{{name, "192.0.2.9"}}}));
    EXPECT_EQ(transport->_closed, transport->_opened);
}

TEST_F(DeviceDiscoveryTest, AReplyMakesAKnownChassisTheHeadOfAOneChassisSystem) {
    auto registry = DeviceMgr::GetInstance();
    StatusPacket member;
    member.set_chassis_name("192.0.2.2:7777");
    member.set_type(StatusPacket::COMPLETE_SYSTEM_STATUS);
    member.set_num_sensors(0);
    member.set_version("1");
    member.set_status(StatusPacket::RUNNING);
    member.mutable_system_status()->set_num(2);
    member.mutable_system_status()->set_total(2);
    testing::internal::CaptureStdout();
    // Registers chassis 2 of a two-chassis system; the status output is captured and dropped.
    registry->updateStatus(std::make_shared<StatusPacket>(member));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(registry->getDeviceInfo().empty());  // a second chassis heads nothing

    transport->addReply(10ms, deviceInfo("192.0.2.2:7777"), ip(192, 0, 2, 2));
    // The reply names that chassis, so the scan makes it head a system of its own.
    scan(std::vector{ipv4("eth0", ip(192, 0, 2, 1), ip(255, 255, 255, 0))});
    EXPECT_EQ(handler->discovered(), (Systems{{{"192.0.2.2:7777", "192.0.2.2"}}}));
    // The registry now lists it as its only host.
    ASSERT_EQ(registry->getHosts().size(), 1u);
    EXPECT_EQ(registry->getHosts()[0]->getName(), "192.0.2.2:7777");
}

// The scan listens until half a second has passed without a reply, in waits of 100 ms.
TEST_F(DeviceDiscoveryTest, EndsHalfASecondAfterTheLastReply) {
    struct Case {
        std::vector<std::chrono::milliseconds> replies;
        std::chrono::milliseconds earliest, latest;
    };
    // With full 100 ms waits, the second case runs empty waits to 400 ms, takes the reply at 450
    // ms, then five empty waits end it at 950 ms. Gaps of 400 and 450 ms in the third case keep it
    // going until 1150 + 500.
    const std::vector<Case> cases = {
        {{}, 500ms, 600ms},
        {{450ms}, 950ms, 1050ms},
        {{300ms, 700ms, 1150ms}, 1650ms, 1750ms},
        {{700ms}, 500ms, 600ms},  // too late: the scan has ended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replies.size());
        transport = std::make_shared<FakeTransport>();
        handler->clear();
        for (const auto at : c.replies) {
            transport->addReply(at, "x", ip(192, 0, 2, 3));
        }
        const ScanOutput output =
            scan(std::vector{ipv4("eth0", ip(192, 0, 2, 1), ip(255, 0, 0, 0))}, nullptr);
        // Measured from the Hi, so time spent before sending does not count.
        const auto took = transport->_now - transport->_requestAt;
        EXPECT_GE(took, c.earliest);
        EXPECT_LE(took, c.latest);
        EXPECT_EQ(transport->_longestWait, 100ms);
        // The 700 ms reply is never received, so that case expects 0 responses.
        const std::size_t answered =
            c.replies.size() == 1 && c.replies[0] == 700ms ? 0 : c.replies.size();
        EXPECT_NE(output.out.find("Got " + std::to_string(answered) + " responses\n"),
                  std::string::npos);
        // Without a registry the callback still comes, with no device lists.
        EXPECT_EQ(handler->events(), std::vector<std::string>{"DeviceDiscovery 0"});
    }
}

// Systems are numbered from 1, devices within one are joined by a comma, and an empty entry prints
// as (unknown); no systems give no lines.
TEST(DescribeSystems, OneLinePerSystemWithUnseenChassisMarked) {
    EXPECT_EQ(describeSystems(
                  {{{"192.0.2.2:7777", "192.0.2.2"}},
                   {{"192.0.2.4:7777", "192.0.2.4"}, {"192.0.2.5:7777", "192.0.2.5"}, {"", ""}}}),
              (std::vector<std::string>{
                  "system 1: 192.0.2.2:7777 192.0.2.2",
                  "system 2: 192.0.2.4:7777 192.0.2.4, 192.0.2.5:7777 192.0.2.5, (unknown)"}));
    EXPECT_TRUE(describeSystems({}).empty());
}

}  // namespace
