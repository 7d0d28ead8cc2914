// Discovery requests sent straight to a chassis' loopback address (never broadcast).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chassis_simulator.h"
#include "discovery.pb.h"

namespace {

using chassis_sim::ChassisSimulator;
using chassis_sim::SimConfig;

// A UDP socket on an ephemeral port that sends to one chassis and collects what comes back.
class Requester {
public:
    // The socket is never bound explicitly, so its first sendto picks an ephemeral local port.
    Requester() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Requester() { ::close(fd); }
    Requester(const Requester&) = delete;
    Requester& operator=(const Requester&) = delete;

    void send(const std::string& address, const std::string& payload) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // Requests go to port 7676, while the replies advertise the chassis' service port 7777.
        to.sin_port = htons(7676);
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        // A failed assertion here only returns from send, so the test itself carries on to its
        // receive.
        ASSERT_EQ(::sendto(fd, payload.data(), payload.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(payload.size()));
    }
    // The next datagram and its sender, or nothing within `ms`.
    std::optional<std::pair<std::string, std::string>> receive(int ms) const {
        pollfd watched{fd, POLLIN, 0};
        // A timeout (0) and a poll error (-1) both give nothing.
        if (::poll(&watched, 1, ms) != 1) {
            return std::nullopt;
        }
        char buffer[4096];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t size =
            ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // A failed recvfrom (negative size) yields an empty payload instead of a negative length.
        return std::make_pair(
            std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(size, 0))),
            std::string(text));
    }

    int fd;
};

TEST(SimDiscovery, EachChassisAnswersHiFromItsOwnAddressAndIgnoresTheRest) {
    SimConfig config;
    config.addresses = {"127.0.72.1", "127.0.72.2"};
    config.slots = 2;
    config.sensors = 1;
    // Output is captured so that the simulator's discovery log can be checked after stop.
    testing::internal::CaptureStdout();
    ChassisSimulator sim(config);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    Requester requester;

    // The reply must come from the very address that was asked, which shows each chassis answers
    // on its own socket.
    for (const std::string address : {"127.0.72.1", "127.0.72.2"}) {
        SCOPED_TRACE(address);
        requester.send(address, "Hi");
        const auto reply = requester.receive(2000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->second, address);
        DeviceInfo info;
        ASSERT_TRUE(info.ParseFromString(reply->first));
        EXPECT_EQ(info.name(), address + ":7777");
        EXPECT_EQ(info.port(), 7777u);
        EXPECT_FALSE(info.device_type().empty());
        EXPECT_FALSE(info.version().empty());
        EXPECT_FALSE(info.serial_number().empty());
    }
    EXPECT_EQ(sim.discoveryAnswered(), 2u);

    // Only the exact payload "Hi" is answered. A trailing newline, the wrong case, a single byte
    // and 3000 bytes are each ignored, giving 4 ignored requests.
    for (const std::string& payload :
         std::vector<std::string>{"Hi\n", "hi", "H", std::string(3000, 'x')}) {
        requester.send("127.0.72.1", payload);
    }
    EXPECT_FALSE(requester.receive(200));  // nothing answers them
    EXPECT_EQ(sim.discoveryIgnored(), 4u);
    sim.stop();
    const std::string log = testing::internal::GetCapturedStdout();
    // The test expects the unbound requester to appear with source address 127.0.0.1.
    EXPECT_NE(log.find("discovery: 127.0.72.2 answered 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("discovery: ignored 3000 bytes from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("(4 ignored)"), std::string::npos);

    // The sockets are closed at stop: a restart binds them again.
    ASSERT_TRUE(sim.start(&error)) << error;
}

}  // namespace
