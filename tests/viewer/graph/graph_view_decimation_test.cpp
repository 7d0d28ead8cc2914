// The view draws one column of a trace from its first, lowest, highest and last sample; its
// picture must be the full-resolution picture to within a pixel. The reference is drawn on the
// CPU from the samples themselves, at full resolution.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "graph_view_fixture.h"
#include "polyline_envelope.h"

namespace {

using namespace test_colors;

double spike(std::int64_t n) {
    return n % 7919 == 4000 ? 1.5 : 0.0;  // one sample now and then
}
double square(std::int64_t n) {
    return (n / 700) % 2 == 0 ? 1.0 : -1.0;
}
double hum(std::int64_t n) {
    return std::sin(2.0 * std::numbers::pi * 50.0 * static_cast<double>(n) / 1000.0);
}
double noise(std::int64_t n) {
    auto h = static_cast<std::uint32_t>(n) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return static_cast<double>(h % 2001) / 1000.0 - 1.0;
}
double flat(std::int64_t /*n*/) {
    return 0.0;
}
double ramp(std::int64_t n) {
    return static_cast<double>(n % 20000) / 10000.0 - 1.0;
}
double steps(std::int64_t n) {
    return 0.5 * static_cast<double>(n / 7000 % 4);  // a level the baselines follow
}

struct DecimationCase {
    std::string name;
    double (*shape)(std::int64_t);
    float seconds;
    GraphingType type;
};

class GraphViewDecimationTest : public GraphViewTest,
                                public testing::WithParamInterface<DecimationCase> {
protected:
    // Compares the view's picture with the full-resolution picture of the samples it holds.
    void check(const Picture& p);
};

// The frames of a scroll display after the steady ones: nothing new, fewer samples than a
// column holds (at either time scale), and many columns at once.
constexpr std::array<int, 10> SCROLL_FRAMES{0, 1, 3, 16, 0, 2500, 16, 2, 333, 16};

// After two sweeps and a bit, the last of them in frames of 16 samples (each drawing only the
// columns the sweep passed, one of them ending exactly where the line returns to the left
// edge). A scroll display is checked while it fills, in frames of 16 samples, and then after
// every frame of SCROLL_FRAMES, past the point where the oldest samples leave its ring.
TEST_P(GraphViewDecimationTest, PictureMatchesFullResolution) {
    const DecimationCase& c = GetParam();
    // A calibrated offset, which the baseline removes.
    open({{"MEG1", 50, 1.0f, {3.0, 0.0, 0.0, 0, 0.0, INT64_MAX, c.shape}}}, configFor(c.type));
    // One slot of ten divisions: a signal of 1 rises 25 pixels.
    for (int i = 0; i < 9; ++i) {
        view->IncreaseGraphHeight();
    }
    view->SetDivisions(c.seconds);
    const int points = view->GetNumPoints();
    const int total = c.type == Sweep ? 2 * points + 960 : points * 3 / 4;
    constexpr int LAST_FRAMES = 120;
    constexpr int FRAME_SAMPLES = 16;
    const auto pushUpTo = [&](std::int64_t end) {
        while (source->pushedSamples() < end) {
            pushAndFrame(static_cast<int>(std::min<std::int64_t>(TestDataSource::CAPACITY / 2,
                                                                 end - source->pushedSamples())));
        }
    };
    pushAndFrame(10);
    pushUpTo(total - LAST_FRAMES * FRAME_SAMPLES);
    Picture p;
    for (int i = 0; i < LAST_FRAMES; ++i) {
        p = pushAndFrame(FRAME_SAMPLES);
        if (c.type == Scroll && i % 30 == 29) {
            SCOPED_TRACE("filling, frame " + std::to_string(i));
            check(p);
        }
    }
    ASSERT_EQ(source->pushedSamples(), total);
    check(p);
    if (c.type != Scroll) {
        return;
    }
    // Past a full ring, then the odd frames.
    pushUpTo(2 * points + 960);
    for (const int samples : SCROLL_FRAMES) {
        SCOPED_TRACE("after a frame of " + std::to_string(samples) + " samples");
        p = pushAndFrame(samples);
        check(p);
    }
}

void GraphViewDecimationTest::check(const Picture& p) {
    ASSERT_FALSE(p.image.isNull());
    const DecimationCase& c = GetParam();
    const std::int64_t pushed = source->pushedSamples();

    // The full-resolution picture of what the view holds: the newest samples, each point
    // showing the one the display puts there, with the baselines in use.
    const TestSignal signal{3.0, 0.0, 0.0, 0, 0.0, INT64_MAX, c.shape};
    const float gain = view->GetScaling(50);
    const float y0 = zeroLine(0);
    const GraphDataOffset& o = view->GetOffsets()[0];
    const float w = static_cast<float>(p.width());
    const float h = static_cast<float>(p.height());
    const auto pixelY = [&](std::int64_t n, float base) {
        const float y = (static_cast<float>(signal.value(n, 1000.0)) - base) * gain + y0;
        return h - (y + 1.0f) / 2.0f * h;
    };
    const int points = view->GetNumPoints();
    const auto pixelX = [&](int i) { return (xOf(i) + 1.0f) / 2.0f * w; };
    Envelope reference(p.width());
    const auto strip = [&](int first, int end, std::int64_t sampleOfFirst, float base) {
        for (int i = first + 1; i < end; ++i) {
            const std::int64_t n = sampleOfFirst + (i - first);
            reference.segment(pixelX(i - 1), pixelY(n - 1, base), pixelX(i), pixelY(n, base));
        }
    };
    const int s = view->GetSweepPos();
    int hidden = -10;  // a column the sweep line covers
    const int axis = p.column(view->GetLeftEdge());
    const int edge = axis + 1;
    if (c.type == Sweep) {
        ASSERT_GT(s, 0);
        strip(s, points, pushed - points, o.previous);  // the previous sweep, right of the line
        strip(0, s, pushed - s, o.current);             // the new one
        hidden = p.column(xOf(s));
    } else {
        // The newest sample at the last point, the ones the ring holds before it.
        const auto held = static_cast<int>(std::min<std::int64_t>(pushed, points));
        ASSERT_EQ(s, points - held);
        strip(s, points, pushed - held, o.current);
    }

    Envelope drawn(p.width());
    for (int col = 0; col < p.width(); ++col) {
        for (int row = 0; row < p.height(); ++row) {
            if (p.is(col, row, TRACE)) {
                drawn.cover(col, static_cast<float>(row), static_cast<float>(row));
            }
        }
    }
    // Left of the plot, and under the sweep line, the trace cannot show.
    for (Envelope* e : {&reference, &drawn}) {
        for (int col = 0; col < p.width(); ++col) {
            if (col <= edge || std::abs(col - hidden) <= 1) {
                e->low[static_cast<std::size_t>(col)] = INT_MAX;
                e->high[static_cast<std::size_t>(col)] = INT_MIN;
            }
        }
    }
    int covered = 0;
    for (int col = 0; col < p.width(); ++col) {
        covered += drawn.empty(col) ? 0 : 1;
    }
    // From the first point shown (all of them once the sweep has wrapped) to the right end.
    const int from = c.type == Sweep || s == 0 ? edge : p.column(xOf(s));
    EXPECT_GT(covered, p.column(0.95f) - from - 10) << "the trace does not span its part";
    const std::vector<int> bad = disagreements(drawn, reference);
    EXPECT_EQ(bad, std::vector<int>{});
    for (std::size_t k = 0; k < std::min<std::size_t>(bad.size(), 5); ++k) {
        const auto i = static_cast<std::size_t>(bad[k]);
        ADD_FAILURE() << "column " << bad[k] << ": drawn " << drawn.low[i] << " ... "
                      << drawn.high[i] << ", full resolution " << reference.low[i] << " ... "
                      << reference.high[i];
    }
}

std::vector<DecimationCase> decimationCases() {
    struct Shape {
        const char* name;
        double (*shape)(std::int64_t);
    };
    std::vector<DecimationCase> cases;
    for (const Shape shape :
         {Shape{"Spike", spike}, Shape{"Square", square}, Shape{"Hum50Hz", hum},
          Shape{"Noise", noise}, Shape{"Flat", flat}, Shape{"Ramp", ramp}, Shape{"Steps", steps}}) {
        for (const float seconds : {10.0f, 120.0f}) {
            for (const GraphingType type : {Sweep, Scroll}) {
                cases.push_back({std::string(shape.name) + modeName(type) +
                                     std::to_string(static_cast<int>(seconds)) + "s",
                                 shape.shape, seconds, type});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, GraphViewDecimationTest, testing::ValuesIn(decimationCases()),
                         caseName<DecimationCase>);

}  // namespace
