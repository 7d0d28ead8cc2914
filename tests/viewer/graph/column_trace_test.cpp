// Per-column traces against the full-resolution picture, on the CPU.
#include "column_trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "graph_geometry.h"
#include "polyline_envelope.h"

namespace {

using column_trace::RingView;

struct SignalCase {
    const char* name;
    double (*value)(int n, int points);
};

double spike(int n, int points) {
    return n == points / 3 + 7 ? 1.0 : 0.0;
}
double square(int n, int /*points*/) {
    return (n / 500) % 2 == 0 ? 1.0 : -1.0;
}
double hum(int n, int /*points*/) {
    return 0.8 * std::sin(2.0 * std::numbers::pi * 50.0 * n / 1000.0);
}
double noise(int n, int /*points*/) {
    std::uint32_t h = static_cast<std::uint32_t>(n) * 2654435761u;
    h ^= h >> 15;
    return static_cast<double>(h % 2001) / 1000.0 - 1.0;
}
double flat(int /*n*/, int /*points*/) {
    return 0.3;
}
double ramp(int n, int points) {
    return -1.0 + 2.0 * n / points;
}

struct Layout {
    int width;
    float seconds;
};

struct Case {
    SignalCase signal;
    Layout layout;
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.signal.name) + "_" + std::to_string(info.param.layout.width) +
           "px_" + std::to_string(static_cast<int>(info.param.layout.seconds)) + "s";
}

class ColumnTraceTest : public testing::TestWithParam<Case> {
protected:
    static constexpr float HEIGHT = 400.0f;
    static constexpr float PIXELS_PER_UNIT = 150.0f;  // a value of 1 rises 150 pixels

    void SetUp() override {
        const Layout& l = GetParam().layout;
        width = static_cast<float>(l.width);
        points = static_cast<int>(1000.0f * l.seconds);
        x = graph_geometry::TimePositions(graph_geometry::LeftEdge(l.width, 100), points,
                                          1000.0f * l.seconds);
        groups = graph_geometry::ColumnGroups(x, width);
        vertexX = column_trace::VertexX(groups, x);
        y.assign(static_cast<std::size_t>(column_trace::VerticesPerSlot(groups)), 0.0f);
        // A whole sweep and most of the next one.
        for (int n = 0; n < 2 * points; ++n) {
            samples.push_back(GetParam().signal.value(n, points));
        }
    }

    // The ring after `t` samples: the newest sweep's worth, in two pieces as a ring that has
    // wrapped stores them.
    RingView ring(int t) const {
        const double* oldest = samples.data() + (t - points);
        const auto split = static_cast<std::size_t>(points / 3);
        return {oldest, split, oldest + split, static_cast<std::size_t>(points) - split};
    }

    float px(float ndc) const { return (ndc + 1.0f) / 2.0f * width; }
    float py(float value) const { return HEIGHT / 2.0f - value * PIXELS_PER_UNIT; }

    // Full resolution: point i shows ring[index(i)] - base for i in [first, end).
    template <typename Index>
    void fullStrip(Envelope& e, int first, int end, Index index, float base) const {
        for (int i = first + 1; i < end; ++i) {
            const auto value = [&](int m) {
                return py(static_cast<float>(samples[static_cast<std::size_t>(index(m))]) - base);
            };
            e.segment(px(x[static_cast<std::size_t>(i - 1)]), value(i - 1),
                      px(x[static_cast<std::size_t>(i)]), value(i));
        }
    }

    void decimatedStrips(Envelope& e, const column_trace::Strip* strips, int count) const {
        std::vector<float> xs(vertexX.size());
        std::vector<float> ys(y.size());
        for (std::size_t i = 0; i < xs.size(); ++i) {
            xs[i] = px(vertexX[i]);
            ys[i] = py(y[i]);
        }
        for (int i = 0; i < count; ++i) {
            e.strip(xs.data(), ys.data(), strips[i].first, strips[i].count);
        }
    }

    float width = 0.0f;
    int points = 0;
    std::vector<float> x;
    graph_geometry::ColumnGroups groups;
    std::vector<float> vertexX;
    std::vector<float> y;
    std::vector<double> samples;
};

// The sweep picture: the new sweep left of the line, the previous sweep right of it, each with
// its own baseline; built in frames of 16 samples as the view builds it.
TEST_P(ColumnTraceTest, SweepMatchesFullResolution) {
    const int s = points * 2 / 5 + 3;
    column_trace::Sweep sweep{0, true, 0.25f, -0.1f};
    // The previous sweep, then the new one up to the line, frame by frame.
    column_trace::WriteSweep(ring(points), groups, sweep, 0, groups.Count() - 1, y.data());
    for (int from = 0; from < s; from += 16) {
        sweep.s = std::min(from + 16, s);
        column_trace::WriteSweep(ring(points + sweep.s), groups, sweep, groups.GroupOf(from),
                                 groups.GroupOf(std::min(sweep.s, points - 1)), y.data());
    }
    column_trace::SetSplitX(groups, x, s, vertexX);
    column_trace::Strip strips[3];
    const int used = column_trace::SweepStrips(groups, sweep, 0, groups.Count() - 1, strips);

    Envelope decimated(static_cast<int>(width));
    decimatedStrips(decimated, strips, used);
    Envelope full(static_cast<int>(width));
    fullStrip(
        full, s, points, [](int i) { return i; }, sweep.previous);
    fullStrip(
        full, 0, s, [&](int i) { return points + i; }, sweep.current);

    EXPECT_EQ(disagreements(decimated, full), std::vector<int>{});
    // Drawn as vertices per column, not per sample.
    EXPECT_LE(groups.Count(), static_cast<int>(width));
}

// The scroll picture of a ring not yet full: the newest sample at the right edge.
TEST_P(ColumnTraceTest, ScrollMatchesFullResolution) {
    const int held = points * 3 / 4;
    const int start = points - held;
    const RingView partial{samples.data(), static_cast<std::size_t>(held), nullptr, 0};
    const int first = column_trace::WriteScroll(partial, groups, start, 0.2f, y.data());
    const column_trace::Strip strip{first, column_trace::PER_GROUP * groups.Count() - first};

    Envelope decimated(static_cast<int>(width));
    decimatedStrips(decimated, &strip, 1);
    Envelope full(static_cast<int>(width));
    fullStrip(
        full, start, points, [&](int i) { return i - start; }, 0.2f);

    EXPECT_EQ(disagreements(decimated, full), std::vector<int>{});
}

const SignalCase SIGNALS[] = {{"Spike", spike}, {"Square", square}, {"Hum50Hz", hum},
                              {"Noise", noise}, {"Flat", flat},     {"Ramp", ramp}};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const SignalCase& signal : SIGNALS) {
        for (const Layout layout : {Layout{700, 10.0f}, Layout{1920, 120.0f}, Layout{700, 0.5f}}) {
            all.push_back({signal, layout});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Signals, ColumnTraceTest, testing::ValuesIn(cases()), caseName);

// A lone sample far from its neighbours is a column of its own height, at every scale.
TEST(ColumnTrace, GroupKeepsFirstExtremesInOrderAndLast) {
    const std::vector<double> v{0.5, -2.0, 3.0, 1.0, -1.0};
    float out[4];
    column_trace::GroupVertices({v.data(), 2, v.data() + 2, 3}, 0, 5, 0.5f, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0.0f, -2.5f, 2.5f, -1.5f}));
    const std::vector<double> falling{1.0, 4.0, -3.0, 0.0};
    column_trace::GroupVertices({falling.data(), 4, nullptr, 0}, 1, 3, 0.0f, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{4.0f, 4.0f, -3.0f, 0.0f}));
}

}  // namespace
