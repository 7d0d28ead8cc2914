/*
 * Tests DataSource through TestSource, which plays the generator by hand: cycle() appends samples
 * per channel under the source's mutex, stamps the time and adds to the pending count, and GetData
 * hands the pending samples to GraphData records. The cases cover calibration on AddChannel, how
 * many samples new and already filled records receive, ring overwrite, and the lines the setters
 * print. They also cover the filter chain (mains band stop, then low pass, then high pass),
 * compared sample by sample with standalone Butterworth filters at the source rate. A final case
 * runs a generator and a reader on two threads. Most setup runs inside quiet() because the setters
 * print to standard output.
 */
#include "data_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

// A source whose generator cycles the test drives by hand.
class TestSource : public DataSource {
public:
    TestSource(unsigned capacity = 100) : DataSource(capacity, 10000) {}

    // One cycle: one sample per channel per time point, then the timestamp and the count.
    void cycle(const std::vector<std::vector<double>>& pointsPerChannel, std::int64_t nowMs = 5) {
        // The mutex is held for the whole cycle, so the samples, timestamp and count are added as
        // one step with respect to anything else that takes it.
        std::lock_guard<std::mutex> lock(_mutex);
        std::size_t points = 0;
        for (std::size_t c = 0; c < pointsPerChannel.size(); ++c) {
            for (double raw : pointsPerChannel[c]) {
                AddData(static_cast<int>(c), raw);
            }
            // The count comes from the last channel's list, so every channel is expected to get
            // the same number of points; an empty outer vector adds 0.
            points = pointsPerChannel[c].size();
        }
        SetTimestamp(nowMs);
        AddNewSampleCount(static_cast<int>(points));
    }
    void cycleAll(int channels, const std::vector<double>& raws) {
        cycle(std::vector<std::vector<double>>(static_cast<std::size_t>(channels), raws));
    }
    // The newest value stored in a channel, read through a fresh record.
    double lastValue(int channel) {
        // A record with room for 10 elements. The single-channel GetData is called here with the
        // lock taken by the caller.
        GraphData record(10, Hann);
        std::lock_guard<std::mutex> lock(_mutex);
        GetData(channel, record);
        return record.samples.back();
    }
};

std::vector<double> ramp(int from, int count) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i) {
        v.push_back(from + i);
    }
    return v;
}

// Captures standard output so setter lines stay out of the test log, and returns it for the tests
// that check it.
std::string quiet(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

TEST(DataSource, ConstructionAndSettersPrintTheirLines) {
    std::unique_ptr<TestSource> source;
    const std::string out = quiet([&] { source = std::make_unique<TestSource>(); });
    // These defaults are relied on later: the 30 Hz low pass matches the reference filters, and
    // the 1 Hz high pass appears in the unknown-mode line.
    EXPECT_EQ(out, "High Pass: 1Hz\nLow Pass: 30Hz\n");
    const std::string settings = quiet([&] {
        source->SetFilterMode(Chebyshev);
        // A mode outside the enum is accepted and reported as unknown.
        source->SetFilterMode(static_cast<FilterMode>(7));
        source->SetFilterMode(Butterworth);
        source->SetFilterOrder(4);
        source->SetLPFilter(40);
        source->SetHPFilter(2);
    });
    EXPECT_EQ(settings,
              "Using Chevyshev filter\nUsing unknown filter\nUsing Butterworth filter\n"
              "Filter order set to 4\nLow Pass: 40Hz\nHigh Pass: 2Hz\n");
    EXPECT_EQ(source->GetLineFreq(), 60);
}

TEST(DataSource, CalibrationDefaultsAndExactProductWithStagesOff) {
    TestSource source;
    // For type 28, a given 1.0 is replaced by a stored default, while 2.0 is kept. Type 0 gets its
    // own value whatever is given. Type 50 keeps what is given, even 1.0.
    const struct {
        int type;
        float given;
        float stored;
    } cases[] = {{28, 1.0f, 3.52e-15f},
                 {28, 2.0f, 2.0f},
                 {0, 5.0f, 2.9802322e-7f},
                 {50, 0.25f, 0.25f},
                 {50, 1.0f, 1.0f}};
    quiet([&] {
        for (const auto& c : cases) {
            source.AddChannel("c" + std::to_string(c.type), c.type, c.given);
        }
    });
    ASSERT_EQ(source.GetNumChannels(), 5);
    source.cycleAll(5, {12345.0});
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // With every stage off, the stored sample is exactly the float calibration times the raw
        // value in double, so an exact comparison holds.
        EXPECT_EQ(source.lastValue(i), static_cast<double>(cases[i].stored) * 12345.0);
        EXPECT_EQ(source.GetChannelDataType(i), cases[i].type);
    }
    EXPECT_EQ(source.GetChannelName(0), "c28");
}

TEST(DataSource, HandOverCounts) {
    TestSource source(100);
    quiet([&] {
        source.AddChannel("a", 50, 1.0f);
        source.AddChannel("b", 50, 1.0f);
    });
    {
        SCOPED_TRACE("a new record gets what the channel holds, at most the 10 newest");
        // The channel holds 0, 1 and 2, and a new record takes all 3. Then 30 more (3 to 32) are
        // pending, and a fresh record takes only the newest 10, 23 to 32; after that it is no
        // longer new.
        source.cycleAll(2, ramp(0, 3));
        std::vector<GraphData> records;
        records.emplace_back(50, Hann);
        EXPECT_EQ(source.GetData(records), 3);
        source.cycleAll(2, ramp(3, 30));
        std::vector<GraphData> fresh;
        fresh.emplace_back(50, Hann);
        EXPECT_EQ(source.GetData(fresh), 10);
        EXPECT_EQ(fresh[0].samples.front(), 23.0);
        EXPECT_EQ(fresh[0].samples.back(), 32.0);
        EXPECT_FALSE(fresh[0].IsNew());
        EXPECT_EQ(fresh[0].timestamp, 5);
    }
    {
        SCOPED_TRACE("a new and a filled record: mismatch reported once, result of record 0");
        std::vector<GraphData> records;
        records.emplace_back(50, Hann);
        records.emplace_back(50, Hann);
        // Record 0 is made new while record 1 stays filled. The return value follows record 0
        // (10), while record 1 receives all 25 pending samples and reaches 35 with the 10 it
        // already had.
        source.GetData(records);  // both filled now
        records[0].Reset();       // record 0 new again
        source.cycleAll(2, ramp(100, 25));
        testing::internal::CaptureStderr();
        EXPECT_EQ(source.GetData(records), 10);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Data size does not match!\n");
        EXPECT_EQ(records[1].GetNumValidElements(), 35u);
        // The pending count was cleared: nothing new for a filled record.
        EXPECT_EQ(source.GetData(records), 0);
    }
    {
        SCOPED_TRACE("an empty vector returns 0 and still clears the count");
        // The empty call drops these 7 pending samples. A new record still draws on what the
        // channel holds, but a second call then gets 0.
        source.cycleAll(2, ramp(200, 7));
        std::vector<GraphData> none;
        EXPECT_EQ(source.GetData(none), 0);
        std::vector<GraphData> one;
        one.emplace_back(50, Hann);
        source.GetData(one);  // new: takes up to 10
        EXPECT_EQ(source.GetData(one), 0);
    }
}

// A view of some channels: record i from the i-th chosen channel, the pending count cleared as
// for all channels.
TEST(DataSource, HandOverOfChosenChannels) {
    TestSource source(100);
    quiet([&] {
        for (const char* name : {"a", "b", "c"}) {
            source.AddChannel(name, 50, 1.0f);
        }
    });
    std::vector<GraphData> records;
    for (int i = 0; i < 2; ++i) {
        records.emplace_back(50, Hann);
        // SetTimestamp(0) marks the records filled, so each receives exactly the 4 pending
        // samples: record 0 gets 200 to 203 from channel 2, and record 1 gets 0 to 3 from channel
        // 0.
        records.back().SetTimestamp(0);
    }
    source.cycle({ramp(0, 4), ramp(100, 4), ramp(200, 4)});
    EXPECT_EQ(source.GetData({2, 0}, records), 4);
    EXPECT_EQ(records[0].samples.front(), 200.0);
    EXPECT_EQ(records[1].samples.back(), 3.0);
    EXPECT_EQ(source.GetData({2, 0}, records), 0);
}

TEST(DataSource, RingsOverwriteAndCountsAreClampedToWhatIsHeld) {
    TestSource source(20);
    quiet([&] { source.AddChannel("a", 50, 1.0f); });
    std::vector<GraphData> records;
    records.emplace_back(8, Hann);
    source.cycleAll(1, {0.0});
    // The record now holds the single sample 0.0.
    source.GetData(records);  // record filled, 1 sample
    // 21 more samples into a ring of 20, without a hand-over: the ring holds 2..21 and the
    // record can receive no more than that.
    source.cycleAll(1, ramp(1, 21));
    // 21 samples are pending, but only the 20 the ring holds are handed over; the 8-element record
    // keeps 14 to 21.
    EXPECT_EQ(source.GetData(records), 20);
    EXPECT_EQ(records[0].samples.size(), 8u);  // the record keeps its newest 8
    EXPECT_EQ(records[0].samples.front(), 14.0);
    EXPECT_EQ(records[0].samples.back(), 21.0);
    EXPECT_EQ(records[0].GetNumValidElements(), 8u);
    GraphData fresh(20, Hann);
    std::vector<GraphData> all;
    all.push_back(std::move(fresh));
    all[0].SetMaxElements(20);
    // An empty cycle adds no samples. The fresh record takes only 10 as a new record, and the ring
    // holds 2 to 21, so its newest 10 start at 12.
    source.cycleAll(1, {});
    EXPECT_EQ(source.GetData(all), 10);
    EXPECT_EQ(all[0].samples.front(), 12.0);
}

// Feeds raws to channel 0 and returns what was stored for them.
std::vector<double> feed(TestSource& source, const std::vector<double>& raws) {
    std::vector<GraphData> reader;
    reader.emplace_back(static_cast<unsigned>(raws.size()), Hann);
    reader[0].SetTimestamp(0);  // filled: receives exactly the pending samples
    source.cycleAll(1, raws);
    // raws must not exceed the ring capacity, or the clamped count would differ and fail the
    // calling test.
    EXPECT_EQ(source.GetData(reader), static_cast<int>(raws.size()));
    return std::vector<double>(reader[0].samples.begin(), reader[0].samples.end());
}

std::vector<double> wiggle(int count) {
    std::vector<double> raws;
    for (int i = 0; i < count; ++i) {
        // A slow sine plus a small sawtooth, so each filter stage changes the signal.
        raws.push_back(std::sin(i * 0.3) * 100.0 + (i % 7));
    }
    return raws;
}

TEST(DataSource, StagesRunMainsThenLowThenHighPass) {
    TestSource source(2000);
    quiet([&] {
        source.AddChannel("a", 50, 2.0f);
        source.SetFilterOrder(2);
        source.SetLPFilter(40);
        source.SetHPFilter(3);
    });
    const std::string lines = quiet([&] {
        source.SetFilter(true, LineFreq);
        source.SetFilter(true, LowPass);
        source.SetFilter(true, HighPass);
    });
    EXPECT_EQ(lines,
              "Line frequency filters on\nlineFreq: 60 mode: Butterworth order: 2 on\n"
              "Low pass filter freq: 40 mode: Butterworth order: 2 on\n"
              "High pass filter freq: 3 mode: Butterworth order: 2 on\n");

    // The references are designed at 1000 Hz, the rate used when SetSampleRate is never called.
    // The band stop spans 59.5 to 60.5 Hz around the default 60 Hz line frequency.
    BWBSFilter line(2, 1000.0, 59.5, 60.5);
    BWLPFilter low(2, 1000.0, 40.0);
    BWHPFilter high(2, 1000.0, 3.0);
    const auto raws = wiggle(300);
    const auto stored = feed(source, raws);
    for (std::size_t i = 0; i < raws.size(); ++i) {
        // Calibration 2 is applied first, then mains, low pass and high pass in that order. Each
        // reference keeps its own state across samples, just as the stages do.
        ASSERT_DOUBLE_EQ(stored[i], high(low(line(2.0 * raws[i])))) << i;
    }
}

TEST(DataSource, RebuildRestartsStateOffBypassesAndSettingsWaitForTheNextBuild) {
    TestSource source(2000);
    quiet([&] {
        source.AddChannel("a", 50, 1.0f);
        source.SetFilterOrder(3);
        source.SetFilter(true, LowPass);
    });
    const auto raws = wiggle(200);
    const auto first = feed(source, raws);
    // Turning a stage on again rebuilds it with empty delay lines, so the same input gives the
    // same output.
    quiet([&] { source.SetFilter(true, LowPass); });
    EXPECT_EQ(feed(source, raws), first);  // fresh delay lines: the same response again

    // A new cut-off alone changes nothing until the stage is built again.
    BWLPFilter reference(3, 1000.0, 30.0);  // has seen what the rebuilt stage has seen
    for (double raw : raws) {
        reference(raw);
    }
    // Setting 100 Hz only prints a line; the output still follows the 30 Hz reference, continued
    // from its state.
    quiet([&] { source.SetLPFilter(100); });
    const auto more = feed(source, raws);
    for (std::size_t i = 0; i < raws.size(); ++i) {
        ASSERT_DOUBLE_EQ(more[i], reference(raws[i]));
    }

    EXPECT_EQ(quiet([&] { source.SetFilter(false, LowPass); }), "Low pass filter off\n");
    EXPECT_EQ(feed(source, raws), raws);  // bypassed: calibration 1 only

    // Turning off a stage that was never on still prints its off line.
    EXPECT_EQ(quiet([&] { source.SetFilter(false, LineFreq); }), "Line frequency filters off\n");
}

TEST(DataSource, UnknownModeLeavesTheStageOff) {
    TestSource source(2000);
    quiet([&] {
        source.AddChannel("a", 50, 1.0f);
        source.SetFilterOrder(2);
        source.SetFilterMode(static_cast<FilterMode>(7));
    });
    EXPECT_EQ(quiet([&] { source.SetFilter(true, HighPass); }),
              "High pass filter freq: 1 mode: unknown order: 2 on\n");
    const auto raws = wiggle(50);
    // With an unknown mode no filter is designed, so samples pass unchanged even though the stage
    // reported on.
    EXPECT_EQ(feed(source, raws), raws);
}

TEST(DataSource, MainsStageNotchesAtEveryOrderAndFollowsTheLineFrequency) {
    for (int order = 1; order <= 6; ++order) {
        for (int mains : {50, 60}) {
            SCOPED_TRACE("order " + std::to_string(order) + " mains " + std::to_string(mains));
            // A notch 1 Hz wide settles slowly (poles at radius ~0.99993).
            TestSource source(60000);
            quiet([&] {
                source.AddChannel("a", 50, 1.0f);
                source.SetFilterOrder(order);
                source.SetLineFreq(mains);
                source.SetFilter(true, LineFreq);
            });
            std::vector<double> sine;
            // 60000 samples at 1000 Hz are one minute of sine; only the last 1000 outputs are
            // measured, after the notch has settled.
            for (int i = 0; i < 60000; ++i) {
                sine.push_back(std::sin(2.0 * std::numbers::pi * mains * i / 1000.0));
            }
            const auto out = feed(source, sine);
            double peak = 0.0;
            for (std::size_t i = 59000; i < out.size(); ++i) {
                peak = std::max(peak, std::abs(out[i]));
            }
            // From order 4 on (two band sections' worth) the notch is below 2e-5 at 60 Hz; the
            // zero sits at the band's warped centre, a hair off 50 Hz, so 50 Hz keeps ~2.3e-5.
            // Lower orders notch too, one section deep.
            const double bound = order >= 4 ? (mains == 60 ? 2e-5 : 3e-5) : 1e-2;
            EXPECT_LT(peak, bound);
        }
    }
}

TEST(DataSource, StagesAreDesignedAtTheSourceRate) {
    TestSource source(2000);
    quiet([&] {
        source.AddChannel("a", 50, 1.0f);
        source.SetSampleRate(250.0);
        source.SetFilterOrder(4);
        source.SetFilter(true, LowPass);
    });
    // Designed at 250 Hz with the default 30 Hz cut-off; a filter designed at another rate would
    // give different output.
    BWLPFilter reference(4, 250.0, 30.0);
    const auto raws = wiggle(100);
    const auto out = feed(source, raws);
    for (std::size_t i = 0; i < raws.size(); ++i) {
        ASSERT_DOUBLE_EQ(out[i], reference(raws[i]));
    }
}

// A corner at or above half the sample rate designs no filter: the stage stays off (samples
// pass unchanged) and says why; just below it, the stage is built.
TEST(DataSource, StagesAtOrAboveHalfTheRateStayOff) {
    // Each row sets the low pass, high pass and line frequency to the same value, so only the
    // chosen stage matters. 124 Hz builds at 250 Hz but 125 does not. 60 Hz mains builds at 122 Hz
    // (half is 61, above the band's 60.5 Hz edge) but not at 121 Hz (half is exactly 60.5).
    const struct {
        double rate;
        FilterType type;
        int hz;  // cut-off, or line frequency
        bool built;
    } cases[] = {
        {250.0, LowPass, 124, true},  {250.0, LowPass, 125, false}, {250.0, HighPass, 130, false},
        {1000.0, LowPass, 300, true}, {100.0, LineFreq, 50, false}, {122.0, LineFreq, 60, true},
        {121.0, LineFreq, 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, stage " << c.type << " at " << c.hz);
        TestSource source(2000);
        quiet([&] {
            source.AddChannel("a", 50, 1.0f);
            source.SetSampleRate(c.rate);
            source.SetFilterOrder(4);
            source.SetLPFilter(c.hz);
            source.SetHPFilter(c.hz);
            source.SetLineFreq(c.hz);
        });
        // quiet() captures only standard output, so standard error is captured separately around
        // it.
        testing::internal::CaptureStderr();
        quiet([&] { source.SetFilter(true, c.type); });
        const std::string err = testing::internal::GetCapturedStderr();
        const auto raws = wiggle(50);
        if (c.built) {
            EXPECT_EQ(err, "");
            EXPECT_NE(feed(source, raws), raws);
        } else {
            EXPECT_NE(err.find("needs a sample rate above"), std::string::npos) << err;
            EXPECT_NE(err.find("it stays off"), std::string::npos) << err;
            EXPECT_EQ(feed(source, raws), raws);
        }
    }
}

TEST(DataSource, ReadyEmitsTheSignal) {
    TestSource source;
    int emitted = 0;
    // Source and lambda both live in the test thread and no event loop runs, so the count is
    // checked right after Ready().
    QObject::connect(&source, &DataSource::sigDataReady, [&] { ++emitted; });
    source.Ready();
    EXPECT_EQ(emitted, 1);
}

// The generator thread appends while the GUI thread hands over and rebuilds filters.
TEST(DataSource, GeneratorAndHandOverOnTwoThreads) {
    TestSource source(5000);
    quiet([&] {
        for (int c = 0; c < 8; ++c) {
            source.AddChannel("c" + std::to_string(c), 50, 1.0f);
        }
    });
    std::atomic<bool> stop{false};
    std::thread generator([&] {
        double v = 0.0;
        while (!stop.load()) {
            // Appends three rising samples to each of the 8 channels per cycle, as fast as the
            // loop runs.
            source.cycleAll(8, {v, v + 1.0, v + 2.0});
            v += 3.0;
        }
    });
    std::vector<GraphData> records;
    for (int c = 0; c < 8; ++c) {
        records.emplace_back(3000, Hann);
    }
    long long received = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Until enough arrived (the generator may start late), with a bound on the rounds.
    for (int round = 0; received < 3000 && round < 2000000; ++round) {
        received += source.GetData(records);
        if (round % 50 == 0) {
            // Every 50 rounds the low pass is switched, on at multiples of 100 and off in between,
            // while the generator keeps appending.
            source.SetFilter(round % 100 == 0, LowPass);
        }
        std::this_thread::yield();
    }
    stop = true;
    generator.join();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_GE(received, 3000);
    // Every record must end with the same number of samples, so no hand-over splits a cycle
    // between channels.
    for (const auto& r : records) {
        EXPECT_EQ(r.GetNumValidElements(), records[0].GetNumValidElements());
    }
}

}  // namespace
