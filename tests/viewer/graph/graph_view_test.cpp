// Operations of the graph view: scaling, time scale, slot height, modes, spectrum settings,
// context menu, reset key, colour properties.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QStringList>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph_view_fixture.h"

namespace {

using namespace test_colors;

// A view that is never shown: operations that need no context.
struct Unshown {
    std::shared_ptr<TestDataSource> source = std::make_shared<TestDataSource>(namedChannels(3));
    // The source member is declared first so that it is built before the view that takes it; the
    // view gets no chosen channels and is never shown, so only calls that need no GL context can
    // be made on it.
    GraphView view{GraphViewConfig{}, source};
};

// ---- Scaling ------------------------------------------------------------------------------

TEST_F(GraphViewTest, ScalingDefaultsAreInsertedOnFirstUseAndKeptWhenReplaced) {
    open({{"C0", 51, 1.0f, {}}});  // a data type none of the cases asks for
    GraphView& v = *view;
    // Expected default full scale per data type, as mantissa times ten to the exponent.
    struct Case {
        int dataType;
        float mantissa;
        int exponent;
    };
    // For each data type the first GetScalingFactor call both returns the default and inserts it,
    // so HasScaling flips from false to true; 28 gives 20e-12 = 2e-11 and 14 gives 1e-9, the same
    // values as fullScale in the fixture.
    for (const Case& c : {Case{28, 20.0f, -12}, Case{14, 1.0f, -9}, Case{50, 1.0f, 0}}) {
        SCOPED_TRACE(c.dataType);
        EXPECT_FALSE(v.HasScaling(c.dataType));
        const ScalingType s = v.GetScalingFactor(c.dataType);
        EXPECT_EQ(s.mantissa, c.mantissa);
        EXPECT_EQ(s.exponent, c.exponent);
        EXPECT_TRUE(v.HasScaling(c.dataType));
    }
    // Get multiplies the mantissa by ten to the exponent: 20 * 1e-12 = 2e-11.
    EXPECT_FLOAT_EQ(ScalingType(20.0f, -12).Get(), 2e-11f);

    // A replaced scaling is returned as set, not the default.
    v.SetScalingFactor(28, ScalingType(5.0f, -12));
    EXPECT_FLOAT_EQ(v.GetScalingFactor(28).Get(), 5e-12f);
    v.SetScalingFactor(7, ScalingType(2.0f, 3));  // never asked for before
    EXPECT_FLOAT_EQ(v.GetScalingFactor(7).Get(), 2000.0f);
    // Gains follow the tick spacing of the layout in use; layouts keep the scalings.
    v.IncreaseGraphHeight();
    // The spectrum layout has its own tick spacing; the scaling set for 28 must survive the
    // switch.
    v.EnableFft(true);
    EXPECT_FLOAT_EQ(v.GetScalingFactor(28).Get(), 5e-12f);
    // The gain is the tick spacing divided by the full scale, so one full scale spans one
    // division: 5e-12 maps to one tick spacing.
    EXPECT_FLOAT_EQ(v.GetScaling(28), v.GetTickSpacing() * (1.0f / 5e-12f));
    // Data type 50 keeps its default full scale of 1.0, so its gain is exactly the tick spacing.
    EXPECT_FLOAT_EQ(v.GetScaling(50), v.GetTickSpacing());
}

// ---- Time scale ---------------------------------------------------------------------------

struct DivisionsCase {
    // Test name, from caseName.
    const char* name;
    // Requested time scale, in seconds.
    float seconds;
    // Value SetDivisions returns and keeps after clamping.
    float inEffect;
    const char* message;  // standard error
    // Expected point count: seconds in effect times the source rate, e.g. 2.5 s at 1 kHz gives
    // 2500.
    int points;
    int whole;  // getDivisions
    // Vertical grid lines expected; also the number of frame segments beyond the two every layout
    // has.
    int verticalLines;
    double rate = 1000.0;  // of the source
};

class GraphViewDivisionsTest : public GraphViewTest,
                               public testing::WithParamInterface<DivisionsCase> {};

TEST_P(GraphViewDivisionsTest, SetDivisionsClampsAndRefusesNonNumbers) {
    const DivisionsCase& c = GetParam();
    sampleRate = c.rate;
    open(namedChannels(2));
    // Data and a first frame make the view live before the change, so the test covers a change
    // between paints.
    source->push(100);
    frame();

    // Collects what SetDivisions writes to standard error, compared exactly with the case's
    // message.
    CapturedOutput err(CapturedOutput::Err);
    const float result = view->SetDivisions(c.seconds);
    EXPECT_EQ(err.take(), c.message);
    EXPECT_FLOAT_EQ(result, c.inEffect);
    EXPECT_FLOAT_EQ(view->divisions(), c.inEffect);
    EXPECT_EQ(view->getDivisions(), c.whole);
    EXPECT_EQ(view->GetNumPoints(), c.points);
    EXPECT_EQ(view->GetXPositions().size(), static_cast<std::size_t>(c.points));
    EXPECT_EQ(view->GetFrameSegments().size(), static_cast<std::size_t>(2 + c.verticalLines));

    // The new grid reaches the GPU although the change came outside a paint.
    const Picture p = frame();
    ASSERT_FALSE(p.image.isNull());
    // A row 2.5 ticks below the top edge crosses only vertical grid lines, away from any
    // horizontal one.
    const int row = p.row(0.95f - 2.5f * view->GetTickSpacing());
    int lines = 0;
    // Counts rising edges, a GRID pixel whose left neighbour is not GRID, so each line counts once
    // whatever its width; the start two columns right of the left edge skips the vertical axis.
    for (int col = p.column(view->GetLeftEdge()) + 2; col <= p.column(0.95f) + 1; ++col) {
        lines += p.is(col, row, GRID) && !p.is(col - 1, row, GRID) ? 1 : 0;
    }
    EXPECT_EQ(lines, c.verticalLines);
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// At 5 kHz the point limit allows 120000 / 5000 = 24 s; at 7 kHz it allows 17.142857 s, printed as
// 17.1429 and truncated to 17 whole divisions; at 250 Hz 120 s need only 30000 points, so the 120
// s bound applies; non-numbers fall back to 10 s.
INSTANTIATE_TEST_SUITE_P(
    Values, GraphViewDivisionsTest,
    testing::Values(
        DivisionsCase{"Above120", 200.0f, 120.0f, "Max divisions is 120\n", 120000, 120, 120},
        DivisionsCase{"Below01", 0.05f, 0.1f, "Min divisions is 0.1\n", 100, 0, 0},
        DivisionsCase{"Fraction", 2.5f, 2.5f, "", 2500, 2, 2},
        DivisionsCase{"Max", 120.0f, 120.0f, "", 120000, 120, 120},
        DivisionsCase{"NaN", NaN, 10.0f, "Invalid divisions nan\n", 10000, 10, 10},
        DivisionsCase{"PlusInf", INF, 10.0f, "Invalid divisions inf\n", 10000, 10, 10},
        DivisionsCase{"MinusInf", -INF, 10.0f, "Invalid divisions -inf\n", 10000, 10, 10},
        // Above 1 kHz the point limit bounds the time scale before the 120 s do.
        DivisionsCase{"Above24At5kHz", 30.0f, 24.0f, "Max divisions is 24\n", 120000, 24, 24,
                      5000.0},
        DivisionsCase{"Below24At5kHz", 20.0f, 20.0f, "", 100000, 20, 20, 5000.0},
        DivisionsCase{"AboveMaxAt7kHz", 120.0f, 120000.0f / 7000.0f, "Max divisions is 17.1429\n",
                      120000, 17, 17, 7000.0},
        DivisionsCase{"Above120At250Hz", 200.0f, 120.0f, "Max divisions is 120\n", 30000, 120, 120,
                      250.0}),
    caseName<DivisionsCase>);

// A configured time scale that holds too many points at the source's rate is shortened by the
// layout, also when it is restored on leaving the spectrum.
TEST_F(GraphViewTest, ConfiguredTimeScalesAreHeldToThePointLimit) {
    // At 5 kHz both configured scales exceed the 24 s the point limit allows.
    sampleRate = 5000.0;
    GraphViewConfig config;
    config.divisions = 100.0f;
    config.timeDivisions = 60.0f;
    open(namedChannels(1), config);
    EXPECT_FLOAT_EQ(view->divisions(), 24.0f);
    EXPECT_EQ(view->GetNumPoints(), GraphView::MAX_POINTS);
    // Entering and leaving the spectrum restores the time scale, which must again be shortened to
    // 24 s.
    view->EnableFft(true);
    view->EnableFft(false);
    EXPECT_FLOAT_EQ(view->divisions(), 24.0f);
    EXPECT_EQ(view->GetNumPoints(), GraphView::MAX_POINTS);
    // A frame with the maximum point count must still render.
    const Picture p = pushAndFrame(50);
    EXPECT_FALSE(p.image.isNull());
}

TEST_F(GraphViewTest, SetDivisionsStartsAFreshPicture) {
    open(namedChannels(1));
    pushAndFrame(10);
    pushAndFrame(300);
    // 10 plus 300 pushed samples put the sweep at 310.
    ASSERT_EQ(view->GetSweepPos(), 310);
    // Standard output is searched for the resetGraph line, since other text may be written with
    // it.
    CapturedOutput out(CapturedOutput::Out);
    view->SetDivisions(2.0f);
    EXPECT_NE(out.take().find("resetGraph\n"), std::string::npos);
    EXPECT_EQ(view->GetSweepPos(), 0);
    pushAndFrame(20);
    EXPECT_EQ(view->GetSweepPos(), 10);  // a fresh record takes the ten newest samples
}

// ---- Slot height --------------------------------------------------------------------------

TEST_F(GraphViewTest, SlotHeightStepsByOneDivision) {
    // 40 channels is more than the 17 slots of the smallest height, so the slot count is set by
    // the height alone.
    open(namedChannels(40));
    // One action and the layout expected after it.
    struct Step {
        const char* name;
        void (*apply)(GraphView&);
        int graphHeight;
        int ticksPerGraph;
        int slots;
    };
    // Each step adds or removes 10 to the graph height and one tick per slot; decreasing at the
    // minimum keeps 25 and 17 slots, DecreaseGraphHeight(false) goes back one step,
    // DecreaseGraphHeight(true) drops from 45 straight to the minimum.
    const Step steps[] = {
        {"decrease at the minimum", [](GraphView& v) { v.DecreaseGraphHeight(); }, 25, 1, 17},
        {"increase", [](GraphView& v) { v.IncreaseGraphHeight(); }, 35, 2, 8},
        {"increase", [](GraphView& v) { v.IncreaseGraphHeight(); }, 45, 3, 5},
        {"decrease", [](GraphView& v) { v.DecreaseGraphHeight(false); }, 35, 2, 8},
        {"increase", [](GraphView& v) { v.IncreaseGraphHeight(); }, 45, 3, 5},
        {"back to the minimum", [](GraphView& v) { v.DecreaseGraphHeight(true); }, 25, 1, 17},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.apply(*view);
        EXPECT_EQ(view->GetGraphHeight(), s.graphHeight);
        EXPECT_EQ(view->GetTicksPerGraph(), s.ticksPerGraph);
        EXPECT_EQ(view->GetNumGraphsOnScreen(), s.slots);
        ASSERT_EQ(view->GetLabels().size(), static_cast<std::size_t>(s.slots));
        // Slot height in normalised coordinates; the last label is placed five pixels off the
        // pixel of the last slot's lower boundary.
        const float h = view->GetTickSpacing() * static_cast<float>(s.ticksPerGraph);
        EXPECT_EQ(view->GetLabels().back().y,
                  view->ToPixel(0.95f - static_cast<float>(s.slots) * h) - 5);
    }

    // Slots taller than the plot: nothing fits, nothing is drawn.
    for (int i = 0; i < 17; ++i) {
        // From 1 tick per slot, 17 increases give 18 ticks, more than the plot height holds, so no
        // slot fits.
        view->IncreaseGraphHeight();
    }
    EXPECT_EQ(view->GetTicksPerGraph(), 18);
    EXPECT_EQ(view->GetNumGraphsOnScreen(), 0);
    const Picture p = pushAndFrame(100);
    ASSERT_FALSE(p.image.isNull());
    // No traces are drawn, yet the sweep line is.
    EXPECT_EQ(p.count(p.image.rect(), TRACE), 0);
    EXPECT_GT(p.count(p.image.rect(), SWEEP), 0);
}

// ---- Modes --------------------------------------------------------------------------------

TEST_F(GraphViewTest, ModeChangesRestoreTheConfiguredTimeScale) {
    open(namedChannels(2), configFor(Scroll));
    QSignalSpy resets(view.get(), &GraphView::sigResetRequested);
    view->SetDivisions(2.5f);
    EXPECT_EQ(resets.count(), 0);  // a layout change resets directly, without asking

    // The spectrum layout sets 5 divisions and 511 points spanning the left edge to 0.95.
    view->EnableFft(true);
    EXPECT_EQ(view->graphType(), Spectrum);
    EXPECT_FLOAT_EQ(view->divisions(), 5.0f);
    EXPECT_EQ(view->GetNumPoints(), 511);
    EXPECT_NEAR(view->GetXPositions().front(), view->GetLeftEdge(), 1e-6);
    EXPECT_NEAR(view->GetXPositions().back(), 0.95f, 1e-5);  // left edge + xrange
    view->EnableFft(true);  // twice in a row still returns to the time mode
    view->EnableFft(false);
    EXPECT_EQ(view->graphType(), Scroll);
    EXPECT_FLOAT_EQ(view->divisions(), 10.0f);
    EXPECT_EQ(view->GetNumPoints(), 10000);
    // Each of the three EnableFft calls, the repeated one included, emits one reset request.
    EXPECT_EQ(resets.count(), 3);
    const Picture p = pushAndFrame(50);
    EXPECT_FALSE(p.image.isNull());
}

// ---- Spectrum axis ------------------------------------------------------------------------

struct SpectrumAxisCase {
    const char* name;
    double rate;
    // Only frequencies of 1, 2 or 5 times a decade that lie within the axis range, e.g. at 250 Hz
    // the axis spans about 0.244 to 124.8 Hz, so 0.5 Hz is first and 100 Hz last.
    std::vector<QString> labels;  // named frequencies, left to right
    int ticks;                    // on the axis: every decade and 2 ... 9 times each
};

class GraphViewSpectrumAxisTest : public GraphViewTest,
                                  public testing::WithParamInterface<SpectrumAxisCase> {};

// Bin k of the 1024-point transform lies at k * rate / 1024 Hz; the axis runs logarithmically
// from bin 1 to bin 511, with a grid line at every decade on it, ticks at 2 ... 9 times each,
// and names at 1, 2 and 5 times each up to half the rate.
TEST_P(GraphViewSpectrumAxisTest, GridFollowsTheDecadesOfTheSampleRate) {
    const SpectrumAxisCase& c = GetParam();
    sampleRate = c.rate;
    open(namedChannels(2), configFor(Spectrum));
    const float left = view->GetLeftEdge();
    // Bin 1 maps to the left edge, bin 511 to 0.95, and bin 64 to x position 63 since the
    // positions start at bin 1.
    EXPECT_NEAR(view->FrequencyToX(c.rate / 1024), left, 1e-5);
    EXPECT_NEAR(view->FrequencyToX(511 * c.rate / 1024), 0.95f, 1e-5);
    EXPECT_NEAR(view->FrequencyToX(64 * c.rate / 1024), view->GetXPositions()[63], 1e-5);

    std::vector<QString> labels;
    std::vector<float> gridLines;
    for (const FrequencyLabel& label : view->GetFrequencyLabels()) {
        labels.push_back(label.text.text());
        // Divides by the label's decade; the 1e-9 keeps log10 of an exact power of ten from
        // rounding just below the whole number, so 100 gives 1 and 50 gives 5.
        const double mantissa = label.hz / std::pow(10.0, std::floor(std::log10(label.hz) + 1e-9));
        // A mantissa of 1 marks a decade, where a grid line must lie.
        if (std::fabs(mantissa - 1.0) < 1e-9) {
            gridLines.push_back(view->FrequencyToX(label.hz));
        }
    }
    EXPECT_EQ(labels, c.labels);
    std::vector<float> vertical;
    for (const LineSegment& s : view->GetGridSegments()) {
        // Vertical segments are those with equal x.
        if (s.p0.x == s.p1.x) {
            vertical.push_back(s.p0.x);
        }
    }
    // Vertical grid lines must match the decade labels exactly, in order and position.
    EXPECT_EQ(vertical, gridLines);

    // Every tick sits at a whole multiple of its decade.
    int ticks = 0;
    for (const LineSegment& s : view->GetFrameSegments()) {
        // Skips horizontal segments and the vertical axis at the left edge.
        if (s.p0.x != s.p1.x || s.p0.x == left) {
            continue;  // the axes
        }
        ++ticks;
        // Inverts the logarithmic mapping: the fraction f of the way from the left edge to 0.95 is
        // bin 511^f, so f = 0 is bin 1 and f = 1 is bin 511.
        const double bin = std::pow(511.0, (s.p0.x - left) / (0.95 - left));
        const double hz = bin * c.rate / 1024;
        const double multiple = hz / std::pow(10.0, std::floor(std::log10(hz) + 1e-9));
        // The frequency of each tick must be within 2e-3 of a whole multiple of its decade.
        EXPECT_NEAR(multiple, std::round(multiple), 2e-3) << hz << " Hz";
    }
    EXPECT_EQ(ticks, c.ticks);

    // Back in a time mode, the grid is the time scale's again.
    view->setGraphType(Sweep);
    EXPECT_TRUE(view->GetFrequencyLabels().empty());
    // Twelve segments: the two frame segments plus ten vertical lines of the 10 s scale.
    EXPECT_EQ(view->GetFrameSegments().size(), 12u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, GraphViewSpectrumAxisTest,
    testing::Values(
        SpectrumAxisCase{
            "Rate100",
            100.0,
            {"0.1 Hz", "0.2 Hz", "0.5 Hz", "1 Hz", "2 Hz", "5 Hz", "10 Hz", "20 Hz", "50 Hz"},
            3 + 20},
        SpectrumAxisCase{"Rate250",
                         250.0,
                         {"0.5 Hz", "1 Hz", "2 Hz", "5 Hz", "10 Hz", "20 Hz", "50 Hz", "100 Hz"},
                         3 + 23},
        SpectrumAxisCase{
            "Rate1000",
            1000.0,
            {"1 Hz", "2 Hz", "5 Hz", "10 Hz", "20 Hz", "50 Hz", "100 Hz", "200 Hz", "500 Hz"},
            3 + 20},
        SpectrumAxisCase{"Rate2500",
                         2500.0,
                         {"5 Hz", "10 Hz", "20 Hz", "50 Hz", "100 Hz", "200 Hz", "500 Hz", "1 kHz"},
                         3 + 23}),
    caseName<SpectrumAxisCase>);

// ---- Spectrum settings --------------------------------------------------------------------

TEST(GraphViewSpectrumSettingsTest, AverageCountOutsideOneToThirtyTwoIsIgnored) {
    // The average count needs no context, so an unshown view serves.
    Unshown u;
    struct Case {
        int count;
        int inEffect;
    };
    // Counts outside 1 ... 32 return and keep the value already in effect: the first 0 shows it
    // starts at 1, then after 32 is accepted, 0 and -5 keep 32.
    for (const Case& c : {Case{0, 1}, Case{33, 1}, Case{32, 32}, Case{0, 32}, Case{-5, 32},
                          Case{1, 1}, Case{8, 8}}) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(u.view.SetNumFftAverages(c.count), c.inEffect);
        EXPECT_EQ(u.view.GetNumFftAverages(), c.inEffect);
    }
}

// ---- Context menu -------------------------------------------------------------------------

struct MenuCase {
    // Mode the view is in when the menu opens.
    GraphingType mode;
    // Text of the second action.
    const char* toggleText;
    // Mode after triggering the second action; from the spectrum it is Sweep.
    GraphingType afterToggle;
};

class GraphViewMenuTest : public GraphViewTest, public testing::WithParamInterface<MenuCase> {
protected:
    // Opens the context menu with a right click, and once it shows, records it and triggers
    // the action at `trigger`.
    void openMenu(int trigger) {
        // The test expects the menu to run to its end inside sendEvent, so it is inspected from a
        // timer that polls every 10 ms; seen stops the polling after the first look.
        bool seen = false;
        auto inspect = [&, this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) {
                return;
            }
            seen = true;
            title = menu->title();
            texts.clear();
            for (QAction* action : menu->actions()) {
                texts << action->text();
            }
            EXPECT_EQ(menu->parent(), view.get());
            // value returns null for an index past the actions, and then nothing is triggered; the
            // action is picked before the menu closes.
            QAction* chosen = menu->actions().value(trigger);
            menu->close();
            if (chosen != nullptr) {
                chosen->trigger();
            }
        };
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!seen) {
                inspect();
            }
        });
        poll.start(10);
        const QPoint at(200, 200);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QApplication::sendEvent(view.get(), &event);
        EXPECT_TRUE(seen) << "no context menu";
        // The menu must be gone once its run ends, not left as a child of the view.
        EXPECT_TRUE(view->findChildren<QMenu*>().isEmpty()) << "the menu outlives its run";
    }

    QString title;
    QStringList texts;
};

TEST_P(GraphViewMenuTest, MenuOffersTheOtherTimeMode) {
    const MenuCase& c = GetParam();
    // The spectrum case starts in Sweep and switches with EnableFft before the spy exists, so that
    // switch is not counted.
    open(namedChannels(2), configFor(c.mode == Spectrum ? Sweep : c.mode));
    if (c.mode == Spectrum) {
        view->EnableFft(true);
    }
    QSignalSpy resets(view.get(), &GraphView::sigResetRequested);

    // Action 1 is the mode toggle: it changes the mode and requests one reset.
    openMenu(1);
    EXPECT_EQ(title, "Context menu");
    EXPECT_EQ(texts, QStringList({"Reset", c.toggleText}));
    EXPECT_EQ(view->graphType(), c.afterToggle);
    EXPECT_EQ(resets.count(), 1);

    // Action 0 is Reset: one more request, the mode unchanged.
    openMenu(0);
    EXPECT_EQ(view->graphType(), c.afterToggle);
    EXPECT_EQ(resets.count(), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, GraphViewMenuTest,
                         testing::Values(MenuCase{Sweep, "Switch to Scroll", Scroll},
                                         MenuCase{Scroll, "Switch to Sweep", Sweep},
                                         MenuCase{Spectrum, "Switch to Sweep", Sweep}),
                         [](const testing::TestParamInfo<MenuCase>& info) {
                             return modeName(info.param.mode);
                         });

// ---- Reset key ----------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    // Each pair is sent as a press and a release, with a frame between them.
    std::vector<std::pair<Qt::Key, bool>> presses;  // key, auto-repeated
    // Reset requests expected after all presses.
    int resets;
};

class GraphViewKeyTest : public GraphViewTest, public testing::WithParamInterface<KeyCase> {};

// Each press of R is answered by one reset request at the next frame.
TEST_P(GraphViewKeyTest, ResetKeyRequestsOneResetPerPress) {
    open(namedChannels(1));
    QSignalSpy resets(view.get(), &GraphView::sigResetRequested);
    // A press alone emits nothing; the request comes during the next frame.
    for (const auto& [key, repeated] : GetParam().presses) {
        const int before = resets.count();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeated);
        QApplication::sendEvent(view.get(), &press);
        EXPECT_EQ(resets.count(), before) << "requested before the frame";
        frame();
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), repeated);
        QApplication::sendEvent(view.get(), &release);
    }
    frame();
    EXPECT_EQ(resets.count(), GetParam().resets);
    EXPECT_EQ(view->GetSweepPos(), 0);  // a request alone resets nothing
}

INSTANTIATE_TEST_SUITE_P(
    Presses, GraphViewKeyTest,
    testing::Values(
        KeyCase{"OnePress", {{Qt::Key_R, false}}, 1},
        KeyCase{"AutoRepeatIgnored", {{Qt::Key_R, false}, {Qt::Key_R, true}, {Qt::Key_R, true}}, 1},
        KeyCase{"TwoPresses", {{Qt::Key_R, false}, {Qt::Key_R, false}}, 2},
        KeyCase{"OtherKeys", {{Qt::Key_S, false}, {Qt::Key_Space, false}}, 0}),
    caseName<KeyCase>);

// keyClick sends a press and a release; a second frame must not repeat the request.
TEST_F(GraphViewTest, KeyClickRequestsReset) {
    open(namedChannels(1));
    QSignalSpy resets(view.get(), &GraphView::sigResetRequested);
    QTest::keyClick(view.get(), Qt::Key_R);
    frame();
    frame();
    EXPECT_EQ(resets.count(), 1);
}

// ---- Colour properties --------------------------------------------------------------------

struct ColorProperty {
    // Property name, as style sheets use it.
    const char* name;
    // Expected notify signal.
    const char* signal;
    // Getter compared with what setProperty stored.
    QColor (GraphView::*read)() const;
};

const ColorProperty COLOR_PROPERTIES[] = {
    {"graphlinecolor", "graphLineColorChanged", &GraphView::graphLineColor},
    {"graphinputlinecolor", "graphInputLineColorChanged", &GraphView::graphInputLineColor},
    {"graphframecolor", "graphFrameColorChanged", &GraphView::graphFrameColor},
    {"graphbgcolor", "graphBackgroundColorChanged", &GraphView::graphBackgroundColor},
    {"graphsweeplinecolor", "graphSweepLineColorChanged", &GraphView::graphSweepLineColor},
    {"graphgridcolor", "graphGridColorChanged", &GraphView::graphGridColor},
};

TEST(GraphViewColorTest, ColoursArePropertiesWithChangeSignals) {
    Unshown u;
    const QMetaObject* meta = u.view.metaObject();
    for (const ColorProperty& c : COLOR_PROPERTIES) {
        SCOPED_TRACE(c.name);
        const int index = meta->indexOfProperty(c.name);
        ASSERT_GE(index, 0);
        const QMetaProperty property = meta->property(index);
        EXPECT_EQ(property.metaType(), QMetaType::fromType<QColor>());
        EXPECT_TRUE(property.isReadable());
        EXPECT_TRUE(property.isWritable());
        ASSERT_TRUE(property.hasNotifySignal());
        EXPECT_EQ(property.notifySignal().name(), c.signal);
        // The signal's single parameter is named c.
        EXPECT_EQ(property.notifySignal().parameterNames(), QList<QByteArray>({"c"}));

        // Invalid, reading as black, until a style sheet sets it.
        EXPECT_FALSE((u.view.*c.read)().isValid());
        QSignalSpy changes(&u.view, property.notifySignal());
        // Setting the same colour twice must emit only once.
        EXPECT_TRUE(u.view.setProperty(c.name, QColor(1, 2, 3)));
        EXPECT_TRUE(u.view.setProperty(c.name, QColor(1, 2, 3)));  // unchanged: no signal
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes[0][0].value<QColor>(), QColor(1, 2, 3));
        EXPECT_EQ((u.view.*c.read)(), QColor(1, 2, 3));
    }
    // The first two signals precede the colours.
    EXPECT_LT(meta->indexOfSignal("sigResetRequested()"),
              meta->indexOfSignal("graphLineColorChanged(QColor)"));
}

QString resourceSheet() {
    // Reads the test style sheet from the Qt resources; a failed open fails the test.
    QFile file(":/stylesheets/testsheet.qss");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromLatin1(file.readAll());
}

struct SheetCase {
    const char* name;
    bool onParent;
    // Whether the sheet comes from the resource file or is built from colors.
    bool fromResource;
    std::array<QColor, 6> colors;  // in the order of COLOR_PROPERTIES
};

class GraphViewStyleSheetTest : public GraphViewTest,
                                public testing::WithParamInterface<SheetCase> {};

TEST_P(GraphViewStyleSheetTest, StyleSheetSetsTheColours) {
    const SheetCase& c = GetParam();
    QString sheet;
    if (c.fromResource) {
        sheet = resourceSheet();
    } else {
        // Builds one qproperty declaration per colour in table order, e.g.
        // qproperty-graphlinecolor: #10e010, with name(HexRgb) giving #rrggbb.
        sheet = "GraphView {";
        for (std::size_t i = 0; i < 6; ++i) {
            sheet += QString(" qproperty-%1: %2;")
                         .arg(COLOR_PROPERTIES[i].name, c.colors[i].name(QColor::HexRgb));
        }
        sheet += " }";
    }
    source = std::make_shared<TestDataSource>(namedChannels(2));
    // The parent is local and gone before TearDown, so the view is reset at the end of the test.
    QWidget parent;
    view = std::make_unique<GraphView>(GraphViewConfig{}, source);
    // The spy exists before the sheet is applied: exactly one background change must follow.
    QSignalSpy backgrounds(view.get(), &GraphView::graphBackgroundColorChanged);
    // On the parent the colours reach the view through the parent's style sheet.
    if (c.onParent) {
        view->setParent(&parent);
        parent.setStyleSheet(sheet);
        view->resize(700, 450);
        showAndSettle(parent, {700, 450});
    } else {
        view->setStyleSheet(sheet);
        showAndSettle(*view, {700, 450});
    }
    // Walks both tables by element, not by a shared index: g++ 12 with the sanitizers
    // wrongly reports such an index as maybe uninitialized.
    auto expected = c.colors.begin();
    for (const ColorProperty& property : COLOR_PROPERTIES) {
        EXPECT_EQ((view.get()->*property.read)(), *expected++) << property.name;
    }
    EXPECT_EQ(backgrounds.count(), 1);
    const Picture p = frame();
    ASSERT_FALSE(p.image.isNull());
    // A column 0.08 right of the left edge and a row 1.5 ticks below the top lie between grid
    // lines, so they show the background, colors[3].
    const int between = p.column(view->GetLeftEdge() + 0.08f);
    EXPECT_TRUE(p.is(between, p.row(0.95f - 1.5f * view->GetTickSpacing()), c.colors[3]));
    // Within one pixel of the top edge the grid colour, colors[5], must appear.
    EXPECT_TRUE(p.near(between, p.row(0.95f), c.colors[5]));
    view.reset();  // before its parent
}

// The second case expects the colours the resource sheet sets.
INSTANTIATE_TEST_SUITE_P(
    Sheets, GraphViewStyleSheetTest,
    testing::Values(SheetCase{"OnTheView",
                              false,
                              false,
                              {QColor("#10e010"), QColor("#2040f0"), QColor("#f01010"),
                               QColor("#203040"), QColor("#e0e010"), QColor("#808080")}},
                    SheetCase{"ApplicationSheetOnParent",
                              true,
                              true,
                              {QColor("#27637A"), QColor("#d36737"), QColor("#051C26"),
                               QColor("#F5F6F6"), QColor("#69777D"), QColor("#E2E2E2")}}),
    caseName<SheetCase>);

}  // namespace
