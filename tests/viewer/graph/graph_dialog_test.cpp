// The main window: every control's initial state, its handlers and their messages, driven with
// real key presses and clicks on a shown window.
#include "graph_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "graph_view.h"
#include "test_data_source.h"

namespace {

// Runs the action with stdout captured, and stderr too when asked, then returns stdout, a "|" and
// stderr. Tests whose message may go to either stream search this joined string, so a find
// succeeds whichever stream the line went to.
std::string captured(const std::function<void()>& action, bool stderrToo = false) {
    testing::internal::CaptureStdout();
    if (stderrToo) {
        testing::internal::CaptureStderr();
    }
    action();
    std::string out = testing::internal::GetCapturedStdout();
    if (stderrToo) {
        out += "|" + testing::internal::GetCapturedStderr();
    }
    return out;
}

// Names the channels C0, C1, ... in order; data type 28 gets calibration 1e-12 and every other
// type 1.0. For {50, 28, 50}: C0 (50, 1.0), C1 (28, 1e-12), C2 (50, 1.0).
std::vector<TestChannel> channelsOfTypes(const std::vector<int>& types) {
    std::vector<TestChannel> channels;
    for (std::size_t i = 0; i < types.size(); ++i) {
        TestChannel c;
        c.name = "C" + std::to_string(i);
        c.dataType = types[i];
        c.calibration = types[i] == 28 ? 1e-12f : 1.0f;
        channels.push_back(c);
    }
    return channels;
}

class GraphDialogTest : public testing::Test {
protected:
    // Builds the source and the window inside one capture, so everything printed while connecting
    // the controls lands in `construction`. sampleRate is read here, so a test that changes it
    // must do so before calling build. An empty `channels` shows every source channel. The window
    // is shown and waited on until exposed, because the tests use real key presses, clicks and
    // focus.
    void build(const std::vector<int>& types = {50, 28, 50}, int lineFreq = 60,
               const std::vector<int>& channels = {}) {
        construction = captured([&] {
            source = std::make_shared<TestDataSource>(channelsOfTypes(types),
                                                      TestDataSource::CAPACITY, sampleRate);
            source->SetLineFreq(lineFreq);
            dialog = std::make_unique<GraphDialog>(source, channels);
            dialog->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        });
    }
    // Calls the data-ready handler directly rather than waiting for the source, and keeps what it
    // prints in readyOutput.
    void dataReady() {
        readyOutput = captured([&] { dialog->handleDataReady(); });
    }
    template <typename T>
    T* child(const char* name) {
        // Finds the child by object name. EXPECT rather than ASSERT records a wrong name as a
        // failure and still returns; the caller then gets a null pointer.
        T* found = dialog->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Types text into a line edit and presses Return; returns what was printed.
    std::string enter(const char* edit, const QString& text, bool stderrToo = false) {
        // The field is cleared first, so the typed text replaces the old value instead of being
        // appended to it.
        auto* field = child<QLineEdit>(edit);
        return captured(
            [&] {
                field->clear();
                QTest::keyClicks(field, text);
                QTest::keyClick(field, Qt::Key_Return);
            },
            stderrToo);
    }
    // A left click on the named button; whatever its handler prints is returned.
    std::string click(const char* button) {
        return captured([&] { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); });
    }
    QString text(const char* edit) { return child<QLineEdit>(edit)->text(); }

    // The window is destroyed under capture, so its closing messages stay out of the test output.
    void TearDown() override {
        captured([&] { dialog.reset(); });
    }

    // 1000 Hz unless a rate case sets another value before build.
    double sampleRate = 1000.0;
    std::shared_ptr<TestDataSource> source;
    std::unique_ptr<GraphDialog> dialog;
    std::string construction;
    std::string readyOutput;
};

TEST_F(GraphDialogTest, ControlsStartAsLaidOut) {
    build();
    // The family and order boxes are connected before their items are added.
    EXPECT_NE(construction.find("Using Butterworth filter\nFilter order set to 1\n"
                                "Filter order set to 4\n"),
              std::string::npos)
        << construction;
    EXPECT_EQ(source->GetFilterMode(), Butterworth);
    EXPECT_EQ(source->GetFilterOrder(), 4);

    auto* family = child<QComboBox>("filterModeCombo");
    ASSERT_EQ(family->count(), 2);
    EXPECT_EQ(family->itemText(1), "Chebyshev");
    auto* order = child<QComboBox>("filterOrderCombo");
    // Six filter orders are offered, and 4 is the one in effect after construction.
    ASSERT_EQ(order->count(), 6);
    EXPECT_EQ(order->currentText(), "4");
    EXPECT_EQ(child<QComboBox>("lineFreqCombo")->currentText(), "60Hz");
    EXPECT_EQ(child<QSpinBox>("lowPassSpin")->value(), 30);
    EXPECT_EQ(child<QSpinBox>("lowPassSpin")->maximum(), 300);
    EXPECT_EQ(child<QSpinBox>("highPassSpin")->value(), 1);
    EXPECT_FALSE(child<QCheckBox>("lowPassCheck")->isChecked());
    EXPECT_EQ(child<QPushButton>("playButton")->text(), "Pause");
    EXPECT_EQ(child<QPushButton>("domainButton")->text(), "FFT");
    EXPECT_TRUE(child<QFrame>("timeFrame")->isVisible());
    EXPECT_FALSE(child<QFrame>("fftFrame")->isVisible());
    EXPECT_EQ(text("timeScaleEdit"), "10");
    EXPECT_EQ(text("numAveragesEdit"), "1");
    auto* windows = child<QComboBox>("windowTypeCombo");
    ASSERT_EQ(windows->count(), 6);
    EXPECT_EQ(windows->itemText(5), "Hanning");
    // The scaling box stays empty until the first data-ready call fills it.
    EXPECT_EQ(child<QComboBox>("scalingCombo")->count(), 0);

    for (const char* name : {"increaseScalingButton", "decreaseScalingButton",
                             "increaseSpacingButton", "decreaseSpacingButton"}) {
        SCOPED_TRACE(name);
        // The four step buttons carry the "control" property and take no focus, so clicking them
        // leaves keyboard focus on the view.
        EXPECT_TRUE(child<QPushButton>(name)->property("control").toBool());
        EXPECT_EQ(child<QPushButton>(name)->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(child<QPushButton>("playButton")->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(dialog->view()->focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(dialog->view()->minimumSize(), QSize(640, 400));
    // The view holds the window's focus (the window itself need not be active under Xvfb).
    EXPECT_EQ(dialog->focusWidget(), dialog->view());
}

TEST_F(GraphDialogTest, LineFrequencyFollowsTheSourceAndTheBox) {
    // Built with a line frequency of 50. Index 0 of the box is 50Hz and index 1 is 60Hz, and each
    // change is written back to the source.
    build({50}, 50);
    auto* box = child<QComboBox>("lineFreqCombo");
    EXPECT_EQ(box->currentText(), "50Hz");
    box->setCurrentIndex(1);
    EXPECT_EQ(source->GetLineFreq(), 60);
    box->setCurrentIndex(0);
    EXPECT_EQ(source->GetLineFreq(), 50);
}

struct DataTypesCase {
    const char* name;
    std::vector<int> types;     // of the source's channels C0, C1, ...
    std::vector<int> channels;  // chosen for the window, all when empty
    std::vector<int> listed;    // in the scaling box
    // The text the scaling edit shows for the first listed type, e.g. "20p" for type 28.
    const char* firstScaling;
    // The view's label texts, in the order the window shows its channels.
    QStringList labels;
};

class GraphDialogDataTypesTest : public GraphDialogTest,
                                 public testing::WithParamInterface<DataTypesCase> {};

// The scaling box lists the distinct data types of the channels the window shows, ascending,
// and shows the first one's scaling.
TEST_P(GraphDialogDataTypesTest, DataReadyListsTheDataTypesOfTheShownChannels) {
    const DataTypesCase& c = GetParam();
    build(c.types, 60, c.channels);
    dataReady();
    // The listed types must follow "Data ready" in one run, one line each. For "All" that is
    // "DATATYPE: 28\nDATATYPE: 50\n": type 50 appears once although two channels have it.
    std::string lines = "Data ready\n";
    for (const int type : c.listed) {
        lines += "DATATYPE: " + std::to_string(type) + "\n";
    }
    EXPECT_NE(readyOutput.find(lines), std::string::npos) << readyOutput;
    auto* types = child<QComboBox>("scalingCombo");
    ASSERT_EQ(types->count(), static_cast<int>(c.listed.size()));
    for (int i = 0; i < types->count(); ++i) {
        EXPECT_EQ(types->itemText(i), QString::number(c.listed[static_cast<std::size_t>(i)]));
    }
    EXPECT_EQ(text("scalingEdit"), c.firstScaling);
    // The selected scaling is the data type itself, so it equals the first, lowest listed type.
    EXPECT_EQ(dialog->GetSelectedScaling(), c.listed.front());
    // In both cases index 1 is type 50, whose scaling reads "1".
    types->setCurrentIndex(1);
    EXPECT_EQ(text("scalingEdit"), "1");

    QStringList labels;
    for (const ChannelLabel& label : dialog->view()->GetLabels()) {
        labels.append(label.text.text());
    }
    // For "Chosen" the labels are C3 then C2, the order of the chosen indices, not sorted.
    EXPECT_EQ(labels, c.labels);
}

// "Chosen" shows channels 3 and 2, of types 50 and 14, so type 28 is left out of the box although
// the source has it.
INSTANTIATE_TEST_SUITE_P(
    Channels, GraphDialogDataTypesTest,
    testing::Values(DataTypesCase{"All", {50, 28, 50}, {}, {28, 50}, "20p", {"C0", "C1", "C2"}},
                    DataTypesCase{
                        "Chosen", {50, 28, 14, 50}, {3, 2}, {14, 50}, "1n", {"C3", "C2"}}),
    [](const testing::TestParamInfo<DataTypesCase>& info) { return std::string(info.param.name); });

TEST_F(GraphDialogTest, ScalingIsTypedWithSiSuffixesAndSteppedOneTwoFive) {
    build({28, 50});
    dataReady();
    // The typed "2n" applies to the selected type 28 as mantissa 2 and exponent -9.
    EXPECT_NE(enter("scalingEdit", "2n").find("Scaling text: 2n\n"), std::string::npos);
    EXPECT_EQ(text("scalingEdit"), "2n");
    const ScalingType typed = dialog->view()->GetScalingFactor(28);
    EXPECT_EQ(typed.mantissa, 2.0f);
    EXPECT_EQ(typed.exponent, -9);
    // Decrease steps to the next coarser value (2n to 5n) and increase to the next finer one (2n
    // to 1n), so the value is reset to 2n in between.
    click("decreaseScalingButton");
    EXPECT_EQ(text("scalingEdit"), "5n");
    enter("scalingEdit", "2n");
    click("increaseScalingButton");
    EXPECT_EQ(text("scalingEdit"), "1n");

    const std::string rejected = enter("scalingEdit", "abc");
    EXPECT_NE(rejected.find("std::invalid_argument::what(): stof\n"), std::string::npos);
    EXPECT_EQ(text("scalingEdit"), "1n");  // the value in effect again

    // A plain exponent form is accepted, but it is shown as "1e-09" rather than turned into a
    // suffix.
    enter("scalingEdit", "1e-9");
    EXPECT_EQ(text("scalingEdit"), "1e-09");

    // From the default 20p: finer 5p 2p 1p 500f, coarser 10p 20p 50p 100p.
    const struct {
        const char* button;
        std::vector<QString> shown;
    } walks[] = {{"increaseScalingButton", {"5p", "2p", "1p", "500f"}},
                 {"decreaseScalingButton", {"10p", "20p", "50p", "100p"}}};
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.button);
        enter("scalingEdit", "20p");
        for (const auto& expected : walk.shown) {
            click(walk.button);
            EXPECT_EQ(text("scalingEdit"), expected);
        }
    }
}

// Before any data-ready call no type is selected (-1). Steps and typed text then leave type 28 at
// its default 20 × 10^-12.
TEST_F(GraphDialogTest, ScalingControlsWaitForTheFirstDataTypes) {
    build({28});
    EXPECT_EQ(dialog->GetSelectedScaling(), -1);
    click("increaseScalingButton");
    click("decreaseScalingButton");
    enter("scalingEdit", "5p");
    const ScalingType untouched = dialog->view()->GetScalingFactor(28);
    EXPECT_EQ(untouched.mantissa, 20.0f);
    EXPECT_EQ(untouched.exponent, -12);
}

TEST_F(GraphDialogTest, TimeScaleAndAveragesShowTheValueInEffect) {
    build();
    // 500 is above the limit: the message may go to stdout or stderr, and the edit shows 120, the
    // value in effect.
    EXPECT_NE(enter("timeScaleEdit", "500", true).find("Max divisions is 120\n"),
              std::string::npos);
    EXPECT_EQ(text("timeScaleEdit"), "120");
    enter("timeScaleEdit", "2.5");
    EXPECT_EQ(text("timeScaleEdit"), "2.5");
    // An unparsable time scale prints the parse error but is left in the edit, unlike the scaling
    // edit, which shows the value in effect again.
    const std::string bad = enter("timeScaleEdit", "abc", true);
    EXPECT_NE(bad.find("Time parse str: abc\nstd::invalid_argument::what(): stof\n"),
              std::string::npos)
        << bad;
    EXPECT_EQ(text("timeScaleEdit"), "abc");

    // An average count of 0 is shown as 1.
    enter("numAveragesEdit", "0");
    EXPECT_EQ(text("numAveragesEdit"), "1");
    enter("numAveragesEdit", "8");
    EXPECT_EQ(text("numAveragesEdit"), "8");
    EXPECT_EQ(dialog->view()->GetNumFftAverages(), 8);
    const std::string badCount = enter("numAveragesEdit", "many", true);
    EXPECT_NE(badCount.find("Averages parse str: many\nstd::invalid_argument::what(): stoi\n"),
              std::string::npos);
}

struct RateCase {
    const char* name;
    double rate;
    int highestCorner;      // Hz, of both filter boxes
    const char* timeScale;  // shown once the data is ready
};

class GraphDialogRateTest : public GraphDialogTest, public testing::WithParamInterface<RateCase> {};

// The corner boxes offer only what the filter stages accept at the source's rate: whole hertz
// below half the rate, at most 300. The time scale shown is the one the rate allows.
TEST_P(GraphDialogRateTest, ControlsFollowTheSampleRate) {
    // Set before build, since build passes sampleRate to the source. For 250 Hz, half is 125, so
    // the highest whole hertz below it is 124. For 600.614 Hz, half is 300.307, which the cap
    // brings to 300.
    const RateCase& c = GetParam();
    sampleRate = c.rate;
    build();
    for (const char* name : {"lowPassSpin", "highPassSpin"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(child<QSpinBox>(name)->minimum(), 1);
        EXPECT_EQ(child<QSpinBox>(name)->maximum(), c.highestCorner);
    }
    dataReady();
    EXPECT_EQ(text("timeScaleEdit"), c.timeScale);
}

INSTANTIATE_TEST_SUITE_P(Rates, GraphDialogRateTest,
                         testing::Values(RateCase{"Rate1000", 1000.0, 300, "10"},
                                         RateCase{"Rate250", 250.0, 124, "10"},
                                         RateCase{"Rate500", 500.0, 249, "10"},
                                         RateCase{"Rate600_614", 600.614, 300, "10"},
                                         RateCase{"Rate20000", 20000.0, 300, "6"}),
                         [](const testing::TestParamInfo<RateCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(GraphDialogTest, FilterChecksSetTheCutOffFirstAndLockTheirSpinBox) {
    build();
    auto* check = child<QCheckBox>("lowPassCheck");
    auto* spin = child<QSpinBox>("lowPassSpin");
    spin->setValue(30);
    // Clicking prints the cut-off from the spin box before the filter-on line. While the filter is
    // on, its spin box is disabled.
    const std::string on = captured([&] { QTest::mouseClick(check, Qt::LeftButton); });
    EXPECT_NE(on.find("Low Pass: 30Hz\nLow pass filter freq: 30 mode: Butterworth order: 4 on\n"),
              std::string::npos)
        << on;
    EXPECT_FALSE(spin->isEnabled());
    const std::string off = captured([&] { QTest::mouseClick(check, Qt::LeftButton); });
    EXPECT_NE(off.find("Low pass filter off\n"), std::string::npos);
    EXPECT_TRUE(spin->isEnabled());

    child<QSpinBox>("highPassSpin")->setValue(5);
    const std::string high =
        captured([&] { QTest::mouseClick(child<QCheckBox>("highPassCheck"), Qt::LeftButton); });
    EXPECT_NE(high.find("High Pass: 5Hz\nHigh pass filter freq: 5 mode: Butterworth order: 4 on\n"),
              std::string::npos);
    const std::string line =
        captured([&] { QTest::mouseClick(child<QCheckBox>("lineFreqCheck"), Qt::LeftButton); });
    EXPECT_NE(line.find("Line frequency filters on\n"), std::string::npos);

    // Index 1 of the family box is Chebyshev, and index 1 of the order box is order 2.
    captured([&] { child<QComboBox>("filterModeCombo")->setCurrentIndex(1); });
    EXPECT_EQ(source->GetFilterMode(), Chebyshev);
    captured([&] { child<QComboBox>("filterOrderCombo")->setCurrentIndex(1); });
    EXPECT_EQ(source->GetFilterOrder(), 2);
}

TEST_F(GraphDialogTest, DomainButtonSwitchesBetweenTimeAndSpectrum) {
    build();
    dataReady();
    // Starts from Scroll, so the second click shows the previous time view is restored, not only a
    // default one.
    captured([&] { dialog->view()->setGraphType(Scroll); });
    click("domainButton");
    EXPECT_EQ(dialog->view()->graphType(), Spectrum);
    EXPECT_EQ(child<QPushButton>("domainButton")->text(), "Time");
    EXPECT_TRUE(child<QFrame>("fftFrame")->isVisible());
    EXPECT_FALSE(child<QFrame>("timeFrame")->isVisible());
    click("domainButton");
    EXPECT_EQ(dialog->view()->graphType(), Scroll);
    EXPECT_EQ(child<QPushButton>("domainButton")->text(), "FFT");
    EXPECT_TRUE(child<QFrame>("timeFrame")->isVisible());
    EXPECT_EQ(text("timeScaleEdit"), "10");
}

TEST_F(GraphDialogTest, PauseAndResetAndSpacing) {
    build();
    dataReady();
    click("playButton");
    EXPECT_EQ(child<QPushButton>("playButton")->text(), "Play");
    EXPECT_TRUE(dialog->view()->IsPaused());
    click("playButton");
    EXPECT_EQ(child<QPushButton>("playButton")->text(), "Pause");
    EXPECT_FALSE(dialog->view()->IsPaused());

    // A reset asked for by the view ends a pause.
    click("playButton");
    // A reset requested from the view ends the pause, and the button reads "Pause" again.
    captured([&] { dialog->view()->requestReset(); });
    EXPECT_EQ(child<QPushButton>("playButton")->text(), "Pause");
    EXPECT_FALSE(dialog->view()->IsPaused());

    // Each spacing step changes the ticks per graph by one: 1 to 2 and back.
    click("increaseSpacingButton");
    EXPECT_EQ(dialog->view()->GetTicksPerGraph(), 2);
    click("decreaseSpacingButton");
    EXPECT_EQ(dialog->view()->GetTicksPerGraph(), 1);
}

TEST_F(GraphDialogTest, ClosingClosesTheView) {
    build();
    // Closing prints the window's message before the view's.
    const std::string out = captured([&] { dialog->close(); });
    EXPECT_NE(out.find("Closing graphDialog\nClosing graphView\n"), std::string::npos) << out;
}

}  // namespace
