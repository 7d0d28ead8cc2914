/*
 * Turns widget sizes in pixels into the plot's normalised layout and back: the plot's left edge,
 * how many grid divisions and trace slots fit, which channels are shown, pixel rows and columns,
 * and the x of each time point. ColumnGroups takes the positions from TimePositions and runs them
 * through ToColumn, so the points that share one pixel column end up in one group.
 */
#include "graph_geometry.h"

#include <algorithm>
#include <cmath>

namespace graph_geometry {

// Example: width 801 and margin 40 give 801 / 2 = 400, then 40 / 400 - 1 = -0.9.
float LeftEdge(int width, int marginPx) {
    // width / 2 in whole pixels, the rest in double precision.
    return static_cast<float>(static_cast<double>(marginPx) / static_cast<double>(width / 2) - 1.0);
}

int NumTicks(float height) {
    // Example: height 500 leaves 475 usable pixels, and 475 / 25 truncates to 19 divisions.
    const auto usable = static_cast<float>(0.95 * static_cast<double>(height));
    return static_cast<int>(usable / static_cast<float>(MINIMUM_GRAPH_HEIGHT));
}

// Example: 19 divisions give 1.9 / 19 = 0.1 between grid lines.
float TickSpacing(int numTicks) {
    return PLOT_HEIGHT / static_cast<float>(numTicks);
}

int Slots::Count(int channels) const {
    // With no ticks per graph there are no slots, and the division below never runs with a divisor
    // of zero.
    if (ticksPerGraph <= 0) {
        return 0;
    }
    // Example: 19 ticks at 4 per graph fit 4 slots, fewer if there are fewer channels; a negative
    // channel count gives 0.
    return std::max(0, std::min(channels, numTicks / ticksPerGraph));
}

int ClampFirstChannel(int wanted, int channels, int visible) {
    // Example: 10 channels with 4 visible give a last start of 6, so asking for 8 yields 6 and
    // asking for -2 yields 0.
    const int last = std::max(0, channels - std::max(visible, 0));
    return std::clamp(wanted, 0, last);
}

int ToPixel(float y, float height) {
    // Example: height 501 gives a = 250, so y = 1 maps to row 0 and y = -1 maps to row 500.
    const int a = static_cast<int>(height / 2.0f);
    return static_cast<int>(static_cast<float>(a) - static_cast<float>(a) * y);
}

int ToColumn(float x, float width) {
    // floor keeps columns left of the widget negative rather than rounding them to 0; x = 1 maps
    // to `width`, one past the last column.
    return static_cast<int>(std::floor((x + 1.0f) / 2.0f * width));
}

std::vector<float> TimePositions(float leftEdge, int points, float pointsAcross) {
    std::vector<float> x(static_cast<std::size_t>(std::max(points, 0)));
    // Example: leftEdge -0.9 and 1000 points across give (0.95 + 0.9) / 1000 = 0.00185 between
    // points.
    const float step = (PLOT_RIGHT + std::fabs(leftEdge)) / pointsAcross;
    for (std::size_t m = 0; m < x.size(); ++m) {
        x[m] = leftEdge + FIRST_POINT_INSET + step * static_cast<float>(m);
    }
    return x;
}

ColumnGroups::ColumnGroups(const std::vector<float>& x, float width) {
    groupOf.resize(x.size());
    for (std::size_t m = 0; m < x.size(); ++m) {
        const int column = ToColumn(x[m], width);
        // A new group starts only where the column changes, so the ascending order of x keeps each
        // column in a single run.
        if (columns.empty() || column != columns.back()) {
            columns.push_back(column);
            firsts.push_back(static_cast<int>(m));
        }
        groupOf[m] = static_cast<int>(columns.size()) - 1;
    }
    // This closing entry lets End work on the last group.
    firsts.push_back(static_cast<int>(x.size()));
}

}  // namespace graph_geometry
