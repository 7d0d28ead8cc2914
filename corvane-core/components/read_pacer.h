#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Lets the consumer of the chassis streams decide when the links are read. A link thread
// woken by every arriving packet costs a thread switch per packet and chassis; a consumer that
// takes the data every 10 ms anyway gains nothing from that. While pacing is on, each link
// leaves its socket alone until the consumer asks for a read (flush), then reads everything it
// holds and reports back; the consumer waits for those reports, so a sample that has arrived by
// the time it asks is still taken in that very cycle. Links never wait longer than MAX_HOLD
// for a request, so a consumer that stops asking cannot starve them.
class ReadPacer : public std::enable_shared_from_this<ReadPacer> {
public:
    static constexpr std::chrono::milliseconds MAX_HOLD{50};

    // One link's side: a descriptor that becomes readable when a read is asked for, and the
    // report of the reads done.
    class Reader {
    public:
        Reader();
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        int fd() const { return _fd; }
        // Clears the descriptor's readiness and returns the request to be answered.
        std::uint64_t takeRequest();
        // Everything the link held when request `request` was taken has been handed on.
        void done(std::uint64_t request);
        // Whether the link is being served (connected); only served links are waited for.
        void setServing(bool serving);
        // Whether pacing is on: the link then reads only when asked (or after MAX_HOLD).
        bool paced() const;

    private:
        friend class ReadPacer;
        std::weak_ptr<ReadPacer> _pacer;  // set by join
        int _fd = -1;
        std::atomic<std::uint64_t> _done{0};
        std::atomic<bool> _serving{false};
    };

    ReadPacer() = default;
    ReadPacer(const ReadPacer&) = delete;
    ReadPacer& operator=(const ReadPacer&) = delete;

    // A reader for one more link. The pacer must be owned by a shared pointer.
    std::shared_ptr<Reader> join();
    // Pacing on or off; links look at it on every pass and are woken to do so.
    void setEnabled(bool enabled);
    bool enabled() const { return _enabled.load(); }
    // Asks every link to read now, and waits until each served link has, at most `timeout`.
    // False when the time ran out first (a slow link's data then comes in a later cycle).
    bool flush(std::chrono::microseconds timeout);

private:
    void wakeAll();
    void reportDone();
    bool allDoneLocked(std::uint64_t request) const;

    std::atomic<bool> _enabled{false};
    std::atomic<std::uint64_t> _request{0};
    // Guards _readers; the waits of flush use it with _doneCv.
    std::mutex _mutex;
    std::condition_variable _doneCv;
    std::vector<std::weak_ptr<Reader>> _readers;
};
