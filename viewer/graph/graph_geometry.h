#pragma once
// Layout arithmetic of the graph view, free of Qt: the plot's edges, the slots of the traces,
// the x of every point and the pixel columns the points fall in. All positions are normalised
// device coordinates (x and y from -1 to 1, y upwards) unless a name says pixels.
#include <cstdint>
#include <vector>

namespace graph_geometry {

inline constexpr float PLOT_RIGHT = 0.95f;    // right edge of the plot
inline constexpr float PLOT_TOP = 0.95f;      // top grid line
inline constexpr float PLOT_BOTTOM = -0.95f;  // time axis
inline constexpr float PLOT_HEIGHT = 1.9f;
inline constexpr float FIRST_POINT_INSET = 0.001f;  // first time point just right of the axis
inline constexpr int MINIMUM_GRAPH_HEIGHT = 25;     // pixels per horizontal grid division

// x of the plot's left edge for a widget `width` pixels wide with a margin of `marginPx`.
float LeftEdge(int width, int marginPx);
// Horizontal grid divisions that fit in a widget `height` pixels high.
int NumTicks(float height);
// Distance between horizontal grid lines.
float TickSpacing(int numTicks);

// Vertical arrangement of the trace slots.
struct Slots {
    int numTicks = 0;
    int ticksPerGraph = 1;
    float tickSpacing = 0.0f;

    // Slots that fit at once; no more than `channels`.
    int Count(int channels) const;
    // Height of one slot.
    float Height() const { return static_cast<float>(ticksPerGraph) * tickSpacing; }
    // y of slot k's zero line: the grid line at the bottom of its band; slot 0 is the top.
    float ZeroLine(int slot) const { return PLOT_TOP - static_cast<float>(slot + 1) * Height(); }
};

// First channel of a window of `visible` consecutive channels out of `channels` after
// asking for `wanted`: the window never runs past the last channel nor before the first.
int ClampFirstChannel(int wanted, int channels, int visible);

// Pixel row (from the top) of y in a widget `height` pixels high.
int ToPixel(float y, float height);
// Pixel column (from the left) of x in a widget `width` pixels wide.
int ToColumn(float x, float width);

// x of the time points: `points` of them from just right of leftEdge, spaced so that
// `pointsAcross` (sample rate x time scale) would span the plot.
std::vector<float> TimePositions(float leftEdge, int points, float pointsAcross);

// The points of a trace gathered by the pixel column they fall in: group g holds points
// First(g) ... First(g + 1) - 1, all in pixel column Column(g). Drawing each group as its
// first, lowest, highest and last value gives the full-resolution picture to within a pixel,
// whatever the number of points.
class ColumnGroups {
public:
    ColumnGroups() = default;
    // `x`: the points' positions, ascending; `width`: the widget's width in pixels.
    ColumnGroups(const std::vector<float>& x, float width);

    int Count() const { return static_cast<int>(columns.size()); }
    int Points() const { return static_cast<int>(groupOf.size()); }
    int First(int group) const { return firsts[static_cast<std::size_t>(group)]; }
    // One past the last point of the group.
    int End(int group) const { return firsts[static_cast<std::size_t>(group) + 1]; }
    int Column(int group) const { return columns[static_cast<std::size_t>(group)]; }
    int GroupOf(int point) const { return groupOf[static_cast<std::size_t>(point)]; }

private:
    std::vector<int> firsts;   // Count() + 1 entries, the last one Points()
    std::vector<int> columns;  // pixel column of each group
    std::vector<int> groupOf;  // group of each point
};

}  // namespace graph_geometry
