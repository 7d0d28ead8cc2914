// Layout of the graph view: parameters, point positions, frame, grid and sweep line.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>

#include "graph_view.h"
#include "log_line.h"

namespace {

using graph_geometry::PLOT_BOTTOM;
using graph_geometry::PLOT_RIGHT;
using graph_geometry::PLOT_TOP;
constexpr float AXIS_TOP = 0.99f;         // the left axis and the sweep line reach up to here
constexpr float TICK_TOP = -0.93f;        // ticks on the time axis
constexpr float MINOR_TICK_TOP = -0.94f;  // spectrum ticks between the marked frequencies

// Builds a flat segment at z = 0 from (x0, y0) to (x1, y1); the frame, grid and sweep line all use
// this layout, and uploadLayout sends the vectors of it to GL as raw bytes.
LineSegment segment(float x0, float y0, float x1, float y1) {
    LineSegment s;
    s.p0 = {x0, y0, 0.0f};
    s.p1 = {x1, y1, 0.0f};
    return s;
}

// rfind from position 0 only tests the start of the name, so "Input 3" counts as an input channel
// while "input 3" and "Line Input" do not.
bool isInputChannel(const std::string& name) {
    return name.rfind("Input", 0) == 0;
}

// Floats in the stream's default format (six significant digits).
template <typename... Parts>
std::string text(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

}  // namespace

void GraphView::start() {
    genGraph();
}

// With no channels chosen every source channel is shown in source order; otherwise the chosen
// order is kept, and out-of-range and repeated entries are dropped, e.g. with 4 channels {2, 7, 2,
// 0} gives {2, 0}.
std::vector<int> GraphView::GetChannels() const {
    const int count = dataSource->GetNumChannels();
    std::vector<int> shown;
    if (chosenChannels.empty()) {
        shown.resize(static_cast<std::size_t>(count));
        std::iota(shown.begin(), shown.end(), 0);
        return shown;
    }
    // A channel shows once: a second slot would only repeat it.
    std::vector<bool> taken(static_cast<std::size_t>(count), false);
    for (const int c : chosenChannels) {
        if (c >= 0 && c < count && !taken[static_cast<std::size_t>(c)]) {
            taken[static_cast<std::size_t>(c)] = true;
            shown.push_back(c);
        }
    }
    return shown;
}

// The order matters: segments need leftEdge, tickSpacing and divisions from recalculateParameters,
// and the texts need the new shownChannels and numGraphsOnScreen, so they come last.
void GraphView::genGraph() {
    outLine("genGraph");
    recalculateParameters();

    // The sweep line starts at x 0; prepareSweep moves both ends to the current sweep position
    // each frame.
    sweepLine = segment(0.0f, AXIS_TOP, 0.0f, PLOT_BOTTOM);

    frameSegments.clear();
    gridSegments.clear();
    // The left axis, then the time or frequency axis along the bottom.
    frameSegments.push_back(segment(leftEdge, AXIS_TOP, leftEdge, PLOT_BOTTOM));
    frameSegments.push_back(segment(leftEdge, PLOT_BOTTOM, PLOT_RIGHT, PLOT_BOTTOM));

    const float plotWidth = PLOT_RIGHT + std::fabs(leftEdge);
    if (config.type == Spectrum) {
        addFrequencyGrid();
    } else {
        // One tick and one vertical grid line per whole division; with 2.5 divisions i runs 1 and
        // 2, so the last half division ends at the right edge without a line.
        const float step = plotWidth / config.divisions;
        for (int i = 1; static_cast<float>(i) <= config.divisions; ++i) {
            const float x = leftEdge + static_cast<float>(i) * step;
            frameSegments.push_back(segment(x, PLOT_BOTTOM, x, TICK_TOP));
            gridSegments.push_back(segment(x, PLOT_TOP, x, PLOT_BOTTOM));
        }
    }
    const float width = viewSize[1];
    outLine(text("Graph is ", static_cast<int>(width * (plotWidth / 2.0f)), " pixels wide out of ",
                 width));

    // Horizontal grid lines from PLOT_TOP downward, numTicks of them, tickSpacing apart.
    for (int j = 0; j < numTicks; ++j) {
        const float y = PLOT_TOP - static_cast<float>(j) * tickSpacing;
        gridSegments.push_back(segment(leftEdge, y, PLOT_RIGHT, y));
    }

    // Before the context exists there is nothing to upload to: the first resizeGL lays the
    // view out again.
    if (glReady) {
        // The scope makes the GL context current for the buffer allocations in uploadLayout.
        const ContextScope scope(*this);
        uploadLayout();
    }
    // The kept picture no longer matches the new layout, so the next frame must draw all of it.
    invalidatePicture();
    updateChannelLabels();
    updateFrequencyLabels();
    updateAxisTexts();
    updateScrollBar();
}

double GraphView::sourceSampleRate() const {
    // A zero, negative or non-finite rate falls back to 1000 so that point counts and frequency
    // positions stay finite.
    const double rate = dataSource->GetSampleRate();
    return std::isfinite(rate) && rate > 0.0 ? rate : 1000.0;
}

// The time scale ends where MAX_POINTS samples run out at this rate, unless MAX_TIME_SEC comes
// first.
float GraphView::maxDivisions(double rate) {
    return std::min(MAX_TIME_SEC, static_cast<float>(MAX_POINTS / rate));
}

// Equals 0.95 + |leftEdge|, so for any leftEdge at or below 0 the spectrum runs from leftEdge to x
// 0.95.
float GraphView::spectrumWidth() const {
    return 1.95f - (1.0f - std::fabs(leftEdge));
}

// Frequency to bin number, then bin 1 at leftEdge and bin numFftBins at the right end on a log
// scale; with 1000 bins bin 10 sits a third of the way across.
float GraphView::FrequencyToX(double hz) const {
    const double bin = hz * static_cast<double>(fftSize) / sampleRate;
    return leftEdge +
           static_cast<float>(std::log10(bin) / std::log10(numFftBins)) * spectrumWidth();
}

void GraphView::recalculateParameters() {
    const float usableHeight = static_cast<float>(0.95 * static_cast<double>(viewSize[0]));
    outLine(text("usable_height: ", usableHeight));
    numTicks = graph_geometry::NumTicks(viewSize[0]);
    outLine(text("graphHeight: ", graphHeight, " numTicks: ", numTicks));
    tickSpacing = graph_geometry::TickSpacing(numTicks);
    // The channel list is rebuilt first because the slot count and first-channel clamp depend on
    // how many are shown.
    shownChannels = GetChannels();
    const int channels = static_cast<int>(shownChannels.size());
    numGraphsOnScreen = graph_geometry::Slots{numTicks, ticksPerGraph, tickSpacing}.Count(channels);
    // The count of channels or slots may have shrunk, so the first shown channel is brought back
    // into range.
    firstChannel = graph_geometry::ClampFirstChannel(firstChannel, channels, numGraphsOnScreen);
    outLine(text("Num graphs on screen ", numGraphsOnScreen));

    sampleRate = sourceSampleRate();
    const float plotWidth = PLOT_RIGHT + std::fabs(leftEdge);
    if (config.type == Spectrum) {
        numPoints = numFftBins;
        xStep = plotWidth / static_cast<float>(numFftBins);
    } else {
        // A time scale set at another rate may hold too many points at this one.
        const float longest = maxDivisions(sampleRate);
        config.divisions = std::min(config.divisions, longest);
        config.timeDivisions = std::min(config.timeDivisions, longest);
        // E.g. 1000 Hz for 10 s gives 10000 points; the count is held between 2 and MAX_POINTS,
        // while xStep uses the unclamped value.
        const float points = static_cast<float>(sampleRate) * config.divisions;
        numPoints = std::clamp(static_cast<int>(points), 2, MAX_POINTS);
        xStep = plotWidth / points;
    }
    // Sized before configurePoints fills it.
    xPositions.resize(static_cast<std::size_t>(numPoints));
    configurePoints();
}

// Rebuilds every per-record vector in shownChannels order, so record r indexes graphData, offsets
// and channelInfo alike; all held samples are dropped.
void GraphView::configurePoints() {
    const auto capacity = static_cast<unsigned>(numPoints);
    graphData.clear();
    offsets.clear();
    channelInfo.clear();
    graphData.reserve(shownChannels.size());
    for (const int c : shownChannels) {
        graphData.emplace_back(capacity, windowType);
        // New estimators keep the averaging count in effect.
        if (numFftAverages != 1) {
            graphData.back().spectrum.SetNumAverages(numFftAverages);
        }
        const bool input = isInputChannel(dataSource->GetChannelName(c));
        GraphDataOffset offset;
        offset.enabled = !input;  // input channels are drawn without baseline removal
        offsets.push_back(offset);
        channelInfo.push_back({dataSource->GetChannelDataType(c), input});
    }

    // These two are per slot on screen, not per channel; in time modes no spectrum values are
    // kept.
    spectrumShown.assign(static_cast<std::size_t>(numGraphsOnScreen), 0);
    spectrumValues.assign(config.type == Spectrum ? static_cast<std::size_t>(numGraphsOnScreen) *
                                                        static_cast<std::size_t>(numFftBins)
                                                  : 0,
                          0.0);

    if (config.type == Spectrum) {
        // Bin k lies at k * rate / fftSize Hz: logarithmic over the bins is logarithmic in
        // frequency.
        const float xrange = spectrumWidth();
        outLine(text("xrange ", xrange));
        const float logMax = std::log10(static_cast<float>(numFftBins));
        // Starts at bin 1 because log10(0) has no value: bin 1 lands on leftEdge and bin
        // numFftBins on leftEdge + xrange.
        for (int k = 1; k <= numFftBins; ++k) {
            xPositions[static_cast<std::size_t>(k - 1)] =
                leftEdge + std::log10(static_cast<float>(k)) * xrange / logMax;
        }
        // The spectrum uses no column groups: one vertex per bin at its own x.
        groups = graph_geometry::ColumnGroups();
        vertexX = xPositions;
        verticesPerSlot = numFftBins;
    } else {
        xPositions = graph_geometry::TimePositions(
            leftEdge, numPoints, static_cast<float>(sampleRate) * config.divisions);
        groups = graph_geometry::ColumnGroups(xPositions, viewSize[1]);
        vertexX = column_trace::VertexX(groups, xPositions);
        verticesPerSlot = column_trace::VerticesPerSlot(groups);
    }
    // Every on-screen slot's y values lie back to back in one block of verticesPerSlot each.
    slotVertices.assign(
        static_cast<std::size_t>(numGraphsOnScreen) * static_cast<std::size_t>(verticesPerSlot),
        0.0f);
}

void GraphView::addFrequencyGrid() {
    decades.clear();
    const double lowest = sampleRate / static_cast<double>(fftSize);
    // Up to half the rate: its tick may lie a fraction of a pixel beyond the last bin.
    const double highest = sampleRate / 2.0 * (1.0 + 1e-9);
    // Starts at the power of ten at or below the lowest bin: at 48000 Hz and fftSize 1024 the
    // lowest is 46.875 Hz, so the loop starts at 10, skips 10 to 40, keeps 50 to 90, and ends with
    // 20000, below 24000.
    for (double decade = std::pow(10.0, std::floor(std::log10(lowest))); decade <= highest;
         decade *= 10.0) {
        for (int m = 1; m <= 9; ++m) {
            const double hz = m * decade;
            if (hz < lowest || hz > highest) {
                continue;
            }
            const float x = FrequencyToX(hz);
            // 1, 2 and 5 times a decade are marked and named; the others are small ticks.
            const bool marked = m == 1 || m == 2 || m == 5;
            frameSegments.push_back(segment(x, PLOT_BOTTOM, x, marked ? TICK_TOP : MINOR_TICK_TOP));
            if (m > 1) {
                continue;
            }
            // Only exact powers of ten are kept here and get a full-height grid line.
            decades.push_back(hz);
            // A line on the left axis would hide it.
            if (x > leftEdge + 1e-6f) {
                gridSegments.push_back(segment(x, PLOT_TOP, x, PLOT_BOTTOM));
            }
        }
    }
}

// Needs a current context; genGraph calls it only inside a ContextScope.
void GraphView::uploadLayout() {
    const auto uploadSegments = [](QOpenGLVertexArrayObject& vao, QOpenGLBuffer& buffer,
                                   const std::vector<LineSegment>& segments) {
        vao.bind();
        buffer.bind();
        // allocate sets the buffer size anew, so a change in segment count is taken in.
        buffer.allocate(segments.data(), static_cast<int>(segments.size() * sizeof(LineSegment)));
        buffer.release();
        vao.release();
    };
    uploadSegments(frameVao, frameBuffer, frameSegments);
    uploadSegments(gridVao, gridBuffer, gridSegments);

    // Full size now, so that frames only overwrite.
    traceVao.bind();
    xBuffer.bind();
    // The x buffer holds vertexX, while the y buffer is sized for every slot; later frames write
    // into these sizes with offsets only.
    xBuffer.allocate(vertexX.data(), static_cast<int>(vertexX.size() * sizeof(float)));
    yBuffer.bind();
    yBuffer.allocate(slotVertices.data(), static_cast<int>(slotVertices.size() * sizeof(float)));
    yBuffer.release();
    traceVao.release();
}

// Maps a plot y to a pixel row of the view's height.
int GraphView::ToPixel(float y) const {
    return graph_geometry::ToPixel(y, viewSize[0]);
}
