#include "network_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "callback_mgr.h"
#include "cmd_gen.h"
#include "device_mgr.h"
#include "log_line.h"
#include "proto_parse.h"

namespace {

std::mutex defaultTimingMutex;
ConnectionTiming defaultTimingValue;

// connectSocket results besides a descriptor.
constexpr int CONNECT_FAILED = -1;
constexpr int CONNECT_STOPPED = -2;

}  // namespace

ConnectionTiming NetworkConnection::defaultTiming() {
    std::lock_guard<std::mutex> lock(defaultTimingMutex);
    return defaultTimingValue;
}

void NetworkConnection::setDefaultTiming(const ConnectionTiming& timing) {
    std::lock_guard<std::mutex> lock(defaultTimingMutex);
    defaultTimingValue = timing;
}

NetworkConnection::NetworkConnection(std::string address, std::uint32_t port,
                                     std::uint32_t chassisId, std::shared_ptr<ProtoParse> parser,
                                     ConnectionTiming timing)
    : _address(std::move(address)),
      _port(port),
      _chassisId(chassisId),
      _parser(std::move(parser)),
      _assembler([this](int type, const std::uint8_t* payload, std::uint16_t length) {
          onFrame(type, payload, length);
      }),
      _timing(timing) {
    _sslCtx = SSL_CTX_new(TLS_client_method());
    if (_sslCtx == nullptr) {
        errLine("Failed to create SSL context");
    } else {
        // A write the TLS layer could not finish is retried from a rebuilt buffer.
        SSL_CTX_set_mode(_sslCtx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Whatever the socket holds is taken in one read, not a record header and its body
        // in two: the received records are then decrypted from the buffer.
        SSL_CTX_set_read_ahead(_sslCtx, 1);
    }
    _wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

NetworkConnection::~NetworkConnection() {
    if (_thread.joinable() && _thread.get_id() == std::this_thread::get_id()) {
        // Run by the thread's own last reference as the thread ends (it was stopped or gave
        // up): it cannot join itself, and nothing of the thread touches the object after this.
        _thread.detach();
    } else {
        stop();
    }
    if (_sslCtx != nullptr) {
        SSL_CTX_free(_sslCtx);
    }
    if (_wakeFd >= 0) {
        ::close(_wakeFd);
    }
}

void NetworkConnection::setRetryObserver(std::function<void(std::chrono::milliseconds)> observer) {
    _retryObserver = std::move(observer);
}

void NetworkConnection::setReadPacer(const std::shared_ptr<ReadPacer>& pacer) {
    _reader = pacer ? pacer->join() : nullptr;
}

void NetworkConnection::start() {
    if (_thread.joinable()) {
        if (_running.load()) {
            return;
        }
        if (_thread.get_id() == std::this_thread::get_id()) {
            // A handler on this thread stopped it and starts it again: this thread cannot be
            // collected before it returns.
            errLine("Cannot restart a network connection from its own thread");
            return;
        }
        // The previous thread ended (gave up, or was stopped from itself); collect it.
        _thread.join();
    }
    if (_wakeFd >= 0) {
        std::uint64_t drained = 0;
        [[maybe_unused]] auto n = ::read(_wakeFd, &drained, sizeof drained);
    }
    outLine("Starting network connection");
    _gaveUp.store(false);
    _running.store(true);
    // The thread's own reference keeps the object alive while it runs, whoever drops theirs;
    // an object not owned by a shared pointer relies on its owner calling stop. The thread
    // waits for _waitMutex so that _thread is assigned before anything on it can call stop.
    std::lock_guard<std::mutex> lock(_waitMutex);
    _thread = std::thread([this, self = weak_from_this().lock()]() mutable {
        { std::lock_guard<std::mutex> started(_waitMutex); }
        connectionThread();
        // May run the destructor, on this thread: nothing after this line touches the object.
        self.reset();
    });
}

void NetworkConnection::stop() {
    if (!_thread.joinable()) {
        return;
    }
    outLine("Stopping network connection");
    {
        std::lock_guard<std::mutex> lock(_waitMutex);
        _running.store(false);
    }
    _waitCv.notify_all();
    wake();
    if (_thread.get_id() == std::this_thread::get_id()) {
        // From a handler on this very thread (or the destructor its last reference runs): the
        // thread ends once the call returns; it is joined later, never detached while the
        // object may still be released under it.
        outLine("Connection ended");
        return;
    }
    _thread.join();
    outLine("Connection ended");
}

void NetworkConnection::queueCmd(std::string payload) {
    std::lock_guard<std::mutex> lock(_queueMutex);
    _outgoing.push_back(std::move(payload));
}

void NetworkConnection::wake() {
    if (_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(_wakeFd, &one, sizeof one);
    }
}

bool NetworkConnection::waitBeforeRetry(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(_waitMutex);
    _waitCv.wait_for(lock, delay, [this] { return !_running.load(); });
    return _running.load();
}

bool NetworkConnection::waitFd(int fd, short events,
                               std::chrono::steady_clock::time_point deadline) {
    while (_running.load()) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            return false;
        }
        pollfd fds[2] = {{fd, events, 0}, {_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, _wakeFd >= 0 ? 2 : 1,
                                 static_cast<int>(std::min<long long>(remaining.count(), 250)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (ready > 0 && fds[0].revents != 0) {
            return true;
        }
    }
    return false;
}

int NetworkConnection::connectSocket() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(_port));
    // Text that is not a dotted IPv4 address is a failed connect, never a connect to 0.0.0.0.
    if (inet_pton(AF_INET, _address.c_str(), &addr.sin_addr) != 1) {
        return CONNECT_FAILED;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return CONNECT_FAILED;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        ::close(fd);
        return CONNECT_FAILED;
    }
    const auto deadline = std::chrono::steady_clock::now() + _timing.connectTimeout;
    if (!waitFd(fd, POLLOUT, deadline)) {
        ::close(fd);
        return _running.load() ? CONNECT_FAILED : CONNECT_STOPPED;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        ::close(fd);
        return CONNECT_FAILED;
    }
    return fd;
}

SSL* NetworkConnection::handshake(int fd) {
    if (_sslCtx == nullptr) {
        return nullptr;
    }
    SSL* ssl = SSL_new(_sslCtx);
    if (ssl == nullptr) {
        return nullptr;
    }
    SSL_set_fd(ssl, fd);
    const auto deadline = std::chrono::steady_clock::now() + _timing.handshakeTimeout;
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        if (result == 1) {
            return ssl;
        }
        const int error = SSL_get_error(ssl, result);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        }
        if (events == 0 || !waitFd(fd, events, deadline)) {
            SSL_free(ssl);
            return nullptr;
        }
    }
}

void NetworkConnection::connectionThread() {
    // A peer that vanishes must cost the link, not the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    outLine("Starting connection to " + _address + " process: " + std::to_string(::getpid()) +
            " thread: " + std::to_string(::gettid()));
    bool firstAttempt = true;
    int retryCount = 0;
    std::string pending;

    while (_running.load()) {
        if (!firstAttempt) {
            ++retryCount;
            const auto delay = retryCount < 5 ? _timing.retryShort : _timing.retryLong;
            if (_retryObserver) {
                _retryObserver(delay);
            }
            if (!waitBeforeRetry(delay)) {
                break;
            }
        }

        const int fd = connectSocket();
        if (fd == CONNECT_STOPPED) {
            break;
        }
        if (fd < 0) {
            errLine("Failed to connect");
            if (firstAttempt) {
                _gaveUp.store(true);
                _running.store(false);
            }
            continue;
        }

        firstAttempt = false;
        SSL* ssl = handshake(fd);
        if (ssl == nullptr) {
            ::close(fd);
            if (!_running.load()) {
                break;
            }
            errLine("Failed to do SSL_connect");
            continue;
        }

        outLine(std::string("Got SSL connection! With ") + SSL_get_cipher(ssl));
        _connected.store(true);
        CallbackMgr::GetInstance()->callbackConnectionStatusChanged();
        retryCount = 0;
        _assembler.reset();  // a partial frame of an earlier link is dropped
        pending.clear();
        _sendOffset = 0;
        _readWantsWrite = 0;
        _writeWantsRead = 0;
        _wouldBlock = 0;

        const int flags = ::fcntl(fd, F_GETFL, 0);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            errLine("Failed to set ioctl");
            _connected.store(false);
            _gaveUp.store(true);
            _running.store(false);
            SSL_free(ssl);
            ::close(fd);
            return;
        }

        CmdGen::GetInstance()->genCmdCompleteSystemStatusReq(static_cast<std::int32_t>(_chassisId));
        serviceLink(ssl, fd, pending);

        outLine("Chassis " + std::to_string(_chassisId) + " has disconnected!");
        _connected.store(false);
        if (_running.load()) {
            CallbackMgr::GetInstance()->callbackConnectionStatusChanged();
            DeviceMgr::GetInstance()->resetConnection(static_cast<std::int32_t>(_chassisId));
        }
        SSL_free(ssl);
        ::close(fd);
    }
}

namespace {

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void NetworkConnection::serviceLink(SSL* ssl, int fd, std::string& pending) {
    const std::int64_t startNs = steadyNs();
    _lastReadPassNs.store(startNs);
    _lastDataNs.store(startNs);
    _readFailed.store(false);
    std::int64_t seenDataNs = startNs;
    bool statusRequestOutstanding = false;
    // While the link is served, a pacer's flush may read it on its own thread. On the way out
    // the flush's read is taken away first (waiting for one in progress), then the session.
    struct Serving {
        NetworkConnection* link;
        Serving(NetworkConnection* l, SSL* ssl) : link(l) {
            {
                std::lock_guard<std::mutex> lock(link->_sslMutex);
                link->_activeSsl = ssl;
            }
            if (link->_reader) {
                link->_reader->setRead([l] { l->readForPacer(); });
            }
        }
        ~Serving() {
            if (link->_reader) {
                link->_reader->setRead(nullptr);
            }
            {
                std::lock_guard<std::mutex> lock(link->_sslMutex);
                link->_activeSsl = nullptr;
            }
            link->dispatchDeferred();  // what came before the end is still handed on
        }
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;
    } serving(this, ssl);

    while (_running.load() && _connected.load()) {
        dispatchDeferred();
        if (_readFailed.load()) {
            _connected.store(false);
            break;
        }
        const std::int64_t nowNs = steadyNs();
        if (const std::int64_t dataNs = _lastDataNs.load(); dataNs != seenDataNs) {
            seenDataNs = dataNs;
            statusRequestOutstanding = false;
        }
        const std::chrono::nanoseconds silence(nowNs - seenDataNs);
        if (statusRequestOutstanding && silence >= _timing.dropAfter) {
            errLine("Disconnecting due to timeout");
            _connected.store(false);
            break;
        }
        if (!statusRequestOutstanding && silence >= _timing.statusRequestAfter) {
            outLine("Adding message due to inactivity");
            CmdGen::GetInstance()->genCmdStatusReq(static_cast<std::int32_t>(_chassisId));
            statusRequestOutstanding = true;
        }

        if (pending.empty()) {
            std::lock_guard<std::mutex> lock(_queueMutex);
            if (!_outgoing.empty()) {
                pending = std::move(_outgoing.front());
                _outgoing.pop_front();
                _sendOffset = 0;
            }
        }

        // Paced, the socket is read by the pacer's flushes, and here only once it has not been
        // read for MAX_HOLD; a write waiting for readable data is never held up.
        const bool paced = _reader && _reader->paced();
        const std::chrono::nanoseconds sinceReadPass(nowNs - _lastReadPassNs.load());
        const bool holdOver = sinceReadPass >= ReadPacer::MAX_HOLD;
        short events = !paced || holdOver || _writeWantsRead.load() != 0 ? POLLIN : 0;
        if ((_writeWantsRead.load() == 0 && !pending.empty()) || _readWantsWrite.load() != 0) {
            events |= POLLOUT;
        }
        auto wait = _timing.pollInterval;
        if (paced && !holdOver) {
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(ReadPacer::MAX_HOLD -
                                                                               sinceReadPass));
        }
        pollfd fds[3] = {
            {fd, events, 0}, {_wakeFd, POLLIN, 0}, {_reader ? _reader->fd() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 3, static_cast<int>(wait.count()));
        if (ready <= 0) {
            continue;  // time-out or interrupted: next pass
        }
        if ((fds[2].revents & POLLIN) != 0) {
            _reader->clear();  // pacing changed, or a flush's read left work for this thread
        }
        const bool readable = (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        const bool writable = (fds[0].revents & POLLOUT) != 0;

        if ((readable && _writeWantsRead.load() == 0) ||
            (_readWantsWrite.load() != 0 && writable)) {
            bool gotData = false;
            bool ok = false;
            {
                std::lock_guard<std::mutex> lock(_sslMutex);
                ok = readSocket(ssl, paced, gotData);
            }
            const std::int64_t readNs = steadyNs();
            _lastReadPassNs.store(readNs);
            if (gotData || readable) {
                _lastDataNs.store(readNs);
            }
            dispatchDeferred();
            if (!ok) {
                _connected.store(false);
                break;
            }
        }

        if (!pending.empty() && (writable || (_writeWantsRead.load() != 0 && readable))) {
            WriteResult result = WriteResult::Failed;
            {
                std::lock_guard<std::mutex> lock(_sslMutex);
                result = writeSocket(ssl, CMD_PACKET, pending);
            }
            if (result == WriteResult::Failed) {
                _connected.store(false);
                break;
            }
            if (result == WriteResult::Done) {
                pending.clear();
                _sendOffset = 0;
            }
        }
    }
}

void NetworkConnection::readForPacer() {
    std::unique_lock<std::mutex> lock(_sslMutex, std::try_to_lock);
    // The connection thread at the socket, a session gone or failed, a write waiting for
    // readable data: all left to the connection thread.
    if (!lock.owns_lock() || _activeSsl == nullptr || _readFailed.load() ||
        _writeWantsRead.load() != 0) {
        return;
    }
    bool gotData = false;
    const bool ok = readSocket(_activeSsl, true, gotData);
    const std::int64_t readNs = steadyNs();
    _lastReadPassNs.store(readNs);
    if (gotData) {
        _lastDataNs.store(readNs);
    }
    if (!ok) {
        _readFailed.store(true);
    }
    const bool forThread = !ok || _readWantsWrite.load() != 0 || !_deferred.empty();
    lock.unlock();
    if (forThread) {
        _reader->notify();
    }
}

void NetworkConnection::dispatchDeferred() {
    std::vector<std::pair<int, std::string>> frames;
    {
        std::lock_guard<std::mutex> lock(_sslMutex);
        if (_deferred.empty()) {
            return;
        }
        frames.swap(_deferred);
    }
    for (const auto& [type, payload] : frames) {
        if (_parser) {
            _parser->parseMessage(_chassisId, static_cast<MessageType>(type),
                                  reinterpret_cast<const std::uint8_t*>(payload.data()),
                                  static_cast<std::uint32_t>(payload.size()));
        }
    }
}

bool NetworkConnection::readSocket(SSL* ssl, bool drain, bool& gotData) {
    std::uint8_t chunk[MAX_RECEIVE_PAYLOAD];
    do {
        _readWantsWrite = 0;
        _wouldBlock = 0;
        ERR_clear_error();
        const int count = SSL_read(ssl, chunk, sizeof chunk);
        if (count > 0) {
            gotData = true;
            _assembler.feed(chunk, static_cast<std::size_t>(count));
            continue;
        }
        switch (SSL_get_error(ssl, count)) {
            case SSL_ERROR_WANT_READ:
                _wouldBlock = 1;
                return true;
            case SSL_ERROR_WANT_WRITE:
                outLine("WANT_WRITE on read request");
                _readWantsWrite = 1;
                return true;
            default:
                return false;  // closed by the peer, system or protocol error
        }
        // Records already read from the socket wait in the TLS layer, where a poll of the
        // socket cannot see them; draining reads on until the socket itself is empty.
    } while (drain || SSL_has_pending(ssl) != 0);
    return true;
}

NetworkConnection::WriteResult NetworkConnection::writeSocket(SSL* ssl, std::uint16_t type,
                                                              const std::string& payload) {
    _writeWantsRead = 0;
    if (payload.size() > MAX_SEND_PAYLOAD) {
        errLine("msg of size " + std::to_string(payload.size()) + " too large for buffer");
        return WriteResult::Failed;
    }
    writeFrameHeader(_sendBuffer, type, static_cast<std::uint16_t>(payload.size()));
    std::memcpy(_sendBuffer + FRAME_HEADER_SIZE, payload.data(), payload.size());
    const std::size_t total = FRAME_HEADER_SIZE + payload.size();

    while (_sendOffset < total) {
        ERR_clear_error();
        const int count =
            SSL_write(ssl, _sendBuffer + _sendOffset, static_cast<int>(total - _sendOffset));
        if (count > 0) {
            _sendOffset += static_cast<std::size_t>(count);
            outLine("Wrote " + std::to_string(count) + " bytes to " + _address);
            continue;
        }
        switch (SSL_get_error(ssl, count)) {
            case SSL_ERROR_WANT_READ:
                // Retried on this link once the socket is readable.
                outLine("WANT_READ on write request");
                _writeWantsRead = 1;
                return WriteResult::Retry;
            case SSL_ERROR_WANT_WRITE:
                // Retried on this link once the socket is writable.
                return WriteResult::Retry;
            default:
                errLine("Default in SSL_write");
                return WriteResult::Failed;
        }
    }
    return WriteResult::Done;
}

// Runs under _sslMutex, on whichever thread reads. Data frames go straight to the dispatcher
// (it only queues them); every other frame waits for the connection thread in arrival order.
void NetworkConnection::onFrame(int type, const std::uint8_t* payload, std::uint16_t length) {
    if (type != DATA_PACKET) {
        _deferred.emplace_back(type, std::string(reinterpret_cast<const char*>(payload), length));
        return;
    }
    if (_parser) {
        _parser->parseMessage(_chassisId, static_cast<MessageType>(type), payload, length);
    }
}
