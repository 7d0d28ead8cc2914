#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "frame_codec.h"
#include "read_pacer.h"

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;

class ProtoParse;
class ReadPacer;

// The waits of a chassis link. The defaults are those of the real system; tests shorten them.
struct ConnectionTiming {
    std::chrono::milliseconds retryShort{5000};          // first four reconnect waits
    std::chrono::milliseconds retryLong{15000};          // every later reconnect wait
    std::chrono::milliseconds statusRequestAfter{1000};  // silence before a STATUS_REQ is sent
    std::chrono::milliseconds dropAfter{3000};    // silence, with a request outstanding, that drops
    std::chrono::milliseconds pollInterval{250};  // longest wait of one service pass
    std::chrono::milliseconds connectTimeout{5000};    // TCP connect
    std::chrono::milliseconds handshakeTimeout{5000};  // TLS handshake
};

// The client side of the TLS link to one chassis, owned by one thread: it connects and
// reconnects by itself, keeps the link alive with status requests, cuts the received stream
// into frames for the chassis' dispatcher and writes the command frames queued for it.
//
// A handler running on the connection thread may stop the connection and drop the last owner
// of it: when the object is owned by a shared pointer, its thread holds a reference of its own
// until the thread function returns, so the object outlives every step of its thread.
class NetworkConnection : public std::enable_shared_from_this<NetworkConnection> {
public:
    NetworkConnection(std::string address, std::uint32_t port, std::uint32_t chassisId,
                      std::shared_ptr<ProtoParse> parser,
                      ConnectionTiming timing = defaultTiming());
    ~NetworkConnection();
    NetworkConnection(const NetworkConnection&) = delete;
    NetworkConnection& operator=(const NetworkConnection&) = delete;

    void start();
    // Ends the thread and waits for it. Never hangs: waits and socket operations are woken.
    // Called on the connection thread itself (from a handler), it only asks the thread to end;
    // the thread finishes once the handler returns and is joined by a later stop or start, or
    // by the destructor.
    void stop();
    bool isConnected() const { return _connected.load(); }
    // False once stop was called or the thread gave up for good (first connect failed).
    bool isRunning() const { return _running.load(); }
    // The thread ended by itself (the first connect failed): this chassis is never tried again.
    bool hasGivenUp() const { return _gaveUp.load(); }
    // Takes a serialized CmdPacket; callable from any thread, connected or not. Queued
    // payloads survive lost links and are sent in order after the next connect.
    void queueCmd(std::string payload);

    // Timing given to connections that are built without an explicit one.
    static ConnectionTiming defaultTiming();
    static void setDefaultTiming(const ConnectionTiming& timing);

    // Observer of every reconnect wait chosen, called on the connection thread before it
    // waits. Set before start.
    void setRetryObserver(std::function<void(std::chrono::milliseconds)> observer);
    // Reads are then paced by `pacer` while it is enabled (see ReadPacer). Set before start.
    void setReadPacer(const std::shared_ptr<ReadPacer>& pacer);

private:
    enum class WriteResult { Done, Retry, Failed };

    void connectionThread();
    void serviceLink(SSL* ssl, int fd, std::string& pending);
    int connectSocket();
    SSL* handshake(int fd);
    bool waitFd(int fd, short events, std::chrono::steady_clock::time_point deadline);
    // Reads what the TLS layer and the socket hold: with `drain`, until the socket is empty,
    // else the records of one socket read. False when the link failed; `gotData` tells whether
    // any byte came.
    bool readSocket(SSL* ssl, bool drain, bool& gotData);
    WriteResult writeSocket(SSL* ssl, std::uint16_t type, const std::string& payload);
    bool waitBeforeRetry(std::chrono::milliseconds delay);
    void wake();
    void onFrame(int type, const std::uint8_t* payload, std::uint16_t length);
    // The read a pacer's flush runs on its own thread: whatever the socket holds, without
    // waiting; skipped while the connection thread itself is at the socket.
    void readForPacer();
    // On the connection thread: hands the frames other than data, queued in arrival order by
    // either reader, to the dispatcher.
    void dispatchDeferred();

    std::string _address;
    std::uint32_t _port;
    std::uint32_t _chassisId;
    std::shared_ptr<ProtoParse> _parser;
    std::thread _thread;
    std::atomic<bool> _running{false};
    SSL_CTX* _sslCtx = nullptr;

    // Guards the TLS session while a link is served (reads by the connection thread or a
    // flush, writes), _assembler, _activeSsl and _deferred. Never held while handlers run.
    std::mutex _sslMutex;
    SSL* _activeSsl = nullptr;  // the served session; null outside serviceLink
    FrameAssembler _assembler;
    // Frames other than data, waiting for the connection thread: their handlers may stop or
    // drop links, which only that thread may do.
    std::vector<std::pair<int, std::string>> _deferred;
    // Set by a flush's read that failed (peer gone, protocol error); the thread then drops.
    std::atomic<bool> _readFailed{false};
    // Steady-clock times (ns) of the last read of the socket and of the last byte received,
    // by either reader.
    std::atomic<std::int64_t> _lastReadPassNs{0};
    std::atomic<std::int64_t> _lastDataNs{0};

    // Guards _outgoing only; held for one push or one pop. Taken after the registry lock.
    std::mutex _queueMutex;
    std::deque<std::string> _outgoing;

    // Set under _sslMutex; the connection thread looks at them without it to choose its waits.
    std::atomic<int> _readWantsWrite{0};
    std::atomic<int> _writeWantsRead{0};
    std::atomic<int> _wouldBlock{0};
    // Used under _sslMutex, by the connection thread only.
    std::uint8_t _sendBuffer[SEND_BUFFER_SIZE] = {};
    std::size_t _sendOffset = 0;  // bytes of the pending frame already written

    std::atomic<bool> _connected{false};
    std::atomic<bool> _gaveUp{false};

    ConnectionTiming _timing;
    std::function<void(std::chrono::milliseconds)> _retryObserver;
    std::shared_ptr<ReadPacer::Reader> _reader;  // empty: every arriving byte is read at once

    // Wakes the reconnect wait on stop; held by start while _thread is assigned, so the new
    // thread sees it. Guards nothing else.
    std::mutex _waitMutex;
    std::condition_variable _waitCv;
    // Readable once stop was called, so socket waits end at once.
    int _wakeFd = -1;
};
