#include "read_pacer.h"

#include <sys/eventfd.h>
#include <unistd.h>

ReadPacer::Reader::Reader() : _fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ReadPacer::Reader::~Reader() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

std::uint64_t ReadPacer::Reader::takeRequest() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(_fd, &count, sizeof count);
    const auto pacer = _pacer.lock();
    return pacer ? pacer->_request.load() : 0;
}

void ReadPacer::Reader::done(std::uint64_t request) {
    _done.store(request);
    if (const auto pacer = _pacer.lock()) {
        pacer->reportDone();
    }
}

void ReadPacer::Reader::setServing(bool serving) {
    _serving.store(serving);
    if (const auto pacer = _pacer.lock(); pacer && !serving) {
        pacer->reportDone();  // a flush waiting for this link waits no more
    }
}

bool ReadPacer::Reader::paced() const {
    const auto pacer = _pacer.lock();
    return pacer && pacer->enabled();
}

std::shared_ptr<ReadPacer::Reader> ReadPacer::join() {
    auto reader = std::make_shared<Reader>();
    reader->_pacer = weak_from_this();
    std::lock_guard<std::mutex> lock(_mutex);
    std::erase_if(_readers, [](const std::weak_ptr<Reader>& weak) { return weak.expired(); });
    _readers.push_back(reader);
    return reader;
}

void ReadPacer::setEnabled(bool enabled) {
    _enabled.store(enabled);
    wakeAll();
}

bool ReadPacer::flush(std::chrono::microseconds timeout) {
    const std::uint64_t request = ++_request;
    wakeAll();
    std::unique_lock<std::mutex> lock(_mutex);
    return _doneCv.wait_for(lock, timeout, [&] { return allDoneLocked(request); });
}

bool ReadPacer::allDoneLocked(std::uint64_t request) const {
    for (const auto& weak : _readers) {
        const auto reader = weak.lock();
        if (reader && reader->_serving.load() && reader->_done.load() < request) {
            return false;
        }
    }
    return true;
}

void ReadPacer::wakeAll() {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::uint64_t one = 1;
    for (const auto& weak : _readers) {
        if (auto reader = weak.lock()) {
            [[maybe_unused]] auto n = ::write(reader->_fd, &one, sizeof one);
        }
    }
}

void ReadPacer::reportDone() {
    // Under the lock, so the report cannot fall between a waiter's look and its wait; only
    // the last report of a request wakes the waiter.
    std::lock_guard<std::mutex> lock(_mutex);
    if (allDoneLocked(_request.load())) {
        _doneCv.notify_all();
    }
}
