// The texts of the axes stay whole inside the view, whatever its width and the source's rate.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QScrollBar>
#include <string>
#include <vector>

#include "graph_view_fixture.h"

namespace {

struct EdgeLabelCase {
    std::string name;
    double rate;
    int width;
    int channels;    // more than fit: the scroll bar covers the right edge
    double highest;  // the highest frequency named: the last 1-2-5 value up to half the rate
};

class GraphViewEdgeLabelTest : public GraphViewTest,
                               public testing::WithParamInterface<EdgeLabelCase> {};

// The highest frequency named lies at the right end of the axis at 1 kHz: its text, like every
// other, ends inside the view and clear of the scroll bar when there is one.
TEST_P(GraphViewEdgeLabelTest, SpectrumLabelsEndInsideTheView) {
    const EdgeLabelCase& c = GetParam();
    sampleRate = c.rate;
    std::vector<TestChannel> channels;
    for (int k = 0; k < c.channels; ++k) {
        channels.push_back({"MEG" + std::to_string(k), 28, 1e-12f, {}});
    }
    open(std::move(channels), configFor(Spectrum), {c.width, 600});
    ASSERT_EQ(view->width(), c.width);
    const QScrollBar* bar = view->GetScrollBar();
    const int right = bar->isVisible() ? bar->geometry().left() : view->width();
    const auto& labels = view->GetFrequencyLabels();
    ASSERT_FALSE(labels.empty());
    const QFontMetrics metrics(QFont(QStringLiteral("Tahoma"), 8));
    for (const FrequencyLabel& label : labels) {
        SCOPED_TRACE(label.text.text().toStdString());
        const int inkRight = label.x + metrics.boundingRect(label.text.text()).right();
        EXPECT_GE(label.x, 0);
        EXPECT_LT(label.x + label.text.size().width(), right + 1);
        EXPECT_LT(inkRight, right);
    }
    EXPECT_DOUBLE_EQ(labels.back().hz, c.highest);
}

INSTANTIATE_TEST_SUITE_P(Widths, GraphViewEdgeLabelTest,
                         testing::Values(EdgeLabelCase{"Wide1kHz", 1000.0, 1920, 2, 500.0},
                                         EdgeLabelCase{"Wide1kHzPaged", 1000.0, 1920, 60, 500.0},
                                         EdgeLabelCase{"Narrow1kHz", 1000.0, 700, 2, 500.0},
                                         EdgeLabelCase{"Narrow250HzPaged", 250.0, 700, 60, 100.0},
                                         EdgeLabelCase{"Wide5kHz", 5000.0, 1920, 2, 2000.0}),
                         caseName<EdgeLabelCase>);

}  // namespace
