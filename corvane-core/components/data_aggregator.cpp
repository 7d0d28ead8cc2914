#include "data_aggregator.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <string>

#include "log_line.h"
#include "net-protocol.pb.h"
#include "proto_parse.h"

namespace {

// Upper bound of one wait, so that stop and missed wake-ups are noticed in time.
constexpr auto WAIT_PERIOD = std::chrono::milliseconds(100);

// Layouts are numbered across every aggregator of the process, from 1.
std::atomic<std::uint64_t> lastLayout{0};

// Appends `value` as "%02d" would print it: at least two characters, zero-padded, so 3 gives
// "03" and -1 gives "-1". printf costs a third of the merge; to_chars is also locale-free.
char* appendTwoDigits(char* out, char* end, std::int32_t value) {
    if (value >= 0 && value < 10) {
        *out++ = '0';
        *out++ = static_cast<char>('0' + value);
        return out;
    }
    return std::to_chars(out, end, value).ptr;
}

}  // namespace

DataAggregator::DataAggregator() : _dataReady(std::make_shared<DataReadyStruct>()) {}

DataAggregator::~DataAggregator() {
    stop();
}

void DataAggregator::addParser(const std::shared_ptr<ProtoParse>& parser) {
    if (_running) {
        errLine("Cannot add parser while aggregator is running");
        return;
    }
    // Each dispatcher once: a second entry would shift every later chassis id.
    if (!parser || !_pending.emplace(parser, nullptr).second) {
        return;
    }
    _parsers.push_back(parser);
}

void DataAggregator::start() {
    if (_thread.joinable()) {
        return;
    }
    _running = true;
    _synced = false;
    _haveLast = false;
    _justAligned = false;
    _thread = std::thread(&DataAggregator::aggregatorLoop, this);
}

void DataAggregator::stop() {
    if (_thread.joinable()) {
        outLine("Stopping aggregator");
        _running = false;
        // Shortens the wait; if it falls between the test and the wait, the time-out ends it.
        _dataReady->condition.notify_all();
        _thread.join();
    }
    _pending.clear();
    _parsers.clear();
}

void DataAggregator::drain(std::size_t maxPoints) {
    if (!_running) {
        return;
    }
    std::unique_lock<std::mutex> lock(_dataReady->mutex);
    std::size_t made = 0;
    while (_running && made < maxPoints && readyTest()) {
        if (_synced) {
            made += merge() ? 1 : 0;
        } else {
            align();
        }
    }
}

std::vector<std::shared_ptr<DataPoint>> DataAggregator::retrieveAllDataPoints() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::shared_ptr<DataPoint>> points;
    points.swap(_dataPoints);
    return points;
}

void DataAggregator::retrieveAllDataPoints(std::vector<std::shared_ptr<DataPoint>>& points) {
    points.clear();
    std::lock_guard<std::mutex> lock(_mutex);
    points.swap(_dataPoints);
}

void DataAggregator::recycle(std::vector<std::shared_ptr<DataPoint>>& points) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& point : points) {
            // A point someone else still holds is theirs to read: it is never rebuilt.
            if (point && point.use_count() == 1 && _spare.size() < MAX_SPARE_POINTS) {
                _spare.push_back(std::move(point));
            }
        }
    }
    points.clear();  // the rest are freed here, outside the lock
}

std::shared_ptr<DataPoint> DataAggregator::takeSpare() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_spare.empty()) {
        return nullptr;
    }
    auto point = std::move(_spare.back());
    _spare.pop_back();
    return point;
}

void DataAggregator::aggregatorLoop() {
    outLine("Starting aggregator with process: " + std::to_string(::getpid()) +
            " thread: " + std::to_string(::gettid()));
    for (;;) {
        // Held for the whole pass, including the getData calls of the readiness test.
        std::unique_lock<std::mutex> lock(_dataReady->mutex);
        // While the consumer drains, the packets are left to it.
        if (!_dataReady->condition.wait_for(lock, WAIT_PERIOD, [this] {
                return !_running || (!_dataReady->drainedByConsumer.load() && readyTest());
            })) {
            continue;
        }
        if (!_running) {
            return;
        }
        if (_synced) {
            merge();
        } else {
            align();
        }
    }
}

bool DataAggregator::readyTest() {
    if (!_running) {
        _dataReady->waitingFor.store(nullptr);
        return true;
    }
    // With no dispatcher there is nothing to wait for but stop; the time-out re-checks it.
    if (_parsers.empty()) {
        return false;
    }
    for (const auto& parser : _parsers) {
        auto& packet = _pending[parser];
        if (!packet) {
            packet = parser->getData();
        }
        if (!packet) {
            // From here on only this dispatcher wakes the wait; a packet it queued between the
            // look above and this mark is found by the second look.
            _dataReady->waitingFor.store(parser.get());
            packet = parser->getData();
            if (!packet) {
                return false;
            }
        }
    }
    _dataReady->waitingFor.store(nullptr);
    return true;
}

void DataAggregator::align() {
    // Every dispatcher holds a packet here. Discard the ones carrying the smallest timestamp
    // until all chassis present the same instant; unsigned comparison, no wrap-around handling.
    const std::uint32_t first = _pending[_parsers.front()]->timestamp();
    std::uint32_t smallest = first;
    bool allEqual = true;
    for (const auto& [parser, packet] : _pending) {
        const std::uint32_t timestamp = packet->timestamp();
        allEqual = allEqual && timestamp == first;
        if (timestamp < smallest) {
            smallest = timestamp;
        }
    }
    if (allEqual) {
        _synced = true;
        _justAligned = true;
        outLine("Synced on " + std::to_string(first));
        return;  // the packets stay pending and make the next time point
    }
    for (auto& [parser, packet] : _pending) {
        if (packet->timestamp() == smallest) {
            parser->recycle(std::move(packet));
            packet.reset();
        }
    }
}

void DataAggregator::updateLayout(std::size_t frameCount) {
    bool same = _layout != 0 && _layoutFrames.size() == frameCount;
    std::size_t position = 0;
    std::int32_t chassisId = 0;
    for (auto parser = _parsers.begin(); same && parser != _parsers.end(); ++parser, ++chassisId) {
        for (const DataFrame& sample : _pending[*parser]->data()) {
            if (!(_layoutFrames[position++] ==
                  FrameIdentity{chassisId, sample.sensor(), sample.datatype()})) {
                same = false;
                break;
            }
        }
    }
    if (same) {
        return;
    }
    _layoutFrames.clear();
    chassisId = 0;
    for (const auto& parser : _parsers) {
        for (const DataFrame& sample : _pending[parser]->data()) {
            _layoutFrames.push_back(FrameIdentity{chassisId, sample.sensor(), sample.datatype()});
        }
        ++chassisId;
    }
    _layout = ++lastLayout;
}

bool DataAggregator::merge() {
    // A lost packet or a reconnect on one chassis shows as differing timestamps: re-align
    // rather than pair different instants.
    const std::uint32_t timestamp = _pending[_parsers.front()]->timestamp();
    std::size_t frameCount = 0;
    for (const auto& [parser, packet] : _pending) {
        if (packet->timestamp() != timestamp) {
            _synced = false;
            align();
            return false;
        }
        frameCount += static_cast<std::size_t>(packet->data_size());
    }
    // Every chassis skipped the same instants (all links dropped and came back, or all lost the
    // same packets): a break in the time line that no timestamp comparison between chassis can
    // see. Re-aligning reports it like any other.
    if (_haveLast && !_justAligned && timestamp != static_cast<std::uint32_t>(_lastTimestamp + 1)) {
        _synced = false;
        align();
        return false;
    }

    updateLayout(frameCount);
    auto point = takeSpare();
    if (!point) {
        point = std::make_shared<DataPoint>(timestamp);
    }
    point->timestamp = timestamp;
    point->gap = 0;
    if (_haveLast) {
        // Unsigned difference, read as signed: a forward hole or a step back, across wrap-around.
        point->gap = static_cast<std::int32_t>(timestamp - _lastTimestamp - 1U);
    }
    _haveLast = true;
    _lastTimestamp = timestamp;
    _justAligned = false;
    if (point->layout == _layout) {
        // The point held these very frames before: only the values are new.
        std::size_t position = 0;
        for (const auto& parser : _parsers) {
            for (const DataFrame& sample : _pending[parser]->data()) {
                point->frames[position++].val = sample.val();
            }
        }
    } else {
        point->frames.clear();
        point->index.clear();
        point->frames.reserve(frameCount);
        std::int32_t chassisId = 0;
        for (const auto& parser : _parsers) {
            for (const DataFrame& sample : _pending[parser]->data()) {
                // "%02d:%02d" of chassis and sensor, then "%s:%02d" with the data type; room
                // for three signed 32-bit values and their separators.
                char text[40];
                char* const end = text + sizeof text;
                char* pos = appendTwoDigits(text, end, chassisId);
                *pos++ = ':';
                pos = appendTwoDigits(pos, end, sample.sensor());
                std::string sensorKey(text, pos);
                *pos++ = ':';
                pos = appendTwoDigits(pos, end, sample.datatype());
                const std::string key(text, pos);
                DataFrameStruct& frame = point->addFrame(key);
                frame.sensorKey = std::move(sensorKey);
                frame.val = sample.val();
                frame.sId = sample.sensor();
                frame.cId = chassisId;
                frame.datatype = sample.datatype();
            }
            ++chassisId;
        }
        point->layout = _layout;
    }
    for (const auto& parser : _parsers) {
        auto& packet = _pending[parser];
        parser->recycle(std::move(packet));
        packet.reset();
    }

    std::lock_guard<std::mutex> lock(_mutex);
    _dataPoints.push_back(std::move(point));
    return true;
}
