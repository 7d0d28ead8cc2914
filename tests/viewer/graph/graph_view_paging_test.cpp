// Every channel can be brought into view: Page Up/Down, the wheel and the scroll bar move the
// window of channels shown; the texts of the axes and the legend.
#include <gtest/gtest.h>

#include <QPalette>
#include <QScrollBar>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "graph_view_fixture.h"

namespace {

using namespace test_colors;

// Pixels of light text (white, anti-aliased) in an area.
int ink(const Picture& p, const QRect& area) {
    int n = 0;
    for (int col = std::max(area.left(), 0); col <= std::min(area.right(), p.width() - 1); ++col) {
        for (int row = std::max(area.top(), 0); row <= std::min(area.bottom(), p.height() - 1);
             ++row) {
            const QColor q = p.image.pixelColor(col, row);
            n += q.red() > 100 && q.green() > 100 && q.blue() > 100 ? 1 : 0;
        }
    }
    return n;
}

// 64 flat channels C0 ... C63, each at an offset of its own that the baseline removes; C16
// carries a sine besides.
std::vector<TestChannel> pagedChannels() {
    std::vector<TestChannel> channels;
    for (int i = 0; i < 64; ++i) {
        TestSignal signal{50.0 + i};
        if (i == 16) {
            signal.amplitude = 0.6;
            signal.frequencyHz = 1.0;
        }
        channels.push_back({"C" + std::to_string(i), 50, 1.0f, signal});
    }
    return channels;
}

std::vector<std::string> labelTexts(const GraphView& view) {
    std::vector<std::string> texts;
    for (const auto& label : view.GetLabels()) {
        texts.push_back(label.text.text().toStdString());
    }
    return texts;
}

std::vector<std::string> names(int first, int count) {
    std::vector<std::string> all;
    for (int i = first; i < first + count; ++i) {
        all.push_back("C" + std::to_string(i));
    }
    return all;
}

void turnWheel(GraphView& view, int eighths) {
    const QPointF at(view.width() / 2.0, view.height() / 2.0);
    QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, eighths), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &event);
}

// 15 slots on a 700 x 400 view: Page Down shows C15 ... C29 with their traces at once, on
// their own zero lines, and the scroll bar follows; the wheel moves by one slot, the scroll bar
// by what it is dragged to, never past the last channel.
TEST_F(GraphViewTest, EveryChannelCanBeBroughtIntoView) {
    open(pagedChannels(), configFor(Sweep), {700, 400});
    ASSERT_EQ(view->GetNumGraphsOnScreen(), 15);
    const QScrollBar* bar = view->GetScrollBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), 49);
    EXPECT_EQ(bar->pageStep(), 15);
    EXPECT_EQ(labelTexts(*view), names(0, 15));
    pushAndFrame(10);
    pushAndFrame(6000);

    QTest::keyClick(view.get(), Qt::Key_PageDown);
    EXPECT_EQ(view->GetFirstChannel(), 15);
    EXPECT_EQ(bar->value(), 15);
    EXPECT_EQ(labelTexts(*view), names(15, 15));
    const Picture p = pushAndFrame(16);
    ASSERT_FALSE(p.image.isNull());
    // C15, flat, lies on slot 0's zero line; C16's sine rises above slot 1's.
    const int left = p.column(view->GetLeftEdge()) + 3;
    const int right = p.column(xOf(view->GetSweepPos())) - 3;
    ASSERT_GT(right, left + 100);
    const int zero0 = p.row(zeroLine(0));
    EXPECT_GT(p.count(QRect(QPoint(left, zero0 - 1), QPoint(right, zero0 + 1)), TRACE),
              (right - left) * 9 / 10)
        << "C15 is not on its zero line";
    EXPECT_GT(p.count(QRect(QPoint(left, p.row(zeroLine(1) + 0.5f * view->GetTickSpacing())),
                            QPoint(right, p.row(zeroLine(1)) - 3)),
                      TRACE),
              10)
        << "C16's sine is missing";

    turnWheel(*view, -120);  // one notch towards the user: the next channel
    EXPECT_EQ(view->GetFirstChannel(), 16);
    EXPECT_EQ(bar->value(), 16);
    turnWheel(*view, 60);  // half a notch: nothing yet
    EXPECT_EQ(view->GetFirstChannel(), 16);
    turnWheel(*view, 60);
    EXPECT_EQ(view->GetFirstChannel(), 15);

    const_cast<QScrollBar*>(bar)->setValue(49);  // as a drag of the bar does
    EXPECT_EQ(view->GetFirstChannel(), 49);
    EXPECT_EQ(labelTexts(*view), names(49, 15));
    QTest::keyClick(view.get(), Qt::Key_PageDown);
    EXPECT_EQ(view->GetFirstChannel(), 49) << "past the last channel";
    QTest::keyClick(view.get(), Qt::Key_PageUp);
    EXPECT_EQ(view->GetFirstChannel(), 34);
    EXPECT_EQ(bar->value(), 34);
    EXPECT_EQ(view->SetFirstChannel(-5), 0);
}

// All channels on screen: no scroll bar, and the keys change nothing.
TEST_F(GraphViewTest, NoScrollBarWhenEveryChannelFits) {
    open(namedChannels(5));
    EXPECT_FALSE(view->GetScrollBar()->isVisible());
    QTest::keyClick(view.get(), Qt::Key_PageDown);
    EXPECT_EQ(view->GetFirstChannel(), 0);
}

// Under the traces the seconds of the sweep at the grid lines; above them the full scale per
// division of each data type shown, in the palette's text colour.
TEST_F(GraphViewTest, TimeAxisAndLegend) {
    open({{"MEG1", 28, 1e-12f, {}}, {"MEG2", 50, 1.0f, {}}, {"Input3", 14, 1.0f, {}}});
    QPalette palette = view->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    view->setPalette(palette);
    const Picture p = frame();
    ASSERT_FALSE(p.image.isNull());
    const auto& marks = view->GetTimeLabels();
    ASSERT_EQ(marks.size(), 11u);
    EXPECT_EQ(marks[0].text.text(), "0 s");
    EXPECT_EQ(marks[10].text.text(), "10");
    const float step = (0.95f - view->GetLeftEdge()) / 10.0f;
    const int axisRow = p.row(-0.95f);
    for (int i = 1; i < 10; ++i) {
        SCOPED_TRACE(i);
        const QRect& rect = marks[static_cast<std::size_t>(i)].rect;
        EXPECT_NEAR(rect.center().x(), p.column(view->GetLeftEdge() + static_cast<float>(i) * step),
                    2);
        EXPECT_GT(rect.top(), axisRow - 12);
        EXPECT_GT(ink(p, rect), 5) << "no text drawn";
    }
    std::vector<std::string> legend;
    for (const auto& entry : view->GetLegend()) {
        legend.push_back(entry.text.text().toStdString());
        EXPECT_GT(ink(p, entry.rect), 5) << legend.back();
    }
    // Input channels are drawn at gain 1: no full scale to name for them.
    EXPECT_EQ(legend, (std::vector<std::string>{"28: 20 pT/div", "50: 1 T/div"}));

    view->SetScalingFactor(28, ScalingType(5.0f, -11));
    EXPECT_EQ(view->GetLegend().front().text.text(), "28: 50 pT/div");
    view->setGraphType(Scroll);
    EXPECT_EQ(view->GetTimeLabels().front().text.text(), "-10 s");
    EXPECT_EQ(view->GetTimeLabels().back().text.text(), "0");
}

}  // namespace

namespace {

class GraphViewSamplesTest : public GraphViewTest, public testing::WithParamInterface<int> {};

// Frames that draw only the columns the sweep passed leave the texts as whole as a frame that
// draws everything: the legend the sweep line runs through, the time marks under the axis; on
// a plain surface and on the main window's multisampled one.
TEST_P(GraphViewSamplesTest, TextsSurviveTheSweep) {
    source = std::make_shared<TestDataSource>(std::vector<TestChannel>{
        {"MEG1", 28, 1e-12f, {0.0, 2e-11, 3.0, 0}}, {"MEG2", 50, 1.0f, {0.0, 0.5, 5.0, 0}}});
    view = std::make_unique<GraphView>(GraphViewConfig{}, source);
    QSurfaceFormat format = view->format();
    format.setSamples(GetParam());
    view->setFormat(format);
    paintWithTestColors(*view);
    view->start();
    showAndSettle(*view, {700, 450});
    QPalette palette = view->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    view->setPalette(palette);
    pushAndFrame(10);
    Picture swept;
    for (int i = 0; i < 200; ++i) {
        swept = pushAndFrame(16);
    }
    ASSERT_FALSE(view->LastFrameWasFull());
    view->invalidatePicture();
    const Picture whole = frame();
    ASSERT_TRUE(view->LastFrameWasFull());
    ASSERT_FALSE(view->GetLegend().empty());
    std::vector<QRect> texts;
    for (const auto& entry : view->GetLegend()) {
        texts.push_back(entry.rect);
    }
    for (const auto& mark : view->GetTimeLabels()) {
        texts.push_back(mark.rect);
    }
    for (const QRect& rect : texts) {
        int differ = 0;
        for (int c = rect.left(); c <= rect.right(); ++c) {
            for (int r = std::max(rect.top(), 0); r <= std::min(rect.bottom(), whole.height() - 1);
                 ++r) {
                // The sweep line and the traces move on; the texts must not.
                const QColor a = whole.image.pixelColor(c, r);
                const QColor b = swept.image.pixelColor(c, r);
                const bool textA = a.red() > 100 && a.green() > 100 && a.blue() > 100;
                const bool textB = b.red() > 100 && b.green() > 100 && b.blue() > 100;
                differ += textA != textB ? 1 : 0;
            }
        }
        EXPECT_EQ(differ, 0) << "text at " << rect.x() << "," << rect.y() << " " << rect.width()
                             << "x" << rect.height();
    }
}

INSTANTIATE_TEST_SUITE_P(Surfaces, GraphViewSamplesTest, testing::Values(0, 4),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Samples" + std::to_string(info.param);
                         });

}  // namespace
