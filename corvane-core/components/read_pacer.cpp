/*
 * Keeps the pacer's list of link readers and each reader's wake descriptor. join hands out readers
 * that the pacer holds only weakly, setEnabled sets the flag and wakes every live reader, and
 * flush runs each served link's read on the calling thread, one flush at a time.
 */
#include "read_pacer.h"

#include <sys/eventfd.h>
#include <unistd.h>

// Non-blocking, so notify and clear never stall; a failed eventfd leaves _fd negative, which the
// destructor skips.
ReadPacer::Reader::Reader() : _fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ReadPacer::Reader::~Reader() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

void ReadPacer::Reader::notify() {
    const std::uint64_t one = 1;
    // Each write adds one to the counter, and the descriptor stays readable until clear reads it
    // back to zero.
    [[maybe_unused]] auto n = ::write(_fd, &one, sizeof one);
}

void ReadPacer::Reader::clear() {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = ::read(_fd, &count, sizeof count);
}

bool ReadPacer::Reader::paced() const {
    const auto pacer = _pacer.lock();
    return pacer && pacer->enabled();
}

void ReadPacer::Reader::setRead(std::function<void()> read) {
    std::lock_guard<std::mutex> lock(_mutex);
    _read = std::move(read);
}

void ReadPacer::Reader::read() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_read) {
        _read();
    }
}

std::shared_ptr<ReadPacer::Reader> ReadPacer::join() {
    auto reader = std::make_shared<Reader>();
    reader->_pacer = weak_from_this();
    std::lock_guard<std::mutex> lock(_mutex);
    // Expired readers are pruned only here, on each join.
    std::erase_if(_readers, [](const std::weak_ptr<Reader>& weak) { return weak.expired(); });
    _readers.push_back(reader);
    return reader;
}

void ReadPacer::setEnabled(bool enabled) {
    // Stored before waking, so a woken link sees the new value.
    _enabled.store(enabled);
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& weak : _readers) {
        if (auto reader = weak.lock()) {
            reader->notify();
        }
    }
}

void ReadPacer::flush() {
    std::lock_guard<std::mutex> flushing(_flushMutex);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& weak : _readers) {
            if (auto reader = weak.lock()) {
                _flushing.push_back(std::move(reader));
            }
        }
    }
    // Outside the list's lock: a link may join or leave meanwhile.
    for (const auto& reader : _flushing) {
        reader->read();
    }
    // Drops the strong references, so a reader whose link left can be freed.
    _flushing.clear();
}
