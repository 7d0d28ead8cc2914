// Measurement info, bad channels, channel picking, the raw-data set-up and the reading of
// segments, on recordings built by the test writer.
#include <gtest/gtest.h>

#include <QBuffer>
#include <functional>
#include <string>
#include <vector>

#include "fiff_info.h"
#include "fiff_raw_data.h"
#include "fiff_stream.h"
#include "fiff_test_util.h"
#include "fiff_test_writer.h"

using namespace FIFFLIB;
using namespace fifftest;

namespace {

// Calibrations range x cal: 3, 0.125 and 3; exact in float and double.
QList<ChannelSpec> threeChannels() {
    // makeChannel takes a name, a kind, a unit and two floats; the product of the two floats is
    // the channel's calibration in kCals: 2.0 × 1.5 = 3, 0.5 × 0.25 = 0.125 and 1.0 × 3.0 = 3.
    return {makeChannel("MEG 0111", FIFF::FIFFV_MEG_CH, FIFF::FIFF_UNIT_T_M, 2.0f, 1.5f),
            makeChannel("MEG 0112", FIFF::FIFFV_MEG_CH, FIFF::FIFF_UNIT_T, 0.5f, 0.25f),
            makeChannel("EEG 001", FIFF::FIFFV_EEG_CH, 107, 1.0f, 3.0f)};
}
// read_raw_segment scales each channel's row by its factor here, so every expected matrix below is
// kCals.asDiagonal() times the raw ramp.
const Eigen::Vector3d kCals(3.0, 0.125, 3.0);

// firstsamp 1000, then buffers of 100 samples (type 16) with values telling their position.
RawRecording recording(int nbuffers = 2, qint32 type = FIFFT_DAU_PACK16) {
    RawRecording rec;
    rec.channels = threeChannels();
    rec.firstSample = 1000;
    for (int b = 0; b < nbuffers; ++b) {
        // Buffer b starts its ramp at 100 × b, so two buffers join into one unbroken ramp over 200
        // samples. That is why the whole read equals kCals.asDiagonal() * rampValues(3, 200).
        rec.items.push_back(RawItem::buffer(type, rampValues(3, 100, 100 * b)));
    }
    return rec;
}

std::vector<int> toVector(const Eigen::RowVectorXi& v) {
    // Copies the picks into a std::vector, so EXPECT_EQ can compare them with a brace list and
    // print both on failure.
    return {v.data(), v.data() + v.size()};
}

// Opens a raw recording held in memory; the device outlives the raw data.
struct OpenedRaw {
    explicit OpenedRaw(const QByteArray& bytes) : device(DeviceKind::Memory, bytes) {
        // ok keeps setup_read_raw's result; the tests check it before they touch raw.
        ok = FiffStream::setup_read_raw(device.device(), raw);
    }
    TestDevice device;
    FiffRawData raw;
    bool ok = false;
};

// The meas. info of a file, read through an opened stream.
struct OpenedInfo {
    explicit OpenedInfo(const QByteArray& bytes)
        : device(DeviceKind::Memory, bytes), stream(&device.device()) {
        opened = stream.open();
        // read_meas_info runs only on an opened stream. Keeping opened and ok apart lets a test
        // tell a file that will not open from one whose info is refused.
        if (opened) {
            ok = stream.read_meas_info(stream.dirtree(), info, node);
        }
    }
    TestDevice device;
    FiffStream stream;
    FiffInfo info;
    FiffDirNode::SPtr node;
    bool opened = false;
    bool ok = false;
};

std::string chomp(std::string s) {
    // Strips trailing newlines only, so captured stdout can be compared with a message formatted
    // without its line end.
    while (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Measurement info.

TEST(FiffMeasInfo, ReadsTheInfoWithFilterDefaults) {
    RawRecording rec = recording();
    rec.bads = "MEG 0112";
    // rec is shared by both passes: the first leaves the filters unset, the second sets them.
    for (bool withFilters : {false, true}) {
        SCOPED_TRACE(withFilters ? "filters given" : "filters absent");
        if (withFilters) {
            rec.highpass = 0.1f;
            rec.lowpass = 100.0f;
        }
        OpenedInfo opened(buildRawRecording(rec).bytes);
        ASSERT_TRUE(opened.ok);
        const FiffInfo& info = opened.info;
        EXPECT_EQ(info.nchan, 3);
        EXPECT_EQ(info.sfreq, 1000.0f);
        EXPECT_EQ(info.linefreq, 50.0f);
        EXPECT_EQ(info.highpass, withFilters ? 0.1f : 0.0f);
        // With no filter tags, highpass reads as 0 and lowpass as 500, half the 1000 Hz sampling
        // rate.
        EXPECT_EQ(info.lowpass, withFilters ? 100.0f : 500.0f);
        // Names are read back without their blanks, as in "MEG 0111" → "MEG0111"; the bad "MEG
        // 0112" becomes "MEG0112" in the same way.
        EXPECT_EQ(info.ch_names, QStringList({"MEG0111", "MEG0112", "EEG001"}));
        ASSERT_EQ(info.chs.size(), 3);
        EXPECT_EQ(info.chs[1].kind, FIFF::FIFFV_MEG_CH);
        EXPECT_EQ(info.chs[1].unit, FIFF::FIFF_UNIT_T);
        EXPECT_EQ(info.chs[2].kind, FIFF::FIFFV_EEG_CH);
        EXPECT_EQ(info.bads, QStringList({"MEG0112"}));
        ASSERT_TRUE(opened.node);
        EXPECT_EQ(opened.node->type, FIFF::FIFFB_MEAS);
    }
}

TEST(FiffMeasInfo, IncompleteInfoIsRefusedOrWarnedAbout) {
    // One file has a measurement block but no meas. info block inside it; the next has a meas.
    // info block with no measurement block around it.
    auto noMeasInfo = [] {
        FiffTestWriter w;
        w.startBlock(FIFF::FIFFB_MEAS);
        w.intTag(FIFF::FIFF_NCHAN, 1);
        w.endBlock(FIFF::FIFFB_MEAS);
        return w.finish();
    };
    auto noMeas = [] {
        FiffTestWriter w;
        w.startBlock(FIFF::FIFFB_MEAS_INFO);
        w.intTag(FIFF::FIFF_NCHAN, 1);
        w.endBlock(FIFF::FIFFB_MEAS_INFO);
        return w.finish();
    };
    // Builds the normal recording with one change applied, so each case differs from a good file
    // in a single respect.
    auto with = [](const std::function<void(RawRecording&)>& change) {
        RawRecording rec = recording();
        change(rec);
        return buildRawRecording(rec).bytes;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        QString warning;
    };
    const std::vector<Case> cases = {
        {"no measurement", noMeas(), false, "Could not find measurement data"},
        {"no meas. info", noMeasInfo(), false, "Could not find measurement info"},
        {"no nchan", with([](RawRecording& r) { r.omitNchan = true; }), false,
         "Number of channels in not defined"},
        {"no sfreq", with([](RawRecording& r) { r.omitSfreq = true; }), false,
         "Sampling frequency is not defined"},
        {"no channel records", with([](RawRecording& r) {
             // The channel records are removed while nchan still claims 3. The expected warning is
             // therefore about missing channel information, not a count mismatch.
             r.channels.clear();
             r.nchan = 3;
         }),
         false, "Channel information not defined"},
        {"more channels than records", with([](RawRecording& r) { r.nchan = 4; }), false,
         "Incorrect number of channel definitions found"},
        {"fewer channels than records", with([](RawRecording& r) { r.nchan = 2; }), false,
         "Incorrect number of channel definitions found"},
        {"no line frequency", with([](RawRecording& r) { r.linefreq.reset(); }), true,
         "Line frequency is not defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is created before the file is opened, so it catches every warning raised while
        // the info is read.
        MessageLog log;
        OpenedInfo opened(c.bytes);
        // Every case still opens as a stream; only read_meas_info decides between success and
        // refusal.
        ASSERT_TRUE(opened.opened);
        EXPECT_EQ(opened.ok, c.ok);
        EXPECT_TRUE(log.has(QtWarningMsg, c.warning)) << log.all().toStdString();
        // The only accepted case, the missing line frequency, gives a warning and sets linefreq to
        // -1, while the rest of the info is still read.
        if (c.ok) {
            EXPECT_EQ(opened.info.linefreq, -1.0f);
            EXPECT_EQ(opened.info.nchan, 3);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bad channels and channel picking.

TEST(FiffBadChannels, ListIsSplitAtColonsWithBlanksRemoved) {
    struct Case {
        QByteArray stored;
        QStringList expected;
    };
    // The list is split at each colon and blanks are dropped: "A::B" keeps an empty name between
    // the two colons, and " C " becomes "C".
    for (const Case& c : std::vector<Case>{{"MEG 0112:EEG 001", {"MEG0112", "EEG001"}},
                                           {"A::B", {"A", "", "B"}},
                                           {" C ", {"C"}}}) {
        SCOPED_TRACE(c.stored.toStdString());
        RawRecording rec = recording();
        rec.bads = c.stored;
        OpenedInfo opened(buildRawRecording(rec).bytes);
        EXPECT_EQ(opened.stream.read_bad_channels(opened.stream.dirtree()), c.expected);
    }
    OpenedInfo none(buildRawRecording(recording()).bytes);
    // A recording with no bads stored reads back as an empty list.
    EXPECT_TRUE(none.stream.read_bad_channels(none.stream.dirtree()).isEmpty());
}

TEST(FiffBadChannels, BothListedBadsAreExcludedByPickTypes) {
    RawRecording rec = recording();
    // The stim channel becomes index 3. The buffers are cleared because picking needs only the
    // info.
    rec.channels.append(makeChannel("STI 014", FIFF::FIFFV_STIM_CH));
    rec.items.clear();
    rec.bads = "MEG 0112:EEG 001";
    OpenedInfo opened(buildRawRecording(rec).bytes);
    ASSERT_TRUE(opened.ok);
    // Indices 1 and 2 are both listed as bad and so are excluded, which leaves MEG 0 and stim 3.
    EXPECT_EQ(toVector(opened.info.pick_types(true, true, true, {}, opened.info.bads)),
              (std::vector<int>{0, 3}));
}

TEST(FiffPick, ChannelOccurringTwiceIsPickedOnce) {
    RawRecording rec = recording();
    rec.channels = {makeChannel("MEG 0111", 1), makeChannel("MEG 0111", 1),
                    makeChannel("EEG 001", 2)};
    rec.items.clear();
    OpenedInfo opened(buildRawRecording(rec).bytes);
    ASSERT_TRUE(opened.ok);
    // The second channel named "MEG 0111" (index 1) is dropped, and only its first occurrence is
    // picked.
    EXPECT_EQ(toVector(opened.info.pick_types(true, true)), (std::vector<int>{0, 2}));
}

TEST(FiffPick, PickChannelsIncludeAndExclude) {
    // "A" appears at both index 0 and index 3, so each case shows how a repeated name is handled.
    const QStringList names = {"A", "B", "C", "A"};
    struct Case {
        QStringList include, exclude;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {{}, {}, {0, 1, 2}}, {{"C", "A"}, {}, {0, 2}}, {{}, {"B"}, {0, 2}},       {{"a"}, {}, {}},
        {{"B"}, {"B"}, {}},  {{"X"}, {}, {}},          {{}, {"A", "B", "C"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            ("include " + c.include.join(",") + " exclude " + c.exclude.join(",")).toStdString());
        EXPECT_EQ(toVector(FiffInfoBase::pick_channels(names, c.include, c.exclude)), c.expected);
    }
}

TEST(FiffPick, PickTypesByKindAndUnit) {
    // The info is filled by hand with no file, so pick_types is tested on kinds and units alone.
    FiffInfo info;
    const QList<ChannelSpec> specs = {makeChannel("GRAD", FIFF::FIFFV_MEG_CH, FIFF::FIFF_UNIT_T_M),
                                      makeChannel("MAG", FIFF::FIFFV_MEG_CH, FIFF::FIFF_UNIT_T),
                                      makeChannel("REF", FIFF::FIFFV_REF_MEG_CH, FIFF::FIFF_UNIT_T),
                                      makeChannel("EEG", FIFF::FIFFV_EEG_CH, 107),
                                      makeChannel("STI", FIFF::FIFFV_STIM_CH),
                                      makeChannel("MISC", 502)};
    for (const ChannelSpec& s : specs) {
        FiffChInfo ch;
        ch.ch_name = s.name;
        ch.kind = s.kind;
        ch.unit = s.unit;
        info.chs.append(ch);
        info.ch_names.append(s.name);
    }
    info.nchan = static_cast<fiff_int_t>(specs.size());

    struct Case {
        const char* name;
        Eigen::RowVectorXi picked;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"meg", info.pick_types(true), {0, 1, 2}},
        {"all", info.pick_types(QString("all")), {0, 1, 2}},
        {"grad", info.pick_types(QString("grad")), {0}},
        {"mag", info.pick_types(QString("mag")), {1, 2}},
        {"unknown MEG word", info.pick_types(QString("xyz")), {}},
        {"eeg", info.pick_types(false, true), {3}},
        {"stim", info.pick_types(false, false, true), {4}},
        {"everything", info.pick_types(true, true, true), {0, 1, 2, 3, 4}},
        {"nothing", info.pick_types(false), {}},
        {"include", info.pick_types(false, false, false, {"MISC"}), {5}},
        {"include and meg", info.pick_types(QString("grad"), false, false, {"MISC"}), {0, 5}},
        {"exclude", info.pick_types(true, false, false, {}, {"MAG"}), {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toVector(c.picked), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Raw-data set-up.

TEST(FiffRawSetup, FirstSampleAndSkipsSetTheSampleNumbers) {
    struct Dir {
        // skip marks a directory entry that has no tag (ent is null), that is, samples that were
        // skipped rather than stored.
        bool skip;
        int first, last, nsamp;
    };
    struct Case {
        const char* name;
        std::function<void(RawRecording&)> change;
        int first, last;
        std::vector<Dir> dir;
    };
    const std::vector<Case> cases = {
        {"firstsamp 1000",
         [](RawRecording&) {},
         1000,
         1199,
         {{false, 1000, 1099, 100}, {false, 1100, 1199, 100}}},
        {"no firstsamp",
         [](RawRecording& r) { r.firstSample.reset(); },
         0,
         199,
         {{false, 0, 99, 100}, {false, 100, 199, 100}}},
        {"initial skip of 2",
         [](RawRecording& r) { r.initialSkip = 2; },
         1200,
         1399,
         {{false, 1200, 1299, 100}, {false, 1300, 1399, 100}}},
        {"skip of 3 between buffers",
         [](RawRecording& r) { r.items.insert(r.items.begin() + 1, RawItem::skip(3)); },
         1000,
         1499,
         {{false, 1000, 1099, 100}, {true, 1100, 1399, 300}, {false, 1400, 1499, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawRecording rec = recording();
        c.change(rec);
        MessageLog log;
        OpenedRaw opened(buildRawRecording(rec).bytes);
        ASSERT_TRUE(opened.ok) << log.all().toStdString();
        const FiffRawData& raw = opened.raw;
        EXPECT_EQ(raw.first_samp, c.first);
        EXPECT_EQ(raw.last_samp, c.last);
        ASSERT_EQ(raw.rawdir.size(), static_cast<qsizetype>(c.dir.size()));
        for (size_t i = 0; i < c.dir.size(); ++i) {
            SCOPED_TRACE(i);
            const FiffRawDir& d = raw.rawdir[static_cast<qsizetype>(i)];
            EXPECT_EQ(d.ent == nullptr, c.dir[i].skip);
            EXPECT_EQ(d.first, c.dir[i].first);
            EXPECT_EQ(d.last, c.dir[i].last);
            EXPECT_EQ(d.nsamp, c.dir[i].nsamp);
        }
        EXPECT_TRUE(sameMatrix(raw.cals, kCals.transpose()));
        // The data come from a device rather than a named file, and the info reports the name
        // "TCPSocket".
        EXPECT_EQ(raw.info.filename, "TCPSocket");
        // Setup leaves the device closed once it has read the directory.
        EXPECT_FALSE(opened.device->isOpen());
        // With sfreq 1000 the first case logs "1000 ... 1199  =      1.000 ...     1.199 secs".
        const QString range = QString::asprintf("\tRange : %d ... %d  =  %9.3f ... %9.3f secs",
                                                c.first, c.last, c.first / 1000.0, c.last / 1000.0);
        EXPECT_TRUE(log.has(QtInfoMsg, range)) << log.all().toStdString();
    }
}

TEST(FiffRawSetup, RawContinuousAndMaxShieldBlocksAreReadAlike) {
    for (qint32 kind :
         {FIFF::FIFFB_RAW_DATA, FIFF::FIFFB_CONTINUOUS_DATA, FIFF::FIFFB_SMSH_RAW_DATA, 4242}) {
        SCOPED_TRACE(kind);
        RawRecording rec = recording();
        rec.blockKind = kind;
        MessageLog log;
        OpenedRaw opened(buildRawRecording(rec).bytes);
        // "Maxshield data found" is expected only for kind 119 and for the unknown kind 4242. 4242
        // then fails with no raw data, while the other kinds read the same samples.
        EXPECT_EQ(log.has(QtInfoMsg, "Maxshield data found"), kind == 119 || kind == 4242);
        if (kind == 4242) {
            EXPECT_FALSE(opened.ok);
            EXPECT_TRUE(log.has(QtWarningMsg, "No raw data in TCPSocket"))
                << log.all().toStdString();
            continue;
        }
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.raw.first_samp, 1000);
        EXPECT_EQ(opened.raw.last_samp, 1199);
        Eigen::MatrixXd data, times;
        ASSERT_TRUE(opened.raw.read_raw_segment(data, times));
        EXPECT_TRUE(sameMatrix(data, kCals.asDiagonal() * rampValues(3, 200)));
    }
}

TEST(FiffRawSetup, UnknownBufferTypeFailsTheSetup) {
    // A buffer type the reader cannot convert fails the whole setup, and is named by its number in
    // the warning.
    const QByteArray bytes = buildRawRecording(recording(2, FIFFT_STRING)).bytes;
    {
        MessageLog log;
        OpenedRaw opened(bytes);
        EXPECT_FALSE(opened.ok);
        EXPECT_TRUE(log.has(QtWarningMsg, "Cannot handle data buffers of type 10"))
            << log.all().toStdString();
    }
    TestDevice device(DeviceKind::Memory, bytes);
    MessageLog quiet;
    // The constructor that takes a device prints its own error to stdout and leaves an empty
    // object. quiet keeps its Qt messages out of the test output.
    testing::internal::CaptureStdout();
    FiffRawData raw(device.device());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tError during fiff setup raw read.\n");
    EXPECT_TRUE(raw.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Reading segments.

TEST(FiffRawRead, EachBufferTypeIsReadAndCalibrated) {
    // Whatever the stored element type, the calibrated values are identical because the ramp
    // values fit every type exactly.
    for (qint32 type : {FIFFT_DAU_PACK16, FIFFT_SHORT, FIFFT_INT, FIFFT_FLOAT, FIFFT_DOUBLE}) {
        SCOPED_TRACE(type);
        OpenedRaw opened(buildRawRecording(recording(2, type)).bytes);
        ASSERT_TRUE(opened.ok);
        Eigen::MatrixXd data, times;
        ASSERT_TRUE(opened.raw.read_raw_segment(data, times));
        EXPECT_TRUE(sameMatrix(data, kCals.asDiagonal() * rampValues(3, 200)));
        ASSERT_EQ(times.rows(), 1);
        ASSERT_EQ(times.cols(), 200);
        // Times are sample number / sfreq: 1000 / 1000 = 1.0 for the first column and 1199 / 1000
        // = 1.199 for the last.
        EXPECT_DOUBLE_EQ(times(0, 0), 1.0);
        EXPECT_DOUBLE_EQ(times(0, 199), 1.199);
    }
}

TEST(FiffRawRead, SkipBetweenBuffersReadsAsZeros) {
    RawRecording rec = recording();
    rec.items = {RawItem::buffer(FIFFT_FLOAT, rampValues(3, 100)), RawItem::skip(3),
                 RawItem::buffer(FIFFT_FLOAT, rampValues(3, 100, 400))};
    OpenedRaw opened(buildRawRecording(rec).bytes);
    ASSERT_TRUE(opened.ok);
    Eigen::MatrixXd data, times;
    ASSERT_TRUE(opened.raw.read_raw_segment(data, times));
    ASSERT_EQ(data.cols(), 500);
    Eigen::MatrixXd expected = kCals.asDiagonal() * rampValues(3, 500);
    // Columns 100 … 399 are the skipped samples 1100 … 1399, which read as zeros.
    expected.middleCols(100, 300).setZero();
    EXPECT_TRUE(sameMatrix(data, expected));
}

TEST(FiffRawRead, SegmentBoundsAreClampedAndEmptyRangesRefused) {
    OpenedRaw opened(buildRawRecording(recording()).bytes);  // samples 1000 ... 1199
    ASSERT_TRUE(opened.ok);
    const Eigen::MatrixXd all = kCals.asDiagonal() * rampValues(3, 200);
    struct Case {
        int from, to;
        int first, last;  // the samples read; last < first: refused
    };
    const std::vector<Case> cases = {
        {-1, -1, 1000, 1199},   {900, 1050, 1000, 1050}, {1150, 5000, 1150, 1199},
        {-1, 1000, 1000, 1000}, {1198, -1, 1198, 1199},  {1100, 1050, 1100, 1050},
        {5000, -1, 5000, 1199}, {-1, 10, 1000, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " ... " << c.to);
        Eigen::MatrixXd data, times;
        testing::internal::CaptureStdout();
        const bool ok = opened.raw.read_raw_segment(data, times, c.from, c.to);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.last < c.first) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(chomp(out), QString::asprintf(
                                      "No data in this range %d ... %d  =  %9.3f ... %9.3f secs...",
                                      c.first, c.last, c.first / 1000.0, c.last / 1000.0)
                                      .toStdString());
            continue;
        }
        ASSERT_TRUE(ok);
        const int n = c.last - c.first + 1;
        // Column c.first - 1000 of the full read holds sample c.first, e.g. 1150 → column 150.
        EXPECT_TRUE(sameMatrix(data, all.middleCols(c.first - 1000, n)));
        ASSERT_EQ(times.cols(), n);
        EXPECT_DOUBLE_EQ(times(0, 0), c.first / 1000.0);
        EXPECT_DOUBLE_EQ(times(0, n - 1), c.last / 1000.0);
    }
}

TEST(FiffRawRead, SegmentInsideTwoBuffersInSelectionOrder) {
    OpenedRaw opened(buildRawRecording(recording(3)).bytes);  // samples 1000 ... 1299
    ASSERT_TRUE(opened.ok);
    const Eigen::MatrixXd all = kCals.asDiagonal() * rampValues(3, 300);
    Eigen::RowVectorXi sel(2);
    // Rows come out in the order of sel, so row 0 is channel 2 and row 1 is channel 0.
    sel << 2, 0;
    Eigen::MatrixXd data, times;
    // 1050 … 1149 crosses the buffer boundary at 1100, so both the first and second buffers
    // contribute.
    ASSERT_TRUE(opened.raw.read_raw_segment(data, times, 1050, 1149, sel));
    ASSERT_EQ(data.rows(), 2);
    ASSERT_EQ(data.cols(), 100);
    EXPECT_TRUE(sameMatrix(data.row(0), all.row(2).segment(50, 100)));
    EXPECT_TRUE(sameMatrix(data.row(1), all.row(0).segment(50, 100)));
    for (int i = 0; i < 100; ++i) {
        EXPECT_DOUBLE_EQ(times(0, i), (1050 + i) / 1000.0);
    }
}

// A segment that starts on the last sample of a buffer passes that buffer over (only entries
// ending after the start are used): that sample's column stays 0, the rest lines up with the
// times row.
TEST(FiffRawRead, SegmentStartingOnTheLastSampleOfABuffer) {
    OpenedRaw opened(buildRawRecording(recording()).bytes);
    ASSERT_TRUE(opened.ok);
    const Eigen::MatrixXd all = kCals.asDiagonal() * rampValues(3, 200);
    Eigen::MatrixXd data, times;
    ASSERT_TRUE(opened.raw.read_raw_segment(data, times, 1099, 1102));
    ASSERT_EQ(data.cols(), 4);
    EXPECT_TRUE(data.col(0).isZero());
    // Samples 1100 … 1102 are columns 100 … 102 of the full read; only the first column, sample
    // 1099, is left at zero.
    EXPECT_TRUE(sameMatrix(data.rightCols(3), all.middleCols(100, 3)));
    EXPECT_DOUBLE_EQ(times(0, 0), 1.099);
}

// Reading into a caller's matrix in parts gives the whole read, the sample that ends a buffer
// included; a matrix of the wrong shape or a span outside the recording is refused.
TEST(FiffRawRead, PartsReadIntoOneMatrixEqualTheWholeRead) {
    RawRecording rec = recording(3);
    // The skip covers 100 samples; with three buffers the recording spans 400 samples.
    rec.items.insert(rec.items.begin() + 1, RawItem::skip(1));  // samples 1100 ... 1199 zero
    OpenedRaw opened(buildRawRecording(rec).bytes);             // samples 1000 ... 1399
    ASSERT_TRUE(opened.ok);
    Eigen::RowVectorXi sel(2);
    sel << 2, 0;
    Eigen::MatrixXd whole, times;
    ASSERT_TRUE(opened.raw.read_raw_segment(whole, times, -1, -1, sel));
    ASSERT_EQ(whole.cols(), 400);

    // Every column starts at 7. Any column that the parts do not write would then differ from
    // whole instead of matching by chance.
    Eigen::MatrixXd parts = Eigen::MatrixXd::Constant(2, 400, 7.0);
    for (const auto& [from, to] :
         {std::pair{1000, 1099}, {1100, 1150}, {1151, 1298}, {1299, 1299}, {1300, 1399}}) {
        SCOPED_TRACE(testing::Message() << from << " ... " << to);
        // middleCols is a view, so each read writes straight into columns from - 1000 onward of
        // parts.
        ASSERT_TRUE(opened.raw.read_raw_segment_into(parts.middleCols(from - 1000, to - from + 1),
                                                     from, to, sel));
    }
    EXPECT_TRUE(sameMatrix(parts, whole));

    Eigen::MatrixXd wrongRows(3, 10);
    Eigen::MatrixXd tenColumns(2, 10);
    testing::internal::CaptureStdout();
    // sel has 2 channels, so a 3-row target does not match.
    EXPECT_FALSE(opened.raw.read_raw_segment_into(wrongRows, 1000, 1009, sel));
    // 1000 … 1010 is 11 samples for 10 columns.
    EXPECT_FALSE(opened.raw.read_raw_segment_into(tenColumns, 1000, 1010, sel));
    // Unlike read_raw_segment, read_raw_segment_into does not clamp: a span that starts before
    // 1000 or ends after 1399 is refused.
    EXPECT_FALSE(opened.raw.read_raw_segment_into(tenColumns, 995, 1004, sel));
    EXPECT_FALSE(opened.raw.read_raw_segment_into(tenColumns, 1395, 1404, sel));
    // The captured stdout is discarded; only the return values are checked.
    testing::internal::GetCapturedStdout();
}
