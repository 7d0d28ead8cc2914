#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Lets the consumer of the chassis streams decide when the links are read, and read them
// itself. A link thread woken by every arriving packet costs a thread switch per packet and
// chassis, and even one woken per consumer cycle costs a switch per chassis and cycle; a
// consumer that takes the data every 10 ms anyway gains nothing from either. While pacing is
// on, each served link leaves its socket to the consumer: a flush runs every link's read on the
// flushing thread, one after the other, so whatever has arrived by then is decoded and queued
// when flush returns. A link whose socket has not been read for MAX_HOLD reads it itself, so a
// consumer that stops flushing cannot starve it.
class ReadPacer : public std::enable_shared_from_this<ReadPacer> {
public:
    static constexpr std::chrono::milliseconds MAX_HOLD{50};

    // One link's side: the read a flush runs for it, and a descriptor that wakes the link's
    // thread (when pacing is turned on or off, or when the link calls notify).
    class Reader {
    public:
        Reader();
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        int fd() const { return _fd; }
        // Wakes the link's thread (its descriptor becomes readable) / clears the wake.
        void notify();
        void clear();
        // Whether pacing is on: the link then leaves reading to flushes (or reads after
        // MAX_HOLD without one).
        bool paced() const;
        // The read a flush runs on its own thread while the link is served; empty while it is
        // not. Setting waits for a read in progress, so once the read is cleared no flush
        // touches the link any more. The read must not block, and must leave anything that
        // could stop or drop links to the link's own thread.
        void setRead(std::function<void()> read);

    private:
        friend class ReadPacer;
        void read();

        std::weak_ptr<ReadPacer> _pacer;  // set by join
        int _fd = -1;
        std::mutex _mutex;  // held while the read runs
        std::function<void()> _read;
    };

    ReadPacer() = default;
    ReadPacer(const ReadPacer&) = delete;
    ReadPacer& operator=(const ReadPacer&) = delete;

    // A reader for one more link. The pacer must be owned by a shared pointer.
    std::shared_ptr<Reader> join();
    // Pacing on or off; links look at it on every pass and are woken to do so.
    void setEnabled(bool enabled);
    bool enabled() const { return _enabled.load(); }
    // Runs the read of every served link on the calling thread. When it returns, what each
    // link's socket held has been decoded and handed on.
    void flush();

private:
    std::atomic<bool> _enabled{false};
    std::mutex _mutex;  // guards _readers
    std::vector<std::weak_ptr<Reader>> _readers;
    std::mutex _flushMutex;  // one flush at a time; guards _flushing
    std::vector<std::shared_ptr<Reader>> _flushing;
};
