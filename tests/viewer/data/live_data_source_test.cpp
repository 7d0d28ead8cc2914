/*
 * Tests live playback from network chassis: the channel id and naming helpers, messages for Start
 * and Stop used out of turn, an address that never connects, and, against a simulator sending
 * deterministic values, what the rings hold and how a pause of every chassis is recorded as a gap.
 * The LiveDataSource constructor connects to its chassis and lists channels, so the tests read
 * channels and unreachable addresses right after construction, before Start. Rings are filled by
 * polling GetData into GraphData records whose timestamp is set to 0. Each fixture test sets the
 * network timing in SetUp and disconnects the shared DeviceMgr in TearDown, so no link outlives
 * its test.
 */
#include "live_data_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "chassis_simulator.h"
#include "device_mgr.h"
#include "link_test_support.h"
#include "network_connection.h"

namespace {

using namespace std::chrono_literals;

class LiveDataSourceTest : public testing::Test {
protected:
    // The timing must be set before any source is built, because the constructor already connects.
    void SetUp() override { NetworkConnection::setDefaultTiming(link_test::fastRetries()); }
    void TearDown() override {
        testing::internal::CaptureStdout();
        // Drops every link of the shared DeviceMgr so the next test starts with none; what it
        // prints is captured and thrown away.
        DeviceMgr::GetInstance()->disconnect();
        testing::internal::GetCapturedStdout();
    }
};

TEST(LiveDataSourceNames, ChannelIdsAndNames) {
    // The id packs the three parts: 1 * 65536 + 5 * 256 + 50 = 66866, and 0, 0, 28 gives just 28.
    EXPECT_EQ(LiveDataSource::calcChanId(1, 5, 50), 66866u);
    EXPECT_EQ(LiveDataSource::calcChanId(0, 0, 28), 28u);
    testing::internal::CaptureStdout();
    LiveDataSource source(100, 10000, {});  // no chassis: connected at once, no channels
    testing::internal::GetCapturedStdout();
    // Names are VT, the chassis and the sensor in two digits each, then BZ_CL for type 50, BZ_OL
    // for 28, or the number; chassis 123 keeps all three digits.
    const struct {
        std::int32_t chassis;
        std::uint32_t sensor;
        std::uint32_t type;
        const char* name;
    } cases[] = {{1, 5, 50, "VT0105-BZ_CL"},
                 {1, 5, 28, "VT0105-BZ_OL"},
                 {12, 3, 7, "VT1203-7"},
                 {123, 1, 28, "VT12301-BZ_OL"}};
    for (const auto& c : cases) {
        EXPECT_EQ(source.channelName(c.chassis, c.sensor, c.type), c.name);
    }
    testing::internal::CaptureStderr();
    // Each misused call writes one stderr line, and the expected text fixes their order: not
    // running, already running, not running.
    source.Stop();  // never started
    source.Start();
    source.Start();
    source.Stop();
    source.Stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "LiveDataSource generator is not running\n"
              "LiveDataSource generator already running\n"
              "LiveDataSource generator is not running\n");
}

TEST_F(LiveDataSourceTest, AChassisThatCanNeverConnectEndsTheWait) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // No simulator is started for this address, so the constructor returns only after giving up on
    // it, and it is then listed as unreachable with no channels made.
    LiveDataSource source(100, 10000, {"127.0.63.1"});
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(source.GetUnreachable(), std::vector<std::string>{"127.0.63.1"});
    EXPECT_EQ(source.GetNumChannels(), 0);
}

// Three chassis, one of which starts streaming late: every channel's ring holds calibration x
// the simulator's value for consecutive instants, the same in every channel.
TEST_F(LiveDataSourceTest, RingsHoldEveryInstantOfEveryChassisCalibrated) {
    chassis_sim::SimConfig config;
    config.addresses = {"127.0.63.2", "127.0.63.3", "127.0.63.4"};
    config.sensors = 16;
    config.mode = chassis_sim::SignalMode::Deterministic;
    config.log = false;
    chassis_sim::ChassisSimulator sim(config);
    ASSERT_TRUE(sim.start());
    // This chassis answers but sends no samples until 300 ms after Start; the check below that
    // every channel begins at the same instant means the other chassis are not played ahead of it.
    sim.setStreaming(false, "127.0.63.4");

    testing::internal::CaptureStdout();
    LiveDataSource source(30000, 10000, config.addresses);
    ASSERT_TRUE(source.GetUnreachable().empty());
    // Three chassis of 16 sensors with two types each give 96 channels, ordered by chassis, then
    // sensor, then type 28 before 50; index 35 is chassis 1, sensor 2, type 50.
    ASSERT_EQ(source.GetNumChannels(), 96);
    for (int i = 0; i < 96; ++i) {
        const int chassis = i / 32;
        const int sensor = 1 + (i % 32) / 2;
        const int type = i % 2 == 0 ? 28 : 50;
        EXPECT_EQ(source.GetChannelName(i),
                  source.channelName(chassis, static_cast<std::uint32_t>(sensor),
                                     static_cast<std::uint32_t>(type)));
        EXPECT_EQ(source.GetChannelDataType(i), type);
    }
    source.Start();
    std::this_thread::sleep_for(300ms);
    sim.setStreaming(true, "127.0.63.4");

    std::vector<GraphData> records;
    for (int i = 0; i < 96; ++i) {
        records.emplace_back(30000, Hann);
        records.back().SetTimestamp(0);
    }
    std::vector<std::vector<double>> rings(96);
    ASSERT_TRUE(link_test::waitUntil([&] {
        source.GetData(records);
        return records[0].samples.size() >= 3000;
    }));
    source.Stop();
    source.GetData(records);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Synced on "), std::string::npos);
    EXPECT_NE(out.find("Listing channels\n"), std::string::npos);

    const std::size_t count = records[0].samples.size();
    std::uint32_t firstInstant = 0;
    for (int i = 0; i < 96; ++i) {
        SCOPED_TRACE(source.GetChannelName(i));
        const auto chassis = static_cast<std::uint32_t>(i / 32);
        const auto sensor = static_cast<std::uint32_t>(1 + (i % 32) / 2);
        const std::uint32_t type = i % 2 == 0 ? 28 : 50;
        // The calibrations are float constants widened to double so the expected value matches the
        // played one bit for bit, since ASSERT_EQ compares exactly.
        const double calibration =
            type == 28 ? static_cast<double>(1e-15f) : static_cast<double>(1e-4f);
        const auto& ring = records[static_cast<std::size_t>(i)].samples;
        ASSERT_EQ(ring.size(), count);
        // The instant of the first sample, from its value (the low digits are the timestamp).
        const auto first = static_cast<std::int64_t>(std::llround(ring[0] / calibration));
        const auto instant = static_cast<std::uint32_t>(first % 10000);
        if (i == 0) {
            firstInstant = instant;
        }
        EXPECT_EQ(instant, firstInstant);
        // Sample k must be the first instant plus k, so a dropped, repeated or shifted sample
        // fails here.
        for (std::size_t k = 0; k < count; ++k) {
            const double expected =
                calibration * chassis_sim::deterministicValue(
                                  chassis, sensor, type, instant + static_cast<std::uint32_t>(k));
            ASSERT_EQ(ring[k], expected) << "sample " << k;
        }
    }
}

// Every chassis stops streaming and resumes at once: the timestamps of the chassis agree, but
// the time line jumps. The source learns where and by how much, and the rings show the jump.
TEST_F(LiveDataSourceTest, AGapOfEveryChassisAtOnceIsFoundAndMeasured) {
    chassis_sim::SimConfig config;
    config.addresses = {"127.0.63.5", "127.0.63.6"};
    // Two chassis with two sensors and two types each give the 8 channels checked below.
    config.sensors = 2;
    config.mode = chassis_sim::SignalMode::Deterministic;
    config.log = false;
    chassis_sim::ChassisSimulator sim(config);
    ASSERT_TRUE(sim.start());

    testing::internal::CaptureStdout();
    LiveDataSource source(30000, 10000, config.addresses);
    ASSERT_TRUE(source.GetUnreachable().empty());
    ASSERT_EQ(source.GetNumChannels(), 8);
    std::vector<GraphData> records;
    for (int i = 0; i < 8; ++i) {
        records.emplace_back(30000, Hann);
        records.back().SetTimestamp(0);
    }
    const auto samples = [&] {
        source.GetData(records);
        return records[0].samples.size();
    };
    source.Start();
    ASSERT_TRUE(link_test::waitUntil([&] { return samples() >= 200; }));
    sim.setStreaming(false);
    // The pause must skip at least 250 instants for the gap check below to hold.
    std::this_thread::sleep_for(300ms);
    const std::size_t before = samples();
    sim.setStreaming(true);
    ASSERT_TRUE(link_test::waitUntil([&] { return samples() >= before + 200; }));
    source.Stop();
    samples();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(source.GetGapCount(), 1u);
    const auto gaps = source.TakeGaps();
    ASSERT_EQ(gaps.size(), 1u);
    // TakeGaps hands the gaps over and empties the list, so a second call returns nothing.
    EXPECT_TRUE(source.TakeGaps().empty());
    const auto& gap = gaps.front();
    EXPECT_EQ(source.GetMissingSampleCount(), gap.missing);
    EXPECT_GE(gap.missing, 250);  // the paused span, never sent
    // The gap's timestamp is the instant where streaming resumed, which is printed as a new sync
    // line.
    EXPECT_NE(out.find("Synced on " + std::to_string(gap.timestamp) + "\n"), std::string::npos);

    // Channel 0 is chassis 0, sensor 1, type 28; its values carry the instant in the low digits.
    const auto& ring = records[0].samples;
    ASSERT_GT(gap.sampleIndex, 0u);
    ASSERT_LT(gap.sampleIndex, ring.size());
    const auto instant = [&](std::size_t k) {
        return static_cast<std::int64_t>(std::llround(ring[k] / static_cast<double>(1e-15f))) %
               10000;
    };
    for (std::size_t k = 1; k < ring.size(); ++k) {
        // Adding 10000 before the modulo keeps the step positive across the wrap: 9999 then 2
        // gives (2 - 9999 + 10000) % 10000 = 3.
        const std::int64_t step = (instant(k) - instant(k - 1) + 10000) % 10000;
        if (k == gap.sampleIndex) {
            // At the gap the step is one normal step plus the skipped instants; 300 missing gives
            // 301.
            EXPECT_EQ(step, (gap.missing + 1) % 10000);
            EXPECT_EQ(static_cast<std::uint32_t>(instant(k)), gap.timestamp % 10000);
        } else {
            ASSERT_EQ(step, 1) << "sample " << k;
        }
    }
}

}  // namespace
