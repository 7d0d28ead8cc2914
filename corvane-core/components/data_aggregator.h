#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "data_point.h"

class DataPacket;
class ProtoParse;

// Merges the data packets of every chassis into time points: one thread aligns the streams on
// a common timestamp, then takes one packet of every chassis per time point. The streams are
// re-aligned whenever the pending timestamps disagree (a lost packet, a reconnect), so a time
// point never mixes instants, and whenever a time point does not follow the previous one
// (every chassis came back at once after a gap): each such break writes "Synced on" and the
// next time point carries the size of the hole in its `gap`.
class DataAggregator {
public:
    DataAggregator();
    ~DataAggregator();
    DataAggregator(const DataAggregator&) = delete;
    DataAggregator& operator=(const DataAggregator&) = delete;

    std::shared_ptr<DataReadyStruct> getDataReady() const { return _dataReady; }
    // Registers a dispatcher (chassis ids follow registration order); refused while running.
    void addParser(const std::shared_ptr<ProtoParse>& parser);
    void start();
    // Ends the thread and forgets the dispatchers; finished time points stay retrievable.
    void stop();
    // Makes the time points the queued packets complete now, at most `maxPoints` of them, on
    // the calling thread, as the aggregator thread would; a consumer that has just had the
    // links read calls it before retrieving, so it need not wait for that thread. A consumer
    // that sets the data-ready struct's drainedByConsumer is the only one to merge. Nothing
    // while not running.
    void drain(std::size_t maxPoints = MAX_SPARE_POINTS);
    // Every finished time point, oldest first; the output list is left empty.
    std::vector<std::shared_ptr<DataPoint>> retrieveAllDataPoints();
    // The same into `points` (emptied first), whose storage the output list takes over in turn,
    // so that a consumer calling it in a loop allocates nothing.
    void retrieveAllDataPoints(std::vector<std::shared_ptr<DataPoint>>& points);
    // Takes back time points the consumer is done with (those it holds the only reference of)
    // and leaves `points` empty: later time points are built in them, reusing their frames,
    // keys and index. Optional: time points never given back are simply freed.
    void recycle(std::vector<std::shared_ptr<DataPoint>>& points);

    // Time points kept for reuse at most (about a generator cycle's worth, and then some).
    static constexpr std::size_t MAX_SPARE_POINTS = 64;

private:
    void aggregatorLoop();
    bool readyTest();
    void align();
    // False when the pending packets did not make a time point (the streams are re-aligned).
    bool merge();
    // Compares the pending packets' frames with the current layout; a new layout on change.
    void updateLayout(std::size_t frameCount);
    // A spare time point, or empty.
    std::shared_ptr<DataPoint> takeSpare();

    std::atomic<bool> _running{false};
    std::thread _thread;
    std::shared_ptr<DataReadyStruct> _dataReady;
    // While running, touched only under _dataReady->mutex (by the aggregator thread, or by
    // drain); else by addParser/start/stop.
    std::map<std::shared_ptr<ProtoParse>, std::shared_ptr<DataPacket>> _pending;
    std::vector<std::shared_ptr<ProtoParse>> _parsers;
    bool _synced = false;
    // The time line so far: the last merged timestamp, and whether the next merge follows an
    // alignment (its break is already reported).
    bool _haveLast = false;
    std::uint32_t _lastTimestamp = 0;
    bool _justAligned = false;
    // (chassis, sensor, data type) of every frame of the time points of layout _layout, in
    // order. Aggregator thread only.
    struct FrameIdentity {
        std::int32_t chassis;
        std::int32_t sensor;
        std::int32_t datatype;
        bool operator==(const FrameIdentity&) const = default;
    };
    std::vector<FrameIdentity> _layoutFrames;
    std::uint64_t _layout = 0;
    // Guards _dataPoints and _spare. Lock order: _dataReady->mutex, a dispatcher's queue lock,
    // _mutex.
    std::mutex _mutex;
    std::vector<std::shared_ptr<DataPoint>> _dataPoints;
    std::vector<std::shared_ptr<DataPoint>> _spare;
};
