/*
 * Fills the per-slot vertex arrays declared in the header from a two-piece sample ring.
 * GroupVertices reduces one run of samples to four vertices, and WriteSweep and WriteScroll call
 * it group by group for the two pictures. VertexX and SetSplitX supply the matching x values, and
 * SweepStrips says which vertex ranges to draw. Every function indexes groups through
 * graph_geometry::ColumnGroups, with the split vertices stored after the last group's four.
 */
#include "column_trace.h"

#include <algorithm>

namespace column_trace {

namespace {

// Extremes of one contiguous piece, continuing a scan.
struct Scan {
    double low = 0.0;
    double high = 0.0;
    std::size_t lowAt = 0;
    std::size_t highAt = 0;

    // `at` is the offset of v[0] within the run, so positions stay relative to the run across both
    // ring pieces. Strict comparisons keep the earliest position when an extreme repeats.
    void piece(const double* v, std::size_t n, std::size_t at) {
        for (std::size_t i = 0; i < n; ++i) {
            if (v[i] < low) {
                low = v[i];
                lowAt = at + i;
            }
            if (v[i] > high) {
                high = v[i];
                highAt = at + i;
            }
        }
    }
};

}  // namespace

void GroupVertices(const RingView& ring, std::size_t from, std::size_t count, float base,
                   float* out) {
    const double first = ring[from];
    const double last = ring[from + count - 1];
    // Seeded with the first value at position 0, so a run of one sample gives low = high = first.
    Scan scan{first, first, 0, 0};
    const std::size_t end = from + count;
    // The run may lie wholly in the first piece, cross into the second, or lie wholly in the
    // second. For example, oneSize 8, from 6, count 5 scans one[6..7] at offset 0 and two[0..2] at
    // offset 2.
    if (from < ring.oneSize) {
        const std::size_t n = std::min(end, ring.oneSize) - from;
        scan.piece(ring.one + from, n, 0);
        if (end > ring.oneSize) {
            scan.piece(ring.two, end - ring.oneSize, n);
        }
    } else {
        scan.piece(ring.two + (from - ring.oneSize), count, 0);
    }
    // Narrowing and subtracting keep the order of values, so the extremes stay extremes.
    const auto y = [base](double v) { return static_cast<float>(v) - base; };
    out[0] = y(first);
    // Equal positions occur only when every value equals the first, and then low goes first. For
    // example, values 2, 5, -1, 3 put high at 1 and low at 2, so out is 2, 5, -1, 3 before base is
    // subtracted.
    const bool lowFirst = scan.lowAt <= scan.highAt;
    out[1] = y(lowFirst ? scan.low : scan.high);
    out[2] = y(lowFirst ? scan.high : scan.low);
    out[3] = y(last);
}

int VerticesPerSlot(const graph_geometry::ColumnGroups& groups) {
    // For example, 100 groups give 4 * 100 + 5 = 405 vertices per slot.
    return PER_GROUP * groups.Count() + SPLIT_VERTICES;
}

std::vector<float> VertexX(const graph_geometry::ColumnGroups& groups,
                           const std::vector<float>& pointX) {
    std::vector<float> x(static_cast<std::size_t>(VerticesPerSlot(groups)), 0.0f);
    // The first value and the first extreme sit at the group's first point, and the second extreme
    // and the last value at its last point. The split vertices stay 0 until SetSplitX places them.
    for (int g = 0; g < groups.Count(); ++g) {
        const float first = pointX[static_cast<std::size_t>(groups.First(g))];
        const float last = pointX[static_cast<std::size_t>(groups.End(g) - 1)];
        float* v = x.data() + PER_GROUP * g;
        v[0] = first;
        v[1] = first;
        v[2] = last;
        v[3] = last;
    }
    return x;
}

int SplitGroup(const graph_geometry::ColumnGroups& groups, int s) {
    // A line at 0, at the end, or on a group's first point cuts nothing, because every group then
    // lies wholly on one side. For example, a group of points 10 to 19 is cut by s = 15 but not by
    // s = 10.
    if (s <= 0 || s >= groups.Points()) {
        return -1;
    }
    const int g = groups.GroupOf(s);
    return groups.First(g) < s ? g : -1;
}

bool SetSplitX(const graph_geometry::ColumnGroups& groups, const std::vector<float>& pointX, int s,
               std::vector<float>& vertexX) {
    const int g = SplitGroup(groups, s);
    if (g < 0) {
        return false;
    }
    float* v = vertexX.data() + PER_GROUP * groups.Count();
    const float first = pointX[static_cast<std::size_t>(groups.First(g))];
    const float last = pointX[static_cast<std::size_t>(s - 1)];
    // The split strip starts at the x of the previous group's last vertex, so it joins the new
    // trace on its left. The new part spans from the group's first point to point s - 1.
    v[0] = g > 0 ? vertexX[static_cast<std::size_t>(PER_GROUP * g - 1)] : first;
    v[1] = first;
    v[2] = first;
    v[3] = last;
    v[4] = last;
    return true;
}

void WriteSweep(const RingView& ring, const graph_geometry::ColumnGroups& groups,
                const Sweep& sweep, int g0, int g1, float* y) {
    const auto s = static_cast<std::size_t>(sweep.s);
    const std::size_t size = ring.size();
    if (size < s) {
        return;  // the ring must hold the whole new sweep
    }
    // Point i < s shows ring[size - s + i]; point i >= s shows ring[i - s].
    const std::size_t newFrom = size - s;
    const int split = SplitGroup(groups, sweep.s);
    for (int g = std::max(g0, 0); g <= g1 && g < groups.Count(); ++g) {
        const auto first = static_cast<std::size_t>(groups.First(g));
        const auto end = static_cast<std::size_t>(groups.End(g));
        float* out = y + PER_GROUP * g;
        // The group lies wholly left of the line, so it shows new samples only.
        if (end <= s) {
            GroupVertices(ring, newFrom + first, end - first, sweep.current, out);
            continue;
        }
        // In the old part, point i shows ring[i - s]. The size check keeps the last index, end - s
        // - 1, inside the ring. Before the ring is full, these vertices keep their previous
        // values.
        const std::size_t oldFrom = std::max(first, s);
        if (sweep.full && end - s <= size) {
            GroupVertices(ring, oldFrom - s, end - oldFrom, sweep.previous, out);
        }
        // Groups are written in ascending order, and group g - 1 is wholly new because g is the
        // cut group. So when g - 1 lies in g0 ... g1, it already holds the vertex copied into
        // extra[0]; otherwise its earlier value is used.
        if (g == split) {
            float* extra = y + PER_GROUP * groups.Count();
            GroupVertices(ring, newFrom + first, s - first, sweep.current, extra + 1);
            extra[0] = g > 0 ? y[PER_GROUP * g - 1] : extra[1];
        }
    }
}

int WriteScroll(const RingView& ring, const graph_geometry::ColumnGroups& groups, int start,
                float base, float* y) {
    const int points = groups.Points();
    start = std::clamp(start, 0, points);
    // Nothing can be shown when there are too few samples for points start ... end. The returned
    // index is then past every group, so no vertex is drawn. For example, start 0 with a full ring
    // returns 0.
    if (start >= points || ring.size() < static_cast<std::size_t>(points - start)) {
        return PER_GROUP * groups.Count();
    }
    const int g0 = groups.GroupOf(start);
    for (int g = g0; g < groups.Count(); ++g) {
        const int from = std::max(groups.First(g), start);
        GroupVertices(ring, static_cast<std::size_t>(from - start),
                      static_cast<std::size_t>(groups.End(g) - from), base, y + PER_GROUP * g);
    }
    return PER_GROUP * g0;
}

int SweepStrips(const graph_geometry::ColumnGroups& groups, const Sweep& sweep, int g0, int g1,
                Strip* out) {
    const int count = groups.Count();
    g0 = std::max(g0, 0);
    g1 = std::min(g1, count - 1);
    int used = 0;
    // Each group adds PER_GROUP consecutive vertices; for example, groups 2 to 4 give first 8,
    // count 12.
    const auto add = [&](int from, int to) {  // groups from ... to
        if (from <= to) {
            out[used++] = {PER_GROUP * from, PER_GROUP * (to - from + 1)};
        }
    };
    const int split = SplitGroup(groups, sweep.s);
    // Groups wholly left of the line, and the first group of the previous sweep.
    const int newEnd = sweep.s >= groups.Points() ? count
                       : sweep.s <= 0             ? 0
                                                  : groups.GroupOf(sweep.s);
    // newEnd is the first group that is not wholly new. When the line cuts a group, that group's
    // own vertices hold its old part, so it begins the old strip.
    if (sweep.full) {
        add(std::max(g0, newEnd), g1);
    }
    add(g0, std::min(g1, newEnd - 1));
    // The split strip's first vertex belongs to the group before the cut one. So the strip is
    // drawn when the cut group or either neighbour is in range.
    if (split >= 0 && split >= g0 - 1 && split <= g1 + 1) {
        out[used++] = {PER_GROUP * count, SPLIT_VERTICES};
    }
    return used;
}

}  // namespace column_trace
