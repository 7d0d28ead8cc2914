#pragma once
// A CPU picture of line strips, as the rows each pixel column covers: the reference that
// decimated traces are compared with, column by column.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

struct Envelope {
    explicit Envelope(int columns)
        : low(static_cast<std::size_t>(columns), INT_MAX),
          high(static_cast<std::size_t>(columns), INT_MIN) {}

    bool empty(int c) const { return low[static_cast<std::size_t>(c)] == INT_MAX; }
    int columns() const { return static_cast<int>(low.size()); }

    void cover(int c, float y0, float y1) {
        if (c < 0 || c >= columns()) {
            return;
        }
        const auto i = static_cast<std::size_t>(c);
        low[i] = std::min(low[i], static_cast<int>(std::floor(std::min(y0, y1))));
        high[i] = std::max(high[i], static_cast<int>(std::floor(std::max(y0, y1))));
    }

    // One segment in pixel coordinates: every column it crosses covers the rows of its part
    // of the segment.
    void segment(float xa, float ya, float xb, float yb) {
        if (xa > xb) {
            std::swap(xa, xb);
            std::swap(ya, yb);
        }
        const int c0 = static_cast<int>(std::floor(xa));
        const int c1 = static_cast<int>(std::floor(xb));
        if (c0 == c1) {
            cover(c0, ya, yb);
            return;
        }
        const auto at = [&](float x) { return ya + (yb - ya) * (x - xa) / (xb - xa); };
        for (int c = c0; c <= c1; ++c) {
            const float l = std::max(xa, static_cast<float>(c));
            const float r = std::min(xb, static_cast<float>(c + 1));
            cover(c, at(l), at(r));
        }
    }

    // A line strip of x[first ...] and y[first ...], `count` vertices.
    void strip(const float* x, const float* y, int first, int count) {
        for (int i = first + 1; i < first + count; ++i) {
            segment(x[i - 1], y[i - 1], x[i], y[i]);
        }
    }

    std::vector<int> low;
    std::vector<int> high;
};

// Columns where two pictures disagree by more than one pixel: a column's extent in one must
// lie within one pixel of the extent in the other, where a neighbouring column may stand in.
inline std::vector<int> disagreements(const Envelope& a, const Envelope& b) {
    std::vector<int> bad;
    const auto within = [](const Envelope& p, const Envelope& q, int c) {
        if (p.empty(c)) {
            return true;
        }
        int low = INT_MAX;
        int high = INT_MIN;
        for (int d = std::max(c - 1, 0); d <= std::min(c + 1, q.columns() - 1); ++d) {
            if (!q.empty(d)) {
                low = std::min(low, q.low[static_cast<std::size_t>(d)]);
                high = std::max(high, q.high[static_cast<std::size_t>(d)]);
            }
        }
        const auto i = static_cast<std::size_t>(c);
        return low != INT_MAX && p.low[i] >= low - 1 && p.high[i] <= high + 1;
    };
    for (int c = 0; c < a.columns(); ++c) {
        if (!within(a, b, c) || !within(b, a, c)) {
            bad.push_back(c);
        }
    }
    return bad;
}
