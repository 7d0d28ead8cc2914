/*
 * Runs one simulated chassis on a TCP listener. The accept thread waits in ppoll on the listening
 * socket and an eventfd, wraps each accepted link in a LinkSession, applies sequence steps as they
 * fall due and collects finished links. Link threads reach back into answer() and record() through
 * the LinkEnvironment the constructor fills in, so _state, _sequences, _responder, _sessions and
 * _commands are only touched under _mutex. Simulator calls (switches, card changes, progress,
 * injected bytes) take the same lock and queue frames on every session. listen() must succeed
 * before start() spawns the thread, and stop() ends the thread, then the listener, then every
 * link.
 */
#include "chassis_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "frame_codec.h"
#include "log_line.h"

namespace chassis_sim {

namespace {

using Clock = ChassisSequences::Clock;

// Longest accept wait; finished links are collected at least this often.
constexpr auto ACCEPT_POLL = std::chrono::milliseconds(100);
// Passed to SO_SNDBUF for every accepted link; see acceptPending for why it is fixed.
constexpr int SEND_BUFFER_BYTES = 64 * 1024;

std::string peerText(const sockaddr_in& peer) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

// _sequences and _responder are built after _messages and _state and are handed the member
// _config, not the caller's config, following the declaration order in the header.
ChassisServer::ChassisServer(const SimConfig& config, std::size_t index, SSL_CTX* tls,
                             const SimClock& clock)
    : _config(config),
      _messages(config, index),
      _signal(config, static_cast<std::uint32_t>(index)),
      _state(config, static_cast<std::uint32_t>(index)),
      _sequences(_config, config.addresses.at(index), _messages, _state),
      _responder(_config, config.addresses.at(index), _messages, _state, _sequences) {
    // The environment is what link sessions see of the chassis, and its pointers refer to members
    // of this server. Sessions must therefore end before the server does, which the destructor's
    // stop() ensures.
    _environment.config = &_config;
    _environment.address = config.addresses.at(index);
    _environment.tls = tls;
    _environment.clock = &clock;
    _environment.messages = &_messages;
    _environment.signal = &_signal;
    _environment.switches = &_switches;
    // A chassis without an entry gets offset 0, e.g. offsets {0, 3} with three addresses gives
    // chassis 2 offset 0.
    _environment.timestampOffset =
        index < config.timestampOffsets.size() ? config.timestampOffsets[index] : 0;
    _environment.onCommand = [this](ReceivedCommand command) { record(std::move(command)); };
    _environment.answer = [this](const CmdPacket& command) { return answer(command); };
    // Counter used only to interrupt the accept thread's ppoll. If creation fails, _wakeFd stays
    // negative, ppoll ignores that entry and wakeTimer does nothing, so changes are noticed at the
    // next deadline instead.
    _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// stop() joins the accept thread before the eventfd it polls is closed.
ChassisServer::~ChassisServer() {
    stop();
    if (_wakeFd >= 0) {
        ::close(_wakeFd);
    }
}

bool ChassisServer::listen(std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error != nullptr) {
            *error = "cannot " + what + " " + address() + ":" + std::to_string(_config.port) +
                     ": " + std::strerror(errno);
        }
        if (_listenFd >= 0) {
            ::close(_listenFd);
            _listenFd = -1;
        }
        return false;
    };
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(_config.port);
    if (inet_pton(AF_INET, address().c_str(), &local.sin_addr) != 1) {
        // inet_pton does not set errno on a malformed string, so EINVAL is set here for the
        // message.
        errno = EINVAL;
        return fail("parse");
    }
    _listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_listenFd < 0) {
        return fail("open a socket for");
    }
    const int on = 1;
    // Lets a restarted simulator bind the port again while connections of the earlier run are
    // still in TIME_WAIT.
    if (::setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return fail("set SO_REUSEADDR on");
    }
    if (::bind(_listenFd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return fail("bind");
    }
    if (::listen(_listenFd, 16) != 0) {
        return fail("listen on");
    }
    return true;
}

// Repeated calls do nothing: a failed listen leaves _listenFd negative, and a running thread is
// joinable. _running is set before the thread exists so its loop does not exit at once.
void ChassisServer::start() {
    if (_listenFd >= 0 && !_thread.joinable()) {
        _running.store(true);
        _thread = std::thread(&ChassisServer::acceptLoop, this);
    }
}

// Clearing _running and then writing the eventfd makes the thread leave ppoll at once rather than
// after up to 100 ms. The join comes before the listener closes, so the thread never polls a
// closed descriptor. A second call finds no thread, no listener and no sessions.
void ChassisServer::stop() {
    _running.store(false);
    wakeTimer();
    if (_thread.joinable()) {
        _thread.join();
    }
    if (_listenFd >= 0) {
        ::close(_listenFd);
        _listenFd = -1;
    }
    closeConnections();
}

void ChassisServer::wakeTimer() {
    if (_wakeFd >= 0) {
        // One pending wake is enough, so a failed write or a counter that is already set is
        // ignored.
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(_wakeFd, &one, sizeof one);
    }
}

// Each round waits until the earlier of ACCEPT_POLL and the next sequence step: a step due in 30
// ms gives a 30 ms wait, and no step gives 100 ms.
void ChassisServer::acceptLoop() {
    while (_running.load()) {
        auto deadline = Clock::now() + ACCEPT_POLL;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (const auto due = _sequences.nextDue(); due && *due < deadline) {
                deadline = *due;
            }
        }
        // A step that is already overdue gives a zero timeout, so ppoll returns at once and the
        // step runs this round.
        const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // ppoll takes seconds and nanoseconds, e.g. 100 ms becomes 0 s and 100000000 ns.
        const timespec timeout{static_cast<time_t>(nanos / 1000000000),
                               static_cast<long>(nanos % 1000000000)};
        pollfd fds[2] = {{_listenFd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
        // A timeout, an interrupt or an error all fall through, so due steps and reaping still run
        // this round.
        if (::ppoll(fds, 2, &timeout, nullptr) > 0) {
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                // Reading resets the eventfd counter so the next ppoll blocks again; the count
                // itself is not used.
                [[maybe_unused]] auto n = ::read(_wakeFd, &count, sizeof count);
            }
            if ((fds[0].revents & POLLIN) != 0) {
                acceptPending();
            }
        }
        runDueSteps();
        reapFinished();
    }
}

void ChassisServer::runDueSteps() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Sequences advance even while silent, so steps keep their schedule and only their reports are
    // lost.
    const std::string frames = _sequences.advance(Clock::now());
    // Step reports are replies to the command that started them: a silent chassis drops them.
    if (frames.empty() || _switches.silent.load()) {
        return;
    }
    for (auto& session : _sessions) {
        session->enqueue(frames);
    }
}

void ChassisServer::acceptPending() {
    // The listener is non-blocking, so this drains every pending connection and stops at the first
    // failing accept4.
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(_listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // nothing more pending, or a transient error the next poll retries
        }
        // Counted before the limit check, so links refused for MAX_LINKS still show in
        // acceptedConnections.
        _accepted.fetch_add(1);
        const int on = 1;
        // One small packet per millisecond: do not hold them back.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A fixed, modest kernel buffer: a reader that falls behind is then held back by the
        // link's own bounded backlog instead of megabytes of autotuned socket buffer.
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &SEND_BUFFER_BYTES, sizeof SEND_BUFFER_BYTES);
        // openConnections takes _mutex itself, and std::mutex is not recursive, so the check must
        // run before the lock below is taken. Sessions that finished but are not yet reaped do not
        // count.
        if (openConnections() >= MAX_LINKS) {
            errLine(address() + ": too many links, closing the one from " + peerText(peer));
            ::close(fd);
            continue;
        }
        // Made under the lock, so the link either starts with the newest channel set or is
        // listed in time to be told of a change.
        std::lock_guard<std::mutex> lock(_mutex);
        // The session receives the channel set current under the lock, so a concurrent CONFIG_LIST
        // answer either precedes it or finds it in _sessions.
        auto session =
            std::make_unique<LinkSession>(_environment, fd, peerText(peer), *_state.channels());
        session->start();
        _sessions.push_back(std::move(session));
    }
}

// stable_partition keeps live sessions at the front in their order. The finished ones move into
// `finished`, whose destructor at return runs without _mutex held, so a link thread waiting on the
// lock in answer() can still proceed.
void ChassisServer::reapFinished() {
    std::vector<std::unique_ptr<LinkSession>> finished;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto firstFinished = std::stable_partition(_sessions.begin(), _sessions.end(),
                                                   [](const auto& s) { return !s->finished(); });
        std::move(firstFinished, _sessions.end(), std::back_inserter(finished));
        _sessions.erase(firstFinished, _sessions.end());
    }
    // Destroyed (joined) outside the lock.
}

void ChassisServer::closeConnections() {
    std::vector<std::unique_ptr<LinkSession>> closing;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The swap empties _sessions under the lock, and the sessions are then stopped without it.
        // A link accepted meanwhile goes into the new, empty list and is not stopped here.
        closing.swap(_sessions);
    }
    for (auto& session : closing) {
        session->stop();
    }
}

// Lets each session pick up a changed switch without waiting for its own timing.
void ChassisServer::wakeAll() {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& session : _sessions) {
        session->wake();
    }
}

void ChassisServer::setStreaming(bool on, std::uint64_t tick) {
    if (on) {
        // When streaming is turned off, the tick is not used.
        _switches.resumeTick.store(tick);  // before the switch, so a link never reads it stale
    }
    _switches.streaming.store(on);
    wakeAll();
}

void ChassisServer::setSilent(bool on, std::uint64_t tick) {
    if (!on) {
        // resumeTick is only written when speaking again, before the switch, for the same reason
        // as in setStreaming.
        _switches.resumeTick.store(tick);
    }
    _switches.silent.store(on);
    wakeAll();
}

void ChassisServer::enqueue(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& session : _sessions) {
        session->enqueue(bytes);
    }
}

// Runs on a link thread. The reply goes back only to the calling link, while the report and any
// new channel set go to every session. nextDue is compared before and after, so a newly scheduled
// step that is earlier than the accept thread's current wait is not slept past.
std::string ChassisServer::answer(const CmdPacket& command) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto dueBefore = _sequences.nextDue();
    CommandOutcome outcome = _responder.respond(command);
    if (_sequences.nextDue() != dueBefore) {
        wakeTimer();  // the timer's wait was set for the old schedule
    }
    if (!outcome.report.empty() || outcome.channelsChanged) {
        // Reports are replies: a silent chassis drops them, but its links still switch sets.
        const std::string report = _switches.silent.load() ? std::string() : outcome.report;
        // A null pointer leaves each session's channel set as it was.
        const auto channels = outcome.channelsChanged ? _state.channels() : nullptr;
        for (auto& session : _sessions) {
            session->enqueue(report, channels);
        }
    }
    return outcome.reply;
}

// Caller holds _mutex; the payload is framed once and the same bytes are queued on every session.
void ChassisServer::sendToAllLocked(const std::string& payload) {
    std::string bytes;
    appendFrame(bytes, STATUS_PACKET, payload);
    for (auto& session : _sessions) {
        session->enqueue(bytes);
    }
}

// `message` is a ChassisMessages member pointer, called on _messages after the change. The queued
// frame therefore carries the new value, and later complete statuses report it from _state.
bool ChassisServer::changeCard(std::uint32_t sensorId,
                               const std::function<void(SensorCondition&)>& change,
                               CardMessage message) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_state.hasSensor(sensorId)) {
        return false;
    }
    // The complete status stays within a frame whatever the card reports: what does not fit
    // it is sent in messages of its own.
    change(_state.sensor(sensorId));
    sendToAllLocked((_messages.*message)(_state, sensorId));
    return true;
}

// flags 0 clears the card's error.
bool ChassisServer::setSensorError(std::uint32_t sensorId, std::uint32_t flags) {
    return changeCard(
        sensorId, [flags](SensorCondition& card) { card.errorFlags = flags; },
        &ChassisMessages::sensorState);
}

bool ChassisServer::setSensorField(std::uint32_t sensorId, float x, float y, float z) {
    return changeCard(
        sensorId,
        [x, y, z](SensorCondition& card) {
            card.fieldX = x;
            card.fieldY = y;
            card.fieldZ = z;
        },
        &ChassisMessages::sensorField);
}

bool ChassisServer::setSensorLed(std::uint32_t sensorId, std::uint32_t blinkState,
                                 std::uint32_t color) {
    return changeCard(
        sensorId,
        [blinkState, color](SensorCondition& card) {
            card.ledBlinkState = blinkState;
            card.ledColor = color;
        },
        &ChassisMessages::sensorLed);
}

bool ChassisServer::sendProgress(std::uint32_t percent, const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::string payload = _messages.progress(_state, percent, text);
    // Too long a text queues nothing and reports false, rather than sending a frame a receiver
    // would refuse.
    if (payload.size() > MAX_RECEIVE_PAYLOAD) {
        return false;
    }
    sendToAllLocked(payload);
    return true;
}

// Called from the discovery responder's thread, so it takes the lock like every other reader of
// _state.
std::string ChassisServer::discoveryReply() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _messages.deviceInfo(_state);
}

std::size_t ChassisServer::openConnections() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<std::size_t>(std::count_if(_sessions.begin(), _sessions.end(),
                                                  [](const auto& s) { return !s->finished(); }));
}

std::vector<ReceivedCommand> ChassisServer::receivedCommands() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return {_commands.begin(), _commands.end()};
}

// Bounded at MAX_RECORDS: the 10001st record pushes out the oldest.
void ChassisServer::record(ReceivedCommand command) {
    std::lock_guard<std::mutex> lock(_mutex);
    _commands.push_back(std::move(command));
    if (_commands.size() > MAX_RECORDS) {
        _commands.pop_front();
    }
}

}  // namespace chassis_sim
