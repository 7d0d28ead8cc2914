/*
 * Runs DataAggregator end to end. Each test feeds serialized DataPackets into real ProtoParse
 * dispatchers, starts the aggregator, polls retrieveAllDataPoints until enough time points arrive,
 * then stops it and checks timestamps, frames, keys, index, gaps and the printed lines. The
 * AggregatorTest fixture owns the aggregator, the dispatchers in chassis order and the collected
 * points, and keeps stdout captured from start() to finish(). Parameterised cases replay lost,
 * repeated and jumping timestamps. Other tests cover a stalled chassis overflowing its queue,
 * producers and consumer on separate threads, and reuse of points given back.
 */
#include "data_aggregator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link_test_support.h"
#include "net-protocol.pb.h"
#include "proto_parse.h"

namespace {

using link_test::waitUntil;
using Points = std::vector<std::shared_ptr<DataPoint>>;

// One reading; its three fields go into the packet's sensor, datatype and val.
struct Sample {
    int sensor;
    int datatype;
    int val;
};

// num_sensors is set to the sample count; SerializePartialToString serialises even when required
// fields are unset.
std::string packetBytes(std::uint32_t timestamp, const std::vector<Sample>& samples) {
    DataPacket packet;
    packet.set_timestamp(timestamp);
    packet.set_chassis_name("127.0.0.1:7777");
    packet.set_num_sensors(static_cast<int>(samples.size()));
    for (const auto& s : samples) {
        auto* frame = packet.add_data();
        frame->set_sensor(s.sensor);
        frame->set_datatype(s.datatype);
        frame->set_val(s.val);
    }
    std::string bytes;
    packet.SerializePartialToString(&bytes);
    return bytes;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one past each match, so overlapping matches are counted.
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
        ++count;
    }
    return count;
}

// One aggregator fed through real dispatchers; stdout is captured from start to finish.
class AggregatorTest : public testing::Test {
protected:
    // A test that fails before finish leaves the capture open; ending it here lets the next test
    // start its own.
    void TearDown() override {
        if (_capturing) {
            testing::internal::GetCapturedStdout();
        }
    }

    void addChassis(int count) {
        for (int i = 0; i < count; ++i) {
            // Each dispatcher is built with the aggregator's getDataReady() object, and its
            // position in parsers is the chassis number that send uses.
            auto parser = std::make_shared<ProtoParse>(aggregator.getDataReady());
            aggregator.addParser(parser);
            parsers.push_back(parser);
        }
    }

    void send(int chassis, std::uint32_t timestamp, const std::vector<Sample>& samples) {
        const std::string bytes = packetBytes(timestamp, samples);
        // The chassis number both picks the dispatcher and goes to parseMessage as the chassis id.
        parsers[static_cast<std::size_t>(chassis)]->parseMessage(
            static_cast<std::uint32_t>(chassis), DATA_PACKET,
            reinterpret_cast<const std::uint8_t*>(bytes.data()),
            static_cast<std::uint32_t>(bytes.size()));
    }

    // One sample per chassis whose value is the timestamp, so mixed instants show.
    void sendStamp(int chassis, std::uint32_t timestamp) {
        // Sensor 1, datatype 50, value equal to the timestamp, which is what expectUnmixed checks.
        send(chassis, timestamp, {{1, 50, static_cast<int>(timestamp)}});
    }

    void start() {
        // Capture begins before start so the start line is caught.
        testing::internal::CaptureStdout();
        _capturing = true;
        aggregator.start();
    }

    // Retrieves until at least `count` points arrived, or the bound passes.
    void collect(std::size_t count) {
        // If the bound of waitUntil passes first, the later equality checks report the shortfall.
        waitUntil([&] {
            retrieve();
            return points.size() >= count;
        });
    }

    void retrieve() {
        for (auto& point : aggregator.retrieveAllDataPoints()) {
            points.push_back(std::move(point));
        }
    }

    // Stops, takes what is left and returns what the aggregator wrote to stdout.
    std::string finish() {
        // Stopping before the last retrieve also collects points completed while stop runs.
        aggregator.stop();
        retrieve();
        _capturing = false;
        return testing::internal::GetCapturedStdout();
    }

    bool queuesDrained() const {
        for (const auto& parser : parsers) {
            if (parser->queuedPackets() != 0) {
                return false;
            }
        }
        return true;
    }

    // (timestamp, gap) of every point that follows a break in the time line.
    std::vector<std::pair<std::uint32_t, std::int64_t>> gaps() const {
        std::vector<std::pair<std::uint32_t, std::int64_t>> out;
        for (const auto& point : points) {
            // From the cases below, gap is timestamp minus previous timestamp minus 1, signed: 3
            // then 8 gives 4, 7 then 2 gives -6, and LAST then 0 gives 0.
            if (point->gap != 0) {
                out.emplace_back(point->timestamp, point->gap);
            }
        }
        return out;
    }

    std::vector<std::uint32_t> stamps() const {
        std::vector<std::uint32_t> out;
        for (const auto& point : points) {
            out.push_back(point->timestamp);
        }
        return out;
    }

    // Every point holds the one sample of each of `chassisCount` chassis, from its own instant.
    void expectUnmixed(int chassisCount) const {
        for (const auto& point : points) {
            SCOPED_TRACE(point->timestamp);
            // An ASSERT here leaves only this helper, not the test.
            ASSERT_EQ(point->frames.size(), static_cast<std::size_t>(chassisCount));
            for (int c = 0; c < chassisCount; ++c) {
                // Frames are expected in chassis order.
                EXPECT_EQ(point->frames[static_cast<std::size_t>(c)].cId, c);
                EXPECT_EQ(point->frames[static_cast<std::size_t>(c)].val,
                          static_cast<int>(point->timestamp));
            }
        }
    }

    DataAggregator aggregator;
    std::vector<std::shared_ptr<ProtoParse>> parsers;
    Points points;

private:
    bool _capturing = false;
};

// Chassis 0 starts at 100 and chassis 1 at 103, so 103 is the first common instant; chassis 0's
// packets 100 to 102 never form points.
TEST_F(AggregatorTest, AlignsOnFirstCommonTimestampThenMergesInChassisOrder) {
    addChassis(2);
    for (std::uint32_t t = 100; t <= 105; ++t) {
        send(0, t, {{3, 50, static_cast<int>(t)}, {3, 28, -static_cast<int>(t)}});
    }
    for (std::uint32_t t = 103; t <= 105; ++t) {
        send(1, t, {{3, 50, static_cast<int>(t) + 1000}});
    }
    start();
    collect(3);
    const std::string out = finish();

    EXPECT_NE(out.find("Starting aggregator with process: "), std::string::npos);
    EXPECT_NE(out.find(" thread: "), std::string::npos);
    EXPECT_EQ(occurrences(out, "Synced on "), 1u);
    EXPECT_NE(out.find("Synced on 103\n"), std::string::npos);
    EXPECT_NE(out.find("Stopping aggregator\n"), std::string::npos);
    ASSERT_EQ(stamps(), (std::vector<std::uint32_t>{103, 104, 105}));

    const DataPoint& first = *points.front();
    struct Expected {
        const char* key;
        const char* sensorKey;
        int cId;
        int datatype;
        int val;
    };
    // key is chassis:sensor:datatype and sensorKey is chassis:sensor, each field padded to two
    // characters; chassis 0's frames come first, in packet order.
    const std::vector<Expected> expected = {
        {"00:03:50", "00:03", 0, 50, 103},
        {"00:03:28", "00:03", 0, 28, -103},
        {"01:03:50", "01:03", 1, 50, 1103},
    };
    ASSERT_EQ(first.frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& frame = first.frames[i];
        EXPECT_EQ(frame.key, expected[i].key);
        EXPECT_EQ(frame.sensorKey, expected[i].sensorKey);
        EXPECT_EQ(frame.cId, expected[i].cId);
        EXPECT_EQ(frame.sId, 3);
        EXPECT_EQ(frame.datatype, expected[i].datatype);
        EXPECT_EQ(frame.val, expected[i].val);
        // index maps each key to its frame position.
        EXPECT_EQ(first.index.at(expected[i].key), i);
    }
    EXPECT_EQ(first.index.size(), expected.size());
}

TEST_F(AggregatorTest, SingleChassisSyncsAtOnceAndFormatsSignedFields) {
    addChassis(1);
    // The sample values cover negatives, a three-digit sensor, a one-digit datatype, and the int32
    // extremes.
    const std::vector<Sample> samples = {
        {3, 50, 1}, {-1, 28, 2}, {100, 7, 3}, {0, -5, 4}, {2147483647, -2147483647 - 1, 5}};
    for (std::uint32_t t = 7; t <= 9; ++t) {
        send(0, t, samples);
    }
    start();
    collect(3);
    const std::string out = finish();

    EXPECT_EQ(occurrences(out, "Synced on "), 1u);
    EXPECT_NE(out.find("Synced on 7\n"), std::string::npos);
    ASSERT_EQ(stamps(), (std::vector<std::uint32_t>{7, 8, 9}));
    // Fields shorter than two characters are zero-padded, and a minus sign counts toward the width
    // ("-1", "-5"); longer fields are printed in full.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"00:03:50", "00:03"},
        {"00:-1:28", "00:-1"},
        {"00:100:07", "00:100"},
        {"00:00:-5", "00:00"},
        {"00:2147483647:-2147483648", "00:2147483647"},
    };
    const DataPoint& point = *points.back();
    ASSERT_EQ(point.frames.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(keys[i].first);
        EXPECT_EQ(point.frames[i].key, keys[i].first);
        EXPECT_EQ(point.frames[i].sensorKey, keys[i].second);
        EXPECT_EQ(point.frames[i].sId, samples[i].sensor);
        EXPECT_EQ(point.frames[i].datatype, samples[i].datatype);
        EXPECT_EQ(point.frames[i].val, samples[i].val);
        EXPECT_EQ(point.index.at(keys[i].first), i);
    }
}

TEST_F(AggregatorTest, PacketWithoutSamplesStillMakesAnInstant) {
    addChassis(2);
    // A packet with no samples still counts as chassis 0's instant 5, so 5 is common; instant 6
    // becomes a point with no frames.
    send(0, 5, {});
    send(1, 5, {{4, 50, 9}, {6, 28, 8}});
    send(0, 6, {});
    send(1, 6, {});
    start();
    collect(2);
    finish();

    ASSERT_EQ(stamps(), (std::vector<std::uint32_t>{5, 6}));
    ASSERT_EQ(points[0]->frames.size(), 2u);
    EXPECT_EQ(points[0]->frames[0].key, "01:04:50");
    EXPECT_EQ(points[0]->frames[1].key, "01:06:28");
    EXPECT_EQ(points[0]->frames[0].cId, 1);
    EXPECT_TRUE(points[1]->frames.empty());
    EXPECT_TRUE(points[1]->index.empty());
}

TEST_F(AggregatorTest, RepeatedKeyKeepsFirstPositionInIndex) {
    addChassis(1);
    // The first and third samples share key 00:03:50.
    send(0, 1, {{3, 50, 10}, {4, 28, 20}, {3, 50, 30}});
    start();
    collect(1);
    finish();

    ASSERT_EQ(points.size(), 1u);
    const DataPoint& point = *points[0];
    ASSERT_EQ(point.frames.size(), 3u);
    EXPECT_EQ(point.frames[0].key, "00:03:50");
    EXPECT_EQ(point.frames[2].key, "00:03:50");
    EXPECT_EQ(point.frames[2].val, 30);
    // Both frames with the duplicate key are kept, but the index keeps only the first position.
    EXPECT_EQ(point.index.size(), 2u);
    EXPECT_EQ(point.index.at("00:03:50"), 0u);
    EXPECT_EQ(point.index.at("00:04:28"), 1u);
}

TEST_F(AggregatorTest, RetrieveWithNothingFinishedIsEmpty) {
    // Before start there is nothing to retrieve.
    EXPECT_TRUE(aggregator.retrieveAllDataPoints().empty());
    addChassis(2);
    sendStamp(0, 1);  // chassis 1 never answers
    start();
    // An empty queue shows that the aggregator took the packet; without a common instant it still
    // makes no point.
    EXPECT_TRUE(waitUntil([&] { return parsers[0]->queuedPackets() == 0; }));
    EXPECT_TRUE(aggregator.retrieveAllDataPoints().empty());
    finish();
    EXPECT_TRUE(points.empty());
}

TEST_F(AggregatorTest, DispatcherAddedAfterStartIsRefusedAndLeftOut) {
    addChassis(1);
    start();
    auto late = std::make_shared<ProtoParse>(aggregator.getDataReady());
    testing::internal::CaptureStderr();
    // A dispatcher added while running is refused with this line on stderr.
    aggregator.addParser(late);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot add parser while aggregator is running\n");

    parsers.push_back(late);
    // parsers[1] is the refused dispatcher; its packet stays queued, as the final count of 1
    // shows.
    sendStamp(1, 4);  // the late dispatcher's packet is never taken
    sendStamp(0, 4);
    collect(1);
    finish();
    ASSERT_EQ(stamps(), (std::vector<std::uint32_t>{4}));
    expectUnmixed(1);
    EXPECT_EQ(late->queuedPackets(), 1u);
}

TEST_F(AggregatorTest, RegisteringADispatcherTwiceKeepsChassisIds) {
    addChassis(2);
    // Registering chassis 0 again adds no third chassis: points still have two frames with ids 0
    // and 1.
    aggregator.addParser(parsers[0]);
    sendStamp(0, 1);
    sendStamp(1, 1);
    start();
    collect(1);
    finish();
    ASSERT_EQ(points.size(), 1u);
    expectUnmixed(2);
}

TEST_F(AggregatorTest, StopKeepsFinishedPointsForALastRetrieval) {
    addChassis(2);
    for (std::uint32_t t = 1; t <= 3; ++t) {
        sendStamp(0, t);
        sendStamp(1, t);
    }
    start();
    // Once the queues are empty the last packets are in the current pass, which stop lets
    // finish before joining; nothing has been retrieved yet.
    ASSERT_TRUE(waitUntil([&] { return queuesDrained(); }));
    // Called directly, without retrieving, to show that stop keeps the three finished points.
    aggregator.stop();
    EXPECT_EQ(aggregator.retrieveAllDataPoints().size(), 3u);
    finish();
}

TEST_F(AggregatorTest, StartWithoutDispatcherWaitsAndStops) {
    start();
    // Several wait periods: a readiness test that held on the empty set would align or merge
    // nothing into time points; stop must still end the waiting thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_TRUE(aggregator.retrieveAllDataPoints().empty());
    // finish runs on another thread with a 10 s bound, so a stop that never returns shows up as a
    // timeout.
    auto stopped = std::async(std::launch::async, [&] { return finish(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string out = stopped.get();
    EXPECT_EQ(occurrences(out, "Synced on "), 0u);
    EXPECT_NE(out.find("Stopping aggregator\n"), std::string::npos);
    EXPECT_TRUE(points.empty());
}

// Inclusive range minus the listed values; range(1, 10, {4}) is 1 to 3 and 5 to 10.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to,
                                 std::vector<std::uint32_t> without = {}) {
    std::vector<std::uint32_t> out;
    for (auto t = from; t <= to; ++t) {
        if (std::find(without.begin(), without.end(), t) == without.end()) {
            out.push_back(t);
        }
    }
    return out;
}

std::vector<std::uint32_t> join(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The stream of each chassis, all queued before start, and what must come out: the points'
// timestamps, every "Synced on" and the (timestamp, gap) of every point after a break.
struct RealignCase {
    std::string name;
    std::vector<std::vector<std::uint32_t>> streams;
    std::vector<std::uint32_t> points;
    std::vector<std::uint32_t> syncs;
    std::vector<std::pair<std::uint32_t, std::int64_t>> gaps;
};

// Makes failure messages name the case instead of dumping its fields.
void PrintTo(const RealignCase& c, std::ostream* os) {
    *os << c.name;
}

class AggregatorRealignTest : public AggregatorTest,
                              public testing::WithParamInterface<RealignCase> {};

TEST_P(AggregatorRealignTest, NoTimePointMixesInstants) {
    const auto& c = GetParam();
    addChassis(static_cast<int>(c.streams.size()));
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
        for (auto t : c.streams[i]) {
            sendStamp(static_cast<int>(i), t);
        }
    }
    start();
    collect(c.points.size());
    const std::string out = finish();

    EXPECT_EQ(stamps(), c.points);
    EXPECT_EQ(gaps(), c.gaps);
    expectUnmixed(static_cast<int>(c.streams.size()));
    EXPECT_EQ(occurrences(out, "Synced on "), c.syncs.size());
    for (auto sync : c.syncs) {
        EXPECT_NE(out.find("Synced on " + std::to_string(sync) + "\n"), std::string::npos) << sync;
    }
}

// The largest uint32, so the stream LAST-1, LAST, 0, 1 crosses the wrap; gap 0 there means the
// step counts as 1.
constexpr std::uint32_t LAST = 0xFFFFFFFFU;

// Example, Chassis1LosesOne: chassis 1 lacks 4, so chassis 0's 4 is dropped, the aggregator
// resyncs on 5, and point 5 gets gap 5 - 3 - 1 = 1. CountRestartsAfterReconnect: chassis 1 repeats
// 1 to 3, and the next common instant is 7, with gap 3.
INSTANTIATE_TEST_SUITE_P(
    LostAndJumpingPackets, AggregatorRealignTest,
    testing::Values(
        RealignCase{"Chassis1LosesOne",
                    {range(1, 10), range(1, 10, {4})},
                    range(1, 10, {4}),
                    {1, 5},
                    {{5, 1}}},
        RealignCase{"Chassis0LosesOne",
                    {range(1, 10, {4}), range(1, 10)},
                    range(1, 10, {4}),
                    {1, 5},
                    {{5, 1}}},
        RealignCase{"TwoLossesOnThreeChassis",
                    {range(1, 10, {3}), range(1, 10), range(1, 10, {6})},
                    range(1, 10, {3, 6}),
                    {1, 4, 7},
                    {{4, 1}, {7, 1}}},
        RealignCase{"JumpAheadAfterReconnect",
                    {range(1, 10), {1, 2, 3, 8, 9, 10}},
                    {1, 2, 3, 8, 9, 10},
                    {1, 8},
                    {{8, 4}}},
        RealignCase{"CountRestartsAfterReconnect",
                    {range(1, 8), {1, 2, 3, 1, 2, 3, 7, 8}},
                    {1, 2, 3, 7, 8},
                    {1, 7},
                    {{7, 3}}},
        // Every link dropped and came back at once: the timestamps agree, the time line jumps.
        RealignCase{"AllChassisSkipTogether",
                    {join(range(1, 5), range(9, 12)), join(range(1, 5), range(9, 12)),
                     join(range(1, 5), range(9, 12))},
                    join(range(1, 5), range(9, 12)),
                    {1, 9},
                    {{9, 3}}},
        RealignCase{"SingleChassisJumps", {{1, 2, 3, 7, 8}}, {1, 2, 3, 7, 8}, {1, 7}, {{7, 3}}},
        RealignCase{"ClockGoesBack", {{5, 6, 7, 2, 3}}, {5, 6, 7, 2, 3}, {5, 2}, {{2, -6}}},
        RealignCase{"WrapAroundIsContinuous",
                    {{LAST - 1, LAST, 0, 1}, {LAST - 1, LAST, 0, 1}},
                    {LAST - 1, LAST, 0, 1},
                    {LAST - 1},
                    {}}),
    [](const testing::TestParamInfo<RealignCase>& info) { return info.param.name; });

TEST_F(AggregatorTest, StalledChassisResumesWithoutMixingAndBoundedQueues) {
    // The silence lasts from 6 to 10505; chassis 1 comes back at 10400, giving 106 common
    // instants.
    constexpr std::uint32_t gapEnd = 10505;
    constexpr std::uint32_t resumeAt = 10400;
    addChassis(2);
    start();
    for (std::uint32_t t = 1; t <= 5; ++t) {
        sendStamp(0, t);
        sendStamp(1, t);
    }
    collect(5);

    // Chassis 1 falls silent for longer than the queue holds. Once chassis 0's first packet of
    // the gap is pending, nothing reads its queue until chassis 1 is back: one overflow episode.
    sendStamp(0, 6);
    // Waits until packet 6 is taken, so the packets that follow pile up in the queue.
    ASSERT_TRUE(waitUntil([&] { return parsers[0]->queuedPackets() == 0; }));
    testing::internal::CaptureStderr();
    for (std::uint32_t t = 7; t <= gapEnd; ++t) {
        sendStamp(0, t);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Data queue of chassis 0 full, dropping oldest packets\n");
    // Overflow drops the oldest packets, keeping the queue within its bound; the test relies on
    // chassis 0's packets from resumeAt onward still being queued.
    EXPECT_LE(parsers[0]->queuedPackets(), ProtoParse::MAX_QUEUED_PACKETS);
    retrieve();
    EXPECT_EQ(points.size(), 5u);

    for (std::uint32_t t = resumeAt; t <= gapEnd; ++t) {
        sendStamp(1, t);
    }
    // 5 + 10505 - 10400 + 1 = 111 points expected.
    collect(5 + gapEnd - resumeAt + 1);
    const std::string out = finish();

    std::vector<std::uint32_t> expected = range(1, 5);
    const auto resumed = range(resumeAt, gapEnd);
    expected.insert(expected.end(), resumed.begin(), resumed.end());
    EXPECT_EQ(stamps(), expected);
    expectUnmixed(2);
    // One sync at the start and one at resumeAt.
    EXPECT_EQ(occurrences(out, "Synced on "), 2u);
    EXPECT_NE(out.find("Synced on " + std::to_string(resumeAt) + "\n"), std::string::npos);
}

TEST(AggregatorConcurrency, ProducersConsumerAndStopperOnTheirOwnThreads) {
    constexpr int chassisCount = 4;
    constexpr std::uint32_t last = 1500;
    // Chassis c starts 5 stamps after chassis c-1, so the streams align on the last start.
    constexpr std::uint32_t syncOn = 1 + 5 * (chassisCount - 1);
    // With 4 chassis, syncOn is 16 and 1500 - 16 + 1 = 1485 points are expected.
    constexpr std::size_t expectedPoints = last - syncOn + 1;

    auto aggregator = std::make_shared<DataAggregator>();
    std::vector<std::shared_ptr<ProtoParse>> parsers;
    for (int c = 0; c < chassisCount; ++c) {
        parsers.push_back(std::make_shared<ProtoParse>(aggregator->getDataReady()));
        aggregator->addParser(parsers.back());
    }
    testing::internal::CaptureStdout();
    aggregator->start();

    std::vector<std::thread> producers;
    for (int c = 0; c < chassisCount; ++c) {
        producers.emplace_back([&, c] {
            for (std::uint32_t t = 1 + 5 * static_cast<std::uint32_t>(c); t <= last; ++t) {
                const std::string bytes =
                    packetBytes(t, {{1, 50, static_cast<int>(t)}, {2, 50, static_cast<int>(t)}});
                parsers[static_cast<std::size_t>(c)]->parseMessage(
                    static_cast<std::uint32_t>(c), DATA_PACKET,
                    reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    static_cast<std::uint32_t>(bytes.size()));
                // Yields every 64 packets to vary the interleaving of producers.
                if (t % 64 == 0) {
                    std::this_thread::yield();
                }
            }
        });
    }

    // seen is atomic because the stopper reads it; points is touched only by the consumer until it
    // is joined.
    std::atomic<std::size_t> seen{0};
    std::atomic<bool> stopped{false};
    Points points;
    std::thread consumer([&] {
        while (!stopped) {
            for (auto& point : aggregator->retrieveAllDataPoints()) {
                points.push_back(std::move(point));
            }
            seen = points.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // After stopped is set, one last retrieval takes points finished while stop ran; stop
        // precedes the flag, so none are missed.
        for (auto& point : aggregator->retrieveAllDataPoints()) {
            points.push_back(std::move(point));
        }
    });
    std::thread stopper([&] {
        waitUntil([&] { return seen >= expectedPoints; }, std::chrono::seconds(60));
        // stop is called before the flag is set, so the consumer's final retrieval comes after
        // stop has returned.
        aggregator->stop();
        stopped = true;
    });

    for (auto& producer : producers) {
        producer.join();
    }
    stopper.join();
    consumer.join();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("Synced on " + std::to_string(syncOn) + "\n"), std::string::npos);
    ASSERT_EQ(points.size(), expectedPoints);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const DataPoint& point = *points[i];
        ASSERT_EQ(point.timestamp, syncOn + i);
        ASSERT_EQ(point.frames.size(), 2u * chassisCount);
        for (std::size_t f = 0; f < point.frames.size(); ++f) {
            // Each chassis contributes two frames, so frame f comes from chassis f / 2.
            ASSERT_EQ(point.frames[f].cId, static_cast<int>(f / 2));
            ASSERT_EQ(point.frames[f].val, static_cast<int>(point.timestamp));
        }
    }
}

}  // namespace

namespace {

struct ExpectedFrame {
    int chassis;
    int sensor;
    int datatype;
    int val;
    std::string key;
    std::string sensorKey;
};

void expectFrames(const DataPoint& point, const std::vector<ExpectedFrame>& expected) {
    ASSERT_EQ(point.frames.size(), expected.size());
    std::map<std::string, std::uint32_t> index;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const DataFrameStruct& frame = point.frames[i];
        EXPECT_EQ(frame.cId, expected[i].chassis);
        EXPECT_EQ(frame.sId, expected[i].sensor);
        EXPECT_EQ(frame.datatype, expected[i].datatype);
        EXPECT_EQ(frame.val, expected[i].val);
        EXPECT_EQ(frame.key, expected[i].key);
        EXPECT_EQ(frame.sensorKey, expected[i].sensorKey);
        // try_emplace keeps the first position of a repeated key, as the aggregator's index does.
        index.try_emplace(expected[i].key, static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(point.index, index);
}

// A consumer that merges on its own thread and gives the time points back: the points are
// built again in the storage of earlier ones, and must be exactly what a fresh point would be
// whether the frames of the chassis stay the same or change; a point the consumer still holds
// is never touched.
TEST_F(AggregatorTest, GivenBackPointsAreReusedAndRebuiltWhenTheFramesChange) {
    addChassis(2);
    // Set before start, so the test thread merges by calling drain itself.
    aggregator.getDataReady()->drainedByConsumer.store(true);
    start();
    const std::vector<Sample> firstA = {{1, 28, 0}, {1, 50, 0}};
    const std::vector<Sample> firstB = {{2, 28, 0}};
    // Chassis 0 values are t × 10 + sensor, chassis 1 values are -t; at t = 100, layoutA gives
    // 1001, 1001 and -100.
    auto sendAll = [&](std::uint32_t timestamp, std::vector<Sample> a, std::vector<Sample> b) {
        for (auto& s : a) {
            s.val = static_cast<int>(timestamp) * 10 + s.sensor;
        }
        for (auto& s : b) {
            s.val = -static_cast<int>(timestamp);
        }
        send(0, timestamp, a);
        send(1, timestamp, b);
    };
    auto layoutA = [](int t) {
        return std::vector<ExpectedFrame>{{0, 1, 28, t * 10 + 1, "00:01:28", "00:01"},
                                          {0, 1, 50, t * 10 + 1, "00:01:50", "00:01"},
                                          {1, 2, 28, -t, "01:02:28", "01:02"}};
    };
    Points taken;
    // Addresses of the first points, to recognise reused storage later.
    std::set<const DataPoint*> storage;
    for (std::uint32_t t = 100; t < 104; ++t) {
        sendAll(t, firstA, firstB);
    }
    aggregator.drain();  // no waiting for the aggregator thread
    aggregator.retrieveAllDataPoints(taken);
    ASSERT_EQ(taken.size(), 4u);
    for (const auto& point : taken) {
        expectFrames(*point, layoutA(static_cast<int>(point->timestamp)));
        storage.insert(point.get());
    }
    // Held across recycle, so its storage is never reused and it still shows layoutA(100) at the
    // end.
    const std::shared_ptr<DataPoint> kept = taken[0];
    // recycle gives the points back and empties the vector.
    aggregator.recycle(taken);
    EXPECT_TRUE(taken.empty());

    // Same frames: the given-back points come again (not the kept one), with new values.
    for (std::uint32_t t = 104; t < 107; ++t) {
        sendAll(t, firstA, firstB);
    }
    aggregator.drain();
    aggregator.retrieveAllDataPoints(taken);
    ASSERT_EQ(taken.size(), 3u);
    for (const auto& point : taken) {
        expectFrames(*point, layoutA(static_cast<int>(point->timestamp)));
        EXPECT_TRUE(storage.count(point.get()) == 1 && point != kept);
    }
    aggregator.recycle(taken);

    // Other frames: a new sensor, a repeated key, and a chassis with none at all.
    for (std::uint32_t t = 107; t < 110; ++t) {
        // Chassis 1 sends empty packets, which still count as its instants.
        sendAll(t, {{3, 50, 0}, {1, 28, 0}, {3, 50, 0}}, {});
    }
    for (std::uint32_t t = 110; t < 112; ++t) {
        sendAll(t, firstA, firstB);
    }
    aggregator.drain();
    aggregator.retrieveAllDataPoints(taken);
    ASSERT_EQ(taken.size(), 5u);
    for (const auto& point : taken) {
        const int t = static_cast<int>(point->timestamp);
        SCOPED_TRACE(t);
        if (t < 110) {
            expectFrames(*point, {{0, 3, 50, t * 10 + 3, "00:03:50", "00:03"},
                                  {0, 1, 28, t * 10 + 1, "00:01:28", "00:01"},
                                  {0, 3, 50, t * 10 + 3, "00:03:50", "00:03"}});
        } else {
            expectFrames(*point, layoutA(t));
        }
    }
    // Points 107 and 111 have different frames, so they have different layouts; 110 and 111 have
    // the same frames and share one.
    EXPECT_NE(taken[0]->layout, taken[4]->layout);
    EXPECT_EQ(taken[3]->layout, taken[4]->layout);
    expectFrames(*kept, layoutA(100));
    finish();
}

}  // namespace
