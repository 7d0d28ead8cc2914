#pragma once
// Peak-faithful traces, free of Qt: each pixel column of a trace is drawn as four vertices, its
// first value, its two extremes in the order they occur and its last value, so that a trace
// of any number of points costs what its width in pixels costs and still shows every spike.
//
// Vertex layout of one slot: four vertices per column group (graph_geometry::ColumnGroups),
// then SPLIT_VERTICES for the new part of the group the sweep line cuts: the last vertex of
// the group before it, then that part's four vertices. The group's own four vertices hold the
// part right of the sweep line, from the previous sweep.
#include <cstddef>
#include <vector>

#include "graph_geometry.h"

namespace column_trace {

inline constexpr int PER_GROUP = 4;
inline constexpr int SPLIT_VERTICES = 5;

// A ring of samples as its two contiguous pieces, oldest first.
struct RingView {
    const double* one = nullptr;
    std::size_t oneSize = 0;
    const double* two = nullptr;
    std::size_t twoSize = 0;

    std::size_t size() const { return oneSize + twoSize; }
    double operator[](std::size_t i) const { return i < oneSize ? one[i] : two[i - oneSize]; }
};

// ring[from ... from + count - 1] (count > 0) as four vertices: first, the extremes in the order
// they occur, last; each value narrowed to float, then `base` subtracted.
void GroupVertices(const RingView& ring, std::size_t from, std::size_t count, float base,
                   float* out);

// Vertices of one slot.
int VerticesPerSlot(const graph_geometry::ColumnGroups& groups);
// x of every vertex of a slot, shared by all slots. The split vertices are placed by SetSplitX.
std::vector<float> VertexX(const graph_geometry::ColumnGroups& groups,
                           const std::vector<float>& pointX);
// Places the split vertices for a sweep line at point s; false when s cuts no group.
bool SetSplitX(const graph_geometry::ColumnGroups& groups, const std::vector<float>& pointX, int s,
               std::vector<float>& vertexX);
// The group s cuts (points on both sides of it), or -1.
int SplitGroup(const graph_geometry::ColumnGroups& groups, int s);

// The sweep picture of one slot: points left of the sweep line `s` show the newest s samples
// (oldest first) minus `current`; once the ring is `full`, points from s on show the rest of
// the previous sweep minus `previous`.
struct Sweep {
    int s = 0;
    bool full = false;
    float current = 0.0f;
    float previous = 0.0f;
};

// Writes the vertices of groups g0 ... g1 (ascending; the cut group's new part into the split
// vertices) into y, which holds VerticesPerSlot values.
void WriteSweep(const RingView& ring, const graph_geometry::ColumnGroups& groups,
                const Sweep& sweep, int g0, int g1, float* y);
// The scroll picture: point i from `start` on shows ring[i - start] minus base. Returns the
// first vertex to draw.
int WriteScroll(const RingView& ring, const graph_geometry::ColumnGroups& groups, int start,
                float base, float* y);

// Vertex ranges of a slot to draw as separate line strips.
struct Strip {
    int first = 0;
    int count = 0;
};
// The strips of the sweep picture restricted to groups g0 ... g1: the previous sweep right of
// the line (when full), the new sweep left of it, and the cut group's new part. Returns how
// many of `out` are used (at most 3).
int SweepStrips(const graph_geometry::ColumnGroups& groups, const Sweep& sweep, int g0, int g1,
                Strip* out);

}  // namespace column_trace
