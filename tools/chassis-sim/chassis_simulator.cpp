/*
 * Owns the ChassisServer objects and the optional discovery responder, and sends each control or
 * observation call to the servers an address selects. start() checks the configuration, creates
 * the TLS context and binds every chassis before starting any. It then restarts the shared clock,
 * starts the servers and discovery, and only then publishes them under the lock. Other calls take
 * a copy of the list from Impl::select and work without the lock. Servers are held by shared_ptr,
 * so a copied list or the discovery callback keeps them alive after a later start replaces them.
 */
#include "chassis_simulator.h"

#include <mutex>

#include "chassis_server.h"
#include "config_check.h"
#include "discovery_responder.h"
#include "frame_codec.h"
#include "server_tls_context.h"
#include "sim_clock.h"

namespace chassis_sim {

namespace {

using ServerList = std::vector<std::shared_ptr<ChassisServer>>;

// Payload of the malformed frame: field 1 as a varint whose continuation bit never ends, so
// the bytes do not decode as a DataPacket at all, not even partially.
constexpr char MALFORMED_PAYLOAD[] = {'\x08', '\xff', '\xff', '\xff'};

}  // namespace

struct ChassisSimulator::Impl {
    explicit Impl(SimConfig c) : config(std::move(c)) {}

    // The servers an address selects: all for an empty address, else the one with it.
    ServerList select(const std::string& address) const {
        std::lock_guard<std::mutex> lock(mutex);
        if (address.empty()) {
            // A copy of the shared_ptrs, so the caller can use the servers after the lock is
            // released.
            return servers;
        }
        ServerList chosen;
        for (const auto& server : servers) {
            // The match is an exact string compare, so an address written differently selects
            // nothing.
            if (server->address() == address) {
                chosen.push_back(server);
            }
        }
        return chosen;
    }

    const SimConfig config;
    // Passed by reference to every server, so all chassis count ticks from the same epoch.
    SimClock clock;
    ServerTlsContext tls;
    // Guards servers and running (the list, not the servers: each guards itself). Operations
    // take a copy of the list and work outside the lock, so no thread is joined while it is
    // held. Stopped servers stay listed until the next start, so what they observed can still
    // be read.
    mutable std::mutex mutex;
    ServerList servers;
    // Replaced at each start, under the lock; stopped outside it like the servers.
    std::shared_ptr<DiscoveryResponder> discovery;
    bool running = false;
};

ChassisSimulator::ChassisSimulator(SimConfig config)
    : _impl(std::make_unique<Impl>(std::move(config))) {}

ChassisSimulator::~ChassisSimulator() {
    stop();
}

bool ChassisSimulator::start(std::string* error) {
    auto fail = [error](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    // Declared before the lock guard, so it is destroyed after the lock is released, and the old
    // servers' destructors run outside it.
    ServerList previous;  // stopped servers of an earlier run, released after the lock
    std::lock_guard<std::mutex> lock(_impl->mutex);
    if (_impl->running) {
        return fail("the simulator is already running");
    }
    const std::string problem = checkConfig(_impl->config);
    if (!problem.empty()) {
        return fail(problem);
    }
    std::string reason;
    if (!_impl->tls.create(&reason)) {
        return fail(reason);
    }
    ServerList servers;
    // Every chassis is bound before any is started, so a bind failure on a later address leaves no
    // thread running.
    for (std::size_t index = 0; index < _impl->config.addresses.size(); ++index) {
        auto server =
            std::make_shared<ChassisServer>(_impl->config, index, _impl->tls.get(), _impl->clock);
        if (!server->listen(&reason)) {
            return fail(reason);  // listeners bound so far close with `servers`
        }
        servers.push_back(std::move(server));
    }
    std::shared_ptr<DiscoveryResponder> discovery;
    if (_impl->config.discoveryPort != 0) {
        discovery = std::make_shared<DiscoveryResponder>(
            _impl->config,
            [servers](std::size_t index) { return servers[index]->discoveryReply(); });
        if (!discovery->open(&reason)) {
            return fail(reason);
        }
    }
    // Restarted before any server starts, so the first timestamps count from the new epoch.
    _impl->clock.restart();
    for (const auto& server : servers) {
        server->start();
    }
    if (discovery) {
        discovery->start();
    }
    _impl->discovery = std::move(discovery);
    // Old, stopped servers move to `previous` and are released when start returns.
    previous.swap(_impl->servers);
    _impl->servers = std::move(servers);
    _impl->running = true;
    return true;
}

// Discovery stops first, then each server, all outside the lock. Stopped servers stay listed for
// observation, and calling again only re-stops them.
void ChassisSimulator::stop() {
    ServerList servers;
    std::shared_ptr<DiscoveryResponder> discovery;
    {
        std::lock_guard<std::mutex> lock(_impl->mutex);
        _impl->running = false;
        servers = _impl->servers;
        discovery = _impl->discovery;
    }
    if (discovery) {
        discovery->stop();
    }
    for (const auto& server : servers) {
        server->stop();
    }
}

void ChassisSimulator::setStreaming(bool on, const std::string& address) {
    // One tick, taken before the loop, so every selected chassis resumes at the same millisecond.
    const std::uint64_t tick = _impl->clock.tickAt(SimClock::Clock::now());
    for (const auto& server : _impl->select(address)) {
        server->setStreaming(on, tick);
    }
}

void ChassisSimulator::setSilent(bool on, const std::string& address) {
    const std::uint64_t tick = _impl->clock.tickAt(SimClock::Clock::now());
    for (const auto& server : _impl->select(address)) {
        server->setSilent(on, tick);
    }
}

void ChassisSimulator::closeConnections(const std::string& address) {
    for (const auto& server : _impl->select(address)) {
        server->closeConnections();
    }
}

void ChassisSimulator::sendMalformed(const std::string& address) {
    std::string frame;
    // Framed as a normal DATA_PACKET, so the framing stays in step and only the payload fails to
    // decode.
    appendFrame(frame, DATA_PACKET, std::string_view(MALFORMED_PAYLOAD, sizeof MALFORMED_PAYLOAD));
    injectBytes(frame, address);
}

void ChassisSimulator::sendOversized(std::uint16_t announced, const std::string& address) {
    // The header is written by hand, so it announces whatever length the caller passes; e.g. 5000
    // gives the header followed by 5000 zero bytes.
    std::string frame(FRAME_HEADER_SIZE, '\0');
    writeFrameHeader(reinterpret_cast<std::uint8_t*>(frame.data()), DATA_PACKET, announced);
    frame.append(announced, '\0');
    injectBytes(frame, address);
}

void ChassisSimulator::injectBytes(const std::string& bytes, const std::string& address) {
    // Empty input queues nothing on any link.
    if (bytes.empty()) {
        return;
    }
    for (const auto& server : _impl->select(address)) {
        server->enqueue(bytes);
    }
}

bool ChassisSimulator::setSensorError(std::uint32_t sensorId, std::uint32_t flags,
                                      const std::string& address) {
    bool sent = false;
    for (const auto& server : _impl->select(address)) {
        // The server call comes first so every selected chassis applies the change; `sent || ...`
        // would stop calling after the first success.
        sent = server->setSensorError(sensorId, flags) || sent;
    }
    return sent;
}

bool ChassisSimulator::setSensorField(std::uint32_t sensorId, float x, float y, float z,
                                      const std::string& address) {
    bool sent = false;
    for (const auto& server : _impl->select(address)) {
        sent = server->setSensorField(sensorId, x, y, z) || sent;
    }
    return sent;
}

bool ChassisSimulator::setSensorLed(std::uint32_t sensorId, std::uint32_t blinkState,
                                    std::uint32_t color, const std::string& address) {
    bool sent = false;
    for (const auto& server : _impl->select(address)) {
        sent = server->setSensorLed(sensorId, blinkState, color) || sent;
    }
    return sent;
}

bool ChassisSimulator::sendProgress(std::uint32_t progress, const std::string& message,
                                    const std::string& address) {
    bool sent = false;
    for (const auto& server : _impl->select(address)) {
        sent = server->sendProgress(progress, message) || sent;
    }
    return sent;
}

std::size_t ChassisSimulator::openConnections(const std::string& address) const {
    std::size_t count = 0;
    // A sum over the selected servers, stopped ones included until the next start.
    for (const auto& server : _impl->select(address)) {
        count += server->openConnections();
    }
    return count;
}

std::size_t ChassisSimulator::acceptedConnections(const std::string& address) const {
    std::size_t count = 0;
    for (const auto& server : _impl->select(address)) {
        count += server->acceptedConnections();
    }
    return count;
}

std::vector<ReceivedCommand> ChassisSimulator::receivedCommands(const std::string& address) const {
    std::vector<ReceivedCommand> all;
    // Records are appended server by server in list order, so each chassis' own arrival order is
    // kept.
    for (const auto& server : _impl->select(address)) {
        auto some = server->receivedCommands();
        all.insert(all.end(), std::make_move_iterator(some.begin()),
                   std::make_move_iterator(some.end()));
    }
    return all;
}

std::size_t ChassisSimulator::discoveryAnswered() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    // Read under the lock because start() replaces the responder; 0 when the discovery port is 0.
    return _impl->discovery ? _impl->discovery->answered() : 0;
}

std::size_t ChassisSimulator::discoveryIgnored() const {
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->discovery ? _impl->discovery->ignored() : 0;
}

std::uint32_t ChassisSimulator::currentTimestamp() const {
    return _impl->clock.currentTimestamp();
}

std::int64_t ChassisSimulator::epochUnixMs() const {
    return _impl->clock.epochUnixMs();
}

}  // namespace chassis_sim
