// Recording what the live source receives: the recorder on hand-made blocks (sample numbers,
// skips, the ways a recording stops early), and the live source on simulated chassis in
// deterministic mode, read back by MNE-Python and by our reader, with a link dropped midway.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "chassis_simulator.h"
#include "device_mgr.h"
#include "fiff_raw_data.h"
#include "fiff_test_util.h"
#include "link_test_support.h"
#include "live_data_source.h"
#include "live_recorder.h"
#include "mne_reader.h"
#include "network_connection.h"

using namespace std::chrono_literals;
using FIFFLIB::FiffRawData;
using FIFFLIB::FiffWriterChannel;

namespace {

// Two magnetometers and a miscellaneous channel, as the live source describes them.
QList<FiffWriterChannel> recorderChannels() {
    return {{QStringLiteral("VT0001-BZ_OL"), 28, 1e-15f, 1.0f},
            {QStringLiteral("VT0001-BZ_CL"), 50, 1e-4f, 1.0f},
            {QStringLiteral("VT0001-14"), 14, 1e-13f, 1.0f}};
}
constexpr int kNchan = 3;

// The calibrated value of channel c at chassis timestamp t (exact in float32 before the
// calibration: at most 2^24).
float valueAt(int c, std::uint64_t t) {
    const float cal = recorderChannels()[c].cal;
    return static_cast<float>(static_cast<double>(cal) *
                              static_cast<double>((c + 1) * 100000 + static_cast<int>(t % 10000)));
}

// Columns of one block: `missing` instants before the first of `columns` time points.
struct Run {
    std::int64_t missing;
    int columns;
};

// Hands a block made of runs to the recorder; `next` is the timestamp of the next time point.
void submitBlock(LiveRecorder& recorder, std::uint64_t& next, const std::vector<Run>& runs) {
    auto block = recorder.takeBlock();
    ASSERT_NE(block, nullptr);
    bool first = true;
    for (const Run& run : runs) {
        next = static_cast<std::uint64_t>(static_cast<std::int64_t>(next) + run.missing);
        const std::size_t column = block->values.size() / kNchan;
        if (first) {
            block->firstTimestamp = static_cast<std::uint32_t>(next);
            first = false;
        }
        if (run.missing != 0) {
            block->gaps.push_back({column, run.missing});
        }
        for (int k = 0; k < run.columns; ++k, ++next) {
            for (int c = 0; c < kNchan; ++c) {
                block->values.push_back(valueAt(c, next));
            }
        }
    }
    recorder.submit(std::move(block));
}

// What a reader must find: sample numbers from `first` to `last`, the skips (first sample,
// count) and at every other sample number s the values of timestamp s + offset.
struct Expected {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> skips;
    std::uint64_t offset = 0;
};

bool inSkip(const Expected& e, std::int64_t s) {
    for (const auto& [first, count] : e.skips) {
        if (s >= first && s < first + count) {
            return true;
        }
    }
    return false;
}

void expectOurReaderReads(const QString& path, const Expected& e) {
    fifftest::MessageLog log;  // keeps the reader's progress lines out of the output
    QFile file(path);
    testing::internal::CaptureStdout();
    const FiffRawData raw(file);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_EQ(raw.first_samp, e.first);
    EXPECT_EQ(raw.last_samp, e.last);
    std::vector<std::pair<std::int64_t, std::int64_t>> skips;
    for (const auto& entry : raw.rawdir) {
        if (!entry.ent) {
            skips.emplace_back(entry.first, entry.nsamp);
        }
    }
    EXPECT_EQ(skips, e.skips);
    Eigen::MatrixXd data;
    Eigen::MatrixXd times;
    ASSERT_TRUE(raw.read_raw_segment(data, times));
    ASSERT_EQ(data.cols(), e.last - e.first + 1);
    for (std::int64_t s = e.first; s <= e.last; ++s) {
        for (int c = 0; c < kNchan; ++c) {
            const double want = inSkip(e, s) ? 0.0 : static_cast<double>(valueAt(c, s + e.offset));
            ASSERT_NEAR(data(c, s - e.first), want, std::abs(want) * 1e-6)
                << "channel " << c << ", sample " << s;
        }
    }
}

struct Recording {
    const char* name;
    std::uint32_t firstTimestamp;
    std::vector<std::vector<Run>> blocks;
    Expected expected;
    const char* descriptionHas;
};

TEST(LiveRecorder, TimestampsBecomeSampleNumbersAndGapsSkips) {
    const std::vector<Recording> cases = {
        {"continuous over blocks", 5000, {{{0, 700}}, {{0, 700}}}, {5000, 6399, {}, 0}, "chassis"},
        // A gap before the very first column lies before the recording; one between blocks
        // and one inside a block are skips of their length. 1000 is a buffer's length.
        {"gaps inside and between blocks",
         100,
         {{{7, 300}, {40, 250}}, {{1000, 120}}},
         {107, 1816, {{407, 40}, {697, 1000}}, 0},
         "chassis"},
        // Beyond FIFF's signed 32-bit sample numbers: counted from 0, the timestamp kept.
        {"timestamp beyond 2^31",
         3000000000u,
         {{{0, 500}}},
         {0, 499, {}, 3000000000u},
         "first sample at chassis timestamp 3000000000"},
    };
    for (const Recording& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rec.fif"));
        LiveRecorder recorder(recorderChannels(), 1000.0, 50.0, QStringLiteral("Live chassis"));
        QString error;
        ASSERT_TRUE(recorder.start(path, error)) << error.toStdString();
        std::uint64_t next = c.firstTimestamp;
        for (const auto& block : c.blocks) {
            submitBlock(recorder, next, block);
        }
        recorder.stop();
        const LiveRecorder::Status status = recorder.status();
        EXPECT_EQ(status.state, LiveRecorder::State::Finished) << status.message.toStdString();
        EXPECT_EQ(status.bytes, QFile(path).size());
        expectOurReaderReads(path, c.expected);
        fifftest::MessageLog log;
        QFile file(path);
        testing::internal::CaptureStdout();
        const FiffRawData raw(file);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(raw.info.description.contains(QString::fromLatin1(c.descriptionHas)))
            << raw.info.description.toStdString();
        EXPECT_FLOAT_EQ(raw.info.sfreq, 1000.0f);
    }
}

// Reasons to stop early. Each leaves the message, a file that keeps what was written before,
// and takes no more data.
TEST(LiveRecorder, StopsWithAMessageAndKeepsWhatWasWritten) {
    QTemporaryDir dir;
    const auto waitWritten = [](LiveRecorder& recorder, qint64 samples) {
        return link_test::waitUntil([&] { return recorder.status().samples >= samples; });
    };
    {
        SCOPED_TRACE("the time line goes back");
        const QString path = dir.filePath(QStringLiteral("back.fif"));
        LiveRecorder recorder(recorderChannels(), 1000.0, 50.0, {});
        QString error;
        ASSERT_TRUE(recorder.start(path, error));
        std::uint64_t next = 2000;
        submitBlock(recorder, next, {{0, 300}});
        submitBlock(recorder, next, {{0, 100}, {-5, 100}});
        ASSERT_TRUE(link_test::waitUntil(
            [&] { return recorder.status().state == LiveRecorder::State::Failed; }));
        EXPECT_EQ(recorder.takeBlock(), nullptr);
        recorder.stop();
        EXPECT_EQ(recorder.status().message.toStdString(),
                  "Recording stopped: the chassis time line went back by 5 samples");
        expectOurReaderReads(path, {2000, 2399, {}, 0});
    }
    {
        SCOPED_TRACE("the disk does not keep up");
        const QString path = dir.filePath(QStringLiteral("slow.fif"));
        // Room for half a second of data waiting for the disk.
        LiveRecorder recorder(recorderChannels(), 1000.0, 50.0, {}, 0.5);
        QString error;
        ASSERT_TRUE(recorder.start(path, error));
        std::uint64_t next = 0;
        submitBlock(recorder, next, {{0, 400}});
        ASSERT_TRUE(waitWritten(recorder, 400));
        submitBlock(recorder, next, {{0, 600}});  // more than may wait
        EXPECT_EQ(recorder.takeBlock(), nullptr);
        recorder.stop();
        const auto status = recorder.status();
        EXPECT_EQ(status.state, LiveRecorder::State::Failed);
        EXPECT_EQ(status.message,
                  "Recording stopped: the disk does not keep up with the data (" + path + ")");
        expectOurReaderReads(path, {0, 399, {}, 0});
    }
    {
        SCOPED_TRACE("the disk is full");
        const QString path = dir.filePath(QStringLiteral("full.fif"));
        LiveRecorder recorder(recorderChannels(), 1000.0, 50.0, {});
        QString error;
        ASSERT_TRUE(recorder.start(path, error));
        std::uint64_t next = 0;
        submitBlock(recorder, next, {{0, 1000}});  // one whole buffer
        ASSERT_TRUE(waitWritten(recorder, 1000));
        // The file may grow by half a buffer more; the writer gets an error, not a signal.
        rlimit previous{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous;
        limited.rlim_cur = static_cast<rlim_t>(QFile(path).size() + 6000);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        submitBlock(recorder, next, {{0, 2500}});
        const bool failed = link_test::waitUntil(
            [&] { return recorder.status().state == LiveRecorder::State::Failed; });
        recorder.stop();
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_TRUE(failed);
        const QString message = recorder.status().message;
        EXPECT_TRUE(message.startsWith("Recording stopped: Cannot write " + path))
            << message.toStdString();
        expectOurReaderReads(path, {0, 999, {}, 0});
    }
}

TEST(LiveRecorder, RefusesAPathItCannotCreateAndASecondStart) {
    QTemporaryDir dir;
    LiveRecorder recorder(recorderChannels(), 1000.0, 50.0, {});
    QString error;
    const QString missing = dir.filePath(QStringLiteral("no/such/dir/rec.fif"));
    EXPECT_FALSE(recorder.start(missing, error));
    EXPECT_TRUE(error.startsWith("Cannot record to " + missing + ": ")) << error.toStdString();
    EXPECT_EQ(recorder.takeBlock(), nullptr);

    LiveRecorder started(recorderChannels(), 1000.0, 50.0, {});
    ASSERT_TRUE(started.start(dir.filePath(QStringLiteral("a.fif")), error));
    EXPECT_FALSE(started.start(dir.filePath(QStringLiteral("b.fif")), error));
    started.stop();
    // Stopped without any data: a valid recording with no samples.
    EXPECT_EQ(started.status().state, LiveRecorder::State::Finished);
    EXPECT_GT(QFile(dir.filePath(QStringLiteral("a.fif"))).size(), 0);
}

class LiveRecordingTest : public testing::Test {
protected:
    void SetUp() override { NetworkConnection::setDefaultTiming(link_test::fastRetries()); }
    void TearDown() override {
        testing::internal::CaptureStdout();
        DeviceMgr::GetInstance()->disconnect();
        testing::internal::GetCapturedStdout();
    }
};

// Chassis, sensor and data type of a live channel, from its name ("VT0102-BZ_CL").
struct ChannelOrigin {
    std::uint32_t chassis;
    std::uint32_t sensor;
    std::uint32_t type;
};
ChannelOrigin originOf(const std::string& name, int type) {
    return {static_cast<std::uint32_t>(std::stoi(name.substr(2, 2))),
            static_cast<std::uint32_t>(std::stoi(name.substr(4, 2))),
            static_cast<std::uint32_t>(type)};
}

// A few seconds of two simulated chassis, one of whose links drops midway. Read back, the file
// has the channels' names, kinds and calibrations, the sampling and line frequency, and at
// every sample number the value the simulator sent for that timestamp times the calibration;
// the time the link was down is one skip of the length the source measured. Our reader and
// MNE-Python (when it imports) read the same.
TEST_F(LiveRecordingTest, TheFileHoldsWhatTheSimulatorSentWithTheDropAsASkip) {
    chassis_sim::SimConfig config;
    config.addresses = {"127.0.63.7", "127.0.63.8"};
    config.sensors = 2;
    config.dataTypes = {28, 50, 14};
    config.mode = chassis_sim::SignalMode::Deterministic;
    config.log = false;
    chassis_sim::ChassisSimulator sim(config);
    ASSERT_TRUE(sim.start());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("live.fif"));
    std::vector<std::string> names;
    std::vector<int> types;
    std::vector<float> calibrations;
    LiveRecorder::Status status;
    std::vector<LiveDataSource::TimeGap> gaps;
    testing::internal::CaptureStdout();
    {
        LiveDataSource source(30000, 10000, config.addresses);
        ASSERT_TRUE(source.GetUnreachable().empty());
        source.SetLineFreq(50);
        for (int c = 0; c < source.GetNumChannels(); ++c) {
            names.push_back(source.GetChannelName(c));
            types.push_back(source.GetChannelDataType(c));
            calibrations.push_back(source.GetChannelCalibration(c));
        }
        source.Start();
        std::this_thread::sleep_for(300ms);
        std::string error;
        ASSERT_TRUE(source.StartRecording(path.toStdString(), error)) << error;
        const auto written = [&] { return source.GetRecordingStatus().samples; };
        ASSERT_TRUE(link_test::waitUntil([&] { return written() >= 1500; }));
        source.TakeGaps();
        sim.closeConnections("127.0.63.8");
        ASSERT_TRUE(link_test::waitUntil([&] { return source.GetGapCount() >= 1; }));
        const qint64 atGap = written();
        ASSERT_TRUE(link_test::waitUntil([&] { return written() >= atGap + 1500; }));
        source.StopRecording();
        source.Stop();
        status = source.GetRecordingStatus();
        gaps = source.TakeGaps();
    }
    // Every thread of the viewer is gone before MNE runs: a child process started while they
    // run confuses ThreadSanitizer's view of this thread.
    DeviceMgr::GetInstance()->disconnect();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status.state, LiveRecorder::State::Finished) << status.message.toStdString();
    ASSERT_EQ(gaps.size(), 1u);
    ASSERT_GT(gaps[0].missing, 0);
    const auto nchan = static_cast<int>(names.size());
    ASSERT_EQ(nchan, 12);
    const qint64 skipCount = gaps[0].missing;
    const qint64 skipFirst = static_cast<qint64>(gaps[0].timestamp) - skipCount;

    fifftest::MessageLog log;
    QFile file(path);
    testing::internal::CaptureStdout();
    const FiffRawData raw(file);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_EQ(raw.info.sfreq, 1000.0f);
    EXPECT_EQ(raw.info.linefreq, 50.0f);
    ASSERT_EQ(raw.info.chs.size(), nchan);
    for (int c = 0; c < nchan; ++c) {
        const auto& ch = raw.info.chs[c];
        SCOPED_TRACE(names[static_cast<std::size_t>(c)]);
        EXPECT_EQ(ch.ch_name.toStdString(), names[static_cast<std::size_t>(c)]);
        const bool magnetometer = types[static_cast<std::size_t>(c)] != 14;
        EXPECT_EQ(ch.kind, magnetometer ? 1 : 502);   // magnetometer or miscellaneous
        EXPECT_EQ(ch.unit, magnetometer ? 112 : -1);  // tesla or none
        EXPECT_EQ(ch.cal, calibrations[static_cast<std::size_t>(c)]);
        EXPECT_EQ(ch.chpos.coil_type, magnetometer ? 2 : 0);  // point magnetometer or none
    }
    std::vector<std::pair<qint64, qint64>> skips;
    for (const auto& entry : raw.rawdir) {
        if (!entry.ent) {
            skips.emplace_back(entry.first, entry.nsamp);
        }
    }
    EXPECT_EQ(skips, (std::vector<std::pair<qint64, qint64>>{{skipFirst, skipCount}}));
    const qint64 first = raw.first_samp;
    const qint64 nsamp = raw.last_samp - first + 1;
    EXPECT_EQ(nsamp - skipCount, status.samples);
    Eigen::MatrixXd ours;
    Eigen::MatrixXd times;
    ASSERT_TRUE(raw.read_raw_segment(ours, times));
    ASSERT_EQ(ours.cols(), nsamp);
    for (int c = 0; c < nchan; ++c) {
        const std::string& name = names[static_cast<std::size_t>(c)];
        const ChannelOrigin o = originOf(name, types[static_cast<std::size_t>(c)]);
        const double cal = static_cast<double>(calibrations[static_cast<std::size_t>(c)]);
        for (qint64 k = 0; k < nsamp; ++k) {
            const qint64 s = first + k;
            const double got = ours(c, k);
            if (s >= skipFirst && s < skipFirst + skipCount) {
                ASSERT_EQ(got, 0.0) << name << " at " << s;
                continue;
            }
            const std::int32_t sent = chassis_sim::deterministicValue(
                o.chassis, o.sensor, o.type, static_cast<std::uint32_t>(s));
            if (o.chassis == 0) {
                // Below 2^24: float32 keeps the integer, timestamp digits included.
                ASSERT_EQ(std::llround(got / cal), sent) << name << " at " << s;
            } else {
                ASSERT_NEAR(got, cal * sent, std::abs(got) * 1e-6) << name << " at " << s;
            }
        }
    }

    if (!mnereader::available()) {
        GTEST_SKIP() << "MNE-Python does not import under " << mnereader::PYTHON.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(mnereader::run({path}));
    const QJsonObject report = mnereader::report(path);
    ASSERT_FALSE(report.isEmpty());
    EXPECT_EQ(report["sfreq"].toDouble(), 1000.0);
    EXPECT_EQ(report["line_freq"].toDouble(), 50.0);
    EXPECT_EQ(report["first_samp"].toInteger(), first);
    EXPECT_EQ(report["last_samp"].toInteger(), raw.last_samp);
    const QJsonArray chs = report["channels"].toArray();
    ASSERT_EQ(chs.size(), nchan);
    for (int c = 0; c < nchan; ++c) {
        const QJsonObject ch = chs[c].toObject();
        EXPECT_EQ(ch["name"].toString().toStdString(), names[static_cast<std::size_t>(c)]);
        EXPECT_EQ(ch["kind"].toInt(), raw.info.chs[c].kind);
        EXPECT_EQ(ch["unit"].toInt(), raw.info.chs[c].unit);
        EXPECT_EQ(ch["coil_type"].toInt(), raw.info.chs[c].chpos.coil_type);
        EXPECT_EQ(ch["cal"].toDouble(),
                  static_cast<double>(calibrations[static_cast<std::size_t>(c)]));
    }
    const QJsonArray annotations = report["annotations"].toArray();
    ASSERT_EQ(annotations.size(), 1);
    const QJsonObject skip = annotations[0].toObject();
    EXPECT_EQ(skip["description"].toString(), QStringLiteral("BAD_ACQ_SKIP"));
    EXPECT_EQ(std::llround(skip["onset"].toDouble() * 1000.0), skipFirst);
    EXPECT_EQ(std::llround(skip["duration"].toDouble() * 1000.0), skipCount);
    const std::vector<double> mne = mnereader::data(path, nchan, nsamp);
    ASSERT_EQ(mne.size(), static_cast<std::size_t>(nchan * nsamp));
    for (int c = 0; c < nchan; ++c) {
        for (qint64 k = 0; k < nsamp; ++k) {
            const double got = mne[static_cast<std::size_t>(c * nsamp + k)];
            ASSERT_NEAR(got, ours(c, k), std::abs(got) * 1e-6)
                << names[static_cast<std::size_t>(c)] << " at " << first + k;
        }
    }
}

}  // namespace
