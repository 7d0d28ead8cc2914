// The raw-recording writer: recordings with partial buffers and gaps read back by our reader
// and by MNE-Python (an independent reader: names, kinds, units, calibration, sample numbers,
// values, skips); recordings cut short as by a crash or a full disk; refused paths and input.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "fiff_raw_data.h"
#include "fiff_raw_writer.h"
#include "fiff_test_util.h"
#include "mne_reader.h"

using namespace FIFFLIB;

namespace {

// Two magnetometers (data types 28 and 50) and a miscellaneous channel; range x cal differs
// from 1 on each, so a reader that ignored either would be caught.
QList<FiffWriterChannel> channels() {
    return {{QStringLiteral("VT0001-BZ_OL"), 28, 2.5e-15f, 1.0f},
            {QStringLiteral("VT0001-BZ_CL"), 50, 1e-15f, 4.0f},
            {QStringLiteral("VT0001-7"), 7, 0.5f, 2.0f}};
}
constexpr int kNchan = 3;

// The value of channel c at sample number s: distinct, never zero, about 1 pT on the
// magnetometers.
double valueAt(int c, qint64 s) {
    const double scale = c < 2 ? 1e-15 : 1e-3;
    return scale * ((c + 1) * 1000.0 + double(s % 1000) + 0.125) * (c == 1 ? -1.0 : 1.0);
}

struct Op {
    enum Kind { Append, Gap, Flush } kind;
    qint64 n = 0;
};
Op append(qint64 n) {
    return {Op::Append, n};
}
Op gap(qint64 n) {
    return {Op::Gap, n};
}
Op flush() {
    return {Op::Flush, 0};
}

struct Case {
    const char* name;
    int bufferSamples;  // 0: one second
    double sfreq;
    qint32 firstSample;
    std::vector<Op> ops;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Buffers of 100 samples unless said otherwise.
const std::vector<Case> kCases = {
    {"whole_buffers", 100, 1000.0, 0, {append(300)}},
    {"partial_buffers_and_flush",
     100,
     1000.0,
     1000,
     {append(50), append(120), flush(), append(77)}},
    {"gap_shorter_than_a_buffer", 100, 1000.0, 10, {append(150), gap(37), append(130)}},
    {"gap_longer_than_a_buffer", 100, 1000.0, 0, {append(100), gap(250), append(210)}},
    // No divisor of a prime gap fits a buffer but 1: a buffer of one sample carries the skip.
    {"prime_gap", 100, 1000.0, 0, {append(60), gap(1009), append(150)}},
    {"gap_then_early_flush",
     100,
     1000.0,
     0,
     {append(100), gap(60), append(7), flush(), append(100)}},
    {"gaps_in_a_row", 100, 1000.0, 0, {append(100), gap(30), gap(20), append(100)}},
    {"gap_after_few_samples",
     100,
     1000.0,
     0,
     {append(100), gap(13), append(5), gap(9), append(50)}},
    {"leading_gap", 100, 1000.0, 5, {gap(40), append(150)}},
    {"trailing_gap", 100, 1000.0, 0, {append(120), gap(50)}},
    {"one_second_buffers", 0, 250.0, 2500, {append(600), gap(1000), append(300)}},
};

// What a case should read back as.
struct Expected {
    qint64 first = 0;
    qint64 last = -1;
    std::vector<bool> present;                     // per sample from first to last
    std::vector<std::pair<qint64, qint64>> skips;  // first sample, count; between data only
};

Expected expectedOf(const Case& c) {
    Expected e;
    e.first = c.firstSample;
    qint64 next = c.firstSample;
    bool started = false;
    qint64 pendingGap = 0;
    for (const Op& op : c.ops) {
        if (op.kind == Op::Gap) {
            if (started) {
                pendingGap += op.n;
            } else {
                e.first += op.n;
            }
            next += op.n;
        } else if (op.kind == Op::Append && op.n > 0) {
            if (pendingGap > 0) {
                e.skips.emplace_back(next - pendingGap, pendingGap);
                e.present.resize(static_cast<std::size_t>(next - e.first), false);
                pendingGap = 0;
            }
            e.present.resize(static_cast<std::size_t>(next + op.n - e.first), true);
            next += op.n;
            e.last = next - 1;
            started = true;
        }
    }
    return e;
}

// Runs the case's operations on an open writer; the writer tracks the sample numbers.
void runOps(FiffRawWriter& writer, const Case& c) {
    for (const Op& op : c.ops) {
        if (op.kind == Op::Gap) {
            ASSERT_TRUE(writer.addGap(op.n)) << writer.errorString().toStdString();
        } else if (op.kind == Op::Flush) {
            ASSERT_TRUE(writer.flush()) << writer.errorString().toStdString();
        } else {
            std::vector<float> values;
            const qint64 s0 = writer.nextSample();
            for (qint64 i = 0; i < op.n; ++i) {
                for (int ch = 0; ch < kNchan; ++ch) {
                    values.push_back(static_cast<float>(valueAt(ch, s0 + i)));
                }
            }
            ASSERT_TRUE(writer.appendSamples(values)) << writer.errorString().toStdString();
        }
    }
}

FiffRawWriterSettings settingsOf(const Case& c) {
    FiffRawWriterSettings s;
    s.sfreq = c.sfreq;
    s.lineFreq = 50.0;
    s.measDateSecs = 1733990400;  // 2024-12-12 08:00:00 UTC
    s.measDateUsecs = 250000;
    s.description = QStringLiteral("writer test");
    s.firstSample = c.firstSample;
    s.bufferSamples = c.bufferSamples;
    return s;
}

void writeCase(const QString& path, const Case& c) {
    FiffRawWriter writer;
    ASSERT_TRUE(writer.open(path, settingsOf(c), channels())) << writer.errorString().toStdString();
    runOps(writer, c);
    ASSERT_TRUE(writer.close()) << writer.errorString().toStdString();
}

// data: channels x samples from e.first; present samples to float precision, missing ones 0.
std::string compareData(const Eigen::MatrixXd& data, const Expected& e) {
    const qint64 n = e.last - e.first + 1;
    if (data.rows() != kNchan || data.cols() != n) {
        return "shape " + std::to_string(data.rows()) + " x " + std::to_string(data.cols());
    }
    for (qint64 i = 0; i < n; ++i) {
        for (int ch = 0; ch < kNchan; ++ch) {
            const double want =
                e.present[static_cast<std::size_t>(i)] ? valueAt(ch, e.first + i) : 0.0;
            const double got = data(ch, i);
            if (!(std::abs(got - want) <= 2e-7 * std::abs(want))) {
                return "channel " + std::to_string(ch) + ", sample " + std::to_string(e.first + i) +
                       ": read " + std::to_string(got) + ", expected " + std::to_string(want);
            }
        }
    }
    return {};
}

// Our reader on a file: the layout and values e says.
void expectOurReaderReads(const QString& path, const Expected& e) {
    fifftest::MessageLog log;  // keeps the reader's progress lines out of the output
    QFile file(path);
    testing::internal::CaptureStdout();
    const FiffRawData raw(file);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(raw.isEmpty()) << out << log.all().toStdString();
    EXPECT_EQ(raw.first_samp, e.first);
    EXPECT_EQ(raw.last_samp, e.last);
    std::vector<std::pair<qint64, qint64>> skips;
    for (const FiffRawDir& entry : raw.rawdir) {
        if (!entry.ent) {
            skips.emplace_back(entry.first, entry.nsamp);
        }
    }
    EXPECT_EQ(skips, e.skips);
    Eigen::MatrixXd data;
    Eigen::MatrixXd times;
    ASSERT_TRUE(raw.read_raw_segment(data, times));
    EXPECT_EQ(compareData(data, e), "");
}

bool mneAvailable() {
    return mnereader::available();
}

void runMne(const QStringList& files) {
    mnereader::run(files);
}

QJsonObject mneReport(const QString& fif) {
    return mnereader::report(fif);
}

Eigen::MatrixXd mneData(const QString& fif, qint64 nsamp) {
    const std::vector<double> rows = mnereader::data(fif, kNchan, nsamp);
    if (rows.empty()) {
        return {};
    }
    return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        rows.data(), kNchan, nsamp);
}

// MNE on a file: sample numbers, values (skips read as zeros) and one acquisition-skip
// annotation per skip, at the skipped samples' true sample numbers.
void expectMneReads(const QString& fif, const Expected& e, double sfreq) {
    const QJsonObject report = mneReport(fif);
    ASSERT_FALSE(report.isEmpty());
    EXPECT_EQ(report["first_samp"].toInteger(), e.first);
    EXPECT_EQ(report["last_samp"].toInteger(), e.last);
    EXPECT_EQ(compareData(mneData(fif, e.last - e.first + 1), e), "");
    std::vector<std::pair<qint64, qint64>> skips;
    for (const QJsonValue& a : report["annotations"].toArray()) {
        const QJsonObject annotation = a.toObject();
        EXPECT_EQ(annotation["description"].toString(), QStringLiteral("BAD_ACQ_SKIP"));
        skips.emplace_back(std::llround(annotation["onset"].toDouble() * sfreq),
                           std::llround(annotation["duration"].toDouble() * sfreq));
    }
    EXPECT_EQ(skips, e.skips);
}

class FiffRawWriterCase : public testing::TestWithParam<Case> {};

TEST_P(FiffRawWriterCase, OurReaderReadsItBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("rec.fif"));
    ASSERT_NO_FATAL_FAILURE(writeCase(path, GetParam()));
    expectOurReaderReads(path, expectedOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Recordings, FiffRawWriterCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(FiffRawWriter, InfoReadsBackThroughOurReader) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("info.fif"));
    ASSERT_NO_FATAL_FAILURE(writeCase(path, kCases[1]));
    fifftest::MessageLog log;
    QFile file(path);
    testing::internal::CaptureStdout();
    const FiffRawData raw(file);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(raw.isEmpty());
    const FiffRawWriterSettings s = settingsOf(kCases[1]);
    EXPECT_FLOAT_EQ(raw.info.sfreq, s.sfreq);
    EXPECT_FLOAT_EQ(raw.info.linefreq, s.lineFreq);
    EXPECT_EQ(raw.info.meas_date[0], s.measDateSecs);
    EXPECT_EQ(raw.info.meas_date[1], s.measDateUsecs);
    EXPECT_EQ(raw.info.description, s.description);
    ASSERT_EQ(raw.info.nchan, kNchan);
    const QList<FiffWriterChannel> chans = channels();
    for (int c = 0; c < kNchan; ++c) {
        SCOPED_TRACE(c);
        const FiffChInfo& ch = raw.info.chs[c];
        const bool mag = c < 2;
        EXPECT_EQ(ch.ch_name, chans[c].name);
        EXPECT_EQ(ch.kind, mag ? FIFF::FIFFV_MEG_CH : FIFF::FIFFV_MISC_CH);
        EXPECT_EQ(ch.unit, mag ? FIFF::FIFF_UNIT_T : FIFF::FIFF_UNIT_NONE);
        EXPECT_EQ(ch.chpos.coil_type,
                  mag ? FIFF::FIFFV_COIL_POINT_MAGNETOMETER : FIFF::FIFFV_COIL_NONE);
        EXPECT_EQ(ch.cal, chans[c].cal);
        EXPECT_EQ(ch.range, chans[c].range);
    }
    // Magnetometers are what playback picks.
    EXPECT_EQ(raw.info.pick_types(true), (Eigen::RowVectorXi(2) << 0, 1).finished());
}

// All cases in one MNE run (starting MNE takes seconds); the info on one of them.
TEST(FiffRawWriter, MneReadsItBack) {
    if (!mneAvailable()) {
        GTEST_SKIP() << "MNE-Python does not import under " << mnereader::PYTHON.toStdString();
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList files;
    for (const Case& c : kCases) {
        files << dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".fif"));
        ASSERT_NO_FATAL_FAILURE(writeCase(files.last(), c));
    }
    ASSERT_NO_FATAL_FAILURE(runMne(files));
    for (std::size_t i = 0; i < kCases.size(); ++i) {
        SCOPED_TRACE(kCases[i].name);
        expectMneReads(files[static_cast<int>(i)], expectedOf(kCases[i]), kCases[i].sfreq);
    }

    const QJsonObject report = mneReport(files[1]);
    const FiffRawWriterSettings s = settingsOf(kCases[1]);
    EXPECT_DOUBLE_EQ(report["sfreq"].toDouble(), s.sfreq);
    EXPECT_DOUBLE_EQ(report["line_freq"].toDouble(), s.lineFreq);
    EXPECT_EQ(report["meas_date"].toArray(), (QJsonArray{s.measDateSecs, s.measDateUsecs}));
    EXPECT_EQ(report["description"].toString(), s.description);
    const QJsonArray chs = report["channels"].toArray();
    const QList<FiffWriterChannel> chans = channels();
    ASSERT_EQ(chs.size(), kNchan);
    for (int c = 0; c < kNchan; ++c) {
        SCOPED_TRACE(c);
        const QJsonObject ch = chs[c].toObject();
        const bool mag = c < 2;
        EXPECT_EQ(ch["name"].toString(), chans[c].name);
        EXPECT_EQ(ch["kind"].toInt(), mag ? FIFF::FIFFV_MEG_CH : FIFF::FIFFV_MISC_CH);
        EXPECT_EQ(ch["unit"].toInt(), mag ? FIFF::FIFF_UNIT_T : FIFF::FIFF_UNIT_NONE);
        EXPECT_EQ(ch["coil_type"].toInt(),
                  mag ? FIFF::FIFFV_COIL_POINT_MAGNETOMETER : FIFF::FIFFV_COIL_NONE);
        EXPECT_FLOAT_EQ(ch["cal"].toDouble(), chans[c].cal);
        EXPECT_FLOAT_EQ(ch["range"].toDouble(), chans[c].range);
    }
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A recording whose program dies: no directory, no block ends, the buffer being filled lost.
// Both readers read it up to its last complete buffer; a tag cut in the middle (the program
// dying inside a write) still leaves our reader the buffers before it.
TEST(FiffRawWriter, RecordingCutShortIsReadUpToItsLastCompleteBuffer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("live.fif"));
    const Case c{"crash", 100, 1000.0, 20, {append(150), gap(50), append(100), append(30)}};
    FiffRawWriter writer;
    ASSERT_TRUE(writer.open(path, settingsOf(c), channels()));
    runOps(writer, c);
    // As the file is now: buffers of 100 and 50 (ended at the gap), the skip and a buffer of
    // 50 (its length divides the gap); 80 samples still staged.
    const QString crashed = dir.filePath(QStringLiteral("crashed.fif"));
    const QByteArray crashedBytes = fileBytes(path);
    ASSERT_EQ(crashedBytes.size(), writer.bytesWritten());
    ASSERT_NO_FATAL_FAILURE(writeBytes(crashed, crashedBytes));
    // The next buffer's header and the start of its data, as a write cut short leaves them.
    ASSERT_TRUE(writer.close());
    const QString torn = dir.filePath(QStringLiteral("torn.fif"));
    ASSERT_NO_FATAL_FAILURE(
        writeBytes(torn, crashedBytes + fileBytes(path).mid(crashedBytes.size(), 16 + 100)));

    const Case upToLastBuffer{"crash", 100, 1000.0, 20, {append(150), gap(50), append(50)}};
    const Expected e = expectedOf(upToLastBuffer);
    {
        SCOPED_TRACE("cut after a buffer");
        expectOurReaderReads(crashed, e);
    }
    {
        SCOPED_TRACE("cut inside a buffer");
        expectOurReaderReads(torn, e);
    }
    if (!mneAvailable()) {
        GTEST_SKIP() << "MNE-Python does not import under " << mnereader::PYTHON.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(runMne({crashed}));
    expectMneReads(crashed, e, c.sfreq);
}

// The file may grow only so far (a full disk): the write that does not fit fails, the file is
// cut back to its last complete buffer and still gets its directory on close.
TEST(FiffRawWriter, FullDiskKeepsWhatWasWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("full.fif"));
    const Case c{"full", 100, 1000.0, 0, {append(200)}};
    FiffRawWriter writer;
    ASSERT_TRUE(writer.open(path, settingsOf(c), channels()));
    runOps(writer, c);

    // Room for half a buffer more (1200 bytes each); the process gets an error, not a signal.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = static_cast<rlim_t>(writer.bytesWritten() + 600);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::vector<float> column(kNchan, 1e-12f);
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        failed = !writer.appendSamples(column);
    }
    const QString error = writer.errorString();
    const bool closed = writer.close();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(failed);
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_FALSE(closed);  // the lost buffer is reported again
    EXPECT_FALSE(writer.appendSamples(column));
    expectOurReaderReads(path, expectedOf(c));
    // The directory made it: the pointer after the file ID is filled in.
    const QByteArray bytes = fileBytes(path);
    EXPECT_GT(qFromBigEndian<qint32>(bytes.constData() + 52), 0);
}

TEST(FiffRawWriter, RefusesWhatItCannotWrite) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("ok.fif"));
    FiffRawWriterSettings s;
    QList<FiffWriterChannel> longName = channels();
    longName[0].name = QStringLiteral("VT0001-BZ_OL-0123");
    QList<FiffWriterChannel> zeroCal = channels();
    zeroCal[2].cal = 0.0f;
    FiffRawWriterSettings zeroRate;
    zeroRate.sfreq = 0.0;
    struct Refusal {
        const char* what;
        QString path;
        FiffRawWriterSettings settings;
        QList<FiffWriterChannel> channels;
    };
    const std::vector<Refusal> refusals = {
        {"missing directory", dir.filePath(QStringLiteral("no/such/dir.fif")), s, channels()},
        {"a directory", dir.path(), s, channels()},
        {"a device that is always full", QStringLiteral("/dev/full"), s, channels()},
        {"no channels", good, s, {}},
        {"long channel name", good, s, longName},
        {"zero calibration", good, s, zeroCal},
        {"zero sampling frequency", good, zeroRate, channels()},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        FiffRawWriter writer;
        EXPECT_FALSE(writer.open(r.path, r.settings, r.channels));
        EXPECT_FALSE(writer.errorString().isEmpty());
        EXPECT_FALSE(writer.isOpen());
        EXPECT_FALSE(QFile::exists(good));
    }

    FiffRawWriter writer;
    const std::vector<float> column(kNchan, 1.0f);
    EXPECT_FALSE(writer.appendSamples(column));  // not open
    EXPECT_FALSE(writer.addGap(10));
    EXPECT_FALSE(writer.close());
    ASSERT_TRUE(writer.open(good, s, channels()));
    EXPECT_FALSE(writer.appendSamples(std::vector<float>(kNchan + 1, 1.0f)));  // not whole
    EXPECT_FALSE(writer.addGap(-1));
    EXPECT_TRUE(writer.appendSamples(column));  // refusals above leave the writer working
    EXPECT_TRUE(writer.close());
}

}  // namespace
