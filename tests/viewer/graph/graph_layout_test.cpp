// Layout and scaling arithmetic of the graph display: plain tests, no X server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_geometry.h"
#include "graph_scale.h"

namespace {

using namespace graph_geometry;
using namespace graph_scale;

// LeftEdge(700, 100) must equal 100 / 350 - 1, about -0.714: across a 700-pixel view the range
// -1..1 has 350 pixels per unit, so a 100-pixel margin sits 100 / 350 in from -1.
TEST(GraphGeometry, SlotsOfA700x450View) {
    EXPECT_NEAR(LeftEdge(700, 100), 100.0 / 350.0 - 1.0, 1e-6);
    // A 450-pixel height yields 17 ticks, and a 26-pixel one yields none.
    EXPECT_EQ(NumTicks(450.0f), 17);
    EXPECT_EQ(NumTicks(26.0f), 0);  // too low for a single slot
    // Count is capped by the ticks on hand: 40 asked of 17 gives 17, while 5 asked gives 5.
    const Slots slots{17, 1, TickSpacing(17)};
    EXPECT_EQ(slots.Count(40), 17);
    EXPECT_EQ(slots.Count(5), 5);
    // The middle value divides the ticks: 17 / 3 leaves 5 slots and 2 / 3 rounds down to none.
    EXPECT_EQ((Slots{17, 3, TickSpacing(17)}.Count(40)), 5);
    EXPECT_EQ((Slots{2, 3, TickSpacing(2)}.Count(40)), 0);
    // Slot zero lines step down by 1.9 / 17 from 0.95, so slot 0 lies at about 0.838 and slot 16,
    // the last of 17, reaches -0.95.
    EXPECT_NEAR(slots.ZeroLine(0), 0.95f - 1.9f / 17, 1e-6);
    EXPECT_NEAR(slots.ZeroLine(16), -0.95f, 1e-5);
    // The name of slot 0 sits five pixels above its zero line at row 31.
    EXPECT_EQ(ToPixel(slots.ZeroLine(0), 450.0f) - 5, 31);
}

// The first shown channel is kept inside 0..channels - visible: 60 of 64 with 15 visible becomes
// 49, a negative request becomes 0, and when there are fewer channels than visible rows (10 of 15,
// or none) the window starts at 0.
TEST(GraphGeometry, ChannelWindowStaysWithinTheChannels) {
    struct Case {
        int wanted, channels, visible, first;
    };
    for (const Case c : {Case{0, 64, 15, 0}, Case{15, 64, 15, 15}, Case{60, 64, 15, 49},
                         Case{-3, 64, 15, 0}, Case{5, 10, 15, 0}, Case{5, 0, 0, 0}}) {
        // Labels any failure with the case it came from.
        SCOPED_TRACE(std::to_string(c.wanted) + " of " + std::to_string(c.channels));
        EXPECT_EQ(ClampFirstChannel(c.wanted, c.channels, c.visible), c.first);
    }
}

// Every point belongs to exactly one group, the groups follow each other without gaps, and a
// group's points all fall in its pixel column.
TEST(GraphGeometry, ColumnGroupsPartitionThePoints) {
    // Cases span many points per column (10000 over 700 pixels, 120000 over 1920) and fewer points
    // than columns (100 over 700), where each group holds a single point.
    struct Case {
        int width;
        int points;
    };
    for (const Case c : {Case{700, 10000}, Case{1920, 120000}, Case{700, 100}}) {
        SCOPED_TRACE(std::to_string(c.width) + " px, " + std::to_string(c.points) + " points");
        // X positions of every point, running from the left edge past a 100-pixel margin.
        const auto x =
            TimePositions(LeftEdge(c.width, 100), c.points, static_cast<float>(c.points));
        const ColumnGroups groups(x, static_cast<float>(c.width));
        ASSERT_GT(groups.Count(), 0);
        // A group is one pixel column holding at least one point, so there can be no more groups
        // than columns or than points.
        EXPECT_LE(groups.Count(), std::min(c.width, c.points));
        EXPECT_EQ(groups.First(0), 0);
        EXPECT_EQ(groups.End(groups.Count() - 1), c.points);
        // Checks that each group is non-empty, begins where the previous one ends, lies in a
        // column right of the previous one, and owns every point it spans.
        for (int g = 0; g < groups.Count(); ++g) {
            ASSERT_LT(groups.First(g), groups.End(g));
            if (g > 0) {
                ASSERT_EQ(groups.First(g), groups.End(g - 1));
                ASSERT_GT(groups.Column(g), groups.Column(g - 1));
            }
            for (int m = groups.First(g); m < groups.End(g); ++m) {
                ASSERT_EQ(groups.GroupOf(m), g);
                ASSERT_EQ(ToColumn(x[static_cast<std::size_t>(m)], static_cast<float>(c.width)),
                          groups.Column(g));
            }
        }
        // The plot ends at x = 0.95.
        EXPECT_NEAR(x.back(), 0.95f, 2.0f / static_cast<float>(c.points) + 0.001f);
    }
}

// Both sequences start from 20p and take four steps each, and the last two checks show how a step
// crosses a prefix boundary: 1p made finer gives 500f, and 5e-10 made coarser gives 1n.
TEST(GraphScale, StepsFollowOneTwoFive) {
    std::vector<std::string> finer;
    std::vector<std::string> coarser;
    // 20 × 10^-12, which reads as 20p.
    ScalingType f(20.0f, -12);
    ScalingType c(20.0f, -12);
    for (int i = 0; i < 4; ++i) {
        f = Finer(f);
        c = Coarser(c);
        finer.push_back(PrefixText(f));
        coarser.push_back(PrefixText(c));
    }
    EXPECT_EQ(finer, (std::vector<std::string>{"5p", "2p", "1p", "500f"}));
    EXPECT_EQ(coarser, (std::vector<std::string>{"10p", "20p", "50p", "100p"}));
    EXPECT_EQ(PrefixText(Finer(ScalingType(1.0f, -12))), "500f");
    EXPECT_EQ(PrefixText(Coarser(ScalingType(5.0f, -10))), "1n");
}

// The value is scaled into a prefix: 5 × 10^-16 reads as 500a, while 1e-9 with exponent 0 keeps no
// prefix and is printed in exponent form as 1e-09.
TEST(GraphScale, PrefixTexts) {
    struct Case {
        ScalingType s;
        const char* text;
    };
    for (const Case& c :
         {Case{{20.0f, -12}, "20p"}, Case{{1.0f, -9}, "1n"}, Case{{1e-9f, 0}, "1e-09"},
          Case{{2.0f, 3}, "2k"}, Case{{5.0f, -16}, "500a"}, Case{{1.0f, 0}, "1"}}) {
        EXPECT_EQ(PrefixText(c.s), c.text);
    }
    // Maps a prefix letter to its power of ten and gives nullopt for an unknown letter.
    EXPECT_EQ(PrefixExponent('p'), -12);
    EXPECT_EQ(PrefixExponent('k'), 3);
    EXPECT_EQ(PrefixExponent('x'), std::nullopt);
    EXPECT_EQ(PrefixExponent('P'), std::nullopt);  // case matters
}

// The legend is the channel number, then the scale per division followed by the unit.
TEST(GraphScale, LegendNamesTheFullScalePerDivisionInSiUnits) {
    EXPECT_EQ(LegendText(28, ScalingType(20.0f, -12)), "28: 20 pT/div");
    EXPECT_EQ(LegendText(50, ScalingType(1.0f, 0)), "50: 1 T/div");
    EXPECT_EQ(LegendText(50, ScalingType(500.0f, -15)), "50: 500 fT/div");
    // Channel 14 shows no unit letter after its prefix.
    EXPECT_EQ(LegendText(14, ScalingType(1.0f, -9)), "14: 1 n/div");
    // 0.5 V becomes 500 mV; a value just under 1 uT rounds up to 1 uT; zero takes no prefix.
    EXPECT_EQ(SiText(0.5, "V"), "500 mV");
    EXPECT_EQ(SiText(1e-9 * 999.9999999, "T"), "1 uT");
    EXPECT_EQ(SiText(0.0, "T"), "0 T");
}

// Marks follow 1-2-5 from the first one at or above the resolution, up to the limit: 1000 / 1024,
// about 0.98 Hz, starts at 1, and 250 / 1024, about 0.24 Hz, starts at 0.5. A zero resolution
// gives no marks.
TEST(GraphScale, FrequencyMarksUpToHalfTheRate) {
    EXPECT_EQ(FrequencyTicks(1000.0 / 1024, 500.0),
              (std::vector<double>{1, 2, 5, 10, 20, 50, 100, 200, 500}));
    EXPECT_EQ(FrequencyTicks(250.0 / 1024, 125.0),
              (std::vector<double>{0.5, 1, 2, 5, 10, 20, 50, 100}));
    EXPECT_TRUE(FrequencyTicks(0.0, 100.0).empty());
    EXPECT_EQ(FrequencyText(50.0), "50 Hz");
    EXPECT_EQ(FrequencyText(0.5), "0.5 Hz");
    EXPECT_EQ(FrequencyText(2000.0), "2 kHz");
}

TEST(GraphScale, TimeMarksThinOutOnLongTimeScales) {
    // Renders each mark as "line:text" so whole lists compare at once.
    const auto texts = [](const std::vector<TimeMark>& marks) {
        std::vector<std::string> all;
        for (const auto& m : marks) {
            all.push_back(std::to_string(m.line) + ":" + m.text);
        }
        return all;
    };
    // Ten seconds over 582 pixels names every line; only the first mark carries the unit.
    EXPECT_EQ(texts(TimeMarks(10.0f, 582.0f, 40.0f, false)),
              (std::vector<std::string>{"0:0 s", "1:1", "2:2", "3:3", "4:4", "5:5", "6:6", "7:7",
                                        "8:8", "9:9", "10:10"}));
    // 120 lines 15 pixels apart: every fifth is named.
    const auto sweep120 = TimeMarks(120.0f, 1820.0f, 40.0f, false);
    ASSERT_EQ(sweep120.size(), 25u);
    EXPECT_EQ(sweep120[1].line, 5);
    EXPECT_EQ(sweep120.back().text, "120");
    // The scroll display counts back from the newest sample at the right edge.
    EXPECT_EQ(texts(TimeMarks(4.0f, 582.0f, 40.0f, true)),
              (std::vector<std::string>{"0:-4 s", "1:-3", "2:-2", "3:-1", "4:0"}));
    // A half-second span gives no marks at all.
    EXPECT_TRUE(TimeMarks(0.5f, 582.0f, 40.0f, false).empty());
}

}  // namespace
