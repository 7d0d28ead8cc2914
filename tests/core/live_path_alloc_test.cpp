// Heap allocations on the way from a received data frame to a finished time point, counted by
// interposing the C allocator for this runner alone (every thread, while counting is on). In
// the steady state the decoded packets, the time points and the queues are all reused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "data_aggregator.h"
#include "net-protocol.pb.h"
#include "proto_parse.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return __libc_realloc(pointer, size);
}
}

namespace {

constexpr int CHASSIS = 4;
constexpr int FRAMES = 64;  // 32 sensors x 2 data types

std::string packetBytes(std::uint32_t timestamp) {
    DataPacket packet;
    packet.set_timestamp(timestamp);
    packet.set_chassis_name("127.0.0.1:7777");
    packet.set_num_sensors(FRAMES / 2);
    for (int i = 0; i < FRAMES; ++i) {
        auto* frame = packet.add_data();
        frame->set_sensor(1 + i / 2);
        frame->set_datatype(i % 2 == 0 ? 28 : 50);
        frame->set_val(static_cast<int>(timestamp) * 100 + i);
    }
    return packet.SerializePartialAsString();
}

TEST(LivePathAllocations, NoneInTheSteadyStateFromFrameToTimePoint) {
    testing::internal::CaptureStdout();
    DataAggregator aggregator;
    aggregator.getDataReady()->drainedByConsumer.store(true);
    std::vector<std::shared_ptr<ProtoParse>> parsers;
    for (int c = 0; c < CHASSIS; ++c) {
        parsers.push_back(std::make_shared<ProtoParse>(aggregator.getDataReady()));
        aggregator.addParser(parsers.back());
    }
    aggregator.start();

    // The consumer's cycle: 10 instants of every chassis, merged, taken and given back. The
    // frame bytes are made beforehand, as the link's buffer holds them.
    std::vector<std::string> bytes;
    for (std::uint32_t t = 0; t < 3000; ++t) {
        bytes.push_back(packetBytes(1000 + t));
    }
    std::vector<std::shared_ptr<DataPoint>> points;
    long merged = 0;
    auto cycles = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t t = from; t < to; t += 10) {
            for (std::uint32_t k = t; k < t + 10; ++k) {
                for (int c = 0; c < CHASSIS; ++c) {
                    const std::string& frame = bytes[k];
                    parsers[static_cast<std::size_t>(c)]->parseMessage(
                        static_cast<std::uint32_t>(c), DATA_PACKET,
                        reinterpret_cast<const std::uint8_t*>(frame.data()),
                        static_cast<std::uint32_t>(frame.size()));
                }
            }
            aggregator.drain();
            aggregator.retrieveAllDataPoints(points);
            merged += static_cast<long>(points.size());
            for (const auto& point : points) {
                ASSERT_EQ(point->frames.size(), static_cast<std::size_t>(CHASSIS * FRAMES));
                ASSERT_EQ(point->frames.back().val,
                          static_cast<int>(point->timestamp) * 100 + FRAMES - 1);
            }
            aggregator.recycle(points);
        }
    };
    cycles(0, 500);  // fills the spares
    const long warmedUp = merged;
    counting.store(true);
    cycles(500, 3000);
    counting.store(false);
    aggregator.stop();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(merged - warmedUp, 2500);
    EXPECT_EQ(allocations.load(), 0) << "over " << 2500 * CHASSIS * FRAMES << " samples";
}

}  // namespace
