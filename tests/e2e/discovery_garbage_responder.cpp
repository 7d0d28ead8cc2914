// Answers every datagram on the discovery port of ADDRESS and of BROADCAST with bytes that are
// no DeviceInfo, from ADDRESS. Runs until killed; prints "ready" once bound. Test use only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Returns a UDP socket bound to `address` on port 7676, or -1. An unparsable address fails
// silently; a socket, option or bind failure prints its reason first.
int bound(const char* address) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(7676);
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1) {
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::perror(address);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ADDRESS BROADCAST\n", argv[0]);
        return 2;
    }
    // One socket per argument, so datagrams sent to the broadcast address are caught as well as
    // direct ones.
    pollfd watched[2] = {{bound(argv[1]), POLLIN, 0}, {bound(argv[2]), POLLIN, 0}};
    if (watched[0].fd < 0 || watched[1].fd < 0) {
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const std::string garbage = "garbage!";
    for (;;) {
        // A timeout of -1 blocks until a datagram arrives; a poll error ends the program with
        // status 1.
        if (::poll(watched, 2, -1) < 0) {
            return 1;
        }
        for (const pollfd& entry : watched) {
            if ((entry.revents & POLLIN) == 0) {
                continue;
            }
            char buffer[2048];
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            // The payload is ignored. The reply always goes out through the ADDRESS socket, so
            // even broadcast requests are answered from ADDRESS.
            if (::recvfrom(entry.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender),
                           &length) >= 0) {
                (void)::sendto(watched[0].fd, garbage.data(), garbage.size(), 0,
                               reinterpret_cast<const sockaddr*>(&sender), sizeof sender);
            }
        }
    }
}
