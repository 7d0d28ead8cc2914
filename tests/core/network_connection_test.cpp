/*
 * Runs NetworkConnection links against a chassis simulator on loopback addresses and checks what
 * reaches the wire and the parser: command order after connect, status requests and time-out
 * drops, the reconnect schedule, first-connect and handshake failures, how fast stop returns, the
 * payload limit, stream resynchronisation, commands queued from many threads, handlers that act on
 * their own link, and read pacing. Each test uses its own 127.0.30.x address, so one test's
 * leftover connections cannot reach another's simulator. Log lines are checked by capturing stdout
 * or stderr around the steps that print them. The fixture's TearDown disconnects the DeviceMgr
 * registry after every test, so links registered by one test stop before the next begins.
 */
#include "network_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callback_mgr.h"
#include "chassis_simulator.h"
#include "device_mgr.h"
#include "link_test_support.h"
#include "net-protocol.pb.h"
#include "read_pacer.h"
#include "recording_handler.h"

namespace {

using namespace std::chrono_literals;
using chassis_sim::ChassisSimulator;
using chassis_sim::SimConfig;
using link_test::makeRegisteredLink;
using link_test::RecordingParser;
using link_test::waitUntil;

// One address with 4 slots of 2 sensors, deterministic signals and logging off; every simulator in
// this file is built from it.
SimConfig simConfig(const std::string& address) {
    SimConfig config;
    config.addresses = {address};
    config.slots = 4;
    config.sensors = 2;
    config.mode = chassis_sim::SignalMode::Deterministic;
    config.log = false;
    return config;
}

// SerializePartialAsString serializes even if fields are unset, and the uri field is written only
// when non-empty. A cmd-only packet is therefore just the tag and value of cmd.
std::string command(CmdPacket::EnumCmdType type, const std::string& uri = {}) {
    CmdPacket packet;
    packet.set_cmd(type);
    if (!uri.empty()) {
        packet.set_uri(uri);
    }
    return packet.SerializePartialAsString();
}

// The cmd of every command the simulator received from this address, in the order receivedCommands
// lists them; tests compare sequences and counts of these.
std::vector<int> commandTypes(const ChassisSimulator& sim, const std::string& address) {
    std::vector<int> types;
    for (const auto& c : sim.receivedCommands(address)) {
        types.push_back(c.cmd);
    }
    return types;
}

// A TCP listener that never accepts: the kernel completes the TCP handshake, nobody speaks TLS.
class MuteListener {
public:
    // SO_REUSEADDR lets the test bind 127.0.30.x:7777 again right after an earlier socket on it
    // closed. ok() holds only if both bind and listen succeeded; connections then sit in the
    // backlog of 8, so TCP connect succeeds while the TLS handshake gets no answer.
    explicit MuteListener(const std::string& address) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(7777);
        ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
        _ok = ::bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(_fd, 8) == 0;
    }
    ~MuteListener() { ::close(_fd); }
    bool ok() const { return _ok; }

private:
    int _fd = -1;
    bool _ok = false;
};

// The registry is a process-wide singleton, so disconnecting it here keeps links registered by one
// test from running into the next.
class NetworkConnectionTest : public testing::Test {
protected:
    void TearDown() override { DeviceMgr::GetInstance()->disconnect(); }
};

// Commands queued before start are sent first, in queue order, and the complete-status request the
// link adds comes third. The 6-byte write is a 4-byte frame header plus a 2-byte payload holding
// only the cmd field.
TEST_F(NetworkConnectionTest, ConnectsAndSendsCompleteStatusRequestBehindEarlierCommands) {
    const std::string address = "127.0.30.1";
    ChassisSimulator sim(simConfig(address));
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;

    auto parser = std::make_shared<RecordingParser>();
    auto link = makeRegisteredLink(address, 0, parser, link_test::fastRetries());
    // Queued while disconnected: sent first, in order, after the connect.
    link->queueCmd(command(CmdPacket::SENSOR_CONFIG_REQ));
    link->queueCmd(command(CmdPacket::UPDATE_COMMIT));

    testing::internal::CaptureStdout();
    link->start();
    // At least 3 commands means both queued ones and the link's own request have arrived.
    const bool gotAll = waitUntil([&] { return sim.receivedCommands(address).size() >= 3; });
    const bool gotReplies = waitUntil([&] {
        return !parser->framesOfType(STATUS_PACKET).empty() &&
               !parser->framesOfType(DATA_PACKET).empty();
    });
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(gotAll);
    EXPECT_TRUE(gotReplies);
    EXPECT_TRUE(link->isConnected());
    EXPECT_EQ(commandTypes(sim, address),
              (std::vector<int>{CmdPacket::SENSOR_CONFIG_REQ, CmdPacket::UPDATE_COMMIT,
                                CmdPacket::COMPLETE_SYSTEM_STATUS_REQ}));
    EXPECT_NE(out.find("Starting network connection\n"), std::string::npos);
    EXPECT_NE(out.find("Starting connection to 127.0.30.1 process: "), std::string::npos);
    EXPECT_NE(out.find("Got SSL connection! With "), std::string::npos);
    EXPECT_NE(out.find("Wrote 6 bytes to 127.0.30.1\n"), std::string::npos);

    // Chassis id 0 was given when the link was made, and every frame handed to the parser must
    // carry it.
    for (const auto& frame : parser->frames()) {
        EXPECT_EQ(frame.chassisId, 0u);
    }
    StatusPacket status;
    const auto statusFrame = parser->framesOfType(STATUS_PACKET).front();
    ASSERT_TRUE(status.ParseFromString(statusFrame.payload));
    EXPECT_EQ(status.type(), StatusPacket::COMPLETE_SYSTEM_STATUS);
    EXPECT_EQ(status.chassis_name(), "127.0.30.1:7777");
}

// With status requests after 300 ms of silence and a drop after 900 ms, a silent chassis gets
// exactly one STATUS_REQ before the link drops and reconnects.
TEST_F(NetworkConnectionTest, SilenceSendsOneStatusRequestThenDrops) {
    const std::string address = "127.0.30.2";
    ChassisSimulator sim(simConfig(address));
    ASSERT_TRUE(sim.start());

    auto timing = link_test::fastRetries();
    timing.statusRequestAfter = 300ms;
    timing.dropAfter = 900ms;
    auto link = makeRegisteredLink(address, 0, std::make_shared<RecordingParser>(), timing);
    link->start();
    ASSERT_TRUE(
        waitUntil([&] { return link->isConnected() && !sim.receivedCommands(address).empty(); }));

    // Commands up to here came from the live link, so counting from `before` looks only at what
    // was sent during the silence.
    const std::size_t before = sim.receivedCommands(address).size();
    testing::internal::CaptureStderr();
    sim.setSilent(true, address);
    const bool reconnected = waitUntil([&] { return sim.acceptedConnections(address) >= 2; });
    sim.setSilent(false, address);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reconnected);
    EXPECT_NE(err.find("Disconnecting due to timeout\n"), std::string::npos);

    ASSERT_TRUE(waitUntil([&] {
        const auto types = commandTypes(sim, address);
        return std::count(types.begin(), types.end(), CmdPacket::COMPLETE_SYSTEM_STATUS_REQ) >= 2;
    }));
    // Between the silence and the next link's complete-status request: exactly one STATUS_REQ.
    const auto types = commandTypes(sim, address);
    // The first complete-status request after `before` is the reconnected link's opening command;
    // STATUS_REQs before it belong to the silent period.
    const auto nextLink = std::find(types.begin() + static_cast<long>(before), types.end(),
                                    CmdPacket::COMPLETE_SYSTEM_STATUS_REQ);
    EXPECT_EQ(
        std::count(types.begin() + static_cast<long>(before), nextLink, CmdPacket::STATUS_REQ), 1);
}

// Four status requests 200 ms apart span at least 800 ms, longer than the 600 ms drop time, so the
// link staying on one accepted connection shows that replies to status requests count as traffic.
TEST_F(NetworkConnectionTest, AnsweredStatusRequestsKeepAQuietLinkUp) {
    const std::string address = "127.0.30.3";
    ChassisSimulator sim(simConfig(address));
    ASSERT_TRUE(sim.start());

    auto timing = link_test::fastRetries();
    timing.statusRequestAfter = 200ms;
    timing.dropAfter = 600ms;
    auto link = makeRegisteredLink(address, 0, std::make_shared<RecordingParser>(), timing);
    link->start();
    ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));

    sim.setStreaming(false, address);  // no data, but replies still come
    const auto statusRequests = [&] {
        const auto types = commandTypes(sim, address);
        return std::count(types.begin(), types.end(), CmdPacket::STATUS_REQ);
    };
    ASSERT_TRUE(waitUntil([&] { return statusRequests() >= 4; }));
    EXPECT_EQ(sim.acceptedConnections(address), 1u);
    EXPECT_TRUE(link->isConnected());
}

// The retry observer records every wait the link takes before a reconnect attempt. The first
// successful connect records none, and after a successful handshake a new loss starts again from
// retryShort.
TEST_F(NetworkConnectionTest, ReconnectScheduleIsFourShortWaitsThenLongOnesAndResets) {
    const std::string address = "127.0.30.4";
    auto sim = std::make_unique<ChassisSimulator>(simConfig(address));
    ASSERT_TRUE(sim->start());

    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    const auto timing = link_test::fastRetries();
    auto link = makeRegisteredLink(address, 0, std::make_shared<RecordingParser>(), timing);
    link->setRetryObserver([&](std::chrono::milliseconds wait) {
        std::lock_guard<std::mutex> lock(mutex);
        waits.push_back(wait);
    });
    const auto waitCount = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return waits.size();
    };
    link->start();
    ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));
    EXPECT_EQ(waitCount(), 0u);

    testing::internal::CaptureStderr();
    sim->stop();  // link lost; every attempt from now on is refused
    // Six waits are enough to see the four short ones and the switch to long ones.
    const bool sixWaits = waitUntil([&] { return waitCount() >= 6; });
    // A fresh simulator on the same address lets the pending attempt succeed.
    sim = std::make_unique<ChassisSimulator>(simConfig(address));
    ASSERT_TRUE(sim->start());
    const bool back = waitUntil([&] { return link->isConnected(); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sixWaits);
    ASSERT_TRUE(back);
    EXPECT_NE(err.find("Failed to connect\n"), std::string::npos);
    EXPECT_TRUE(link->isRunning());

    std::vector<std::chrono::milliseconds> schedule;
    {
        std::lock_guard<std::mutex> lock(mutex);
        schedule = waits;
    }
    const std::vector<std::chrono::milliseconds> expected{timing.retryShort, timing.retryShort,
                                                          timing.retryShort, timing.retryShort,
                                                          timing.retryLong,  timing.retryLong};
    // Only the first six are compared exactly; any further waits before the reconnect must all be
    // long.
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(schedule.begin(), schedule.begin() + 6),
              expected);
    for (std::size_t i = 6; i < schedule.size(); ++i) {
        EXPECT_EQ(schedule[i], timing.retryLong);
    }

    // A successful handshake resets the schedule.
    const std::size_t beforeDrop = schedule.size();
    // Closing from the simulator's side drops a link that had completed a handshake, so its first
    // wait must be short again.
    sim->closeConnections(address);
    ASSERT_TRUE(waitUntil([&] { return waitCount() > beforeDrop; }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(waits[beforeDrop], timing.retryShort);
}

// A link that never connected gives up on the first failure: its thread ends, the observer never
// fires and exactly one line goes to stderr. This holds whether the port is closed or the address
// is not a complete dotted IPv4 address.
TEST_F(NetworkConnectionTest, FirstConnectFailureEndsTheThread) {
    const struct {
        const char* name;
        const char* address;
    } cases[] = {
        {"closed loopback port", "127.0.30.5"},
        {"not a dotted IPv4 address", "chassis-one"},
        {"incomplete address", "127.0.30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> retried{false};
        // Neither a parser nor the registry is involved, since no frame can arrive.
        auto link = std::make_shared<NetworkConnection>(c.address, 7777, 0, nullptr,
                                                        link_test::fastRetries());
        link->setRetryObserver([&](std::chrono::milliseconds) { retried = true; });
        testing::internal::CaptureStderr();
        link->start();
        const bool ended = waitUntil([&] { return !link->isRunning(); });
        link->stop();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ended);
        EXPECT_FALSE(retried);
        EXPECT_FALSE(link->isConnected());
        EXPECT_EQ(err, "Failed to connect\n");
    }
}

// Unlike a refused connect, a handshake that times out after TCP connected counts as a failed
// attempt and is retried, even on the first connection.
TEST_F(NetworkConnectionTest, HandshakeTimeoutIsAFailedAttemptAndRetried) {
    const std::string address = "127.0.30.6";
    MuteListener listener(address);
    ASSERT_TRUE(listener.ok());
    auto timing = link_test::fastRetries();
    timing.handshakeTimeout = 100ms;
    bool retried = false;
    std::mutex mutex;
    auto link = std::make_shared<NetworkConnection>(address, 7777, 0, nullptr, timing);
    link->setRetryObserver([&](std::chrono::milliseconds) {
        std::lock_guard<std::mutex> lock(mutex);
        retried = true;
    });
    testing::internal::CaptureStderr();
    link->start();
    const bool sawRetry = waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return retried;
    });
    link->stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sawRetry);
    EXPECT_NE(err.find("Failed to do SSL_connect\n"), std::string::npos);
}

// Stop must return within 2 s even though default timing waits longer, both while a handshake is
// pending and while waiting to reconnect.
TEST_F(NetworkConnectionTest, StopNeverHangs) {
    // Default waits: 5 s / 15 s reconnects, 5 s connect and handshake time-outs.
    const auto stopTime = [](NetworkConnection& link) {
        const auto begin = std::chrono::steady_clock::now();
        link.stop();
        return std::chrono::steady_clock::now() - begin;
    };
    {
        SCOPED_TRACE("peer accepts TCP but never completes the handshake");
        MuteListener listener("127.0.30.7");
        ASSERT_TRUE(listener.ok());
        NetworkConnection link("127.0.30.7", 7777, 0, nullptr);
        link.start();
        // The 200 ms gives the thread time to reach the handshake wait before stop is called.
        std::this_thread::sleep_for(200ms);
        EXPECT_LT(stopTime(link), 2s);
    }
    {
        SCOPED_TRACE("waiting to reconnect to a lost chassis");
        auto sim = std::make_unique<ChassisSimulator>(simConfig("127.0.30.8"));
        ASSERT_TRUE(sim->start());
        auto link = makeRegisteredLink("127.0.30.8", 0, nullptr, ConnectionTiming{});
        link->start();
        ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));
        sim->stop();
        ASSERT_TRUE(waitUntil([&] { return !link->isConnected(); }));
        // After the link reports disconnected, the 100 ms lets it enter its reconnect wait.
        std::this_thread::sleep_for(100ms);
        EXPECT_LT(stopTime(*link), 2s);
    }
}

// A command payload of 1020 bytes still goes out; one byte more is reported and drops the link,
// which then reconnects, and the chassis never receives it.
TEST_F(NetworkConnectionTest, PayloadOf1020BytesIsSentAnd1021DropsTheLink) {
    const std::string address = "127.0.30.9";
    ChassisSimulator sim(simConfig(address));
    ASSERT_TRUE(sim.start());
    auto link = makeRegisteredLink(address, 0, std::make_shared<RecordingParser>(),
                                   link_test::fastRetries());
    link->start();
    ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));

    // Payload size worked through: 2 bytes for cmd, 1 byte uri tag, 2 bytes for the length 1015 as
    // a varint, and 1015 bytes of uri make 1020; a 1016-byte uri makes 1021.
    const std::string fits = command(CmdPacket::UPDATE, std::string(1015, 'u'));
    const std::string tooLarge = command(CmdPacket::UPDATE, std::string(1016, 'u'));
    ASSERT_EQ(fits.size(), 1020u);
    ASSERT_EQ(tooLarge.size(), 1021u);

    const auto payloadSizes = [&] {
        std::vector<std::size_t> sizes;
        for (const auto& c : sim.receivedCommands(address)) {
            sizes.push_back(c.payload.size());
        }
        return sizes;
    };
    link->queueCmd(fits);
    ASSERT_TRUE(waitUntil([&] {
        const auto sizes = payloadSizes();
        return std::find(sizes.begin(), sizes.end(), 1020u) != sizes.end();
    }));

    testing::internal::CaptureStderr();
    link->queueCmd(tooLarge);
    const bool reconnected =
        waitUntil([&] { return sim.acceptedConnections(address) >= 2 && link->isConnected(); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reconnected);
    EXPECT_NE(err.find("msg of size 1021 too large for buffer\n"), std::string::npos);
    const auto sizes = payloadSizes();
    EXPECT_EQ(std::find(sizes.begin(), sizes.end(), 1021u), sizes.end());
}

// A 3000-byte frame is skipped with a message and a 2052-byte frame is reassembled whole, without
// the link dropping and without losing any data frame around them.
TEST_F(NetworkConnectionTest, StreamStaysInStepAcrossOversizedAndLargeFrames) {
    const std::string address = "127.0.30.10";
    ChassisSimulator sim(simConfig(address));
    ASSERT_TRUE(sim.start());
    auto parser = std::make_shared<RecordingParser>();
    auto link = makeRegisteredLink(address, 0, parser, link_test::fastRetries());
    link->start();
    ASSERT_TRUE(waitUntil([&] { return parser->framesOfType(DATA_PACKET).size() >= 10; }));

    // A 2052-byte frame in one TLS record is read in two chunks and reassembled.
    std::string largeFrame;
    std::string largePayload(2048, '\0');
    for (std::size_t i = 0; i < largePayload.size(); ++i) {
        // i * 7 truncated to a byte gives a pattern that does not repeat every few bytes, so a
        // misjoined or shifted chunk would not compare equal.
        largePayload[i] = static_cast<char>(i * 7);
    }
    appendFrame(largeFrame, 9, largePayload);

    testing::internal::CaptureStderr();
    sim.sendOversized(3000, address);
    sim.injectBytes(largeFrame, address);
    const bool gotLarge = waitUntil([&] { return !parser->framesOfType(9).empty(); });
    const std::size_t dataBefore = parser->framesOfType(DATA_PACKET).size();
    // Fifty further data frames show the stream is back in step after the injected frames.
    const bool moreData =
        waitUntil([&] { return parser->framesOfType(DATA_PACKET).size() >= dataBefore + 50; });
    const std::string err = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(gotLarge);
    ASSERT_TRUE(moreData);
    EXPECT_EQ(parser->framesOfType(9).front().payload, largePayload);
    EXPECT_NE(err.find("with length: 3000 is too large to fit in buffer!\n"), std::string::npos);
    EXPECT_EQ(sim.acceptedConnections(address), 1u);

    // Every data frame still decodes, with no timestamp lost around the injected frames.
    std::uint32_t previous = 0;
    bool first = true;
    for (const auto& frame : parser->framesOfType(DATA_PACKET)) {
        DataPacket packet;
        ASSERT_TRUE(packet.ParseFromString(frame.payload));
        if (!first) {
            ASSERT_EQ(packet.timestamp(), previous + 1);
        }
        previous = packet.timestamp();
        first = false;
    }
}

// Four threads queue 150 UPDATE commands each; threads may interleave, but each thread's commands
// must arrive in its own order and none may be lost.
TEST_F(NetworkConnectionTest, CommandsQueuedFromManyThreadsAllArriveInPerThreadOrder) {
    const std::string address = "127.0.30.11";
    ChassisSimulator sim(simConfig(address));
    ASSERT_TRUE(sim.start());
    auto link = makeRegisteredLink(address, 0, std::make_shared<RecordingParser>(),
                                   link_test::fastRetries());
    link->start();
    ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));

    // Each command carries "thread:index" in its uri, so order and loss are visible.
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                link->queueCmd(
                    command(CmdPacket::UPDATE, std::to_string(t) + ":" + std::to_string(i)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto updates = [&] {
        std::vector<std::string> uris;
        for (const auto& c : sim.receivedCommands(address)) {
            CmdPacket packet;
            if (c.cmd == CmdPacket::UPDATE && packet.ParseFromString(c.payload)) {
                uris.push_back(packet.uri());
            }
        }
        return uris;
    };
    ASSERT_TRUE(waitUntil([&] { return updates().size() >= THREADS * PER_THREAD; }));
    // next[t] is the index expected from thread t. A duplicate or a reorder fails the equality,
    // and a loss shows in the final vector not being all 150.
    std::vector<int> next(THREADS, 0);
    for (const auto& uri : updates()) {
        const int t = std::stoi(uri.substr(0, uri.find(':')));
        const int i = std::stoi(uri.substr(uri.find(':') + 1));
        EXPECT_EQ(i, next[t]) << uri;
        next[t] = i + 1;
    }
    EXPECT_EQ(next, std::vector<int>(THREADS, PER_THREAD));
}

// A handler that, on the link's own thread, runs `action` at the first connect.
class ActOnConnect : public link_test::RecordingHandler {
public:
    explicit ActOnConnect(std::function<void()> action) : _action(std::move(action)) {}
    // The base records the status change first. The exchange makes the action run once only, on
    // the first status whose first element is above zero, even if several such callbacks come.
    void callbackConnectionStatusChanged(std::pair<std::uint32_t, std::uint32_t> s) override {
        RecordingHandler::callbackConnectionStatusChanged(s);
        if (s.first > 0 && !_done.exchange(true)) {
            _action();
        }
    }
    bool done() const { return _done.load(); }

private:
    std::function<void()> _action;
    std::atomic<bool> _done{false};
};

// A handler may stop the link it runs on and let the last owner go; the link's thread must
// finish without touching freed memory (AddressSanitizer reports it if it does) and the link
// must be restartable by its owner afterwards.
TEST_F(NetworkConnectionTest, HandlerOnTheLinkThreadMayStopItAndDropTheLastOwner) {
    // Case 1: the handler disconnects the registry on the link's own thread while the registry
    // holds the only owner. The weak pointer expiring shows the link was freed once its thread
    // finished.
    const std::string address = "127.0.30.12";
    ChassisSimulator sim(simConfig(address));
    ASSERT_TRUE(sim.start());
    // Standard error stays open: a sanitizer report must be seen.
    testing::internal::CaptureStdout();
    {
        SCOPED_TRACE("the registry disconnects from the handler and drops the link");
        auto handler =
            std::make_shared<ActOnConnect>([] { DeviceMgr::GetInstance()->disconnect(); });
        CallbackMgr::GetInstance()->setCallbackHandler(handler);
        // Built with new, not make_shared: the weak pointer below must not keep the object's
        // memory, so that a use after the last owner lets go is a use after free.
        std::shared_ptr<NetworkConnection> link(
            new NetworkConnection(address, 7777, 0, nullptr, link_test::fastRetries()));
        DeviceMgr::GetInstance()->attachConnection(0, address, link);
        std::weak_ptr<NetworkConnection> watch = link;
        link->start();
        // From here the test thread no longer owns the link.
        link.reset();  // the registry holds the only owner now
        EXPECT_TRUE(waitUntil([&] { return handler->done(); }));
        // The thread's own reference is the last one; it goes when the thread ends.
        EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    }
    {
        // Case 2: the handler stops its own link through a weak pointer, and the test, still an
        // owner, starts it again and sees it reconnect.
        SCOPED_TRACE("the handler stops its own link; the owner starts it again");
        std::weak_ptr<NetworkConnection> self;
        auto handler = std::make_shared<ActOnConnect>([&self] {
            if (auto link = self.lock()) {
                link->stop();
            }
        });
        CallbackMgr::GetInstance()->setCallbackHandler(handler);
        auto link = makeRegisteredLink(address, 0, nullptr, link_test::fastRetries());
        self = link;
        link->start();
        EXPECT_TRUE(waitUntil([&] { return handler->done() && !link->isRunning(); }));
        link->start();  // collects the ended thread first
        EXPECT_TRUE(waitUntil([&] { return link->isConnected(); }));
        // Disconnecting the registry stops the registered link, so it is no longer running.
        DeviceMgr::GetInstance()->disconnect();
        EXPECT_FALSE(link->isRunning());
    }
    // The second handler's lambda refers to the local `self`, which goes out of scope here, so the
    // handler is cleared before anything else can call it.
    CallbackMgr::GetInstance()->setCallbackHandler(nullptr);
    testing::internal::GetCapturedStdout();
}

}  // namespace

namespace {

// Timestamps of the recorded data frames, in the order the parser received them.
std::vector<std::uint32_t> dataTimestamps(const RecordingParser& parser) {
    std::vector<std::uint32_t> stamps;
    for (const auto& frame : parser.framesOfType(DATA_PACKET)) {
        DataPacket packet;
        packet.ParseFromString(frame.payload);
        stamps.push_back(packet.timestamp());
    }
    return stamps;
}

// A paced link leaves the socket alone until a flush reads it, then hands on everything that
// came, in order and without a gap; it reads by itself again after MAX_HOLD without a flush,
// and at once when pacing is off.
TEST_F(NetworkConnectionTest, PacedLinkReadsWhenAskedAndNeverHoldsLongerThanMaxHold) {
    const std::string address = "127.0.30.13";
    ChassisSimulator sim(simConfig(address));
    ASSERT_TRUE(sim.start());
    auto parser = std::make_shared<RecordingParser>();
    auto pacer = std::make_shared<ReadPacer>();
    auto link = makeRegisteredLink(address, 0, parser, link_test::fastRetries());
    link->setReadPacer(pacer);
    link->start();
    ASSERT_TRUE(waitUntil([&] { return dataTimestamps(*parser).size() >= 20; }));

    pacer->setEnabled(true);
    // After a flush, the link holds until the next one.
    std::this_thread::sleep_for(5ms);  // the thread's pass that saw pacing turned on is over
    pacer->flush();
    // What the first flush read is the baseline; nothing more should come until the next flush or
    // MAX_HOLD.
    const std::size_t held = parser->framesOfType(DATA_PACKET).size();
    const auto heldSince = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(25ms);  // the link still holds (MAX_HOLD is 50 ms) ...
    const std::size_t stillHeld = parser->framesOfType(DATA_PACKET).size();
    const auto waited = std::chrono::steady_clock::now() - heldSince;
    pacer->flush();  // ... and a flush takes what came meanwhile, before it returns
    const auto afterFlush = dataTimestamps(*parser);
    // The second flush must hand over at least 10 packets that arrived during the wait.
    EXPECT_GE(afterFlush.size(), held + 10);
    // A machine slow enough to stretch the wait past MAX_HOLD may see the link read by
    // itself, rightly.
    if (waited + 10ms < ReadPacer::MAX_HOLD) {
        EXPECT_EQ(stillHeld, held);
    }
    // Pacing may delay reads but must not drop or reorder data, so the timestamps stay
    // consecutive.
    for (std::size_t i = 1; i < afterFlush.size(); ++i) {
        ASSERT_EQ(afterFlush[i], afterFlush[i - 1] + 1) << "packet " << i;
    }

    // With no flush, growth within 1 s can only come from the link reading on its own after
    // MAX_HOLD.
    const std::size_t unasked = afterFlush.size();
    EXPECT_TRUE(waitUntil([&] { return dataTimestamps(*parser).size() > unasked; }, 1s));

    pacer->setEnabled(false);
    // With pacing off, more than 5 packets must arrive within 1 s without any flush.
    const std::size_t unpaced = dataTimestamps(*parser).size();
    EXPECT_TRUE(waitUntil([&] { return dataTimestamps(*parser).size() > unpaced + 5; }, 1s));
    link->stop();
    pacer->flush();  // a link no longer served is not read
}

// A flush runs the read of every served link on its own thread; a read taken away waits for
// one in progress and is never run again.
TEST(ReadPacerTest, FlushRunsServedReadsOnItsThreadAndClearingWaitsForThem) {
    auto pacer = std::make_shared<ReadPacer>();
    auto first = pacer->join();
    auto second = pacer->join();
    auto idle = pacer->join();  // never served: nothing to run
    std::vector<std::string> ran;
    std::vector<std::thread::id> threads;
    first->setRead([&] {
        ran.push_back("first");
        threads.push_back(std::this_thread::get_id());
    });
    second->setRead([&] {
        ran.push_back("second");
        threads.push_back(std::this_thread::get_id());
    });
    pacer->flush();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(threads, (std::vector<std::thread::id>{std::this_thread::get_id(),
                                                     std::this_thread::get_id()}));
    // After its read is cleared, the second reader is skipped, so a flush adds only the first's
    // entry and the count becomes 3.
    second->setRead(nullptr);
    pacer->flush();
    EXPECT_EQ(ran.size(), 3u);

    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> cleared{false};
    // This read blocks until released, so clearing it can be attempted while it is running.
    first->setRead([&] {
        entered.store(true);
        while (!release.load()) {
            std::this_thread::sleep_for(1ms);
        }
    });
    // The flush runs on its own thread, since the read it calls blocks until the main thread
    // releases it.
    std::thread flushing([&] { pacer->flush(); });
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
    std::thread clearing([&] {
        first->setRead(nullptr);
        cleared.store(true);
    });
    // After 20 ms the clearing thread must still be blocked, waiting for the running read.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(cleared.load());  // the read in progress is waited for
    release.store(true);
    clearing.join();
    flushing.join();
    EXPECT_TRUE(cleared.load());
    // The read is now cleared, so a flush must not enter it again and `entered` stays false.
    entered.store(false);
    pacer->flush();
    EXPECT_FALSE(entered.load());
}

}  // namespace
