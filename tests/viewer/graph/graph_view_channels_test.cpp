// A graph view on a chosen subset of its source's channels: which channels it shows, and that
// slot k draws the k-th chosen one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_view_fixture.h"

namespace {

using namespace test_colors;

// Input channels draw their raw values: channel c sits at its own level above its zero line,
// so the level found in a slot names the channel drawn there.
double levelOf(int channel) {
    return 0.012 * channel;
}

std::vector<TestChannel> leveledChannels(int count) {
    std::vector<TestChannel> channels;
    for (int c = 0; c < count; ++c) {
        channels.push_back({"Input" + std::to_string(c), 50, 1.0f, {levelOf(c)}});
    }
    return channels;
}

TEST_F(GraphViewTest, ChosenChannelsAreDrawnInTheirSlotsInTheirOrder) {
    chosenChannels = {4, 1, 7};
    open(leveledChannels(8));
    EXPECT_EQ(view->GetChannels(), chosenChannels);
    ASSERT_EQ(view->GetNumGraphsOnScreen(), 3);
    EXPECT_EQ(view->GetOffsets().size(), 3u);
    ASSERT_EQ(view->GetLabels().size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(view->GetLabels()[k].text.text().toStdString(),
                  "Input" + std::to_string(chosenChannels[k]));
    }

    // Every record receives the same count, across a reset too: a reset record takes at most
    // ten samples at its next hand-over.
    CapturedOutput err(CapturedOutput::Err);
    pushAndFrame(10);
    pushAndFrame(500);
    view->resetGraph();
    pushAndFrame(50);
    const Picture p = pushAndFrame(300);
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(view->GetSweepPos(), 310);
    ASSERT_FALSE(p.image.isNull());

    const int column = p.column(xOf(200));
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        for (const int c : chosenChannels) {
            const bool shown = c == chosenChannels[static_cast<std::size_t>(k)];
            EXPECT_EQ(p.near(column, p.row(zeroLine(k) + static_cast<float>(levelOf(c))), TRACE),
                      shown)
                << "channel " << c;
        }
    }
    // Nothing below the third slot.
    const QRect below(QPoint(p.column(view->GetLeftEdge()) + 1, p.row(zeroLine(2)) + 2),
                      QPoint(p.column(0.95f), p.row(-0.95f) - 2));
    EXPECT_EQ(p.count(below, TRACE), 0);
}

struct ChannelsCase {
    const char* name;
    std::vector<int> chosen;
    std::vector<int> shown;  // of a source of 8 channels
};

class GraphViewChannelsTest : public GraphViewTest,
                              public testing::WithParamInterface<ChannelsCase> {};

TEST_P(GraphViewChannelsTest, ShowsTheChosenChannelsTheSourceHas) {
    source = std::make_shared<TestDataSource>(namedChannels(8));
    view = std::make_unique<GraphView>(GraphViewConfig{}, source, GetParam().chosen);
    EXPECT_EQ(view->GetChannels(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, GraphViewChannelsTest,
    testing::Values(ChannelsCase{"NoneChosenShowsAll", {}, {0, 1, 2, 3, 4, 5, 6, 7}},
                    ChannelsCase{"ChosenOrderKept", {6, 0, 3}, {6, 0, 3}},
                    ChannelsCase{"UnknownAndRepeatedLeftOut", {7, 99, 7, -1, 2}, {7, 2}},
                    ChannelsCase{"NoneKnownShowsNone", {8, 9}, {}}),
    caseName<ChannelsCase>);

}  // namespace
