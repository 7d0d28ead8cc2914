#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The wake-up shared by the aggregator and every dispatcher. Dispatchers notify `condition`
// after queueing a packet, without taking `mutex`; only the aggregator thread takes `mutex`.
struct DataReadyStruct {
    std::mutex mutex;
    std::condition_variable condition;
    // The dispatcher whose empty queue holds the aggregator up, or empty when the aggregator
    // is not waiting for one in particular. Only that dispatcher needs to wake it: packets of
    // the others cannot complete a time point. Written by the aggregator under `mutex`.
    std::atomic<const void*> waitingFor{nullptr};
    // Set while the consumer merges what it needs itself (DataAggregator::drain): the
    // aggregator thread then leaves the packets to it, and is not woken for them.
    std::atomic<bool> drainedByConsumer{false};
};

// One sample inside a time point.
struct DataFrameStruct {
    explicit DataFrameStruct(std::string frameKey) : key(std::move(frameKey)) {}

    std::int32_t cId = 0;
    std::int32_t sId = 0;
    std::int32_t datatype = 0;
    std::int32_t val = 0;   // raw value
    std::string key;        // "%02d:%02d:%02d" of chassis, sensor, data type ("00:03:50")
    std::string sensorKey;  // "%02d:%02d" of chassis and sensor ("00:03")
};

// One merged time point of the whole system.
struct DataPoint {
    explicit DataPoint(std::uint32_t time) : timestamp(time) {}

    // Appends a frame for `key`; the index keeps the position of the first frame of a key.
    DataFrameStruct& addFrame(const std::string& key);

    std::uint32_t timestamp;
    // Instants missing between the previous time point and this one (timestamp - previous - 1,
    // modulo 2^32): 0 while the streams are continuous, the length of a hole after a lost packet
    // or a reconnect, negative when the time line went back (a chassis restarted its clock).
    std::int64_t gap = 0;
    std::vector<DataFrameStruct> frames;  // chassis in order, then the packet's frame order
    std::map<std::string, std::uint32_t> index;
    // Time points of one aggregator with the same layout hold frames of the same (chassis,
    // sensor, data type) in the same order: a consumer may map frame positions to its channels
    // once per layout. 0: not made by an aggregator.
    std::uint64_t layout = 0;
};
