// Playback of raw recordings: the channels a recording gives, what the rings hold after whole
// loops, the pace of playback on a fake clock, files that cannot be read, and the generator
// thread's life.
#include "fif_data_source.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fiff_constants.h"
#include "fiff_test_writer.h"
#include "mne_fixture.h"

namespace {

using namespace std::chrono_literals;

// Any realistic wall-clock time: 0 means "no step yet" to the source.
constexpr long T0 = 1'700'000'000'000;

struct Captured {
    std::string out;
    std::string err;
};

template <typename F>
Captured capture(F&& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Captured c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

// Records that already count as filled, so a hand-over gives every new sample.
std::vector<GraphData> recordsFor(DataSource& source) {
    std::vector<GraphData> records;
    for (int i = 0; i < source.GetNumChannels(); ++i) {
        records.emplace_back(30000, Hann);
        records.back().SetTimestamp(0);
    }
    return records;
}

// Runs 10 ms steps from T0 until at least `samples` were handed over; returns the steps' end.
long playAtLeast(FifDataSource& source, std::vector<GraphData>& records, std::size_t samples) {
    long now = T0;
    std::size_t total = 0;
    while (total < samples) {
        source.Generate(now);
        total += static_cast<std::size_t>(source.GetData(records));
        now += 10;
    }
    return now;
}

Eigen::MatrixXd ringsAsMatrix(const std::vector<GraphData>& records, Eigen::Index columns) {
    Eigen::MatrixXd m(static_cast<Eigen::Index>(records.size()), columns);
    for (std::size_t r = 0; r < records.size(); ++r) {
        for (Eigen::Index c = 0; c < columns; ++c) {
            m(static_cast<Eigen::Index>(r), c) = records[r].samples[static_cast<std::size_t>(c)];
        }
    }
    return m;
}

// ---- Channel names ------------------------------------------------------------------------

TEST(FifDataSourceNames, DataTypeCodeFromTheName) {
    const struct {
        const char* name;
        std::optional<int> code;
    } cases[] = {
        {"VT0001-BZ_CL", 50},
        {"VT0001-BZ_OL", 28},
        {"BZ_CL-BZ_OL", 50},  // closed loop is tested first
        {"Input1", 0},
        {"Input 7-3", 0},
        {"EEG-42", 42},
        {"A-B-42", 42},
        {"X-42abc", 42},
        {"X-abc", 0},
        {"X-", 0},
        {"X-2147483647", 2147483647},
        {"X-2147483648", std::nullopt},  // does not fit 32 bits
        {"X-99999999999999999999", std::nullopt},
        {"MEG0111", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FifDataSource::DataTypeCode(c.name), c.code);
    }
}

// ---- Playback of recordings written by MNE-Python -----------------------------------------

class FifDataSourceMneTest : public testing::TestWithParam<std::string> {};

// After one full loop and a little more, every played channel's ring holds MNE's values in
// order, then the recording again from its first sample: no gap and no duplicate at the loop.
TEST_P(FifDataSourceMneTest, OneLoopGivesTheRecordingThenItsStartAgain) {
    mne_fixture::MneFixture fixture;
    ASSERT_EQ(mne_fixture::load(QString::fromStdString(GetParam()), fixture), QString());
    Eigen::MatrixXd expectedAll;
    ASSERT_EQ(mne_fixture::loadData(fixture, expectedAll), QString());

    // The picks whose names give a data type are played, in pick order.
    std::vector<Eigen::Index> playedRows;
    QStringList playedNames;
    for (int i = 0; i < fixture.picks.size(); ++i) {
        if (FifDataSource::DataTypeCode(fixture.picks[i].toStdString())) {
            playedRows.push_back(i);
            playedNames << fixture.picks[i];
        }
    }
    const auto samples = static_cast<Eigen::Index>(fixture.lastSamp - fixture.firstSamp + 1);

    FifDataSource source(30000, 10000, fixture.fifPath.toStdString());
    bool loaded = false;
    const Captured log = capture([&] { loaded = source.LoadFile(); });
    ASSERT_TRUE(loaded) << log.err;
    EXPECT_EQ(source.GetLoadError(), "");
    EXPECT_EQ(source.GetLoadProgress(), 1.0);
    EXPECT_EQ(source.GetSampleRate(), fixture.sfreq);
    EXPECT_NE(log.out.find("Loading file\nCurrent sample: " + std::to_string(fixture.firstSamp) +
                           "\nNumber of picks " + std::to_string(fixture.picks.size()) + "\n"),
              std::string::npos)
        << log.out;
    EXPECT_NE(log.out.find("Rows: " + std::to_string(playedRows.size()) + "\n"), std::string::npos);
    ASSERT_EQ(source.GetNumChannels(), static_cast<int>(playedRows.size()));
    for (int i = 0; i < source.GetNumChannels(); ++i) {
        const std::string name = playedNames[i].toStdString();
        EXPECT_EQ(source.GetChannelName(i), name);
        EXPECT_EQ(source.GetChannelDataType(i), *FifDataSource::DataTypeCode(name));
        EXPECT_NE(log.out.find("Channel: " + name + " ChannelType: " +
                               std::to_string(source.GetChannelDataType(i)) + "\n"),
                  std::string::npos);
    }
    for (const QString& pick : fixture.picks) {
        if (!playedNames.contains(pick)) {
            EXPECT_NE(log.err.find("Error parsing channel " + pick.toStdString() + "\n"),
                      std::string::npos);
        }
    }

    auto records = recordsFor(source);
    const Eigen::Index extra = 37;
    playAtLeast(source, records, static_cast<std::size_t>(samples + extra));
    const Eigen::Index held = static_cast<Eigen::Index>(records[0].samples.size());
    ASSERT_GE(held, samples + extra);
    const Eigen::MatrixXd rings = ringsAsMatrix(records, held);

    Eigen::MatrixXd expected(static_cast<Eigen::Index>(playedRows.size()), samples);
    for (std::size_t r = 0; r < playedRows.size(); ++r) {
        expected.row(static_cast<Eigen::Index>(r)) = expectedAll.row(playedRows[r]);
    }
    EXPECT_EQ(
        mne_fixture::compareRows(rings.leftCols(samples), expected, playedNames, fixture.firstSamp),
        "");
    EXPECT_TRUE(rings.middleCols(samples, held - samples) == rings.leftCols(held - samples))
        << "the second loop starts with the first sample";
}

INSTANTIATE_TEST_SUITE_P(Recordings, FifDataSourceMneTest, testing::ValuesIn(mne_fixture::names()),
                         [](const auto& info) { return info.param; });

// ---- Pace ---------------------------------------------------------------------------------

// Steps of irregular length over a minute of a fake clock: the samples played always equal the
// rate times the time since playback began, to within one sample (the fraction carries over).
TEST(FifDataSourcePace, PlaysTheRecordingsOwnRateWhateverTheSteps) {
    mne_fixture::MneFixture fixture;
    ASSERT_EQ(mne_fixture::load("rate250", fixture), QString());
    for (const bool irregular : {false, true}) {
        SCOPED_TRACE(irregular ? "irregular steps" : "10 ms steps");
        FifDataSource source(30000, 10000, fixture.fifPath.toStdString());
        capture([&] { ASSERT_TRUE(source.LoadFile()); });
        ASSERT_EQ(source.GetSampleRate(), 250.0);
        auto records = recordsFor(source);

        std::mt19937 random(7);
        std::uniform_int_distribution<int> stepMs(1, 37);
        long now = T0;
        std::int64_t played = 0;
        const long begin = T0 - 10;  // the first step counts from 10 ms before it
        while (now - begin <= 60'000) {
            source.Generate(now);
            played += source.GetData(records);
            const double due = 250.0 * static_cast<double>(now - begin) / 1000.0;
            ASSERT_LE(std::abs(static_cast<double>(played) - due), 1.0) << "at " << now - begin;
            if (!irregular) {
                // Two or three samples per 10 ms step, never fewer (the Part's 2.5 -> 2).
                now += 10;
            } else {
                now += stepMs(random);
            }
        }
    }
}

// A clock that goes back plays nothing and loses no time; a very long stall plays at most one
// ring's worth.
TEST(FifDataSourcePace, ClockJumpsAreBounded) {
    mne_fixture::MneFixture fixture;
    ASSERT_EQ(mne_fixture::load("short", fixture), QString());
    FifDataSource source(30000, 10000, fixture.fifPath.toStdString());
    capture([&] { ASSERT_TRUE(source.LoadFile()); });
    auto records = recordsFor(source);
    source.Generate(T0);
    EXPECT_EQ(source.GetData(records), 10);
    source.Generate(T0 - 5000);
    EXPECT_EQ(source.GetData(records), 0);
    source.Generate(T0 - 4990);
    EXPECT_EQ(source.GetData(records), 10);
    source.Generate(T0 + 3'600'000);
    EXPECT_EQ(source.GetData(records), 30000);
}

// A recording of three samples wraps several times within one step, starting with its first
// column (first sample number 1000).
TEST(FifDataSourcePace, RecordingShorterThanAStepWrapsAsOftenAsNeeded) {
    using namespace fifftest;
    RawRecording rec;
    rec.channels = {makeChannel("VT0001-BZ_CL", FIFFLIB::FIFF::FIFFV_MEG_CH)};
    rec.firstSample = 1000;
    rec.items.push_back(RawItem::buffer(FIFFLIB::FIFFT_FLOAT, rampValues(1, 3)));
    QTemporaryDir dir;
    const QString path = dir.filePath("three.fif");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(buildRawRecording(rec).bytes);
    file.close();

    FifDataSource source(30000, 10000, path.toStdString());
    capture([&] { ASSERT_TRUE(source.LoadFile()); });
    auto records = recordsFor(source);
    source.Generate(T0);
    ASSERT_EQ(source.GetData(records), 10);
    const auto& ring = records[0].samples;
    const Eigen::MatrixXd values = rampValues(1, 3);
    for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(ring[k], values(0, static_cast<Eigen::Index>(k % 3))) << k;
    }
}

// ---- Files that cannot be played ----------------------------------------------------------

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
    return path;
}

QByteArray recordingWithRate(float sfreq) {
    using namespace fifftest;
    RawRecording rec;
    rec.channels = {makeChannel("VT0001-BZ_CL", FIFFLIB::FIFF::FIFFV_MEG_CH)};
    rec.sfreq = sfreq;
    rec.items.push_back(RawItem::buffer(FIFFLIB::FIFFT_FLOAT, rampValues(1, 20)));
    return buildRawRecording(rec).bytes;
}

// Each gives one line naming the file and the reason, no channels, nothing played, and
// sigDataReady all the same.
TEST(FifDataSourceErrors, UnreadableFilesGiveOneLineAndAnEmptySource) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray unknownBuffers = recordingWithRate(1000.0f);
    {
        // A data buffer whose type no reader takes (strings).
        using namespace fifftest;
        RawRecording rec;
        rec.channels = {makeChannel("VT0001-BZ_CL", FIFFLIB::FIFF::FIFFV_MEG_CH)};
        rec.items.push_back(RawItem::buffer(FIFFLIB::FIFFT_STRING, rampValues(1, 20)));
        unknownBuffers = buildRawRecording(rec).bytes;
    }
    const struct {
        const char* name;
        QString path;
        const char* reason;  // a part of the reason given
    } cases[] = {
        {"missing", dir.filePath("missing.fif"), "No such file"},
        {"not FIFF", writeFile(dir, "text.fif", "just some text, long enough to be read\n"),
         "file id"},
        {"unknown buffer type", writeFile(dir, "strings.fif", unknownBuffers),
         "Cannot handle data buffers"},
        {"rate 0", writeFile(dir, "rate0.fif", recordingWithRate(0.0f)), "Sampling frequency"},
        {"rate NaN",
         writeFile(dir, "nan.fif", recordingWithRate(std::numeric_limits<float>::quiet_NaN())),
         "ampling frequency"},
        {"rate 200 kHz", writeFile(dir, "fast.fif", recordingWithRate(200000.0f)),
         "sampling frequency 200000 Hz"},
        {"a directory", dir.path(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_unique<FifDataSource>(30000, 10000, c.path.toStdString());
        std::atomic<int> ready{0};
        QObject::connect(
            source.get(), &DataSource::sigDataReady, source.get(), [&] { ++ready; },
            Qt::DirectConnection);
        const Captured log = capture([&] {
            source->Start();
            for (int i = 0; i < 500 && ready.load() == 0; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            std::this_thread::sleep_for(30ms);  // a few steps that must play nothing
            source->Stop();
        });
        EXPECT_EQ(ready.load(), 1);
        const std::string head = "FifDataSource: cannot read " + c.path.toStdString() + ": ";
        const std::size_t at = log.err.find(head);
        ASSERT_NE(at, std::string::npos) << log.err;
        const std::string line = log.err.substr(at, log.err.find('\n', at) - at);
        EXPECT_NE(line.find(c.reason, head.size()), std::string::npos) << line;
        EXPECT_GT(line.size(), head.size()) << "a reason is given";
        EXPECT_EQ(log.err.find(head, at + 1), std::string::npos) << "one line only";
        EXPECT_EQ(source->GetLoadError(), line.substr(head.size()));
        EXPECT_EQ(source->GetNumChannels(), 0);
        std::vector<GraphData> none;
        EXPECT_EQ(source->GetData(none), 0);
        capture([&] { source.reset(); });
    }
}

// ---- The generator thread -----------------------------------------------------------------

TEST(FifDataSourceThread, StartTwiceStopTwiceAndDestroyStopped) {
    mne_fixture::MneFixture fixture;
    ASSERT_EQ(mne_fixture::load("single", fixture), QString());
    auto source = std::make_unique<FifDataSource>(30000, 10000, fixture.fifPath.toStdString());
    std::atomic<int> ready{0};
    QObject::connect(
        source.get(), &DataSource::sigDataReady, source.get(), [&] { ++ready; },
        Qt::DirectConnection);
    Captured log = capture([&] {
        source->Start();
        source->Start();
        for (int i = 0; i < 500 && ready.load() == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(50ms);
        source->Stop();
        source->Stop();
    });
    EXPECT_EQ(ready.load(), 1);
    EXPECT_NE(log.out.find("Starting data generation\nLoading file\n"), std::string::npos);
    EXPECT_NE(log.err.find("FifDataSource generator already running\n"), std::string::npos);
    EXPECT_NE(log.err.find("FifDataSource generator is not running\n"), std::string::npos);
    auto records = recordsFor(*source);
    EXPECT_GT(source->GetData(records), 0) << "it played while it ran";

    // Started again: the same channels, from the first sample.
    log = capture([&] {
        source->Start();
        for (int i = 0; i < 500 && ready.load() < 2; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        source->Stop();
    });
    EXPECT_EQ(ready.load(), 2);
    EXPECT_EQ(source->GetNumChannels(), 4);
    EXPECT_EQ(log.out.find("Loading file"), std::string::npos) << "loaded once";

    log = capture([&] { source.reset(); });
    EXPECT_EQ(log.err, "FifDataSource generator is not running\n");
}

// A recording large enough to take a while: Stop abandons the load (no channels, the reason
// given, sigDataReady still sent), and destroying a source that is loading neither hangs nor
// leaks. Progress only grows and ends at 1 when a load completes.
TEST(FifDataSourceThread, LoadCanBeAbandonedAndReportsProgress) {
    using namespace fifftest;
    RawRecording rec;
    for (int c = 0; c < 64; ++c) {
        rec.channels.push_back(
            makeChannel(QStringLiteral("VT%1-BZ_OL").arg(c + 1, 4, 10, QChar('0')),
                        FIFFLIB::FIFF::FIFFV_MEG_CH));
    }
    for (int b = 0; b < 30; ++b) {
        rec.items.push_back(RawItem::buffer(FIFFLIB::FIFFT_FLOAT, rampValues(64, 5000, b * 5000)));
    }
    QTemporaryDir dir;
    const QString path = writeFile(dir, "large.fif", buildRawRecording(rec).bytes);

    {
        FifDataSource source(30000, 10000, path.toStdString());
        std::vector<double> progress;
        std::atomic<int> ready{0};
        QObject::connect(
            &source, &FifDataSource::sigLoadProgress, &source,
            [&](double f) { progress.push_back(f); }, Qt::DirectConnection);
        QObject::connect(
            &source, &DataSource::sigDataReady, &source, [&] { ++ready; }, Qt::DirectConnection);
        capture([&] {
            source.Start();
            for (int i = 0; i < 1000 && ready.load() == 0; ++i) {
                std::this_thread::sleep_for(5ms);
            }
            source.Stop();
        });
        EXPECT_EQ(ready.load(), 1);
        EXPECT_EQ(source.GetLoadProgress(), 1.0);
        EXPECT_EQ(source.GetNumChannels(), 64);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0);
    }
    {
        FifDataSource source(30000, 10000, path.toStdString());
        std::atomic<int> ready{0};
        QObject::connect(
            &source, &DataSource::sigDataReady, &source, [&] { ++ready; }, Qt::DirectConnection);
        const Captured log = capture([&] {
            source.Start();
            for (int i = 0; i < 1000 && source.GetLoadProgress() == 0.0; ++i) {
                std::this_thread::sleep_for(1ms);
            }
            source.Stop();
        });
        EXPECT_EQ(ready.load(), 1);
        if (source.GetLoadProgress() < 1.0) {
            EXPECT_EQ(source.GetNumChannels(), 0);
            EXPECT_EQ(source.GetLoadError(), "loading abandoned");
            EXPECT_NE(log.err.find("FifDataSource: cannot read " + path.toStdString() +
                                   ": loading abandoned\n"),
                      std::string::npos);
        }
    }
    capture([&] {
        auto source = std::make_unique<FifDataSource>(30000, 10000, path.toStdString());
        source->Start();
        std::this_thread::sleep_for(2ms);
        source.reset();
    });
}

}  // namespace
